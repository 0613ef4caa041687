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
// than that, and an absolute slack covers underflow. Targets and weights are kept within 1e50, so
// that nothing overflows; a node outside that range takes the general path.
//
// Choice. The evaluator's chain replaces the current best when a gain exceeds it by more than 1e-12
// (fl(best + 1e-12) < gain). If every candidate is either surely at least τ or surely so far below
// that fl(g + 1e-12) < τ, a low candidate never blocks a high one and never replaces one, so the
// chain over the high candidates alone ends where the whole chain ends. The high set grows from the
// best lower bound down while the next upper bound reaches within 2e-12 (and a few rounding units)
// of the lowest lower bound taken; it holds every candidate that can sway the choice, and only those
// are judged in node order. Identical partitions (bin edges with no row between them) give identical
// gains, and a repeat can never replace the first, so only the first is screened.
#include "core/tree/builder/screened_axis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "common/pool.h"
#include "core/tree/builder/kernels.h"
#include "core/tree/builder/leaf_constraints.h"
#include "core/tree/builder/midpoint.h"
#include "core/tree/routing.h"

namespace velquarion {
namespace {

constexpr double kUnit = 0x1p-53;
constexpr double kTie = 1e-12;  // the margin of challenger_wins
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kLargest = 1e50;       // targets and weights the bounds cover
constexpr double kSmallestSide = 1e-100;  // below this a side's weight is left unscreened
constexpr double kSlack = 1e-200;       // per row: what underflow can add

double gamma(double n) {
  const double nu = n * kUnit;
  return nu / (1.0 - nu);
}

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

struct NodeScale {
  double centre = 0.0;
  double lambda = 0.0;
  double parent_loss = 0.0;
  std::size_t min_rows = 0;
};

std::optional<NodeScale> node_scale(const NodeSearch& node, double parent_loss) {
  double w_sum = 0.0;
  double wy_sum = 0.0;
  for (std::size_t row : node.rows) {
    VQ_ASSERT(row < node.targets.size() && row < node.weights.size(), "row {} beyond {} targets / {} weights", row,
              node.targets.size(), node.weights.size());
    const double y = node.targets[row];
    const double w = node.weights[row];
    if (!(std::fabs(y) <= kLargest) || !(w >= 0.0 && w <= kLargest)) return std::nullopt;
    w_sum += w;
    wy_sum += w * y;
  }
  if (!std::isfinite(parent_loss)) return std::nullopt;
  return NodeScale{w_sum > 0.0 ? wy_sum / w_sum : 0.0, constant_lambda(node.settings), parent_loss,
                   node.settings.min_samples_leaf};
}

// A side's loss and leaf value as the screen estimates them, each with the bound on its distance
// from what the evaluator computes.
struct SideEstimate {
  double loss = 0.0;
  double loss_error = 0.0;
  double value = 0.0;
  double value_error = 0.0;
};

// None when the side's weight is too small to bound.
std::optional<SideEstimate> estimate(const Side& side, const NodeScale& scale) {
  if (side.count == 0 || side.w == 0.0) return SideEstimate{};  // both computations give 0 exactly
  if (side.w < kSmallestSide) return std::nullopt;
  const double g = gamma(static_cast<double>(side.count) + 4.0);
  const double c = std::fabs(scale.centre);
  const double w_low = side.w / (1.0 + g);
  const double w_high = side.w / (1.0 - g);
  const double q_high = side.q * (1.0 + 3.0 * g);
  const double a_high = side.a * (1.0 + 3.0 * g);
  const double abs_y = a_high + c * w_high;  // bounds Σ ω |y|
  const double slack = kSlack * static_cast<double>(side.count + 1);
  SideEstimate out;
  out.loss = side.q - side.s * side.s / side.w;
  const double screen_error = (5.0 * g + 10.0 * kUnit) * q_high + 2.0 * kUnit * std::fabs(out.loss);
  const double mean_error = 4.0 * g * abs_y / w_low;
  const double evaluator_error =
      g * (std::fabs(out.loss) + screen_error) + 2.0 * w_high * mean_error * mean_error;
  out.loss_error = 1.01 * (screen_error + evaluator_error) + slack;
  const double denominator = scale.lambda + side.w;
  out.value = (side.s + scale.centre * side.w) / denominator;
  const double denominator_low = scale.lambda + w_low;
  out.value_error = 1.01 * (((3.0 * g + 4.0 * kUnit) * abs_y + c * g * w_high +
                             2.0 * kUnit * (std::fabs(side.s) + c * w_high)) /
                                denominator_low +
                            (3.0 * g + 6.0 * kUnit) * (std::fabs(out.value) + abs_y / denominator_low)) +
                    slack;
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
Verdict monotone_verdict(int sign, const SideEstimate& left, const SideEstimate& right) {
  const SideEstimate& lower = sign > 0 ? left : right;
  const SideEstimate& upper = sign > 0 ? right : left;
  const double margin = 4.0 * kUnit *
                            (std::fabs(upper.value) + upper.value_error + kTie + std::fabs(lower.value) +
                             lower.value_error) +
                        1e-300;
  if (lower.value + lower.value_error + margin <= upper.value - upper.value_error + kTie) return Verdict::Accepted;
  if (lower.value - lower.value_error - margin > upper.value + upper.value_error + kTie) return Verdict::Refused;
  return Verdict::Unsure;
}

// The screen of one candidate from its sides' totals; none when the evaluator surely refuses it.
std::optional<Screened> screen_candidate(const Side& left, const Side& right, int sign, const NodeScale& scale) {
  if (left.count < scale.min_rows || right.count < scale.min_rows) return std::nullopt;
  const auto l = estimate(left, scale);
  const auto r = estimate(right, scale);
  if (!l || !r) return Screened{};
  bool sure = true;
  if (sign != 0) {
    const Verdict verdict = monotone_verdict(sign, *l, *r);
    if (verdict == Verdict::Refused) return std::nullopt;
    sure = verdict == Verdict::Accepted;
  }
  const double gain = scale.parent_loss - l->loss - r->loss;
  const double errors = l->loss_error + r->loss_error;
  const double bound =
      1.01 * (errors + 4.2 * kUnit * (std::fabs(scale.parent_loss) + std::fabs(l->loss) + std::fabs(r->loss) + errors)) +
      1e-300;
  return Screened{gain - bound, gain + bound, sure};
}

// Whether an upper bound keeps a candidate within reach of the lowest lower bound τ taken so far:
// fl(g + 1e-12) < τ is sure once g + 1e-12 plus its rounding stays below τ.
bool reaches(double hi, double tau) { return !(hi + 2.0 * kTie + 4.0 * kUnit * std::fabs(hi) < tau); }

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
  std::vector<std::uint32_t> order(entries.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return entries[a].hi != entries[b].hi ? entries[a].hi > entries[b].hi : a < b;
  });
  for (std::uint32_t i : order) {
    if (!reaches(entries[i].hi, tau)) break;
    marked[i] = 1;
    tau = std::min(tau, entries[i].lo);
  }
  return marked;
}

struct Candidate {
  double threshold = 0.0;
  Screened bounds;
};

// What one feature's screen leaves for the choice.
struct FeatureScreen {
  std::size_t feature = 0;
  std::vector<Candidate> candidates;  // in threshold order

