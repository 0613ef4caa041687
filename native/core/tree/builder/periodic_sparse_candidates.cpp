// Periodic-interval, sparse-list and dense id-set candidates.
#include "core/tree/builder/periodic_sparse_candidates.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/tree/builder/leaf_constraints.h"

namespace velquarion {
namespace {

// Wraps the one id in a span so that the node's interaction constraints are asked about this
// feature alone, given the features already used on the way to the node.
bool allowed(const NodeSearch& node, std::uint64_t id) {
  return interaction_constraints_allow(node.settings, node.used_features, {&id, 1});
}

// Null has two causes, no schema at all or a feature past the end of its kinds. Callers test for
// the schema first, so that they can tell the two apart.
const FeatureKind* schema_kind(const Dataset& dataset, std::size_t feature) {
  const auto& schema = dataset.schema();
  if (!schema || feature >= schema->kinds.size()) return nullptr;
  return &schema->kinds[feature];
}

// The period a periodic finder uses for `feature`, or none when the feature is not eligible.
std::optional<double> periodic_period(const NodeSearch& node, std::size_t feature, double period) {
  if (!allowed(node, feature)) return std::nullopt;
  if (node.dataset.schema()) {
    const FeatureKind* kind = schema_kind(node.dataset, feature);
    if (kind == nullptr || kind->tag != FeatureKind::Tag::Periodic) return std::nullopt;
    // With a schema, its own period replaces the `period` argument, so callers must go on with the
    // returned value and not with the one they passed in.
    return static_cast<double>(kind->period);
  }
  // Without a schema, the node's values must look like one cycle of the period.
  std::size_t count = 0;
  double lowest = std::numeric_limits<double>::infinity();
  double highest = -std::numeric_limits<double>::infinity();
  for (std::size_t row : node.rows) {
    const double x = node.dataset.value_at(row, feature);
    // Non-finite values neither count towards the evidence nor rule the feature out, whereas a
    // single finite value outside [0, period] rules it out at once.
    if (!std::isfinite(x)) continue;
    if (x < 0.0 || x > period) return std::nullopt;
    ++count;
    lowest = std::min(lowest, x);
    highest = std::max(highest, x);
  }
  // The values must reach into both the first and the last quarter of the cycle. For a period of
  // 24, some value must be at most 6 and another at least 18; hours 8 to 17 alone would be turned
  // down.
  if (count < 2 || lowest > 0.25 * period || highest < 0.75 * period) return std::nullopt;
  return period;
}

// Length of the arc walked forward from start to end, used to break ties between equal gains. For
// period 24, from 22 to 4 gives fmod(-18, 24) = -18, lifted to 6; from 4 to 22 gives 18.
double interval_width(double start, double end, double period) {
  const double width = std::fmod(end - start, period);
  return width < 0.0 ? width + std::abs(period) : width;
}

struct PhaseBucket {
  double phase = 0.0;
  NodeTotals totals;
};

// The node's rows split by `goes_left`, each list in node order.
struct RowSplit {
  RowList left;
  RowList right;
};

template <class GoesLeft>
RowSplit split_node_rows(const NodeSearch& node, GoesLeft&& goes_left) {
  RowSplit out;
  // The conditional yields a reference to one of the two lists, so each row is appended exactly
  // once and `goes_left` is called once per row.
  for (std::size_t row : node.rows) (goes_left(row) ? out.left : out.right).push_back(row);
  return out;
}

// Takes the row lists by value and moves them into the candidate. The totals are stored as given,
// not recomputed from the rows, so the caller answers for their matching the split.
SplitCandidate fast_candidate(Split split, double gain, RowSplit rows, const NodeTotals& left,
                              const NodeTotals& right) {
  SplitCandidate out{std::move(split), gain};
  out.left_rows = std::move(rows.left);
  out.right_rows = std::move(rows.right);
  out.left_totals = left;
  out.right_totals = right;
  return out;
}

// Per-id sums over the node's rows in node order, ids ascending.
struct IdSums {
  std::uint64_t id = 0;
  NodeTotals totals;
};

// After the sort, equal ids are neighbours, so comparing with the last sum is enough to group
// them. Entries (7,0), (3,1), (7,2) become id 3 with position 1, then id 7 with positions 0 and 2.
// The ascending ids also decide ties in `best_id`.
std::vector<IdSums> sums_by_id(const NodeSearch& node, std::vector<std::pair<std::uint64_t, std::size_t>> entries) {
  // Entries are (id, position in the node); sorting by both keeps node order within an id.
  std::sort(entries.begin(), entries.end());
  std::vector<IdSums> out;
  for (const auto& [id, position] : entries) {
    if (out.empty() || out.back().id != id) out.push_back({id, {}});
    // The entry holds a position within the node; it must go through `node.rows` before it can
    // index the weights and targets, which are addressed by dataset row.
    const std::size_t row = node.rows[position];
    out.back().totals.add_row(node.weights[row], node.targets[row]);
  }
  return out;
}

// Scores "rows with this id" against the rest of the node for each id. A later id must beat the
// best by more than 1e-12, so with ids in ascending order equal gains for 3 and 7 keep 3, and
// rounding noise does not change the choice.
std::optional<std::pair<std::uint64_t, FastSplit>> best_id(std::size_t min_rows, std::span<const IdSums> sums,
                                                           const NodeTotals& totals) {
  std::optional<std::pair<std::uint64_t, FastSplit>> best;
  for (const IdSums& entry : sums) {
    const auto scored = fast_split_candidate(min_rows, entry.totals, totals);
    // A NaN gain must not become the best: every later comparison with it would be false, and no
    // other id could replace it.
    if (!scored || std::isnan(scored->gain)) continue;
    if (!best || scored->gain > best->second.gain + 1e-12) best = std::pair{entry.id, *scored};
  }
  return best;
}

// Sparse columns are numbered after the dense ones for both the constraints and the schema: with 5
// dense columns, sparse column 2 is feature 7. Without a schema only the constraints decide, so
// callers still check that the column exists.
bool sparse_list_eligible(const NodeSearch& node, std::size_t column) {
  const std::size_t cols = node.dataset.cols();
  if (!allowed(node, cols + column)) return false;
  if (node.dataset.schema()) {
    const FeatureKind* kind = schema_kind(node.dataset, cols + column);
    if (kind == nullptr || kind->tag != FeatureKind::Tag::SparseSet) return false;
  }
  return true;
}

// With a schema, the kind required depends on the dataset: SparseSet when it has sparse set
// columns, Numeric when it has none. A feature the schema does not reach passes only in a dataset
// without sparse set columns.
bool dense_id_set_eligible(const NodeSearch& node, std::size_t feature) {
  if (!allowed(node, feature)) return false;
  if (!node.dataset.schema()) return true;
  const bool has_sparse_sets = !node.dataset.sparse_sets().empty();
  const FeatureKind* kind = schema_kind(node.dataset, feature);
  if (kind == nullptr) return !has_sparse_sets;
  return kind->tag == (has_sparse_sets ? FeatureKind::Tag::SparseSet : FeatureKind::Tag::Numeric);
}

// A row past the end of the column's lists counts as having an empty id set, so columns may be
// shorter than the dataset.
std::span<const std::uint64_t> row_ids(const SparseSetColumn& column, std::size_t row) {
  if (row >= column.rows.size()) return {};
  return column.rows[row];
}

}  // namespace

// fmod keeps the sign of its first argument, hence the lift: for period 24, 25 gives 1, while -1
// gives -1 and then 23. The interval code compares phases directly and depends on this shared
// range.
double periodic_phase(double value, double period) {
  const double r = std::fmod(value, period);
  return r >= 0.0 ? r : r + std::abs(period);
}

// Phases 2, 10, 20 of period 24 give 2, 10, 20, 6, 15, 23. The last gap is phase(2 - 20) = 6, so
// its midpoint is 20 + 3 = 23. The result is not sorted, and callers must not search it as if it
// were.
std::vector<double> periodic_boundaries(std::span<const double> phases, double period) {
  const std::size_t n = phases.size();
  std::vector<double> out(phases.begin(), phases.end());
  out.reserve(2 * n);
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t next = j + 1 < n ? j + 1 : 0;
    const double gap = periodic_phase(phases[next] - phases[j], period);
    out.push_back(periodic_phase(phases[j] + gap / 2.0, period));
  }
  return out;
}

