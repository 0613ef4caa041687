// Decision candidates as the constrained selection and the choice-set report take them: one JSON
// object per candidate, held as parsed, grouped by its text decision_id into decisions in ascending
// byte order of their ids (candidates in input order); the typed reads of a candidate's keys.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "neural/deep/foundations.h"

namespace velquarion::deep {

using DecisionCandidate = JsonValue::Object;
using DecisionGroups = std::map<std::string, std::vector<const DecisionCandidate*>, std::less<>>;

// One JSON array of JSON objects, only whitespace around it.
std::expected<std::vector<DecisionCandidate>, JsonError> parse_decision_candidates(std::string_view text);
// One JSON object of numbers; a key given twice keeps its last value.
std::expected<std::map<std::string, double, std::less<>>, JsonError> parse_decision_constraints(std::string_view text);

// The key's text, else "{key} must be a string".
DeepResult<std::string_view> json_string_field(const DecisionCandidate& candidate, std::string_view key);
// The key's number as a 64-bit float; absent when the key is absent or holds no number.
std::optional<double> json_number_field(const DecisionCandidate& candidate, std::string_view key);
// The first of `keys` that holds a number, else 0.
double first_number_field(const DecisionCandidate& candidate, std::initializer_list<std::string_view> keys);

// The first candidate without a text decision_id fails the grouping.
DeepResult<DecisionGroups> group_candidates_by_decision(std::span<const DecisionCandidate> candidates);

}  // namespace velquarion::deep
