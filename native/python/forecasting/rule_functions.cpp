// Single rules of the automatic forecaster and of the forecast frequencies as module functions,
// so that Python applies exactly the rule the library applies: the candidate vocabulary and its
// ranks, the one-value candidate forecasts, the guards, cut-offs, ensemble weights and fallback
// choices. Each converts its arguments with the lock held, runs its rule with the lock released
// and converts the result back. Nothing is kept between calls.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "core/forecasting/frequency.h"
#include "core/forecasting/gating/candidate_choice.h"
#include "core/forecasting/gating/simple_candidates.h"
#include "core/forecasting/reconciliation.h"
#include "json/json.h"
#include "python/forecasting/unlocked_call.h"
#include "python/function.h"

namespace velquarion::python {
namespace {

// The tolerances every candidate choice of these functions runs with.
constexpr double kRobustRelativeTolerance = 0.05;
// Both tolerances reach the library through forecast_candidate_choice_value alone. The
// displacement rule further down takes its minimum gain from the caller instead, so a change here
// does not move it.
constexpr double kMinRelativeGain = 0.03;

// Season length 12 qualifies at every horizon, season length 1 only from horizon 7 on: (1, 7)
// gives true, (1, 6) and (4, 12) give false. Every other source gives false whatever the numbers
// are, and source is compared byte for byte.
bool requires_lag_spine(std::string_view source, std::uint64_t season_length, std::uint64_t horizon) {
  return source == "low_frequency_competition" && (season_length == 12 || (season_length == 1 && horizon >= 7));
}

// The limits on season length and horizon bind one source only. For "classical_competition", (4,
// 24) is accepted, while (4, 25) fails on the horizon and (7, 10) on the season length. The two
// sources in the last line are accepted with no look at either number, and an unknown source gives
// false.
bool include_autostats_candidate(std::string_view source, std::uint64_t season_length, std::uint64_t horizon) {
  if (source == "classical_competition") {
    return (season_length == 1 || season_length == 4 || season_length == 12) && horizon <= 24;
  }
  return source == "classical_competition_full" || source == "hierarchical_reconciliation";
}

// False is the answer for everything missing: no selected candidate, another candidate, or no
// gain.
bool native_auto_raw_candidate_is_confident(const std::optional<std::string>& selected,
                                            std::optional<double> inner_raw_relative_rmse_gain) {
  // The order matters, because the gain may be dereferenced only after the test that it is
  // present. The finite test is what turns away positive infinity, which would pass the threshold;
  // NaN fails as well. The threshold is inclusive, so 0.5 is confident and 0.49 is not.
  return selected == "velquarion_raw" && inner_raw_relative_rmse_gain && std::isfinite(*inner_raw_relative_rmse_gain) &&
         *inner_raw_relative_rmse_gain >= 0.5;
}

}  // namespace

// An inner_origin_count of None stays an empty optional all the way into the settings, so it is
// not the same as passing 0.
VQ_MODULE_FUNCTION(forecast_candidate_choice_value, "(source, candidate_scores, inner_origin_count=None)",
                   [](std::string source, CandidateScores scores, std::optional<std::uint64_t> inner_origin_count) {
                     return unlocked_core_call([&]() -> Result<std::string, CoreError> {
                       // Settings are built first and can fail by themselves, in which case no
                       // choice is run. The two tolerances are both doubles side by side, so
                       // swapping them would still compile. source is moved out here and must not
                       // be read later in the lambda.
                       const auto settings = VQ_TRY(new_candidate_choice_settings(
                           inner_origin_count, std::move(source), kRobustRelativeTolerance, kMinRelativeGain));
                       return candidate_choice(settings, scores);
                     });
                   });

// Takes candidate names where the choice above takes scores, and passes neither of the two
// tolerances. The names go on in the order the caller gave them.
VQ_MODULE_FUNCTION(forecast_validation_unavailable_candidate_choice_value,
                   "(model, validation_profile, available_candidates)",
                   [](std::string_view model, std::string_view validation_profile,
                      std::vector<std::string> available_candidates) {
                     return unlocked_core_call([&] {
                       return validation_unavailable_candidate_choice(model, validation_profile, available_candidates);
                     });
                   });

// Both leading arguments are unsigned 64-bit integers, so their order in the call has to match the
// signature text; the compiler cannot tell them apart.
VQ_MODULE_FUNCTION(forecast_candidate_validation_cutoff_indices_value,
                   "(timestamp_count, horizon, validation_profile=None)",
                   [](std::uint64_t timestamp_count, std::uint64_t horizon,
                      std::optional<std::string_view> validation_profile) {
                     return unlocked_core_call([&]() -> Result<std::vector<std::uint64_t>, CoreError> {
                       auto cutoffs = VQ_TRY(candidate_validation_cutoff_indices(timestamp_count, horizon, validation_profile));
                       // The list is a member of a local, which a plain return would copy; the
                       // explicit move hands its storage to the result.
                       return std::move(cutoffs.cutoffs);
                     });
                   });

// The forecast's maximum comes first and the training maximum second. Both are doubles, so a
// swapped call compiles and asks a different question.
VQ_MODULE_FUNCTION(forecast_magnitude_guard_allows_value, "(forecast_max_abs, training_max_abs)",
                   [](double forecast_max_abs, double training_max_abs) {
                     return unlocked_core_call([&] { return magnitude_guard_allows(forecast_max_abs, training_max_abs); });
                   });

VQ_MODULE_FUNCTION(forecast_requires_lag_spine_value, "(source, season_length, horizon)",
                   [](std::string_view source, std::uint64_t season_length, std::uint64_t horizon) {
                     // The rule yields a plain bool and has no error path, so releasing the lock
                     // is enough and no error conversion is needed.
                     return without_gil([&] { return requires_lag_spine(source, season_length, horizon); });
                   });

// values is a C++ vector filled from the argument before the lock is released, so the rule reads
// no Python list while other threads run.
VQ_MODULE_FUNCTION(forecast_seasonal_naive_candidate_value, "(values, season_length)",
                   [](std::vector<double> values, std::uint64_t season_length) {
                     return unlocked_core_call([&] { return seasonal_naive_candidate(values, season_length); });
                   });

// step and season_length share a type and sit side by side, so keep their order. mode is passed on
// as given, without the trimming and lower-casing that the sequence functions apply to their
// words.
VQ_MODULE_FUNCTION(forecast_trend_candidate_value, "(values, step, season_length, mode)",
                   [](std::vector<double> values, std::uint64_t step, std::uint64_t season_length, std::string_view mode) {
                     return unlocked_core_call([&] { return trend_candidate(values, step, season_length, mode); });
                   });

// values and day_of_months go on as two separate lists, with no comparison of their lengths in
// this binding. Leaving out elapsed_phase_period passes an empty optional, not a period of 0.
VQ_MODULE_FUNCTION(forecast_calendar_profile_candidate_value,
                   "(values, day_of_months, target_day_of_month, mode, elapsed_phase_period=None)",
                   [](std::vector<double> values, std::vector<std::uint32_t> day_of_months,
                      std::uint32_t target_day_of_month, std::string_view mode,
                      std::optional<std::uint64_t> elapsed_phase_period) {
                     return unlocked_core_call([&] {
                       return calendar_profile_candidate(values, day_of_months, target_day_of_month, mode,
                                                         elapsed_phase_period);
                     });
                   });

VQ_MODULE_FUNCTION(forecast_validation_ensemble_weights_value, "(candidate_scores)", [](CandidateScores scores) {
  return unlocked_core_call([&] { return validation_weighted_ensemble(scores); });
});

// The rule takes no arguments, so the function itself is handed over without a lambda around it.
VQ_MODULE_FUNCTION(forecast_shared_candidate_names_value, "()", [] { return without_gil(shared_candidate_names); });

VQ_MODULE_FUNCTION(forecast_selectable_candidate_names_value, "(model, source)",
                   [](std::string_view model, std::string_view source) {
                     return without_gil([&] { return selectable_candidate_names(model, source); });
                   });

VQ_MODULE_FUNCTION(forecast_include_autostats_candidate_value, "(source, season_length, horizon)",
                   [](std::string_view source, std::uint64_t season_length, std::uint64_t horizon) {
                     return without_gil([&] { return include_autostats_candidate(source, season_length, horizon); });
                   });

VQ_MODULE_FUNCTION(forecast_candidate_complexity_rank_value, "(candidate)", [](std::string_view candidate) {
  return without_gil([&] { return candidate_complexity_rank(candidate); });
});

// Both arguments default to None, and a call without arguments therefore returns False rather than
// raising.
VQ_MODULE_FUNCTION(forecast_native_auto_raw_candidate_is_confident_value,
                   "(selected_candidate=None, inner_raw_relative_rmse_gain=None)",
                   [](std::optional<std::string> selected_candidate, std::optional<double> inner_raw_relative_rmse_gain) {
                     return without_gil([&] {
                       return native_auto_raw_candidate_is_confident(selected_candidate, inner_raw_relative_rmse_gain);
                     });
                   });

// The verdict as compact JSON text; the object's keys are already in byte order.
VQ_MODULE_FUNCTION(forecast_lag_origin_consistency_guard_value, "(candidate, source, lag_scores, candidate_scores)",
                   [](std::string_view candidate, std::string_view source, std::vector<double> lag_scores,
                      std::vector<double> candidate_scores) {
                     return unlocked_core_call([&]() -> Result<std::optional<std::string>, CoreError> {
                       const auto verdict =
                           VQ_TRY(lag_origin_consistency_guard(candidate, source, lag_scores, candidate_scores));
                       // No verdict is a normal outcome, not an error: the optional stays empty
                       // and no JSON is written. Callers must check for it before they parse the
                       // text.
                       if (!verdict) return std::nullopt;
                       return write_json(*verdict);
                     });
                   });

// The minimum gain is the caller's own and has no default. Baseline loss comes before candidate
// loss, and three doubles in a row give the compiler no way to catch a swap.
VQ_MODULE_FUNCTION(forecast_relative_loss_displacement_allowed_value,
                   "(baseline_loss, candidate_loss, min_relative_gain)",
                   [](double baseline_loss, double candidate_loss, double min_relative_gain) {
                     return unlocked_core_call([&] {
                       return relative_loss_displacement_allowed(baseline_loss, candidate_loss, min_relative_gain);
                     });
                   });

// The scores and the forecast maxima share the type CandidateScores, so exchanging them would
// compile. Keep the order of the signature text, the lambda and the library call in step.
VQ_MODULE_FUNCTION(forecast_stable_magnitude_candidate_choice_value,
                   "(selected_candidate, candidate_scores, candidate_forecast_max_abs, training_max_abs, "
                   "inner_origin_count=None)",
                   [](std::string_view selected_candidate, CandidateScores scores, CandidateScores forecast_max_abs,
                      double training_max_abs, std::optional<std::uint64_t> inner_origin_count) {
                     return unlocked_core_call([&] {
                       return stable_magnitude_candidate_choice(selected_candidate, scores, forecast_max_abs,
                                                                training_max_abs, inner_origin_count);
                     });
                   });

VQ_MODULE_FUNCTION(forecast_proportional_total_reconciliation_value, "(base_values, target_total, gamma)",
                   [](std::vector<double> base_values, double target_total, double gamma) {
                     return unlocked_core_call([&] { return proportional_reconciliation(base_values, target_total, gamma); });
                   });

// Only the primary weight is passed; the binding neither derives a weight for the secondary
// forecast nor checks the range of the one it gets.
VQ_MODULE_FUNCTION(forecast_weighted_blend_candidate_value, "(primary_forecast, secondary_forecast, primary_weight)",
                   [](std::vector<double> primary_forecast, std::vector<double> secondary_forecast,
                      double primary_weight) {
                     return unlocked_core_call([&] {
                       return weighted_blend_candidate(primary_forecast, secondary_forecast, primary_weight);
                     });
                   });

// Held: parsing a short text is quicker than releasing the lock.
VQ_MODULE_FUNCTION(forecast_parse_frequency, "(value)",
                   [](std::string_view value) -> Result<std::string, CoreError> {
                     // Text is turned into a frequency value and back into that value's word, so
                     // the caller receives the library's word and not an echo of the input. A text
                     // that does not parse returns early with the parser's error.
                     const ForecastFrequency frequency = VQ_TRY(parse_forecast_frequency(value));
                     return std::string(frequency_word(frequency));
                   });

}  // namespace velquarion::python
