// The one JSON text of the Kalman filter functions: diagnostics, step rows, final state, forecast
// means and rows, smoothed states. Written token by token into one buffer (a filter over a
// million values makes no value tree), every object's keys in byte order; "fitted", "residual"
// and "standardized_innovation" are derived while writing; a float that is not finite is null.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/errors.h"

#include "core/utilities/kalman.h"

namespace velquarion::python {

// The text of `observations` filter rows and `horizon` forecast rows is known in size before any
// work: one that could never be held in memory is refused up front.
Result<void, CoreError> check_kalman_text_size(std::size_t observations, std::uint64_t horizon, bool trend);

// Written with the lock released, looking for a stop between rows (Interrupted).
Result<std::string, CoreError> kalman_filter_text(const LocalLinearTrendKalmanResult& filter,
                                                  std::span<const double> forecast,
                                                  std::span<const KalmanForecastRow> forecast_distribution,
                                                  double interval_z);
Result<std::string, CoreError> local_level_kalman_filter_text(const LocalLevelKalmanResult& filter,
                                                              std::span<const double> forecast,
                                                              std::span<const KalmanForecastRow> forecast_distribution,
                                                              double interval_z);

}  // namespace velquarion::python
