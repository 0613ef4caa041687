// The records the split search exchanges: the per-fit `SplitSearchContext`, a node's build
// request, the best split found for a node (`SplitCandidate`), the light records of the fast scans,
// the one replacement rule by which candidates compete, and the ordered fold of parallel results.
// Used by every candidate finder, the split search and the tree builder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/pool.h"
#include "core/data/dataset.h"
#include "core/tree/builder/binning.h"
#include "core/tree/builder/node_totals.h"
#include "core/tree/builder/row_list.h"
#include "core/tree/builder/scratch.h"
#include "core/tree/builder/tree_settings.h"
#include "core/tree/node.h"
#include "core/tree/split.h"

namespace velquarion {

// The bins a screened histogram search hands a child (screened_axis.cpp).
struct ScreenedBins;

// A node's screen and its features' rows placed in block order under the robust losses
// (loss_sweep.h), which a parent may ready for a child while it still sums its own split's gain.
class LossSweepNode;

// Where a boosting loop learns each row's leaf (row_places.h).
class RowPlaces;

// A node's finite rows per presorted feature in value order, as positions into
// SplitSearchContext::exact_axis (ascending), handed by a screened exact search to the children of
// the split it made, so that theirs read only their own rows (screened_axis.cpp).
struct NodeValueOrder {
  std::size_t rows = 0;  // the row count of the node it was made for
  std::vector<std::vector<RowIndex>> positions;  // per feature; empty for one without presorted rows
};

// A node's rows with a finite value per presorted feature in value order, as the loss sweep of the
// exact axis search hands them to the children of the split it made (loss_sweep.cpp), so that
// theirs read only their own rows: each entry a row's position in the node's rows, with kTied set
// where its value equals that of the entry before it.
struct NodeSweepOrder {
  static constexpr std::uint32_t kTied = std::uint32_t{1} << 31;
  std::size_t rows = 0;  // the row count of the node it was made for
  std::vector<std::vector<std::uint32_t>> entries;  // per feature, where `known`
  std::vector<std::uint8_t> known;                  // per feature: whether `entries` holds its rows
};

// Built once per fit by `build_split_search_context`, then read-only and shared by every tree.
struct SplitSearchContext {
  bool histogram_enabled = false;
  // The bins of the first AxisHistogram splitter, clamped to 2..1024; 0 without one. Every
  // histogram of the fit's fast histogram path has this stride.
  std::size_t max_bins = 0;
  // Per dense feature (only with an Auto or Axis splitter): the rows with a finite value, by value
  // ascending (total order), ties by row; absent for a feature without a finite value.
  std::vector<std::optional<std::vector<RowIndex>>> exact_axis;
  // The values in the order of `exact_axis`, so that scans read them contiguously (reading them
  // through the rows instead would gather each from a different row of the matrix); only where the
  // fit's searches read them (CodeForms::presorted_values), else empty.
  std::vector<std::vector<double>> exact_axis_values;
  // Per feature of `exact_axis`: which of its values equal the one before (SortedFiniteColumn::ties),
  // all the light exact search reads of them; it reads the two values around its winning cut only.
  std::vector<std::vector<std::uint64_t>> exact_axis_ties;
  // Per dense feature, with histogram_enabled; each feature's own column of codes only where the
  // fit's searches read one (CodeForms).
  std::vector<std::optional<FeatureBins>> feature_bins;
  // Rows × cols, row-major; 65535 without bins. When every feature is binned with at most 256 bins,
  // the same codes one byte each in `narrow_codes` instead (this one empty), since a child's rows read
  // their codes scattered over the matrix. Both empty where the fit's searches read no histograms.
  std::vector<std::uint16_t> binned_codes;
  std::vector<std::uint8_t> narrow_codes;
  std::vector<std::size_t> binned_features;               // ascending
  bool all_binned = false;

  // The codes of binned feature `feature`: its own column where the fit keeps one, else its column
  // of the matrix.
  FeatureCodes feature_codes(std::size_t feature) const;
};

// The best split found for a node, with what the producer already knows of the children.
struct SplitCandidate {
  SplitCandidate(Split split, double gain) : split(std::move(split)), gain(gain) {}

