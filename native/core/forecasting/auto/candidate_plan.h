// The automatic forecaster's fixed, ordered candidate list and the settings its candidates are made
// from: the lag features cut to the history the shortest series supports, widened by multiples of
// the season length, and cut further for the two candidates that fit one model per horizon. Pure
// computation on settings and row counts; used by the evaluation, the fit and the factory.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/forecasting/auto/auto_forecaster.h"
#include "core/forecasting/frame.h"
#include "core/forecasting/lag/feature_config.h"

namespace velquarion {

// The position of a name is its candidate index, which orders every result.
inline constexpr std::array<std::string_view, 13> kAutoCandidateNames = {
    "velquarion_lag",
    "recency_weighted_lag",
    "scaled_lag",
    "delta_lag",
    "scaled_delta_lag",
    "seasonal_delta_lag",
    "scaled_seasonal_delta_lag",
    "ewm_lag",
    "velquarion_direct",
    "velquarion_rectified_recursive",
    "log1p_scaled_lag",
    "lag_plus",
    "intermittent_demand",
};

// The first min(max_candidate_count, 13) names, all 13 when the count is absent.
std::span<const std::string_view> auto_candidate_names(const AutoForecastConfig& config);

// The settings with `validation_window` set and the lag features pruned to the earliest origin's
// shortest training series and widened by seasonal multiples.
AutoForecastConfig build_auto_candidate_plan(const AutoForecastConfig& config, std::span<const ForecastRow> rows,
                                             std::uint64_t validation_window);

// Keeps the lags and windows that reach back at most `budget` rows; sorted, without repeats.
LagFeatureConfig prune_lag_config_to_budget(const LagFeatureConfig& config, std::uint64_t budget);

// Row counts of the shortest (0 for no rows) and longest (1 for no rows) series.
std::uint64_t min_series_length(std::span<const ForecastRow> rows);
std::uint64_t max_series_length(std::span<const ForecastRow> rows);

// The direct and rectified-recursive candidates get a stricter budget; every other name comes back
// unchanged.
AutoForecastConfig build_budgeted_auto_candidate(std::string_view name, const AutoForecastConfig& settings,
                                                 std::span<const ForecastRow> rows);

// 1 below 5 rows, else a fifth of them up to 28: the rows the rectified candidate keeps back.
std::uint64_t rectifier_reserve(std::uint64_t rows);

// a − b, stopping at 0.
inline std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace velquarion
