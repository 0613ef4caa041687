// The spacing of a forecast frame's series (hourly, daily, weekly: fixed steps of seconds, not
// calendar units), its parser from caller codes, and the one operation that places forecasts on
// the time axis, `advance_timestamp`. Used by frames, forecasters and the Python layer.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "common/errors.h"
#include "core/forecasting/timestamp.h"

namespace velquarion {

enum class ForecastFrequency { Hourly, Daily, Weekly };

// 3600, 86400 or 604800.
std::int64_t frequency_step_seconds(ForecastFrequency frequency);
// "hourly", "daily" or "weekly", as every JSON form and the frame description write it.
std::string_view frequency_word(ForecastFrequency frequency);

// "H", "h", "hour", "hourly", "D", "d", "day", "daily", "W", "w", "week", "weekly", matched
// exactly; else "unsupported forecast frequency {:?}; expected H, D, or W".
std::expected<ForecastFrequency, CoreError> parse_forecast_frequency(std::string_view text);

// The largest step count `advance_timestamp` accepts.
inline constexpr std::uint64_t kMaxForecastSteps = 2147483647;

// The timestamp `steps` frequency steps after `timestamp`, exact (time of day and fraction carry
// over). Fails with "forecast horizon is too large" past kMaxForecastSteps and "forecast timestamp
// overflow" past the representable dates.
std::expected<Timestamp, CoreError> advance_timestamp(ForecastFrequency frequency, const Timestamp& timestamp,
                                                      std::uint64_t steps);

}  // namespace velquarion
