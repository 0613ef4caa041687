// Leaves and the constraints on candidate splits: `make_leaf` turns a node into a constant or linear
// leaf; `apply_leaf_constraints` judges a proposed split under soft routing, the minimum leaf size,
// the monotone constraints and the graph penalty, whatever its kind; `interaction_constraints_allow`
// tests a candidate's features. Used by the tree builder and by every candidate finder that routes
// a node's rows one by one (the general paths).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/tree/builder/row_list.h"
#include "core/data/dataset.h"
#include "core/tree/builder/linear_leaf.h"
#include "core/tree/builder/records.h"
#include "core/tree/builder/tree_settings.h"
#include "core/tree/node.h"

namespace velquarion {

// The leaf of a node: its value (clamped to the request's bounds) and training loss, a linear
// model when the settings ask for one and it can be fitted. Writes the clamped value at every row
// of the node into `row_values` unless it is empty, or the leaf as their place into `row_places`
// when given. Timed under the fit stage "leaf".
// `unit_weights`: every weight of the request's is 1 (see leaf_value).
Node make_leaf(const TreeSettings& settings, const Dataset& dataset, std::span<const double> targets,
               const NodeRequest& request, const SplitSearchContext& context, std::span<double> row_values,
               bool unit_weights = false, RowPlaces* row_places = nullptr);

// Whether the node's `used_features` joined with `candidate_features` fit inside one interaction
// constraint set (always, when there are none).
bool interaction_constraints_allow(const TreeSettings& settings, std::span<const std::uint64_t> used_features,
                                   std::span<const std::uint64_t> candidate_features);

// The feature ids a split uses: dense indices, cols + sparse_feature for a sparse-list split, the
// base's for a fuzzy one; the smaller first for two-feature splits.
std::vector<std::uint64_t> split_feature_ids(const Split& split, std::size_t cols);

// Evaluates proposed splits of one node against the leaf constraints, reusing its buffers across
// candidates: only an accepted split that the caller keeps is materialised with its row lists.
// One evaluator serves one node on one thread.
class CandidateEvaluator {
 public:
  CandidateEvaluator(const TreeSettings& settings, const Dataset& dataset, std::span<const double> targets,
                     double parent_loss, std::span<const double> weights, RowSpan rows,
                     BuildScratch* scratch = nullptr);

  // The split as used (wrapped in Fuzzy under soft routing) and its gain, or none when a child has
  // too few rows, a monotone constraint is violated or the graph penalty cannot be computed.
  std::optional<LightSplit> evaluate(const Split& split);

  // The candidate of a split that `evaluate` accepted: rows of both children (in node order) and,
  // under soft routing, their weights arrays.
  SplitCandidate materialize(LightSplit accepted);

 private:
  void route(const Split& split);
  void clear_scratch();

  const TreeSettings& settings_;
  const Dataset& dataset_;
  std::span<const double> targets_;
  double parent_loss_;
  std::span<const double> weights_;
  RowSpan rows_;
  BuildScratch* scratch_;
  std::vector<RowIndex> left_rows_;
  std::vector<RowIndex> right_rows_;
  // Dataset length, 0 outside the node's rows between evaluations: the children's weights under
  // soft routing, the per-row leaf values of the graph penalty.
  std::optional<BuildScratch::Lease<double>> left_weights_;
  std::optional<BuildScratch::Lease<double>> right_weights_;
  std::optional<BuildScratch::Lease<double>> penalty_values_;
};

// Offers judged splits (in key order) to `best` as keep_better_candidate would, materialising only
// the final winner, so a parallel search of the general path holds no row lists or weights arrays
// per work item.
void fold_light_candidates(const NodeSearch& node, double parent_loss, std::vector<std::optional<LightSplit>> found,
                           std::optional<SplitCandidate>& best);

// The split of `found` that replaces `best` in that fold, if any.
std::optional<LightSplit> light_fold_winner(std::vector<std::optional<LightSplit>> found,
                                            const std::optional<SplitCandidate>& best);

template <class Judge>
void fold_parallel_light_candidates(const NodeSearch& node, double parent_loss, std::size_t items, Judge&& judge,
                                    std::optional<SplitCandidate>& best) {
  fold_light_candidates(node, parent_loss, parallel_map(items, std::forward<Judge>(judge)), best);
}

// A candidate for `split` judged by the leaf constraints (one-off form of CandidateEvaluator).
std::optional<SplitCandidate> apply_leaf_constraints(const TreeSettings& settings, const Split& split,
                                                     const Dataset& dataset, std::span<const double> targets,
                                                     double parent_loss, std::span<const double> weights,
                                                     RowSpan rows);

// The dense values of each row (all columns), row-major.
FeatureRows gather_feature_rows(const Dataset& dataset, RowSpan rows);

// values[row] for each row, in order.
std::vector<double> gather_row_values(std::span<const double> values, RowSpan rows);

}  // namespace velquarion