  Split split;
  double gain = 0.0;
  RowList left_rows;
  RowList right_rows;
  // Soft routing only: the children's own weights arrays (dataset length); absent means the node's
  // weights array is reused.
  std::shared_ptr<const std::vector<double>> left_weights;
  std::shared_ptr<const std::vector<double>> right_weights;
  std::optional<NodeTotals> left_totals;
  std::optional<NodeTotals> right_totals;
  // Each child's loss as its own search would sum it (NodeRequest::known_loss), when the search that
  // chose the split summed it already.
  std::optional<double> left_loss;
  std::optional<double> right_loss;
  // Under monotone constraints at bin edges, each child's bins as the screened search sums them.
  std::shared_ptr<const ScreenedBins> left_bins;
  std::shared_ptr<const ScreenedBins> right_bins;
  // Under a screened exact search, each child's rows in value order (NodeRequest::value_order).
  std::shared_ptr<const NodeValueOrder> left_value_order;
  std::shared_ptr<const NodeValueOrder> right_value_order;
  // Under the loss sweep of the exact axis search, the same for each child (NodeRequest::sweep_order).
  std::shared_ptr<const NodeSweepOrder> left_sweep_order;
  std::shared_ptr<const NodeSweepOrder> right_sweep_order;
  // Under the robust losses' histogram search, each child's search readied from the rows and target
  // order above while the split's gain was summed (NodeRequest::prepared).
  std::shared_ptr<const LossSweepNode> left_prepared;
  std::shared_ptr<const LossSweepNode> right_prepared;
  std::optional<Histogram> left_histogram;
  std::optional<Histogram> right_histogram;
  // Both children already finished as leaves (present together or not at all).
  std::optional<Node> left_leaf;
  std::optional<Node> right_leaf;
  // Each child's target order (NodeRequest::target_order), when the search that chose the split
  // knew the node's; empty otherwise.
  std::vector<std::uint32_t> left_target_order;
  std::vector<std::uint32_t> right_target_order;
};

// What one level of the tree builder receives for a node.
struct NodeRequest {
  RowList rows;  // dataset rows, no duplicates
  std::span<const double> weights;                         // dataset length
  std::shared_ptr<const std::vector<double>> weights_owner;  // keeps a child's own weights alive
  std::size_t depth = 0;
  double lower_bound = -std::numeric_limits<double>::infinity();
  double upper_bound = std::numeric_limits<double>::infinity();
  std::optional<NodeTotals> totals;
  std::optional<Histogram> histogram;
  // The node's loss bit for bit as find_best_split would sum it over `rows`, when its parent's search
  // summed it in judging the split; absent otherwise.
  std::optional<double> known_loss;
  std::shared_ptr<const ScreenedBins> screened_bins;  // as SplitCandidate::left_bins, when handed down
  std::shared_ptr<const NodeValueOrder> value_order;  // as SplitCandidate::left_value_order, when handed down
  std::shared_ptr<const NodeSweepOrder> sweep_order;  // as SplitCandidate::left_sweep_order, when handed down
  std::shared_ptr<const LossSweepNode> prepared;      // as SplitCandidate::left_prepared, when handed down
  std::vector<std::uint64_t> used_features;  // ascending, distinct
  // The pool threads this node's subtree can count on while its siblings' subtrees grow beside it;
  // 0: the whole pool. Only decides how finely the node's work is cut, never a result.
  std::size_t threads = 0;
  // Under the L1, quantile and Huber losses with hard routing, the positions in `rows` of the rows of
  // positive weight ascending by target, ties in row order, as the parent's search handed them down
  // (filtered from its own); empty when unknown. Saves sorting the node's targets again.
  std::vector<std::uint32_t> target_order;
};

// The inputs of one node's split search, shared by every candidate finder.
struct NodeSearch {
  const TreeSettings& settings;
  const Dataset& dataset;
  std::span<const double> targets;
  std::span<const double> weights;  // the node's weights array (dataset length)
  RowSpan rows;
  const SplitSearchContext& context;
  const Histogram* node_histogram = nullptr;  // handed down by the parent's split, if any
  bool children_may_split = false;
  std::span<double> row_values;  // the per-row output when the search may write it; empty otherwise
  std::span<const std::uint64_t> used_features;
  BuildScratch* scratch = nullptr;  // the tree's reusable buffers; none: each search allocates its own
  std::size_t threads = 0;          // as NodeRequest::threads
  // node_histogram when nothing reads it after the node's histogram search, which may then reuse
  // its storage for a child's histogram.
  Histogram* spent_histogram = nullptr;
  std::span<const std::uint32_t> target_order = {};  // as NodeRequest::target_order
  std::optional<double> known_loss = std::nullopt;  // as NodeRequest::known_loss
  const ScreenedBins* screened_bins = nullptr;      // as NodeRequest::screened_bins
  const NodeValueOrder* value_order = nullptr;      // as NodeRequest::value_order
  const NodeSweepOrder* sweep_order = nullptr;      // as NodeRequest::sweep_order
  const LossSweepNode* prepared = nullptr;          // as NodeRequest::prepared
  // The per-row output in place of `row_values`, under the same rule; none otherwise.
  RowPlaces* row_places = nullptr;
};

// Light record of the exact axis fast path: Axis {feature, threshold, missing_goes_left true}.
struct ExactAxisCandidate {
  std::size_t feature = 0;
  double threshold = 0.0;
  double gain = 0.0;
  std::size_t last_left_position = 0;
  std::size_t left_count = 0;
  std::size_t right_count = 0;
};

// Light record of the histogram scans: rows whose code is at most `bin` go left.
struct BinSplitCandidate {
  std::size_t feature = 0;
  double threshold = 0.0;  // the edge of the last left bin
  double gain = 0.0;
  std::size_t bin = 0;
  std::size_t left_count = 0;
  std::size_t right_count = 0;
  NodeTotals left_totals;
  NodeTotals right_totals;
};

// A (key, row) entry of a sorted key list.
struct KeyedRow {
  double key = 0.0;
  std::size_t row = 0;
};

// Light record of the 2-D sweeps, with the sorted key list it ran over.
struct SweepCandidate {
  explicit SweepCandidate(Split split) : split(std::move(split)) {}

