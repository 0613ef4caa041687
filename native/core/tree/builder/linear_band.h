// The linear kernel's band in closed form (`LinearBand`): each side's band totals at a threshold
// from running totals kept in blocks, with bounds on their rounding. Used by the soft-routing screen
// (soft_screen.cpp).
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

#include "core/tree/builder/screened_bounds.h"
#include "core/tree/routing.h"

namespace velquarion::screened {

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

}  // namespace velquarion::screened
