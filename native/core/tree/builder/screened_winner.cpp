// The resolution of the features' winners in node order, a soft winner's children, and a hard
// winner's rows parted by their sides.
#include "core/tree/builder/screened_winner.h"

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
#include "core/tree/builder/leaf_constraints.h"
#include "core/tree/routing.h"

namespace velquarion::screened {
namespace {

// Where the node's rows go at a feature's candidates: by the feature's values in node order, or,
// at bin edges, by its codes (a finite value is at most edge k exactly when its code is at most k;
// a row without a bin has no finite value and goes left), which read far less memory.
class FeatureRoute {
 public:
  static FeatureRoute by_values(const NodeSearch& node, std::size_t feature) {
    FeatureRoute route;
    route.values_.resize(node.rows.size());
    parallel_for_chunks(node.rows.size(), kPassPiece, [&](std::size_t begin, std::size_t end) {
      for (std::size_t p = begin; p < end; ++p) route.values_[p] = node.dataset.value_at(node.rows[p], feature);
    });
    return route;
  }
  static FeatureRoute by_bins(const NodeSearch& node, std::size_t feature) {
    if (node.context.feature_bins[feature]->codes.size() != node.dataset.rows()) return by_values(node, feature);
    FeatureRoute route;
    route.rows_ = node.rows;
    route.codes_ = node.context.feature_bins[feature]->codes;
    return route;
  }

  std::span<const double> values() const { return values_; }

  // Whether the node's p-th row goes left at `candidate`.
  auto goes_left(const Candidate& candidate) const {
    return [this, t = candidate.threshold, k = candidate.bin](std::size_t p) {
      if (codes_.empty()) return std::isfinite(values_[p]) ? values_[p] <= t : true;
      const std::uint16_t code = codes_[rows_[p]];
      return code <= k || code == kNoBin;
    };
  }

