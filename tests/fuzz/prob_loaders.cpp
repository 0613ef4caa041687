// The fuzz driver's entry for the conditional-flow head artifact. Seeds are tiny fits written by
// the library's own fit; a read head predicts a few rows, with and without actuals, or is refused;
// its output must be valid JSON of finite numbers, and the head must write and read back the same.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz/loaders.h"
#include "json/json.h"
#include "prob/flow_head.h"

namespace velquarion::fuzz {
namespace {

using prob::ConditionalFlowDistributionHead;

// Wider or more sampled heads are read and written; predicting with them is skipped for the size alone.
constexpr std::size_t kMaxPredictWidth = 64;
constexpr std::uint64_t kMaxPredictSamples = 4096;
constexpr std::size_t kRows = 3;

std::vector<std::vector<double>> hidden_rows(std::size_t rows, std::size_t width) {
  std::vector<std::vector<double>> hidden(rows, std::vector<double>(width));
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < width; ++c) hidden[r][c] = std::sin(1.7 * static_cast<double>(r * width + c) + 0.4);
  }
  return hidden;
}

std::vector<std::string> flow_head_seeds() {
  const std::vector<std::vector<double>> hidden = hidden_rows(8, 2);
  std::vector<double> residuals;
  for (std::size_t r = 0; r < hidden.size(); ++r) residuals.push_back(0.5 * hidden[r][0] - hidden[r][1] + 0.1 * std::cos(3.0 * r));
  const std::vector<double> levels = {0.1, 0.5, 0.9};
  const std::vector<double> median = {0.5};
  return {seed_value(prob::conditional_flow_fit(hidden, residuals, levels, 16, std::nullopt), "flow head"),
          seed_value(prob::conditional_flow_fit(hidden, residuals, median, 1, std::string("cpu")), "flow head on cpu")};
}

// Whether a prediction document holds a null anywhere: the writer's form of a non-finite number.
bool holds_null(const JsonValue& value) {
  if (value.is_null()) return true;
  if (value.is_array()) return std::ranges::any_of(value.as_array(), holds_null);
  if (value.is_object()) {
    return std::ranges::any_of(value.as_object(), [](const auto& entry) { return holds_null(entry.second); });
  }
  return false;
}

// As the Python flow functions: predict reads the artifact text itself; a head it accepts gives
// a JSON document whose forecast holds finite numbers for rows of the head's width.
Outcome load_flow_head(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  auto head = read_json<ConditionalFlowDistributionHead>(text);
  if (!head) {
    if (prob::conditional_flow_predict(text, hidden_rows(kRows, 1), std::nullopt))
      return broken("predict accepts a flow head the reader refuses");
    return Verdict::Refused;
  }
  const std::size_t width = head->location_weights.empty() ? 0 : head->location_weights.size() - 1;
  if (width <= kMaxPredictWidth && head->sample_count <= kMaxPredictSamples) {
    const std::vector<std::vector<double>> hidden = hidden_rows(kRows, width);
    const std::vector<double> actual = {0.25, -1.0, 3.5};
    for (const bool with_actual : {false, true}) {
      auto out = prob::conditional_flow_predict(
          text, hidden, with_actual ? std::optional<std::span<const double>>(actual) : std::nullopt);
      if (!out) continue;
      const auto document = parse_json(*out);
      if (!document) return broken("a flow prediction is not valid JSON");
      // The forecast must be finite; a score of the actuals (the log-likelihoods and the metrics)
      // that overflows is written as null beside it.
      for (const char* part : {"samples", "marginal_quantiles", "joint_scenario_paths", "tail_risk_metrics"}) {
        const JsonValue* value = document->find(part);
        if (value == nullptr) return broken("a flow prediction lacks a forecast part");
        if (holds_null(*value)) return broken("a loaded flow head predicts a non-finite value");
      }
    }
  }
  return rewrites_equal(*head, "flow head");
}

}  // namespace

std::vector<FuzzLoader> prob_loaders() { return {{"flow_head", flow_head_seeds, load_flow_head}}; }

}  // namespace velquarion::fuzz
