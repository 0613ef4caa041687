// What every model's rolling-origin backtest shares: the fold and backtest result records, a
// fold's training sub-frame, the actual values of its validation and training rows as the metrics
// score them, the copy of a fold's predictions, and the mean of the fold metrics. The per-model
// backtest loops of the Python forecasting layer call these from pool tasks, one fold each.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/errors.h"
#include "core/forecasting/frame.h"
#include "core/forecasting/metrics.h"
#include "core/forecasting/result.h"
#include "core/forecasting/splitters.h"

namespace velquarion {

struct BacktestFoldResult {
  ForecastFold fold;
  ForecastMetricSet metrics;
  std::vector<ForecastPrediction> predictions;  // point predictions only

  friend bool operator==(const BacktestFoldResult&, const BacktestFoldResult&) = default;
};

struct BacktestResult {
  std::vector<BacktestFoldResult> folds;  // in fold order
  std::optional<ForecastMetricSet> metrics;  // absent only without folds

  friend bool operator==(const BacktestResult&, const BacktestResult&) = default;
};

// The rows at `indices`, in index order, validated anew with the frame's frequency and metadata.
Result<ForecastFrame, CoreError> forecast_frame_from_row_indices(const ForecastFrame& frame,
                                                                 std::span<const std::uint64_t> indices);

// One actual per index; the horizon numbers the fold's distinct validation timestamps from 1, the
// same for every series. Missing targets pass through for the scoring to refuse.
std::vector<ForecastActual> fold_validation_actuals(const ForecastFrame& frame, std::span<const std::uint64_t> indices);

// One actual per index, horizon 1.
std::vector<ForecastActual> fold_training_actuals(const ForecastFrame& frame, std::span<const std::uint64_t> indices);

std::vector<ForecastPrediction> clone_forecast_predictions(std::span<const ForecastPrediction> predictions);

// Plain means over the folds in fold order; mase over the folds that have one.
std::optional<ForecastMetricSet> aggregate_backtest_metrics(std::span<const BacktestFoldResult> folds);

}  // namespace velquarion
