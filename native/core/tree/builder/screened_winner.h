// The screened searches' choice among the features' winners: only the features whose winner can
// sway the evaluator's chain are resolved in node order, and the winner's rows go to its children
// (screened_winner.cpp). Used by the search entries (screened_axis.cpp).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/tree/builder/records.h"
#include "core/tree/builder/screened_bins.h"
#include "core/tree/builder/screened_bounds.h"
#include "core/tree/builder/screened_node_order.h"

namespace velquarion::screened {

// The features whose winner can sway the chain of fold_light_candidates over them and `best`.
std::vector<std::size_t> features_in_reach(std::span<const std::optional<FeatureScreen>> screens,
                                           const std::optional<SplitCandidate>& best);

// The features' winners offered to `best` in feature order, as fold_light_candidates offers them,
// resolving only the features whose winner can sway that chain; at bin edges the rows are routed by
// their codes. A histogram node's few resolutions run on this thread: the pool's hand-offs would
// cost more than they share.
// `bins`, at bin edges, the node's bins, from which the children's are made when they may split.
// True when it replaced `best`.
bool fold_screens(const NodeSearch& node, const NodeScale& scale, const NodeOrder& order,
                  std::vector<std::optional<FeatureScreen>> screens, bool at_bin_edges, const BinSides* bins,
                  std::optional<SplitCandidate>& best);

}  // namespace velquarion::screened
