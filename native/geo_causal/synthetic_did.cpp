// The synthetic difference-in-differences estimate, its placebo runs and its summary.
//
// Each estimate reads the numbered panel: every mean scans integers (a unit's own rows for a
// control's pre mean), so an estimate costs a few passes over the rows however many controls
// there are, and placebo runs share one numbering read-only.
#include "geo_causal/synthetic_did.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <set>

#include "common/pool.h"
#include "geo_causal/spillover.h"

namespace velquarion {
namespace {

GeoCausalError missing_observations() { return geo_causal_invalid("panel is missing required unit/time observations"); }

// The mean of collected outcomes, each weighing 1.
GeoCausalResult<double> plain_mean(std::vector<double> outcomes, const BackendSelection& selection) {
  if (outcomes.empty()) return std::unexpected(missing_observations());
  const std::vector<double> ones(outcomes.size(), 1.0);
  // Read before the return statement moves the outcomes away.
  const auto count = static_cast<double>(outcomes.size());
  return backend_weighted_mean(std::move(outcomes), ones, selection, count);
}

GeoCausalResult<double> weighted_mean(std::vector<double> outcomes, const std::vector<double>& weights, double total,
                                      const BackendSelection& selection) {
  // The total must be positive, so it is checked here before being passed on with the weights. An
  // empty selection gets this message and not the one plain_mean gives.
  if (total <= 0.0 || outcomes.empty()) {
    return std::unexpected(geo_causal_invalid("weighted synthetic control has no observations"));
  }
  return backend_weighted_mean(std::move(outcomes), weights, selection, total);
}

// Divides by the sum (taken in order from -0.0) when it is above zero.
template <class Values>
void normalise_weights(Values& values, auto&& value_of) {
  // value_of returns a reference, so the same callable serves to read the weight here and to
  // overwrite it below. Weights of 1 and 3 become 0.25 and 0.75.
  double sum = -0.0;
  for (auto& v : values) sum += value_of(v);
  // Written as a negated comparison so that a NaN sum also leaves the values untouched.
  if (values.empty() || !(sum > 0.0)) return;
  for (auto& v : values) value_of(v) /= sum;
}

enum class Side { Pre, Post };

// The split is the number of the first post period: a row in period split - 1 is pre and a row in
// period split is post. Comparing the test with the wanted side flips it for Post.
bool on_side(const IndexedPanel& index, std::size_t row, std::size_t split, Side side) {
  return (index.row_time[row] < split) == (side == Side::Pre);
}

// Pools the rows of all flagged units, so a unit with more rows on this side has more say in the
// mean. A side without rows ends in plain_mean's error.
GeoCausalResult<double> mean_of_units(const IndexedPanel& index, const UnitMask& units, std::size_t split, Side side,
                                      const BackendSelection& selection) {
  std::vector<double> outcomes;
  for (std::size_t i = 0; i < index.row_unit.size(); ++i) {
    if (units[index.row_unit[i]] && on_side(index, i, split, side)) outcomes.push_back(index.row_outcome[i]);
  }
  return plain_mean(std::move(outcomes), selection);
}

// `unit_weight` holds a weight for every unit; `weighted` flags the units that have one.
GeoCausalResult<double> synthetic_mean(const IndexedPanel& index, const UnitMask& weighted,
                                       const std::vector<double>& unit_weight, std::size_t split, Side side,
                                       const BackendSelection& selection) {
  std::vector<double> outcomes, weights;
  double total = 0.0;
  for (std::size_t i = 0; i < index.row_unit.size(); ++i) {
    const std::size_t unit = index.row_unit[i];
    if (!weighted[unit] || !on_side(index, i, split, side)) continue;
    outcomes.push_back(index.row_outcome[i]);
    weights.push_back(unit_weight[unit]);
    // The total is summed over rows and not over units, so it need not be 1 even for normalised
    // weights. If a unit of weight 0.75 has two rows on this side and one of weight 0.25 has one,
    // the total is 1.75.
    total += unit_weight[unit];
  }
  return weighted_mean(std::move(outcomes), weights, total, selection);
}

// Everything an estimate computes, before its maps of texts are made.
struct EstimateCore {
  double effect = 0.0;
  double treated_post_mean = 0.0;
  double synthetic_post_mean = 0.0;
  double pre_treated_mean = 0.0;
  double pre_synthetic_mean = 0.0;
  std::vector<std::size_t> controls;  // ascending
  std::vector<double> unit_weight;      // by unit number; normalised over the controls
  std::size_t split = 0;                // periods below it are the pre periods
  std::vector<std::string> spillover_warnings;
};

// (treated change) − (synthetic change) of four finite means. Each change may pass the float range
// while their difference does not (both near 2e308): the plain form then gives inf − inf, so it is
// taken again from the means' quarters (an exact scaling), finite whenever the effect itself is.
double did_effect(double treated_post, double treated_pre, double synthetic_post, double synthetic_pre) {
  const double plain = (treated_post - treated_pre) - (synthetic_post - synthetic_pre);
  if (std::isfinite(plain)) return plain;
  // With means 1e308, -1e308, 1e308 and -1e308 both changes overflow and the plain form is NaN.
  // The quarters give 0.5e308 - 0.5e308 = 0, which is the true effect. An effect that is itself
  // out of range still comes out infinite.
  const double quarter = (std::ldexp(treated_post, -2) - std::ldexp(treated_pre, -2)) -
                         (std::ldexp(synthetic_post, -2) - std::ldexp(synthetic_pre, -2));
  return std::ldexp(quarter, 2);
}

// Works in a fixed order: check the inputs, find the split, take the treated pre mean, derive the
// control weights from it, then take the remaining means. It writes only to its own locals, which
// lets placebo runs share the index.
GeoCausalResult<EstimateCore> estimate_core(const IndexedPanel& index, std::string_view intervention_time,
                                            const TreatedUnits& treated, const BackendSelection& selection) {
  if (intervention_time.empty()) return std::unexpected(geo_causal_invalid("intervention_time must be provided"));
  // Asks whether units were named, not whether the panel has them. If ids were named but none is
  // in the panel, the mask is empty and the failure comes later, from the treated pre mean finding
  // no rows.
  if (!treated.listed) return std::unexpected(geo_causal_invalid("at least one treated unit is required"));
  EstimateCore core;
  UnitMask control(index.units.size(), 0);
  // Every unit outside the treated mask becomes a control. Visiting units by number is what keeps
  // the controls ascending.
  for (std::size_t unit = 0; unit < index.units.size(); ++unit) {
    if (treated.mask[unit]) continue;
    control[unit] = 1;
    core.controls.push_back(unit);
  }
  if (core.controls.empty()) return std::unexpected(geo_causal_invalid("at least one control unit is required"));
  core.split = index.first_period_at_or_after(intervention_time);
  // With four periods and the intervention at the third, the split is 2: periods 0 and 1 are pre,
  // 2 and 3 are post. A split of 0 leaves no pre period, and one equal to the number of periods
  // leaves no post period.
  if (core.split == 0 || core.split == index.times.size()) {
    return std::unexpected(geo_causal_invalid("synthetic DID requires non-empty pre and post periods"));
  }

  core.pre_treated_mean = VQ_TRY(mean_of_units(index, treated.mask, core.split, Side::Pre, selection));
  // Sized for all units so that it can be read by unit number. Treated slots stay 0 and are not
  // read, because synthetic_mean skips units outside the control mask.
  core.unit_weight.assign(index.units.size(), 0.0);
  for (const std::size_t unit : core.controls) {
    std::vector<double> outcomes;
    // A control without a single pre-period row makes plain_mean fail, and with it the whole
    // estimate; such a unit is not dropped silently.
    for (const std::size_t row : index.unit_rows[unit]) {
      if (index.row_time[row] < core.split) outcomes.push_back(index.row_outcome[row]);
    }
    const double unit_mean = VQ_TRY(plain_mean(std::move(outcomes), selection));
    // The closer a control's pre mean is to the treated one, the heavier it weighs. For a treated
    // mean of 10, controls at 10.5 and 12 get about 2 and 0.5, which normalise to about 0.8 and
    // 0.2. The small constant keeps the weight finite for an exact match, which then gets
    // 1,000,000 and outweighs nearly everything else.
    core.unit_weight[unit] = 1.0 / (std::abs(unit_mean - core.pre_treated_mean) + 0.000001);
  }
  // The values walked here are unit numbers, and the callable maps each to its weight slot. This
  // must come before both synthetic means, which read the normalised weights.
  normalise_weights(core.controls, [&](std::size_t unit) -> double& { return core.unit_weight[unit]; });

  core.pre_synthetic_mean = VQ_TRY(synthetic_mean(index, control, core.unit_weight, core.split, Side::Pre, selection));
  core.treated_post_mean = VQ_TRY(mean_of_units(index, treated.mask, core.split, Side::Post, selection));
  core.synthetic_post_mean = VQ_TRY(synthetic_mean(index, control, core.unit_weight, core.split, Side::Post, selection));
  // Uses the mask of this estimate, so a placebo run is tested against its drawn units. A
  // coordinate that is not finite can fail the estimate here although no distance enters the
  // effect.
  core.spillover_warnings = VQ_TRY(cpu_spillover_warnings(index, treated.mask));
  core.effect =
      did_effect(core.treated_post_mean, core.pre_treated_mean, core.synthetic_post_mean, core.pre_synthetic_mean);
  return core;
}

// Builds the treated set from the panel's own flags; it counts as listed only if at least one unit
// is flagged, so an unflagged panel gets the "at least one treated unit" error.
TreatedUnits flagged_units(const IndexedPanel& index) {
  return {index.flagged, std::any_of(index.flagged.begin(), index.flagged.end(), [](unsigned char f) { return f != 0; })};
}

// The draw's hash of one id. The byte loop h ← h·a + c + b is affine in its starting value, so it
// folds once per id into h ↦ scale·h + offset and each stream costs one multiply per id.
struct PlaceboHash {
  static constexpr std::uint64_t kMultiplier = 6364136223846793005ULL;
  static constexpr std::uint64_t kIncrement = 1442695040888963407ULL;
  static constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ULL;

