// The choice-set report: every candidate scored with a fixed utility over its own fields and
// feature lists, each decision's utilities turned into choice probabilities by a softmax on the
// selected backend, within-nest probabilities, the best candidate of each decision, calibration
// and log losses against the candidates marked chosen, and a fixed model description. Nothing is
// trained.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "neural/deep/decision_candidates.h"

namespace velquarion::deep {

struct ChoicePredictionRow {
  std::string decision_id;
  std::string candidate_id;
  double candidate_value = 0.0;
  double utility = 0.0;
  double choice_probability = 0.0;
  std::optional<double> nested_probability;
};

struct CounterfactualChoiceRow {
  std::string decision_id;
  std::string candidate_id;
  double candidate_value = 0.0;
  double utility = 0.0;
  double choice_probability = 0.0;
};

struct ChoiceSetReport {
  std::vector<ChoicePredictionRow> predictions;
  std::vector<CounterfactualChoiceRow> counterfactual_best;
  std::map<std::string, double> calibration;
  std::map<std::string, double> benchmark;
  std::map<std::string, std::string> metadata;
};

// The element of a feature list, else "{key} must contain finite numbers".
DeepResult<double> check_json_finite_number(const JsonValue& element, std::string_view key);
// The utility without the monotone term: base + p·v + the weighted feature lists.
DeepResult<double> choice_base_utility(const DecisionCandidate& candidate);

DeepResult<ChoiceSetReport> deep_choice_set_report(std::span<const DecisionCandidate> candidates,
                                                   std::optional<std::string_view> monotone,
                                                   std::optional<std::string_view> backend, double temperature);
// The report as compact JSON text.
DeepResult<std::string> choice_set_transformer_report_json(std::span<const DecisionCandidate> candidates,
                                                           std::optional<std::string_view> monotone,
                                                           std::optional<std::string_view> backend,
                                                           double temperature);
std::string write_choice_set_report(const ChoiceSetReport& report);

}  // namespace velquarion::deep

namespace velquarion {

template <>
struct JsonRecord<deep::ChoicePredictionRow> {
  using T = deep::ChoicePredictionRow;
  static constexpr std::string_view name = "ChoicePredictionRow";
  static constexpr auto fields = std::tuple{
      json_field("decision_id", &T::decision_id),
      json_field("candidate_id", &T::candidate_id),
      json_field("candidate_value", &T::candidate_value),
      json_field("utility", &T::utility),
      json_field("choice_probability", &T::choice_probability),
      json_field("nested_probability", &T::nested_probability),
  };
};

template <>
struct JsonRecord<deep::CounterfactualChoiceRow> {
  using T = deep::CounterfactualChoiceRow;
  static constexpr std::string_view name = "CounterfactualChoiceRow";
  static constexpr auto fields = std::tuple{
      json_field("decision_id", &T::decision_id),
      json_field("candidate_id", &T::candidate_id),
      json_field("candidate_value", &T::candidate_value),
      json_field("utility", &T::utility),
      json_field("choice_probability", &T::choice_probability),
  };
};

template <>
struct JsonRecord<deep::ChoiceSetReport> {
  using T = deep::ChoiceSetReport;
  static constexpr std::string_view name = "ChoiceSetReport";
  static constexpr auto fields = std::tuple{
      json_field("predictions", &T::predictions),
      json_field("counterfactual_best", &T::counterfactual_best),
      json_field("calibration", &T::calibration),
      json_field("benchmark", &T::benchmark),
      json_field("metadata", &T::metadata),
  };
};

}  // namespace velquarion
