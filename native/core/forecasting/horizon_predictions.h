// Per-series point forecasts along a horizon, placed h frequency steps after the series' last
// timestamp: a level and trend (local-linear-trend filters), a constant level (local-level
// filters), or a list of per-step means (ARIMA). Each stops at the first timestamp failure.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "core/forecasting/frequency.h"
#include "core/forecasting/result.h"

namespace velquarion {

// Horizons 1..horizon with mean h × trend + level.
std::expected<std::vector<ForecastPrediction>, CoreError> trend_horizon_predictions(
    std::string_view series_id, std::string_view model, ForecastFrequency frequency, const Timestamp& last_timestamp,
    double level, double trend, std::uint64_t horizon);
// Horizons 1..horizon with mean `level`.
std::expected<std::vector<ForecastPrediction>, CoreError> level_horizon_predictions(
    std::string_view series_id, std::string_view model, ForecastFrequency frequency, const Timestamp& last_timestamp,
    double level, std::uint64_t horizon);
// One row per mean, the first for horizon 1.
std::expected<std::vector<ForecastPrediction>, CoreError> listed_horizon_predictions(
    std::string_view series_id, std::string_view model, ForecastFrequency frequency, const Timestamp& last_timestamp,
    std::span<const double> means);

}  // namespace velquarion
