// Gradient histograms of the histogram split search: accumulation of a node's rows into per-bin
// sums, the scan of each binned feature for its best threshold bin, and the materialisation of the
// winner, whose children receive their rows and, where they can still split, histograms from one
// accumulation over the smaller child and a subtraction from the parent. Used by the histogram
// axis search; the bins themselves are made once per fit (binning.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/tree/builder/row_list.h"
#include "core/tree/builder/records.h"
#include "core/tree/builder/tree_settings.h"

namespace velquarion {

// Sets every bin of `histogram` to the sums of `rows` (weights w, targets y); its stride is the bin count
// the codes were made with. From 32768 rows, when every feature is binned, the rows are cut into
// chunks of `row_chunk_size` rows, each summed into its own histogram, which are then added in
// chunk order; otherwise every bin adds its rows in row order. Either way the features are
// independent, so nodes with enough work split them across the pool without changing a bit.
// `scratch` (optional) lends the chunk sums and remembers whether a weights array is all 1;
// `threads` (0: the whole pool) is how many of the pool's threads the node may keep busy.
void accumulate_histogram(const SplitSearchContext& context, RowSpan rows,
                          std::span<const double> targets, std::span<const double> weights, Histogram& histogram,
                          BuildScratch* scratch = nullptr, std::size_t threads = 0);

// A step that makes the targets of the rows at positions [begin, end) of a node's row list.
using PrepareRows = std::function<void(std::size_t begin, std::size_t end)>;

// accumulate_histogram at the whole pool, where the targets are not made yet: `prepare` makes those
// of each row chunk on the thread that then adds them, while they are still in its caches. Every
// position of `rows` is prepared once, before any of its targets is read.
void accumulate_histogram_prepared(const SplitSearchContext& context, RowSpan rows,
                                   std::span<const double> targets, std::span<const double> weights,
                                   Histogram& histogram, BuildScratch* scratch, const PrepareRows& prepare);

// The best threshold bin of binned feature `feature`: gain parent − sse(left) − sse(right) over
// every bin boundary with at least `min_samples_leaf` rows on each side (a parent loss of exactly
// 0 is replaced by the loss of the feature's totals). `totals`, when given, stand for the sum of
// the feature's bins.
std::optional<BinSplitCandidate> score_binned_feature(const SplitSearchContext& context, std::size_t feature,
                                                      const Histogram& histogram, double parent_loss,
                                                      const std::optional<NodeTotals>& totals,
                                                      std::size_t min_samples_leaf);

// score_binned_feature over `features` in order (those the interaction constraints admit).
std::vector<BinSplitCandidate> score_binned_features_in_order(const SplitSearchContext& context,
                                                              const TreeSettings& settings,
                                                              std::span<const std::size_t> features,
                                                              std::span<const std::uint64_t> used_features,
                                                              const Histogram& histogram, double parent_loss,
                                                              const std::optional<NodeTotals>& totals);

// Scores every binned feature (in parallel from 8192 bins in all) and folds the results by feature into
// `slot`: a candidate must beat the node's running best and the slot's candidate.
void histogram_all_features(const SplitSearchContext& context, const TreeSettings& settings,
                            const Histogram& histogram, double parent_loss,
                            std::span<const std::uint64_t> used_features,
                            const std::optional<SplitCandidate>& running_best,
                            std::optional<BinSplitCandidate>& slot);

// The larger child's histogram: the parent's minus the smaller child's, bin by bin; the second
// form writes it into `larger`'s storage (resized to the parent's), which may be `parent` itself.
Histogram subtract_sibling_histogram(const Histogram& parent, const Histogram& smaller);
void subtract_sibling_histogram(const Histogram& parent, const Histogram& smaller, Histogram& larger);

// Turns the slot's candidate (taken out of the slot) into the node's running best when it beats
// it: both children finished as leaves when a per-row output is given and every feature is
// binned (their rows' values written there, or the node's place in `row_places`), else the
// partitioned rows with, when the children may split and are large enough, their histograms. `spendable`, when it is `node_histogram`, is
// given up: the larger child's histogram is subtracted in its storage and moved out of it.
// Timed under the fit stage "materialize".
void materialize_histogram_split(std::optional<BinSplitCandidate>& slot, const SplitSearchContext& context,
                                 RowSpan rows, std::span<const double> targets,
                                 std::span<const double> weights, double constant_lambda_l2,
                                 const Histogram* node_histogram, std::size_t min_samples_leaf,
                                 bool children_may_split, std::span<double> row_values,
                                 std::optional<SplitCandidate>& running_best, BuildScratch* scratch = nullptr,
                                 std::size_t threads = 0, Histogram* spendable = nullptr,
                                 RowPlaces* row_places = nullptr);

}  // namespace velquarion
