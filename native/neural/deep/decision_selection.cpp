// The selection's objective, constraints and ranking. Each candidate's adjusted score is worked
// out once per decision; the winner is the first under the ranking, as a stable sort would give.
#include "neural/deep/decision_selection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <optional>

#include "common/interrupt.h"

namespace velquarion::deep {
namespace {

constexpr double kSoftPenalty = 1000.0;

// A constraint key, the candidate key it reads, and whether it is a lower limit.
struct ConstraintRule {
  std::string_view key;
  std::string_view reads;
  bool at_least;
};
constexpr std::array<ConstraintRule, 5> kHard{{
    {"min_candidate_value", "candidate_value", true},
    {"max_candidate_value", "candidate_value", false},
    {"min_response_probability", "response_probability", true},
    {"max_risk_score", "risk_score", false},
    {"max_tail_risk", "risk_score", false},
}};

// A soft lower limit takes an absent value as 0; a soft upper limit lets it pass.
constexpr std::array<ConstraintRule, 5> kSoft{{
    {"soft_min_candidate_value", "candidate_value", true},
    {"soft_max_candidate_value", "candidate_value", false},
    {"soft_min_response_probability", "response_probability", true},
    {"soft_max_risk_score", "risk_score", false},
    {"soft_max_tail_risk", "risk_score", false},
}};

double adjusted_score(const DecisionCandidate& c, std::string_view objective, const DecisionConstraints& constraints,
                      double risk_aversion) {
  return deep_decision_metrics(c, objective, risk_aversion) - deep_soft_constraint_penalty(c, constraints);
}

std::string_view id_or_empty(const DecisionCandidate& c) {
  const auto it = c.find("candidate_id");
  return it != c.end() && it->second.is_string() ? std::string_view(it->second.as_string()) : std::string_view();
}

struct Ranked {
  const DecisionCandidate* candidate;
  double score;
};

// a before b: greater score in the total order of floats, then the smaller candidate_id. A NaN
// ranks below every number whatever its sign bit, which the machine's default NaN sets on some
// processors and not on others; two NaNs tie.
bool ranks_before(const Ranked& a, const Ranked& b) {
  const bool a_nan = std::isnan(a.score), b_nan = std::isnan(b.score);
  if (a_nan != b_nan) return b_nan;
  const auto order = a_nan ? std::strong_ordering::equal : std::strong_order(a.score, b.score);
  if (order != 0) return order > 0;
  return id_or_empty(*a.candidate) < id_or_empty(*b.candidate);
}

}  // namespace

double deep_decision_metrics(const DecisionCandidate& c, std::string_view objective, double risk_aversion) {
  const double u = first_number_field(c, {"expected_utility", "utility"});
  const double p = first_number_field(c, {"response_probability", "calibrated_probability"});
  const double v = first_number_field(c, {"expected_value", "candidate_value"});
  const double r = first_number_field(c, {"risk_score", "tail_risk"});
  const double risk = risk_aversion * r;
  if (objective == "max_score") return json_number_field(c, "score").value_or(u) - risk;
  if (objective == "expected_value" || objective == "max_expected_value") return v - risk;
  if (objective == "min_expected_value") return -v - risk;
  if (objective == "risk_adjusted_utility") {
    const double score = u - (risk_aversion + 1.0) * r;
    // (λ + 1)·R can pass the float range where the score itself does not: the risk then counts
    // once and λ times apart (λ ≥ 0, so U − R never overflows unless the score does).
    return std::isfinite(score) ? score : (u - r) - risk;
  }
  if (objective == "max_response_probability") return p - risk;
  if (objective == "probability_weighted_value") return p * v - risk;
  return u + p * v - risk;
}

double deep_soft_constraint_penalty(const DecisionCandidate& c, const DecisionConstraints& constraints) {
  double violations = 0.0;
  for (const ConstraintRule& soft : kSoft) {
    const auto limit = constraints.find(soft.key);
    if (limit == constraints.end()) continue;
    const std::optional<double> value = json_number_field(c, soft.reads);
    if (soft.at_least) {
      violations += std::max(limit->second - value.value_or(0.0), 0.0);
    } else if (value) {
      violations += std::max(*value - limit->second, 0.0);
    }
  }
  return kSoftPenalty * violations;
}

bool deep_hard_constraints_satisfied(const DecisionCandidate& c, const DecisionConstraints& constraints) {
  for (const ConstraintRule& hard : kHard) {
    const auto limit = constraints.find(hard.key);
    if (limit == constraints.end()) continue;
    const std::optional<double> value = json_number_field(c, hard.reads);
    if (!value) return false;
    if (hard.at_least ? !(*value >= limit->second) : !(*value <= limit->second)) return false;
  }
  return true;
}

DeepResult<std::vector<DecisionSelectionRow>> deep_constrained_decision_select(
    std::span<const DecisionCandidate> candidates, std::string_view objective, const DecisionConstraints& constraints,
    double risk_aversion, std::string_view fallback) {
  if (!std::isfinite(risk_aversion) || risk_aversion < 0.0) {
    return std::unexpected(deep_invalid("risk_aversion must be a nonnegative finite value"));
  }
  const DecisionGroups groups = VQ_TRY(group_candidates_by_decision(candidates));
  std::vector<DecisionSelectionRow> rows;
  rows.reserve(groups.size());
  std::vector<Ranked> pool;
  // Per member rather than per decision: one decision may hold millions of candidates.
  PacedLook look;
  for (const auto& [decision_id, members] : groups) {
    VQ_TRY_VOID(look());
    pool.clear();
    for (const DecisionCandidate* c : members) {
      VQ_TRY_VOID(look());
      if (deep_hard_constraints_satisfied(*c, constraints)) pool.push_back({c, 0.0});
    }
    std::string reason = "constraints_satisfied";
    if (pool.empty()) {
      if (fallback == "raise") return std::unexpected(deep_invalid("no feasible candidates for decision {}", decision_id));
      for (const DecisionCandidate* c : members) pool.push_back({c, 0.0});
      reason = fmt::format("fallback:{}", fallback);
    }
    for (Ranked& entry : pool) {
      VQ_TRY_VOID(look());
      entry.score = adjusted_score(*entry.candidate, objective, constraints, risk_aversion);
    }
    const Ranked* best = &pool.front();
    for (const Ranked& entry : pool) {
      VQ_TRY_VOID(look());
      if (ranks_before(entry, *best)) best = &entry;
    }
    const std::string_view candidate_id = VQ_TRY(json_string_field(*best->candidate, "candidate_id"));
    rows.push_back({decision_id, std::string(candidate_id),
                    json_number_field(*best->candidate, "candidate_value").value_or(0.0), best->score,
                    std::move(reason)});
  }
  return rows;
}

std::string write_decision_selection_rows(const std::vector<DecisionSelectionRow>& rows) { return write_json(rows); }

}  // namespace velquarion::deep