  // Bounds on the gain of the feature's own winner: at least the best lower bound less the tie
  // margin (a candidate is passed over only for one within 1e-12 of it), at most the best upper.
  Screened winner_bounds() const {
    Screened out{kInfinity, -kInfinity, false};
    double best_lo = -kInfinity;
    for (const Candidate& c : candidates) {
      out.hi = std::max(out.hi, c.bounds.hi);
      if (c.bounds.sure) {
        best_lo = out.sure ? std::max(best_lo, c.bounds.lo) : c.bounds.lo;
        out.sure = true;
      }
    }
    out.lo = out.sure ? best_lo - kTie - 4.0 * kUnit * (std::fabs(best_lo) + kTie) - 1e-300 : -kInfinity;
    return out;
  }
};

// The node's targets and weights in node order, and the exact judgement of one threshold as the
// candidate evaluator makes it: each side's sums over its rows in node order, the same operations.
class NodeOrder {
 public:
  explicit NodeOrder(const NodeSearch& node) : y_(node.rows.size()), w_(node.rows.size()) {
    for (std::size_t p = 0; p < node.rows.size(); ++p) {
      y_[p] = node.targets[node.rows[p]];
      w_[p] = node.weights[node.rows[p]];
    }
  }

  std::vector<double> column(const NodeSearch& node, std::size_t feature) const {
    std::vector<double> x(node.rows.size());
    for (std::size_t p = 0; p < x.size(); ++p) x[p] = node.dataset.value_at(node.rows[p], feature);
    return x;
  }

