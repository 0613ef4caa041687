// Spillover diagnostics over a numbered panel. The treated-control distances are computed a block
// of treated points at a time and reduced at once to their minimum and running sum, so memory stays
// bounded however many points there are, and the values are those of the whole matrix in row order.
#include "geo_causal/spillover.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "accelerator/dense_operations.h"
#include "accelerator/operations.h"
#include "accelerator/size_math.h"
#include "common/interrupt.h"

namespace velquarion {
namespace {

// About four megabytes of squared distances per block.
constexpr std::size_t kDistanceBlockValues = std::size_t{1} << 20;
constexpr double kEarthDiameterKm = 12742.0176;

bool is_control(const UnitMask& treated, std::size_t unit) { return treated[unit] == 0; }

// Tests both directions, so it does not matter which end of the weight is treated. An entry whose
// two ends are the same unit joins nothing, because one unit cannot be on both sides of the mask.
bool joins_treated_and_control(const IndexedPanel& index, const UnitMask& treated, std::size_t entry) {
  const std::size_t from = index.weight_from[entry], to = index.weight_to[entry];
  return (treated[from] && is_control(treated, to)) || (treated[to] && is_control(treated, from));
}

bool finite_point(const SpherePoint& point) {
  return std::isfinite(point[0]) && std::isfinite(point[1]) && std::isfinite(point[2]);
}

// The minimum starts as NaN, standing for "no distance seen yet", and count grows with the sum so
// that the caller can form the mean over all blocks.
struct DistanceSummary {
  double minimum = std::numeric_limits<double>::quiet_NaN();
  double sum = 0.0;
  std::size_t count = 0;
};

// Needs at least one control point, since the block size is found by dividing by their number. The
// caller checks this first.
GeoCausalResult<DistanceSummary> summarise_distances(const BackendSelection& selection,
                                                     std::span<const std::vector<float>> treated_points,
                                                     std::span<const std::vector<float>> control_points) {
  DistanceSummary summary;
  // Rows per block are chosen so that rows times controls stay within the limit: with 1,000
  // controls a block takes 1,048 treated points. With more controls than the limit the division
  // gives 0, and the lower bound of 1 keeps the loop moving forward.
  const std::size_t block = std::max<std::size_t>(1, kDistanceBlockValues / control_points.size());
  for (std::size_t begin = 0; begin < treated_points.size(); begin += block) {
    VQ_TRY_VOID(check_interrupt());
    const std::size_t end = std::min(treated_points.size(), begin + block);
    auto squared = pairwise_squared_distances(selection, treated_points.subspan(begin, end - begin), control_points);
    if (!squared) return std::unexpected(geo_causal_backend_error(squared.error()));
    for (const std::vector<float>& row : *squared) {
      for (const float s : row) {
        // Rounding can leave the squared distance of two nearly equal points a little below zero;
        // it is taken as 0 so that the square root stays defined.
        const float clamped = s > 0.0f ? s : 0.0f;
        // For points on the unit sphere the root is the chord, and the arc is the diameter times
        // the arcsine of half the chord. A squared distance of 2 (points a quarter circle apart)
        // gives asin(0.7071) = 0.7854, about 10,007.6 km. The cap at 1.0 keeps opposite points
        // inside the arcsine's domain when rounding takes them past it.
        const double d = kEarthDiameterKm * std::asin(std::min(1.0, 0.5 * std::sqrt(static_cast<double>(clamped))));
        // Any comparison with NaN is false, so the first distance has to be let in by the explicit
        // test on the minimum.
        if (!std::isnan(d) && (std::isnan(summary.minimum) || d < summary.minimum)) summary.minimum = d;
        summary.sum += d;
        ++summary.count;
      }
    }
  }
  return summary;
}

std::vector<std::string> adjacency_warnings(bool any_pair) {
  if (!any_pair) return {};
  return {std::string(kSpilloverAdjacencyWarning)};
}

}  // namespace

GeoCausalResult<SpilloverDiagnostics> spillover_diagnostics(const GeoCausalPanel& panel,
                                                            std::span<const std::string> treated_units,
                                                            std::optional<std::string_view> backend) {
  const IndexedPanel index(panel);
  // Ids that no row has can neither end a weight nor carry coordinates: leaving them out of the
  // mask changes nothing.
  const UnitMask treated = index.mask_of(treated_units);
  SpilloverDiagnostics out;
  for (std::size_t e = 0; e < panel.spatial_weights.size(); ++e) {
    if (joins_treated_and_control(index, treated, e)) out.adjacent_treated_control_pairs.push_back(panel.spatial_weights[e]);
  }
  // Resolved before it is known whether there are points to compare, so a backend that cannot be
  // selected is an error even for a panel without coordinates.
  auto resolved = select_backend_for_operation(backend, AcceleratorOperation::PairwiseDistance);
  if (!resolved) return std::unexpected(geo_causal_backend_error(resolved.error()));
  BackendSelection selection = std::move(*resolved);

  std::vector<std::vector<float>> treated_points, control_points;
  // Walks the listed ids and not the mask, so a repeated id adds its point again. That leaves the
  // minimum alone but shifts the mean: with one control at 100 km from A and 300 km from B,
  // listing A, B gives 200, while A, A, B gives about 166.7.
  for (const std::string& id : treated_units) {
    const auto unit = index.unit_number(id);
    if (unit && index.unit_point[*unit]) treated_points.emplace_back(index.unit_point[*unit]->begin(), index.unit_point[*unit]->end());
  }
  for (std::size_t unit = 0; unit < index.units.size(); ++unit) {
    if (!treated[unit] && index.unit_point[unit]) control_points.emplace_back(index.unit_point[unit]->begin(), index.unit_point[unit]->end());
  }
  // With either side empty both distances stay unset. The test also protects the block division
  // and the division by count below.
  if (!treated_points.empty() && !control_points.empty()) {
    // Small problems are moved to the CPU even when another backend was selected. If the product
    // overflows, pairs is empty and the selected backend is kept, as the count is then far from
    // small.
    const auto pairs = checked_mul(treated_points.size(), control_points.size());
    if (selection.selected != "cpu" && pairs && *pairs < kGeoCausalAcceleratedMinimum) {
      auto cpu = select_backend_for_operation("cpu", AcceleratorOperation::PairwiseDistance);
      if (!cpu) return std::unexpected(geo_causal_backend_error(cpu.error()));
      selection = std::move(*cpu);
    }
    const DistanceSummary distances = VQ_TRY(summarise_distances(selection, treated_points, control_points));
    out.min_treated_control_distance = distances.minimum;
    out.mean_treated_control_distance = distances.sum / static_cast<double>(distances.count);
  }

  for (std::size_t e = 0; e < panel.spatial_weights.size(); ++e) {
    const std::size_t from = index.weight_from[e], to = index.weight_to[e];
    const double weight = panel.spatial_weights[e].weight;
    // The two tests are complementary, so each entry adds to exactly one of the sums. A
    // treated-control entry counts as treated exposure, whichever end is treated.
    if (treated[from] || treated[to]) out.treated_weight_exposure += weight;
    if (!treated[from] && !treated[to]) out.control_weight_exposure += weight;
  }
  out.warnings = adjacency_warnings(!out.adjacent_treated_control_pairs.empty());
  return out;
}

GeoCausalResult<SpilloverDiagnostics> geo_causal_spillover_entry(const GeoCausalPanel& panel,
                                                                 std::optional<std::string_view> backend) {
  return spillover_diagnostics(panel, treated_unit_ids(panel), backend);
}

std::string spillover_diagnostics_json(const SpilloverDiagnostics& diagnostics) {
  return write_json(diagnostics, JsonStyle::Pretty);
}

GeoCausalResult<std::vector<std::string>> cpu_spillover_warnings(const IndexedPanel& index, const UnitMask& treated) {
  bool any_pair = false;
  // Stops at the first joining entry, since the warning depends only on whether there is one.
  for (std::size_t e = 0; e < index.weight_from.size() && !any_pair; ++e) {
    any_pair = joins_treated_and_control(index, treated, e);
  }
  bool any_treated_point = false, any_control_point = false, all_finite = true;
  for (std::size_t unit = 0; unit < index.units.size(); ++unit) {
    if (!index.unit_point[unit]) continue;
    (treated[unit] ? any_treated_point : any_control_point) = true;
    all_finite = all_finite && finite_point(*index.unit_point[unit]);
  }
  // Finiteness matters only when both sides have a point, matching the condition under which
  // spillover_diagnostics computes distances. A bad coordinate in a panel with points on one side
  // only is therefore no error.
  if (any_treated_point && any_control_point && !all_finite) {
    return std::unexpected(
        geo_causal_invalid("pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths"));
  }
  return adjacency_warnings(any_pair);
}

// Numbers the panel for this one call; a caller that already holds an index should use the other
// overload and save that pass.
GeoCausalResult<std::vector<std::string>> cpu_spillover_warnings(const GeoCausalPanel& panel,
                                                                 std::span<const std::string> treated_units) {
  const IndexedPanel index(panel);
  return cpu_spillover_warnings(index, index.mask_of(treated_units));
}

}  // namespace velquarion
