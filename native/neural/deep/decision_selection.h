// Constrained decision selection: per decision, drop the candidates that break a hard constraint,
// rank the rest by the objective score minus 1000 × the soft-constraint violations, and report the
// winner with its reason; when none is feasible, fail or rank them all, as the fallback says.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "neural/deep/decision_candidates.h"

namespace velquarion::deep {

struct DecisionSelectionRow {
  std::string decision_id;
  std::string candidate_id;
  double candidate_value = 0.0;
  double score = 0.0;
  std::string reason_code;

  friend bool operator==(const DecisionSelectionRow&, const DecisionSelectionRow&) = default;
};

using DecisionConstraints = std::map<std::string, double, std::less<>>;

double deep_decision_metrics(const DecisionCandidate& candidate, std::string_view objective, double risk_aversion);
double deep_soft_constraint_penalty(const DecisionCandidate& candidate, const DecisionConstraints& constraints);
bool deep_hard_constraints_satisfied(const DecisionCandidate& candidate, const DecisionConstraints& constraints);

DeepResult<std::vector<DecisionSelectionRow>> deep_constrained_decision_select(
    std::span<const DecisionCandidate> candidates, std::string_view objective, const DecisionConstraints& constraints,
    double risk_aversion, std::string_view fallback);

// The rows as one compact array.
std::string write_decision_selection_rows(const std::vector<DecisionSelectionRow>& rows);

}  // namespace velquarion::deep

namespace velquarion {

template <>
struct JsonRecord<deep::DecisionSelectionRow> {
  using T = deep::DecisionSelectionRow;
  static constexpr std::string_view name = "DecisionSelectionRow";
  static constexpr auto fields = std::tuple{
      json_field("decision_id", &T::decision_id),
      json_field("candidate_id", &T::candidate_id),
      json_field("candidate_value", &T::candidate_value),
      json_field("score", &T::score),
      json_field("reason_code", &T::reason_code),
  };
};

}  // namespace velquarion
