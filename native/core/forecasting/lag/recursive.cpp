// Recursive forecasting of the lag forecaster (see forecaster.h). Each series keeps a private
// working history, held as its growing target list and the covariates of its last row: the
// observed rows are checked once, and every appended forecast keeps them valid, so no step copies
// or rescans the history.
#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/pool.h"
#include "core/forecasting/frequency.h"
#include "core/forecasting/lag/forecaster.h"
#include "core/tree/accelerated_prediction.h"
#include "core/tree/evaluation.h"

namespace velquarion {
namespace {

// Prediction lists grow as forecasts are made; a caller's horizon never sizes one allocation.
constexpr std::size_t kReserveCap = std::size_t{1} << 16;

// The private recursion state of one series.
class WorkingHistory {
 public:
  WorkingHistory(const std::string& id, const std::vector<ForecastRow>& observed, std::uint64_t horizon)
      : id_(id), last_observation_(observed.back().timestamp) {
    targets_.reserve(observed.size() + static_cast<std::size_t>(std::min<std::uint64_t>(horizon, kReserveCap)));
    for (const ForecastRow& row : observed) targets_.push_back(row.target);
    last_covariates_ = observed.back().covariates;
  }

  // The checks of the next-step history, which a history of appended forecasts can only fail when
  // its rows carry another id than the stored one.
  static Result<void, CoreError> check_observed(std::string_view id, std::span<const ForecastRow> rows) {
    if (std::ranges::any_of(rows, [&](const ForecastRow& r) { return r.series_id != id; })) {
      return std::unexpected(core_invalid("history for series {} contains another series", id));
    }
    for (std::size_t k = 1; k < rows.size(); ++k) {
      if (!(rows[k - 1].timestamp < rows[k].timestamp)) {
        return std::unexpected(core_invalid("history for series {} must be strictly sorted by timestamp", id));
      }
    }
    return {};
  }

  const std::string& id() const { return id_; }

  Result<Timestamp, CoreError> step_timestamp(ForecastFrequency frequency, std::uint64_t step) const {
    return advance_timestamp(frequency, last_observation_, step);
  }

  // The feature row of a step into `out`; `known` the step's known covariates or null.
  Result<void, CoreError> feature_row(const LagFeatureLayout& layout, const Timestamp& step, const CovariateMap* known,
                                      std::vector<double>& out) const {
    if (foreign_rows_) return std::unexpected(core_invalid("history for series {} contains another series", id_));
    if (!VQ_TRY(build_lag_feature_row(layout, id_, targets_, &last_covariates_, step, known, out))) {
      return std::unexpected(core_invalid("series {} does not have enough prior history for lag features", id_));
    }
    return {};
  }

  Result<double, CoreError> rebuild(const LagTargetMode& mode, double raw) const {
    switch (mode.kind) {
      case LagTargetMode::Kind::Level: return raw;
      case LagTargetMode::Kind::DeltaFromLast:
        if (targets_.empty()) return std::unexpected(core_invalid("series {} has no previous target for delta forecast", id_));
        return raw + targets_.back();
      case LagTargetMode::Kind::SeasonalDelta:
        if (targets_.size() < mode.season_length) {
          return std::unexpected(core_invalid("series {} does not have enough seasonal history", id_));
        }
        return raw + targets_[targets_.size() - mode.season_length];
    }
    fault("lag target mode {} is not a variant", static_cast<int>(mode.kind));
  }

  // The forecast joins the history; known covariates replace the carried ones.
  void append(double value, const CovariateMap* known) {
    targets_.push_back(value);
    if (known != nullptr) last_covariates_ = *known;
    // An empty id is stored as "__single__" in appended rows, which then read as another series.
    foreign_rows_ = foreign_rows_ || id_.empty();
  }

