// A node's targets and weights in node order and the exact judgement of one threshold as the
// candidate evaluator makes it (`NodeOrder`): the judgement a screened candidate within reach of
// the best gets. Used by the screened searches' first passes and their winners' resolution
// (screened_exact.cpp, screened_bins.cpp, screened_winner.cpp).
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

#include "common/pool.h"
#include "core/tree/builder/gain.h"
#include "core/tree/builder/records.h"
#include "core/tree/builder/screened_bounds.h"
#include "core/tree/routing.h"

namespace velquarion::screened {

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

}  // namespace velquarion::screened
