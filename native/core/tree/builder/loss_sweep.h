// The axis searches of one node under the L1, quantile and Huber losses, without routing and
// sorting every candidate's rows afresh: the node's rows are put in target order once, and each
// feature's thresholds are judged from running totals over the target ranks (robust_screen.h),
// only near-best candidates summed again in node order. Where the node's values leave those totals
// without a bound (a target or weight that is not finite), each feature sweeps its thresholds moving
// rows from the right child to the left, each side's weighted quantile read from an
// order-statistics tree while the weights are all 1, else from one pass over the target order, and
// every candidate's loss summed over its rows in node order. Either way the gains are those of the
// candidate evaluator, bit for bit. Used by the exact and histogram axis searches
// (axis_candidates.cpp).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/tree/builder/records.h"
#include "core/tree/builder/robust_screen.h"
#include "core/tree/builder/scratch.h"

namespace velquarion {

// Whether the sweep judges candidates as the evaluator would: a loss other than the squared ones,
// hard routing, no monotone constraints and no graph penalty.
bool loss_sweep_applies(const TreeSettings& settings);

// What every feature's sweep of one node reads, built once per node.
class LossSweepNode {
 public:
  // `by_thresholds`: only best_threshold and materialize_axis will be asked, which read neither
  // the rows' positions nor, apart from the screen's, their values.
  explicit LossSweepNode(const NodeSearch& node, bool by_thresholds = false);
  ~LossSweepNode();
  LossSweepNode(const LossSweepNode&) = delete;
  LossSweepNode& operator=(const LossSweepNode&) = delete;

  // The best threshold of `feature` among the finite values of the node's rows, read in the
  // feature's presorted row order: the candidate the evaluator would choose. A node whose parent's
  // sweep handed its rows down (NodeSearch::sweep_order) reads those alone; any other picks them
  // out of `presorted` (`presorted_values`, when given, holds the values in that order) by
  // `positions`, which holds 1 + each dataset row's node position (0 outside the node).
  // Unless `settle`, the winner's gain may be left within bounds, for settle_threshold to sum with
  // the winner's threshold as the only one (offer 0).
  std::optional<RobustChoice> best_split(const NodeSearch& node, double parent_loss, std::size_t feature,
                                         RowSpan presorted,
                                         std::span<const double> presorted_values,
                                         std::span<const std::uint32_t> positions, bool settle = true) const;

  // Whether best_split reads `feature`'s rows from what the node's parent handed down.
  bool handed(std::size_t feature) const;

  // The node's loss as node_loss sums it, read from the screen's copies of its rows (none without
  // a screen given the node's target order).
  std::optional<double> node_loss() const { return screen_ ? screen_->node_loss() : std::nullopt; }

  // Whether best_threshold serves this node (the running totals have a bound).
  bool screens() const { return screen_.has_value(); }

  // Gives `split` (a hard split of this node's rows into two lists in node order) its children's
  // target orders, filtered from the node's, where it has none and the node has one; and, when the
  // children may split, each child that can its rows in value order per feature, filtered from the
  // node's as best_split read them (so that each child's search reads the very rows, in the very
  // order, that a pass over the whole presorted order would). Leaves `split` as it is when its lists
  // do not part the node's rows in node order.
  void hand_down(const NodeSearch& node, SplitCandidate& split) const;

  // `accepted` (an axis split of this node) with its rows parted into the two children, each list in
  // node order, and, when the node screens, each child's target order filtered from the node's: in
  // one pass, where materialising and hand_down would route every row and then look it up again.
  // With `hand`, also what hand_down would add, its features' lists written beside the target orders.
  SplitCandidate materialize_axis(const NodeSearch& node, LightSplit accepted, bool hand = false) const;

  // The best of `thresholds` (ascending, finite; x ≤ threshold goes left, a row without a finite
  // value goes left) for `feature`: the candidate the evaluator would choose. `codes`, when given,
  // holds each dataset row's count of thresholds below its value (the fit's bin codes under these
  // edges). Only when `screens()`.
  // Unless `settle`, the winner's gain may be left within bounds, for settle_threshold to sum.
  std::optional<RobustChoice> best_threshold(const NodeSearch& node, double parent_loss, std::size_t feature,
                                             std::span<const double> thresholds,
                                             FeatureCodes codes = {}, bool settle = true) const;