  Split split;
  double gain = 0.0;
  std::size_t last_left_position = 0;
  std::size_t left_count = 0;
  std::size_t right_count = 0;
  NodeTotals left_totals;
  NodeTotals right_totals;
  std::vector<KeyedRow> keys;
  std::array<std::size_t, 3> order_key{};  // (x_feature, y_feature, direction); direction 0 for Gaussian2D
};

inline Split axis_split(std::size_t feature, double threshold) {
  return AxisSplit{feature, threshold, true};
}

// Sorts a key list by key in the total order of floats, equal keys by row.
void sort_keyed_rows(std::vector<KeyedRow>& keys);

// The margin by which a challenger's gain must pass the best's to replace it; the screened
// searches widen their bounds by it so that they keep every candidate the rule could choose.
inline constexpr double kChallengerMargin = 1e-12;

// Whether a challenger (split, gain) replaces a best (split, gain): a 2-D split displacing a
// non-2-D one needs a gain above best + 0.1 × max(|best|, 1e-12); otherwise a gain above
// best + 1e-12 wins, and two periodic intervals within 1e-12 of each other go to the narrower by
// more than 1e-12. A NaN gain never wins.
bool challenger_wins(const Split& challenger, double gain, const Split& best, double best_gain);

// The replacement rule on optional candidates; a challenger with a NaN gain is dropped even
// against no best, so that an unusable candidate can never block a later one.
void keep_better_candidate(std::optional<SplitCandidate>& best, std::optional<SplitCandidate> challenger);

// The same rule on light (split, gain) pairs.
struct LightSplit {
  Split split;
  double gain = 0.0;
};
void keep_better_light_candidate(std::optional<LightSplit>& best, std::optional<LightSplit> challenger);

// The fold of a parallel search: result(i) for every work item in parallel (items are generated
// in ascending key order, so collection order is key order), then each present candidate offered
// to `best` in that order.
template <class Result>
void fold_parallel_candidates(std::size_t items, Result&& result, std::optional<SplitCandidate>& best) {
  std::vector<std::optional<SplitCandidate>> found = parallel_map(items, std::forward<Result>(result));
  for (auto& candidate : found) keep_better_candidate(best, std::move(candidate));
}

}  // namespace velquarion
