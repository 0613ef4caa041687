// The direct forecaster: construction, the per-horizon fit, prediction and metadata.
#include "core/forecasting/direct/direct_forecaster.h"

#include "accelerator/operations.h"
#include "common/pool.h"
#include "core/forecasting/direct/horizon_rows.h"
#include "core/forecasting/frequency.h"
#include "core/tree/accelerated_prediction.h"

namespace velquarion {
namespace {

using SeriesEntry = const SeriesHistories::value_type*;

// The path for the "cpu" backend: one pool task per series, which walks the horizons itself and
// evaluates each model on a single row. The caller must have checked that horizon does not exceed
// the number of fitted models, since models[k - 1] is read without a bounds check.
Result<std::vector<ForecastPrediction>, CoreError> predict_series_major(const DirectForecaster& forecaster,
                                                                        const DirectFittedState& fitted,
                                                                        const std::vector<SeriesEntry>& series,
                                                                        std::uint64_t horizon) {
  auto per_series = VQ_TRY(try_parallel_map(series.size(), [&](std::size_t s)
                                                -> Result<std::vector<ForecastPrediction>, CoreError> {
    const auto& [id, rows] = *series[s];
    if (rows.empty()) return std::unexpected(core_invalid("series {} has no history", id));
    std::vector<ForecastPrediction> out;
    for (std::uint64_t k = 1; k <= horizon; ++k) {
      VQ_TRY_VOID(check_interrupt());
      // Each step is counted from the last observation, not from the previous step. For a daily
      // series ending on day 10, k = 3 gives day 13, and the lag row is still built from the
      // observations up to day 10, because no prediction is added to rows.
      const Timestamp step = VQ_TRY(advance_timestamp(fitted.frequency, rows.back().timestamp, k));
      const std::vector<double> row =
          VQ_TRY(validate_series_history(forecaster.lag_config, id, rows, step, nullptr));
      const double value = evaluate_horizon_model(fitted.models[k - 1], row);
      out.push_back(ForecastPrediction{id, step, k, std::string(kDirectForecasterName), value});
    }
    return out;
  }));
  // Joined by series index, so the output order does not depend on which task finished first: all
  // horizons of the first series, then all of the second.
  std::vector<ForecastPrediction> flat;
  for (auto& predictions : per_series) {
    flat.insert(flat.end(), std::make_move_iterator(predictions.begin()), std::make_move_iterator(predictions.end()));
  }
  return flat;
}

// The path for a backend other than "cpu": the rows of all series form one matrix per horizon, so
// each model is dispatched once for the whole batch. Two series A and B over two horizons come out
// as A1, B1, A2, B2, where the series-major path gives A1, A2, B1, B2.
Result<std::vector<ForecastPrediction>, CoreError> predict_step_major(const DirectForecaster& forecaster,
                                                                      const DirectFittedState& fitted,
                                                                      const std::vector<SeriesEntry>& series,
                                                                      std::uint64_t horizon) {
  // Checked for all series before any batch is built, because rows.back() below is undefined on an
  // empty history.
  for (const auto* entry : series) {
    if (entry->second.empty()) return std::unexpected(core_invalid("series {} has no history", entry->first));
  }
  std::vector<ForecastPrediction> out;
  const std::size_t columns = forecaster.lag_config.column_count();
  for (std::uint64_t k = 1; k <= horizon; ++k) {
    VQ_TRY_VOID(check_interrupt());
    // Filled series by series, so row s starts at s * columns; 3 series with 4 columns take 12
    // values. The buffer is declared inside the loop because it is moved into the matrix at each
    // horizon.
    std::vector<double> values;
    values.reserve(series.size() * columns);
    // Kept per series, since histories may end at different times and the same k then means
    // different timestamps.
    std::vector<Timestamp> steps;
    for (const auto* entry : series) {
      const auto& [id, rows] = *entry;
      steps.push_back(VQ_TRY(advance_timestamp(fitted.frequency, rows.back().timestamp, k)));
      const std::vector<double> row =
          VQ_TRY(validate_series_history(forecaster.lag_config, id, rows, steps.back(), nullptr));
      values.insert(values.end(), row.begin(), row.end());
    }
    const Dataset batch = VQ_TRY(matrix_from_values(series.size(), columns, std::move(values)));
    const std::vector<double> predicted =
        VQ_TRY(regressor_predict_dispatch(regressor_ensemble(fitted.models[k - 1]), batch));
    // Prediction s belongs to matrix row s, so series, steps and predicted must keep the same
    // order.
    for (std::size_t s = 0; s < series.size(); ++s) {
      out.push_back(ForecastPrediction{series[s]->first, steps[s], k, std::string(kDirectForecasterName), predicted[s]});
    }
  }
  return out;
}

}  // namespace

Result<DirectForecaster, CoreError> build_direct_forecaster_config(LagFeatureConfig lag_config,
                                                                   TrainingConfig booster_config,
                                                                   std::string_view backend) {
  // The backend is resolved first, so its failure is reported ahead of one in the lag
  // configuration. Its error is rewrapped as a CoreError carrying the display text.
  auto selection = select_backend_for_operation(backend, AcceleratorOperation::Dense);
  if (!selection) return std::unexpected(core_invalid("{}", selection.error().display()));
  LagFeatureLayout layout = VQ_TRY(validate_lag_feature_config(std::move(lag_config)));
  return DirectForecaster{std::move(booster_config), std::move(layout), std::move(*selection), std::nullopt};
}

Result<void, CoreError> fit_direct_forecaster(DirectForecaster& forecaster, const ForecastFrame& frame,
                                              std::uint64_t fit_horizon) {
  VQ_TRY_VOID(check_learned_forecaster_frame(frame, kDirectForecasterName));
  if (fit_horizon == 0) return std::unexpected(core_invalid("forecast horizon must be positive"));
  HorizonSeriesSet series = VQ_TRY(prepare_horizon_series(frame));
  // No horizon beyond the longest series can have a training row: refuse it before sizing anything.
  if (fit_horizon >= series.longest()) {
    // A target h rows after its origin needs h + 1 observations: with a longest series of 5,
    // horizon 4 can still pair the first with the last, and horizon 5 has no pair.
    return std::unexpected(core_invalid("not enough history to build direct forecast training rows"));
  }
  VQ_TRY_VOID(check_horizon_lag_history(series, forecaster.lag_config, fit_horizon, kDirectForecasterName));
  const HorizonFitContext context{series, forecaster.lag_config, forecaster.booster_config,
                                  forecaster.backend.selected, nullptr};
  HorizonModels models = unzip_models_and_row_counts(VQ_TRY(collect_direct_horizon_models(context, fit_horizon)));
  // The only write to the forecaster, reached after every step that can fail, so a failed refit
  // keeps the earlier models. The histories are moved out of series only now because training
  // reads them through the context; they are stored because prediction takes its origins and lags
  // from them.
  forecaster.fitted = DirectFittedState{frame.frequency, std::move(models.models), std::move(models.training_rows),
                                        std::move(series.histories)};
  return {};
}

Result<ForecastResult, CoreError> predict_direct_forecaster(const DirectForecaster& forecaster, std::uint64_t horizon) {
  if (horizon == 0) return std::unexpected(core_invalid("forecast horizon must be positive"));
  if (!forecaster.fitted) return std::unexpected(core_invalid("forecaster must be fitted before predict"));
  const DirectFittedState& fitted = *forecaster.fitted;
  // Fewer horizons than were fitted are allowed: a forecaster fitted for 7 and asked for 3 uses
  // the models at indexes 0 to 2.
  if (fitted.models.size() < horizon) {
    return std::unexpected(core_invalid("direct forecaster was fitted for {} horizons but {} were requested",
                                        fitted.models.size(), horizon));
  }
  // Pointers to the entries give both paths access by index without copying histories. They point
  // into the fitted state, which must stay unchanged during the call.
  std::vector<SeriesEntry> series;
  for (const auto& entry : fitted.histories) series.push_back(&entry);
  std::vector<ForecastPrediction> predictions =
      forecaster.backend.selected == "cpu" ? VQ_TRY(predict_series_major(forecaster, fitted, series, horizon))
                                           : VQ_TRY(predict_step_major(forecaster, fitted, series, horizon));
  return forecast_result_from_predictions(std::move(predictions));
}

JsonValue direct_forecaster_metadata(const DirectForecaster& forecaster) {
  // Null before the first fit, which is how the shared metadata builder is told that there are no
  // fitted horizons to report.
  const auto* rows = forecaster.fitted ? &forecaster.fitted->training_rows_by_horizon : nullptr;
  return horizon_forecaster_metadata(forecaster.backend, forecaster.booster_config, forecaster.lag_config,
                                     kDirectForecasterName, "direct", rows);
}

}  // namespace velquarion
