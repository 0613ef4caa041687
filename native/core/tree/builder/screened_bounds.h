// The bounds and the choice every screened axis search shares: a side's totals (`Side`), the node's
// scale and the bound on every candidate's distance from the evaluator's gain, a candidate's and a
// feature's screen, the replacement chain's reach, and the first pass's pieces from which a node's
// scale is summed. Used by the exact (screened_exact.cpp), soft-routing (soft_screen.cpp) and
// histogram (screened_bins.cpp) screens and by the winner's resolution (screened_winner.cpp).
//
// Bounds. The gain the evaluator computes for a side of n rows (weights ω ≥ 0, targets y) is the
// two-pass deviation D = Σ ω (y − m)², m = fl(Σωy / Σω), summed in node order; the screen computes
// D̂ = Q − S²/W from totals of z = y − c (c the node's mean, so that the subtraction cancels little)
// summed in any order. With γ = γ(n + 4) (γ(k) = k·u / (1 − k·u), u = 2⁻⁵³) and D* the deviation in
// real arithmetic: |D̂ − D*| ≤ (4γ + 6u)·Q* + u·|D̂| (Q* = Σ ω z², which bounds A² / W by
// Cauchy–Schwarz, A = Σ ω |z|), and |D − D*| ≤ γ·D* + (1 + γ)·W·ε², ε ≤ 3γ·Σω|y| / W the error of m.
// A leaf value S_y / (λ + W) is bounded the same way. The gains then differ by at most the sum of
// the four sides' bounds plus the two subtractions' rounding; every bound below is taken larger
// than that, and an absolute slack covers underflow. A side's totals never exceed the node's (a
// side's weight of a row is at most the row's own), so one bound from the node's totals serves
// every candidate of the node. Targets and weights are kept within 1e50, so that nothing
// overflows; a node outside that range takes the general path. A histogram child's bins may be
// differences (its parent's less its smaller sibling's, all about the root's centre): each feature
// then carries a bound on its bins' summed errors, the two bins' bounds and a unit of each
// difference added level by level, and each candidate's sides are bounded from those (their
// screened losses by perturbed_loss_error, their values by estimate_value_within).
//
// Choice. The evaluator's chain replaces the current best when a gain exceeds it by more than 1e-12
// (fl(best + 1e-12) < gain). If every candidate is either surely at least τ or surely so far below
// that fl(g + 1e-12) < τ, a low candidate never blocks a high one and never replaces one, so the
// chain over the high candidates alone ends where the whole chain ends. The high set grows from the
// best lower bound down while the next upper bound reaches within 2e-12 (and a few rounding units)
// of the lowest lower bound taken; it holds every candidate that can sway the choice, and only those
// are judged in node order. The features' winners meet in a chain of the same rule, each winner's
// gain at least its feature's best sure lower bound less the margin and at most its best upper
// bound, so only the features within reach there are resolved. Identical partitions (bin edges with
// no row between them) give identical gains, and a repeat can never replace the first, so only the
// first is screened.
#pragma once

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

#include "core/tree/builder/gain.h"
#include "core/tree/builder/leaf_constraints.h"
#include "core/tree/builder/records.h"

namespace velquarion::screened {

// Totals of one side: Σω, Σωz, Σωz², Σω|z| over its rows.
struct Side {
  std::uint64_t count = 0;
  double w = 0.0;
  double s = 0.0;
  double q = 0.0;
  double a = 0.0;

