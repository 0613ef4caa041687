// Diagonal half-plane and Gaussian disc candidates.
#include "core/tree/builder/spatial_candidates.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/tree/builder/leaf_constraints.h"
#include "core/tree/builder/midpoint.h"

namespace velquarion {
namespace {

// Gates a pair before any key is built: the interaction constraints must allow both features
// together with those already used, and a schema, when present, must mark each one Numeric or
// Spatial. Without a schema the constraints alone decide.
bool admissible(const NodeSearch& node, const PairTask& task) {
  const std::uint64_t ids[2] = {task.x_feature, task.y_feature};
  if (!interaction_constraints_allow(node.settings, node.used_features, ids)) return false;
  const auto& schema = node.dataset.schema();
  if (!schema) return true;
  for (std::size_t f : {task.x_feature, task.y_feature}) {
    // A column past the end of the declared kinds passes, in line with spatial_split_features,
    // which lists such columns beside the numeric ones.
    if (f >= schema->kinds.size()) continue;
    const FeatureKind::Tag tag = schema->kinds[f].tag;
    if (tag != FeatureKind::Tag::Numeric && tag != FeatureKind::Tag::Spatial) return false;
  }
  return true;
}

// One key per row of the node, the row's position along the direction's normal, in sorted order.
// With direction 1, normal (1, −1), a row at x = 3, y = 1 gets the key 2.
std::vector<KeyedRow> projection_keys(const NodeSearch& node, const PairTask& task) {
  const auto [nx, ny] = kDiagonalDirections[task.direction];
  std::vector<KeyedRow> keys;
  keys.reserve(node.rows.size());
  for (std::size_t row : node.rows) {
    const double x = node.dataset.value_at(row, task.x_feature);
    const double y = node.dataset.value_at(row, task.y_feature);
    keys.push_back({ny * y + nx * x, row});
  }
  sort_keyed_rows(keys);
  return keys;
}

// Squared distances to a centre. A distance that overflows is +∞: routing sends such a row right
// (its distance exceeds every finite radius), so it stays in the list, sorted last.
std::vector<KeyedRow> squared_distance_keys(const NodeSearch& node, const PairTask& task, double cx, double cy) {
  std::vector<KeyedRow> keys;
  keys.reserve(node.rows.size());
  for (std::size_t row : node.rows) {
    const double dx = node.dataset.value_at(row, task.x_feature) - cx;
    const double dy = node.dataset.value_at(row, task.y_feature) - cy;
    double key = dy * dy + dx * dx;
    // A NaN cannot be ordered against other keys, so it must go before the sort. The list can
    // therefore be shorter than node.rows, and the sweep counts only the rows kept here.
    if (std::isnan(key)) continue;
    keys.push_back({key, row});
  }
  sort_keyed_rows(keys);
  return keys;
}

// Distances to a centre; rows whose distance is not finite are left out (the evaluated variant
// routes every row itself, so none is lost).
std::vector<KeyedRow> distance_keys(const NodeSearch& node, const PairTask& task, double cx, double cy) {
  std::vector<KeyedRow> keys;
  keys.reserve(node.rows.size());
  for (std::size_t row : node.rows) {
    const double dx = node.dataset.value_at(row, task.x_feature) - cx;
    const double dy = node.dataset.value_at(row, task.y_feature) - cy;
    // The root is taken before sorting, so two squared distances that round to the same root
    // become equal keys and no radius is tried between them.
    const double key = std::sqrt(dy * dy + dx * dx);
    if (std::isfinite(key)) keys.push_back({key, row});
  }
  sort_keyed_rows(keys);
  return keys;
}

// The threshold between keys[k − 1] and keys[k] that routing reproduces: none when no threshold
// separates them.
using ThresholdFn = std::optional<double> (*)(double lower, double upper);

// Gives a threshold for every pair: the sweep has already skipped equal keys, so unlike
// radius_between it never answers none.
std::optional<double> projection_threshold(double lower, double upper) { return midpoint_threshold(lower, upper); }

// Routing compares √(squared distance) with the radius, and √ can map two squared distances to one
// float; the radius must lie in [√lower, √upper).
std::optional<double> radius_between(double lower, double upper) {
  const double low = std::sqrt(lower);
  const double high = std::sqrt(upper);
  if (!(low < high)) return std::nullopt;
  // The midpoint is taken between the squares and its root becomes the radius: for 1 and 9, a
  // midpoint of 5 gives about 2.236, between 1 and 3. If rounding lifts the root to `high`, `low`
  // is used instead, which still keeps the nearer row inside and the farther one outside.
  const double radius = std::sqrt(std::max(midpoint_threshold(lower, upper), 0.0));
  return radius < high ? radius : low;
}

// The best cut of one sweep: keys[0, k) go left and the rest right. The totals of both sides are
// kept so that the winner need not be summed again.
struct SweepResult {
  std::size_t position = 0;  // left count k
  double threshold = 0.0;
  double gain = 0.0;
  NodeTotals left;
  NodeTotals right;
};

// Totals all keyed rows, then moves them to the left side one at a time in key order and scores
// each cut from the running sums. Each cut thus costs constant work once the keys are sorted.
std::optional<SweepResult> sweep(const NodeSearch& node, double parent_sse, std::span<const KeyedRow> keys,
                                 ThresholdFn threshold_of) {
  const std::size_t n = keys.size();
  const std::size_t min_rows = node.settings.min_samples_leaf;
  // Both sides need min_rows rows. With 12 keys and a minimum of 5, only k = 5, 6 and 7 can
  // qualify; with 9 keys none can.
  if (n == 0 || n < 2 * min_rows) return std::nullopt;
  NodeTotals totals;
  for (const KeyedRow& entry : keys) totals.add_row(node.weights[entry.row], node.targets[entry.row]);
  // A parent_sse of exactly 0 is taken as not supplied, and the loss is summed from the keyed
  // rows.
  const double parent = parent_sse == 0.0 ? sse(totals) : parent_sse;
  std::optional<SweepResult> best;
  NodeTotals left;
  for (std::size_t k = 1; k < n; ++k) {
    const KeyedRow& previous = keys[k - 1];
    // The row joins the left totals before any test may skip the cut, so `left` always covers
    // exactly keys[0, k). Moving this below the `continue` would lose rows after a tie.
    left.add_row(node.weights[previous.row], node.targets[previous.row]);
    if (previous.key == keys[k].key || k < min_rows || n - k < min_rows) continue;
    const NodeTotals right = totals.minus(left);
    const double gain = parent - sse(left) - sse(right);
    // Gains within 1e-12 count as equal and the smaller k stays, so rounding noise does not move
    // the cut.
    if (best && !(gain > best->gain + 1e-12)) continue;
    const auto threshold = threshold_of(previous.key, keys[k].key);
    // A cut that no threshold can reproduce leaves the previous best in place.
    if (!threshold) continue;
    best = SweepResult{k, *threshold, gain, left, right};
  }
  return best;
}

SweepCandidate sweep_candidate(Split split, const SweepResult& result, std::vector<KeyedRow> keys,
                               const PairTask& task) {
  SweepCandidate out{std::move(split)};
  out.gain = result.gain;
  // Position is at least 1, so this cannot wrap. A cut at 4 of 10 keys gives last left position 3
  // and counts 4 and 6; materialize_spatial_candidate adds the 1 back.
  out.last_left_position = result.position - 1;
  out.left_count = result.position;
  // Read the size before the keys are moved into the record below.
  out.right_count = keys.size() - result.position;
  out.left_totals = result.left;
  out.right_totals = result.right;
  out.keys = std::move(keys);
  out.order_key = {task.x_feature, task.y_feature, task.direction};
  return out;
}

// Pairs entry `a` with later entries only, so over all `a` each pair of positions appears once,
// the earlier feature as x. For features {0, 3, 5}, a = 0 and 3 directions the result is (0, 3) in
// directions 0, 1, 2, then (0, 5) likewise; the last entry yields nothing.
std::vector<PairTask> pair_tasks(std::size_t a, std::span<const std::size_t> features, std::size_t directions) {
  std::vector<PairTask> tasks;
  for (std::size_t c = a + 1; c < features.size(); ++c) {
    for (std::size_t d = 0; d < directions; ++d) tasks.push_back({features[a], features[c], d});
  }
  return tasks;
}

}  // namespace

std::vector<PairTask> gaussian_pair_tasks(std::size_t a, std::span<const std::size_t> features) {
  return pair_tasks(a, features, 1);
}

std::vector<PairTask> diagonal_pair_tasks(std::size_t a, std::span<const std::size_t> features) {
  // The count must not exceed the size of kDiagonalDirections, which the task's direction indexes.
  return pair_tasks(a, features, 3);
}

std::optional<std::pair<double, double>> weighted_centroid(RowSpan rows,
                                                           std::span<const double> weights, const Dataset& dataset,
                                                           std::size_t x_feature, std::size_t y_feature) {
  double w_sum = 0.0;
  double wx = 0.0;
  double wy = 0.0;
  for (std::size_t row : rows) {
    const double w = weights[row];
    w_sum += w;
    wx += w * dataset.value_at(row, x_feature);
    wy += w * dataset.value_at(row, y_feature);
  }
  // Written as a negated comparison so that a NaN weight sum is refused too. The result itself may
  // still be non-finite, which gaussian_center_candidates checks.
  if (rows.empty() || !(w_sum > 0.0)) return std::nullopt;
  return std::pair{wx / w_sum, wy / w_sum};
}

std::vector<std::pair<double, double>> gaussian_center_candidates(const NodeSearch& node, std::size_t x_feature,
                                                                  std::size_t y_feature) {
  std::vector<std::pair<double, double>> centers;
  const auto finite = [](const std::pair<double, double>& c) { return std::isfinite(c.first) && std::isfinite(c.second); };
  if (auto c0 = weighted_centroid(node.rows, node.weights, node.dataset, x_feature, y_feature); c0 && finite(*c0)) {
    centers.push_back(*c0);
  }
  double w_sum = 0.0;
  double wt_sum = 0.0;
  for (std::size_t row : node.rows) {
    w_sum += node.weights[row];
    wt_sum += node.weights[row] * node.targets[row];
  }
  const double mean = w_sum > 0.0 ? wt_sum / w_sum : 0.0;
  std::vector<RowIndex> high;
  std::vector<RowIndex> low;
  // Targets equal to the mean go high. With equal weights and targets 1, 2, 9 the mean is 4, so
  // `high` holds the 9 and `low` the other two.
  for (std::size_t row : node.rows) (node.targets[row] >= mean ? high : low).push_back(row);
  for (const auto* group : {&high, &low}) {
    if (group->size() < node.settings.min_samples_leaf) continue;
    const auto center = weighted_centroid(*group, node.weights, node.dataset, x_feature, y_feature);
    if (!center || !finite(*center)) continue;
    // A group holding every row has the node's own centroid; dropping the repeat saves a second
    // sort and sweep of the same discs.
    const bool repeated = std::any_of(centers.begin(), centers.end(), [&](const auto& c) {
      return std::abs(c.first - center->first) < 1e-12 && std::abs(c.second - center->second) < 1e-12;
    });
    if (!repeated) centers.push_back(*center);
  }
  return centers;
}

std::optional<SweepCandidate> sweep_diagonal2d(const NodeSearch& node, double parent_sse, const PairTask& task) {
  if (!admissible(node, task)) return std::nullopt;
  std::vector<KeyedRow> keys = projection_keys(node, task);
  const auto result = sweep(node, parent_sse, keys, projection_threshold);
  if (!result) return std::nullopt;
  const auto [nx, ny] = kDiagonalDirections[task.direction];
  // The split carries the same normal the keys were projected on, so its threshold is on their
  // scale.
  return sweep_candidate(Diagonal2DSplit{task.x_feature, task.y_feature, nx, ny, result->threshold, true}, *result,
                         std::move(keys), task);
}

std::optional<SweepCandidate> sweep_gaussian2d(const NodeSearch& node, double parent_sse, const PairTask& task) {
  if (!admissible(node, task)) return std::nullopt;
  std::optional<SweepCandidate> best;
  for (const auto& [cx, cy] : gaussian_center_candidates(node, task.x_feature, task.y_feature)) {
    std::vector<KeyedRow> keys = squared_distance_keys(node, task, cx, cy);
    const auto result = sweep(node, parent_sse, keys, radius_between);
    if (!result) continue;
    // Centres compete with the same margin as cuts do, so a near tie stays with the earlier
    // centre, the node's centroid coming first.
    if (best && !(result->gain > best->gain + 1e-12)) continue;
    best = sweep_candidate(Gaussian2DSplit{task.x_feature, task.y_feature, cx, cy, result->threshold, true}, *result,
                           std::move(keys), task);
  }
  return best;
}

std::optional<LightSplit> search_diagonal2d_evaluated(const NodeSearch& node, double parent_loss,
                                                          const PairTask& task) {
  if (!admissible(node, task)) return std::nullopt;
  const std::vector<KeyedRow> keys = projection_keys(node, task);
  if (keys.size() < 2) return std::nullopt;
  const auto [nx, ny] = kDiagonalDirections[task.direction];
  // One evaluator serves all thresholds of the task. No leaf minimum is tested in this loop; that
  // judgement is left to the evaluator.
  CandidateEvaluator evaluator(node.settings, node.dataset, node.targets, parent_loss, node.weights, node.rows,
                               node.scratch);
  std::optional<LightSplit> best;
  for (std::size_t k = 1; k < keys.size(); ++k) {
    if (keys[k - 1].key == keys[k].key) continue;
    const double threshold = midpoint_threshold(keys[k - 1].key, keys[k].key);
    keep_better_light_candidate(
        best, evaluator.evaluate(Diagonal2DSplit{task.x_feature, task.y_feature, nx, ny, threshold, true}));
  }
  return best;
}

std::optional<LightSplit> search_gaussian2d_evaluated(const NodeSearch& node, double parent_loss,
                                                          const PairTask& task) {
  if (!admissible(node, task)) return std::nullopt;
  CandidateEvaluator evaluator(node.settings, node.dataset, node.targets, parent_loss, node.weights, node.rows,
                               node.scratch);
  std::optional<LightSplit> best;
  for (const auto& [cx, cy] : gaussian_center_candidates(node, task.x_feature, task.y_feature)) {
    const std::vector<KeyedRow> keys = distance_keys(node, task, cx, cy);
    // Moves on to the next centre instead of returning, because which distances are finite depends
    // on the centre.
    if (keys.size() < 2) continue;
    for (std::size_t k = 1; k < keys.size(); ++k) {
      if (keys[k - 1].key == keys[k].key) continue;
      // The keys are already distances, so their midpoint is the radius itself and needs no root.
      const double radius = midpoint_threshold(keys[k - 1].key, keys[k].key);
      keep_better_light_candidate(
          best, evaluator.evaluate(Gaussian2DSplit{task.x_feature, task.y_feature, cx, cy, radius, true}));
    }
  }
  return best;
}

}  // namespace velquarion
