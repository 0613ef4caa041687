// The exact splitter's screened search of one node, in its steps: the first pass over the node's
// rows, each feature's candidates between its distinct values in the node, and the children's rows
// in value order handed down. Used by the search entry (screened_axis.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/tree/builder/records.h"
#include "core/tree/builder/screened_bounds.h"
#include "core/tree/builder/screened_node_order.h"
#include "core/tree/builder/smooth_bands.h"

namespace velquarion::screened {

// An exact node's first pass, in pieces on the pool as the histogram's: its targets and weights in
// node order, each row's centred target and weight side by side at its dataset position (where every
// feature's pass in value order reads them in one place), and the node's totals.
std::optional<NodeScale> exact_pass(const NodeSearch& node, double parent_loss, NodeOrder& order,
                                    std::span<double> centred_and_weights);

// Candidates between the distinct values of a feature's finite rows in the node.
std::optional<FeatureScreen> screen_exact_feature(const NodeSearch& node, const NodeScale& scale, std::size_t feature,
                                                  std::span<const std::uint8_t> node_mask,
                                                  std::span<const double> centred_and_weights, GridMemo* memo,
                                                  double other_best = -kInfinity);

// Hands each child of the node's split that may split in turn its rows in value order: the node's
// own (or, where none were handed down, the whole presorted order) filtered by the child's rows,
// so that the child reads exactly the positions, in exactly the order, that a pass over the whole
// presorted order through its mask would. A level's children hold each row at most once per
// feature, but for the rows in a soft split's band, which reach both.
void hand_down_value_orders(const NodeSearch& node, SplitCandidate& split);

}  // namespace velquarion::screened
