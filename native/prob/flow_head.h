// The conditional-flow distribution head: a ridge location and a ridge log-scale of the residual
// on hidden features, fitted once and stored as JSON; a prediction gives hash-drawn samples,
// marginal quantiles, joint scenario paths, Gaussian log-likelihoods, tail-risk and calibration
// metrics. Called by the Python flow functions.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator/backend.h"
#include "json/record.h"
#include "prob/checks.h"

namespace velquarion::prob {

// The CPU selection an artifact without a backend takes.
using velquarion::cpu_backend_selection;

struct ConditionalFlowDistributionHead {
  std::vector<double> quantiles;
  std::uint64_t sample_count = 0;
  std::vector<double> location_weights;  // intercept first
  std::vector<double> scale_weights;     // intercept first, of ln(1 + |error|)
  double residual_scale = 0.0;
  std::map<std::string, std::string> metadata;
  BackendSelection backend;

  friend bool operator==(const ConditionalFlowDistributionHead&, const ConditionalFlowDistributionHead&) = default;
};

// What a fit sets freely in a flow head's text: the two ridge weight lists and the residual scale
// (at least the fit's floor of 1e-9). The levels and the sample count agree with those recorded in
// the metadata, which nothing else reads; the reference and the field-edit tests read this list.
inline constexpr auto kConditionalFlowFreeParameters =
    std::to_array<std::string_view>({"location_weights", "scale_weights", "residual_scale"});

// Samples and paths are allocated at once: rows × sample_count is bounded.
inline constexpr std::uint64_t kMaxFlowSampleValues = std::uint64_t{1} << 28;

ProbResult<std::string> conditional_flow_fit(std::span<const std::vector<double>> hidden,
                                             std::span<const double> residuals, std::span<const double> quantiles,
                                             std::uint64_t sample_count, const std::optional<std::string>& backend);

ProbResult<std::string> conditional_flow_predict(std::string_view artifact_json,
                                                 std::span<const std::vector<double>> hidden,
                                                 std::optional<std::span<const double>> actual);

// d + 1 ridge weights (intercept first) of targets on rows.
ProbResult<std::vector<double>> fit_ridge_weights(std::span<const std::vector<double>> rows,
                                                  std::span<const double> targets, const BackendSelection& selection);

// Intercept plus weighted features per row.
ProbResult<std::vector<double>> predict_linear_head(std::span<const std::vector<double>> rows,
                                                    std::span<const double> weights,
                                                    const BackendSelection& selection);

// The draw in [-1, 1) at (key, index): a fixed wrapping hash, no generator.
inline double hash_draw(std::uint64_t key, std::uint64_t index) {
  const std::uint64_t h = std::uint64_t{1103515245} * key + std::uint64_t{12345} * index + std::uint64_t{1103725110};
  const double u = static_cast<double>(h % 10000);
  return ((u / 10000.0) + (-0.5)) * 2.0;
}

}  // namespace velquarion::prob

namespace velquarion {

template <>
struct JsonRecord<prob::ConditionalFlowDistributionHead> {
  using Head = prob::ConditionalFlowDistributionHead;
  static constexpr std::string_view name = "ConditionalFlowDistributionHead";
  static constexpr auto fields = std::tuple{
      json_field("quantiles", &Head::quantiles),
      json_field("sample_count", &Head::sample_count),
      json_field("location_weights", &Head::location_weights),
      json_field("scale_weights", &Head::scale_weights),
      json_field("residual_scale", &Head::residual_scale),
      json_field("metadata", &Head::metadata),
      json_field("backend", &Head::backend).or_default(&prob::cpu_backend_selection)};
};

}  // namespace velquarion
