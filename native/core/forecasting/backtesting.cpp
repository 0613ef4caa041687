// Backtest fold preparation and the averaging of fold metrics.
#include "core/forecasting/backtesting.h"

#include <algorithm>

#include "core/forecasting/frame_construction.h"

namespace velquarion {
namespace {

const ForecastRow& row_at(const ForecastFrame& frame, std::uint64_t index) {
  VQ_ASSERT(index < frame.rows.size(), "row index {} outside a frame of {} rows", index, frame.rows.size());
  return frame.rows[index];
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
  const std::vector<Timestamp> timestamps = distinct_timestamps_of_rows(frame, indices);
  std::vector<ForecastActual> actuals;
  actuals.reserve(indices.size());
  for (std::uint64_t index : indices) {
    const ForecastRow& row = row_at(frame, index);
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
    actuals.push_back({row.series_id, row.timestamp, 1, row.target});
  }
  return actuals;
}

std::vector<ForecastPrediction> clone_forecast_predictions(std::span<const ForecastPrediction> predictions) {
  return {predictions.begin(), predictions.end()};
}

std::optional<ForecastMetricSet> aggregate_backtest_metrics(std::span<const BacktestFoldResult> folds) {
  if (folds.empty()) return std::nullopt;
  ForecastMetricSet mean;
  double mase_sum = 0.0;
  std::size_t mase_count = 0;
  for (const auto& fold : folds) {
    const ForecastMetricSet& m = fold.metrics;
    mean.mae += m.mae;
    mean.rmse += m.rmse;
    mean.normalized_rmse += m.normalized_rmse;
    mean.wape += m.wape;
    mean.smape += m.smape;
    mean.bias += m.bias;
    if (m.mase) {
      mase_sum += *m.mase;
      ++mase_count;
    }
  }
  const auto count = static_cast<double>(folds.size());
  for (double* field : {&mean.mae, &mean.rmse, &mean.normalized_rmse, &mean.wape, &mean.smape, &mean.bias}) {
    *field /= count;
  }
  if (mase_count > 0) mean.mase = mase_sum / static_cast<double>(mase_count);
  return mean;
}

}  // namespace velquarion
