// The lag forecaster's construction, fit, recency weights and metadata (see forecaster.h).
#include "core/forecasting/lag/forecaster.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "accelerator/operations.h"
#include "core/artifacts/model_json.h"
#include "core/booster/fit.h"
#include "core/booster/settings_json.h"
#include "core/data/dataset.h"
#include "core/forecasting/lag/record_values.h"

namespace velquarion {
namespace {

// The booster target of each row by the target mode, and which rows have one. Rows come from
// strictly increasing histories, so the observations before row l are the l rows before it.
std::vector<unsigned char> booster_targets(const LagTrainingRows& rows, const SeriesHistories& histories,
                                           const LagTargetMode& mode, std::vector<double>& targets) {
  // Resolves each series' history once, so the row loop below goes by the index in `rows.series`
  // and not by a map search per row. `at` throws on an id the histories lack, so `rows` must have
  // been built from these same histories.
  std::vector<const std::vector<ForecastRow>*> series;
  series.reserve(rows.series_ids.size());
  for (const std::string& id : rows.series_ids) series.push_back(&histories.at(id));
  std::vector<unsigned char> keep(rows.size(), 1);
  targets.resize(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::size_t l = rows.positions[r];
    const std::vector<ForecastRow>& history = *series[rows.series[r]];
    switch (mode.kind) {
      case LagTargetMode::Kind::Level: targets[r] = rows.targets[r]; break;
      case LagTargetMode::Kind::DeltaFromLast:
        // The first row of a series has no earlier observation, so it gets no label. With targets
        // 10 and 13, row 0 is flagged out and row 1 learns 3. The slot of a flagged row holds no
        // label and must be dropped by the caller.
        keep[r] = l >= 1;
        if (keep[r]) targets[r] = rows.targets[r] - history[l - 1].target;
        break;
      case LagTargetMode::Kind::SeasonalDelta:
        // The test also guards the unsigned subtraction below, which would wrap for an early row.
        // With a season of 7, row 6 is dropped and row 7 is measured against row 0.
        keep[r] = l >= mode.season_length;
        if (keep[r]) targets[r] = rows.targets[r] - history[l - mode.season_length].target;
        break;
    }
  }
  return keep;
}

Result<void, CoreError> check_sorted_series(const SeriesHistories& histories) {
  for (const auto& [id, rows] : histories) {
    for (std::size_t k = 1; k < rows.size(); ++k) {
      // The negated comparison rejects equal timestamps as well as reversed ones. Empty and
      // one-row series pass, since k starts at 1.
      if (!(rows[k - 1].timestamp < rows[k].timestamp)) {
        return std::unexpected(core_invalid("history for series {} must be strictly sorted by timestamp", id));
      }
    }
  }
  return {};
}

}  // namespace

std::string lag_target_mode_text(const LagTargetMode& mode) {
  switch (mode.kind) {
    case LagTargetMode::Kind::Level: return "level";
    case LagTargetMode::Kind::DeltaFromLast: return "delta_from_last";
    case LagTargetMode::Kind::SeasonalDelta: return fmt::format("seasonal_delta_{}", mode.season_length);
  }
  // The switch has no default, so this is reached only when `kind` holds a value outside the three
  // enumerators.
  fault("lag target mode {} is not a variant", static_cast<int>(mode.kind));
}

std::string sample_weight_mode_text(const SampleWeightMode& mode) {
  if (mode.kind == SampleWeightMode::Kind::Uniform) return "uniform";
  return fmt::format("exponential_recency_half_life_{}", mode.half_life);
}

Result<GlobalLagForecaster, CoreError> build_lag_model_config(LagFeatureConfig lag_config, TrainingConfig booster_config,
                                                              LagTargetMode target_mode,
                                                              std::optional<std::uint64_t> recency_half_life,
                                                              std::string_view backend) {
  // With a season of 0 every row would be compared with itself and every label would be 0, so it
  // is refused before anything is built. The length is ignored in the other two modes.
  if (target_mode.kind == LagTargetMode::Kind::SeasonalDelta && target_mode.season_length == 0) {
    return std::unexpected(core_invalid("seasonal_delta target mode requires a positive season length"));
  }
  // A half-life of 0 would make the newest row's exponent 0/0, which is NaN. An absent half-life
  // is valid and leaves the weights at their default, Uniform.
  if (recency_half_life && *recency_half_life == 0) {
    return std::unexpected(core_invalid("exponential recency half_life must be positive"));
  }
  auto selection = select_backend_for_operation(backend, AcceleratorOperation::Dense);
  if (!selection) return std::unexpected(core_invalid("{}", selection.error().display()));
  LagFeatureLayout layout = VQ_TRY(validate_lag_feature_config(std::move(lag_config)));
  SampleWeightMode weights;
  if (recency_half_life) weights = {SampleWeightMode::Kind::ExponentialRecency, *recency_half_life};
  return GlobalLagForecaster{
      LagModelConfig{std::move(layout), std::move(booster_config), target_mode, weights, std::move(*selection)},
      std::nullopt};
}

Result<std::optional<std::vector<double>>, CoreError> recency_sample_weights(const LagTrainingRows& rows,
                                                                             const SeriesHistories& histories,
                                                                             const SampleWeightMode& mode) {
  if (mode.kind == SampleWeightMode::Kind::Uniform) return std::nullopt;
  std::vector<double> weights(rows.size());
  const double half_life = static_cast<double>(mode.half_life);
  // Filled on first use: `history` below is a reference into this vector, so assigning it stores
  // the pointer for the later rows of the same series. Unlike `booster_targets`, an unknown id
  // comes back as an error here.
  std::vector<const std::vector<ForecastRow>*> series(rows.series_ids.size(), nullptr);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::string& id = rows.series_ids[rows.series[r]];
    const std::vector<ForecastRow>*& history = series[rows.series[r]];
    if (history == nullptr) {
      const auto it = histories.find(id);
      if (it == histories.end()) return std::unexpected(core_invalid("missing history for series {}", id));
      history = &it->second;
    }
    // The row's own position is where its timestamp sits first in a strictly increasing history.
    const std::size_t l = rows.positions[r];
    const Timestamp& t = rows.timestamps[r];
    std::size_t found = history->size();
    // Accepts the row's stored position after a constant-time check; only when that fails does the
    // linear search run. Both leave `found` at the history's size when the timestamp is absent.
    if (l < history->size() && (*history)[l].timestamp == t && (l == 0 || (*history)[l - 1].timestamp < t)) {
      found = l;
    } else {
      found = static_cast<std::size_t>(
          std::ranges::find(*history, t, &ForecastRow::timestamp) - history->begin());
    }
    if (found == history->size()) {
      return std::unexpected(
          core_invalid("missing history timestamp {} for series {}", format_forecast_timestamp(t), id));
    }
    // Age counts the rows after this one in the full history, whether or not they became training
    // rows. In a history of 5, index 2 has age 2, and a half-life of 2 gives it weight 0.5; the
    // last row has age 0 and weight 1. `found` is below the size here, so the subtraction can't
    // wrap.
    const double age = static_cast<double>(history->size() - (found + 1));
    weights[r] = std::pow(2.0, -age / half_life);
  }
  // No rows means an empty weight list, not an error; the mean below would otherwise be 0/0.
  if (weights.empty()) return weights;
  double sum = 0.0;
  for (double w : weights) sum += w;
  const double mean = sum / static_cast<double>(weights.size());
  // Written as a negated comparison so that a NaN mean fails too, along with zero.
  if (!(mean > 0.0) || !std::isfinite(mean)) {
    return std::unexpected(core_invalid("sample weights must have positive finite mean"));
  }
  // Makes the weights sum to the row count, so weighting shifts emphasis between rows without
  // changing the total: 0.5 and 1 have mean 0.75 and become about 0.67 and 1.33.
  for (double& w : weights) w /= mean;
  return weights;
}