  // The node-order gain of `choice`, as best_threshold found it for these `thresholds` and `codes`,
  // with the sums behind it (none but the gain when the choice came settled). With `leaf_values`,
  // under Huber, each of the node's rows is also given its side's centre in `node.row_values` (when
  // given) beside the loss sums, as settled_leaves would.
  SettledSplit settle_threshold(const NodeSearch& node, double parent_loss, const RobustChoice& choice,
                                std::span<const double> thresholds, FeatureCodes codes = {},
                                bool leaf_values = false) const;

  // `choice` with both children finished as the leaves make_leaf would make of `settled`'s sides
  // (settle_threshold's sums of it; none without their weights), each of the node's rows given its
  // side's value in `node.row_values` when that is given and not `written` already, as make_leaf
  // writes them.
  std::optional<SplitCandidate> settled_leaves(const NodeSearch& node, const RobustChoice& choice,
                                               const SettledSplit& settled, std::span<const double> thresholds,
                                               FeatureCodes codes, bool written) const;

 private:
  // best_split's rows of `feature` in value order, into `buffers`: their positions, each position's
  // place and, when read, their values (then true); `in_order` their entries, ties marked.
  bool gather_rows(const NodeSearch& node, std::size_t feature, RowSpan presorted,
                   std::span<const double> presorted_values, std::span<const std::uint32_t> positions,
                   RobustScreen::Buffers& buffers, const std::uint32_t*& in_order) const;
  // Each node position's place in its side's list of `split`, kLeft set for the left: false when
  // the lists do not part the node's rows in node order.
  bool child_places(const SplitCandidate& split, std::vector<std::uint32_t>& child) const;
  // Calls `at(p, left)` for each node position p in [begin, end), `left` whether `choice` sends its row
  // left under these `thresholds` and `codes`.
  template <class At>
  void each_side(const NodeSearch& node, const RobustChoice& choice, std::span<const double> thresholds,
                 FeatureCodes codes, std::size_t begin, std::size_t end, At&& at) const;
  // Feature f's entries filtered into each given child by `places` (as child_places writes them).
  void hand_down_feature(std::size_t f, const std::uint32_t* places, NodeSweepOrder* left,
                         NodeSweepOrder* right) const;
  // The node's entries of `feature` in value order (NodeSweepOrder) as best_split read them; none
  // when it kept none.
  const std::vector<std::uint32_t>* entries(std::size_t feature) const;
  // best_threshold's rows of `feature` in block order, each position's place, and the cuts, in
  // `buffers`; where the cuts are swept by blocks (RobustScreen::reads_blocks), the order only
  // sized and each place its block's first. With the node's `screen` made, the screen may code the
  // rows in a pass of its own (RobustScreen::code_rows).
  void place_blocks(const NodeSearch& node, std::size_t feature, std::span<const double> thresholds,
                    FeatureCodes codes, RobustScreen::Buffers& buffers,
                    const RobustScreen* screen) const;

  // Per node position, only when the node has no screen.
  std::vector<double> y_;
  std::vector<double> w_;
  // Positions whose (y, w) enter the weighted quantile (finite y, finite positive w), by y with
  // ties in node order, and each such position's rank in that order.
  std::vector<std::uint32_t> by_y_;
  std::vector<std::uint32_t> rank_;
  bool unit_weights_ = false;  // every position kept with weight 1
  bool swept_by_rows_ = false;  // made for best_split and hand_down, not by thresholds
  bool identity_ = false;       // the node's rows are every dataset row, in row order
  RowSpan rows_;
  // The node's rows in value order per feature, as its parent handed them down (entries made for
  // this node's row count), else none.
  const NodeSweepOrder* handed_ = nullptr;
  // Those best_split gathered itself, per feature, kept only while the node's children may split
  // (for hand_down); `own_known_[f]`: feature f's are there.
  mutable std::vector<std::vector<std::uint32_t>> own_;
  mutable std::vector<std::uint8_t> own_known_;
  // Where the axis search alone decides the node, a feature whose every candidate gains less than
  // this can neither split it nor change which feature does: dropping its winner from the fold over
  // features changes a later step only for a gain within the 1e-12 tolerance of the best, so the
  // two folds' bests differ by at most one tolerance per feature while below min_gain, and both take
  // the first winner at or above it. −∞ otherwise.
  double useless_below_ = -std::numeric_limits<double>::infinity();
  // The screen's arrays between nodes.
  BuildScratch::Loan<RobustScreen::Storage> storage_;
  std::optional<RobustScreen> screen_;
};

}  // namespace velquarion