  void add(double omega, double z) {
    const double oz = omega * z;
    count += 1;
    w += omega;
    s += oz;
    q += oz * z;
    a += std::fabs(oz);
  }
  Side plus(const Side& o) const { return {count + o.count, w + o.w, s + o.s, q + o.q, a + o.a}; }
};


constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kLargest = 1e50;       // targets and weights the bounds cover
constexpr double kSmallestSide = 1e-100;  // below this a side's weight is left unscreened
constexpr double kSlack = 1e-200;       // per row: what underflow can add

// A node's steps that the rest of its tree waits for run in pieces of kRowPiece rows on the pool:
// its bins' sums always, and from kPiecedFrom rows its winner's sides, its partition and its first
// pass where its bins were handed down.
constexpr std::size_t kRowPiece = 4096;
constexpr std::size_t kPiecedFrom = 16384;

inline double gamma(double n) {
  const double nu = n * kUnitRoundoff;
  return nu / (1.0 - nu);
}

using screened::Side;

struct NodeScale {
  double centre = 0.0;
  double lambda = 0.0;
  double parent_loss = 0.0;
  std::size_t min_rows = 0;
  // The bound on |screened gain − evaluator's gain| of every candidate of the node: each side's
  // totals are at most the node's (a side's weights never exceed the rows' own), so the node's
  // totals bound both sides' errors at once.
  double gain_error = 0.0;
  // γ(n + 4) of the node's n rows: at least every side's own, since no side has more rows.
  double side_gamma = 0.0;
};

// The scale of a node from its totals about `centre` (any value: the bounds hold about every centre,
// and are tightest about the node's mean) and Σ ω y², each summed in any order.
NodeScale scale_from_totals(const NodeSearch& node, double parent_loss, double centre, const Side& total,
                            double wyy_sum);

// A side's leaf value S_y / (λ + W) as the screen estimates it, with the bound on its distance from
// what the evaluator computes; none when the side's weight is too small to bound.
struct ValueEstimate {
  double value = 0.0;
  double error = 0.0;
};

inline std::optional<ValueEstimate> estimate_value(const Side& side, const NodeScale& scale) {
  if (side.count == 0 || side.w == 0.0) return ValueEstimate{};  // both computations give 0 exactly
  if (side.w < kSmallestSide) return std::nullopt;
  const double g = scale.side_gamma;
  const double c = std::fabs(scale.centre);
  const double w_low = side.w / (1.0 + g);
  const double w_high = side.w / (1.0 - g);
  const double abs_y = side.a * (1.0 + 3.0 * g) + c * w_high;  // bounds Σ ω |y|
  ValueEstimate out;
  out.value = (side.s + scale.centre * side.w) / (scale.lambda + side.w);
  const double denominator_low = scale.lambda + w_low;
  out.error = 1.01 * (((3.0 * g + 4.0 * kUnitRoundoff) * abs_y + c * g * w_high + 2.0 * kUnitRoundoff * (std::fabs(side.s) + c * w_high)) /
                          denominator_low +
                      (3.0 * g + 6.0 * kUnitRoundoff) * (std::fabs(out.value) + abs_y / denominator_low)) +
              kSlack * static_cast<double>(side.count + 1);
  return out;
}

// Bounds on a candidate's exact gain, and whether it surely passes the evaluator's checks.
struct Screened {
  double lo = -kInfinity;
  double hi = kInfinity;
  bool sure = false;
};

enum class Verdict { Accepted, Refused, Unsure };

// The evaluator's monotone check: increasing refuses !(vl <= vr + 1e-12), decreasing !(vr <= vl + 1e-12).
inline Verdict monotone_verdict(int sign, const ValueEstimate& left, const ValueEstimate& right) {
  const ValueEstimate& lower = sign > 0 ? left : right;
  const ValueEstimate& upper = sign > 0 ? right : left;
  const double margin =
      4.0 * kUnitRoundoff * (std::fabs(upper.value) + upper.error + kChallengerMargin + std::fabs(lower.value) + lower.error) + 1e-300;
  if (lower.value + lower.error + margin <= upper.value - upper.error + kChallengerMargin) return Verdict::Accepted;
  if (lower.value - lower.error - margin > upper.value + upper.error + kChallengerMargin) return Verdict::Refused;
  return Verdict::Unsure;
}

// D̂ = Q − S² / W; 0 where the evaluator gives 0 exactly (no rows, no weight).
inline double screened_loss(const Side& side) {
  if (side.count == 0 || side.w == 0.0) return 0.0;
  return side.q - side.s * side.s / side.w;
}

// The screen of one candidate from its sides' totals; none when the evaluator surely refuses it.
inline std::optional<Screened> screen_candidate(const Side& left, const Side& right, int sign, const NodeScale& scale) {
  if (left.count < scale.min_rows || right.count < scale.min_rows) return std::nullopt;
  bool sure = true;
  if (sign != 0) {
    const auto l = estimate_value(left, scale);
    const auto r = estimate_value(right, scale);
    if (!l || !r) return Screened{};
    const Verdict verdict = monotone_verdict(sign, *l, *r);
    if (verdict == Verdict::Refused) return std::nullopt;
    sure = verdict == Verdict::Accepted;
  }
  const double gain = scale.parent_loss - screened_loss(left) - screened_loss(right);
  return Screened{gain - scale.gain_error, gain + scale.gain_error, sure};
}

// Whether an upper bound keeps a candidate within reach of the lowest lower bound τ taken so far:
// fl(g + 1e-12) < τ is sure once g + 1e-12 plus its rounding stays below τ.
inline bool reaches(double hi, double tau) { return !(hi + 2.0 * kChallengerMargin + 4.0 * kUnitRoundoff * std::fabs(hi) < tau); }

// Marks the entries that can sway a replacement chain over them (see the file's comment); all of
// them when none is surely present.
std::vector<std::uint8_t> within_reach(std::span<const Screened> entries);

struct Candidate {
  double threshold = 0.0;
  Screened bounds;
  std::size_t bin = 0;  // at a bin edge: the edge's index (the rows of bins 0..bin go left)
};

// What one feature's screen leaves for the choice: bounds on the gain of the feature's own winner,
// and the candidates that can sway its chain (in threshold order).
struct FeatureScreen {
  std::size_t feature = 0;
  Screened winner;
  std::vector<Candidate> in_reach;
  // Whether candidates were left unjudged against a bound from the other features only, so that
  // `in_reach` may miss some of the feature's own chain: the winner's bounds hold all the same.
  bool partial = false;
};

// The screen of a feature from the bounds of all its candidates (in threshold order), `make(i)`
// giving the i-th candidate, asked only for those within reach. The winner's gain is at least the
// best sure lower bound less the tie margin (a candidate is passed over only for one within 1e-12 of
// it), at most the best upper bound.
template <class MakeCandidate>
std::optional<FeatureScreen> feature_screen_of(std::size_t feature, std::span<const Screened> bounds,
                                               MakeCandidate&& make) {
  if (bounds.empty()) return std::nullopt;
  FeatureScreen out{feature, Screened{kInfinity, -kInfinity, false}, {}};
  double best_lo = -kInfinity;
  for (const Screened& c : bounds) {
    out.winner.hi = std::max(out.winner.hi, c.hi);
    if (c.sure) {
      best_lo = out.winner.sure ? std::max(best_lo, c.lo) : c.lo;
      out.winner.sure = true;
    }
  }
  out.winner.lo =
      out.winner.sure ? best_lo - kChallengerMargin - 4.0 * kUnitRoundoff * (std::fabs(best_lo) + kChallengerMargin) - 1e-300 : -kInfinity;
  const std::vector<std::uint8_t> marked = within_reach(bounds);
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    if (marked[i] != 0) out.in_reach.push_back(make(i));
  }
  return out;
}

