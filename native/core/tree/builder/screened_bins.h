// A screened histogram node's bins (`ScreenedBins`): each feature's bin totals summed row by row in
// pieces, or handed down as the parent's less the smaller child's, with bounds on their errors, and
// the candidates at the fit's bin edges screened from them. Used by the search entry
// (screened_axis.cpp) and the winner's resolution, which makes the children's bins
// (screened_winner.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/tree/builder/records.h"
#include "core/tree/builder/screened_bounds.h"
#include "core/tree/builder/screened_node_order.h"

namespace velquarion {

// Per feature, the totals of each bin and last those of the rows without one, one run of slots per
// feature (Σ ω |z| only for constrained features, 0 for the others), all about one centre. A split
// at bin edges hands its children their bins: the smaller child's summed over its rows, the
// larger's as the node's less the smaller's, which costs no pass over the larger child's codes.
struct ScreenedBins {
  std::vector<std::size_t> start;  // per feature and one past the last, into `sides`
  std::vector<screened::Side> sides;
  double centre = 0.0;
  // Whether the bins are differences (else each bin sums its own rows' terms, which the node's
  // totals bound; see scale_from_totals).
  bool subtracted = false;
  // Per feature, bounds on the sum over its bins of each bin's error in (Σω, Σωz, Σωz², Σω|z|) from
  // the exact sums of its rows' exact terms.
  std::vector<std::array<double, 4>> error;

  std::span<const screened::Side> feature(std::size_t f) const { return {sides.data() + start[f], start[f + 1] - start[f]}; }
};

namespace screened {

using BinSides = ScreenedBins;

// A histogram node in one pass over fixed pieces of its rows, on the pool: the targets and weights
// in node order, the node's totals and, unless its parent handed them down, each bin's, from each
// row's codes read together. The centre is the handed bins', or else the mean of the node's first
// rows, known before the pass (any centre suits the bounds; one near the node's mean keeps them
// tight). None when a target or weight is outside the range the bounds cover.
std::optional<NodeScale> histogram_pass(const NodeSearch& node, double parent_loss, NodeOrder& order,
                                        const BinSides* handed, BinSides& out);

// Whether bins handed down fit the node's search: the same slots for every feature.
bool bins_fit(const NodeSearch& node, const BinSides& bins);

// The children's bins of a split whose rows `left` and `right` came from the node's `bins`: the
// smaller child's summed over its rows, the larger's the node's less those, each bin's error
// bounded by the two bins' bounds and the rounding of the difference. None when a target or weight
// is outside the range the bounds cover.
std::optional<std::pair<std::shared_ptr<BinSides>, std::shared_ptr<BinSides>>> child_bins(
    const NodeSearch& node, const BinSides& bins, RowSpan left, RowSpan right);

// Candidates at the fit's bin edges: bins 0..k and the rows without a bin go left.
std::optional<FeatureScreen> screen_histogram_feature(const NodeSearch& node, const NodeScale& scale,
                                                      std::size_t feature, std::span<const Side> bins_and_missing);

// Candidates at the fit's bin edges from bins that are differences, each side's totals known within
// the feature's summed bin errors plus the rounding of the side's sum of bins: each side's screened
// loss then within perturbed_loss_error of its exact deviation, its value within
// estimate_value_within of the evaluator's.
std::optional<FeatureScreen> screen_subtracted_feature(const NodeSearch& node, const NodeScale& scale,
                                                       std::size_t feature, std::span<const Side> bins_and_missing,
                                                       const std::array<double, 4>& bin_error);

}  // namespace screened
}  // namespace velquarion