// `q` must already be a phase, since only the two ends are reduced here. For period 24, the
// interval from 22 to 4 wraps: 23 and 3 are inside, 12 is outside.
bool phase_in_interval(double q, double start, double end, double period) {
  const double s = periodic_phase(start, period);
  const double e = periodic_phase(end, period);
  return s <= e ? (s <= q && q <= e) : (q >= s || q <= e);
}

std::optional<FastSplit> fast_split_candidate(std::size_t min_samples_leaf, const NodeTotals& in,
                                              const NodeTotals& totals) {
  // The counts are unsigned, so `in` must be a subset of `totals`; otherwise the subtraction would
  // wrap to a huge number and pass the test.
  if (in.count < min_samples_leaf || totals.count - in.count < min_samples_leaf) return std::nullopt;
  const NodeTotals out = totals.minus(in);
  return FastSplit{sse(totals) - sse(in) - sse(out), in, out};
}

std::optional<std::uint64_t> dense_value_id(double value) {
  if (!std::isfinite(value) || value < 0.0) return std::nullopt;
  constexpr double kTwoTo64 = 18446744073709551616.0;
  // Casting a double of 2^64 or more to a 64-bit integer is undefined, so such values are capped
  // before the cast.
  const std::uint64_t id = value >= kTwoTo64 ? std::numeric_limits<std::uint64_t>::max()
                                             : static_cast<std::uint64_t>(value);
  // The round trip turns away fractions: 3.0 becomes 3 and compares equal, while 3.5 becomes 3 and
  // differs from 3.0.
  if (static_cast<double>(id) != value) return std::nullopt;
  return id;
}

