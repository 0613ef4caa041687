// Prediction of the spatial piecewise kriging forecaster: the base forecast with the last kriged
// covariate values carried forward (kriged modes), corrected by each series' leave-one-out kriged
// last residual with a geometric decay over the steps (residual modes), intervals widened by the
// kriging spread, and one detail row per prediction. Used by the Python class.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/errors.h"
#include "core/forecasting/result.h"
#include "core/forecasting/spatial_piecewise/forecaster.h"

namespace velquarion {

// The residual kriging of one series: one kriging prediction, or the neighbour fallback.
struct SpatialKrigingOutcome {
  std::vector<double> weights;
  std::vector<std::size_t> neighbor_indices;  // positions in the fitted series id list
  double target_x = 0.0;
  double target_y = 0.0;
  double value = 0.0;
  double variance = 0.0;
  bool fallback = false;
};
using SpatialKrigingOutcomes = std::map<std::string, SpatialKrigingOutcome>;

// Horizon 0 first, then the fitted state; only reads the forecaster.
Result<ForecastResult, CoreError> predict_spatial_piecewise_kriging(const SpatialPiecewiseKrigingForecaster& forecaster,
                                                                    std::uint64_t horizon);

// (x, y, last residual) of every fitted series, in the fitted series id order.
Result<std::vector<KrigingObservation>, CoreError> collect_residual_observations(
    const SpatialPiecewiseKrigingForecaster& forecaster);

// Each series' value of its last training row carrying each spatial regressor, repeated `horizon`
// times; a series carrying none gets an empty map. Refuses a size that cannot be held in memory.
Result<std::map<std::string, FutureRegressorValues>, CoreError> future_spatial_regressor_values(
    const ForecastFrame& training_frame, const std::vector<std::string>& spatial_regressors, std::uint64_t horizon);

// Base means by prediction_key of the base prediction rows.
using SpatialBaseMeans = std::map<std::string, double>;

Result<ForecastIntervalPrediction, CoreError> adjust_spatial_interval(const ForecastIntervalPrediction& base_interval,
                                                                      const SpatialBaseMeans& base_means,
                                                                      const SpatialKrigingOutcomes& outcomes,
                                                                      const SpatialPiecewiseKrigingForecaster& forecaster,
                                                                      const PiecewiseLinearSeasonalForecaster& base);
// adjust_spatial_interval over every row in order; the first failure ends it.
Result<std::vector<ForecastIntervalPrediction>, CoreError> collect_spatial_intervals(
    const std::vector<ForecastIntervalPrediction>& base_intervals, const SpatialBaseMeans& base_means,
    const SpatialKrigingOutcomes& outcomes, const SpatialPiecewiseKrigingForecaster& forecaster,
    const PiecewiseLinearSeasonalForecaster& base);

}  // namespace velquarion