// Everything is built in locals and `forecaster.fitted` is assigned only in the last step, which
// is why an early return leaves the previous fit intact.
Result<void, CoreError> lag_forecaster_fit(GlobalLagForecaster& forecaster, const ForecastFrame& frame) {
  const LagModelConfig& config = forecaster.config;
  const LagFeatureLayout& layout = config.lag_config;
  if (std::ranges::any_of(frame.rows, [](const ForecastRow& row) { return std::isnan(row.target); })) {
    return std::unexpected(core_invalid(
        "{} requires observed finite targets; drop missing target rows or use a model that supports "
        "allow_missing_targets",
        kLagForecasterName));
  }
  // Lags, label differences and recency ages are all counted in rows, so a row offset stands for a
  // fixed time span only on a regular frame.
  if (frame.metadata.allow_irregular) {
    return std::unexpected(core_invalid(
        "{} requires a regular ForecastFrame; use a regularized frame or a model that supports irregular history",
        kLagForecasterName));
  }
  SeriesHistories histories = group_rows_by_series(frame.rows);
  // The most earlier rows that the shortest series can offer its last row: lengths 10 and 4 give
  // 3. One short series therefore stops the whole fit. An empty frame gives 0, not the maximum,
  // and each group must hold a row, or the subtraction would wrap.
  std::size_t available = histories.empty() ? 0 : std::numeric_limits<std::size_t>::max();
  for (const auto& [id, rows] : histories) available = std::min(available, rows.size() - 1);
  if (layout.required_history > available) {
    return std::unexpected(core_invalid(
        "{} lag configuration requires at least {} prior observations per training row, but the shortest series "
        "can provide at most {}",
        kLagForecasterName, layout.required_history, available));
  }
  // Labels and recency ages are read from row positions, which needs time-ordered series (a
  // validated frame always has them).
  VQ_TRY_VOID(check_sorted_series(histories));
  LagTrainingRows rows = VQ_TRY(build_lag_feature_rows(layout, histories));
  // An empty frame gets this far when the layout requires no history, since 0 is not greater than
  // 0.
  if (rows.size() == 0) return std::unexpected(core_invalid("not enough history to build lag training rows"));
  std::vector<double> targets;
  const std::vector<unsigned char> keep = booster_targets(rows, histories, config.target_mode, targets);
  // Compacts the labels in place with the same flags and order that `retain` applies to the rows,
  // so label i still belongs to feature row i. `kept` never passes r, so no label is overwritten
  // before it is read.
  if (std::ranges::find(keep, 0) != keep.end()) {
    std::size_t kept = 0;
    for (std::size_t r = 0; r < keep.size(); ++r) {
      if (keep[r]) targets[kept++] = targets[r];
    }
    targets.resize(kept);
    rows.retain(keep);
  }
  // The history check above covers the features only. A season of 12 over series of 10 rows passes
  // it and ends here.
  if (rows.size() == 0) {
    return std::unexpected(core_invalid("not enough target history to build lag training rows for the configured target mode"));
  }
  // Computed after the drop, so that the mean of 1 holds over exactly the rows the booster
  // receives.
  const std::optional<std::vector<double>> weights =
      VQ_TRY(recency_sample_weights(rows, histories, config.sample_weight_mode));
  const std::size_t row_count = rows.size();
  // The feature matrix is moved, not copied; `rows.features` must not be read after this.
  Dataset dataset = VQ_TRY(matrix_from_values(row_count, rows.columns, std::move(rows.features)));
  dataset = VQ_TRY(dataset_with_schema(std::move(dataset), numeric_feature_schema(layout.feature_names)));
  const TrainingPlan plan = VQ_TRY(resolve_training_backend(config.booster_config, config.backend.selected));
  // Only a view: `weights` has to outlive the fit call. It stays empty for Uniform, which trains
  // unweighted.
  std::optional<std::span<const double>> weight_span;
  if (weights) weight_span = std::span<const double>(*weights);
  Model model = VQ_TRY(booster_fit_regressor(plan, dataset, targets, weight_span));
  // The histories are moved last because the labels and weights were read from them. The frame is
  // copied, and the row count is the one left after the drop.
  forecaster.fitted = FittedLagState{std::move(model), frame, std::move(histories), row_count};
  return {};
}

