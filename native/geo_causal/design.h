// The test-geo design summary and the spatial placebos. The design proposes the units to treat in
// a planned experiment (pre-period means closest to the panel's, least tied by spatial weights),
// then evaluates that choice with the synthetic difference-in-differences core: the balance of the
// synthetic control and the lift that would stand out against placebo effects.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geo_causal/panel.h"
#include "json/json.h"

namespace velquarion {

struct DesignSummary {
  std::vector<std::string> candidate_test_geos;  // best first
  double balance_score = 0.0;
  double estimated_detectable_lift = 0.0;
  std::vector<double> placebo_estimates;
  std::vector<std::string> assumptions;
  std::vector<std::string> warnings;
  std::map<std::string, std::string> metadata;
};

// The ranking record of one unit.
struct DesignCandidate {
  std::string unit_id;
  double balance_gap = 0.0;
  double spatial_exposure = -0.0;
};

GeoCausalResult<DesignSummary> design_summary(const SyntheticDIDConfig& config, const GeoCausalPanel& panel,
                                              std::uint64_t candidate_count, std::uint64_t placebo_n,
                                              std::optional<std::string_view> backend);

// Pretty, two-space indentation.
std::string design_summary_json(const DesignSummary& summary);

// The placebo effects of an ordinary fit of the panel.
GeoCausalResult<std::vector<double>> spatial_placebos(const SyntheticDIDConfig& config, GeoCausalPanel panel,
                                                      std::uint64_t n, std::optional<std::string_view> backend);

// Stable order by balance gap, then exposure, then unit id; unordered values count as equal.
void rank_design_candidates(std::vector<DesignCandidate>& candidates);

// 1.96 × the population standard deviation of the effects over max(|pre mean|, 1e-9); 0 below
// two effects.
double detectable_lift(const std::vector<double>& placebo_effects, double pre_treated_mean);

template <>
struct JsonRecord<DesignSummary> {
  static constexpr std::string_view name = "DesignSummary";
  static constexpr auto fields = std::tuple{
      json_field("candidate_test_geos", &DesignSummary::candidate_test_geos),
      json_field("balance_score", &DesignSummary::balance_score),
      json_field("estimated_detectable_lift", &DesignSummary::estimated_detectable_lift),
      json_field("placebo_estimates", &DesignSummary::placebo_estimates),
      json_field("assumptions", &DesignSummary::assumptions),
      json_field("warnings", &DesignSummary::warnings),
      json_field("metadata", &DesignSummary::metadata).or_default().omit_when_empty(),
  };
};

}  // namespace velquarion
