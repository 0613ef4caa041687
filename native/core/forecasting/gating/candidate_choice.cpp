// Candidate choice rules: the per-profile choice, the vocabulary, cutoffs and displacement guards.
#include "core/forecasting/gating/candidate_choice.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "common/finite_mean.h"
#include "common/interrupt.h"
#include "common/numbers.h"
#include "common/text.h"
#include "core/forecasting/gating/gating.h"

namespace velquarion {
namespace {

constexpr std::string_view kLag = "velquarion_lag";
constexpr std::string_view kAuto = "velquarion_auto_forecast";
// Matched as a prefix, so a name with another suffix also enters the reconciled pass of
// `hierarchical_choice`, with the rank of an unlisted name.
constexpr std::string_view kReconciledPrefix = "shared_elapsed_phase_total_reconciled_";

// A lower rank means a simpler candidate. `robust_choice` and the validation fallback prefer low
// ranks, the reconciled pass prefers high ones. Ranks need not be consecutive, but the array size
// must equal the number of entries: missing entries would be filled with an empty name at rank 0.
constexpr std::array<std::pair<std::string_view, std::uint64_t>, 21> kComplexityRanks{{
    {"velquarion_lag", 0},
    {"velquarion_autostats_bank", 1},
    {"shared_seasonal_base", 2},
    {"shared_half_drift", 3},
    {"shared_drift", 4},
    {"shared_seasonal_drift", 5},
    {"shared_seasonal_cycle_drift_050", 6},
    {"shared_seasonal_cycle_drift_075", 7},
    {"velquarion_auto_forecast", 8},
    {"velquarion_validation_weighted_ensemble", 9},
    {"shared_calendar_dom", 10},
    {"shared_calendar_elapsed_phase", 11},
    {"shared_market_neutral_zero", 12},
    {"shared_elapsed_phase_rank_blend", 13},
    {"shared_calendar_autostats_blend", 14},
    {"shared_elapsed_phase_total_reconciled_020", 15},
    {"shared_elapsed_phase_total_reconciled_035", 16},
    {"shared_elapsed_phase_total_reconciled_050", 17},
    {"shared_reconciled_autostats_blend", 19},
    {"shared_total_reconciled_auto", 20},
    {"velquarion_point_auto", 24},
}};

// These sources share three behaviours: the plain lowest score wins, validation uses three origins
// instead of two, and the lag consistency guard stays silent. Adding a source here changes all
// three.
bool is_ranked_profile(std::string_view source) {
  return source == "rank_portfolio" || source == "classical_competition" || source == "classical_competition_full";
}

bool is_competition(std::string_view source) {
  return source == "classical_competition" || source == "classical_competition_full";
}

using Entry = std::pair<const std::string*, double>;

// The lowest score, ties to the name that sorts first (entries come in name order). The total
// order puts NaN last when no score is finite; adding 0.0 makes -0.0 and 0.0 one score, a tie.
// Every pass over the candidates looks for a stop: a dict of millions takes a second to walk.
Result<std::string, CoreError> lowest_score(const std::vector<Entry>& entries) {
  // Needs at least one entry, since `front()` on an empty vector is undefined. `candidate_choice`
  // rejects empty scores before it gets here.
  const Entry* best = &entries.front();
  PacedLook look;
  for (const auto& entry : entries) {
    VQ_TRY_VOID(look());
    if (total_order_key(entry.second + 0.0) < total_order_key(best->second + 0.0)) best = &entry;
  }
  return *best->first;
}

// Two passes: the first finds the lowest score, the second takes the simplest candidate within the
// tolerance above it. With tolerance 0.05 and a lowest score of 10, the limit is 10.5, so
// velquarion_lag at 10.4 (rank 0) beats shared_drift at 10 (rank 4).
Result<std::string, CoreError> robust_choice(const CandidateChoiceSettings& settings,
                                             const std::vector<Entry>& finite) {
  double lowest = finite.front().second;
  PacedLook look;
  for (const auto& entry : finite) {
    VQ_TRY_VOID(look());
    lowest = std::min(lowest, entry.second);
  }
  // A negative lowest score puts the tolerance band below every score: keep the rule's intent.
  if (lowest < 0.0) return lowest_score(finite);
  // With a tolerance of zero or more the limit is not below the lowest score, so that entry itself
  // qualifies and `chosen` is set by the return. A lowest score of 0 gives a limit of 0, and only
  // zero scores compete.
  const double upper = (1.0 + settings.robust_relative_tolerance) * lowest;
  const Entry* chosen = nullptr;
  for (const auto& entry : finite) {
    VQ_TRY_VOID(look());
    if (entry.second > upper) continue;
    if (chosen == nullptr) {
      chosen = &entry;
      continue;
    }
    const auto rank = candidate_complexity_rank(*entry.first);
    const auto chosen_rank = candidate_complexity_rank(*chosen->first);
    // Equal ranks are common because unlisted names share one rank, so the lower score decides
    // between them. When the score is equal too, the name that sorts first stays.
    if (rank < chosen_rank || (rank == chosen_rank && entry.second < chosen->second)) chosen = &entry;
  }
  return *chosen->first;
}

// Tries three stages in order: the two named blends, then the reconciled candidates, then the
// lowest score, which gives way to the lag if it gains too little over it. An earlier stage can
// return a candidate whose score is not the lowest.
Result<std::string, CoreError> hierarchical_choice(const CandidateChoiceSettings& settings,
                                                   const std::vector<Entry>& finite) {
  double best = finite.front().second;
  std::optional<double> lag;
  PacedLook look;
  for (const auto& entry : finite) {
    VQ_TRY_VOID(look());
    best = std::min(best, entry.second);
    if (*entry.first == kLag) lag = entry.second;
  }
  // The relative gain over the lag: with a lag score of 10 and a minimum gain of 0.03, a score of
  // 9.6 (gain 0.04) passes and 9.8 (gain 0.02) does not. Without a finite lag score, or with one
  // at or below zero, the ratio has no use and the gate is open.
  const auto gate = [&](double score) { return !lag || *lag <= 0.0 || 1.0 - score / *lag >= settings.min_relative_gain; };
  const auto find = [&](std::string_view name) -> Result<const Entry*, CoreError> {
    for (const auto& entry : finite) {
      VQ_TRY_VOID(look());
      if (*entry.first == name) return &entry;
    }
    return nullptr;
  };
  // An unknown origin count is treated like a single origin, which opens the blend stage below.
  const bool single_origin = !settings.inner_origin_count || *settings.inner_origin_count <= 1;
  // Order matters, as the first blend that qualifies is returned at once. With a best score of
  // 100, the first may score up to 100.1 and the second up to 101.5.
  for (const auto& [name, factor] : {std::pair<std::string_view, double>{"shared_reconciled_autostats_blend", 1.001},
                                     {"shared_point_autostats_elapsed_phase_blend", 1.015}}) {
    const Entry* entry = VQ_TRY(find(name));
    if (entry && single_origin && entry->second <= factor * best && gate(entry->second)) return *entry->first;
  }
  // Here the highest rank wins, not the simplest candidate. With a best score of 100 and an open
  // gate, the 050 variant at 101.2 (rank 17) is taken over the 020 variant at 100.5 (rank 15). The
  // origin count plays no part in this stage.
  const Entry* reconciled = nullptr;
  for (const auto& entry : finite) {
    VQ_TRY_VOID(look());
    if (!entry.first->starts_with(kReconciledPrefix) || !(entry.second <= 1.015 * best) || !gate(entry.second)) continue;
    if (reconciled == nullptr) {
      reconciled = &entry;
      continue;
    }
    const auto rank = candidate_complexity_rank(*entry.first);
    const auto chosen_rank = candidate_complexity_rank(*reconciled->first);
    // Entries come in name order, so "<=" on equal score keeps the name that sorts last.
    if (rank > chosen_rank || (rank == chosen_rank && entry.second <= reconciled->second)) reconciled = &entry;
  }
  if (reconciled) return *reconciled->first;
  std::string lowest = VQ_TRY(lowest_score(finite));
  // The lookup cannot yield null, because `lowest` was taken from the same entries. With a lag
  // score of 10 and a minimum gain of 0.03, a lowest score of 9.8 is not enough and the lag is
  // returned.
  if (lag && *lag > 0.0 && lowest != kLag && 1.0 - VQ_TRY(find(lowest))->second / *lag < settings.min_relative_gain) {
    return std::string(kLag);
  }
  return lowest;
}

}  // namespace

std::expected<CandidateChoiceSettings, CoreError> new_candidate_choice_settings(
    std::optional<std::uint64_t> inner_origin_count, std::string source, double robust_relative_tolerance,
    double min_relative_gain) {
  // Trimming serves only this check; the source is stored as given. An unknown source is accepted
  // and leads to `robust_choice`, so a stray space around a known one changes the rule without an
  // error.
  if (trim_unicode_whitespace(source).empty()) {
    return std::unexpected(core_invalid("candidate selection source must be non-empty"));
  }
  VQ_TRY_VOID(validate_gating_fraction("robust_relative_tolerance", robust_relative_tolerance));
  VQ_TRY_VOID(validate_gating_fraction("min_relative_gain", min_relative_gain));
  return CandidateChoiceSettings{std::move(source), inner_origin_count, robust_relative_tolerance, min_relative_gain};
}

std::expected<std::string, CoreError> candidate_choice(const CandidateChoiceSettings& settings,
                                                       const CandidateScores& scores) {
  if (scores.empty()) return std::unexpected(core_invalid("candidate selection requires at least one score"));
  std::vector<Entry> all;
  std::vector<Entry> finite;
  PacedLook look;
  for (const auto& [name, score] : scores) {
    VQ_TRY_VOID(look());
    // Entries point at the names inside `scores`, so they are valid only while that container
    // lives. The chosen name is copied out on return.
    all.emplace_back(&name, score);
    if (std::isfinite(score)) finite.emplace_back(&name, score);
  }
  // With no finite score there is still a choice, made over the full list: positive infinity beats
  // NaN. Otherwise non-finite scores are dropped here, and the rules below can compute ratios and
  // limits from finite values.
  if (finite.empty()) return lowest_score(all);
  if (is_ranked_profile(settings.source)) return lowest_score(finite);
  if (settings.source == "hierarchical_reconciliation") return hierarchical_choice(settings, finite);
  return robust_choice(settings, finite);
}

std::uint64_t candidate_complexity_rank(std::string_view name) {
  for (const auto& [listed, rank] : kComplexityRanks) {
    if (listed == name) return rank;
  }
  // An unlisted name ranks level with shared_total_reconciled_auto and simpler than
  // velquarion_point_auto (24). The blend shared_point_autostats_elapsed_phase_blend gets its rank
  // this way.
  return 20;
}

std::vector<std::string> shared_candidate_names() {
  return {"shared_seasonal_base", "shared_calendar_dom",          "shared_calendar_elapsed_phase",
          "shared_drift",         "shared_half_drift",            "shared_seasonal_drift",
          "shared_seasonal_cycle_drift_050", "shared_seasonal_cycle_drift_075"};
}

std::vector<std::string> selectable_candidate_names(std::string_view model, std::string_view source) {
  auto names = shared_candidate_names();
  // Only the auto model chooses beyond the eight shared names. It gains the lag in front plus the
  // extras of its source: 12 names for rank_portfolio, 10 for a competition, 17 for
  // hierarchical_reconciliation, and 9 for an unknown source.
  if (model != kAuto) return names;
  names.insert(names.begin(), std::string(kLag));
  std::vector<std::string_view> extra;
  if (source == "rank_portfolio") {
    extra = {"shared_market_neutral_zero", "shared_elapsed_phase_rank_blend", "velquarion_point_auto"};
  } else if (is_competition(source)) {
    extra = {"velquarion_autostats_bank"};
  } else if (source == "hierarchical_reconciliation") {
    extra = {"velquarion_autostats_bank",
             "shared_calendar_autostats_blend",
             "shared_elapsed_phase_total_reconciled_020",
             "shared_elapsed_phase_total_reconciled_035",
             "shared_elapsed_phase_total_reconciled_050",
             "shared_reconciled_autostats_blend",
             "shared_point_autostats_elapsed_phase_blend",
             "shared_total_reconciled_auto"};
  }
  for (auto name : extra) names.emplace_back(name);
  return names;
}

std::expected<std::string, CoreError> validation_unavailable_candidate_choice(std::string_view model,
                                                                              std::string_view profile,
                                                                              const std::vector<std::string>& available) {
  if (trim_unicode_whitespace(model).empty()) return std::unexpected(core_invalid("model name must not be empty"));
  if (trim_unicode_whitespace(profile).empty()) {
    return std::unexpected(core_invalid("validation profile must not be empty"));
  }
  if (available.empty()) {
    return std::unexpected(core_invalid("validation fallback requires at least one available candidate"));
  }
  PacedLook look;
  const auto has = [&](std::string_view wanted) -> Result<bool, CoreError> {
    for (const auto& name : available) {
      VQ_TRY_VOID(look());
      if (name == wanted) return true;
    }
    return false;
  };
  // The order is the rule: the lag for the auto model in a competition, then the model's own name,
  // then the simplest available candidate. Equal ranks keep the one listed first, so here the
  // caller's order counts.
  if (model == kAuto && is_competition(profile) && VQ_TRY(has(kLag))) return std::string(kLag);
  if (VQ_TRY(has(model))) return std::string(model);
  const std::string* simplest = &available.front();
  for (const auto& name : available) {
    VQ_TRY_VOID(look());
    if (candidate_complexity_rank(name) < candidate_complexity_rank(*simplest)) simplest = &name;
  }
  return *simplest;
}

std::expected<CandidateValidationCutoffs, CoreError> candidate_validation_cutoff_indices(
    std::uint64_t timestamp_count, std::uint64_t horizon, std::optional<std::string_view> validation_profile) {
  // A zero horizon would put each cutoff at the very end, with nothing after it to validate on.
  if (horizon == 0) return std::unexpected(core_invalid("candidate validation horizon must be positive"));
  CandidateValidationCutoffs out;
  out.timestamp_count = timestamp_count;
  out.horizon = horizon;
  if (validation_profile) out.validation_profile = std::string(*validation_profile);
  const std::uint64_t origins = !validation_profile || is_ranked_profile(*validation_profile) ? 3 : 2;
  const std::uint64_t n = timestamp_count;
  // Too short a history is not an error; the result just has no cutoffs. Testing `n <= horizon`
  // first keeps the unsigned subtraction from wrapping.
  if (n <= horizon || n - horizon <= 2) return out;
  // Counting down yields the cutoffs in ascending order. With 30 timestamps, a horizon of 5 and no
  // profile they are 15, 20 and 25; with 20 timestamps only 15 remains, because 5 and 10 are below
  // the minimum of 14.
  for (std::uint64_t d = origins; d >= 1; --d) {
    if (horizon > n / d) continue;  // d * h > n, written so it cannot overflow
    const std::uint64_t cutoff = n - d * horizon;
    if (cutoff >= std::max<std::uint64_t>(14, horizon) && horizon <= n - cutoff) out.cutoffs.push_back(cutoff);
  }
  return out;
}

std::expected<bool, CoreError> magnitude_guard_allows(double forecast_max_magnitude, double training_max_magnitude) {
  if (!std::isfinite(forecast_max_magnitude) || forecast_max_magnitude < 0.0) {
    return std::unexpected(core_invalid("forecast magnitude must be finite and non-negative"));
  }
  if (!std::isfinite(training_max_magnitude) || training_max_magnitude < 0.0) {
    return std::unexpected(core_invalid("training magnitude must be finite and non-negative"));
  }
  // A training maximum of 2 gives a limit of 1000, one of 50 gives 5000; the floor of 1000 applies
  // up to a training maximum of 10. If the product overflows to infinity, every finite forecast
  // passes.
  return forecast_max_magnitude <= std::max(100.0 * std::max(training_max_magnitude, 1.0), 1000.0);
}

std::expected<bool, CoreError> relative_loss_displacement_allowed(double baseline_loss, double candidate_loss,
                                                                  double min_relative_gain) {
  if (!std::isfinite(baseline_loss)) return std::unexpected(core_invalid("baseline loss must be finite"));
  if (!std::isfinite(candidate_loss)) return std::unexpected(core_invalid("candidate loss must be finite"));
  if (!std::isfinite(min_relative_gain) || min_relative_gain < 0.0 || min_relative_gain > 1.0) {
    return std::unexpected(core_invalid("displacement relative gain must be finite and between 0 and 1"));
  }
  // The gain is relative to the size of the baseline, and the small floor avoids division by zero.
  // A baseline of 10 and a candidate of 9.5 give 0.05, enough for a minimum of 0.03; a gain equal
  // to the minimum also counts.
  return (baseline_loss - candidate_loss) / std::max(std::abs(baseline_loss), 1e-12) >= min_relative_gain;
}

// Compares the candidate with the lag origin by origin and returns a report only if it lost at
// least once; an empty optional means nothing to object to. Candidate scores 8 and 11 against lag
// scores of 10 and 10 give gains 0.2 and -0.1: one loss, smallest gain -0.1, mean 0.05.
std::expected<std::optional<JsonValue>, CoreError> lag_origin_consistency_guard(
    std::string_view candidate, std::string_view source, const std::vector<double>& lag_scores,
    const std::vector<double>& candidate_scores) {
  if (is_ranked_profile(source) || source == "hierarchical_reconciliation" || candidate == kLag) return std::nullopt;
  std::vector<std::pair<double, double>> pairs;  // (candidate, lag)
  PacedLook look;
  // Scores are paired by position, so both vectors must list the origins in the same order; the
  // tail of the longer one is ignored. A lag score must be positive because it becomes the
  // divisor.
  for (std::size_t i = 0; i < std::min(lag_scores.size(), candidate_scores.size()); ++i) {
    VQ_TRY_VOID(look());
    if (std::isfinite(candidate_scores[i]) && std::isfinite(lag_scores[i]) && lag_scores[i] > 0.0) {
      pairs.emplace_back(candidate_scores[i], lag_scores[i]);
    }
  }
  if (pairs.size() < 2) return std::nullopt;
  const auto losing = std::ranges::count_if(pairs, [](const auto& p) { return p.first > p.second; });
  if (losing == 0) return std::nullopt;
  double smallest = std::numeric_limits<double>::infinity();
  double sum = 0.0;
  for (const auto& [score, lag] : pairs) {
    VQ_TRY_VOID(look());
    const double gain = 1.0 - score / lag;
    smallest = std::min(smallest, gain);
    sum += gain;
  }
  double mean = sum / static_cast<double>(pairs.size());
  // Finite gains whose sum passes the float range still average to a finite gain.
  if (!std::isfinite(sum)) {
    // The callback must return a number and cannot pass on an interrupt, so it stores the stop
    // here and breaks off. The check after the call then discards the partial mean.
    InterruptStatus stop;
    mean = rescaled_mean(pairs.size(), static_cast<double>(pairs.size()), [&](const auto& scale) {
      double scaled = 0.0;
      for (const auto& [score, lag] : pairs) {
        if (stop = look(); !stop) break;
        scaled += scale(1.0 - score / lag);
      }
      return scaled;
    });
    VQ_TRY_VOID(stop);
  }
  // A gain can itself overflow, as with a score of 1e308 over a lag of 1e-10, and JSON has no
  // infinity, so such a value is reported as null.
  const auto number = [](double v) { return std::isfinite(v) ? JsonValue(v) : JsonValue(nullptr); };
  JsonValue report = JsonValue::object();
  report.set("candidate", candidate);
  report.set("reason", "candidate_lost_at_least_one_inner_origin_to_lag");
  report.set("origin_count", static_cast<std::uint64_t>(pairs.size()));
  report.set("losing_origin_count", static_cast<std::uint64_t>(losing));
  report.set("min_relative_gain_vs_lag", number(smallest));
  report.set("mean_relative_gain_vs_lag", number(mean));
  return report;
}

std::expected<std::string, CoreError> stable_magnitude_candidate_choice(
    std::string_view selected, const CandidateScores& scores,
    const std::map<std::string, double, std::less<>>& forecast_magnitudes, double training_max_magnitude,
    std::optional<std::uint64_t> inner_origin_count) {
  CandidateScores stable;
  PacedLook look;
  for (const auto& [name, score] : scores) {
    VQ_TRY_VOID(look());
    if (!std::isfinite(score)) continue;
    const auto magnitude = forecast_magnitudes.find(name);
    if (magnitude == forecast_magnitudes.end()) continue;
    // An invalid magnitude, negative or not finite, fails the whole call instead of dropping the
    // candidate. A candidate without a magnitude was already left out above, since its forecast
    // cannot be checked.
    if (VQ_TRY(magnitude_guard_allows(magnitude->second, training_max_magnitude))) stable.emplace(name, score);
  }
  if (stable.contains(selected)) return std::string(selected);
  // The lag is the last resort and is returned even when `scores` does not contain it.
  if (stable.empty()) return std::string(kLag);
  // The selected candidate did not survive, so the choice is made again among the stable ones,
  // whatever source picked it first. The hierarchical rule reads the 0.03 minimum gain but not the
  // 0.05 tolerance, and the origin count decides whether its blends may win.
  const auto settings = VQ_TRY(new_candidate_choice_settings(inner_origin_count, "hierarchical_reconciliation", 0.05, 0.03));
  return candidate_choice(settings, stable);
}

}  // namespace velquarion