  // Follows the byte loop for an unknown start h. After bytes b1 and b2 the loop would hold a·a·h
  // + (c + b1)·a + (c + b2), so scale is a·a and offset is the rest. Unsigned arithmetic wraps
  // modulo 2^64, which makes the folded form agree exactly with the loop.
  explicit PlaceboHash(std::string_view id) {
    for (const char c : id) {
      scale *= kMultiplier;
      // The cast makes bytes above 127 add the same amount whether or not plain char is signed, so
      // draws do not change with the platform.
      offset = offset * kMultiplier + kIncrement + static_cast<unsigned char>(c);
    }
  }
  // The SplitMix64 finaliser spreads the seed over every bit: without it, ids of equal length
  // differ only by one offset per stream and every draw is a rotation of one fixed order.
  std::uint64_t key(std::uint64_t stream) const {
    std::uint64_t h = scale * (stream ^ kGolden) + offset;
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebULL;
    h ^= h >> 31;
    return h;
  }

  // Scale 1 and offset 0 form the identity map, the right start for folding and the result for an
  // empty id.
  std::uint64_t scale = 1;
  std::uint64_t offset = 0;
};

// The pool positions of the first k units by (key, pool position).
std::vector<std::size_t> draw_positions(std::span<const PlaceboHash> hashes, std::size_t k, std::uint64_t stream) {
  // Pairs compare by key first and then by position, so equal keys still give one fixed order and
  // the draw is repeatable.
  std::vector<std::pair<std::uint64_t, std::size_t>> keyed(hashes.size());
  for (std::size_t i = 0; i < hashes.size(); ++i) keyed[i] = {hashes[i].key(stream), i};
  // The middle iterator of partial_sort must not pass the end, so asking for more than there are
  // yields them all.
  k = std::min(k, keyed.size());
  std::partial_sort(keyed.begin(), keyed.begin() + static_cast<std::ptrdiff_t>(k), keyed.end());
  std::vector<std::size_t> positions(k);
  for (std::size_t i = 0; i < k; ++i) positions[i] = keyed[i].second;
  return positions;
}

// Placebo effects are gathered a chunk at a time, so the working memory of a run does not grow
// with its count and a failure stops the run at the end of its chunk.
constexpr std::uint64_t kPlaceboChunk = 256;

}  // namespace

std::vector<std::string> synthetic_did_assumptions() {
  return {std::begin(kSyntheticDIDAssumptions), std::end(kSyntheticDIDAssumptions)};
}

// Turns the numbered core into the result: unit and period numbers are replaced by their texts
// only here, so placebo runs, which need just the effect, skip that cost.
GeoCausalResult<SyntheticDIDResult> estimate_on_index(const IndexedPanel& index, std::string_view intervention_time,
                                                      const TreatedUnits& treated,
                                                      std::vector<std::string> extra_warnings,
                                                      const BackendSelection& selection) {
  EstimateCore core = VQ_TRY(estimate_core(index, intervention_time, treated, selection));
  SyntheticDIDResult result;
  result.effect = core.effect;
  result.treated_post_mean = core.treated_post_mean;
  result.synthetic_post_mean = core.synthetic_post_mean;
  result.pre_treated_mean = core.pre_treated_mean;
  result.pre_synthetic_mean = core.pre_synthetic_mean;
  for (const std::size_t unit : core.controls) result.unit_weights.emplace(index.units[unit], core.unit_weight[unit]);
  // All pre periods weigh the same: four of them get 0.25 each. These weights are reported; the
  // effect has already been computed without them.
  const double time_weight = 1.0 / static_cast<double>(core.split);
  for (std::size_t t = 0; t < core.split; ++t) result.time_weights.emplace(index.times[t], time_weight);
  // Repeated addition of 1/split can miss 1 by rounding, as ten times 0.1 does, so the weights are
  // divided by their actual sum.
  normalise_weights(result.time_weights, [](auto& entry) -> double& { return entry.second; });
  result.assumptions = synthetic_did_assumptions();
  result.warnings = std::move(core.spillover_warnings);
  result.warnings.insert(result.warnings.end(), std::make_move_iterator(extra_warnings.begin()),
                         std::make_move_iterator(extra_warnings.end()));
  // std::unique removes only neighbouring duplicates, so the sort has to come first. A text that
  // is both a spillover warning and an extra warning then appears once.
  std::stable_sort(result.warnings.begin(), result.warnings.end());
  result.warnings.erase(std::unique(result.warnings.begin(), result.warnings.end()), result.warnings.end());
  return result;
}

// Run i draws its k units with stream seed + i, so with seed 5 run 3 uses stream 8. The draw
// depends on the run number alone, not on the chunk or thread that carries it out.
GeoCausalResult<std::vector<double>> placebo_effects(const IndexedPanel& index, std::string_view intervention_time,
                                                     std::span<const std::size_t> pool, std::size_t k,
                                                     std::uint64_t seed, std::uint64_t n,
                                                     const BackendSelection& selection) {
  std::vector<double> effects;
  // reserve throws std::length_error above max_size, which the handler below does not catch;
  // testing first turns that case into the same error result as a failed allocation.
  bool allocated = n <= effects.max_size();
  if (allocated) {
    try {
      effects.reserve(static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
      allocated = false;
    }
  }
  if (!allocated) {
    return std::unexpected(geo_causal_invalid("placebo count {} is too large: its results cannot be allocated", n));
  }
  // Kept parallel to the pool: a position drawn from the hashes is a position in the pool, which
  // in turn holds the unit number. Hashing once here spares each run from reading the ids again.
  std::vector<PlaceboHash> hashes;
  hashes.reserve(pool.size());
  for (const std::size_t unit : pool) hashes.emplace_back(index.units[unit]);

  // Each run builds its own mask and only reads what it captures, so several may run at once.
  const auto placebo = [&](std::uint64_t i) -> GeoCausalResult<double> {
    VQ_TRY_VOID(check_interrupt());
    TreatedUnits treated{UnitMask(index.units.size(), 0), true};
    for (const std::size_t position : draw_positions(hashes, k, seed + i)) treated.mask[pool[position]] = 1;
    const EstimateCore core = VQ_TRY(estimate_core(index, intervention_time, treated, selection));
    return core.effect;
  };
  // Runs are spread over threads only on the CPU backend and when there are at least two;
  // otherwise they go one after another.
  const bool parallel = selection.selected == "cpu" && n >= 2;
  for (std::uint64_t start = 0; start < n; start += kPlaceboChunk) {
    // The last chunk may be short: 600 runs are done as 256, 256 and 88.
    const auto count = static_cast<std::size_t>(std::min(kPlaceboChunk, n - start));
    if (parallel) {
      const std::vector<double> chunk =
          VQ_TRY(try_parallel_map(count, [&](std::size_t j) { return placebo(start + j); }));
      effects.insert(effects.end(), chunk.begin(), chunk.end());
    } else {
      for (std::size_t j = 0; j < count; ++j) effects.push_back(VQ_TRY(placebo(start + j)));
    }
  }
  return effects;
}

// The backend is resolved once here, so a bad choice fails before any data is given, and later
// fits and placebo runs use the same selection. Panel and result stay empty until a fit succeeds.
GeoCausalResult<SyntheticDIDEstimator> synthetic_did_new(SyntheticDIDConfig config,
                                                         std::optional<std::string_view> backend) {
  BackendSelection selection = VQ_TRY(resolve_geo_causal_backend(backend));
  return SyntheticDIDEstimator{std::move(config), std::move(selection), std::nullopt, std::nullopt};
}

GeoCausalResult<void> synthetic_did_fit(SyntheticDIDEstimator& estimator, GeoCausalPanel panel) {
  // The estimate is finished before the estimator is touched. If it fails, the earlier panel and
  // result remain together; the panel is moved only after it has been read.
  SyntheticDIDResult result = VQ_TRY(synthetic_did_estimate(panel, estimator.config.intervention_time, std::nullopt,
                                                            {}, estimator.backend));
  estimator.panel = std::move(panel);
  estimator.result = std::move(result);
  return {};
}

GeoCausalResult<SyntheticDIDResult> synthetic_did_estimate(const GeoCausalPanel& panel,
                                                           std::string_view intervention_time,
                                                           const std::optional<std::vector<std::string>>& treated_override,
                                                           std::vector<std::string> extra_warnings,
                                                           const BackendSelection& selection) {
  const IndexedPanel index(panel);
  // An absent override falls back to the flags of the panel, while an empty one means that no unit
  // is treated and ends in an error.
  const TreatedUnits treated = treated_override ? TreatedUnits{index.mask_of(*treated_override), !treated_override->empty()}
                                                : flagged_units(index);
  return estimate_on_index(index, intervention_time, treated, std::move(extra_warnings), selection);
}

GeoCausalResult<std::vector<double>> synthetic_did_placebo_estimates(SyntheticDIDEstimator& estimator,
                                                                     std::uint64_t n) {
  if (!estimator.panel) return std::unexpected(geo_causal_invalid("SyntheticDIDEstimator must be fit first"));
  const IndexedPanel index(*estimator.panel);
  std::size_t k = 0;
  std::vector<std::size_t> pool;
  // Splits the units by their flag: the flagged ones give the number to draw, the others form the
  // pool drawn from.
  for (std::size_t unit = 0; unit < index.units.size(); ++unit) {
    if (index.flagged[unit]) ++k;
    else pool.push_back(unit);
  }
  // Requiring fewer treated units than pool members leaves at least one pool unit undrawn in each
  // run. Two treated units with two controls are refused; with three controls they are accepted.
  if (k == 0 || k >= pool.size()) {
    return std::unexpected(
        geo_causal_invalid("placebo tests require treated units and more control units than treated units"));
  }
  std::vector<double> effects = VQ_TRY(
      placebo_effects(index, estimator.config.intervention_time, pool, k, estimator.config.seed, n, estimator.backend));
  // Stored as a copy because the effects are also returned. A later call replaces them, and a
  // failed one has already returned above, leaving the stored ones as they were.
  if (estimator.result) estimator.result->placebo_estimates = effects;
  return effects;
}

GeoCausalResult<std::string> synthetic_did_summary_json(const SyntheticDIDEstimator& estimator) {
  if (!estimator.result) return std::unexpected(geo_causal_invalid("SyntheticDIDEstimator must be fit first"));
  return write_json(*estimator.result, JsonStyle::Pretty);
}

GeoCausalResult<double> panel_mean_outcome(std::span<const GeoCausalRow> rows, std::span<const std::string> units,
                                           std::span<const std::string> periods, const BackendSelection& selection) {
  // The sets hold views into the caller's strings, which outlive this call. Naming a unit or
  // period twice does not count its rows twice.
  const std::set<std::string_view> unit_set(units.begin(), units.end()), period_set(periods.begin(), periods.end());
  std::vector<double> outcomes;
  for (const GeoCausalRow& row : rows) {
    if (unit_set.contains(row.unit_id) && period_set.contains(row.time)) outcomes.push_back(row.outcome);
  }
  return plain_mean(std::move(outcomes), selection);
}

GeoCausalResult<double> synthetic_weighted_mean(std::span<const GeoCausalRow> rows,
                                                const std::map<std::string, double>& unit_weights,
                                                std::span<const std::string> periods,
                                                const BackendSelection& selection) {
  const std::set<std::string_view> period_set(periods.begin(), periods.end());
  std::vector<double> outcomes, weights;
  double total = 0.0;
  for (const GeoCausalRow& row : rows) {
    const auto weight = unit_weights.find(row.unit_id);
    // Rows of units without a weight are skipped, not treated as weight 0, so if no row matches,
    // the result is weighted_mean's error.
    if (weight == unit_weights.end() || !period_set.contains(row.time)) continue;
    outcomes.push_back(row.outcome);
    weights.push_back(weight->second);
    total += weight->second;
  }
  return weighted_mean(std::move(outcomes), weights, total, selection);
}

// Draws by id with the same hashes and order as placebo_effects: given the ids of its pool, the
// same k and the stream seed + i, it returns the units that run i treats. They come in key order,
// not pool order.
std::vector<std::string> draw_placebo_units(std::span<const std::string> pool, std::size_t k, std::uint64_t stream) {
  std::vector<PlaceboHash> hashes;
  hashes.reserve(pool.size());
  for (const std::string& id : pool) hashes.emplace_back(id);
  std::vector<std::string> drawn;
  for (const std::size_t position : draw_positions(hashes, k, stream)) drawn.push_back(pool[position]);
  return drawn;
}

}  // namespace velquarion
