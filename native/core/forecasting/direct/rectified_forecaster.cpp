// The rectified-recursive forecaster: construction, the fit of base, baselines and rectifiers,
// corrected predictions and metadata.
#include "core/forecasting/direct/rectified_forecaster.h"

#include "accelerator/operations.h"
#include "common/pool.h"
#include "core/forecasting/direct/horizon_rows.h"
#include "core/forecasting/direct/rectifier_baselines.h"
#include "core/tree/accelerated_prediction.h"

namespace velquarion {
namespace {

// Combines a recursive lag model with one correction model per horizon. Fitting trains the base on
// the whole frame, obtains out-of-sample baselines from a separate model, trains the rectifiers on
// the differences and stores the results at the very end. Prediction runs the base recursion over
// the full horizon first, then builds one feature row per base prediction from the histories kept
// by the fit and adds the rectifier's output. The CPU path evaluates rows one by one in parallel,
// other backends one batch per horizon.
Result<GlobalLagForecaster, CoreError> fresh_base(const LagFeatureLayout& lag_config, const TrainingConfig& booster,
                                                  const BackendSelection& backend) {
  return build_lag_model_config(duplicate_lag_feature_config(lag_config.config), booster, LagTargetMode::level(),
                                std::nullopt, backend.selected);
}

// The row is built from the observed history alone, never from the base forecasts; between steps
// of a series only the target timestamp changes. This mirrors the training rows, whose prefix
// ended at the origin while the timestamp lay h steps on.
Result<std::vector<double>, CoreError> rectifier_row(const RectifiedForecaster& forecaster,
                                                     const ForecastPrediction& base) {
  const auto history = forecaster.fitted->histories.find(base.series_id);
  if (history == forecaster.fitted->histories.end()) {
    return std::unexpected(core_invalid("missing history for series {}", base.series_id));
  }
  return validate_series_history(forecaster.lag_config, base.series_id, history->second, base.timestamp, nullptr);
}

// Works on a copy and changes only the model name and the mean; series id, timestamp and horizon
// stay those of the base forecast.
ForecastPrediction corrected(ForecastPrediction base, double correction) {
  base.model = std::string(kRectifiedForecasterName);
  base.mean += correction;
  return base;
}

}  // namespace

Result<RectifiedForecaster, CoreError> build_rectified_recursive_config(LagFeatureConfig lag_config,
                                                                        TrainingConfig booster_config,
                                                                        std::string_view backend) {
  auto selection = select_backend_for_operation(backend, AcceleratorOperation::Dense);
  if (!selection) return std::unexpected(core_invalid("{}", selection.error().display()));
  // The lag configuration is duplicated because the layout below takes it over by move. The base
  // receives the resolved backend name, so it runs on the same backend as the rectifiers.
  GlobalLagForecaster base = VQ_TRY(build_lag_model_config(duplicate_lag_feature_config(lag_config), booster_config,
                                                           LagTargetMode::level(), std::nullopt, selection->selected));
  LagFeatureLayout layout = VQ_TRY(validate_lag_feature_config(std::move(lag_config)));
  return RectifiedForecaster{std::move(base), std::move(booster_config), std::move(layout), std::move(*selection),
                             std::nullopt};
}

Result<void, CoreError> fit_rectified_recursive(RectifiedForecaster& forecaster, const ForecastFrame& frame,
                                                std::uint64_t fit_horizon) {
  VQ_TRY_VOID(check_learned_forecaster_frame(frame, kRectifiedForecasterName));
  if (fit_horizon == 0) return std::unexpected(core_invalid("forecast horizon must be positive"));
  HorizonSeriesSet series = VQ_TRY(prepare_horizon_series(frame));
  // Needs the grouped series and comes before any training, so a history that is too short fails
  // before a model is fitted.
  VQ_TRY_VOID(check_horizon_lag_history(series, forecaster.lag_config, fit_horizon, kRectifiedForecasterName));
  GlobalLagForecaster base = VQ_TRY(fresh_base(forecaster.lag_config, forecaster.booster_config, forecaster.backend));
  // The base sees every row, the holdout included. Its errors on those rows would not be out of
  // sample, which is why the baselines below come from a model of their own.
  VQ_TRY_VOID(lag_forecaster_fit(base, frame));
  const RectifierBaselines baselines =
      VQ_TRY(cross_validate_rectifier_baselines(frame, series, forecaster.lag_config, forecaster.booster_config,
                                                fit_horizon, forecaster.backend.selected));
  // The context keeps references to the series and a pointer to the baselines, so both have to
  // outlive the collection of the models.
  const HorizonFitContext context{series, forecaster.lag_config, forecaster.booster_config,
                                  forecaster.backend.selected, &baselines};
  HorizonModels models = unzip_models_and_row_counts(VQ_TRY(collect_rectified_horizon_models(context, fit_horizon)));
  forecaster.base = std::move(base);
  // The histories can be moved only now: the row and id pointers in series refer to them and were
  // in use until the last rectifier was fitted.
  forecaster.fitted = RectifiedFittedState{std::move(models.models), std::move(models.training_rows),
                                           std::move(series.histories), baselines.validation_window};
  return {};
}

Result<ForecastResult, CoreError> predict_rectified_recursive(const RectifiedForecaster& forecaster,
                                                              std::uint64_t horizon) {
  if (horizon == 0) return std::unexpected(core_invalid("forecast horizon must be positive"));
  if (!forecaster.fitted) return std::unexpected(core_invalid("forecaster must be fitted before predict"));
  const RectifiedFittedState& fitted = *forecaster.fitted;
  // A fit for 7 horizons serves requests from 1 to 7. Step 8 would have no rectifier, so the whole
  // request fails instead of returning some steps uncorrected.
  if (fitted.models.size() < horizon) {
    return std::unexpected(core_invalid("rectified recursive forecaster was fitted for {} horizons but {} were requested",
                                        fitted.models.size(), horizon));
  }
  // The recursion feeds on its own uncorrected forecasts. Corrections are added afterwards, so the
  // one for step 1 has no influence on the base forecast of step 2.
  const std::vector<ForecastPrediction> base = VQ_TRY(lag_forecaster_predict(forecaster.base, horizon)).predictions;
  std::vector<ForecastPrediction> out;
  if (forecaster.backend.selected == "cpu") {
    out = VQ_TRY(try_parallel_map(base.size(), [&](std::size_t i) -> Result<ForecastPrediction, CoreError> {
      VQ_TRY_VOID(check_interrupt());
      const std::vector<double> row = VQ_TRY(rectifier_row(forecaster, base[i]));
      return corrected(base[i], evaluate_horizon_model(fitted.models[base[i].horizon - 1], row));
    }));
  } else {
    // Step-major: one batch per horizon, the base predictions of that horizon in their order.
    out.resize(base.size());
    const std::size_t columns = forecaster.lag_config.column_count();
    for (std::uint64_t step = 1; step <= horizon; ++step) {
      VQ_TRY_VOID(check_interrupt());
      std::vector<std::size_t> members;
      std::vector<double> values;
      // Keeps the position of each member, so that its correction returns to the same slot of the
      // output. If the base order were A1, A2, B1, B2, step 1 would gather positions 0 and 2 and
      // write back to 0 and 2.
      for (std::size_t i = 0; i < base.size(); ++i) {
        if (base[i].horizon != step) continue;
        const std::vector<double> row = VQ_TRY(rectifier_row(forecaster, base[i]));
        values.insert(values.end(), row.begin(), row.end());
        members.push_back(i);
      }
      if (members.empty()) continue;
      const Dataset batch = VQ_TRY(matrix_from_values(members.size(), columns, std::move(values)));
      const std::vector<double> corrections =
          VQ_TRY(regressor_predict_dispatch(regressor_ensemble(fitted.models[step - 1]), batch));
      for (std::size_t m = 0; m < members.size(); ++m) out[members[m]] = corrected(base[members[m]], corrections[m]);
    }
  }
  return forecast_result_from_predictions(std::move(out));
}

JsonValue rectified_recursive_metadata(const RectifiedForecaster& forecaster) {
  const auto* rows = forecaster.fitted ? &forecaster.fitted->training_rows_by_horizon : nullptr;
  JsonValue out = horizon_forecaster_metadata(forecaster.backend, forecaster.booster_config, forecaster.lag_config,
                                              kRectifiedForecasterName, "rectified_recursive", rows);
  out.set("recursive", lag_forecaster_metadata(forecaster.base));
  if (forecaster.fitted) out.set("validation_window", forecaster.fitted->validation_window);
  return out;
}

}  // namespace velquarion