std::optional<FeatureScreen> feature_screen(std::size_t feature, std::span<const Candidate> candidates);

inline int constraint_of(const TreeSettings& settings, std::size_t feature) {
  const auto& constraints = settings.monotonic_constraints;
  if (feature >= constraints.size() || constraints[feature] == 0) return 0;
  return constraints[feature] > 0 ? 1 : -1;
}

inline bool feature_searched(const NodeSearch& node, std::size_t feature) {
  const std::uint64_t id = feature;
  if (!interaction_constraints_allow(node.settings, node.used_features, {&id, 1})) return false;
  return !sparse_set_feature(node.dataset, feature);
}

// The totals of the node's rows whose value of `feature` is not finite: left with every threshold.
Side missing_side(const NodeSearch& node, const NodeScale& scale, std::size_t feature);

// A finite row of a feature in value order.
struct SortedEntry {
  double x;
  double z;
  double w;
};

// The error of D̂ = Q − S²/W for totals known within (eW, eS, eQ): |ΔQ| + |Δ(S²/W)|, with S² ≤ W·Q
// (weights ≥ 0); none when W is not surely positive.
[[gnu::always_inline]] inline std::optional<double> perturbed_loss_error(double w, double s, double q,
                                                                  const double error[3]) {
  const double w_low = w - error[0];
  if (!(w_low > 0.0)) return std::nullopt;
  const double q_high = std::max(q, 0.0) + error[2];
  // One division: the products by its reciprocal round a unit more each, far inside the 1% margin.
  const double inverse = 1.0 / w_low;
  const double ratio = (w + error[0]) * inverse;
  return 1.01 * (error[2] + 2.0 * std::sqrt(q_high * inverse) * error[1] * ratio + error[1] * error[1] * inverse +
                 q_high * error[0] * inverse + 3.0 * kUnitRoundoff * (std::fabs(q) + s * s * inverse));
}

// A node's rows go through its first pass in pieces of this many, on the pool; the pieces' sums are
// added in order (any order suits the bounds; a fixed one keeps the search independent of the threads).
constexpr std::size_t kPassPiece = 16384;

// The centre of a node's first pass: the mean of its first rows, known before the pass (any centre
// suits the bounds; one near the node's mean keeps them tight).
double head_centre(const NodeSearch& node);

// What one piece of a first pass adds to the node's scale.
struct PieceTotals {
  Side node;
  double wyy = 0.0;
  bool in_range = true;
};

// The i-th row of a first pass, dataset row `row`, as the pass reads it: its target and weight kept
// at i (with `keep`), checked against the range the bounds cover (false, the piece marked, when
// outside it) and its w·y² added.
inline bool take_row(const NodeSearch& node, std::size_t row, std::size_t i, bool keep, std::span<double> ys,
                     std::span<double> ws, PieceTotals& totals, double& y, double& w) {
  VQ_ASSERT(row < node.targets.size() && row < node.weights.size() && row < node.dataset.rows(),
            "row {} beyond {} targets / {} weights / {} dataset rows", row, node.targets.size(), node.weights.size(),
            node.dataset.rows());
  y = node.targets[row];
  w = node.weights[row];
  if (keep) {
    ys[i] = y;
    ws[i] = w;
  }
  if (!(std::fabs(y) <= kLargest) || !(w >= 0.0 && w <= kLargest)) {
    totals.in_range = false;
    return false;
  }
  totals.wyy += w * y * y;
  return true;
}

// The scale from the pieces' totals, added in order; none when a piece met a target or weight outside
// the range the bounds cover.
std::optional<NodeScale> scale_of_pieces(const NodeSearch& node, double parent_loss, double centre,
                                         std::span<const PieceTotals> pieces);

}  // namespace velquarion::screened