  // The gain CandidateEvaluator::evaluate gives the hard split x ≤ t (missing left), or none.
  std::optional<double> hard_gain(std::span<const double> x, double t, int sign, const NodeScale& scale) const {
    Sums sides[2];  // right, left
    const std::size_t m = y_.size();
    for (std::size_t p = 0; p < m; ++p) {
      Sums& side = sides[std::isfinite(x[p]) ? (x[p] <= t ? 1 : 0) : 1];
      side.count += 1;
      side.w += w_[p];
      side.s += w_[p] * y_[p];
    }
    if (sides[1].count < scale.min_rows || sides[0].count < scale.min_rows) return std::nullopt;
    if (sign != 0) {
      const double vl = leaf_value(sides[1], scale.lambda);
      const double vr = leaf_value(sides[0], scale.lambda);
      if (sign > 0 ? !(vl <= vr + 1e-12) : !(vr <= vl + 1e-12)) return std::nullopt;
    }
    const double mean[2] = {mean_of(sides[0]), mean_of(sides[1])};
    double deviation[2] = {0.0, 0.0};
    for (std::size_t p = 0; p < m; ++p) {
      const int s = std::isfinite(x[p]) ? (x[p] <= t ? 1 : 0) : 1;
      const double d = y_[p] - mean[s];
      deviation[s] += w_[p] * (d * d);
    }
    return scale.parent_loss - loss_of(sides[1], deviation[1]) - loss_of(sides[0], deviation[0]);
  }