 private:
  const std::string& id_;
  Timestamp last_observation_;
  std::vector<double> targets_;
  CovariateMap last_covariates_;
  bool foreign_rows_ = false;
};

const CovariateMap* known_covariates(const KnownFutureCovariates* known, const std::string& id, const Timestamp& step) {
  if (known == nullptr) return nullptr;
  const auto it = known->find(std::pair<std::string, Timestamp>(id, step));
  return it == known->end() ? nullptr : &it->second;
}

Result<ForecastPrediction, CoreError> finish_step(const LagModelConfig& config, WorkingHistory& history,
                                                  const Timestamp& step, std::uint64_t k, double raw,
                                                  const CovariateMap* known) {
  const double value = VQ_TRY(history.rebuild(config.target_mode, raw));
  if (!std::isfinite(value)) {
    return std::unexpected(core_invalid("{} produced a non-finite forecast for series {} at {}", kLagForecasterName,
                                        history.id(), step));
  }
  history.append(value, known);
  return ForecastPrediction{history.id(), step, k, std::string(kLagForecasterName), value};
}

// The booster's single-row order: the initial value, then each scaled tree value in tree order.
double predict_row(const Model& model, std::span<const double> row) {
  double sum = model.init_prediction;
  for (const Tree& tree : model.trees) sum = sum + model.learning_rate * predict_tree_row(tree.root, row);
  return apply_prediction_transform(model.prediction_transform, sum);
}

// Series by series, in series order.
std::vector<ForecastPrediction> flatten(std::vector<std::vector<ForecastPrediction>>& per_series) {
  std::vector<ForecastPrediction> flat;
  for (auto& predictions : per_series) {
    flat.insert(flat.end(), std::make_move_iterator(predictions.begin()), std::make_move_iterator(predictions.end()));
  }
  return flat;
}

using SeriesEntry = const std::pair<const std::string, std::vector<ForecastRow>>*;

Result<std::vector<ForecastPrediction>, CoreError> series_major(const GlobalLagForecaster& forecaster,
                                                                std::span<const SeriesEntry> series,
                                                                std::uint64_t horizon,
                                                                const KnownFutureCovariates* known) {
  const LagModelConfig& config = forecaster.config;
  const FittedLagState& fitted = *forecaster.fitted;
  VQ_TRY_VOID(check_ensemble_features(fitted.model.trees, config.lag_config.column_count()));
  auto per_series = VQ_TRY(try_parallel_map(
      series.size(), [&](std::size_t s) -> Result<std::vector<ForecastPrediction>, CoreError> {
        const auto& [id, observed] = *series[s];
        if (observed.empty()) return std::unexpected(core_invalid("empty series history"));
        VQ_TRY_VOID(WorkingHistory::check_observed(id, observed));
        WorkingHistory history(id, observed, horizon);
        std::vector<ForecastPrediction> out;
        out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(horizon, kReserveCap)));
        std::vector<double> row;
        for (std::uint64_t k = 1; k <= horizon; ++k) {
          VQ_TRY_VOID(check_interrupt());
          const Timestamp step = VQ_TRY(history.step_timestamp(fitted.training_frame.frequency, k));
          const CovariateMap* step_known = known_covariates(known, id, step);
          VQ_TRY_VOID(history.feature_row(config.lag_config, step, step_known, row));
          out.push_back(VQ_TRY(finish_step(config, history, step, k, predict_row(fitted.model, row), step_known)));
        }
        return out;
      }));
  return flatten(per_series);
}

