// The split search of one node: runs the configured splitters in list order (axis, histogram,
// 2-D, periodic, sparse-set), each a parallel search whose results are folded in key order under
// the one replacement rule, and stops early once a candidate's gain reaches the node's whole loss.
// Called by the tree builder once per node that passes the depth and row-count stop rules.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "core/tree/builder/records.h"

namespace velquarion {

// The best split of the node, or none. The caller compares its gain with min_gain. When it carries
// finished leaves, `node.row_values` already holds the value of every row of the node.
// `node.row_values` is handed on only when the histogram path may finish leaf children (every
// splitter AxisHistogram, children that may not split, constant leaves, L2 or LogL2, no graph
// penalty, no monotone constraints); otherwise the search never writes it.
std::optional<SplitCandidate> find_best_split(const NodeSearch& node);

// The features the 2-D searches pair: without a schema 0 and 1 (with at least two columns); with
// one, the Spatial features, or when there is none every Numeric or Spatial feature and every
// feature past the schema's kinds.
std::vector<std::size_t> spatial_split_features(const Dataset& dataset);

// Rows of the key list up to `last_left_position` go left, the rest right, in key-list order; the
// lists lent by `scratch` when given (the tree's, which takes every grown node's list back).
SplitCandidate materialize_spatial_candidate(SweepCandidate record, BuildScratch* scratch = nullptr);

// The per-kind searches; each updates `best`.
void search_diagonal_splits(const NodeSearch& node, double parent_loss, std::optional<SplitCandidate>& best);
void search_gaussian_splits(const NodeSearch& node, double parent_loss, std::optional<SplitCandidate>& best);
void search_periodic_splits(const NodeSearch& node, double parent_loss, double period,
                            std::optional<SplitCandidate>& best);
void search_sparse_set_splits(const NodeSearch& node, double parent_loss, std::optional<SplitCandidate>& best);

}  // namespace velquarion