// Tries each ordered pair of different boundaries through the evaluator. Order matters because
// start to end and end to start are the two opposite arcs of the cycle. Three distinct phases give
// 6 boundaries and 30 evaluations, so the cost grows with the square of the distinct phases, times
// the cost of an evaluation.
std::optional<LightSplit> find_periodic_interval_split(const NodeSearch& node, double parent_loss,
                                                           std::size_t feature, double period) {
  const auto used_period = periodic_period(node, feature, period);
  if (!used_period) return std::nullopt;
  const double p = *used_period;
  std::vector<double> phases;
  for (std::size_t row : node.rows) {
    const double x = node.dataset.value_at(row, feature);
    if (std::isfinite(x)) phases.push_back(periodic_phase(x, p));
  }
  std::sort(phases.begin(), phases.end());
  std::vector<double> distinct;
  for (double q : phases) {
    // Compares with the first phase of the group, not with the previous value, so a chain of close
    // phases cannot drift into one group: 0, 0.7e-12 and 1.4e-12 give two groups, the last value
    // starting the second.
    if (distinct.empty() || !(q - distinct.back() < 1e-12)) distinct.push_back(q);
  }
  if (distinct.size() < 2) return std::nullopt;
  const std::vector<double> boundaries = periodic_boundaries(distinct, p);
  CandidateEvaluator evaluator(node.settings, node.dataset, node.targets, parent_loss, node.weights, node.rows,
                               node.scratch);
  std::optional<LightSplit> best;
  for (std::size_t k = 0; k < boundaries.size(); ++k) {
    for (std::size_t l = 0; l < boundaries.size(); ++l) {
      if (k == l) continue;
      keep_better_light_candidate(
          best, evaluator.evaluate(PeriodicIntervalSplit{feature, p, boundaries[k], boundaries[l], true}));
    }
  }
  return best;
}