Result<std::vector<ForecastPrediction>, CoreError> step_major(const GlobalLagForecaster& forecaster,
                                                              std::span<const SeriesEntry> series,
                                                              std::uint64_t horizon,
                                                              const KnownFutureCovariates* known) {
  const LagModelConfig& config = forecaster.config;
  const FittedLagState& fitted = *forecaster.fitted;
  std::vector<WorkingHistory> histories;
  histories.reserve(series.size());
  for (SeriesEntry entry : series) {
    if (entry->second.empty()) return std::unexpected(core_invalid("series {} has no history", entry->first));
    VQ_TRY_VOID(WorkingHistory::check_observed(entry->first, entry->second));
    histories.emplace_back(entry->first, entry->second, horizon);
  }
  const std::size_t columns = config.lag_config.column_count();
  std::vector<std::vector<ForecastPrediction>> per_series(series.size());
  std::vector<Timestamp> steps(series.size());
  std::vector<const CovariateMap*> step_known(series.size());
  std::vector<double> row;
  const RegressorEnsemble ensemble = regressor_ensemble(fitted.model);
  for (std::uint64_t k = 1; k <= horizon; ++k) {
    VQ_TRY_VOID(check_interrupt());
    std::vector<double> values;
    values.reserve(series.size() * columns);
    for (std::size_t s = 0; s < histories.size(); ++s) {
      steps[s] = VQ_TRY(histories[s].step_timestamp(fitted.training_frame.frequency, k));
      step_known[s] = known_covariates(known, histories[s].id(), steps[s]);
      VQ_TRY_VOID(histories[s].feature_row(config.lag_config, steps[s], step_known[s], row));
      values.insert(values.end(), row.begin(), row.end());
    }
    const Dataset batch = VQ_TRY(matrix_from_values(histories.size(), columns, std::move(values)));
    const std::vector<double> raw = VQ_TRY(regressor_predict_dispatch(ensemble, batch));
    for (std::size_t s = 0; s < histories.size(); ++s) {
      per_series[s].push_back(VQ_TRY(finish_step(config, histories[s], steps[s], k, raw[s], step_known[s])));
    }
  }
  return flatten(per_series);
}

}  // namespace

Result<ForecastResult, CoreError> lag_forecaster_predict(const GlobalLagForecaster& forecaster, std::uint64_t horizon) {
  return lag_forecaster_predict_with_known_future(forecaster, horizon, nullptr);
}

Result<ForecastResult, CoreError> lag_forecaster_predict_with_known_future(const GlobalLagForecaster& forecaster,
                                                                           std::uint64_t horizon,
                                                                           const KnownFutureCovariates* known) {
  if (horizon == 0) return std::unexpected(core_invalid("forecast horizon must be positive"));
  if (!forecaster.fitted) return std::unexpected(core_invalid("forecaster must be fitted before predict"));
  const FittedLagState& fitted = *forecaster.fitted;
  std::vector<SeriesEntry> series;
  series.reserve(fitted.series_history.size());
  // The whole horizon is placed on the time axis before any work, so a horizon too large fails
  // at once rather than after that many steps.
  for (const auto& entry : fitted.series_history) {
    series.push_back(&entry);
    if (!entry.second.empty()) {
      VQ_TRY(advance_timestamp(fitted.training_frame.frequency, entry.second.back().timestamp, horizon));
    }
  }
  std::uint64_t total = 0;
  std::size_t text_bytes = kLagForecasterName.size();
  for (SeriesEntry entry : series) text_bytes = std::max(text_bytes, entry->first.size());
  // Beside the result, each series' predictions grow in a list of their own (room to double
  // included) before they are joined, and its history holds one target a step.
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(series.size()), horizon, &total) ||
      total > std::numeric_limits<std::size_t>::max() / sizeof(ForecastPrediction) ||
      !forecast_result_bytes(total, 0, 0, text_bytes).add(total, 2 * sizeof(ForecastPrediction) + sizeof(double)).fits()) {
    return std::unexpected(core_invalid("forecast horizon is too large"));
  }
  std::vector<ForecastPrediction> predictions =
      forecaster.config.backend.selected == "cpu" ? VQ_TRY(series_major(forecaster, series, horizon, known))
                                                  : VQ_TRY(step_major(forecaster, series, horizon, known));
  return forecast_result_from_predictions(std::move(predictions));
}

}  // namespace velquarion
