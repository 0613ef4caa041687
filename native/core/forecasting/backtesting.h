// The rolling-origin backtest of any forecaster: the fold and backtest result records, a fold's
// training sub-frame, the actual values of its validation and training rows as the metrics score
// them, the copy of a fold's predictions, the mean of the fold metrics, and the one fold procedure
// every model's run shares (a pool task per fold). The backtester's run methods call it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "common/pool.h"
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

// Fits its own copy of `model` on the fold's training rows, predicts the fold's horizon and scores
// the point predictions against the validation rows. `Model` has fit(frame) and predict(horizon).
template <class Model>
Result<BacktestFoldResult, CoreError> run_backtest_fold(ForecastFold fold, const Model& model, const ForecastFrame& frame,
                                                        std::optional<std::uint64_t> mase_seasonality) {
  const ForecastFrame training = VQ_TRY(forecast_frame_from_row_indices(frame, fold.train_indices));
  const std::vector<ForecastActual> validation = fold_validation_actuals(frame, fold.validation_indices);
  const std::vector<ForecastActual> training_actuals = fold_training_actuals(frame, fold.train_indices);
  Model forecaster = model;
  VQ_TRY_VOID(forecaster.fit(training));
  const ForecastResult forecast = VQ_TRY(forecaster.predict(fold.horizon));
  if (forecast.predictions.size() != validation.size()) {
    return std::unexpected(core_invalid("fold {} produced {} predictions for {} validation rows", fold.fold_id,
                                        forecast.predictions.size(), validation.size()));
  }
  ForecastMetricSet metrics = VQ_TRY(evaluate_forecast_metrics(forecast, validation, training_actuals, mase_seasonality));
  return BacktestFoldResult{std::move(fold), std::move(metrics), clone_forecast_predictions(forecast.predictions)};
}

// The run's copy is taken first, so `model` is only read; each fold copies it again. Folds run one
// pool task each and come back in fold order; of several failing folds the earliest is reported,
// whatever the thread count.
template <class Model>
Result<BacktestResult, CoreError> run_rolling_origin_backtest(const RollingOriginSplitter& splitter, const Model& model,
                                                              const ForecastFrame& frame,
                                                              std::optional<std::uint64_t> mase_seasonality) {
  const Model copy = model;
  std::vector<ForecastFold> folds = VQ_TRY(rolling_origin_split(splitter, frame));
  std::vector<BacktestFoldResult> results = VQ_TRY(try_parallel_map(folds.size(), [&](std::size_t i) -> Result<BacktestFoldResult, CoreError> {
    VQ_TRY_VOID(check_interrupt());
    return run_backtest_fold(std::move(folds[i]), copy, frame, mase_seasonality);
  }));
  std::optional<ForecastMetricSet> metrics = aggregate_backtest_metrics(results);
  return BacktestResult{std::move(results), std::move(metrics)};
}

}  // namespace velquarion
