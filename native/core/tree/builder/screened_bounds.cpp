// The screened searches' shared bounds, out of line where a node or a feature asks for them once:
// a node's scale from its totals or its first pass's pieces, the reach of a replacement chain, and a
// feature's screen from its candidates.
#include "core/tree/builder/screened_bounds.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velquarion::screened {

NodeScale scale_from_totals(const NodeSearch& node, double parent_loss, double centre, const Side& total,
                            double wyy_sum) {
  NodeScale scale{centre, constant_lambda(node.settings), parent_loss, node.settings.min_samples_leaf, 0.0};
  const double n = static_cast<double>(node.rows.size());
  const double g = gamma(n + 4.0);
  scale.side_gamma = g;
  const double q_high = total.q * (1.0 + 3.0 * g);  // bounds Σ ω z² of either side
  const double y_high = wyy_sum * (1.0 + 3.0 * g);  // bounds Σ ω y², and so (Σ ω |y|)² / Σ ω
  // Per side: the screen's (4γ + 6u)·Q* + u·|D̂| (|D̂| ≤ Q*), the evaluator's γ·D* + (1 + γ)·W·ε².
  const double screen = (5.0 * g + 12.0 * kUnitRoundoff) * q_high;
  const double evaluator = g * (q_high + screen) + 40.0 * g * g * y_high;
  const double sides = 2.0 * (screen + evaluator);
  scale.gain_error =
      1.01 * (sides + 4.2 * kUnitRoundoff * (std::fabs(parent_loss) + 2.0 * q_high + sides)) + kSlack * (n + 1.0) + 1e-300;
  return scale;
}

std::vector<std::uint8_t> within_reach(std::span<const Screened> entries) {
  std::vector<std::uint8_t> marked(entries.size(), 0);
  double tau = -kInfinity;
  bool any_sure = false;
  for (const Screened& e : entries) {
    if (e.sure && (!any_sure || e.lo > tau)) tau = e.lo;
    any_sure = any_sure || e.sure;
  }
  if (!any_sure) {
    std::fill(marked.begin(), marked.end(), 1);
    return marked;
  }
  // The entries taken in decreasing order of upper bound, each lowering τ to its lower bound, stop at
  // the first out of reach: every later one has a lower bound on its gain still, and τ no longer
  // falls. A pass that takes every entry within reach of τ takes a run of that order from its
  // start (reaching τ only grows with the upper bound), so passes that lower τ to the lowest lower
  // bound taken, until one lowers nothing, take the same run; a pass reads the entries in place,
  // which costs far less than ordering them. When a few passes have not settled it, the order is
  // built over the entries still left (a heap), in time that grows with the entries taken. A bound
  // that is not a number falls back on the passes, whose comparisons treat it as they always have.
  const bool numbers = std::none_of(entries.begin(), entries.end(),
                                    [](const Screened& e) { return std::isnan(e.lo) || std::isnan(e.hi); });
  constexpr int kPasses = 4;
  for (int pass = 0; !numbers || pass < kPasses; ++pass) {
    double lowest = tau;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (marked[i] != 0 || !reaches(entries[i].hi, tau)) continue;
      marked[i] = 1;
      lowest = std::min(lowest, entries[i].lo);
    }
    if (!(lowest < tau)) return marked;
    tau = lowest;
  }
  std::vector<std::size_t> heap;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (marked[i] == 0) heap.push_back(i);
  }
  const auto lower_hi = [&](std::size_t a, std::size_t b) { return entries[a].hi < entries[b].hi; };
  std::make_heap(heap.begin(), heap.end(), lower_hi);
  auto end = heap.end();
  while (end != heap.begin()) {
    const std::size_t top = heap.front();
    if (!reaches(entries[top].hi, tau)) break;
    marked[top] = 1;
    tau = std::min(tau, entries[top].lo);
    std::pop_heap(heap.begin(), end, lower_hi);
    --end;
  }
  return marked;
}

std::optional<FeatureScreen> feature_screen(std::size_t feature, std::span<const Candidate> candidates) {
  thread_local std::vector<Screened> bounds;
  bounds.resize(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) bounds[i] = candidates[i].bounds;
  return feature_screen_of(feature, bounds, [&](std::size_t i) { return candidates[i]; });
}

Side missing_side(const NodeSearch& node, const NodeScale& scale, std::size_t feature) {
  Side side;
  for (std::size_t row : node.rows) {
    if (!std::isfinite(node.dataset.value_at(row, feature))) side.add(node.weights[row], node.targets[row] - scale.centre);
  }
  return side;
}

double head_centre(const NodeSearch& node) {
  constexpr std::size_t kCentreRows = 64;
  double w_head = 0.0;
  double wy_head = 0.0;
  for (std::size_t i = 0; i < std::min(node.rows.size(), kCentreRows); ++i) {
    w_head += node.weights[node.rows[i]];
    wy_head += node.weights[node.rows[i]] * node.targets[node.rows[i]];
  }
  return w_head > 0.0 && std::isfinite(wy_head / w_head) ? wy_head / w_head : 0.0;
}

std::optional<NodeScale> scale_of_pieces(const NodeSearch& node, double parent_loss, double centre,
                                         std::span<const PieceTotals> pieces) {
  Side node_totals;
  double wyy_sum = 0.0;
  for (const PieceTotals& piece : pieces) {
    if (!piece.in_range) return std::nullopt;
    node_totals = node_totals.plus(piece.node);
    wyy_sum += piece.wyy;
  }
  return scale_from_totals(node, parent_loss, centre, node_totals, wyy_sum);
}

}  // namespace velquarion::screened
