// The screened axis searches under monotone constraints and soft routing.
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
#include "core/tree/builder/screened_axis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#include "common/cpu.h"
#include "common/pool.h"
#include "core/tree/builder/gain.h"
#include "core/tree/builder/kernels.h"
#include "core/tree/builder/leaf_constraints.h"
#include "core/tree/builder/midpoint.h"
#include "core/tree/routing.h"

namespace velquarion {
namespace screened {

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

}  // namespace screened

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kLargest = 1e50;       // targets and weights the bounds cover
constexpr double kSmallestSide = 1e-100;  // below this a side's weight is left unscreened
constexpr double kSlack = 1e-200;       // per row: what underflow can add

// A node's steps that the rest of its tree waits for run in pieces of kRowPiece rows on the pool:
// its bins' sums always, and from kPiecedFrom rows its winner's sides, its partition and its first
// pass where its bins were handed down.
constexpr std::size_t kRowPiece = 4096;
constexpr std::size_t kPiecedFrom = 16384;

double gamma(double n) {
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

// A side's leaf value S_y / (λ + W) as the screen estimates it, with the bound on its distance from
// what the evaluator computes; none when the side's weight is too small to bound.
struct ValueEstimate {
  double value = 0.0;
  double error = 0.0;
};

std::optional<ValueEstimate> estimate_value(const Side& side, const NodeScale& scale) {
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
Verdict monotone_verdict(int sign, const ValueEstimate& left, const ValueEstimate& right) {
  const ValueEstimate& lower = sign > 0 ? left : right;
  const ValueEstimate& upper = sign > 0 ? right : left;
  const double margin =
      4.0 * kUnitRoundoff * (std::fabs(upper.value) + upper.error + kChallengerMargin + std::fabs(lower.value) + lower.error) + 1e-300;
  if (lower.value + lower.error + margin <= upper.value - upper.error + kChallengerMargin) return Verdict::Accepted;
  if (lower.value - lower.error - margin > upper.value + upper.error + kChallengerMargin) return Verdict::Refused;
  return Verdict::Unsure;
}

// D̂ = Q − S² / W; 0 where the evaluator gives 0 exactly (no rows, no weight).
double screened_loss(const Side& side) {
  if (side.count == 0 || side.w == 0.0) return 0.0;
  return side.q - side.s * side.s / side.w;
}

// The screen of one candidate from its sides' totals; none when the evaluator surely refuses it.
std::optional<Screened> screen_candidate(const Side& left, const Side& right, int sign, const NodeScale& scale) {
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
bool reaches(double hi, double tau) { return !(hi + 2.0 * kChallengerMargin + 4.0 * kUnitRoundoff * std::fabs(hi) < tau); }

// Marks the entries that can sway a replacement chain over them (see the file's comment); all of
// them when none is surely present.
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

std::optional<FeatureScreen> feature_screen(std::size_t feature, std::span<const Candidate> candidates) {
  thread_local std::vector<Screened> bounds;
  bounds.resize(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) bounds[i] = candidates[i].bounds;
  return feature_screen_of(feature, bounds, [&](std::size_t i) { return candidates[i]; });
}

// The node's targets and weights in node order, and the exact judgement of one threshold as the
// candidate evaluator makes it: each side's sums over its rows in node order, the same operations.
class NodeOrder {
 public:
  // The two arrays are the tree's lent buffers, so that node after node reuses memory already
  // touched; the leases' zeros are restored when the judgement ends.
  // `gather`: false leaves the arrays to the caller, who fills every entry.
  explicit NodeOrder(const NodeSearch& node, bool gather = true)
      : y_lease_(node.scratch, node.rows.size()), w_lease_(node.scratch, node.rows.size()) {
    const std::size_t m = node.rows.size();
    y_ = std::span<double>(*y_lease_).first(m);
    w_ = std::span<double>(*w_lease_).first(m);
    for (std::size_t p = 0; gather && p < m; ++p) {
      const std::size_t row = node.rows[p];
      VQ_ASSERT(row < node.targets.size() && row < node.weights.size() && row < node.dataset.rows(),
                "row {} beyond {} targets / {} weights / {} dataset rows", row, node.targets.size(),
                node.weights.size(), node.dataset.rows());
      y_[p] = node.targets[row];
      w_[p] = node.weights[row];
    }
  }
  NodeOrder(const NodeOrder&) = delete;
  NodeOrder& operator=(const NodeOrder&) = delete;
  ~NodeOrder() {
    std::fill(y_.begin(), y_.end(), 0.0);
    std::fill(w_.begin(), w_.end(), 0.0);
  }

  std::span<const double> y() const { return y_; }
  std::span<const double> w() const { return w_; }
  std::span<double> filled_y() { return y_; }
  std::span<double> filled_w() { return w_; }

  std::vector<double> column(const NodeSearch& node, std::size_t feature) const {
    std::vector<double> x(node.rows.size());
    for (std::size_t p = 0; p < x.size(); ++p) x[p] = node.dataset.value_at(node.rows[p], feature);
    return x;
  }

  // The children's totals (right, left) as totals_over_rows sums them over each child's rows in
  // node order, and their losses as squared_deviation_of sums them.
  struct ChildSums {
    NodeTotals totals[2];
    double losses[2] = {0.0, 0.0};
  };

  // The gain CandidateEvaluator::evaluate gives a hard split, or none; `goes_left(p)` tells where the
  // node's p-th row goes (x ≤ t, missing left). `children` receives the children's sums.
  template <class GoesLeft>
  std::optional<double> hard_gain(GoesLeft&& goes_left, int sign, const NodeScale& scale,
                                  std::vector<std::uint8_t>& left, ChildSums& children) const {
    const std::size_t m = y_.size();
    // The rows' sides are kept in `left` (1: left) for the second pass.
    left.resize(m);
    Sums sides[2];  // right, left
    std::size_t left_count = 0;
    double w_sums[2] = {0.0, 0.0};
    double s_sums[2] = {0.0, 0.0};
    double q_sums[2] = {0.0, 0.0};
    std::uint8_t* const sides_out = left.data();
    const double* const ys = y_.data();
    const double* const ws = w_.data();
    // A large node's sides are found first, in pieces on the pool: reading each row's code through
    // its row misses cache, and a node's winner is resolved on the thread that waits for it. Each
    // side's sums then stream the sides' bytes in node order, the two sides side by side.
    const bool sides_first = m >= kPiecedFrom;
    if (sides_first) {
      parallel_for_chunks(m, kRowPiece, [&](std::size_t begin, std::size_t end) {
        for (std::size_t p = begin; p < end; ++p) sides_out[p] = goes_left(p) ? 1 : 0;
      });
      join([&] { side_sums<true, false, true>(goes_left, sides_out, ys, ws, m, left_count, w_sums, s_sums, q_sums); },
           [&] { side_sums<false, true, true>(goes_left, sides_out, ys, ws, m, left_count, w_sums, s_sums, q_sums); });
    } else {
      side_sums<true, true, false>(goes_left, sides_out, ys, ws, m, left_count, w_sums, s_sums, q_sums);
    }
    sides[1] = Sums{left_count, w_sums[1], s_sums[1]};
    sides[0] = Sums{m - left_count, w_sums[0], s_sums[0]};
    if (sides[1].count < scale.min_rows || sides[0].count < scale.min_rows) return std::nullopt;
    if (sign != 0) {
      const double vl = leaf_value(sides[1], scale.lambda);
      const double vr = leaf_value(sides[0], scale.lambda);
      if (sign > 0 ? !(vl <= vr + 1e-12) : !(vr <= vl + 1e-12)) return std::nullopt;
    }
    const double mean_right = mean_of(sides[0]);
    const double mean_left = mean_of(sides[1]);
    double deviation[2] = {0.0, 0.0};
    if (sides_first) {
      join([&] { deviation_sums<true, false>(ys, ws, sides_out, m, mean_left, mean_right, deviation); },
           [&] { deviation_sums<false, true>(ys, ws, sides_out, m, mean_left, mean_right, deviation); });
    } else {
      deviation_sums<true, true>(ys, ws, sides_out, m, mean_left, mean_right, deviation);
    }
    for (int c = 0; c < 2; ++c) {
      children.totals[c] = NodeTotals{sides[c].count, w_sums[c], s_sums[c], q_sums[c]};
      children.losses[c] = loss_of(sides[c], deviation[c]);
    }
    return scale.parent_loss - children.losses[1] - children.losses[0];
  }

  // The same for the soft split at t: each row's side weights as route() makes them.
  std::optional<double> soft_gain(std::span<const double> x, double t, double bandwidth, FuzzyKernel kernel,
                                  const NodeScale& scale) const {
    const std::size_t m = y_.size();
    // −1: not a member. With the thread, grown only: the first pass writes every entry it reads.
    thread_local std::vector<double> own_omega[2];
    for (std::vector<double>& o : own_omega) {
      if (o.size() < m) o.resize(m);
    }
    double* const omega[2] = {own_omega[0].data(), own_omega[1].data()};
    // Without a branch on the side (random in node order): a row outside a side has a share of 0
    // there, and adds ±0 to its sums, which leaves a sum begun at +0 unchanged, as hard_gain's do.
    Sums sides[2];
    const double* const ys = y_.data();
    const double* const ws = w_.data();
    for (std::size_t p = 0; p < m; ++p) {
      const WeightPair pair = std::isfinite(x[p]) ? soft_weights_at(bandwidth, kernel, x[p] - t) : WeightPair{1.0, 0.0};
      const double share[2] = {pair.right, pair.left};
      for (int s = 0; s < 2; ++s) {
        const bool member = share[s] > 0.0;
        const double o = share[s] * ws[p];
        omega[s][p] = member ? o : -1.0;
        sides[s].count += member ? 1 : 0;
        sides[s].w += o;
        sides[s].s += o * ys[p];
      }
    }
    if (sides[1].count < scale.min_rows || sides[0].count < scale.min_rows) return std::nullopt;
    const double mean[2] = {mean_of(sides[0]), mean_of(sides[1])};
    double deviation[2] = {0.0, 0.0};
    for (std::size_t p = 0; p < m; ++p) {
      for (int s = 0; s < 2; ++s) {
        const double d = ys[p] - mean[s];
        deviation[s] += std::max(omega[s][p], 0.0) * (d * d);
      }
    }
    return scale.parent_loss - loss_of(sides[1], deviation[1]) - loss_of(sides[0], deviation[0]);
  }

 private:
  struct Sums {
    std::size_t count = 0;
    double w = 0.0;
    double s = 0.0;
  };
  // As leaf_value and squared_deviation_of read the same sums.
  static double leaf_value(const Sums& side, double lambda) {
    if (std::isnan(side.w)) return side.w;
    return side.w > 0.0 ? side.s / (lambda + side.w) : 0.0;
  }
  static double mean_of(const Sums& side) { return side.w > 0.0 ? side.s / side.w : 0.0; }
  static double loss_of(const Sums& side, double deviation) {
    if (side.count == 0 || side.w <= 0.0) return 0.0;
    return deviation;
  }

  // The sides' Σω, Σωy and Σωy² (right, left) and the left rows' count, summed in node order; each
  // row adds to its own side what the evaluator adds (times 1) and ±0 to the other, which leaves a
  // sum begun at +0 unchanged (a sum of finite terms begun at +0 never becomes −0). kLeft and kRight
  // pick the sides summed, so that a large node's two run side by side, each adding exactly what
  // one pass over both would. Without kSidesKnown each row's side is found here and kept in `sides`.
  template <bool kLeft, bool kRight, bool kSidesKnown, class GoesLeft>
  static void side_sums(GoesLeft& goes_left, std::uint8_t* sides, const double* ys, const double* ws, std::size_t m,
                        std::size_t& left_count, double (&w_sums)[2], double (&s_sums)[2], double (&q_sums)[2]) {
    // In locals, so that no sum waits on a store to the sides' bytes.
    std::size_t count = 0;
    double w_sum[2] = {0.0, 0.0};
    double s_sum[2] = {0.0, 0.0};
    double q_sum[2] = {0.0, 0.0};
    for (std::size_t p = 0; p < m; ++p) {
      std::uint8_t side = 0;
      if constexpr (kSidesKnown) {
        side = sides[p];
      } else {
        side = goes_left(p) ? 1 : 0;
        sides[p] = side;
      }
      const double l = side;
      const double r = 1.0 - l;
      const double w = ws[p];
      const double wy = w * ys[p];
      const double square = ys[p] * wy;
      if constexpr (kLeft) {
        count += side;
        w_sum[1] += w * l;
        s_sum[1] += wy * l;
        q_sum[1] += square * l;
      }
      if constexpr (kRight) {
        w_sum[0] += w * r;
        s_sum[0] += wy * r;
        q_sum[0] += square * r;
      }
    }
    if constexpr (kLeft) {
      left_count = count;
      w_sums[1] = w_sum[1];
      s_sums[1] = s_sum[1];
      q_sums[1] = q_sum[1];
    }
    if constexpr (kRight) {
      w_sums[0] = w_sum[0];
      s_sums[0] = s_sum[0];
      q_sums[0] = q_sum[0];
    }
  }

  // Each side's Σ ω (y − mean)² in node order (right, left), the other side's rows adding ±0, for
  // the sides kLeft and kRight pick. Kept out of line, so that the sums stay in registers.
  template <bool kLeft, bool kRight>
  [[gnu::noinline]] static void deviation_sums(const double* ys, const double* ws, const std::uint8_t* sides,
                                               std::size_t m, double mean_left, double mean_right,
                                               double (&deviation)[2]) {
    double left = 0.0;
    double right = 0.0;
    for (std::size_t p = 0; p < m; ++p) {
      const bool on_left = sides[p] != 0;
      const double l = on_left ? 1.0 : 0.0;
      const double d = ys[p] - (on_left ? mean_left : mean_right);
      const double term = ws[p] * (d * d);
      if constexpr (kLeft) left += term * l;
      if constexpr (kRight) right += term * (1.0 - l);
    }
    if constexpr (kRight) deviation[0] = right;
    if constexpr (kLeft) deviation[1] = left;
  }

  BuildScratch::Lease<double> y_lease_;
  BuildScratch::Lease<double> w_lease_;
  std::span<double> y_;
  std::span<double> w_;
};

int constraint_of(const TreeSettings& settings, std::size_t feature) {
  const auto& constraints = settings.monotonic_constraints;
  if (feature >= constraints.size() || constraints[feature] == 0) return 0;
  return constraints[feature] > 0 ? 1 : -1;
}

bool feature_searched(const NodeSearch& node, std::size_t feature) {
  const std::uint64_t id = feature;
  if (!interaction_constraints_allow(node.settings, node.used_features, {&id, 1})) return false;
  return !sparse_set_feature(node.dataset, feature);
}

// The totals of the node's rows whose value of `feature` is not finite: left with every threshold.
Side missing_side(const NodeSearch& node, const NodeScale& scale, std::size_t feature) {
  Side side;
  for (std::size_t row : node.rows) {
    if (!std::isfinite(node.dataset.value_at(row, feature))) side.add(node.weights[row], node.targets[row] - scale.centre);
  }
  return side;
}

// A finite row of a feature in value order.
struct SortedEntry {
  double x;
  double z;
  double w;
};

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

// The band of the linear kernel in closed form. Inside the band (|d| < bandwidth, d = x − t) the
// memberships are, in real arithmetic, left = 1/2 − d / (2·bandwidth) on both sides of the
// threshold, so each side's band totals are 1/2·Σ w·z^j ∓ Σ w·z^j·(x − t) / (2·bandwidth), read from
// running totals of w·z^j and w·z^j·x (x taken from a reference value inside the node, so that little
// cancels). The computed memberships differ from those by at most 6u (a quotient, a difference and
// a sum, each rounded once), the weights then by 8u·w, which moves each side's deviation by at most
// 8u·Σ w·(z − c)² over the band; the totals' own rounding is bounded from the node's totals of
// w·|z|^j and w·|z|^j·|x|. A membership is exactly 0 or 1 only within a few rounding units of the
// band's edges, so the rows within 2⁻⁴⁰ of them are routed one by one to count each side's rows.
class LinearBand {
 public:
  // The running totals are added in blocks of this many rows, so that each one's rounding grows
  // with the blocks and a block's rows, not with every row before it: a band's totals, read as the
  // difference of two, then stray by far less than the evaluator's own sums may, and the bounds
  // leave only the candidates that its rounding could sway.
  static constexpr std::size_t kRunningBlock = 256;

  // Each block's partial sums are kept only at every kMarkRows-th row, and a position's running
  // totals completed from the mark before it on demand, with the same additions in the same order:
  // the marks take a few bytes a row where every position's totals took 72.
  static constexpr std::size_t kMarkRows = 8;
  static constexpr std::size_t kMarks = kRunningBlock / kMarkRows + 1;

  LinearBand(std::span<const SortedEntry> entries, const Side& missing, double bandwidth)
      : entries_(entries), bandwidth_(bandwidth), inner_(bandwidth * (1.0 - 0x1p-40)) {
    const std::size_t k = entries.size();
    reference_ = entries[k / 2].x;
    // The marks live with the thread (one band at a time on each), so that node after node reuses
    // memory already touched.
    const std::size_t blocks_count = k / kRunningBlock + 1;
    thread_local std::vector<ForwardBlock> own_forward;
    thread_local std::vector<RestBlock> own_rest;
    if (own_forward.size() < blocks_count) own_forward.resize(blocks_count);
    if (own_rest.size() < blocks_count) own_rest.resize(blocks_count);
    forward_ = own_forward.data();
    rest_ = own_rest.data();
    missing_ = missing;
    double totals[3] = {0.0, 0.0, 0.0};
    double moved_totals[3] = {0.0, 0.0, 0.0};
    double z_max = 0.0;
    // Each running total is the total of the blocks before its position plus the partial sum of its
    // own block (see kRunningBlock). The loops run by block and by mark, so that no row asks where
    // it lies.
    double blocks[2][3] = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};  // plain, moved
    double partial[2][3] = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
    for (std::size_t start = 0; start < k; start += kRunningBlock) {
      ForwardBlock& block = forward_[start / kRunningBlock];
      for (int j = 0; j < 3; ++j) {
        for (int r = 0; r < 2; ++r) {
          blocks[r][j] += partial[r][j];
          partial[r][j] = 0.0;
        }
        block.base[0][j] = blocks[0][j];
        block.base[1][j] = blocks[1][j];
        block.marks[0][0][j] = 0.0;
        block.marks[0][1][j] = 0.0;
      }
      const std::size_t end = std::min(k, start + kRunningBlock);
      for (std::size_t mark_start = start; mark_start < end; mark_start += kMarkRows) {
        const std::size_t mark_end = std::min(end, mark_start + kMarkRows);
        for (std::size_t p = mark_start; p < mark_end; ++p) {
          const SortedEntry& e = entries[p];
          const double x = e.x - reference_;
          const double terms[3] = {e.w, e.w * e.z, e.w * e.z * e.z};
          for (int j = 0; j < 3; ++j) {
            partial[0][j] += terms[j];
            partial[1][j] += terms[j] * x;
            totals[j] += std::fabs(terms[j]);
            moved_totals[j] += std::fabs(terms[j] * x);
          }
          z_max = std::max(z_max, std::fabs(e.z));
        }
        if (mark_end - mark_start == kMarkRows) {
          for (int j = 0; j < 3; ++j) {
            block.marks[(mark_end - start) / kMarkRows][0][j] = partial[0][j];
            block.marks[(mark_end - start) / kMarkRows][1][j] = partial[1][j];
          }
        }
      }
    }
    z_max_ = z_max;
    for (int j = 0; j < 3; ++j) entry_totals_[j] = totals[j];
    totals[0] += missing.w;
    totals[1] += missing.a;
    totals[2] += missing.q;
    // The rows from each position on, the same way from the last.
    double rest_blocks[3] = {0.0, 0.0, 0.0};
    double rest_partial[3] = {0.0, 0.0, 0.0};
    for (std::size_t taken_before = 0; taken_before < k; taken_before += kRunningBlock) {
      RestBlock& block = rest_[taken_before / kRunningBlock];
      for (int j = 0; j < 3; ++j) {
        rest_blocks[j] += rest_partial[j];
        rest_partial[j] = 0.0;
        block.base[j] = rest_blocks[j];
        block.marks[0][j] = 0.0;
      }
      const std::size_t end = std::min(k, taken_before + kRunningBlock);
      for (std::size_t mark_start = taken_before; mark_start < end; mark_start += kMarkRows) {
        const std::size_t mark_end = std::min(end, mark_start + kMarkRows);
        for (std::size_t taken = mark_start; taken < mark_end; ++taken) {
          const SortedEntry& e = entries[k - 1 - taken];
          const double terms[3] = {e.w, e.w * e.z, e.w * e.z * e.z};
          for (int j = 0; j < 3; ++j) rest_partial[j] += terms[j];
        }
        if (mark_end - mark_start == kMarkRows) {
          for (int j = 0; j < 3; ++j) block.marks[(mark_end - taken_before) / kMarkRows][j] = rest_partial[j];
        }
      }
    }
    const double g = gamma(static_cast<double>(k + missing.count) + 8.0);
    for (int j = 0; j < 3; ++j) {
      totals_[j] = totals[j] * (1.0 + 3.0 * g);
      moved_totals_[j] = moved_totals[j] * (1.0 + 3.0 * g);
    }
    // What two running totals' errors add up to, or one's and the missing rows' totals' (plus an
    // addition), relative to the totals: each strays by at most γ(k / block + 2·block + 8) (the
    // blocks' chain, a block's partial sum, within the blocks' totals and once more within the
    // chain, their addition, and the terms' own products and the reference's difference).
    const double running = gamma(static_cast<double>(k / kRunningBlock + 2 * kRunningBlock + 8));
    gamma_ = 2.0 * running + gamma(static_cast<double>(missing.count) + 2.0);
    half_inverse_ = 0.5 / bandwidth_;
    // The error terms' factors, once for every threshold: the reciprocal of the bandwidth rounds a
    // unit, covered by the factor's own widening.
    for (int j = 0; j < 3; ++j) {
      fixed_error_[j] = (gamma_ + 4.0 * kUnitRoundoff) * totals_[j];
      shift_error_[j] = (3.0 * gamma_ + 10.0 * kUnitRoundoff) * (1.0 + 4.0 * kUnitRoundoff) / bandwidth_;
    }
    // 8u·Σ w·(z − c)² ≤ 8u·(2·Σ w·z² + 2·Σ w·max z²), per side.
    membership_error_ = 1.01 * 8.0 * kUnitRoundoff * (2.0 * totals_[2] + 2.0 * totals_[0] * z_max * z_max * (1.0 + 4.0 * kUnitRoundoff));
  }

  // Each side's band totals at threshold t over positions [a, b), their error bounds (W, S, Q), and
  // the band rows whose membership of a side is exactly 0.
  struct Sums {
    double left[3];
    double right[3];
    double error[3];
    std::size_t left_zero = 0;
    std::size_t right_zero = 0;
    // The running totals of w·z^j over the rows before a and before b.
    std::array<double, 3> before_a;
    std::array<double, 3> before_b;
  };
  // Rows before `a_inner` or from `b_inner` on lie within 2⁻⁴⁰ of the band's edges.
  Sums at(double t, std::size_t a, std::size_t b, std::size_t a_inner, std::size_t b_inner, FuzzyKernel kernel) const {
    Sums out;
    const double shift = t - reference_;
    const double half_inverse = half_inverse_;
    const Running from = running_at(a);
    const Running to = running_at(b);
    out.before_a = from.plain;
    out.before_b = to.plain;
    for (int j = 0; j < 3; ++j) {
      const double m = to.plain[j] - from.plain[j];
      const double moved = (to.moved[j] - from.moved[j] - shift * m) * half_inverse;
      out.left[j] = 0.5 * m - moved;
      out.right[j] = 0.5 * m + moved;
      out.error[j] = fixed_error_[j] + shift_error_[j] * (moved_totals_[j] + std::fabs(shift) * totals_[j]);
    }
    const auto count_zeros = [&](std::size_t from, std::size_t to) {
      for (std::size_t p = from; p < to; ++p) {
        const WeightPair pair = soft_weights_at(bandwidth_, kernel, entries_[p].x - t);
        out.left_zero += pair.left > 0.0 ? 0 : 1;
        out.right_zero += pair.right > 0.0 ? 0 : 1;
      }
    };
    a_inner = std::clamp(a_inner, a, b);
    b_inner = std::clamp(b_inner, a_inner, b);
    count_zeros(a, a_inner);
    count_zeros(b_inner, b);
    return out;
  }

  // The totals of the rows left whatever their memberships (the missing ones and those before `a`),
  // and of those right (from `b` on), as the sides' running totals add them.
  Side hard_left(std::size_t a, const Sums& sums) const {
    const std::array<double, 3>& r = sums.before_a;
    return {missing_.count + a, missing_.w + r[0], missing_.s + r[1], missing_.q + r[2], 0.0};
  }
  Side hard_right(std::size_t b) const {
    const std::array<double, 3> r = rest_at(b);
    return {entries_.size() - b, r[0], r[1], r[2], 0.0};
  }

  double inner() const { return inner_; }
  double membership_error() const { return membership_error_; }
  // Per-side error of the hard rows' totals, W, S, Q.
  double hard_error(int j) const { return gamma_ * totals_[j]; }
  // Bounds on Σ w·|z|^j over the feature's rows, the missing ones among them (j < 3).
  double total(int j) const { return totals_[j]; }
  // Σ w, Σ w·|z| and Σ w·z² over the finite rows as summed in value order, and their largest |z|.
  double entry_total(int j) const { return entry_totals_[j]; }
  double z_max() const { return z_max_; }
  // Upper bounds on Σ w and Σ w·|z| over the rows between two positions, from the running totals
  // of w·z^j before each (the second by Cauchy–Schwarz from Σ w·z²).
  std::pair<double, double> range_sums(const std::array<double, 3>& at_p, const std::array<double, 3>& at_q) const {
    const double w = (at_q[0] - at_p[0] + hard_error(0)) * (1.0 + 4.0 * kUnitRoundoff);
    const double qq = (at_q[2] - at_p[2] + hard_error(2)) * (1.0 + 4.0 * kUnitRoundoff);
    return {w, std::sqrt(std::max(w, 0.0) * std::max(qq, 0.0)) * (1.0 + 4.0 * kUnitRoundoff)};
  }

 private:
  std::span<const SortedEntry> entries_;
  double bandwidth_;
  double inner_;
  double reference_ = 0.0;
  // At position p: the totals of w·z^j over the rows before p and of w·z^j·(x − reference) over them.
  struct Running {
    std::array<double, 3> plain;
    std::array<double, 3> moved;
  };
  // A block's totals of the blocks before it (plain, moved) and its own partial sums after every
  // kMarkRows of its rows (the first none).
  struct ForwardBlock {
    std::array<std::array<double, 3>, 2> base;
    std::array<std::array<std::array<double, 3>, 2>, kMarks> marks;
  };
  // The same for the rows from a position on, blocks counted from the last row.
  struct RestBlock {
    std::array<double, 3> base;
    std::array<std::array<double, 3>, kMarks> marks;
  };
  Running running_at(std::size_t q) const {
    Running out{{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
    if (q == 0) return out;
    const std::size_t p = q - 1;  // the last row taken
    const ForwardBlock& block = forward_[p / kRunningBlock];
    const std::size_t start = p / kRunningBlock * kRunningBlock;
    const std::size_t mark = (p - start + 1) / kMarkRows;
    std::array<double, 3> partial = block.marks[mark][0];
    std::array<double, 3> moved = block.marks[mark][1];
    for (std::size_t r = start + mark * kMarkRows; r <= p; ++r) {
      const SortedEntry& e = entries_[r];
      const double x = e.x - reference_;
      const double terms[3] = {e.w, e.w * e.z, e.w * e.z * e.z};
      for (int j = 0; j < 3; ++j) {
        partial[j] += terms[j];
        moved[j] += terms[j] * x;
      }
    }
    for (int j = 0; j < 3; ++j) {
      out.plain[j] = block.base[0][j] + partial[j];
      out.moved[j] = block.base[1][j] + moved[j];
    }
    return out;
  }
  std::array<double, 3> rest_at(std::size_t p) const {
    const std::size_t k = entries_.size();
    if (p >= k) return {0.0, 0.0, 0.0};
    const std::size_t c = (k - 1 - p) / kRunningBlock;
    const std::size_t start = k - 1 - c * kRunningBlock;  // the block's first row taken, from the last
    const RestBlock& block = rest_[c];
    const std::size_t mark = (start - p + 1) / kMarkRows;
    std::array<double, 3> partial = block.marks[mark];
    for (std::size_t r = start - mark * kMarkRows + 1; r-- > p;) {
      const SortedEntry& e = entries_[r];
      const double terms[3] = {e.w, e.w * e.z, e.w * e.z * e.z};
      for (int j = 0; j < 3; ++j) partial[j] += terms[j];
    }
    std::array<double, 3> out;
    for (int j = 0; j < 3; ++j) out[j] = block.base[j] + partial[j];
    return out;
  }
  ForwardBlock* forward_ = nullptr;
  RestBlock* rest_ = nullptr;
  Side missing_;
  double totals_[3] = {0.0, 0.0, 0.0};
  double entry_totals_[3] = {0.0, 0.0, 0.0};
  double z_max_ = 0.0;
  double moved_totals_[3] = {0.0, 0.0, 0.0};
  double gamma_ = 0.0;
  double half_inverse_ = 0.0;
  double fixed_error_[3] = {0.0, 0.0, 0.0};
  double shift_error_[3] = {0.0, 0.0, 0.0};
  double membership_error_ = 0.0;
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

// The first position of [first, last) where `pred`, true on a prefix, is false, found in steps that
// double from `first` (gallop_forward) or back from `last` (gallop_backward): few steps when it
// lies near that end.
template <class It, class Pred>
It gallop_forward(It first, It last, Pred pred) {
  std::ptrdiff_t step = 1;
  while (last - first > step && pred(first[step - 1])) {
    first += step;
    step *= 2;
  }
  return std::partition_point(first, last - first > step ? first + step : last, pred);
}
template <class It, class Pred>
It gallop_backward(It first, It last, Pred pred) {
  std::ptrdiff_t step = 1;
  while (last - first > step && !pred(last[-step])) {
    last -= step;
    step *= 2;
  }
  return std::partition_point(last - first > step ? last - step : first, last, pred);
}

// Whether soft routing has a band, judged on a refined grid of thresholds.
bool banded_kernel(const TreeSettings& settings) { return std::isfinite(settings.fuzzy_bandwidth); }

// A threshold judged under a kernel without closed-form band sums: each side's screened loss, and
// the candidate unless the evaluator surely refuses it.
struct Judged {
  double left_loss = 0.0;
  double right_loss = 0.0;
  // How far each loss may lie from the same sums with routing's memberships (0 where the band was
  // summed with them).
  double left_error = 0.0;
  double right_error = 0.0;
  // Each side's totals, with Σ ω|z| (kernels summed row by row only; 0 under the linear kernel).
  Side left;
  Side right;
  // The positions [band_from, band_to) of the band's rows, and the running totals before each:
  // Σ w, Σ w|z| and Σ w z² (Σ w z in place of Σ w|z| under the linear kernel).
  std::size_t band_from = 0;
  std::size_t band_to = 0;
  std::array<double, 3> before_from{};
  std::array<double, 3> before_to{};
  // Bounds on the distance of the sides' Σ ω and Σ ω z from their sums in real arithmetic, where
  // the kernel's are not taken in by the feature's totals (the linear kernel's closed form).
  double error_w = 0.0;
  double error_s = 0.0;
  std::optional<Candidate> candidate;
};

// The left side's Σω, Σωz, Σωz² and Σω|z| over a run of band rows (the right side's are the
// band's less these).
struct BandSums {
  double w = 0.0;
  double s = 0.0;
  double q = 0.0;
  double a = 0.0;
};

// The band sums of `n` rows at threshold t under the gaussian or the exponential kernel, with each
// row's shares from band_left_share: four rows at a time in vector lanes, the rest one by one.
template <FuzzyKernel K>
[[gnu::always_inline]] inline BandSums smooth_band_sums_in_lanes(const SortedEntry* e, std::size_t n, double t,
                                                                 double inverse_bandwidth) {
  using Lanes = double __attribute__((vector_size(32)));
  Lanes w = {};
  Lanes s = {};
  Lanes q = {};
  Lanes a = {};
  std::size_t p = 0;
  for (; p + 4 <= n; p += 4) {
    const Lanes x = {e[p].x, e[p + 1].x, e[p + 2].x, e[p + 3].x};
    const Lanes z = {e[p].z, e[p + 1].z, e[p + 2].z, e[p + 3].z};
    const Lanes weight = {e[p].w, e[p + 1].w, e[p + 2].w, e[p + 3].w};
    const Lanes d = x - t;
    const Lanes v = d * inverse_bandwidth;
    const Lanes abs_v = v < 0.0 ? -v : v;
    Lanes half;
    band_half_membership<K>(v, abs_v, half);
    const Lanes left = d <= 0.0 ? 1.0 - half : half;
    const Lanes o = left * weight;
    const Lanes oz = o * z;
    w += o;
    s += oz;
    q += oz * z;
    a += oz < 0.0 ? -oz : oz;
  }
  BandSums out;
  out.w = (w[0] + w[1]) + (w[2] + w[3]);
  out.s = (s[0] + s[1]) + (s[2] + s[3]);
  out.q = (q[0] + q[1]) + (q[2] + q[3]);
  out.a = (a[0] + a[1]) + (a[2] + a[3]);
  for (; p < n; ++p) {
    const double o = band_left_share<K>(e[p].x - t, inverse_bandwidth) * e[p].w;
    const double oz = o * e[p].z;
    out.w += o;
    out.s += oz;
    out.q += oz * e[p].z;
    out.a += std::fabs(oz);
  }
  return out;
}

// The band sums of up to kGroup thresholds at once over rows [0, n), which hold every row of each
// one's band: one threshold a lane, each row's x, z and w read once for all of them, and a row
// counted in a lane only inside that lane's band (−bandwidth < x − t < bandwidth, as the band's
// positions are found). Outside it a lane's membership is computed and dropped.
constexpr std::size_t kGroup = 4;

struct GroupSums {
  BandSums lane[kGroup];
};

template <FuzzyKernel K>
[[gnu::always_inline]] inline GroupSums smooth_group_sums_in_lanes(const SortedEntry* e, std::size_t n,
                                                                   const double (&t)[kGroup], double bandwidth,
                                                                   double inverse_bandwidth) {
  using Lanes = double __attribute__((vector_size(8 * kGroup)));
  const Lanes thresholds = {t[0], t[1], t[2], t[3]};
  Lanes w = {};
  Lanes s = {};
  Lanes q = {};
  Lanes a = {};
  const Lanes zero = {};
  for (std::size_t p = 0; p < n; ++p) {
    const Lanes d = e[p].x - thresholds;
    const Lanes v = d * inverse_bandwidth;
    const Lanes abs_v = v < 0.0 ? -v : v;
    Lanes half;
    band_half_membership<K>(v, abs_v, half);
    const Lanes left = d <= 0.0 ? 1.0 - half : half;
    const auto inside = (d > -bandwidth) & (d < bandwidth);
    const Lanes o = (inside ? left : zero) * e[p].w;
    const Lanes oz = o * e[p].z;
    w += o;
    s += oz;
    q += oz * e[p].z;
    a += oz < 0.0 ? -oz : oz;
  }
  GroupSums out;
  for (std::size_t l = 0; l < kGroup; ++l) {
    out.lane[l].w = w[l];
    out.lane[l].s = s[l];
    out.lane[l].q = q[l];
    out.lane[l].a = a[l];
  }
  return out;
}

template <FuzzyKernel K>
GroupSums smooth_group_sums_generic(const SortedEntry* e, std::size_t n, const double (&t)[kGroup], double bandwidth,
                                    double inverse_bandwidth) {
  return smooth_group_sums_in_lanes<K>(e, n, t, bandwidth, inverse_bandwidth);
}

#if defined(__x86_64__)
template <FuzzyKernel K>
__attribute__((target("avx2,fma"))) GroupSums smooth_group_sums_avx2(const SortedEntry* e, std::size_t n,
                                                                     const double (&t)[kGroup], double bandwidth,
                                                                     double inverse_bandwidth) {
  return smooth_group_sums_in_lanes<K>(e, n, t, bandwidth, inverse_bandwidth);
}
#endif

template <FuzzyKernel K>
GroupSums smooth_group_sums(std::span<const SortedEntry> entries, std::size_t from, std::size_t to,
                            const double (&t)[kGroup], double bandwidth, double inverse_bandwidth) {
#if defined(__x86_64__)
  if (processor_has_avx2_fma()) return smooth_group_sums_avx2<K>(entries.data() + from, to - from, t, bandwidth, inverse_bandwidth);
#endif
  return smooth_group_sums_generic<K>(entries.data() + from, to - from, t, bandwidth, inverse_bandwidth);
}

template <FuzzyKernel K>
BandSums smooth_band_sums_generic(const SortedEntry* e, std::size_t n, double t, double inverse_bandwidth) {
  return smooth_band_sums_in_lanes<K>(e, n, t, inverse_bandwidth);
}

#if defined(__x86_64__)
template <FuzzyKernel K>
__attribute__((target("avx2,fma"))) BandSums smooth_band_sums_avx2(const SortedEntry* e, std::size_t n, double t,
                                                                    double inverse_bandwidth) {
  return smooth_band_sums_in_lanes<K>(e, n, t, inverse_bandwidth);
}
#endif

// The band sums on AVX2 where the processor has it (fused products round less: the bound holds
// for both forms).
template <FuzzyKernel K>
BandSums smooth_band_sums(std::span<const SortedEntry> entries, std::size_t a, std::size_t b, double t,
                          double inverse_bandwidth) {
#if defined(__x86_64__)
  if (processor_has_avx2_fma()) return smooth_band_sums_avx2<K>(entries.data() + a, b - a, t, inverse_bandwidth);
#endif
  return smooth_band_sums_generic<K>(entries.data() + a, b - a, t, inverse_bandwidth);
}

// The gaussian band sums from expansions kept per block of kRows rows in value order, so that a
// judgement costs a few operations per block where it cost a membership per row. With v = (x − t) / h
// split as u + s, u = (x − c) / h about the block's centre c and s = (c − t) / h, a row's half
// membership is ½·e^(−3.125·s²) · e^(−3.125·u²) · e^(−6.25·s·u); the last factor's Taylor series in
// −6.25·s (the only part that depends on t but s) leaves per block the moments
// Σ ω·e^(−3.125·u²)·u^k / k! (ω each of w, w·z, w·z², w·|z|). A block is expanded when every one of
// its rows lies on one side of the threshold, inside the band (so |s| ≤ 1), and |u| ≤ 0.04, so
// |6.25·s·u| ≤ 0.25 (terms_for: how many terms); the rest of the band's rows are summed one by one
// as before. Each error of an expanded row (band_half_membership's 5e-14 for e^(−3.125·s²), the
// short polynomial's for e^(−3.125·u²), the arguments', moments' and series' roundings, a few dozen
// units, and the truncation's 1e-14) is relative to ½·e^(−3.125·s²)·e^(−3.125·u²)·e^|6.25·s·u| =
// ½·e^(−3.125·(|s| − |u|)²) ≤ ½, so that a row strays from its real half membership by less than
// 1e-13 times ω; the left rows' 1 − half adds their plain sums' γ(kRows), the blocks' sum γ of their
// count, and 2.5e-13 covers all of it twice: within kBandShareError less routing's own few units,
// which then holds for the band.
class GaussianBlocks {
 public:
  static constexpr std::size_t kRows = 64;
  static constexpr int kTerms = 12;
  using Lanes = double __attribute__((vector_size(32)));  // w, w·z, w·z², w·|z|
  // The same kept in blocks, whose storage need not be aligned to a vector's width.
  using StoredLanes = double __attribute__((vector_size(32), aligned(8)));

  struct Block {
    double centre = 0.0;
    int terms = 0;  // 0: not expanded
    StoredLanes plain = {};
    StoredLanes moments[kTerms] = {};  // each already divided by k!
  };

  // `kept`, when given, holds the blocks between screens of the same rows: built there unless `built`.
  GaussianBlocks(std::span<const SortedEntry> entries, double bandwidth, std::vector<Block>* kept, bool built)
      : entries_(entries), inverse_bandwidth_(1.0 / bandwidth) {
    const std::size_t k = entries.size();
    count_ = (k + kRows - 1) / kRows;
    // Else with the thread, as the entries are: node after node reuses memory already touched.
    thread_local std::vector<Block> own;
    std::vector<Block>& storage = kept != nullptr ? *kept : own;
    if (storage.size() < count_) {
      built = false;
      storage.resize(count_);
    }
    blocks_ = storage.data();
    if (built) return;
    for (std::size_t b = 0; b < count_; ++b) {
      Block& block = blocks_[b];
      const std::size_t first = b * kRows;
      const std::size_t last = std::min(k, first + kRows);
      block.centre = 0.5 * entries[first].x + 0.5 * entries[last - 1].x;
      // The rows are in value order: the ends lie farthest from the centre.
      const double u_max = std::max(block.centre - entries[first].x, entries[last - 1].x - block.centre) *
                           inverse_bandwidth_ * (1.0 + 8.0 * kUnitRoundoff);
      block.terms = terms_for(u_max);
      if (block.terms == 0) continue;
      expand(entries.data() + first, last - first, inverse_bandwidth_, block);
      for (int j = 2; j < block.terms; ++j) block.moments[j] *= kInverseFactorials[j];
    }
  }

  // The left side's band sums at t over the band's rows [a, b).
  BandSums at(double t, std::size_t a, std::size_t b) const {
#if defined(__x86_64__)
    if (processor_has_avx2_fma()) return at_avx2(t, a, b);
#endif
    return at_generic(t, a, b);
  }

 private:
  static constexpr double kInverseFactorials[kTerms] = {1.0,         1.0,          1.0 / 2,        1.0 / 6,
                                                        1.0 / 24,    1.0 / 120,    1.0 / 720,      1.0 / 5040,
                                                        1.0 / 40320, 1.0 / 362880, 1.0 / 3628800, 1.0 / 39916800};

  // The terms a block of rows within |u| ≤ u_max of its centre keeps: with |6.25·s·u| ≤ ρ the terms
  // from the n-th on add at most ρⁿ / n! · 1.1 of e^|6.25·s·u|, below 1e-14 for n = 6 and ρ ≤ 0.0138,
  // n = 8 and ρ ≤ 0.066, and (1.3e-16) for n = 12 and ρ ≤ 0.25. None past that.
  static int terms_for(double u_max) {
    const double rho = 6.25 * (1.0 + 4.0 * kUnitRoundoff) * u_max;
    if (rho <= 0.0138) return 6;
    if (rho <= 0.066) return 8;
    if (rho <= 0.25) return 12;
    return 0;
  }

  // A row's e^(−3.125·u²) and powers u^k, in scalar or vector lanes (one row a lane): e^(−r) for
  // r = 3.125·u² ≤ 0.005 from its Taylor polynomial of degree 5 (the remainder below
  // 0.005⁶ / 720 < 3e-17, its terms' roundings a few units), in Estrin's scheme, and the powers from
  // a shallow tree of products, so that no row waits on a chain of them.
  template <class T>
  [[gnu::always_inline]] static inline void gauss_and_powers(const T& u, T& gauss, T (&powers)[kTerms]) {
    const T u2 = u * u;
    const T r = 3.125 * u2;
    const T r2 = r * r;
    gauss = (1.0 - r) + r2 * (0.5 - r * (1.0 / 6)) + (r2 * r2) * (1.0 / 24 - r * (1.0 / 120));
    const T u3 = u2 * u;
    const T u4 = u2 * u2;
    const T u8 = u4 * u4;
    powers[0] = u - u + 1.0;
    powers[1] = u;
    powers[2] = u2;
    powers[3] = u3;
    powers[4] = u4;
    powers[5] = u4 * u;
    powers[6] = u4 * u2;
    powers[7] = u4 * u3;
    powers[8] = u8;
    powers[9] = u8 * u;
    powers[10] = u8 * u2;
    powers[11] = u8 * u3;
  }

  // A block's plain sums and its first `N` moments (not yet divided by k!): four rows' exponentials
  // and powers at a time in vector lanes, each row's weights then added to every moment.
  template <int N>
  [[gnu::always_inline]] static inline void expand_in_lanes(const SortedEntry* e, std::size_t n, double inverse_bandwidth,
                                                            Block& block) {
    Lanes plain = {};
    Lanes moments[N] = {};
    double gauss_of[4];
    double powers_of[kTerms][4];
    const auto add_row = [&](const SortedEntry& row, int lane) {
      const double wz = row.w * row.z;
      const Lanes omega = {row.w, wz, wz * row.z, std::fabs(wz)};
      plain += omega;
      const Lanes weighted = omega * gauss_of[lane];
      for (int j = 0; j < N; ++j) moments[j] += weighted * powers_of[j][lane];
    };
    std::size_t p = 0;
    for (; p + 4 <= n; p += 4) {
      const Lanes x = {e[p].x, e[p + 1].x, e[p + 2].x, e[p + 3].x};
      const Lanes u = (x - block.centre) * inverse_bandwidth;
      Lanes gauss;
      Lanes powers[kTerms];
      gauss_and_powers(u, gauss, powers);
      for (int lane = 0; lane < 4; ++lane) {
        gauss_of[lane] = gauss[lane];
        for (int j = 0; j < N; ++j) powers_of[j][lane] = powers[j][lane];
      }
      for (int lane = 0; lane < 4; ++lane) add_row(e[p + lane], lane);
    }
    for (; p < n; ++p) {
      double powers[kTerms];
      gauss_and_powers((e[p].x - block.centre) * inverse_bandwidth, gauss_of[0], powers);
      for (int j = 0; j < N; ++j) powers_of[j][0] = powers[j];
      add_row(e[p], 0);
    }
    block.plain = plain;
    for (int j = 0; j < N; ++j) block.moments[j] = moments[j];
  }
  [[gnu::always_inline]] static inline void expand_by_terms(const SortedEntry* e, std::size_t n, double inverse_bandwidth,
                                                            Block& block) {
    if (block.terms == 6) return expand_in_lanes<6>(e, n, inverse_bandwidth, block);
    if (block.terms == 8) return expand_in_lanes<8>(e, n, inverse_bandwidth, block);
    expand_in_lanes<12>(e, n, inverse_bandwidth, block);
  }
  static void expand_generic(const SortedEntry* e, std::size_t n, double inverse_bandwidth, Block& block) {
    expand_by_terms(e, n, inverse_bandwidth, block);
  }
#if defined(__x86_64__)
  __attribute__((target("avx2,fma"))) static void expand_avx2(const SortedEntry* e, std::size_t n,
                                                              double inverse_bandwidth, Block& block) {
    expand_by_terms(e, n, inverse_bandwidth, block);
  }
#endif
  static void expand(const SortedEntry* e, std::size_t n, double inverse_bandwidth, Block& block) {
#if defined(__x86_64__)
    if (processor_has_avx2_fma()) return expand_avx2(e, n, inverse_bandwidth, block);
#endif
    expand_generic(e, n, inverse_bandwidth, block);
  }

  BandSums at_generic(double t, std::size_t a, std::size_t b) const { return at_in_lanes(t, a, b); }
#if defined(__x86_64__)
  __attribute__((target("avx2,fma"))) BandSums at_avx2(double t, std::size_t a, std::size_t b) const {
    return at_in_lanes(t, a, b);
  }
#endif
  [[gnu::always_inline]] inline BandSums at_in_lanes(double t, std::size_t a, std::size_t b) const {
    // Rows before `centre` lie at or left of the threshold (x − t ≤ 0), the others right of it.
    const std::size_t centre = static_cast<std::size_t>(
        std::partition_point(entries_.begin() + a, entries_.begin() + b, [&](const SortedEntry& e) { return e.x - t <= 0.0; }) -
        entries_.begin());
    Lanes expanded = {};
    BandSums direct;
    std::size_t blocks = 0;
    const auto add_direct = [&](std::size_t from, std::size_t to) {
      if (from >= to) return;
      const BandSums part = smooth_band_sums<FuzzyKernel::Gaussian>(entries_, from, to, t, inverse_bandwidth_);
      direct.w += part.w;
      direct.s += part.s;
      direct.q += part.q;
      direct.a += part.a;
    };
    for (std::size_t block_index = a / kRows; block_index * kRows < b; ++block_index) {
      const std::size_t first = block_index * kRows;
      const std::size_t last = std::min(entries_.size(), first + kRows);
      const Block& block = blocks_[block_index];
      const bool whole = first >= a && last <= b && (last <= centre || first >= centre);
      if (!whole || block.terms == 0) {
        add_direct(std::max(first, a), std::min(last, b));
        continue;
      }
      const double s = (block.centre - t) * inverse_bandwidth_;
      const double alpha = -6.25 * s;
      Lanes series = block.moments[block.terms - 1];
      for (int j = block.terms - 2; j >= 0; --j) series = series * alpha + block.moments[j];
      double half = 0.0;
      band_half_membership<FuzzyKernel::Gaussian>(s, std::fabs(s), half);
      const Lanes right = series * half;
      expanded += last <= centre ? block.plain - right : right;
      ++blocks;
    }
    // The bound above holds while the blocks' sum rounds little (bands of millions of rows would
    // not): otherwise the band is summed row by row.
    if (blocks != 0 && !(2.5e-13 + 1.1 * gamma(static_cast<double>(blocks) + 4.0) <= 0.9 * kBandShareError)) {
      return smooth_band_sums<FuzzyKernel::Gaussian>(entries_, a, b, t, inverse_bandwidth_);
    }
    return BandSums{direct.w + expanded[0], direct.s + expanded[1], direct.q + expanded[2], direct.a + expanded[3]};
  }

  std::span<const SortedEntry> entries_;
  double inverse_bandwidth_;
  Block* blocks_ = nullptr;
  std::size_t count_ = 0;
};

// The totals of the rows before a position and of those from it on, kept only at every
// kBlock-th position and completed from there on demand: a grid screen asks for few positions, so
// building every one would cost more than its judgements (any order of addition suits the bounds).
class RunningSides {
 public:
  static constexpr std::size_t kBlock = 16;

  // The marks a later screen of the same rows takes instead of building them again.
  struct Kept {
    std::vector<Side> before;
    std::vector<Side> from;
    Side total;
    double z_max = 0.0;
    bool built = false;
  };

  explicit RunningSides(std::span<const SortedEntry> entries, Kept* kept = nullptr) : entries_(entries) {
    const std::size_t k = entries.size();
    const std::size_t marks = k / kBlock + 1;
    // Else with the thread, as the entries are.
    thread_local std::vector<Side> own[2];
    std::vector<Side>* const storage[2] = {kept != nullptr ? &kept->before : &own[0], kept != nullptr ? &kept->from : &own[1]};
    for (std::vector<Side>* o : storage) {
      if (o->size() < marks) o->resize(marks);
    }
    before_ = storage[0]->data();
    from_ = storage[1]->data();
    if (kept != nullptr && kept->built) {
      total_ = kept->total;
      z_max_ = kept->z_max;
      return;
    }
    Side running;
    for (std::size_t p = 0; p < k; ++p) {
      if (p % kBlock == 0) before_[p / kBlock] = running;
      running.add(entries[p].w, entries[p].z);
      z_max_ = std::max(z_max_, std::fabs(entries[p].z));
    }
    if (k % kBlock == 0) before_[k / kBlock] = running;
    total_ = running;
    running = Side{};
    for (std::size_t p = k; p-- > 0;) {
      running.add(entries[p].w, entries[p].z);
      if (p % kBlock == 0) from_[p / kBlock] = running;
    }
    if (kept != nullptr) {
      kept->total = total_;
      kept->z_max = z_max_;
      kept->built = true;
    }
  }

  // The rows before p: the blocks' totals before its block, and its block's rows before it.
  Side before(std::size_t p) const {
    Side out = before_[p / kBlock];
    for (std::size_t q = p / kBlock * kBlock; q < p; ++q) out.add(entries_[q].w, entries_[q].z);
    return out;
  }
  // The rows from p on: its block's rows from it, and the rows from the next block on.
  Side from(std::size_t p) const {
    const std::size_t k = entries_.size();
    const std::size_t next = std::min(k, (p / kBlock + 1) * kBlock);
    Side out;
    for (std::size_t q = p; q < next; ++q) out.add(entries_[q].w, entries_[q].z);
    return next < k ? out.plus(from_[next / kBlock]) : out;
  }
  // The totals of all the rows, and their largest |z|.
  const Side& total() const { return total_; }
  double z_max() const { return z_max_; }

 private:
  std::span<const SortedEntry> entries_;
  Side* before_ = nullptr;
  Side* from_ = nullptr;
  Side total_;
  double z_max_ = 0.0;
};

// One feature's grid at one node as its first screen judged it: a later screen of the feature at the
// node (with another bar) starts from the same grid, and takes the judgements instead of summing
// the bands again.
struct GridMemo {
  std::size_t cuts = 0;
  std::vector<std::size_t> picks;
  std::vector<Judged> judged;
  // With `keep_rows`, the first screen keeps the feature's rows in value order and its cuts here,
  // and a later one reads them instead of gathering them again.
  bool keep_rows = false;
  bool rows_kept = false;
  std::vector<SortedEntry, UninitializedAllocator<SortedEntry>> entries;
  std::vector<std::size_t, UninitializedAllocator<std::size_t>> cut_positions;
  std::size_t found = 0;
  std::size_t cut_count = 0;
  Side missing;
  // The kept rows' running totals and, under the gaussian kernel, blocks, once the first screen
  // built them.
  RunningSides::Kept running;
  std::vector<GaussianBlocks::Block> blocks;
  bool blocks_built = false;
};

// Soft routing with a band, on a grid of judged thresholds. As the threshold grows, each row's
// share of the left side never falls and its share of the right side never rises, up to the
// rounding of the memberships (a few units: the final sums', and the exponential's, taken to be
// within a unit in the last place). A side's deviation is the least Σ ω (z − c)² over c, so it
// never falls below the same with the smaller weights: between two judged thresholds ta < tb,
// every threshold's gain is at most the parent's loss less the left deviation at ta and the right
// one at tb (and at most the bounds from the sides' totals at ta and tb, see cell_by_means and,
// for the smooth kernels, cell_by_chord). Judging
// only a coarse grid of thresholds, then halving only the cells between judged thresholds whose
// bound reaches the best, leaves unjudged only cells out of reach of the high set's lowest lower
// bound: their candidates are surely low against every candidate of that set, so they cannot sway
// the chain. A judgement of the linear kernel reads its band's running totals (`linear`); of the
// others it sums the rows of one band, so a node costs the band's rows times the thresholds
// judged, not times every candidate (under the gaussian and the exponential kernels in vector
// lanes, up to four close thresholds a pass, with shares that stray from routing's by an amount the
// bounds take in). `running` holds the other kernels' hard sides. `unjudged_hi` receives the
// highest bound of a cell left unjudged (−∞ when none).
// `other_best`, a bound the other features' winners reach, stops the halving of cells below it
// too; when every bound of the feature then stays out of its reach, the feature's own high set is
// left unsettled and the result is partial (returns false).
bool screen_banded_cuts(std::span<const SortedEntry> entries, const Side& missing, const RunningSides* running,
                        const LinearBand* linear, const GaussianBlocks* gaussian, std::span<const std::size_t> cuts,
                        const TreeSettings& settings, const NodeScale& scale, double other_best, GridMemo* memo,
                        std::vector<Candidate>& out, double& unjudged_hi) {
  const std::size_t m = cuts.size();
  const double bandwidth = settings.fuzzy_bandwidth;
  const FuzzyKernel kernel = settings.fuzzy_kernel;
  unjudged_hi = -kInfinity;
  if (m == 0) return true;
  // A computed membership strays from a monotone one by at most 8u, so a weight ω = fl(share · w)
  // falls short of its value at an earlier (left) or later (right) threshold by at most 32u·w; the
  // smaller weights then lower a side's deviation by at most Σ 32u·w·(z − c)², c within the rows'
  // range of z: at most 32u·(2·Σ w z² + 2·max z²·Σ w) over the band's rows (and 2% for the rounding
  // of these totals).
  // The feature's totals, from the running totals when there are any.
  double w_total = 0.0;
  double q_total = 0.0;
  double a_total = 0.0;
  double z_max = 0.0;
  if (running != nullptr) {
    w_total = running->total().w;
    q_total = running->total().q;
    a_total = running->total().a;
    z_max = running->z_max();
  } else if (linear != nullptr) {
    w_total = linear->entry_total(0);
    a_total = linear->entry_total(1);
    q_total = linear->entry_total(2);
    z_max = linear->z_max();
  } else {
    for (const SortedEntry& e : entries) {
      w_total += e.w;
      q_total += e.w * e.z * e.z;
      a_total += e.w * std::fabs(e.z);
      z_max = std::max(z_max, std::fabs(e.z));
    }
  }
  const double drift = 1.02 * 32.0 * kUnitRoundoff * (2.0 * q_total + 2.0 * w_total * z_max * z_max);
  // The gaussian and the exponential kernels' bands are summed with shares within kBandShareError
  // of routing's: each side's totals then lie within that times the band's Σ w, Σ w|z|, Σ w z² (at
  // most the feature's, widened for their rounding) of the totals with routing's shares.
  const bool smooth = kernel == FuzzyKernel::Gaussian || kernel == FuzzyKernel::Exponential;
  double share_error[3] = {0.0, 0.0, 0.0};
  if (smooth) {
    const double widen = 1.02 * kBandShareError;
    share_error[0] = widen * w_total;
    share_error[1] = widen * a_total;
    share_error[2] = widen * q_total;
  }
  // The right side's band totals are the band's less the left side's: each within γ(k + 8) of its
  // terms' exact sum times the feature's totals, so the right totals lie within 4·γ(k + 8) times
  // those (and the shares' error) of a sum of their own terms.
  double right_share_error[3] = {share_error[0], share_error[1], share_error[2]};
  if (smooth) {
    const double difference = 1.02 * 4.0 * gamma(static_cast<double>(entries.size()) + 8.0);
    right_share_error[0] += difference * w_total;
    right_share_error[1] += difference * a_total;
    right_share_error[2] += difference * q_total;
  }
  const double inverse_bandwidth = 1.0 / bandwidth;
  // With the thread, as the entries are (the judgements run isolated); named by references, which
  // the pieces on other threads capture, where a thread_local name would be their own thread's.
  // `judged` is read only at the cuts in `judged_cuts`, each written by its judgement: the rest
  // keeps what earlier screens left, so that a screen costs its judgements, not its cuts.
  thread_local std::vector<Judged> own_judged;
  thread_local std::vector<std::size_t> own_judged_cuts;
  std::vector<Judged>& judged = own_judged;
  std::vector<std::size_t>& judged_cuts = own_judged_cuts;
  if (judged.size() < m) judged.resize(m);
  judged_cuts.clear();
  const auto threshold_of = [&](std::size_t j) {
    const std::size_t i = cuts[j];
    return midpoint_threshold(entries[i - 1].x, entries[i].x);
  };
  const auto band_of = [&](double t) {
    const auto a_at = std::partition_point(entries.begin(), entries.end(),
                                           [&](const SortedEntry& e) { return e.x - t <= -bandwidth; });
    const auto b_at =
        std::partition_point(a_at, entries.end(), [&](const SortedEntry& e) { return e.x - t < bandwidth; });
    return std::pair{static_cast<std::size_t>(a_at - entries.begin()), static_cast<std::size_t>(b_at - entries.begin())};
  };
  // A smooth kernel's judgement from its band rows [a, b) and their sums.
  const auto judge_smooth = [&](Judged& out_j, double t, std::size_t a, std::size_t b, const BandSums& sums) {
    out_j = Judged{};
    out_j.band_from = a;
    out_j.band_to = b;
    const Side before_a = running->before(a);
    const Side before_b = running->before(b);
    out_j.before_from = {before_a.w, before_a.a, before_a.q};
    out_j.before_to = {before_b.w, before_b.a, before_b.q};
    // Every band row has both shares above 0 (the membership is at least e^−3.125 inside).
    const std::uint64_t band_rows = b - a;
    const Side band_left{band_rows, sums.w, sums.s, sums.q, sums.a};
    const Side left = missing.plus(before_a).plus(band_left);
    // The rows from a on less the band's left shares (the band's right shares are 1 less its left).
    const Side from_a = running->from(a);
    const Side right{from_a.count, from_a.w - band_left.w, from_a.s - band_left.s, from_a.q - band_left.q,
                     from_a.a - band_left.a};
    out_j.left = left;
    out_j.right = right;
    out_j.left_loss = screened_loss(left);
    out_j.right_loss = screened_loss(right);
    const auto left_error = perturbed_loss_error(left.w, left.s, left.q, share_error);
    const auto right_error = perturbed_loss_error(right.w, right.s, right.q, right_share_error);
    out_j.left_error = left_error ? *left_error : kInfinity;
    out_j.right_error = right_error ? *right_error : kInfinity;
    if (auto bounds = screen_candidate(left, right, 0, scale)) {
      const double widen = 1.02 * (out_j.left_error + out_j.right_error);
      out_j.candidate = Candidate{t, Screened{bounds->lo - widen, bounds->hi + widen, bounds->sure}};
    }
  };
  // Up to kGroup smooth judgements whose bands lie close together, in one pass over their rows.
  const auto judge_group = [&](std::span<const std::size_t> group) {
    double t[kGroup];
    std::size_t a[kGroup];
    std::size_t b[kGroup];
    for (std::size_t l = 0; l < kGroup; ++l) {
      t[l] = threshold_of(group[std::min(l, group.size() - 1)]);
      std::tie(a[l], b[l]) = band_of(t[l]);
    }
    const GroupSums sums =
        kernel == FuzzyKernel::Gaussian
            ? smooth_group_sums<FuzzyKernel::Gaussian>(entries, a[0], b[kGroup - 1], t, bandwidth, inverse_bandwidth)
            : smooth_group_sums<FuzzyKernel::Exponential>(entries, a[0], b[kGroup - 1], t, bandwidth,
                                                          inverse_bandwidth);
    for (std::size_t l = 0; l < group.size(); ++l) judge_smooth(judged[group[l]], t[l], a[l], b[l], sums.lane[l]);
  };
  // The linear kernel's judgements run on this thread in threshold order, each band's edges found
  // from the last one's (they never move back as the threshold grows).
  std::size_t last_a = 0;
  std::size_t last_b = 0;
  const auto judge = [&](std::size_t j) {
    const std::size_t i = cuts[j];
    const double t = midpoint_threshold(entries[i - 1].x, entries[i].x);
    // Rows before a are left whatever their membership, from b on right.
    const auto before_band = [&](const SortedEntry& e) { return e.x - t <= -bandwidth; };
    const auto before_end = [&](const SortedEntry& e) { return e.x - t < bandwidth; };
    const auto a_at = linear != nullptr ? gallop_forward(entries.begin() + last_a, entries.end(), before_band)
                                        : std::partition_point(entries.begin(), entries.end(), before_band);
    const auto b_at = linear != nullptr
                          ? gallop_forward(std::max(a_at, entries.begin() + last_b), entries.end(), before_end)
                          : std::partition_point(a_at, entries.end(), before_end);
    const std::size_t a = static_cast<std::size_t>(a_at - entries.begin());
    const std::size_t b = static_cast<std::size_t>(b_at - entries.begin());
    if (linear != nullptr) {
      last_a = a;
      last_b = b;
    }
    Side left_band;
    Side right_band;
    Judged& out_j = judged[j];
    out_j = Judged{};
    if (linear != nullptr) {
      const double inner = linear->inner();
      // The band's rows within 2⁻⁴⁰ of its edges are few, so they are found from the edges out.
      const auto a_inner = gallop_forward(a_at, b_at, [&](const SortedEntry& e) { return e.x - t <= -inner; });
      const auto b_inner = gallop_backward(a_inner, b_at, [&](const SortedEntry& e) { return e.x - t < inner; });
      const LinearBand::Sums sums =
          linear->at(t, a, b, static_cast<std::size_t>(a_inner - entries.begin()),
                     static_cast<std::size_t>(b_inner - entries.begin()), kernel);
      const Side hard_left = linear->hard_left(a, sums);
      const Side hard_right = linear->hard_right(b);
      const Side left{hard_left.count + (b - a) - sums.left_zero, hard_left.w + sums.left[0], hard_left.s + sums.left[1],
                      hard_left.q + sums.left[2], 0.0};
      const Side right{hard_right.count + (b - a) - sums.right_zero, hard_right.w + sums.right[0],
                       hard_right.s + sums.right[1], hard_right.q + sums.right[2], 0.0};
      double error[3];
      for (int q = 0; q < 3; ++q) error[q] = sums.error[q] + linear->hard_error(q);
      const auto left_error = perturbed_loss_error(left.w, left.s, left.q, error);
      const auto right_error = perturbed_loss_error(right.w, right.s, right.q, error);
      out_j.left = left;
      out_j.right = right;
      out_j.band_from = a;
      out_j.band_to = b;
      out_j.before_from = sums.before_a;
      out_j.before_to = sums.before_b;
      out_j.error_w = error[0];
      out_j.error_s = error[1];
      out_j.left_loss = screened_loss(left);
      out_j.right_loss = screened_loss(right);
      out_j.left_error = left_error ? *left_error + linear->membership_error() : kInfinity;
      out_j.right_error = right_error ? *right_error + linear->membership_error() : kInfinity;
      if (left.count >= scale.min_rows && right.count >= scale.min_rows) {
        const double gain = scale.parent_loss - out_j.left_loss - out_j.right_loss;
        const double errors = out_j.left_error + out_j.right_error;
        const double bound = scale.gain_error + 1.01 * (errors + 4.2 * kUnitRoundoff * errors);
        out_j.candidate = Candidate{t, Screened{gain - bound, gain + bound, true}};
      }
      return;
    }
    if (smooth) {
      const BandSums sums = gaussian != nullptr                ? gaussian->at(t, a, b)
                            : kernel == FuzzyKernel::Gaussian ? smooth_band_sums<FuzzyKernel::Gaussian>(entries, a, b, t, inverse_bandwidth)
                                : smooth_band_sums<FuzzyKernel::Exponential>(entries, a, b, t, inverse_bandwidth);
      judge_smooth(out_j, t, a, b, sums);
      return;
    }
    // One loop per kernel, with the kernel's membership compiled in.
    const auto sum_band = [&]<FuzzyKernel K>() {
      for (std::size_t p = a; p < b; ++p) {
        const WeightPair pair = soft_weights_at(bandwidth, K, entries[p].x - t);
        if (pair.left > 0.0) left_band.add(pair.left * entries[p].w, entries[p].z);
        if (pair.right > 0.0) right_band.add(pair.right * entries[p].w, entries[p].z);
      }
    };
    switch (kernel) {
      case FuzzyKernel::Linear:
        sum_band.template operator()<FuzzyKernel::Linear>();
        break;
      case FuzzyKernel::Gaussian:
        sum_band.template operator()<FuzzyKernel::Gaussian>();
        break;
      case FuzzyKernel::Exponential:
        sum_band.template operator()<FuzzyKernel::Exponential>();
        break;
      case FuzzyKernel::Bisquare:
        sum_band.template operator()<FuzzyKernel::Bisquare>();
        break;
      case FuzzyKernel::Epanechnikov:
        sum_band.template operator()<FuzzyKernel::Epanechnikov>();
        break;
      case FuzzyKernel::Tricube:
        sum_band.template operator()<FuzzyKernel::Tricube>();
        break;
    }
    const Side left = missing.plus(running->before(a)).plus(left_band);
    const Side right = running->from(b).plus(right_band);
    out_j.left = left;
    out_j.right = right;
    out_j.left_loss = screened_loss(left);
    out_j.right_loss = screened_loss(right);
    if (auto bounds = screen_candidate(left, right, 0, scale)) out_j.candidate = Candidate{t, *bounds};
  };
  const auto judge_all = [&](std::span<const std::size_t> picks) {
    judged_cuts.insert(judged_cuts.end(), picks.begin(), picks.end());
    // The linear kernel's judgements read a few running totals each: far less than a hand-off.
    if (linear != nullptr) {
      std::vector<std::size_t> sorted(picks.begin(), picks.end());
      std::sort(sorted.begin(), sorted.end());
      last_a = 0;
      last_b = 0;
      for (std::size_t j : sorted) judge(j);
      return;
    }
    // Isolated, so that the waiting thread starts no other feature's screen over the per-thread
    // buffers this one holds.
    if (!smooth || gaussian != nullptr) {
      isolated_parallel_for_chunks(picks.size(), std::max<std::size_t>(1, picks.size() / 64),
                                   [&](std::size_t begin, std::size_t end) {
                                     for (std::size_t k = begin; k < end; ++k) judge(picks[k]);
                                   });
      return;
    }
    // The picks in threshold order, in groups of up to kGroup within a quarter band of the first:
    // their bands share most rows, read once for the group.
    std::vector<std::size_t> sorted(picks.begin(), picks.end());
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::size_t> group_start;
    for (std::size_t k = 0; k < sorted.size(); ++k) {
      const std::size_t first = group_start.empty() ? 0 : group_start.back();
      if (group_start.empty() || k - first == kGroup ||
          !(threshold_of(sorted[k]) - threshold_of(sorted[first]) <= 0.25 * bandwidth)) {
        group_start.push_back(k);
      }
    }
    group_start.push_back(sorted.size());
    isolated_parallel_for_chunks(group_start.size() - 1, std::max<std::size_t>(1, group_start.size() / 64),
                                 [&](std::size_t begin, std::size_t end) {
                                   for (std::size_t g = begin; g < end; ++g) {
                                     const std::span<const std::size_t> group(sorted.data() + group_start[g],
                                                                              group_start[g + 1] - group_start[g]);
                                     if (group.size() == 1) {
                                       judge(group[0]);
                                     } else {
                                       judge_group(group);
                                     }
                                   }
                                 });
  };
  // A second bound on a cell's gains, from each side's totals at its ends. In real arithmetic on
  // routing's weights a side's deviation is Q − S²/W, and the two sides' Q add up to the node's
  // Σ w z² within 3u (the shares add up to 1 within a unit, each weight rounds once), so that a gain
  // is at most the parent's loss less that total plus S_L²/W_L + S_R²/W_R. Between the ends, the left
  // weights grow from those at `from` to those at `to` (up to the drift): W_L is at least its value
  // at `from`, and S_L moves from its value there by at most the growth of Σ_{z>0} ω z upwards and
  // that of Σ_{z<0} ω z downwards (each (S ± A) / 2); the right side the same from `to`. Each
  // S² / W is then at most the larger square over the smallest weight. Every total here strays
  // from the real one by at most `totals_error` (its rounding, the shares' error and the drift)
  // times the feature's Σ w or Σ w|z|. The centred targets' small child means make this far
  // tighter than the monotone bound, whose deviations grow with every row the threshold passes.
  const double totals_error =
      1.05 * (gamma(static_cast<double>(entries.size() + missing.count) + 8.0) * (smooth ? 5.0 : 1.0) +
              (smooth ? kBandShareError : 0.0) + 64.0 * kUnitRoundoff);
  const double abs_total = missing.a + a_total;
  const double error_w = totals_error * (w_total + missing.w) * (1.0 + 4.0 * kUnitRoundoff);
  const double error_a = totals_error * abs_total * (1.0 + 4.0 * kUnitRoundoff);
  const double q_low = (q_total + missing.q) * (1.0 - gamma(static_cast<double>(entries.size() + missing.count) + 8.0)) *
                       (1.0 - 4.0 * kUnitRoundoff);
  // The largest S² / W of a side whose totals start at `near` (also its smallest weight) and grow
  // at most to `far`.
  const auto largest_square_ratio = [&](const Side& near, const Side& far) {
    const Side& base = near;
    const double w_low = base.w - error_w;
    if (!(w_low > 0.0)) return kInfinity;
    // The growth of Σ_{z>0} ω z and of Σ_{z<0} ω z from `near` to `far`, each (S ± A) / 2.
    const double up = 0.5 * ((far.s + far.a) - (near.s + near.a));
    const double down = 0.5 * ((far.s - far.a) - (near.s - near.a));
    const double s_high = base.s + std::max(up, 0.0) + 3.0 * error_a;
    const double s_low = base.s + std::min(down, 0.0) - 3.0 * error_a;
    const double square = std::max(s_high * s_high, s_low * s_low);
    return square / w_low;
  };
  const auto cell_by_means = [&](const Judged& from, const Judged& to) {
    if (linear != nullptr) return kInfinity;  // no Σ ω|z| kept
    if (from.left.count == 0 && from.right.count == 0) return kInfinity;  // no totals kept
    if (to.left.count == 0 && to.right.count == 0) return kInfinity;
    const double left = largest_square_ratio(from.left, to.left);
    const double right = largest_square_ratio(to.right, from.right);
    const double bound = scale.parent_loss - q_low + left + right;
    // The centred targets' own rounding moves a deviation by a few units of Q as well.
    return bound + 16.0 * kUnitRoundoff * (std::fabs(scale.parent_loss) + q_low + left + right) + scale.gain_error;
  };
  // A third bound, from the shape of the memberships, under the linear, gaussian and exponential
  // kernels. In real arithmetic a band row's left share L((x − t) / bandwidth) is continuously
  // differentiable in t (both halves meet at 1/2, with slope −1/2 under the linear kernel, 0 under
  // the gaussian one, −1.5 under the exponential one) with |L''| ≤ M / bandwidth² (M = 0, 3.125 and
  // 4.5), so that over a cell of width Δ it strays from the chord between its values at the ends by
  // at most M·Δ² / (8·bandwidth²). A row that enters or leaves the band inside the cell (it lies
  // between the two ends' band edges) has a share that moves one way only, by at most its distance
  // from the hard share at |v| = 1 − Δ / bandwidth (Δ / (2·bandwidth) under the linear kernel, half
  // the membership there under the others), which bounds its distance from the chord too. Every
  // side's Σ ω and Σ ω z then lies within P of the chord between the judged totals at the ends (P
  // also takes in their errors and routing's from the real shares, a few units each). A gain is
  // the parent's loss less the node's Σ ω z² plus S_L²/W_L + S_R²/W_R, convex in the totals, so
  // its largest value over the chord widened by P is at an end, each S²/W at most
  // (|S| + P_S)² / (W − P_W). Its slack shrinks with Δ² (the crossing rows' count with Δ, their
  // shares' moves too under the linear kernel) but for the gaussian and exponential kernels'
  // crossing rows, whose shares jump at the band's edges: near a flat optimum far fewer cells stay
  // within reach than under the bounds above, which shrink with Δ.
  const bool shaped = kernel == FuzzyKernel::Linear ? linear != nullptr : smooth && running != nullptr;
  const double curvature_bound = kernel == FuzzyKernel::Gaussian ? 3.125 : kernel == FuzzyKernel::Exponential ? 4.5 : 0.0;
  const double feature_w = (linear != nullptr ? linear->total(0) : w_total + missing.w) * (1.0 + 4.0 * kUnitRoundoff);
  const double feature_a = (linear != nullptr ? linear->total(1) : abs_total) * (1.0 + 4.0 * kUnitRoundoff);
  const double prefix_error = 4.0 * gamma(static_cast<double>(entries.size()) + 4.0);
  // Upper bounds on Σ w and Σ w|z| between two positions, from the running totals before each.
  const auto range_sums = [&](const std::array<double, 3>& before_p, const std::array<double, 3>& before_q) {
    if (linear != nullptr) return linear->range_sums(before_p, before_q);
    return std::pair{(before_q[0] - before_p[0] + prefix_error * feature_w) * (1.0 + 4.0 * kUnitRoundoff),
                     (before_q[1] - before_p[1] + prefix_error * feature_a) * (1.0 + 4.0 * kUnitRoundoff)};
  };
  const auto cell_by_chord = [&](std::size_t from_cut, std::size_t to_cut) {
    if (!shaped) return kInfinity;
    const Judged& from = judged[from_cut];
    const Judged& to = judged[to_cut];
    if (from.left.count == 0 && from.right.count == 0) return kInfinity;  // no totals kept
    if (to.left.count == 0 && to.right.count == 0) return kInfinity;
    // The rows in the band at both ends, [to.band_from, from.band_to), are in it all along.
    if (to.band_from > from.band_to) return kInfinity;
    const double ta = threshold_of(from_cut);
    const double tb = threshold_of(to_cut);
    const double width = (tb - ta) * (1.0 + 8.0 * kUnitRoundoff) + 8.0 * kUnitRoundoff * (std::fabs(ta) + std::fabs(tb) + bandwidth);
    const double ratio = width * inverse_bandwidth * (1.0 + 4.0 * kUnitRoundoff);
    const double chord = curvature_bound * ratio * ratio * 0.125 * (1.0 + 8.0 * kUnitRoundoff);
    // Past a bandwidth a crossing row may pass from one half of the band to the other side.
    const double v = std::max(0.0, 1.0 - ratio - 1e-12);
    double crossing = 1.0;
    if (ratio < 1.0) {
      crossing = kernel == FuzzyKernel::Linear ? 0.5 * ratio * (1.0 + 4.0 * kUnitRoundoff)
                 : kernel == FuzzyKernel::Gaussian ? 0.5 * (1.0 + 1e-12) * std::exp(-3.125 * v * v)
                                                   : 0.5 * (1.0 + 1e-12) * std::exp(-3.0 * v);
    }
    const auto inside = range_sums(to.before_from, from.before_to);
    const auto entering = range_sums(from.before_from, to.before_from);
    const auto leaving = range_sums(from.before_to, to.before_to);
    const double routing = totals_error + 130.0 * kUnitRoundoff;
    const double p_w = 1.0001 * (chord * inside.first + crossing * (entering.first + leaving.first) +
                                 std::max(from.error_w, to.error_w) + routing * feature_w);
    const double p_s = 1.0001 * (chord * inside.second + crossing * (entering.second + leaving.second) +
                                 std::max(from.error_s, to.error_s) + routing * feature_a);
    double largest = -kInfinity;
    for (const Judged* end : {&from, &to}) {
      double sum = 0.0;
      for (const Side* side : {&end->left, &end->right}) {
        const double w_low = side->w - p_w;
        if (!(w_low > 0.0)) return kInfinity;
        const double s_high = std::fabs(side->s) + p_s;
        sum += s_high * s_high / w_low;
      }
      largest = std::max(largest, sum);
    }
    const double bound = scale.parent_loss - q_low + largest;
    return bound + 16.0 * kUnitRoundoff * (std::fabs(scale.parent_loss) + q_low + largest) + scale.gain_error;
  };
  // A cell: the judged cuts `from` < `to` and the bound on the gain of every cut between them.
  struct Cell {
    std::size_t from;
    std::size_t to;
    double hi;
    bool fresh = false;  // halved off: its bound not yet known (a kept cell's never changes)
  };
  const auto cell = [&](std::size_t from, std::size_t to) {
    const double gain = scale.parent_loss - judged[from].left_loss - judged[to].right_loss;
    const double shares = 1.02 * (judged[from].left_error + judged[to].right_error);
    const double monotone = gain + scale.gain_error + 2.0 * drift + shares;
    return Cell{from, to, std::min({monotone, cell_by_means(judged[from], judged[to]), cell_by_chord(from, to)})};
  };
  constexpr std::size_t kGrid = 32;
  std::vector<std::size_t> picks;
  for (std::size_t g = 0; g <= kGrid; ++g) {
    const std::size_t j = (m - 1) * g / kGrid;
    if (picks.empty() || picks.back() != j) picks.push_back(j);
  }
  if (memo != nullptr && memo->cuts == m && memo->picks == picks) {
    for (std::size_t k = 0; k < picks.size(); ++k) {
      judged[picks[k]] = memo->judged[k];
      judged_cuts.push_back(picks[k]);
    }
  } else {
    judge_all(picks);
    if (memo != nullptr) {
      memo->cuts = m;
      memo->picks = picks;
      memo->judged.clear();
      for (std::size_t j : picks) memo->judged.push_back(judged[j]);
    }
  }
  std::vector<Cell> cells;
  for (std::size_t k = 1; k < picks.size(); ++k) {
    if (picks[k] - picks[k - 1] >= 2) cells.push_back(cell(picks[k - 1], picks[k]));
  }
  std::vector<Screened> bounds;
  std::vector<Cell> next;
  bool partial = false;
  // The cells are halved while they reach below the best lower bound by less than what the high
  // set's lowest bound usually lies below it; `floor`, once the high set is known, holds that bound.
  const double allowance = 4.0 * scale.gain_error + 4.0 * kChallengerMargin;
  double floor = kInfinity;
  for (;;) {
    double best = -kInfinity;
    for (std::size_t j : judged_cuts) {
      if (judged[j].candidate) best = std::max(best, judged[j].candidate->bounds.lo);
    }
    const double tau = std::min(std::max(best - allowance, other_best), floor);
    picks.clear();
    next.clear();
    for (const Cell& c : cells) {
      if (!reaches(c.hi, tau)) {
        next.push_back(c);
        continue;
      }
      const std::size_t mid = c.from + (c.to - c.from) / 2;
      picks.push_back(mid);
      if (mid - c.from >= 2) next.push_back(Cell{c.from, mid, kInfinity, true});
      if (c.to - mid >= 2) next.push_back(Cell{mid, c.to, kInfinity, true});
    }
    if (!picks.empty()) {
      judge_all(picks);
      for (Cell& c : next) {
        if (c.fresh) c = cell(c.from, c.to);
      }
      cells.swap(next);
      continue;
    }
    // No cell reaches τ: the high set of the judged candidates is final once no cell reaches its
    // lowest lower bound either.
    bounds.clear();
    double highest = -kInfinity;
    for (std::size_t j : judged_cuts) {
      if (!judged[j].candidate) continue;
      bounds.push_back(judged[j].candidate->bounds);
      highest = std::max(highest, bounds.back().hi);
    }
    for (const Cell& c : cells) highest = std::max(highest, c.hi);
    if (floor == kInfinity && !cells.empty() && !reaches(highest, other_best)) {
      partial = true;
      break;
    }
    const std::vector<std::uint8_t> marked = within_reach(bounds);
    double lowest = kInfinity;
    for (std::size_t e = 0; e < bounds.size(); ++e) {
      if (marked[e] != 0) lowest = std::min(lowest, bounds[e].lo);
    }
    if (bounds.empty()) lowest = -kInfinity;
    const bool settled = std::none_of(cells.begin(), cells.end(), [&](const Cell& c) { return reaches(c.hi, lowest); });
    if (settled) break;
    floor = lowest;
  }
  std::sort(judged_cuts.begin(), judged_cuts.end());
  for (std::size_t j : judged_cuts) {
    if (judged[j].candidate) out.push_back(*judged[j].candidate);
  }
  for (const Cell& c : cells) unjudged_hi = std::max(unjudged_hi, c.hi);
  return !partial;
}

// Candidates under soft routing: the rows before the band at a cut left, those after it right,
// each row inside summed with its memberships (in closed form for the linear kernel), judged on a
// refined grid; without a band, every cut from running totals. `unjudged_hi` bounds the candidates
// left unjudged; false when the result is partial (see screen_banded_cuts).
bool screen_soft_cuts(std::span<const SortedEntry> entries, const Side& missing, std::span<const std::size_t> cuts,
                      const TreeSettings& settings, const NodeScale& scale, double other_best, GridMemo* memo,
                      std::vector<Candidate>& out, double& unjudged_hi) {
  const std::size_t k = entries.size();
  unjudged_hi = -kInfinity;
  const double bandwidth = settings.fuzzy_bandwidth;
  if (std::isfinite(bandwidth) && settings.fuzzy_kernel == FuzzyKernel::Linear) {
    // The linear kernel's band keeps running totals of its own, the hard sides' among them.
    const LinearBand linear(entries, missing, bandwidth);
    return screen_banded_cuts(entries, missing, nullptr, &linear, nullptr, cuts, settings, scale, other_best, memo, out,
                              unjudged_hi);
  }
  if (banded_kernel(settings)) {
    const bool keep = memo != nullptr && memo->rows_kept;
    const RunningSides running(entries, keep ? &memo->running : nullptr);
    if (settings.fuzzy_kernel == FuzzyKernel::Gaussian) {
      const GaussianBlocks gaussian(entries, bandwidth, keep ? &memo->blocks : nullptr, keep && memo->blocks_built);
      if (keep) memo->blocks_built = true;
      return screen_banded_cuts(entries, missing, &running, nullptr, &gaussian, cuts, settings, scale, other_best, memo,
                                out, unjudged_hi);
    }
    return screen_banded_cuts(entries, missing, &running, nullptr, nullptr, cuts, settings, scale, other_best, memo, out,
                              unjudged_hi);
  }
  // With the thread, as the entries are (the pieces below run isolated, so no other screen starts
  // on this thread before these are done with).
  thread_local std::vector<Side> own_prefix;
  thread_local std::vector<Side> own_suffix;
  std::vector<Side>& prefix = own_prefix;
  std::vector<Side>& suffix = own_suffix;
  // Grown only: a resize that grows fills the new entries, which the sums below overwrite.
  if (prefix.size() < k + 1) prefix.resize(k + 1);
  if (suffix.size() < k + 1) suffix.resize(k + 1);
  prefix[0] = Side{};
  suffix[k] = Side{};
  for (std::size_t p = 0; p < k; ++p) {
    prefix[p + 1] = prefix[p];
    prefix[p + 1].add(entries[p].w, entries[p].z);
  }
  for (std::size_t p = k; p-- > 0;) {
    suffix[p] = suffix[p + 1];
    suffix[p].add(entries[p].w, entries[p].z);
  }
  // No band: every membership is 0 or 1, and each cut's sides are the running totals.
  for (std::size_t i : cuts) {
    if (auto bounds = screen_candidate(missing.plus(prefix[i]), suffix[i], 0, scale)) {
      out.push_back(Candidate{midpoint_threshold(entries[i - 1].x, entries[i].x), *bounds});
    }
  }
  return true;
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

// The soft-routing screen of a feature from its finite rows in value order and their cuts.
std::optional<FeatureScreen> screen_soft_feature(const NodeSearch& node, const NodeScale& scale, std::size_t feature,
                                                 std::span<const SortedEntry> entries, std::span<const std::size_t> cuts,
                                                 const Side& missing, GridMemo* memo, double other_best) {
  thread_local std::vector<Candidate> candidates;
  candidates.clear();
  double unjudged_hi = -kInfinity;
  const bool settled =
      screen_soft_cuts(entries, missing, cuts, node.settings, scale, other_best, memo, candidates, unjudged_hi);
  auto screen = feature_screen(feature, candidates);
  // Left partial before any candidate was judged: only the bound on the rest holds.
  if (!screen && !settled) screen = FeatureScreen{feature, Screened{-kInfinity, -kInfinity, false}, {}};
  if (screen) {
    screen->winner.hi = std::max(screen->winner.hi, unjudged_hi);
    screen->partial = !settled;
  }
  return screen;
}

// Candidates between the distinct values of a feature's finite rows in the node.
std::optional<FeatureScreen> screen_exact_feature(const NodeSearch& node, const NodeScale& scale, std::size_t feature,
                                                  std::span<const std::uint8_t> node_mask,
                                                  std::span<const double> centred_and_weights, GridMemo* memo,
                                                  double other_best = -kInfinity) {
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
  const std::vector<std::size_t>& order = *presorted[feature];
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
  const std::size_t* const order_rows = order.data();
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

// A node's rows go through its first pass in pieces of this many, on the pool; the pieces' sums are
// added in order (any order suits the bounds; a fixed one keeps the search independent of the threads).
constexpr std::size_t kPassPiece = 16384;

// The centre of a node's first pass: the mean of its first rows, known before the pass (any centre
// suits the bounds; one near the node's mean keeps them tight).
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

}  // namespace

// Per feature, the totals of each bin and last those of the rows without one, one run of slots per
// feature (Σ ω |z| only for constrained features, 0 for the others), all about one centre. A split
// at bin edges hands its children their bins: the smaller child's summed over its rows, the
// larger's as the node's less the smaller's, which costs no pass over the larger child's codes.
struct ScreenedBins {
  std::vector<std::size_t> start;  // per feature and one past the last, into `sides`
  std::vector<Side> sides;
  double centre = 0.0;
  // Whether the bins are differences (else each bin sums its own rows' terms, which the node's
  // totals bound; see scale_from_totals).
  bool subtracted = false;
  // Per feature, bounds on the sum over its bins of each bin's error in (Σω, Σωz, Σωz², Σω|z|) from
  // the exact sums of its rows' exact terms.
  std::vector<std::array<double, 4>> error;

  std::span<const Side> feature(std::size_t f) const { return {sides.data() + start[f], start[f + 1] - start[f]}; }
};

namespace {

using BinSides = ScreenedBins;

// The slots of each binned feature (its bins and one for the rows without one).
void lay_out_bins(const NodeSearch& node, BinSides& out) {
  const std::size_t cols = node.dataset.cols();
  out.start.assign(cols + 1, 0);
  for (std::size_t f = 0; f < cols; ++f) {
    const std::size_t slots = node.context.feature_bins[f] ? node.context.feature_bins[f]->edges.size() + 2 : 0;
    out.start[f + 1] = out.start[f] + slots;
  }
}

// The totals of the pieces' totals, added in order.
Side sum_of_pieces(std::span<const PieceTotals> pieces) {
  Side total;
  for (const PieceTotals& piece : pieces) total = total.plus(piece.node);
  return total;
}

// The bound on a feature's summed bin errors when each bin sums its own rows: a sum of a bin's
// terms in any order is within γ(n_k − 1) of their sum, each term (ω·z, ω·z², |ω·z| with z = y − c
// rounded) within γ(4) of its exact value, so all the bins together are within γ(n + 4) of the
// node's totals of the exact terms, which the computed totals bound within 2%.
std::array<double, 4> own_bin_error(const Side& totals) {
  const double g = 1.02 * gamma(static_cast<double>(totals.count) + 4.0);
  return {g * totals.w, g * totals.a, g * totals.q, g * totals.a};
}

// One bin of a piece while its rows are added: the count (as a double, exact below 2⁵³), Σω, Σωz
// and Σωz², one vector, so that each row's update of a feature is one load, add and store. In a
// struct, whose alignment (unlike a vector type's) its containers keep.
using BinLanes = double __attribute__((vector_size(32)));
struct alignas(32) PieceBin {
  BinLanes sums;
};

// Each feature's run of slots in a node's bins and whether it is constrained (Σ ω |z| bounds only
// the leaf values that the monotone check compares), in an array of a type no bin's total can
// alias, so that the row loop keeps them in place of reading them again after every store.
struct BinRun {
  std::uint32_t start;
  std::uint32_t slots;
  std::uint32_t constrained;
};

// What a piece of a first pass reads and where it adds: the rows' targets and weights kept in
// `ys`, `ws` unless empty; with `bins`, each row's terms added to its bin of every feature.
template <class Code>
struct PieceInput {
  const NodeSearch& node;
  RowSpan rows;
  double centre;
  std::span<double> ys;
  std::span<double> ws;
  const Code* codes;
  std::span<const BinRun> runs;
  PieceBin* bins;
  double* abs_bins;
};

// Rows [begin, end) of a first pass, their totals in `piece_totals`. Kept inline so that each caller
// compiles it for the vector width it was built for.
template <bool kBins, class Code>
[[gnu::always_inline]] inline void add_piece_rows(const PieceInput<Code>& in, std::size_t begin, std::size_t end,
                                                  PieceTotals& piece_totals) {
  const NodeSearch& node = in.node;
  const std::size_t cols = node.dataset.cols();
  const bool keep = !in.ys.empty();
  // The piece's totals in a local, stored once at the end.
  PieceTotals totals;
  const BinRun* const run = in.runs.data();
  PieceBin* const bins = in.bins;
  double* const abs_bins = in.abs_bins;
  // A node's rows lie scattered over the dataset: each row's codes, target and weight are asked
  // for well before they are read, so that the misses overlap.
  constexpr std::size_t kAhead = 16;
  const double* const targets = node.targets.data();
  const double* const weights = node.weights.data();
  for (std::size_t i = begin; i < end; ++i) {
    if (i + kAhead < end) {
      const std::size_t ahead = in.rows[i + kAhead];
      if constexpr (kBins) __builtin_prefetch(in.codes + ahead * cols);
      __builtin_prefetch(targets + ahead);
      __builtin_prefetch(weights + ahead);
    }
    const std::size_t row = in.rows[i];
    double y = 0.0;
    double w = 0.0;
    if (!take_row(node, row, i, keep, in.ys, in.ws, totals, y, w)) break;
    // Side::add's terms, formed once for the row's totals and all its features.
    const double z = y - in.centre;
    const double oz = w * z;
    const double ozz = oz * z;
    const double aoz = std::fabs(oz);
    totals.node.count += 1;
    totals.node.w += w;
    totals.node.s += oz;
    totals.node.q += ozz;
    totals.node.a += aoz;
    if constexpr (kBins) {
      // Consecutive updates go to different features' bins, so they rarely wait on one another.
      const BinLanes addend = {1.0, w, oz, ozz};
      const Code* const row_codes = in.codes + row * cols;
      for (std::size_t f = 0; f < cols; ++f) {
        const BinRun r = run[f];
        if (r.slots == 0) continue;
        const std::size_t code = row_codes[f];
        const std::size_t slot = r.start + (code == kNoBin ? r.slots - 1 : code);
        VQ_ASSERT(slot < r.start + r.slots, "bin code {} beyond {} bins", code, r.slots - 1);
        bins[slot].sums += addend;
        if (r.constrained != 0) abs_bins[slot] += aoz;
      }
    }
  }
  piece_totals = totals;
}

template <bool kBins, class Code>
void add_piece_rows_plain(const PieceInput<Code>& in, std::size_t begin, std::size_t end, PieceTotals& totals) {
  add_piece_rows<kBins>(in, begin, end, totals);
}

#if defined(__x86_64__)
// The same with each bin's update one 32-byte load, add and store.
template <bool kBins, class Code>
__attribute__((target("avx2"))) void add_piece_rows_avx2(const PieceInput<Code>& in, std::size_t begin,
                                                         std::size_t end, PieceTotals& totals) {
  add_piece_rows<kBins>(in, begin, end, totals);
}
#endif

// The rows, in fixed pieces on the pool when `pieced` (else in one on this thread), each row's
// totals about `centre` added to its piece's and, with `bins`, to each feature's bin of the row;
// targets and weights kept in `ys`, `ws` (in `rows`' order) unless empty. The pieces' bins are added
// in order (any order suits the bounds; a fixed one keeps the search independent of the threads).
void sum_pieces(const NodeSearch& node, RowSpan rows, double centre, bool pieced, std::span<double> ys,
                std::span<double> ws, BinSides* out, std::vector<PieceTotals>& piece_totals) {
  const SplitSearchContext& context = node.context;
  const std::size_t cols = node.dataset.cols();
  const std::size_t total = out != nullptr ? out->start[cols] : 0;
  const std::size_t piece_rows = pieced ? kRowPiece : std::max<std::size_t>(rows.size(), 1);
  const std::size_t pieces = (rows.size() + piece_rows - 1) / piece_rows + (rows.empty() ? 1 : 0);
  VQ_ASSERT(total <= std::numeric_limits<std::uint32_t>::max(), "{} bin slots", total);
  std::vector<BinRun> runs(out != nullptr ? cols : 0);
  for (std::size_t f = 0; f < runs.size(); ++f) {
    runs[f] = BinRun{static_cast<std::uint32_t>(out->start[f]),
                     static_cast<std::uint32_t>(out->start[f + 1] - out->start[f]),
                     constraint_of(node.settings, f) != 0 ? 1u : 0u};
  }
  // Each piece's bins, and its Σ ω |z| per slot (read for constrained features only), filled by the
  // piece's own task.
  std::vector<std::vector<PieceBin>> piece_bins(out != nullptr ? pieces : 0);
  std::vector<std::vector<double>> piece_abs(out != nullptr ? pieces : 0);
  // Each row's codes are one run of the matrix, read once for all its features (a feature without
  // bins has no slots and is passed over).
  const auto accumulate = [&]<bool kBins, class Code>(const Code* codes, std::size_t piece, PieceTotals& totals) {
    PieceInput<Code> in{node, rows, centre, ys, ws, codes, runs, nullptr, nullptr};
    if constexpr (kBins) {
      piece_bins[piece].assign(total, PieceBin{});
      piece_abs[piece].assign(total, 0.0);
      in.bins = piece_bins[piece].data();
      in.abs_bins = piece_abs[piece].data();
    }
    const std::size_t begin = piece * piece_rows;
    const std::size_t end = std::min(rows.size(), begin + piece_rows);
#if defined(__x86_64__)
    if (kBins && processor_has_avx2()) {
      add_piece_rows_avx2<kBins>(in, begin, end, totals);
      return;
    }
#endif
    add_piece_rows_plain<kBins>(in, begin, end, totals);
  };
  const auto piece_pass = [&](std::size_t piece, PieceTotals& totals) {
    if (out == nullptr) {
      accumulate.template operator()<false>(context.narrow_codes.data(), piece, totals);
    } else if (context.narrow_codes.empty()) {
      accumulate.template operator()<true>(context.binned_codes.data(), piece, totals);
    } else {
      accumulate.template operator()<true>(context.narrow_codes.data(), piece, totals);
    }
  };
  piece_totals.assign(pieces, PieceTotals{});
  if (pieces == 1) {
    piece_pass(0, piece_totals[0]);
  } else {
    parallel_for(pieces, [&](std::size_t piece) { piece_pass(piece, piece_totals[piece]); });
  }
  if (out == nullptr) return;
  // Each slot adds its pieces' bins in piece order.
  out->sides.resize(total);
  constexpr std::size_t kMergeSlots = 512;
  const auto merge = [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      Side side;
      for (std::size_t piece = 0; piece < pieces; ++piece) {
        const BinLanes& bin = piece_bins[piece][k].sums;
        side = side.plus(Side{static_cast<std::uint64_t>(bin[0]), bin[1], bin[2], bin[3], piece_abs[piece][k]});
      }
      out->sides[k] = side;
    }
  };
  if (pieces == 1) {
    merge(0, total);
  } else {
    parallel_for_chunks(total, kMergeSlots, merge);
  }
}

// A histogram node in one pass over fixed pieces of its rows, on the pool: the targets and weights
// in node order, the node's totals and, unless its parent handed them down, each bin's, from each
// row's codes read together. The centre is the handed bins', or else the mean of the node's first
// rows, known before the pass (any centre suits the bounds; one near the node's mean keeps them
// tight). None when a target or weight is outside the range the bounds cover.
std::optional<NodeScale> histogram_pass(const NodeSearch& node, double parent_loss, NodeOrder& order,
                                        const BinSides* handed, BinSides& out) {
  if (!std::isfinite(parent_loss)) return std::nullopt;
  const double centre = handed != nullptr ? handed->centre : head_centre(node);
  std::vector<PieceTotals> piece_totals;
  if (handed == nullptr) lay_out_bins(node, out);
  // A node whose bins were handed down reads only its targets and weights, a few loads and adds a
  // row: in one piece unless large, since its thread would otherwise wait on the pool's hand-offs.
  sum_pieces(node, node.rows, centre, handed == nullptr || node.rows.size() >= kPiecedFrom, order.filled_y(), order.filled_w(),
             handed == nullptr ? &out : nullptr, piece_totals);
  if (handed == nullptr) {
    out.centre = centre;
    out.error.assign(node.dataset.cols(), own_bin_error(sum_of_pieces(piece_totals)));
  }
  return scale_of_pieces(node, parent_loss, centre, piece_totals);
}

// Whether bins handed down fit the node's search: the same slots for every feature.
bool bins_fit(const NodeSearch& node, const BinSides& bins) {
  BinSides layout;
  lay_out_bins(node, layout);
  return layout.start == bins.start && bins.sides.size() == bins.start.back() &&
         bins.error.size() == node.dataset.cols();
}

// The children's bins of a split whose rows `left` and `right` came from the node's `bins`: the
// smaller child's summed over its rows, the larger's the node's less those, each bin's error
// bounded by the two bins' bounds and the rounding of the difference. None when a target or weight
// is outside the range the bounds cover.
std::optional<std::pair<std::shared_ptr<BinSides>, std::shared_ptr<BinSides>>> child_bins(
    const NodeSearch& node, const BinSides& bins, RowSpan left, RowSpan right) {
  const bool left_smaller = left.size() <= right.size();
  auto smaller = std::make_shared<BinSides>();
  smaller->start = bins.start;
  smaller->centre = bins.centre;
  std::vector<PieceTotals> piece_totals;
  sum_pieces(node, left_smaller ? left : right, bins.centre, true, {}, {}, smaller.get(), piece_totals);
  if (std::any_of(piece_totals.begin(), piece_totals.end(), [](const PieceTotals& p) { return !p.in_range; })) {
    return std::nullopt;
  }
  smaller->error.assign(node.dataset.cols(), own_bin_error(sum_of_pieces(piece_totals)));
  auto larger = std::make_shared<BinSides>();
  larger->start = bins.start;
  larger->centre = bins.centre;
  larger->subtracted = true;
  larger->sides.resize(bins.sides.size());
  larger->error.resize(node.dataset.cols());
  for (std::size_t f = 0; f + 1 < bins.start.size(); ++f) {
    double magnitude[4] = {0.0, 0.0, 0.0, 0.0};
    for (std::size_t k = bins.start[f]; k < bins.start[f + 1]; ++k) {
      const Side& whole = bins.sides[k];
      const Side& part = smaller->sides[k];
      VQ_ASSERT(part.count <= whole.count, "{} rows of a child in a bin of {}", part.count, whole.count);
      Side& rest = larger->sides[k];
      rest = Side{whole.count - part.count, whole.w - part.w, whole.s - part.s, whole.q - part.q, whole.a - part.a};
      magnitude[0] += std::fabs(rest.w);
      magnitude[1] += std::fabs(rest.s);
      magnitude[2] += std::fabs(rest.q);
      magnitude[3] += std::fabs(rest.a);
    }
    // Each difference rounds once (a unit of its magnitude); the sums of magnitudes round within 2%.
    for (int c = 0; c < 4; ++c) {
      larger->error[f][c] =
          (bins.error[f][c] + smaller->error[f][c] + 1.02 * kUnitRoundoff * magnitude[c]) * (1.0 + 4.0 * kUnitRoundoff);
    }
  }
  if (left_smaller) return std::pair{std::move(smaller), std::move(larger)};
  return std::pair{std::move(larger), std::move(smaller)};
}

// An exact node's first pass, in pieces on the pool as the histogram's: its targets and weights in
// node order, each row's centred target and weight side by side at its dataset position (where every
// feature's pass in value order reads them in one place), and the node's totals.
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

// Candidates at the fit's bin edges: bins 0..k and the rows without a bin go left.
std::optional<FeatureScreen> screen_histogram_feature(const NodeSearch& node, const NodeScale& scale,
                                                      std::size_t feature, std::span<const Side> bins_and_missing) {
  if (!feature_searched(node, feature)) return std::nullopt;
  const FeatureBins& bins = *node.context.feature_bins[feature];
  const std::size_t edges = bins.edges.size();
  const std::span<const Side> per_bin = bins_and_missing.first(edges + 1);
  std::vector<Side> suffix(edges + 2);
  for (std::size_t k = edges + 1; k-- > 0;) suffix[k] = suffix[k + 1].plus(per_bin[k]);
  const int sign = constraint_of(node.settings, feature);
  thread_local std::vector<Candidate> candidates;
  candidates.clear();
  Side left = bins_and_missing[edges + 1];
  for (std::size_t k = 0; k < edges; ++k) {
    left = left.plus(per_bin[k]);
    if (k > 0 && per_bin[k].count == 0) continue;  // the partition of edge k − 1 again
    if (auto bounds = screen_candidate(left, suffix[k + 1], sign, scale)) {
      candidates.push_back(Candidate{bins.edges[k], *bounds, k});
    }
  }
  return feature_screen(feature, candidates);
}

// A side's leaf value S_y / (λ + W) as the screen estimates it from totals known only within
// `error` (Σω, Σωz, Σωz², Σω|z|), with the bound on its distance from what the evaluator computes;
// none when the side's weight is not surely large enough to bound. The screen's numerator Σωz + c·Σω
// and denominator λ + Σω stray from the exact Σωy and λ + Σω by the totals' errors and their own
// roundings, the evaluator's by its sums' (γ of the node's rows, Σω|y| ≤ Σω|z| + |c|·Σω); the
// quotients then differ by at most |ΔN| / D + |N|·|ΔD| / D², each rounding a unit more.
std::optional<ValueEstimate> estimate_value_within(const Side& side, const NodeScale& scale, const double (&error)[4]) {
  if (side.count == 0) return ValueEstimate{};  // no rows: both computations give 0 exactly
  const double u = kUnitRoundoff;
  const double w_low = side.w - error[0];
  if (!(w_low >= kSmallestSide)) return std::nullopt;
  const double g = scale.side_gamma;
  const double c = std::fabs(scale.centre);
  const double lambda = scale.lambda;
  const double w_high = side.w + error[0];
  const double abs_y = (std::max(side.a, 0.0) + error[3]) * (1.0 + 4.0 * u) + c * w_high * (1.0 + 4.0 * u);
  const double numerator = error[1] + c * error[0] + 2.0 * u * (std::fabs(side.s) + c * w_high) + g * abs_y;
  const double denominator = error[0] + g * w_high + 4.0 * u * (lambda + w_high);
  const double low = lambda + w_low - g * w_high - 4.0 * u * (lambda + w_high);
  if (!(low > 0.0)) return std::nullopt;
  const double top = abs_y + numerator;
  ValueEstimate out;
  out.value = (side.s + scale.centre * side.w) / (lambda + side.w);
  out.error = 1.01 * (numerator / low + top * denominator / (low * low) + 2.0 * u * top / low) +
              kSlack * static_cast<double>(side.count + 1);
  return out;
}

// Candidates at the fit's bin edges from bins that are differences, each side's totals known within
// the feature's summed bin errors plus the rounding of the side's sum of bins: each side's screened
// loss then within perturbed_loss_error of its exact deviation, its value within
// estimate_value_within of the evaluator's.
std::optional<FeatureScreen> screen_subtracted_feature(const NodeSearch& node, const NodeScale& scale,
                                                       std::size_t feature, std::span<const Side> bins_and_missing,
                                                       const std::array<double, 4>& bin_error) {
  if (!feature_searched(node, feature)) return std::nullopt;
  const FeatureBins& bins = *node.context.feature_bins[feature];
  const std::size_t edges = bins.edges.size();
  const std::span<const Side> per_bin = bins_and_missing.first(edges + 1);
  double magnitude[4] = {0.0, 0.0, 0.0, 0.0};
  for (const Side& b : bins_and_missing) {
    magnitude[0] += std::fabs(b.w);
    magnitude[1] += std::fabs(b.s);
    magnitude[2] += std::fabs(b.q);
    magnitude[3] += std::fabs(b.a);
  }
  const double g = 1.02 * gamma(static_cast<double>(bins_and_missing.size()) + 2.0);
  double error[4];
  for (int c = 0; c < 4; ++c) error[c] = (bin_error[c] + g * magnitude[c]) * (1.0 + 4.0 * kUnitRoundoff);
  std::vector<Side> suffix(edges + 2);
  for (std::size_t k = edges + 1; k-- > 0;) suffix[k] = suffix[k + 1].plus(per_bin[k]);
  const int sign = constraint_of(node.settings, feature);
  thread_local std::vector<Candidate> own_candidates;
  std::vector<Candidate>& candidates = own_candidates;
  candidates.clear();
  Side left = bins_and_missing[edges + 1];
  for (std::size_t k = 0; k < edges; ++k) {
    left = left.plus(per_bin[k]);
    if (k > 0 && per_bin[k].count == 0) continue;  // the partition of edge k − 1 again
    const Side& right = suffix[k + 1];
    if (left.count < scale.min_rows || right.count < scale.min_rows) continue;
    bool sure = true;
    if (sign != 0) {
      const auto l = estimate_value_within(left, scale, error);
      const auto r = estimate_value_within(right, scale, error);
      if (!l || !r) {
        candidates.push_back(Candidate{bins.edges[k], Screened{}, k});
        continue;
      }
      const Verdict verdict = monotone_verdict(sign, *l, *r);
      if (verdict == Verdict::Refused) continue;
      sure = verdict == Verdict::Accepted;
    }
    // An empty side's loss is 0 exactly in both computations.
    const auto side_error = [&](const Side& side) -> std::optional<double> {
      if (side.count == 0) return 0.0;
      return perturbed_loss_error(side.w, side.s, side.q, error);
    };
    const auto left_error = side_error(left);
    const auto right_error = side_error(right);
    if (!left_error || !right_error) {
      candidates.push_back(Candidate{bins.edges[k], Screened{-kInfinity, kInfinity, sure}, k});
      continue;
    }
    const double gain = scale.parent_loss - screened_loss(left) - screened_loss(right);
    const double errors = *left_error + *right_error;
    const double bound = scale.gain_error + 1.01 * (errors + 4.2 * kUnitRoundoff * errors);
    candidates.push_back(Candidate{bins.edges[k], Screened{gain - bound, gain + bound, sure}, k});
  }
  return feature_screen(feature, candidates);
}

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

// The features whose winner can sway the chain of fold_light_candidates over them and `best`.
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

// The features' winners offered to `best` in feature order, as fold_light_candidates offers them,
// resolving only the features whose winner can sway that chain; at bin edges the rows are routed by
// their codes. A histogram node's few resolutions run on this thread: the pool's hand-offs would
// cost more than they share.
// `bins`, at bin edges, the node's bins, from which the children's are made when they may split.
// True when it replaced `best`.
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

// Hands each child of the node's split that may split in turn its rows in value order: the node's
// own (or, where none were handed down, the whole presorted order) filtered by the child's rows,
// so that the child reads exactly the positions, in exactly the order, that a pass over the whole
// presorted order through its mask would. A level's children hold each row at most once per
// feature, but for the rows in a soft split's band, which reach both.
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
    const std::vector<std::size_t>& order = *presorted[f];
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

}  // namespace

bool screened_axis_applies(const TreeSettings& settings) {
  const GraphSplitRegularization* graph = settings.graph_split_regularization;
  return squared_error_loss(settings) && (graph == nullptr || graph->lambda == 0.0) &&
         (!settings.monotonic_constraints.empty() || soft_routing(settings));
}

bool search_screened_exact_axis(const NodeSearch& node, double parent_loss, std::span<const std::uint8_t> node_mask,
                                std::optional<SplitCandidate>& best) {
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
