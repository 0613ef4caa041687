// Horizon training rows and the per-horizon regressor fits.
#include "core/forecasting/direct/horizon_rows.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/pool.h"
#include "core/booster/fit.h"
#include "core/booster/settings_json.h"
#include "core/data/feature_schema.h"
#include "core/forecasting/frequency.h"
#include "core/forecasting/lag/record_values.h"
#include "core/tree/evaluation.h"

namespace velquarion {

// Turns the series of a frame into one training matrix per horizon and fits a boosted regressor to
// each. prepare_horizon_series comes first: it checks the order and fills parallel vectors of ids,
// rows and targets, which build_horizon_rows walks with a single series index. The direct and the
// rectifier variant share this path and differ only in a baselines pointer, null meaning direct
// rows. The collected models stay in horizon order until they are split into models and row
// counts, because predictions look them up by horizon − 1.
std::size_t HorizonSeriesSet::shortest() const {
  std::size_t out = rows.empty() ? 0 : std::numeric_limits<std::size_t>::max();
  for (const auto* series : rows) out = std::min(out, series->size());
  return out;
}

std::size_t HorizonSeriesSet::longest() const {
  std::size_t out = 0;
  for (const auto* series : rows) out = std::max(out, series->size());
  return out;
}

Result<HorizonSeriesSet, CoreError> prepare_horizon_series(const ForecastFrame& frame) {
  HorizonSeriesSet out;
  out.frequency = frame.frequency;
  out.histories = group_rows_by_series(frame.rows);
  for (const auto& [id, rows] : out.histories) {
    // The comparison is strict, so a duplicate timestamp fails like a descending one. Labels are
    // found by position (row j + h for h steps on), and a repeated row would shift them.
    for (std::size_t k = 1; k < rows.size(); ++k) {
      if (!(rows[k - 1].timestamp < rows[k].timestamp)) {
        return std::unexpected(core_invalid("history for series {} must be strictly sorted by timestamp", id));
      }
    }
    // ids and rows point into out.histories and are valid only while its entries exist, so the
    // histories may be moved away only after the last use of these pointers, as
    // fit_rectified_recursive does.
    out.ids.push_back(&id);
    out.rows.push_back(&rows);
    // A contiguous copy of the targets lets each origin take its history as a span over the front
    // of the vector, without copying it again.
    std::vector<double> targets;
    targets.reserve(rows.size());
    for (const auto& row : rows) targets.push_back(row.target);
    out.targets.push_back(std::move(targets));
  }
  return out;
}

std::optional<double> RectifierBaselines::at(std::size_t series, std::size_t row, std::uint64_t step) const {
  // The origin test has to come before the subtraction below, which is unsigned and would wrap for
  // an earlier row. Steps count from 1, so step 0 is absent too.
  if (series >= values.size() || step == 0 || step > horizons || row < first_origin[series]) return std::nullopt;
  // With 3 horizons and a first origin of 10, row 12 at step 2 is at (12 − 10) * 3 + 1 = 7.
  // series_baselines writes with the same formula, and both must change together.
  const std::size_t index = (row - first_origin[series]) * horizons + (step - 1);
  if (index >= values[series].size() || std::isnan(values[series][index])) return std::nullopt;
  return values[series][index];
}

namespace {

// Direct rows when `baselines` is null, rectifier rows otherwise. An origin whose history is too
// short for the target features is skipped; every other failure ends the build.
Result<HorizonTrainingSet, CoreError> build_horizon_rows(const HorizonSeriesSet& series, const LagFeatureLayout& layout,
                                                         std::uint64_t h, const RectifierBaselines* baselines) {
  std::vector<double> features;
  std::vector<double> targets;
  std::vector<double> row;
  for (std::size_t s = 0; s < series.series_count(); ++s) {
    const auto& rows = *series.rows[s];
    const auto& values = series.targets[s];
    if (h >= rows.size()) continue;
    // The origin j needs an observation h rows later. With 10 rows and h = 3 the origins are 0 to
    // 6 and their labels are rows 3 to 9.
    for (std::size_t j = 0; j + h < rows.size(); ++j) {
      double label = values[j + h];
      if (baselines) {
        const auto baseline = baselines->at(s, j, h);
        // Early origins and steps that the recursion did not reach have no baseline, so a
        // rectifier set holds late origins only.
        if (!baseline) continue;
        // The rectifier learns what has to be added to the recursive forecast: an observation of
        // 12 over a baseline of 10 gives the label 2.
        label -= *baseline;
      }
      const Timestamp step = VQ_TRY(advance_timestamp(series.frequency, rows[j].timestamp, h));
      // The prefix ends with the origin itself, so origin 4 sees targets 0 to 4 and not the label.
      // Covariates are the origin's as well; only the timestamp lies h steps ahead.
      const std::span<const double> prefix = std::span(values).first(j + 1);
      const bool built =
          VQ_TRY(build_lag_feature_row(layout, *series.ids[s], prefix, &rows[j].covariates, step, nullptr, row));
      if (!built) continue;
      // Features and label are added together, after every skip, which keeps the feature count
      // equal to the number of targets times the columns.
      features.insert(features.end(), row.begin(), row.end());
      targets.push_back(label);
    }
  }
  return finish_horizon_training_set(std::move(features), std::move(targets), layout.feature_names);
}

// The row count is kept per horizon because it differs: each further step costs a series one
// origin at its end.
Result<HorizonModel, CoreError> fit_horizon_model(const HorizonFitContext& context, std::uint64_t h,
                                                  const RectifierBaselines* baselines) {
  HorizonTrainingSet set = VQ_TRY(build_horizon_rows(context.series, context.layout, h, baselines));
  const TrainingPlan plan = VQ_TRY(resolve_training_backend(context.booster_config, context.backend));
  Model model = VQ_TRY(booster_fit_regressor(plan, set.dataset, set.targets, std::nullopt));
  return HorizonModel{std::move(model), set.targets.size()};
}

template <class Fit>
Result<std::vector<HorizonModel>, CoreError> collect(const HorizonFitContext& context, std::uint64_t fit_horizon,
                                                     Fit fit) {
  const auto count = static_cast<std::size_t>(fit_horizon);
  // Concurrent fits share the context and only read it. On both paths index k has to hold horizon
  // k + 1.
  if (context.backend == "cpu") {
    return try_parallel_map(count, [&](std::size_t k) { return fit(context, k + 1); });
  }
  std::vector<HorizonModel> out;
  out.reserve(count);
  for (std::size_t k = 0; k < count; ++k) out.push_back(VQ_TRY(fit(context, k + 1)));
  return out;
}

}  // namespace

Result<HorizonTrainingSet, CoreError> build_direct_horizon_rows(const HorizonSeriesSet& series,
                                                                const LagFeatureLayout& layout, std::uint64_t h) {
  return build_horizon_rows(series, layout, h, nullptr);
}

Result<HorizonTrainingSet, CoreError> build_rectifier_horizon_rows(const HorizonSeriesSet& series,
                                                                   const LagFeatureLayout& layout, std::uint64_t h,
                                                                   const RectifierBaselines& baselines) {
  return build_horizon_rows(series, layout, h, &baselines);
}

Result<HorizonTrainingSet, CoreError> finish_horizon_training_set(std::vector<double> features,
                                                                  std::vector<double> targets,
                                                                  const std::vector<std::string>& feature_names) {
  // Reached when no origin of any series gave a row, be it for want of a label, a baseline or
  // enough history for the features.
  if (targets.empty()) return std::unexpected(core_invalid("not enough history to build direct forecast training rows"));
  Dataset dataset = VQ_TRY(matrix_from_values(targets.size(), feature_names.size(), std::move(features)));
  dataset = VQ_TRY(dataset_with_schema(std::move(dataset), numeric_feature_schema(feature_names)));
  return HorizonTrainingSet{std::move(dataset), std::move(targets)};
}

Result<void, CoreError> check_horizon_lag_history(const HorizonSeriesSet& series, const LagFeatureLayout& layout,
                                                  std::uint64_t fit_horizon, std::string_view model_name) {
  const std::uint64_t shortest = series.shortest();
  // The last origin with a label at the fit horizon has shortest − fit_horizon observations behind
  // it, itself included. For 30 rows and horizon 7 that is 23, so a layout that needs 24 is
  // refused. The zero case keeps the unsigned subtraction from wrapping.
  const std::uint64_t available = fit_horizon >= shortest ? 0 : shortest - fit_horizon;
  if (layout.required_history > available) {
    return std::unexpected(core_invalid(
        "{} lag configuration requires at least {} prior observations per training row, but the shortest series "
        "can provide at most {}",
        model_name, layout.required_history, available));
  }
  return {};
}

Result<HorizonModel, CoreError> fit_direct_horizon_model(const HorizonFitContext& context, std::uint64_t h) {
  return fit_horizon_model(context, h, nullptr);
}

Result<HorizonModel, CoreError> fit_rectified_horizon_model(const HorizonFitContext& context, std::uint64_t h) {
  // A null pointer would select direct rows further down, and the model would learn whole
  // forecasts in place of corrections.
  VQ_ASSERT(context.baselines != nullptr, "rectifier fit without baselines");
  return fit_horizon_model(context, h, context.baselines);
}

Result<std::vector<HorizonModel>, CoreError> collect_direct_horizon_models(const HorizonFitContext& context,
                                                                           std::uint64_t fit_horizon) {
  return collect(context, fit_horizon, fit_direct_horizon_model);
}

Result<std::vector<HorizonModel>, CoreError> collect_rectified_horizon_models(const HorizonFitContext& context,
                                                                              std::uint64_t fit_horizon) {
  return collect(context, fit_horizon, fit_rectified_horizon_model);
}

HorizonModels unzip_models_and_row_counts(std::vector<HorizonModel> models) {
  HorizonModels out;
  out.models.reserve(models.size());
  out.training_rows.reserve(models.size());
  for (auto& model : models) {
    out.models.push_back(std::move(model.model));
    out.training_rows.push_back(model.training_rows);
  }
  return out;
}

double evaluate_horizon_model(const Model& model, std::span<const double> row) {
  double sum = model.init_prediction;
  // An initial value of 10, a learning rate of 0.1 and tree values of 3 and −1 sum to 10.2; the
  // transform is applied once, to the sum.
  for (const Tree& tree : model.trees) sum = sum + model.learning_rate * predict_tree_row(tree.root, row);
  return apply_prediction_transform(model.prediction_transform, sum);
}

JsonValue horizon_forecaster_metadata(const BackendSelection& backend, const TrainingConfig& booster_config,
                                      const LagFeatureLayout& layout, std::string_view model_name,
                                      std::string_view strategy, const std::vector<std::uint64_t>* training_rows) {
  JsonValue out = JsonValue::object();
  out.set("backend", serialize_backend_selection(backend));
  out.set("booster_config", training_config_to_json_value(booster_config));
  JsonValue names = JsonValue::array();
  for (const std::string& name : layout.feature_names) names.push_back(JsonValue(name));
  out.set("feature_names", std::move(names));
  out.set("lag_config", lag_feature_config_to_json_value(layout.config));
  out.set("model", JsonValue(model_name));
  out.set("strategy", JsonValue(strategy));
  // A null pointer stands for an unfitted forecaster. The fitted horizon is not stored but read
  // off the number of row counts.
  if (training_rows) {
    out.set("fitted_horizon", static_cast<std::uint64_t>(training_rows->size()));
    JsonValue rows = JsonValue::array();
    for (std::uint64_t count : *training_rows) rows.push_back(JsonValue(count));
    out.set("training_rows_by_horizon", std::move(rows));
  }
  return out;
}

Result<void, CoreError> check_learned_forecaster_frame(const ForecastFrame& frame, std::string_view model_name) {
  if (std::ranges::any_of(frame.rows, [](const ForecastRow& row) { return std::isnan(row.target); })) {
    return std::unexpected(core_invalid(
        "{} requires observed finite targets; drop missing target rows or use a model that supports "
        "allow_missing_targets",
        model_name));
  }
  // Labels count rows while feature timestamps advance by the frequency; the two agree only when
  // the history has no gaps.
  if (frame.metadata.allow_irregular) {
    return std::unexpected(core_invalid(
        "{} requires a regular ForecastFrame; use a regularized frame or a model that supports irregular history",
        model_name));
  }
  return {};
}

}  // namespace velquarion
