// Graph-diffusion scenarios: hash-drawn shocks per scenario, horizon and node, diffused along the
// weighted edges for a fixed number of steps and added to the point forecast, with their mean,
// variance, spatial correlation and comparison with the point forecast, as one JSON text. Called by
// the Python diffusion function.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "prob/checks.h"

namespace velquarion::prob {

struct DiffusionEdge {
  std::uint64_t source = 0;
  std::uint64_t target = 0;
  double weight = 0.0;
};

// The scenario values (scenario_count × horizons × nodes) are allocated at once.
inline constexpr std::uint64_t kMaxScenarioValues = std::uint64_t{1} << 28;

ProbResult<std::string> diffusion_scenario_generate(std::span<const std::vector<double>> point_forecast,
                                                    std::span<const DiffusionEdge> edges, std::uint64_t scenario_count,
                                                    std::uint64_t diffusion_steps, double shock_scale,
                                                    const std::optional<std::string>& backend);

}  // namespace velquarion::prob
