// Kalman forecast rows: the accumulated trend variance and the negative-variance repair per step.
#include "core/utilities/kalman_forecast_rows.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/numbers.h"

namespace velquarion {
namespace {

// Turns a final state into one row per step ahead: the state variance is grown to that step, the
// observation variance is added, and the bounds lie z standard deviations either side of the mean.
// Both builders end in one row helper, which takes a square root and so relies on a non-negative
// variance. The local-level builder gets that from inputs validated beforehand; the trend builder
// checks and clamps the state variance at each step.
KalmanForecastRow row_of(std::size_t step, double mean, double variance, double z) {
  const double half_width = z * std::sqrt(variance);
  return {step, mean, variance, mean - half_width, mean + half_width};
}

}  // namespace

std::vector<KalmanForecastRow> build_local_level_interval_rows(std::size_t horizon, double level, double variance,
                                                               double q, double r, double z) {
  std::vector<KalmanForecastRow> rows;
  rows.reserve(horizon);
  for (std::size_t h = 1; h <= horizon; ++h) {
    const double hf = static_cast<double>(h);
    // Uncertainty grows by q per step: q = 1, variance 2 and r = 1 give 4, 5, 6.
    rows.push_back(row_of(h, level, hf * q + variance + r, z));
  }
  return rows;
}

Result<std::vector<KalmanForecastRow>, CoreError> build_kalman_trend_forecast_rows(std::size_t horizon, double level,
                                                                                   double trend, const Covariance2& p,
                                                                                   double q, double q_trend, double r,
                                                                                   double z) {
  constexpr const char* kName = "kalman forecast state variance";
  const double largest = std::max({std::fabs(p.c00), std::fabs(p.c01), std::fabs(p.c10), std::fabs(p.c11)});
  std::vector<KalmanForecastRow> rows;
  rows.reserve(horizon);
  for (std::size_t h = 1; h <= horizon; ++h) {
    const double hf = static_cast<double>(h);
    // Trend noise from earlier steps has moved the level by 1 to h - 1 times its size, so q_trend
    // is multiplied by the sum of those squares: for h = 3, 2 · 3 · 5 / 6 = 5 = 1 + 4.
    const double accumulated = h >= 2 ? q_trend * (hf - 1.0) * hf * (2.0 * hf - 1.0) / 6.0 : 0.0;
    double s = p.c00 + hf * (p.c01 + p.c10) + hf * hf * p.c11 + hf * q + accumulated;
    if (!std::isfinite(s)) return std::unexpected(core_invalid("{} must be finite", kName));
    // Grows with the terms of s, as their rounding errors do.
    const double tolerance =
        0x1p-45 * std::max(std::numeric_limits<double>::min(), largest + hf * q + accumulated);
    if (s < -tolerance) {
      return std::unexpected(core_invalid("{} is negative ({}); covariance inputs are invalid or numerically unstable",
                                          kName, format_plain_f64(s)));
    }
    s = s > 0.0 ? s : 0.0;
    // r is added after the check, so that it cannot hide a negative state variance.
    rows.push_back(row_of(h, level + hf * trend, s + r, z));
  }
  return rows;
}

}  // namespace velquarion
