// The exact splitter's screened search of one node: its first pass, each feature's candidates from
// the node's rows in value order (hard cuts here, soft ones by the soft-routing screen), and the
// children's rows in value order.
#include "core/tree/builder/screened_exact.h"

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
#include "core/tree/builder/midpoint.h"
#include "core/tree/builder/soft_screen.h"
#include "core/tree/routing.h"

namespace velquarion::screened {
namespace {

// Candidates under hard routing: the running totals of the first i values left (with the missing
// rows), of the rest right, for each cut i between distinct values. Writes the bounds of the cuts
// the evaluator may accept (in threshold order) and their indices into `cuts` to the first entries
// of `bounds` and `kept` (each at least as long as `cuts`), and returns how many; the thresholds are
// left to the few within reach.
std::size_t screen_hard_cuts(std::span<const SortedEntry> entries, const Side& missing, std::span<const Side> lefts,
                             std::span<const std::size_t> cuts, int sign, const NodeScale& scale, Screened* bounds,
                             std::size_t* kept) {
  Side right;
  std::size_t p = entries.size();
  std::size_t taken = 0;
  // Adding no missing rows leaves the totals' bits as they are (none of them is −0).
  const bool any_missing = missing.count != 0;
  for (std::size_t j = cuts.size(); j-- > 0;) {
    const std::size_t i = cuts[j];
    for (; p > i; --p) right.add(entries[p - 1].w, entries[p - 1].z);
    if (right.count < scale.min_rows) continue;
    if (missing.count + lefts[j].count < scale.min_rows) break;  // fewer still at every cut before
    const Side& left = any_missing ? missing.plus(lefts[j]) : lefts[j];
    if (sign == 0) {
      // screen_candidate without a constraint to check, in the loop.
      const double gain = scale.parent_loss - screened_loss(left) - screened_loss(right);
      bounds[taken] = Screened{gain - scale.gain_error, gain + scale.gain_error, true};
      kept[taken++] = j;
    } else if (auto screened = screen_candidate(left, right, sign, scale)) {
      bounds[taken] = *screened;
      kept[taken++] = j;
    }
  }
  std::reverse(bounds, bounds + taken);
  std::reverse(kept, kept + taken);
  return taken;
}

// The node's rows in value order as its parent's search handed them down; none when it handed
// none, or they were made for other rows.
const NodeValueOrder* handed_value_order(const NodeSearch& node) {
  const NodeValueOrder* handed = node.value_order;
  if (handed == nullptr || handed->rows != node.rows.size() ||
      handed->positions.size() != node.context.exact_axis.size()) {
    return nullptr;
  }
  return handed;
}

}  // namespace

std::optional<FeatureScreen> screen_exact_feature(const NodeSearch& node, const NodeScale& scale, std::size_t feature,
                                                  std::span<const std::uint8_t> node_mask,
                                                  std::span<const double> centred_and_weights, GridMemo* memo,
                                                  double other_best) {
  if (!feature_searched(node, feature)) return std::nullopt;
  const auto& presorted = node.context.exact_axis;
  if (feature >= presorted.size() || !presorted[feature]) return std::nullopt;
  if (memo != nullptr && memo->rows_kept) {
    return screen_soft_feature(node, scale, feature, std::span<const SortedEntry>(memo->entries.data(), memo->found),
                               std::span<const std::size_t>(memo->cut_positions.data(), memo->cut_count),
                               memo->missing, memo, other_best);
  }
  // The node's finite values in value order, read from the context's contiguous copy when it has
  // one, with the running totals of the rows before each cut. The buffers stay with the thread (or,
  // kept for a later screen, with the memo), so that node after node reuses memory already touched.
  thread_local std::vector<SortedEntry> own_entries;
  thread_local std::vector<Side> own_lefts;
  thread_local std::vector<std::size_t> own_cuts;
  std::vector<SortedEntry>& entry_buffer = own_entries;
  std::vector<Side>& left_buffer = own_lefts;
  std::vector<std::size_t>& cut_buffer = own_cuts;
  const std::vector<RowIndex>& order = *presorted[feature];
  const auto& copies = node.context.exact_axis_values;
  const std::vector<double>* copy =
      feature < copies.size() && copies[feature].size() == order.size() ? &copies[feature] : nullptr;
  const bool soft = soft_routing(node.settings);
  // The positions in value order of the node's rows first, without a branch per row (which the
  // mask, random in value order, would mispredict); then only those rows, each one's target and
  // weight fetched well before it is read, so that the misses, scattered over the dataset, overlap.
  // A node whose parent's search handed its rows down reads those, the same positions in the same
  // order.
  const RowIndex* in_order = nullptr;
  std::size_t in_node = 0;
  if (const NodeValueOrder* handed = handed_value_order(node); handed != nullptr && feature < handed->positions.size()) {
    in_order = handed->positions[feature].data();
    in_node = handed->positions[feature].size();
  } else {
    thread_local std::vector<RowIndex> own_positions;
    std::vector<RowIndex>& positions = own_positions;
    positions.resize(order.size());
    for (std::size_t q = 0; q < order.size(); ++q) {
      const std::size_t row = order[q];
      VQ_ASSERT(row < node_mask.size(), "row {} beyond {} mask entries", row, node_mask.size());
      positions[in_node] = static_cast<RowIndex>(q);
      in_node += node_mask[row] != 0 ? 1 : 0;
    }
    in_order = positions.data();
  }
  constexpr std::size_t kAhead = 48;
  // Written through plain pointers: a name bound to a per-thread buffer is looked up again at each
  // use that may reallocate, which would cost a call per row. The buffers only grow, so that no
  // node clears entries it is about to write.
  const auto room = [in_node](auto& buffer) {
    if (buffer.size() < in_node) buffer.resize(in_node);
    return buffer.data();
  };
  const bool keep = memo != nullptr && memo->keep_rows;
  SortedEntry* const entry_out = keep ? room(memo->entries) : room(entry_buffer);
  std::size_t* const cut_out = keep ? room(memo->cut_positions) : room(cut_buffer);
  Side* const left_out = soft ? nullptr : room(left_buffer);
  const RowIndex* const order_rows = order.data();
  const double* const values = copy != nullptr ? copy->data() : nullptr;
  const double* const centred = centred_and_weights.data();
  std::size_t found = 0;
  std::size_t cut_count = 0;
  Side running;
  for (std::size_t k = 0; k < in_node; ++k) {
    if (k + kAhead < in_node) __builtin_prefetch(centred + 2 * order_rows[in_order[k + kAhead]]);
    const std::size_t q = in_order[k];
    const std::size_t row = order_rows[q];
    const double v = values != nullptr ? values[q] : node.dataset.value_at(row, feature);
    if (!std::isfinite(v)) continue;
    const SortedEntry entry{v, centred[2 * row], centred[2 * row + 1]};
    if (found != 0 && entry_out[found - 1].x != v) {
      cut_out[cut_count] = found;
      if (!soft) left_out[cut_count] = running;
      ++cut_count;
    }
    entry_out[found++] = entry;
    if (!soft) running.add(entry.w, entry.z);  // the hard cuts' left totals only
  }
  const std::span<const SortedEntry> entries(entry_out, found);
  const std::span<const std::size_t> cuts(cut_out, cut_count);
  const std::span<const Side> lefts(left_out, soft ? 0 : cut_count);
  if (entries.size() < 2) return std::nullopt;
  // The presorted rows are the finite ones, so the node's other rows have no finite value.
  const Side missing = entries.size() < node.rows.size() ? missing_side(node, scale, feature) : Side{};
  if (soft) {
    if (memo != nullptr && memo->keep_rows) {
      memo->rows_kept = true;
      memo->found = found;
      memo->cut_count = cut_count;
      memo->missing = missing;
    }
    return screen_soft_feature(node, scale, feature, entries, cuts, missing, memo, other_best);
  }
  thread_local std::vector<Screened> bounds;
  thread_local std::vector<std::size_t> kept;
  if (bounds.size() < cuts.size()) bounds.resize(cuts.size());
  if (kept.size() < cuts.size()) kept.resize(cuts.size());
  Screened* const bound_out = bounds.data();
  std::size_t* const kept_out = kept.data();
  const std::size_t taken =
      screen_hard_cuts(entries, missing, lefts, cuts, constraint_of(node.settings, feature), scale, bound_out, kept_out);
  return feature_screen_of(feature, std::span<const Screened>(bound_out, taken), [&](std::size_t k) {
    const std::size_t i = cuts[kept_out[k]];
    return Candidate{midpoint_threshold(entries[i - 1].x, entries[i].x), bound_out[k]};
  });
}

std::optional<NodeScale> exact_pass(const NodeSearch& node, double parent_loss, NodeOrder& order,
                                    std::span<double> centred_and_weights) {
  if (!std::isfinite(parent_loss)) return std::nullopt;
  const double centre = head_centre(node);
  const RowSpan rows = node.rows;
  const std::size_t pieces = std::max<std::size_t>((rows.size() + kPassPiece - 1) / kPassPiece, 1);
  const std::span<double> ys = order.filled_y();
  const std::span<double> ws = order.filled_w();
  std::vector<PieceTotals> piece_totals(pieces);
  parallel_for(pieces, [&](std::size_t piece) {
    PieceTotals& totals = piece_totals[piece];
    const std::size_t end = std::min(rows.size(), (piece + 1) * kPassPiece);
    for (std::size_t i = piece * kPassPiece; i < end; ++i) {
      const std::size_t row = rows[i];
      double y = 0.0;
      double w = 0.0;
      if (!take_row(node, row, i, true, ys, ws, totals, y, w)) return;
      const double z = y - centre;
      totals.node.add(w, z);
      centred_and_weights[2 * row] = z;
      centred_and_weights[2 * row + 1] = w;
    }
  });
  return scale_of_pieces(node, parent_loss, centre, piece_totals);
}

void hand_down_value_orders(const NodeSearch& node, SplitCandidate& split) {
  if (!node.children_may_split) return;
  const std::size_t enough = 2 * node.settings.min_samples_leaf;
  const bool to_left = split.left_rows.size() >= enough && split.left_rows.size() >= 2;
  const bool to_right = split.right_rows.size() >= enough && split.right_rows.size() >= 2;
  if (!to_left && !to_right) return;
  const auto& presorted = node.context.exact_axis;
  const NodeValueOrder* handed = handed_value_order(node);
  // Bit 0: the row goes left; bit 1: right. Zeros again before the lease goes back.
  BuildScratch::Lease<std::uint8_t> lease(node.scratch, node.dataset.rows());
  std::uint8_t* const sides = lease->data();
  for (std::size_t row : split.left_rows) sides[row] |= 1;
  for (std::size_t row : split.right_rows) sides[row] |= 2;
  auto left = std::make_shared<NodeValueOrder>();
  auto right = std::make_shared<NodeValueOrder>();
  left->rows = split.left_rows.size();
  right->rows = split.right_rows.size();
  left->positions.resize(presorted.size());
  right->positions.resize(presorted.size());
  parallel_for(presorted.size(), [&](std::size_t f) {
    if (!presorted[f]) return;
    const std::vector<RowIndex>& order = *presorted[f];
    const std::span<const RowIndex> from =
        handed != nullptr ? std::span<const RowIndex>(handed->positions[f]) : std::span<const RowIndex>{};
    const std::size_t n = handed != nullptr ? from.size() : order.size();
    // Both children written at once without a branch per row (the sides, random in value order,
    // would mispredict), then copied out at their lengths.
    thread_local std::vector<RowIndex> both;
    if (both.size() < 2 * n) both.resize(2 * n);
    RowIndex* const l_out = both.data();
    RowIndex* const r_out = both.data() + n;
    std::size_t l = 0;
    std::size_t r = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const RowIndex q = handed != nullptr ? from[k] : static_cast<RowIndex>(k);
      const std::uint8_t side = sides[order[q]];
      l_out[l] = q;
      r_out[r] = q;
      l += side & 1;
      r += side >> 1;
    }
    if (to_left) left->positions[f].assign(l_out, l_out + l);
    if (to_right) right->positions[f].assign(r_out, r_out + r);
  });
  for (std::size_t row : split.left_rows) sides[row] = 0;
  for (std::size_t row : split.right_rows) sides[row] = 0;
  if (to_left) split.left_value_order = std::move(left);
  if (to_right) split.right_value_order = std::move(right);
}

}  // namespace velquarion::screened
