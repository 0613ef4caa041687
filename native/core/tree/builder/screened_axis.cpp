// The screened axis searches' entries: whether they apply, and the exact and histogram searches of
// one node, each choosing among its features' screens.
#include "core/tree/builder/screened_axis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "common/pool.h"
#include "core/tree/builder/screened_bins.h"
#include "core/tree/builder/screened_bounds.h"
#include "core/tree/builder/screened_exact.h"
#include "core/tree/builder/screened_node_order.h"
#include "core/tree/builder/screened_winner.h"
#include "core/tree/builder/smooth_bands.h"

namespace velquarion {

bool screened_axis_applies(const TreeSettings& settings) {
  const GraphSplitRegularization* graph = settings.graph_split_regularization;
  return squared_error_loss(settings) && (graph == nullptr || graph->lambda == 0.0) &&
         (!settings.monotonic_constraints.empty() || soft_routing(settings));
}

bool search_screened_exact_axis(const NodeSearch& node, double parent_loss, std::span<const std::uint8_t> node_mask,
                                std::optional<SplitCandidate>& best) {
  using namespace screened;
  NodeOrder order(node, false);
  BuildScratch::Lease<double> lease(node.scratch, 2 * node.dataset.rows());
  const std::span<double> centred_and_weights(*lease);
  // The lease's zeros back where the pass wrote: in pieces on the pool once the screens are done, on
  // this thread if the search ends before.
  struct Restore {
    const NodeSearch& node;
    std::span<double> values;
    bool done = false;
    void piece(std::size_t begin, std::size_t end) const {
      for (std::size_t p = begin; p < end; ++p) {
        values[2 * node.rows[p]] = 0.0;
        values[2 * node.rows[p] + 1] = 0.0;
      }
    }
    ~Restore() {
      if (!done) piece(0, node.rows.size());
    }
  } restore{node, centred_and_weights};
  const auto scale = exact_pass(node, parent_loss, order, centred_and_weights);
  if (!scale) return false;
  const std::size_t cols = node.dataset.cols();
  // Under a kernel whose judgements sum band rows, every feature's grid first, so that each
  // feature stops refining below what the best of them surely reaches; a feature left partial that
  // can still sway the features' chain is then screened in full. The linear kernel's judgements
  // read a few running totals: each feature is screened in full at once, which costs less than
  // gathering its rows a second time.
  double other_best = -kInfinity;
  const TreeSettings& settings = node.settings;
  std::vector<GridMemo> memos(cols);
  std::vector<std::optional<FeatureScreen>> grids;
  if (soft_routing(settings) && banded_kernel(settings) && settings.fuzzy_kernel != FuzzyKernel::Linear) {
    for (GridMemo& memo : memos) memo.keep_rows = true;
    grids = parallel_map(cols, [&](std::size_t f) {
      return screen_exact_feature(node, *scale, f, node_mask, centred_and_weights, &memos[f], kInfinity);
    });
    for (const auto& grid : grids) {
      if (grid && grid->winner.sure) other_best = std::max(other_best, grid->winner.lo);
    }
    if (best) other_best = std::max(other_best, best->gain);
    other_best -= 4.0 * scale->gain_error + 4.0 * kChallengerMargin;
  }
  // A feature whose grid settled it, or whose every bound stays out of reach of the bar, gets from
  // the screen with the bar what its grid gave: the same judged thresholds, nothing refined.
  auto screens = parallel_map(cols, [&](std::size_t f) -> std::optional<FeatureScreen> {
    if (!grids.empty() && (!grids[f] || !grids[f]->partial || !reaches(grids[f]->winner.hi, other_best))) return grids[f];
    return screen_exact_feature(node, *scale, f, node_mask, centred_and_weights, &memos[f], other_best);
  });
  for (;;) {
    std::vector<std::size_t> unsettled;
    for (std::size_t f : features_in_reach(screens, best)) {
      if (screens[f]->partial) unsettled.push_back(f);
    }
    if (unsettled.empty()) break;
    auto full = parallel_map(unsettled.size(), [&](std::size_t i) {
      return screen_exact_feature(node, *scale, unsettled[i], node_mask, centred_and_weights, &memos[unsettled[i]]);
    });
    for (std::size_t i = 0; i < unsettled.size(); ++i) screens[unsettled[i]] = std::move(full[i]);
  }
  parallel_for_chunks(node.rows.size(), kPassPiece, [&](std::size_t begin, std::size_t end) { restore.piece(begin, end); });
  restore.done = true;
  if (fold_screens(node, *scale, order, std::move(screens), false, nullptr, best)) hand_down_value_orders(node, *best);
  return true;
}

bool search_screened_histogram_axis(const NodeSearch& node, double parent_loss, std::optional<SplitCandidate>& best) {
  using namespace screened;
  const SplitSearchContext& context = node.context;
  if (soft_routing(node.settings)) return false;
  if (context.feature_bins.size() < node.dataset.cols()) return false;
  NodeOrder order(node, false);
  const BinSides* handed =
      node.screened_bins != nullptr && bins_fit(node, *node.screened_bins) ? node.screened_bins : nullptr;
  BinSides own;
  const auto scale = histogram_pass(node, parent_loss, order, handed, own);
  if (!scale) return false;
  const BinSides& sides = handed != nullptr ? *handed : own;
  // A few hundred candidates a feature: screened on this thread.
  std::vector<std::optional<FeatureScreen>> screens(node.dataset.cols());
  for (std::size_t f = 0; f < screens.size(); ++f) {
    // A column without bins (constant, or with no finite value) has no threshold in any node, as
    // the general path finds from the node's own values: it offers nothing.
    if (sparse_set_feature(node.dataset, f) || !context.feature_bins[f]) continue;
    screens[f] = sides.subtracted ? screen_subtracted_feature(node, *scale, f, sides.feature(f), sides.error[f])
                                  : screen_histogram_feature(node, *scale, f, sides.feature(f));
  }
  fold_screens(node, *scale, order, std::move(screens), true, &sides, best);
  return true;
}

}  // namespace velquarion
