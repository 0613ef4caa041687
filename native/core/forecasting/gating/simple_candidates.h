// Closed-form one-value forecast candidates from a short history (trend, seasonal naive, calendar
// profile), the fixed-weight blend of two forecast paths and validation-score ensemble weights.
// Pure functions called by the Python forecasting layer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "core/forecasting/gating/candidate_choice.h"
#include "core/forecasting/gating/gating.h"

namespace velquarion {

std::expected<double, CoreError> trend_candidate(std::span<const double> history, std::uint64_t step,
                                                 std::uint64_t season_length, std::string_view mode);

std::expected<double, CoreError> seasonal_naive_candidate(std::span<const double> history, std::uint64_t season_length);

std::expected<double, CoreError> calendar_profile_candidate(std::span<const double> history,
                                                            std::span<const std::uint32_t> day_indexes,
                                                            std::uint32_t target_day_of_month, std::string_view mode,
                                                            std::optional<std::uint64_t> elapsed_phase_period);

std::expected<double, CoreError> weighted_blend_step(double primary, double secondary, double primary_weight);

std::expected<std::vector<double>, CoreError> weighted_blend_candidate(std::span<const double> primary,
                                                                       std::span<const double> secondary,
                                                                       double primary_weight);

std::expected<GatingSelection, CoreError> validation_weighted_ensemble(const CandidateScores& scores);

}  // namespace velquarion