 private:
  std::vector<double> values_;
  RowSpan rows_;
  std::span<const std::uint16_t> codes_;
};

// The sides of a hard winner's rows (1: left) and its children's sums.
struct WinnerSides {
  std::vector<std::uint8_t> sides;
  NodeOrder::ChildSums children;
};

// The winner of one feature's candidates as the evaluator's chain picks it, judging exactly only
// the candidates within reach; under hard routing `winner` gets its rows' sides and losses.
std::optional<LightSplit> resolve_feature(const NodeSearch& node, const NodeScale& scale, const NodeOrder& order,
                                          const FeatureScreen& screen, const FeatureRoute& route,
                                          WinnerSides& winner) {
  const TreeSettings& settings = node.settings;
  const bool soft = soft_routing(settings);
  const int sign = constraint_of(settings, screen.feature);
  std::optional<LightSplit> best;
  std::vector<std::uint8_t> sides;
  // Each soft judgement is a pass over the node's rows, so they run side by side; the chain then
  // takes them in threshold order, as it would one by one.
  std::vector<std::optional<double>> soft_gains;
  if (soft) {
    soft_gains = parallel_map(screen.in_reach.size(), [&](std::size_t i) {
      return order.soft_gain(route.values(), screen.in_reach[i].threshold, settings.fuzzy_bandwidth,
                             settings.fuzzy_kernel, scale);
    });
  }
  for (std::size_t i = 0; i < screen.in_reach.size(); ++i) {
    const Candidate& candidate = screen.in_reach[i];
    const double t = candidate.threshold;
    NodeOrder::ChildSums children;
    const std::optional<double> gain =
        soft ? soft_gains[i] : order.hard_gain(route.goes_left(candidate), sign, scale, sides, children);
    if (!gain) continue;
    Split split = axis_split(screen.feature, t);
    if (soft) split = Split(FuzzySplit{std::move(split), settings.fuzzy_bandwidth, settings.fuzzy_kernel});
    keep_better_light_candidate(best, LightSplit{std::move(split), *gain});
    // A candidate that took the lead holds its threshold (one at the same threshold routes alike).
    const auto* axis = best->split.get_if<AxisSplit>();
    if (!soft && axis != nullptr && axis->threshold == t) {
      std::swap(winner.sides, sides);
      winner.children = children;
    }
  }
  return best;
}

// A soft winner's children as the evaluator's materialisation makes them (each row on the sides
// where routing gives it a weight above 0, that weight times its own, in node order), from the
// feature's values in node order, in parallel pieces and without the general dispatch.
SplitCandidate soft_children(const NodeSearch& node, LightSplit winner, const FuzzySplit& fuzzy, const AxisSplit& axis,
                             std::span<const double> values) {
  const std::size_t m = node.rows.size();
  VQ_ASSERT(values.size() == m, "{} values routed for a node of {} rows", values.size(), m);
  const std::size_t pieces = (m + kPassPiece - 1) / kPassPiece;
  std::vector<WeightPair> pairs(m);
  std::vector<std::size_t> lefts(pieces + 1, 0);
  std::vector<std::size_t> rights(pieces + 1, 0);
  const WeightPair missing = axis.missing_goes_left ? WeightPair{1.0, 0.0} : WeightPair{0.0, 1.0};
  parallel_for(pieces, [&](std::size_t piece) {
    const std::size_t end = std::min(m, (piece + 1) * kPassPiece);
    std::size_t l = 0;
    std::size_t r = 0;
    for (std::size_t p = piece * kPassPiece; p < end; ++p) {
      const double x = values[p];
      const WeightPair pair = std::isfinite(x) ? soft_weights_at(fuzzy.bandwidth, fuzzy.kernel, x - axis.threshold) : missing;
      pairs[p] = pair;
      l += pair.left > 0.0 ? 1 : 0;
      r += pair.right > 0.0 ? 1 : 0;
    }
    lefts[piece + 1] = l;
    rights[piece + 1] = r;
  });
  for (std::size_t piece = 0; piece < pieces; ++piece) {
    lefts[piece + 1] += lefts[piece];
    rights[piece + 1] += rights[piece];
  }
  SplitCandidate out{std::move(winner.split), winner.gain};
  if (node.scratch != nullptr) {
    out.left_rows = node.scratch->rows(lefts[pieces]);
    out.right_rows = node.scratch->rows(rights[pieces]);
  } else {
    out.left_rows.resize(lefts[pieces]);
    out.right_rows.resize(rights[pieces]);
  }
  // The children keep arrays of their own, 0 outside their rows.
  auto left_weights = std::make_shared<std::vector<double>>(node.dataset.rows(), 0.0);
  auto right_weights = std::make_shared<std::vector<double>>(node.dataset.rows(), 0.0);
  parallel_for(pieces, [&](std::size_t piece) {
    const std::size_t end = std::min(m, (piece + 1) * kPassPiece);
    std::size_t l = lefts[piece];
    std::size_t r = rights[piece];
    for (std::size_t p = piece * kPassPiece; p < end; ++p) {
      const RowIndex row = node.rows[p];
      const WeightPair pair = pairs[p];
      if (pair.left > 0.0) {
        out.left_rows[l++] = row;
        (*left_weights)[row] = pair.left * node.weights[row];
      }
      if (pair.right > 0.0) {
        out.right_rows[r++] = row;
        (*right_weights)[row] = pair.right * node.weights[row];
      }
    }
  });
  out.left_weights = std::move(left_weights);
  out.right_weights = std::move(right_weights);
  return out;
}

// The node's rows by their sides (1: left) into `left` and `right` (each with room for all of
// them), both in node order; the count sent left. A large node's pieces go on the pool, each
// writing from its own place in the two lists.
std::size_t partition_by_sides(RowSpan rows, std::span<const std::uint8_t> sides, RowList& left, RowList& right) {
  const std::size_t m = rows.size();
  const RowIndex* const from = rows.data();
  const std::uint8_t* const side = sides.data();
  RowIndex* const to[2] = {right.data(), left.data()};
  // Without a branch on the side (random in node order): a row is written to both lists, and the
  // list it does not join writes it over with its next row; the last such write of a piece, past
  // its own place in a list (`l_end`, `r_end`), goes to a slot of its own instead.
  const auto place = [=](std::size_t begin, std::size_t end, std::size_t l, std::size_t l_end, std::size_t r,
                         std::size_t r_end) {
    RowIndex spare = 0;
    for (std::size_t p = begin; p < end; ++p) {
      const RowIndex row = from[p];
      const std::size_t to_left = side[p];
      *(l < l_end ? to[1] + l : &spare) = row;
      *(r < r_end ? to[0] + r : &spare) = row;
      l += to_left;
      r += 1 - to_left;
    }
    return l;
  };
  if (m < kPiecedFrom) return place(0, m, 0, m, 0, m);
  const std::size_t pieces = (m + kRowPiece - 1) / kRowPiece;
  std::vector<std::size_t> lefts(pieces + 1, 0);
  parallel_for(pieces, [&](std::size_t piece) {
    const std::size_t begin = piece * kRowPiece;
    const std::size_t end = std::min(m, begin + kRowPiece);
    lefts[piece + 1] = static_cast<std::size_t>(std::count(side + begin, side + end, 1));
  });
  for (std::size_t piece = 0; piece < pieces; ++piece) lefts[piece + 1] += lefts[piece];
  parallel_for(pieces, [&](std::size_t piece) {
    const std::size_t begin = piece * kRowPiece;
    const std::size_t end = std::min(m, begin + kRowPiece);
    place(begin, end, lefts[piece], lefts[piece + 1], begin - lefts[piece], end - lefts[piece + 1]);
  });
  return lefts[pieces];
}

}  // namespace

std::vector<std::size_t> features_in_reach(std::span<const std::optional<FeatureScreen>> screens,
                                           const std::optional<SplitCandidate>& best) {
  std::vector<Screened> entries;
  std::vector<std::size_t> entry_feature;
  if (best) entries.push_back(Screened{best->gain, best->gain, true});
  for (std::size_t f = 0; f < screens.size(); ++f) {
    if (!screens[f]) continue;
    entries.push_back(screens[f]->winner);
    entry_feature.push_back(f);
  }
  const std::vector<std::uint8_t> marked = within_reach(entries);
  const std::size_t first = best ? 1 : 0;
  std::vector<std::size_t> wanted;
  for (std::size_t e = first; e < entries.size(); ++e) {
    if (marked[e] != 0) wanted.push_back(entry_feature[e - first]);
  }
  return wanted;
}

bool fold_screens(const NodeSearch& node, const NodeScale& scale, const NodeOrder& order,
                  std::vector<std::optional<FeatureScreen>> screens, bool at_bin_edges, const BinSides* bins,
                  std::optional<SplitCandidate>& best) {
  const std::vector<std::size_t> wanted = features_in_reach(screens, best);
  for (std::size_t f : wanted) VQ_ASSERT(!screens[f]->partial, "feature {} was screened in part only", f);
  // The wanted features' routes, and the sides of each one's winner.
  std::vector<FeatureRoute> routes;
  std::vector<std::optional<LightSplit>> resolved;
  std::vector<WinnerSides> winner_sides(wanted.size());
  if (at_bin_edges) {
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      routes.push_back(FeatureRoute::by_bins(node, wanted[i]));
      resolved.push_back(resolve_feature(node, scale, order, *screens[wanted[i]], routes.back(), winner_sides[i]));
    }
  } else {
    routes = parallel_map(wanted.size(), [&](std::size_t i) { return FeatureRoute::by_values(node, wanted[i]); });
    resolved = parallel_map(wanted.size(), [&](std::size_t i) {
      return resolve_feature(node, scale, order, *screens[wanted[i]], routes[i], winner_sides[i]);
    });
  }
  std::vector<std::optional<LightSplit>> found(screens.size());
  for (std::size_t i = 0; i < wanted.size(); ++i) found[wanted[i]] = std::move(resolved[i]);
  std::optional<LightSplit> winner = light_fold_winner(std::move(found), best);
  if (!winner) return false;
  const auto* axis = winner->split.get_if<AxisSplit>();
  if (axis == nullptr) {
    const auto* fuzzy = winner->split.get_if<FuzzySplit>();
    const auto* base = fuzzy != nullptr ? fuzzy->base->get_if<AxisSplit>() : nullptr;
    const auto at = base != nullptr ? std::find(wanted.begin(), wanted.end(), base->feature) : wanted.end();
    if (at == wanted.end()) {
      fold_light_candidates(node, scale.parent_loss, {std::move(winner)}, best);
      return best.has_value();
    }
    best = soft_children(node, std::move(*winner), *fuzzy, *base, routes[static_cast<std::size_t>(at - wanted.begin())].values());
    return true;
  }
  // A hard winner's children as the evaluator routes them, without its general dispatch.
  const std::size_t at = static_cast<std::size_t>(std::find(wanted.begin(), wanted.end(), axis->feature) - wanted.begin());
  VQ_ASSERT(at < wanted.size(), "the winning feature {} was not resolved", axis->feature);
  const std::size_t m = node.rows.size();
  // The sides its judgement found, read again instead of routing each row once more.
  const std::vector<std::uint8_t>& sides = winner_sides[at].sides;
  VQ_ASSERT(sides.size() == m, "{} sides kept for a node of {} rows", sides.size(), m);
  SplitCandidate out{winner->split, winner->gain};
  if (node.scratch != nullptr) {
    out.left_rows = node.scratch->rows(m);
    out.right_rows = node.scratch->rows(m);
  } else {
    out.left_rows.resize(m);
    out.right_rows.resize(m);
  }
  const std::size_t l = partition_by_sides(node.rows, sides, out.left_rows, out.right_rows);
  const std::size_t r = m - l;
  out.left_rows.resize(l);
  out.right_rows.resize(r);
  // Each child's totals and loss as the winner's judgement summed them over its rows in node order
  // (plus ±0 for the other child's rows, which changes no bit), so that its leaf, its bounds and its
  // search need no pass of their own for them.
  const NodeOrder::ChildSums& children = winner_sides[at].children;
  VQ_ASSERT(children.totals[1].count == l && children.totals[0].count == r, "{} and {} rows judged, {} and {} routed",
            children.totals[1].count, children.totals[0].count, l, r);
  out.left_totals = children.totals[1];
  out.right_totals = children.totals[0];
  out.right_loss = children.losses[0];
  out.left_loss = children.losses[1];
  if (bins != nullptr && node.children_may_split && std::max(l, r) >= 2 * node.settings.min_samples_leaf) {
    if (auto children = child_bins(node, *bins, out.left_rows, out.right_rows)) {
      out.left_bins = std::move(children->first);
      out.right_bins = std::move(children->second);
    }
  }
  best = std::move(out);
  return true;
}

}  // namespace velquarion::screened