JsonValue lag_forecaster_metadata(const GlobalLagForecaster& forecaster) {
  const LagModelConfig& config = forecaster.config;
  JsonValue out = JsonValue::object();
  out.set("backend", serialize_backend_selection(config.backend));
  out.set("booster_config", training_config_to_json_value(config.booster_config));
  JsonValue names = JsonValue::array();
  for (const std::string& name : config.lag_config.feature_names) names.push_back(JsonValue(name));
  out.set("feature_names", std::move(names));
  out.set("lag_config", lag_feature_config_to_json_value(config.lag_config.config));
  out.set("model", JsonValue(kLagForecasterName));
  out.set("sample_weight_mode", JsonValue(sample_weight_mode_text(config.sample_weight_mode)));
  out.set("target_mode", JsonValue(lag_target_mode_text(config.target_mode)));
  if (forecaster.fitted) {
    const FittedLagState& fitted = *forecaster.fitted;
    // A fitted model without metadata still gets the key, with null as its value.
    out.set("native_model_metadata",
            fitted.model.metadata ? serialize_model_metadata(*fitted.model.metadata) : JsonValue(nullptr));
    // Counts every series of the frame, including one whose rows were all dropped for lack of a
    // label.
    out.set("series_count", JsonValue(static_cast<std::uint64_t>(fitted.series_history.size())));
    out.set("training_rows", JsonValue(fitted.training_rows));
  }
  return out;
}

}  // namespace velquarion
