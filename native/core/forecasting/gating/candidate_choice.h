// Candidate choice rules of the forecasting functions: which scored candidate to use for a
// validation profile, the candidate vocabulary and its complexity ranks, validation cutoffs, and the
// guards that decide when a challenger may displace the lag model. Pure functions; the Python
// forecasting layer calls each one directly.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "json/value.h"

namespace velquarion {

// Candidate name -> validation score (lower is better), in byte order of the names.
using CandidateScores = std::map<std::string, double, std::less<>>;

struct CandidateChoiceSettings {
  std::string source;  // the validation profile
  std::optional<std::uint64_t> inner_origin_count;
  double robust_relative_tolerance = 0.05;
  double min_relative_gain = 0.03;
};

std::expected<CandidateChoiceSettings, CoreError> new_candidate_choice_settings(
    std::optional<std::uint64_t> inner_origin_count, std::string source, double robust_relative_tolerance,
    double min_relative_gain);

std::expected<std::string, CoreError> candidate_choice(const CandidateChoiceSettings& settings,
                                                       const CandidateScores& scores);

std::uint64_t candidate_complexity_rank(std::string_view name);
std::vector<std::string> shared_candidate_names();
std::vector<std::string> selectable_candidate_names(std::string_view model, std::string_view source);

std::expected<std::string, CoreError> validation_unavailable_candidate_choice(std::string_view model,
                                                                              std::string_view profile,
                                                                              const std::vector<std::string>& available);

struct CandidateValidationCutoffs {
  std::uint64_t timestamp_count = 0;
  std::uint64_t horizon = 0;
  std::optional<std::string> validation_profile;
  std::vector<std::uint64_t> cutoffs;  // ascending: leading timestamps each validation origin trains on
};

std::expected<CandidateValidationCutoffs, CoreError> candidate_validation_cutoff_indices(
    std::uint64_t timestamp_count, std::uint64_t horizon, std::optional<std::string_view> validation_profile);

std::expected<bool, CoreError> magnitude_guard_allows(double forecast_max_magnitude, double training_max_magnitude);

std::expected<bool, CoreError> relative_loss_displacement_allowed(double baseline_loss, double candidate_loss,
                                                                  double min_relative_gain);

// The report of a candidate that lost at least one inner origin to the lag model, or none; fails
// only when the call is stopped (its passes look for a stop).
std::expected<std::optional<JsonValue>, CoreError> lag_origin_consistency_guard(
    std::string_view candidate, std::string_view source, const std::vector<double>& lag_scores,
    const std::vector<double>& candidate_scores);

std::expected<std::string, CoreError> stable_magnitude_candidate_choice(
    std::string_view selected, const CandidateScores& scores,
    const std::map<std::string, double, std::less<>>& forecast_magnitudes, double training_max_magnitude,
    std::optional<std::uint64_t> inner_origin_count);

}  // namespace velquarion
