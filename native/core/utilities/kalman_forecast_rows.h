// The per-step rows of the Kalman interval forecasts: mean, predictive variance and symmetric
// bounds for the local-level and local-linear-trend models. Filled for the forecasts of kalman.h
// and for the classical Kalman forecasters.
#pragma once

#include <cstddef>
#include <vector>

#include "common/errors.h"

namespace velquarion {

struct KalmanForecastRow {
  std::size_t step = 0;
  double mean = 0.0;
  double variance = 0.0;
  double lower = 0.0;
  double upper = 0.0;
};

// A 2×2 covariance, row-major: c00 level variance, c11 trend variance.
struct Covariance2 {
  double c00 = 0.0;
  double c01 = 0.0;
  double c10 = 0.0;
  double c11 = 0.0;
};

// The longest forecast the row builders and the point forecasts accept: rows are allocated up front.
inline constexpr std::size_t kMaxKalmanForecastHorizon = std::size_t{1} << 24;

// Steps 1..horizon of the local-level model: mean L, variance h·q + P + r. Inputs already validated.
std::vector<KalmanForecastRow> build_local_level_interval_rows(std::size_t horizon, double level, double variance,
                                                               double level_process_variance,
                                                               double observation_variance, double interval_z);

// Steps 1..horizon of the local-linear-trend model, or the first step whose state variance is not
// finite or is materially negative.
Result<std::vector<KalmanForecastRow>, CoreError> build_kalman_trend_forecast_rows(
    std::size_t horizon, double level, double trend, const Covariance2& covariance, double level_process_variance,
    double trend_process_variance, double observation_variance, double interval_z);

}  // namespace velquarion
