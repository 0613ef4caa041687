// Synthetic difference-in-differences: the estimator with its fit, seeded placebo effects and JSON
// summary, and the estimation core that the test-geo design summary shares. Control units are
// weighted in closed form by how closely their pre-intervention mean matches the treated units'.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator/backend.h"
#include "geo_causal/panel.h"
#include "geo_causal/panel_index.h"
#include "json/json.h"

namespace velquarion {

// The fixed statements under which an effect can be read causally, in their order.
inline constexpr std::string_view kSyntheticDIDAssumptions[] = {
    "causal interpretation requires no unmeasured shocks that differentially affect treated geos after intervention",
    "control geos must represent untreated counterfactual behavior for marketing lift, policy rollout, store opening, "
    "or network-change analyses",
    "spatial spillovers from treated to control geos are assumed absent or small enough to diagnose with reported "
    "warnings",
    "reported effects are causal panel estimates, not forecasts or prediction accuracy claims",
};
std::vector<std::string> synthetic_did_assumptions();

struct SyntheticDIDResult {
  double effect = 0.0;
  double treated_post_mean = 0.0;
  double synthetic_post_mean = 0.0;
  double pre_treated_mean = 0.0;
  double pre_synthetic_mean = 0.0;
  std::map<std::string, double> unit_weights;  // one per control unit, summing to 1
  std::map<std::string, double> time_weights;  // one per pre period; reported only
  std::vector<double> placebo_estimates;
  std::vector<std::string> assumptions;
  std::vector<std::string> warnings;  // sorted, without duplicates
};

struct SyntheticDIDEstimator {
  SyntheticDIDConfig config;
  BackendSelection backend;
  std::optional<GeoCausalPanel> panel;
  std::optional<SyntheticDIDResult> result;
};

// An unfitted estimator; the backend name (absent means "cpu") is resolved for the affine operation.
GeoCausalResult<SyntheticDIDEstimator> synthetic_did_new(SyntheticDIDConfig config,
                                                         std::optional<std::string_view> backend);

// Estimates on the flagged treated units; on failure the estimator keeps its earlier fit.
GeoCausalResult<void> synthetic_did_fit(SyntheticDIDEstimator& estimator, GeoCausalPanel panel);

// The estimate with the given treated units (the rows' flags when there is no override) and extra
// warnings merged into the spillover warnings.
GeoCausalResult<SyntheticDIDResult> synthetic_did_estimate(const GeoCausalPanel& panel,
                                                           std::string_view intervention_time,
                                                           const std::optional<std::vector<std::string>>& treated_override,
                                                           std::vector<std::string> extra_warnings,
                                                           const BackendSelection& selection);

// n placebo effects in placebo order; also stored in the fitted result.
GeoCausalResult<std::vector<double>> synthetic_did_placebo_estimates(SyntheticDIDEstimator& estimator,
                                                                     std::uint64_t n);

// The stored result, pretty with two-space indentation, keys in field order.
GeoCausalResult<std::string> synthetic_did_summary_json(const SyntheticDIDEstimator& estimator);

// The mean outcome of the rows of the listed units in the listed periods.
GeoCausalResult<double> panel_mean_outcome(std::span<const GeoCausalRow> rows, std::span<const std::string> units,
                                           std::span<const std::string> periods, const BackendSelection& selection);
// The mean outcome of the weighted units' rows in the listed periods, each row with its unit's weight.
GeoCausalResult<double> synthetic_weighted_mean(std::span<const GeoCausalRow> rows,
                                                const std::map<std::string, double>& unit_weights,
                                                std::span<const std::string> periods,
                                                const BackendSelection& selection);

// The first k units of the pool ordered by a seeded hash of their ids (pool order among equal
// hashes); placebo i of a run uses the stream seed + i.
std::vector<std::string> draw_placebo_units(std::span<const std::string> pool, std::size_t k, std::uint64_t stream);

// ---- The core over a numbered panel, shared with the design summary ---------------------------

// The treated units of one estimate: flags by unit number, and whether the list named any unit
// at all (ids of no row count as listed).
struct TreatedUnits {
  UnitMask mask;
  bool listed = false;
};

GeoCausalResult<SyntheticDIDResult> estimate_on_index(const IndexedPanel& index, std::string_view intervention_time,
                                                      const TreatedUnits& treated,
                                                      std::vector<std::string> extra_warnings,
                                                      const BackendSelection& selection);

// The effects of n placebos that each treat k units drawn from the pool (unit numbers, ascending);
// in parallel when the CPU is selected, gathered in placebo order, the lowest failing index reported.
GeoCausalResult<std::vector<double>> placebo_effects(const IndexedPanel& index, std::string_view intervention_time,
                                                     std::span<const std::size_t> pool, std::size_t k,
                                                     std::uint64_t seed, std::uint64_t n,
                                                     const BackendSelection& selection);

template <>
struct JsonRecord<SyntheticDIDResult> {
  static constexpr std::string_view name = "SyntheticDIDResult";
  static constexpr auto fields = std::tuple{
      json_field("effect", &SyntheticDIDResult::effect),
      json_field("treated_post_mean", &SyntheticDIDResult::treated_post_mean),
      json_field("synthetic_post_mean", &SyntheticDIDResult::synthetic_post_mean),
      json_field("pre_treated_mean", &SyntheticDIDResult::pre_treated_mean),
      json_field("pre_synthetic_mean", &SyntheticDIDResult::pre_synthetic_mean),
      json_field("unit_weights", &SyntheticDIDResult::unit_weights),
      json_field("time_weights", &SyntheticDIDResult::time_weights),
      json_field("placebo_estimates", &SyntheticDIDResult::placebo_estimates),
      json_field("assumptions", &SyntheticDIDResult::assumptions),
      json_field("warnings", &SyntheticDIDResult::warnings),
  };
};

}  // namespace velquarion
