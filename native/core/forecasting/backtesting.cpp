// Backtest fold preparation and the averaging of fold metrics.
#include "core/forecasting/backtesting.h"

#include <algorithm>
#include <optional>

#include "common/finite_mean.h"
#include "core/forecasting/frame_construction.h"

namespace velquarion {
namespace {

// Indices count from 0. The reference points into the frame and is valid only as long as its rows
// are.
const ForecastRow& row_at(const ForecastFrame& frame, std::uint64_t index) {
  VQ_ASSERT(index < frame.rows.size(), "row index {} outside a frame of {} rows", index, frame.rows.size());
  return frame.rows[index];
}

// The plain mean of the folds' present values, summed in fold order (an absent value adds 0.0,
// which changes no sum), finite wherever the mean is.
template <class Value>
double mean_in_fold_order(std::span<const BacktestFoldResult> folds, Value value) {
  // Only present values count in the divisor: 0.5, absent and 1.1 give 1.6 / 2 = 0.8. Callers must
  // make sure that at least one value is present.
  const auto present = std::ranges::count_if(folds, [&](const auto& fold) { return value(fold.metrics).has_value(); });
  return mean_in_order(folds.size(), static_cast<double>(present),
                       [&](std::size_t f) { return value(folds[f].metrics).value_or(0.0); });
}

}  // namespace

Result<ForecastFrame, CoreError> forecast_frame_from_row_indices(const ForecastFrame& frame,
                                                                 std::span<const std::uint64_t> indices) {
  std::vector<ForecastRow> rows;
  rows.reserve(indices.size());
  for (std::uint64_t index : indices) rows.push_back(row_at(frame, index));
  return validate_forecast_frame(std::move(rows), frame.frequency, clone_forecast_frame_metadata(frame.metadata));
}

std::vector<ForecastActual> fold_validation_actuals(const ForecastFrame& frame, std::span<const std::uint64_t> indices) {
  // The search below needs these timestamps in ascending order.
  const std::vector<Timestamp> timestamps = distinct_timestamps_of_rows(frame, indices);
  std::vector<ForecastActual> actuals;
  actuals.reserve(indices.size());
  for (std::uint64_t index : indices) {
    const ForecastRow& row = row_at(frame, index);
    // With timestamps 10, 20 and 30, a row at 20 gets position 1 and so horizon 2. A series whose
    // first row is at 20 starts at horizon 2 as well, because the position is taken among the
    // whole fold's timestamps.
    const auto at = std::lower_bound(timestamps.begin(), timestamps.end(), row.timestamp);
    const auto horizon = static_cast<std::uint64_t>(at - timestamps.begin()) + 1;
    actuals.push_back({row.series_id, row.timestamp, horizon, row.target});
  }
  return actuals;
}

std::vector<ForecastActual> fold_training_actuals(const ForecastFrame& frame, std::span<const std::uint64_t> indices) {
  std::vector<ForecastActual> actuals;
  actuals.reserve(indices.size());
  for (std::uint64_t index : indices) {
    const ForecastRow& row = row_at(frame, index);
    // The horizon is a constant because these rows serve as history and belong to no forecast
    // step.
    actuals.push_back({row.series_id, row.timestamp, 1, row.target});
  }
  return actuals;
}

std::vector<ForecastPrediction> clone_forecast_predictions(std::span<const ForecastPrediction> predictions) {
  return {predictions.begin(), predictions.end()};
}

std::optional<ForecastMetricSet> aggregate_backtest_metrics(std::span<const BacktestFoldResult> folds) {
  // Without this return the means below would divide by a count of 0.
  if (folds.empty()) return std::nullopt;
  ForecastMetricSet mean;
  // A new metric that is a plain double has to be added to this list, or its mean is never
  // computed.
  for (double ForecastMetricSet::*field : {&ForecastMetricSet::mae, &ForecastMetricSet::rmse,
                                            &ForecastMetricSet::normalized_rmse, &ForecastMetricSet::wape,
                                            &ForecastMetricSet::smape, &ForecastMetricSet::bias}) {
    // Wrapping the value in an optional marks it as present in every fold, so these means divide
    // by the number of folds.
    mean.*field = mean_in_fold_order(folds, [&](const ForecastMetricSet& m) { return std::optional(m.*field); });
  }
  const auto has_mase = [](const BacktestFoldResult& fold) { return fold.metrics.mase.has_value(); };
  // The mean stays absent when no fold has a mase, which also keeps the divisor above 0.
  if (std::ranges::any_of(folds, has_mase)) {
    mean.mase = mean_in_fold_order(folds, [](const ForecastMetricSet& m) { return m.mase; });
  }
  return mean;
}

}  // namespace velquarion
