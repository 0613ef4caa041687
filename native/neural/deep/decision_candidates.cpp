// Reading and grouping decision candidates.
#include "neural/deep/decision_candidates.h"

#include "common/interrupt.h"

namespace velquarion::deep {

std::expected<std::vector<DecisionCandidate>, JsonError> parse_decision_candidates(std::string_view text) {
  return read_json<std::vector<DecisionCandidate>>(text);
}

std::expected<std::map<std::string, double, std::less<>>, JsonError> parse_decision_constraints(std::string_view text) {
  return read_json<std::map<std::string, double, std::less<>>>(text);
}

// A missing key and a key holding some other kind of value give the same error, so a decision_id
// written as the number 7 is refused rather than turned into text.
DeepResult<std::string_view> json_string_field(const DecisionCandidate& candidate, std::string_view key) {
  const auto it = candidate.find(key);
  if (it == candidate.end() || !it->second.is_string()) return std::unexpected(deep_invalid("{} must be a string", key));
  return std::string_view(it->second.as_string());
}

std::optional<double> json_number_field(const DecisionCandidate& candidate, std::string_view key) {
  const auto it = candidate.find(key);
  if (it == candidate.end() || !it->second.is_number()) return std::nullopt;
  return it->second.as_f64();
}

double first_number_field(const DecisionCandidate& candidate, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    if (const auto value = json_number_field(candidate, key)) return *value;
  }
  return 0.0;
}

DeepResult<DecisionGroups> group_candidates_by_decision(std::span<const DecisionCandidate> candidates) {
  DecisionGroups groups;
  PacedLook look;
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    // A look spaced by time: a candidate's cost grows with the groups met so far.
    VQ_TRY_VOID(look());
    const DecisionCandidate& candidate = candidates[k];
    const std::string_view id = VQ_TRY(json_string_field(candidate, "decision_id"));
    // The map's transparent ordering lets the view be looked up directly; an owned string is built
    // only for an id not met before.
    auto it = groups.find(id);
    if (it == groups.end()) it = groups.emplace(std::string(id), std::vector<const DecisionCandidate*>{}).first;
    // The groups hold pointers into the caller's span, so the candidates must outlive the result
    // and must not be moved or reallocated meanwhile.
    it->second.push_back(&candidate);
  }
  return groups;
}

}  // namespace velquarion::deep