// Scores intervals from bucket totals instead of visiting the rows for each one, then assigns rows
// only for the winner. Of the leaf limits it checks just min_samples_leaf.
std::optional<SplitCandidate> find_periodic_interval_split_fast(const NodeSearch& node, double parent_loss,
                                                                std::size_t feature, double period) {
  const auto used_period = periodic_period(node, feature, period);
  if (!used_period) return std::nullopt;
  const double p = *used_period;
  const std::size_t min_rows = node.settings.min_samples_leaf;
  std::vector<std::pair<double, std::size_t>> pairs;
  pairs.reserve(node.rows.size());
  for (std::size_t row : node.rows) {
    const double x = node.dataset.value_at(row, feature);
    if (std::isfinite(x)) pairs.emplace_back(periodic_phase(x, p), row);
  }
  // With fewer finite rows than two minimal leaves, no interval can fill both sides, so the sort
  // and the sweep are spared.
  if (pairs.size() < 2 * min_rows) return std::nullopt;
  // Rows with equal phases are ordered by row index, which fixes the order in which their terms
  // are added to a bucket.
  std::sort(pairs.begin(), pairs.end());
  std::vector<PhaseBucket> buckets;
  for (const auto& [phase, row] : pairs) {
    if (buckets.empty() || !(phase - buckets.back().phase < 1e-12)) buckets.push_back({phase, {}});
    buckets.back().totals.add_row(node.weights[row], node.targets[row]);
  }
  const std::size_t n = buckets.size();
  if (n < 2) return std::nullopt;
  std::vector<double> phases(n);
  NodeTotals totals;
  for (std::size_t i = 0; i < n; ++i) {
    phases[i] = buckets[i].phase;
    totals.add(buckets[i].totals);
  }
  const std::vector<double> boundaries = periodic_boundaries(phases, p);
  // A parent loss of exactly 0 is taken as a request to compute it from the bucketed rows.
  const double parent = parent_loss == 0.0 ? sse(totals) : parent_loss;

  // For a fixed start, the buckets inside an interval are a run of consecutive buckets around the
  // cycle from the first bucket at or after the start; running sums along that run give every end
  // in constant time (the buckets added in order from the start), instead of a pass over all
  // buckets per interval.
  struct Best {
    double start, end, gain;
    NodeTotals in;
  };
  std::optional<Best> best;
  // Each boundary's phase and the buckets before it: [0, lo) lie below the phase, [0, hi) at or below.
  const std::size_t m = boundaries.size();
  std::vector<double> boundary_phase(m);
  std::vector<std::size_t> lo(m);
  std::vector<std::size_t> hi(m);
  for (std::size_t b = 0; b < m; ++b) {
    boundary_phase[b] = periodic_phase(boundaries[b], p);
    // With phases 2, 10, 20, the boundary 10 gives lo 1 and hi 2, because it sits on a bucket; the
    // midpoint 15 gives lo and hi 2. Using lo for a start and hi for an end keeps both ends
    // inclusive, as in `phase_in_interval`.
    lo[b] = std::lower_bound(phases.begin(), phases.end(), boundary_phase[b]) - phases.begin();
    hi[b] = std::upper_bound(phases.begin(), phases.end(), boundary_phase[b]) - phases.begin();
  }
  // `run[k]` holds the totals of the k buckets from the start onwards; the extra entry makes room
  // for both the empty run and the full cycle. It is refilled for each start.
  std::vector<NodeTotals> run(n + 1);
  for (std::size_t si = 0; si < m; ++si) {
    const double start = boundaries[si];
    const double s = boundary_phase[si];
    const std::size_t first = lo[si];
    run[0] = NodeTotals{};
    for (std::size_t k = 1; k <= n; ++k) {
      run[k] = run[k - 1];
      // `first` equals n when the start lies above every phase, such as 23 over 2, 10, 20; the
      // modulo then begins the run at bucket 0.
      run[k].add(buckets[(first + k - 1) % n].totals);
    }
    for (std::size_t ei = 0; ei < m; ++ei) {
      const double end = boundaries[ei];
      // Equal ends are skipped, as is a NaN difference, which the negated form catches.
      if (!(std::abs(start - end) >= 1e-12)) continue;
      // Number of buckets in the interval. With phases 2, 10, 20: from 6 to 15 gives 2 - 1 = 1,
      // the bucket at 10; from 15 to 6 wraps and gives 3 - 2 + 1 = 2, the buckets at 20 and 2.
      // Neither form can go below 0 or above n.
      const std::size_t inside = s <= boundary_phase[ei] ? hi[ei] - first : n - first + hi[ei];
      const NodeTotals& in = run[inside];
      if (in.count < min_rows || totals.count - in.count < min_rows) continue;
      const double gain = parent - sse(in) - sse(totals.minus(in));
      if (std::isnan(gain)) continue;
      // Among gains within 1e-12 the narrower interval wins. With phases 2, 10, 20, the intervals
      // 6 to 15 and 6 to 10 both hold only the bucket at 10, so the second, of width 4 against 9,
      // is kept.
      const bool wins = !best || gain > best->gain + 1e-12 ||
                        (std::abs(gain - best->gain) <= 1e-12 &&
                         interval_width(best->start, best->end, p) - 1e-12 > interval_width(start, end, p));
      if (wins) best = Best{start, end, gain, in};
    }
  }
  if (!best) return std::nullopt;
  // Rows go where routing sends them, by their own phase. A row may sit up to 1e-12 from its
  // bucket's phase, on the other side of an end; then the children's totals are summed from their
  // rows, so that they describe the rows the children receive.
  const auto row_inside = [&](std::size_t row) {
    const double x = node.dataset.value_at(row, feature);
    // A row with a non-finite value has no phase to test and goes left.
    return std::isfinite(x) ? phase_in_interval(periodic_phase(x, p), best->start, best->end, p) : true;
  };
  // Set as soon as one row falls on a different side from its bucket; a single such row is enough
  // to make the bucket totals unusable for the children.
  bool moved = false;
  // Pairs and buckets are both in ascending phase order, so `b` only moves forward and the check
  // is a single pass over the pairs.
  for (std::size_t i = 0, b = 0; i < pairs.size() && !moved; ++i) {
    while (b + 1 < n && !(pairs[i].first - buckets[b + 1].phase < 0.0)) ++b;
    moved = row_inside(pairs[i].second) != phase_in_interval(buckets[b].phase, best->start, best->end, p);
  }
  RowSplit rows = split_node_rows(node, row_inside);
  NodeTotals left = best->in;
  NodeTotals right = totals.minus(best->in);
  if (moved) {
    // Moved rows change the side sizes that the sweep had checked, so the minimum is tested again
    // on the actual lists.
    if (rows.left.size() < min_rows || rows.right.size() < min_rows) return std::nullopt;
    left = totals_over_rows(node.targets, node.weights, rows.left);
    right = totals_over_rows(node.targets, node.weights, rows.right);
  }
  const Split split = PeriodicIntervalSplit{feature, p, best->start, best->end, true};
  return fast_candidate(split, best->gain, std::move(rows), left, right);
}