  // The same for the soft split at t: each row's side weights as route() makes them.
  std::optional<double> soft_gain(std::span<const double> x, double t, double bandwidth, FuzzyKernel kernel,
                                  const NodeScale& scale) const {
    const std::size_t m = y_.size();
    std::vector<double> omega[2] = {std::vector<double>(m, -1.0), std::vector<double>(m, -1.0)};  // −1: not a member
    Sums sides[2];
    for (std::size_t p = 0; p < m; ++p) {
      const WeightPair pair = std::isfinite(x[p]) ? soft_weights_at(bandwidth, kernel, x[p] - t) : WeightPair{1.0, 0.0};
      const double share[2] = {pair.right, pair.left};
      for (int s = 0; s < 2; ++s) {
        if (!(share[s] > 0.0)) continue;
        const double o = share[s] * w_[p];
        omega[s][p] = o;
        sides[s].count += 1;
        sides[s].w += o;
        sides[s].s += o * y_[p];
      }
    }
    if (sides[1].count < scale.min_rows || sides[0].count < scale.min_rows) return std::nullopt;
    const double mean[2] = {mean_of(sides[0]), mean_of(sides[1])};
    double deviation[2] = {0.0, 0.0};
    for (std::size_t p = 0; p < m; ++p) {
      for (int s = 0; s < 2; ++s) {
        if (omega[s][p] < 0.0) continue;
        const double d = y_[p] - mean[s];
        deviation[s] += omega[s][p] * (d * d);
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

  std::vector<double> y_;
  std::vector<double> w_;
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

// Candidates between the distinct values of a feature's finite rows `pairs` (by value).
std::optional<FeatureScreen> screen_exact_feature(const NodeSearch& node, const NodeScale& scale, std::size_t feature,
                                                  std::span<const std::uint8_t> node_mask) {
  if (!feature_searched(node, feature)) return std::nullopt;
  const auto& presorted = node.context.exact_axis;
  if (feature >= presorted.size() || !presorted[feature]) return std::nullopt;
  // The node's finite values in value order, read from the context's contiguous copy when it has one.
  const std::vector<std::size_t>& order = *presorted[feature];
  const auto& copies = node.context.exact_axis_values;
  const std::vector<double>* copy =
      feature < copies.size() && copies[feature].size() == order.size() ? &copies[feature] : nullptr;
  std::vector<double> x;
  std::vector<double> z;
  std::vector<double> w;
  x.reserve(node.rows.size());
  z.reserve(node.rows.size());
  w.reserve(node.rows.size());
  for (std::size_t q = 0; q < order.size(); ++q) {
    const std::size_t row = order[q];
    VQ_ASSERT(row < node_mask.size(), "row {} beyond {} mask entries", row, node_mask.size());
    if (node_mask[row] == 0) continue;
    const double v = copy != nullptr ? (*copy)[q] : node.dataset.value_at(row, feature);
    if (!std::isfinite(v)) continue;
    x.push_back(v);
    z.push_back(node.targets[row] - scale.centre);
    w.push_back(node.weights[row]);
  }
  const std::size_t k = x.size();
  if (k < 2) return std::nullopt;
  const Side missing = k < node.rows.size() ? missing_side(node, scale, feature) : Side{};
  std::vector<std::size_t> cuts;  // candidate i: the first i values go left
  for (std::size_t i = 1; i < k; ++i) {
    if (x[i - 1] != x[i]) cuts.push_back(i);
  }
  // Hard routing reads the running totals at the cuts only; soft routing at each band's ends.
  const bool soft = soft_routing(node.settings);
  std::vector<Side> prefix(soft ? k + 1 : cuts.size());
  std::vector<Side> suffix(soft ? k + 1 : cuts.size());
  Side running;
  for (std::size_t p = 0, j = 0; p < k; ++p) {
    if (soft) prefix[p] = running;
    if (!soft && j < cuts.size() && cuts[j] == p) prefix[j++] = running;
    running.add(w[p], z[p]);
  }
  if (soft) prefix[k] = running;
  running = Side{};
  for (std::size_t p = k, j = cuts.size(); p-- > 0;) {
    running.add(w[p], z[p]);
    if (soft) suffix[p] = running;
    if (!soft && j > 0 && cuts[j - 1] == p) suffix[--j] = running;
  }
  if (soft) suffix[k] = Side{};
  const TreeSettings& settings = node.settings;
  const int sign = constraint_of(settings, feature);
  const double bandwidth = settings.fuzzy_bandwidth;
  const bool band = soft && std::isfinite(bandwidth);
  std::vector<std::optional<Candidate>> screened(cuts.size());
  const auto screen = [&](std::size_t j) {
    const std::size_t i = cuts[j];
    const double t = midpoint_threshold(x[i - 1], x[i]);
    if (!soft) {
      if (auto bounds = screen_candidate(missing.plus(prefix[j]), suffix[j], sign, scale)) {
        screened[j] = Candidate{t, *bounds};
      }
      return;
    }
    std::size_t a = i;  // rows before a are left whatever their membership, from b on right
    std::size_t b = i;
    Side left_band;
    Side right_band;
    if (band) {
      const auto position = [&](auto&& below) {
        return static_cast<std::size_t>(
            std::partition_point(x.begin(), x.end(), [&](double v) { return below(v - t); }) - x.begin());
      };
      a = position([&](double d) { return d <= -bandwidth; });
      b = position([&](double d) { return d < bandwidth; });
      for (std::size_t p = a; p < b; ++p) {
        const WeightPair pair = soft_weights_at(bandwidth, settings.fuzzy_kernel, x[p] - t);
        if (pair.left > 0.0) left_band.add(pair.left * w[p], z[p]);
        if (pair.right > 0.0) right_band.add(pair.right * w[p], z[p]);
      }
    }
    const Side left = missing.plus(prefix[a]).plus(left_band);
    const Side right = suffix[b].plus(right_band);
    if (auto bounds = screen_candidate(left, right, 0, scale)) screened[j] = Candidate{t, *bounds};
  };
  // Under soft routing each candidate sums its band, so long sweeps run in pieces on the pool.
  const std::size_t piece = soft ? std::max<std::size_t>(64, cuts.size() / 64) : cuts.size();
  parallel_for_chunks(cuts.size(), std::max<std::size_t>(piece, 1), [&](std::size_t begin, std::size_t end) {
    for (std::size_t j = begin; j < end; ++j) screen(j);
  });
  FeatureScreen out{feature, {}};
  for (auto& c : screened) {
    if (c) out.candidates.push_back(*c);
  }
  return out;
}

// Candidates at the fit's bin edges: bins 0..k and the rows without a bin go left.
std::optional<FeatureScreen> screen_histogram_feature(const NodeSearch& node, const NodeScale& scale,
                                                      std::size_t feature) {
  if (!feature_searched(node, feature)) return std::nullopt;
  const FeatureBins& bins = *node.context.feature_bins[feature];
  const std::size_t edges = bins.edges.size();
  std::vector<Side> per_bin(edges + 1);
  Side missing;
  for (std::size_t row : node.rows) {
    const std::uint16_t code = bins.codes[row];
    const double z = node.targets[row] - scale.centre;
    if (code == kNoBin) {
      missing.add(node.weights[row], z);
    } else {
      VQ_ASSERT(code <= edges, "bin code {} beyond {} edges", code, edges);
      per_bin[code].add(node.weights[row], z);
    }
  }
  std::vector<Side> suffix(edges + 2);
  for (std::size_t k = edges + 1; k-- > 0;) suffix[k] = suffix[k + 1].plus(per_bin[k]);
  const int sign = constraint_of(node.settings, feature);
  FeatureScreen out{feature, {}};
  Side left = missing;
  for (std::size_t k = 0; k < edges; ++k) {
    left = left.plus(per_bin[k]);
    if (k > 0 && per_bin[k].count == 0) continue;  // the partition of edge k − 1 again
    if (auto bounds = screen_candidate(left, suffix[k + 1], sign, scale)) {
      out.candidates.push_back(Candidate{bins.edges[k], *bounds});
    }
  }
  return out;
}

// The winner of one feature's candidates as the evaluator's chain picks it, judging exactly only
// the candidates within reach.
std::optional<LightSplit> resolve_feature(const NodeSearch& node, const NodeScale& scale, const NodeOrder& order,
                                          const FeatureScreen& screen) {
  std::vector<Screened> bounds(screen.candidates.size());
  for (std::size_t i = 0; i < bounds.size(); ++i) bounds[i] = screen.candidates[i].bounds;
  const std::vector<std::uint8_t> marked = within_reach(bounds);
  const TreeSettings& settings = node.settings;
  const bool soft = soft_routing(settings);
  const int sign = constraint_of(settings, screen.feature);
  const std::vector<double> x = order.column(node, screen.feature);
  std::optional<LightSplit> best;
  for (std::size_t i = 0; i < marked.size(); ++i) {
    if (marked[i] == 0) continue;
    const double t = screen.candidates[i].threshold;
    const std::optional<double> gain =
        soft ? order.soft_gain(x, t, settings.fuzzy_bandwidth, settings.fuzzy_kernel, scale)
             : order.hard_gain(x, t, sign, scale);
    if (!gain) continue;
    Split split = axis_split(screen.feature, t);
    if (soft) split = Split(FuzzySplit{std::move(split), settings.fuzzy_bandwidth, settings.fuzzy_kernel});
    keep_better_light_candidate(best, LightSplit{std::move(split), *gain});
  }
  return best;
}

// The features' winners offered to `best` in feature order, as fold_light_candidates offers them,
// resolving only the features whose winner can sway that chain.
void fold_screens(const NodeSearch& node, const NodeScale& scale, std::vector<std::optional<FeatureScreen>> screens,
                  std::optional<SplitCandidate>& best) {
  std::vector<Screened> entries;
  std::vector<std::size_t> entry_feature;
  if (best) entries.push_back(Screened{best->gain, best->gain, true});
  for (std::size_t f = 0; f < screens.size(); ++f) {
    if (!screens[f] || screens[f]->candidates.empty()) continue;
    entries.push_back(screens[f]->winner_bounds());
    entry_feature.push_back(f);
  }
  const std::vector<std::uint8_t> marked = within_reach(entries);
  const std::size_t first = best ? 1 : 0;
  std::vector<std::size_t> wanted;
  for (std::size_t e = first; e < entries.size(); ++e) {
    if (marked[e] != 0) wanted.push_back(entry_feature[e - first]);
  }
  const NodeOrder order(node);
  auto resolved = parallel_map(wanted.size(), [&](std::size_t i) {
    return resolve_feature(node, scale, order, *screens[wanted[i]]);
  });
  std::vector<std::optional<LightSplit>> found(screens.size());
  for (std::size_t i = 0; i < wanted.size(); ++i) found[wanted[i]] = std::move(resolved[i]);
  fold_light_candidates(node, scale.parent_loss, std::move(found), best);
}

}  // namespace

bool screened_axis_applies(const TreeSettings& settings) {
  const GraphSplitRegularization* graph = settings.graph_split_regularization;
  return squared_error_loss(settings) && (graph == nullptr || graph->lambda == 0.0) &&
         (!settings.monotonic_constraints.empty() || soft_routing(settings));
}

bool search_screened_exact_axis(const NodeSearch& node, double parent_loss, std::span<const std::uint8_t> node_mask,
                                std::optional<SplitCandidate>& best) {
  const auto scale = node_scale(node, parent_loss);
  if (!scale) return false;
  auto screens = parallel_map(node.dataset.cols(),
                              [&](std::size_t f) { return screen_exact_feature(node, *scale, f, node_mask); });
  fold_screens(node, *scale, std::move(screens), best);
  return true;
}

bool search_screened_histogram_axis(const NodeSearch& node, double parent_loss, std::optional<SplitCandidate>& best) {
  const SplitSearchContext& context = node.context;
  if (soft_routing(node.settings)) return false;
  for (std::size_t f = 0; f < node.dataset.cols(); ++f) {
    if (sparse_set_feature(node.dataset, f)) continue;
    if (f >= context.feature_bins.size() || !context.feature_bins[f]) return false;
  }
  const auto scale = node_scale(node, parent_loss);
  if (!scale) return false;
  auto screens =
      parallel_map(node.dataset.cols(), [&](std::size_t f) -> std::optional<FeatureScreen> {
        if (sparse_set_feature(node.dataset, f)) return std::nullopt;
        return screen_histogram_feature(node, *scale, f);
      });
  fold_screens(node, *scale, std::move(screens), best);
  return true;
}

}  // namespace velquarion
