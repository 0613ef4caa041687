// The robust screen's row sweeps: each side's estimate at every distinct cut from cursors over the
// ranks it holds, filled row by row as rows cross the threshold (the L1 and quantile sweeps here,
// Huber's in huber_sweep.cpp).
#include "core/tree/builder/robust_screen.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/cpu.h"
#include "common/interrupt.h"
#include "common/pool.h"
#include "core/numeric/quantile.h"
#include "core/tree/builder/gain.h"
#include "core/tree/builder/kernels.h"
#include "core/tree/builder/rank_sweeps.h"

namespace velquarion {

template <class Join, class AtCut>
[[gnu::always_inline]] inline void RobustScreen::cross_cuts(bool left, std::span<const Joining> joining,
                                                            std::span<const std::int64_t> place,
                                                            std::span<const std::size_t> cuts, Join&& join,
                                                            AtCut&& at_cut) const {
  const std::size_t m = y_.size();
  const std::size_t k = joining.size();
  if (left) {
    for (std::size_t p = 0; k < m && p < m; ++p) {
      if (place[p] < 0) join(joining_at(p));
    }
    std::size_t moved = 0;
    for (std::size_t j = 0; j < cuts.size(); ++j) {
      for (; moved < cuts[j]; ++moved) join(joining[moved]);
      at_cut(j);
    }
  } else {
    std::size_t moved = k;
    for (std::size_t j = cuts.size(); j-- > 0;) {
      for (; moved > cuts[j]; --moved) join(joining[moved - 1]);
      at_cut(j);
    }
  }
}

bool RobustScreen::sweep_quantile_rows(std::span<const Joining> joining, std::span<const std::int64_t> place,
                                       std::span<const std::size_t> cuts, std::span<SideEstimate> out,
                                       std::vector<std::uint64_t>& words, bool left) const {
  if (kind_ == Kind::Huber || weights_ == Weights::General) return false;
  if (!two_value_losses_[0].empty()) {
    // One weight and at most two targets (the quantile loss's working targets): a side's centre and
    // node-order loss follow from its kept rows and those at the lowest target (two_value_side), so
    // counting them as rows join serves every cut.
    const std::size_t m = y_.size();
    const std::size_t k = joining.size();
    const double lowest = y_by_rank_.front();
    std::size_t kept = 0;
    std::size_t at_lowest = 0;
    const auto join_row = [&](const Joining& row) {
      const bool weighed = row.w > 0.0;
      kept += weighed ? 1 : 0;
      at_lowest += weighed && row.y == lowest ? 1 : 0;
    };
    cross_cuts(left, joining, place, cuts, join_row, [&](std::size_t j) {
      out[j] = two_value_side(left ? m - k + cuts[j] : k - cuts[j], kept, at_lowest);
    });
    return true;
  }
  const bool by_count = weights_ == Weights::Constant;
  if (left) {
    by_count ? quantile_rows<true, true>(joining, place, cuts, out, words)
             : quantile_rows<true, false>(joining, place, cuts, out, words);
  } else {
    by_count ? quantile_rows<false, true>(joining, place, cuts, out, words)
             : quantile_rows<false, false>(joining, place, cuts, out, words);
  }
  return true;
}

// The side's quantile as estimate_side finds it, from a cursor over the side's held ranks with the
// sums below it, all kept in registers rather than in a Sweep's fields, which the loop would store
// and reload at every step. With exact sums of weights (Exact) the cursor's prefix of weights is
// itself exact, and with one weight (Constant) the quantile is the k-th held rank and its prefix the
// table's k − 1 copies, so only the cursor's Σ w·y carries a tracked rounding bound. The cursor
// walks only when the quantile is no longer where it stands (about one held rank as a row joins).
template <bool kLeft, bool kByCount>
void RobustScreen::quantile_rows(std::span<const Joining> joining, std::span<const std::int64_t> place,
                                 std::span<const std::size_t> cuts, std::span<SideEstimate> out,
                                 std::vector<std::uint64_t>& storage) const {
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  constexpr double kUnbounded = std::numeric_limits<double>::infinity();
  const std::size_t ranks = by_rank_.size();
  const std::size_t word_count = (ranks + 63) / 64;
  storage.assign(word_count, 0);
  std::uint64_t* const words = storage.data();
  const double* const w_by_rank = w_by_rank_.data();
  const double* const y_by_rank = y_by_rank_.data();
  const double* const running = running_.data();
  const double spread = (std::abs(alpha_) + std::abs(beta_)) * kDriftMargin;
  const double relative = 8.0 * gamma_ * (alpha_ - beta_ + 1.0);
  const std::span<const std::uint64_t> held(words, word_count);
  const auto next_present = [&](std::size_t from) { return next_held(held, ranks, from); };
  const auto previous_present = [&](std::size_t below) { return previous_held(held, below); };
  // The side's plain running totals, as SideTotals::add adds them.
  std::size_t kept = 0;
  double weight = 0.0;
  double weighted = 0.0;
  double magnitude = 0.0;
  std::size_t want = 1;  // Constant: the held rank sought, counted from 1
  std::size_t at = 0;  // the cursor: its sums cover the side's ranks below it
  std::size_t before = 0;
  double below_w = 0.0;  // exact (unused when kByCount)
  RobustTrackedSum below_s;
  bool placed = false;  // `at` is a held rank a settle stopped at
  const auto join_row = [&](double w, double y, std::uint32_t r) {
    if (!(w > 0.0)) return;
    const double wy = w * y;
    words[r >> 6] |= std::uint64_t{1} << (r & 63);
    ++kept;
    weight += w;
    weighted += wy;
    magnitude += std::abs(wy);
    const bool below = r < at;
    before += below ? 1 : 0;
    if constexpr (!kByCount) below_w += select(below, w, 0.0);
    below_s.add_if(wy, below);
  };
  const auto estimate = [&]() -> SideEstimate {
    // A side of weight 0 has the centre 0 and the loss 0 (a side of no rows keeps none).
    if (kept == 0) return {};
    // Exact: the first held rank whose prefix of weights through it reaches the level of the total;
    // Constant: the want-th held rank, as the table of running sums places the level.
    double target = 0.0;
    if constexpr (kByCount) {
      // The table's sums and the level of the last grow as rows join: the place sought only moves on.
      const double level_sum = level_ * running[kept];
      while (want < kept && running[want] < level_sum) ++want;
    } else {
      target = level_ * weight;
    }
    const auto past = [&] {
      if constexpr (kByCount) {
        return before >= want;
      } else {
        return below_w >= target;
      }
    };
    const auto short_of = [&](std::size_t r) {
      if constexpr (kByCount) {
        return before + 1 < want;
      } else {
        return below_w + w_by_rank[r] < target;
      }
    };
    const auto cross = [&](std::size_t r, bool forward) {
      const double w = w_by_rank[r];
      const double wy = w * y_by_rank[r];
      if (forward) {
        ++before;
        if constexpr (!kByCount) below_w += w;
        below_s.add(wy);
      } else {
        --before;
        if constexpr (!kByCount) below_w -= w;
        below_s.remove(wy);
      }
    };
    if (!placed || past() || short_of(at)) {
      while (past()) {
        const std::size_t q = previous_present(at);
        if (q == kNone) break;
        cross(q, false);
        at = q;
      }
      std::size_t r = next_present(at);
      for (; r < ranks && short_of(r); r = next_present(at)) {
        cross(r, true);
        at = r + 1;
      }
      VQ_ASSERT(r < ranks, "no rank reaches the level of a side of {} rows", kept);
      at = r;
      placed = true;
    }
    const double c = y_by_rank[at];
    const double bw = kByCount ? running[before] : below_w;
    const double bs = below_s.value;
    const double above_w = weight - bw;
    const double above_s = weighted - bs;
    const double loss = alpha_ * (above_s - c * above_w) + beta_ * (bs - c * bw);
    const double scale = magnitude + std::abs(c) * weight;
    const double bound = relative * scale + spread * below_s.error;
    // As usable(): one comparison each, which NaN and the infinities fail (the scale is not negative).
    return {loss, std::abs(loss) < 1e300 && scale < 1e300 ? bound : kUnbounded, c, false};
  };
  cross_cuts(
      kLeft, joining, place, cuts, [&](const Joining& row) { join_row(row.w, row.y, row.rank); },
      [&](std::size_t j) { out[j] = estimate(); });
}

void RobustScreen::sweep_by_rows(std::span<const std::uint32_t> by_value, std::span<const std::int64_t> place,
                                 std::span<const std::size_t> cuts, std::span<SideEstimate> left,
                                 std::span<SideEstimate> right, Buffers& buffers) const {
  const std::size_t m = y_.size();
  const std::size_t k = by_value.size();
  // The rows' terms in value order, gathered once for both directions.
  std::vector<Joining>& joining = buffers.joining;
  joining.resize(k);
  // The reads fall anywhere in the node's terms: each is asked for well before it is needed.
  constexpr std::size_t kAhead = 16;
  const Joining* const joined = joining_.data();
  for (std::size_t i = 0; i < k; ++i) {
    if (rows_joined_ && i + kAhead < k) __builtin_prefetch(joined + by_value[i + kAhead]);
    joining[i] = joining_at(by_value[i]);
  }
  if (kind_ == Kind::Huber) {
    sweep_huber_rows(joining, place, cuts, left, right, buffers);
    return;
  }
  const auto sweep_left = [&] {
    if (sweep_quantile_rows(joining, place, cuts, left, buffers.words, true)) return;
    Sweep sweep(*this, by_rank_.size(), buffers.words);
    cross_cuts(
        true, joining, place, cuts, [&](const Joining& row) { sweep.add(row.w, row.y, row.rank); },
        [&](std::size_t j) { left[j] = estimate_side(sweep, m - k + cuts[j], place, cuts[j], true); });
  };
  const auto sweep_right = [&] {
    if (sweep_quantile_rows(joining, place, cuts, right, buffers.right_words, false)) return;
    Sweep sweep(*this, by_rank_.size(), buffers.right_words);
    cross_cuts(
        false, joining, place, cuts, [&](const Joining& row) { sweep.add(row.w, row.y, row.rank); },
        [&](std::size_t j) { right[j] = estimate_side(sweep, k - cuts[j], place, cuts[j], false); });
  };
  // The two directions share nothing but what they read: a large node's run side by side, which
  // also evens out the features' shares of the threads.
  if (by_rank_.size() >= kParallelSweepRanks) {
    join(sweep_left, sweep_right);
  } else {
    sweep_left();
    sweep_right();
  }
}

}  // namespace velquarion
