// The split search of one node and its 2-D, periodic and sparse-set searches.
#include "core/tree/builder/split_search.h"

#include <algorithm>
#include <cmath>

#include "common/pool.h"
#include "common/profile.h"
#include "core/tree/builder/axis_candidates.h"
#include "core/tree/builder/gain.h"
#include "core/tree/builder/leaf_constraints.h"
#include "core/tree/builder/loss_sweep.h"
#include "core/tree/builder/periodic_sparse_candidates.h"
#include "core/tree/builder/spatial_candidates.h"

namespace velquarion {
namespace {

using Tag = SplitterKind::Tag;

std::vector<PairTask> all_pair_tasks(std::span<const std::size_t> features, bool diagonal) {
  std::vector<PairTask> tasks;
  for (std::size_t a = 0; a < features.size(); ++a) {
    const auto of_a = diagonal ? diagonal_pair_tasks(a, features) : gaussian_pair_tasks(a, features);
    tasks.insert(tasks.end(), of_a.begin(), of_a.end());
  }
  return tasks;
}

// The pair tasks run in parallel; in the simple gain mode their sweeps fold into one light best
// that is then materialised and offered, otherwise each evaluated result is offered in key order.
template <class Sweep, class Evaluated>
void search_pairs(const NodeSearch& node, double parent_loss, bool diagonal, Sweep&& sweep, Evaluated&& evaluated,
                  std::optional<SplitCandidate>& best) {
  if (node.dataset.cols() < 2) return;
  const std::vector<std::size_t> features = spatial_split_features(node.dataset);
  if (features.size() < 2) return;
  const std::vector<PairTask> tasks = all_pair_tasks(features, diagonal);
  if (!simple_two_d_mode(node.settings)) {
    fold_parallel_light_candidates(
        node, parent_loss, tasks.size(), [&](std::size_t i) { return evaluated(node, parent_loss, tasks[i]); }, best);
    return;
  }
  std::vector<std::optional<SweepCandidate>> found =
      parallel_map(tasks.size(), [&](std::size_t i) { return sweep(node, parent_loss, tasks[i]); });
  std::optional<SweepCandidate> light;
  for (auto& record : found) {
    if (!record || std::isnan(record->gain)) continue;
    if (!light || challenger_wins(record->split, record->gain, light->split, light->gain)) light = std::move(record);
  }
  if (light) keep_better_candidate(best, materialize_spatial_candidate(std::move(*light), node.scratch));
}

}  // namespace

std::vector<std::size_t> spatial_split_features(const Dataset& dataset) {
  const std::size_t cols = dataset.cols();
  std::vector<std::size_t> out;
  const auto& schema = dataset.schema();
  if (!schema) {
    if (cols >= 2) out = {0, 1};
    return out;
  }
  const auto& kinds = schema->kinds;
  for (std::size_t i = 0; i < cols; ++i) {
    if (i < kinds.size() && kinds[i].tag == FeatureKind::Tag::Spatial) out.push_back(i);
  }
  if (!out.empty()) return out;
  for (std::size_t i = 0; i < cols; ++i) {
    if (i >= kinds.size() || kinds[i].tag == FeatureKind::Tag::Numeric || kinds[i].tag == FeatureKind::Tag::Spatial) {
      out.push_back(i);
    }
  }
  return out;
}

SplitCandidate materialize_spatial_candidate(SweepCandidate record, BuildScratch* scratch) {
  return record_fit_stage(FitStage::Materialize, [&] {
    SplitCandidate out{std::move(record.split), record.gain};
    // Made fresh for every tree, lists a loop's scratch takes back would join those it keeps unlent.
    const std::size_t lefts = std::min(record.last_left_position + 1, record.keys.size());
    out.left_rows = scratch != nullptr ? scratch->rows(lefts) : RowList(lefts);
    out.right_rows = scratch != nullptr ? scratch->rows(record.keys.size() - lefts) : RowList(record.keys.size() - lefts);
    for (std::size_t k = 0; k < record.keys.size(); ++k) {
      (k < lefts ? out.left_rows[k] : out.right_rows[k - lefts]) = static_cast<RowIndex>(record.keys[k].row);
    }
    out.left_totals = record.left_totals;
    out.right_totals = record.right_totals;
    return out;
  });
}

void search_diagonal_splits(const NodeSearch& node, double parent_loss, std::optional<SplitCandidate>& best) {
  search_pairs(node, parent_loss, true, sweep_diagonal2d, search_diagonal2d_evaluated, best);
}

void search_gaussian_splits(const NodeSearch& node, double parent_loss, std::optional<SplitCandidate>& best) {
  if (node.rows.empty()) return;
  search_pairs(node, parent_loss, false, sweep_gaussian2d, search_gaussian2d_evaluated, best);
}

void search_periodic_splits(const NodeSearch& node, double parent_loss, double period,
                            std::optional<SplitCandidate>& best) {
  if (!(std::isfinite(period) && period > 0.0)) return;
  const std::size_t cols = node.dataset.cols();
  if (simple_periodic_sparse_mode(node.settings)) {
    fold_parallel_candidates(
        cols, [&](std::size_t f) { return find_periodic_interval_split_fast(node, parent_loss, f, period); }, best);
  } else {
    fold_parallel_light_candidates(
        node, parent_loss, cols, [&](std::size_t f) { return find_periodic_interval_split(node, parent_loss, f, period); },
        best);
  }
}

void search_sparse_set_splits(const NodeSearch& node, double parent_loss, std::optional<SplitCandidate>& best) {
  const std::size_t columns = node.dataset.sparse_sets().size();
  const std::size_t cols = node.dataset.cols();
  if (simple_periodic_sparse_mode(node.settings)) {
    const NodeTotals totals = totals_over_rows(node.targets, node.weights, node.rows);
    fold_parallel_candidates(
        columns, [&](std::size_t c) { return find_sparse_list_split_fast(node, c, totals); }, best);
    fold_parallel_candidates(
        cols, [&](std::size_t f) { return find_dense_id_set_split_fast(node, f, totals); }, best);
    return;
  }
  fold_parallel_light_candidates(
      node, parent_loss, columns, [&](std::size_t c) { return find_sparse_list_split(node, parent_loss, c); }, best);
  fold_parallel_light_candidates(
      node, parent_loss, cols, [&](std::size_t f) { return find_dense_id_set_split(node, parent_loss, f); }, best);
}

std::optional<SplitCandidate> find_best_split(const NodeSearch& request) {
  const TreeSettings& settings = request.settings;
  const auto& splitters = settings.splitters;
  const bool all_histogram = !splitters.empty() && std::all_of(splitters.begin(), splitters.end(), [](const auto& s) {
    return s.tag == Tag::AxisHistogram;
  });
  // Every entry then scores from bin totals, which give the parent loss themselves.
  const bool parent_from_bins = all_histogram && simple_histogram_mode(settings);
  // A lone histogram entry under the robust losses readies its node's screen (the target ranks)
  // first: the parent loss then reads the screen's copies of the rows' values in order instead of
  // gathering them again, and a node without a target order from its parent (the root) has the
  // screen sort its targets.
  const bool prepares = splitters.size() == 1 && splitters.front().tag == Tag::AxisHistogram &&
                        loss_sweep_applies(settings) && !simple_histogram_mode(settings);
  // Under the losses whose searches read the node's target order, a node without one from its
  // parent sorts its targets once here otherwise, for its loss and its searches alike.
  std::vector<std::uint32_t> own_order;
  const auto own_target_order = [&] {
    own_order = RobustScreen::target_order(settings, request.targets, request.weights, request.rows);
  };
  if (request.target_order.empty() && loss_sweep_applies(settings) && !prepares) own_target_order();
  std::span<const std::uint32_t> target_order = own_order.empty() ? request.target_order : own_order;
  // Where the children will be leaves, a search that finishes them writes their rows' values.
  const bool row_values_eligible = all_histogram && !request.children_may_split &&
                                   settings.leaf_predictor == LeafPredictorKind::Constant &&
                                   (simple_histogram_mode(settings) || prepares);
  NodeSearch node = request;
  node.target_order = target_order;
  if (!row_values_eligible) {
    node.row_values = {};
    node.row_places = nullptr;
  }
  const auto sum_parent_loss = [&] {
    if (parent_from_bins) return 0.0;
    if (request.known_loss) return *request.known_loss;
    return profile_fit_stage(FitStage::ParentSse, [&] {
      return node_loss(settings, request.targets, request.weights, request.rows, target_order,
                       request.scratch != nullptr && request.scratch->root_weights_all_ones(request.weights));
    });
  };
  std::optional<LossSweepNode> prepared;
  const LossSweepNode* ready = nullptr;
  double parent_loss = 0.0;
  if (prepares && request.prepared != nullptr && !request.target_order.empty()) {
    // Readied by the parent from these rows and this order while it summed its split's gain.
    ready = request.prepared;
    parent_loss = sum_parent_loss();
  } else if (prepares && !request.target_order.empty()) {
    // With the order its parent handed down, the node's loss needs nothing of the screen: summed
    // beside the screen's setup, as node_loss sums it (the screen's copies would give the same bits).
    join([&] { prepared.emplace(node, true); }, [&] { parent_loss = sum_parent_loss(); });
  } else if (prepares) {
    prepared.emplace(node, true);
    const std::optional<double> from_screen =
        profile_fit_stage(FitStage::ParentSse, [&] { return prepared->node_loss(); });
    // Without the screen's loss, the node's own order serves the sum as it does every other node.
    if (!from_screen && request.target_order.empty()) {
      own_target_order();
      target_order = own_order;
      node.target_order = target_order;
    }
    parent_loss = from_screen ? *from_screen : sum_parent_loss();
  } else {
    parent_loss = sum_parent_loss();
  }
  // A second histogram entry would read the node's histogram again.
  if (std::count_if(splitters.begin(), splitters.end(), [](const auto& s) { return s.tag == Tag::AxisHistogram; }) !=
      1) {
    node.spent_histogram = nullptr;
  }

  std::optional<SplitCandidate> best;
  if (splitters.empty()) {
    search_exact_axis(node, parent_loss, best);
    return best;
  }
  for (const SplitterKind& entry : splitters) {
    switch (entry.tag) {
      case Tag::Auto:
      case Tag::Axis:
        profile_fit_stage(FitStage::Axis, [&] { search_exact_axis(node, parent_loss, best); });
        break;
      case Tag::AxisHistogram:
        search_histogram_axis(node, parent_loss, entry.bins, best, prepared ? &*prepared : ready);
        break;
      case Tag::Diagonal2D:
        profile_fit_stage(FitStage::Diagonal, [&] { search_diagonal_splits(node, parent_loss, best); });
        break;
      case Tag::Gaussian2D:
        profile_fit_stage(FitStage::Gaussian, [&] { search_gaussian_splits(node, parent_loss, best); });
        break;
      case Tag::Periodic:
        profile_fit_stage(FitStage::Periodic, [&] { search_periodic_splits(node, parent_loss, entry.period, best); });
        break;
      case Tag::SparseSet:
        profile_fit_stage(FitStage::SparseSet, [&] { search_sparse_set_splits(node, parent_loss, best); });
        break;
    }
    if (best && best->gain >= std::max(parent_loss, 0.0) - 1e-12) break;
  }
  return best;
}

}  // namespace velquarion