// Each distinct id found in the node's rows is tried as a one-id split. Ids that occur only
// outside the node are left out, as they would send no row left.
std::optional<LightSplit> find_sparse_list_split(const NodeSearch& node, double parent_loss, std::size_t column) {
  if (!sparse_list_eligible(node, column)) return std::nullopt;
  // Eligibility without a schema says nothing about whether the column exists, so the bound must
  // be checked before the column is read.
  if (column >= node.dataset.sparse_sets().size() || node.rows.empty()) return std::nullopt;
  const SparseSetColumn& sets = node.dataset.sparse_sets()[column];
  std::vector<std::uint64_t> ids;
  for (std::size_t row : node.rows) {
    const auto row_list = row_ids(sets, row);
    ids.insert(ids.end(), row_list.begin(), row_list.end());
  }
  // `std::unique` removes only neighbouring duplicates, so the sort must come first; it also makes
  // the evaluation order independent of the row order.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  CandidateEvaluator evaluator(node.settings, node.dataset, node.targets, parent_loss, node.weights, node.rows,
                               node.scratch);
  std::optional<LightSplit> best;
  for (std::uint64_t id : ids) {
    keep_better_light_candidate(best, evaluator.evaluate(SparseListContainsAnySplit{column, {id}, false}));
  }
  return best;
}

