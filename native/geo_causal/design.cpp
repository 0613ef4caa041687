// The design summary's ranking, evaluation and lift, and the spatial placebos.
#include "geo_causal/design.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/finite_mean.h"
#include "geo_causal/panel_index.h"
#include "geo_causal/spillover.h"
#include "geo_causal/synthetic_did.h"

namespace velquarion {
namespace {

// -1, 0 or 1; values that do not compare (not-a-number) count as equal.
int compare_values(double a, double b) { return a < b ? -1 : (b < a ? 1 : 0); }

// A zero from compare_values falls through to the next key, so a not-a-number gap leaves the
// choice to exposure and then to the id. With equal exposures and gaps A = 2, B = not-a-number and
// C = 1, A goes before B and B before C, yet C goes before A.
bool ranks_before(const DesignCandidate& a, const DesignCandidate& b) {
  if (const int gap = compare_values(a.balance_gap, b.balance_gap)) return gap < 0;
  if (const int exposure = compare_values(a.spatial_exposure, b.spatial_exposure)) return exposure < 0;
  return a.unit_id < b.unit_id;
}

// Returns one record per unit, in unit-number order and not yet ranked. The split must be at least
// 1: a period number comes from some row, so a pre row then exists and pre_count is not zero.
std::vector<DesignCandidate> design_candidates(const IndexedPanel& index, std::size_t split) {
  const GeoCausalPanel& panel = index.panel;
  const auto is_pre = [&](std::size_t i) { return index.row_time[i] < split; };
  std::size_t pre_count = 0;
  // Negative zero is the exact identity of addition: -0.0 + -0.0 stays -0.0, where a start of 0.0
  // would lose the sign.
  std::vector<double> unit_sum(index.units.size(), -0.0);
  std::vector<std::size_t> unit_count(index.units.size(), 0);
  for (std::size_t i = 0; i < panel.rows.size(); ++i) {
    if (!is_pre(i)) continue;
    ++pre_count;
    unit_sum[index.row_unit[i]] += panel.rows[i].outcome;
    ++unit_count[index.row_unit[i]];
  }
  // Finite outcomes whose sum passes the float range still have a finite mean, and the ranking
  // needs it: an infinite overall mean would put every unit at an infinite gap.
  const double pre_mean = mean_in_order(panel.rows.size(), static_cast<double>(pre_count),
                                        [&](std::size_t i) { return is_pre(i) ? panel.rows[i].outcome : 0.0; });
  std::vector<double> unit_mean(index.units.size(), 0.0);
  bool unit_sum_overflowed = false;
  for (std::size_t unit = 0; unit < index.units.size(); ++unit) {
    // A unit without pre rows keeps mean 0 instead of 0 / 0, so its gap becomes |pre_mean|.
    if (unit_count[unit] == 0) continue;
    unit_mean[unit] = unit_sum[unit] / static_cast<double>(unit_count[unit]);
    if (!std::isfinite(unit_sum[unit])) unit_sum_overflowed = true;
  }
  if (unit_sum_overflowed) {
    // A unit whose sum overflowed takes each row's share of its mean, as mean_in_order does.
    std::vector<double> shares(index.units.size(), 0.0);
    for (std::size_t i = 0; i < panel.rows.size(); ++i) {
      const std::size_t unit = index.row_unit[i];
      // Dividing before adding keeps the total in range: two outcomes of 1e308 sum to infinity,
      // but their shares of 5e307 add up to 1e308.
      if (is_pre(i) && !std::isfinite(unit_sum[unit])) shares[unit] += panel.rows[i].outcome / static_cast<double>(unit_count[unit]);
    }
    for (std::size_t unit = 0; unit < index.units.size(); ++unit) {
      if (unit_count[unit] > 0 && !std::isfinite(unit_sum[unit])) unit_mean[unit] = shares[unit];
    }
  }
  std::vector<DesignCandidate> candidates(index.units.size());
  for (std::size_t unit = 0; unit < index.units.size(); ++unit) {
    candidates[unit] = {index.units[unit], std::abs(unit_mean[unit] - pre_mean), -0.0};
  }
  for (std::size_t e = 0; e < panel.spatial_weights.size(); ++e) {
    const std::size_t from = index.weight_from[e], to = index.weight_to[e];
    candidates[from].spatial_exposure += panel.spatial_weights[e].weight;
    // A weight counts for both of its ends, but once for a unit tied to itself, and repeated
    // entries add up. A -> B of 0.3 and B -> A of 0.2 give both units 0.5.
    if (to != from) candidates[to].spatial_exposure += panel.spatial_weights[e].weight;
  }
  return candidates;
}

}  // namespace

// A merge sort of its own: the comparator treats not-a-number as equal to everything, which is
// no strict weak ordering, so std::stable_sort's contract would not hold.
void rank_design_candidates(std::vector<DesignCandidate>& candidates) {
  std::vector<DesignCandidate> buffer(candidates.size());
  // A pass merges neighbouring sorted runs of this width. Five candidates take widths 1, 2 and 4;
  // an empty or single-element list takes no pass.
  for (std::size_t width = 1; width < candidates.size(); width *= 2) {
    for (std::size_t begin = 0; begin < candidates.size(); begin += 2 * width) {
      const std::size_t middle = std::min(candidates.size(), begin + width);
      const std::size_t end = std::min(candidates.size(), begin + 2 * width);
      std::size_t left = begin, right = middle, out = begin;
      while (left < middle && right < end) {
        // The right element wins only when it ranks strictly before the left one, so ties keep
        // their input order.
        buffer[out++] = std::move(ranks_before(candidates[right], candidates[left]) ? candidates[right++] : candidates[left++]);
      }
      while (left < middle) buffer[out++] = std::move(candidates[left++]);
      while (right < end) buffer[out++] = std::move(candidates[right++]);
    }
    // The merged runs are in the buffer now; the moved-from elements swapped into it are
    // overwritten by the next pass.
    candidates.swap(buffer);
  }
}

// Effects 1 and 3 with a pre mean of 10 have mean 2 and deviation 1, which gives 1.96 × 1 / 10 =
// 0.196.
double detectable_lift(const std::vector<double>& placebo_effects, double pre_treated_mean) {
  const std::size_t n = placebo_effects.size();
  if (n < 2) return 0.0;
  const double count = static_cast<double>(n);
  const double mean = mean_in_order(n, count, [&](std::size_t i) { return placebo_effects[i]; });
  double squares = -0.0;
  double largest = 0.0;
  for (const double p : placebo_effects) {
    squares += (p - mean) * (p - mean);
    largest = std::max(largest, std::abs(p - mean));
  }
  double s = std::sqrt(squares / count);
  // Deviations whose squares pass the float range (effects about 1e154 apart) or all fall below
  // its normal part are squared relative to the largest, so that the deviation stays what it is.
  const bool overflowed = !std::isfinite(squares);
  // Equal effects have largest = 0 and a true deviation of 0, so they must not reach the division
  // by largest.
  const bool underflowed = largest > 0.0 && squares < std::numeric_limits<double>::min();
  if ((overflowed || underflowed) && std::isfinite(largest)) {
    double scaled = -0.0;
    for (const double p : placebo_effects) scaled += ((p - mean) / largest) * ((p - mean) / largest);
    // Deviations of 1e200 and -1e200 square to infinity, but scaled they sum to 2, and 1e200 ×
    // sqrt(2 / 2) gives 1e200 back.
    s = largest * std::sqrt(scaled / count);
  }
  const double magnitude = std::abs(pre_treated_mean);
  // A not-a-number magnitude fails the comparison and takes the floor as well.
  return 1.96 * s / (magnitude >= 0.000000001 ? magnitude : 0.000000001);
}

GeoCausalResult<DesignSummary> design_summary(const SyntheticDIDConfig& config, const GeoCausalPanel& panel,
                                              std::uint64_t candidate_count, std::uint64_t placebo_n,
                                              std::optional<std::string_view> backend) {
  const BackendSelection selection = VQ_TRY(resolve_geo_causal_backend(backend));
  if (candidate_count == 0) return std::unexpected(geo_causal_invalid("candidate_count must be positive"));
  const IndexedPanel index(panel);
  const std::size_t split = index.first_period_at_or_after(config.intervention_time);
  if (split == 0) return std::unexpected(geo_causal_invalid("design requires pre-period rows before intervention_time"));

  std::vector<DesignCandidate> ranked = design_candidates(index, split);
  rank_design_candidates(ranked);
  // The comparison runs in 64 bits before the cast, so the cast cannot narrow the count; a count
  // above the number of units keeps them all.
  if (candidate_count < ranked.size()) ranked.resize(static_cast<std::size_t>(candidate_count));
  DesignSummary summary;
  for (DesignCandidate& candidate : ranked) summary.candidate_test_geos.push_back(std::move(candidate.unit_id));

  // The proposed units are the treated ones here, whatever treated flags the panel's rows carry.
  TreatedUnits treated{index.mask_of(summary.candidate_test_geos), true};
  std::vector<std::string> spillover = VQ_TRY(cpu_spillover_warnings(index, treated.mask));
  SyntheticDIDResult estimate =
      VQ_TRY(estimate_on_index(index, config.intervention_time, treated, std::move(spillover), selection));

  std::vector<std::size_t> pool;
  for (std::size_t unit = 0; unit < index.units.size(); ++unit) {
    if (!treated.mask[unit]) pool.push_back(unit);
  }
  const std::size_t k = summary.candidate_test_geos.size();
  // Placebos need a pool larger than the treated group. Of 10 units, k = 4 leaves 6 and placebo_n
  // is used; k = 5 leaves 5 and the count becomes 0.
  const std::uint64_t placebo_count = k < pool.size() ? placebo_n : 0;
  summary.placebo_estimates =
      VQ_TRY(placebo_effects(index, config.intervention_time, pool, k, config.seed, placebo_count, selection));

  summary.balance_score = std::abs(estimate.pre_treated_mean - estimate.pre_synthetic_mean);
  summary.estimated_detectable_lift = detectable_lift(summary.placebo_estimates, estimate.pre_treated_mean);
  summary.assumptions = std::move(estimate.assumptions);
  summary.warnings = std::move(estimate.warnings);
  summary.metadata = {{"accelerated_operation", "affine"},
                      {"requested_backend", selection.requested},
                      {"selected_backend", selection.selected}};
  return summary;
}

std::string design_summary_json(const DesignSummary& summary) { return write_json(summary, JsonStyle::Pretty); }

GeoCausalResult<std::vector<double>> spatial_placebos(const SyntheticDIDConfig& config, GeoCausalPanel panel,
                                                      std::uint64_t n, std::optional<std::string_view> backend) {
  SyntheticDIDEstimator estimator = VQ_TRY(synthetic_did_new(config, backend));
  VQ_TRY_VOID(synthetic_did_fit(estimator, std::move(panel)));
  return synthetic_did_placebo_estimates(estimator, n);
}

}  // namespace velquarion