// `totals` must cover the whole node, because the right side is found by subtracting an id's sums
// from it. Rows without any ids have no entry here and so reach the score only through `totals`.
std::optional<SplitCandidate> find_sparse_list_split_fast(const NodeSearch& node, std::size_t column,
                                                          const NodeTotals& totals) {
  if (!sparse_list_eligible(node, column)) return std::nullopt;
  if (column >= node.dataset.sparse_sets().size()) return std::nullopt;
  const SparseSetColumn& sets = node.dataset.sparse_sets()[column];
  std::vector<std::pair<std::uint64_t, std::size_t>> entries;
  for (std::size_t i = 0; i < node.rows.size(); ++i) {
    for (std::uint64_t id : row_ids(sets, node.rows[i])) entries.emplace_back(id, i);
  }
  const auto winner = best_id(node.settings.min_samples_leaf, sums_by_id(node, std::move(entries)), totals);
  if (!winner) return std::nullopt;
  const std::uint64_t id = winner->first;
  // The sums gave only the winner's totals, so the rows are now tested once against that id to
  // build the two lists.
  RowSplit rows = split_node_rows(node, [&](std::size_t row) { return sparse_row_contains_any(sets, row, {&id, 1}); });
  return fast_candidate(SparseListContainsAnySplit{column, {id}, false}, winner->second.gain, std::move(rows),
                        winner->second.left, winner->second.right);
}

std::optional<LightSplit> find_dense_id_set_split(const NodeSearch& node, double parent_loss, std::size_t feature) {
  if (!dense_id_set_eligible(node, feature) || node.rows.empty()) return std::nullopt;
  std::vector<std::uint64_t> ids;
  for (std::size_t row : node.rows) {
    if (auto id = dense_value_id(node.dataset.value_at(row, feature))) ids.push_back(*id);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  CandidateEvaluator evaluator(node.settings, node.dataset, node.targets, parent_loss, node.weights, node.rows,
                               node.scratch);
  std::optional<LightSplit> best;
  for (std::uint64_t id : ids) {
    keep_better_light_candidate(best, evaluator.evaluate(SparseSetContainsAnySplit{feature, {id}, false}));
  }
  return best;
}

// As with the sparse lists, but a row contributes at most one entry. Rows whose value is no id
// still count in `totals`, which places them on the right of whichever split is scored.
std::optional<SplitCandidate> find_dense_id_set_split_fast(const NodeSearch& node, std::size_t feature,
                                                           const NodeTotals& totals) {
  if (!dense_id_set_eligible(node, feature)) return std::nullopt;
  std::vector<std::pair<std::uint64_t, std::size_t>> entries;
  for (std::size_t i = 0; i < node.rows.size(); ++i) {
    if (auto id = dense_value_id(node.dataset.value_at(node.rows[i], feature))) entries.emplace_back(*id, i);
  }
  const auto winner = best_id(node.settings.min_samples_leaf, sums_by_id(node, std::move(entries)), totals);
  if (!winner) return std::nullopt;
  const std::uint64_t id = winner->first;
  RowSplit rows = split_node_rows(node, [&](std::size_t row) {
    const auto value_id = dense_value_id(node.dataset.value_at(row, feature));
    // The presence test comes first because a value that is no id must go right, in agreement with
    // the sums above, which left it out of each id's side.
    return value_id && *value_id == id;
  });
  return fast_candidate(SparseSetContainsAnySplit{feature, {id}, false}, winner->second.gain, std::move(rows),
                        winner->second.left, winner->second.right);
}

}  // namespace velquarion
