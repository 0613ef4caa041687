// The robust screen's block sweeps, for cuts few beside the rows: each side's estimate from per-block
// sums over coarse ranges of target ranks, under Huber from each side's band ends found first.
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

namespace {

// For kSides sides at once, the first of `ranks` ascending targets at least `low` and the first
// above `high`, as lower_bound and upper_bound find them: every search halves its stretch in step
// with the others and picks its half without a branch, so that their loads overlap where one
// search's would each wait on the branch before it.
template <std::size_t kSides>
void band_ends(const double* const y, std::size_t ranks, const std::array<double, kSides>& low,
               const std::array<double, kSides>& high, std::array<std::size_t, kSides>& first,
               std::array<std::size_t, kSides>& last) {
  first = {};
  last = {};
  if (ranks == 0) return;
  // Each search's answer lies in [first[i], first[i] + len] (last[i] likewise) throughout.
  for (std::size_t len = ranks; len > 1;) {
    const std::size_t half = len / 2;
    for (std::size_t i = 0; i < kSides; ++i) {
      first[i] += y[first[i] + half - 1] < low[i] ? half : 0;
      last[i] += !(high[i] < y[last[i] + half - 1]) ? half : 0;
    }
    len -= half;
  }
  for (std::size_t i = 0; i < kSides; ++i) {
    first[i] += y[first[i]] < low[i] ? 1 : 0;
    last[i] += !(high[i] < y[last[i]]) ? 1 : 0;
  }
}

// Sorts `ends` (rank << 32 | the rest), which come with the rest ascending, by passes over the
// rank's digits from the lowest, each counted and then scattered stably: those of one rank keep the
// order they came in, which is the whole words' order.
void sort_by_rank(std::vector<std::uint64_t>& ends, std::vector<std::uint64_t>& spare, std::size_t ranks) {
  constexpr std::size_t kDigit = 8;
  constexpr std::size_t kBuckets = std::size_t{1} << kDigit;
  if (ends.size() < 64) {
    std::sort(ends.begin(), ends.end());
    return;
  }
  spare.resize(ends.size());
  const auto bits = static_cast<std::size_t>(std::bit_width(ranks));
  for (std::size_t shift = 32; shift < 32 + bits; shift += kDigit) {
    std::array<std::uint32_t, kBuckets> start{};
    for (const std::uint64_t e : ends) ++start[(e >> shift) & (kBuckets - 1)];
    std::uint32_t placed = 0;
    for (std::uint32_t& s : start) placed += std::exchange(s, placed);
    for (const std::uint64_t e : ends) spare[start[(e >> shift) & (kBuckets - 1)]++] = e;
    ends.swap(spare);
  }
}

}  // namespace

// sweep_huber_blocks' state and steps. Every side's centre follows from its plain totals, and with
// it its band's two ends: the sums below each end, for every side at once, come from one sweep over
// the ranks that keeps each block's sums so far, each end's sums added from the side's blocks when
// the sweep reaches it.
// The node-order pass sums each block's (w, w·y, w·y², w|y|) over the ranks below the middle one
// and over the others apart, whose rows stream where rank order would gather them: the block's
// totals, from which every side's centre and band follow, and its sums below the middle. The
// bands' ends gather in a narrow stretch of the ranks about the middle, so the sweeps over the
// ranks start there, one up to the last end below every rank, its running sums first those below
// the middle, the other down to the first end, each end below the middle then taking the sums
// between from those below the middle (the ends past every rank read the totals). The few ends
// of sides far from the others (those of a few rows at an extreme) are reached from the nearer
// end of the ranks instead: where the widest gap between neighbouring ends parts them from the
// rest, the lowest by a sweep up from the first rank, the highest by one down from the last, each
// of those ends taking the sums above it from the side's totals. A row of weight 0, which has no
// rank, adds zeros to the sums above the middle.
struct RobustScreen::HuberBlocks {
  static constexpr std::size_t kCopies = 4;
  static constexpr std::size_t kCell = kHuberCell;

  HuberBlocks(const RobustScreen& screen, std::span<const std::size_t> cuts, std::size_t m, std::size_t k,
              Buffers& buffers)
      : screen(screen),
        buffers(buffers),
        cuts(cuts),
        m(m),
        k(k),
        n(cuts.size()),
        ranks(screen.by_rank_.size()),
        blocks_count(n + 1),
        middle(ranks / 2),
        count(ranks < m),
        sides(2 * n) {
    // Kept rows per block: with every row kept, the block's places in value order (and block 0's
    // rows without a finite value); else counted, in kCopies tables taken in turn.
    std::vector<double>& table = buffers.table;
    table.assign(4 * kCell * blocks_count + (count ? kCopies * blocks_count : 0), 0.0);
    lower_sums = table.data();
    upper_sums = lower_sums + kCell * blocks_count;
    so_far = upper_sums + kCell * blocks_count;
    down_so_far = so_far + kCell * blocks_count;
    kept = down_so_far + kCell * blocks_count;
  }

  // The blocks' sums taken per code as the rows were coded (code_rows, every row kept): each
  // block's are its codes', in code order.
  void add_code_sums(std::span<const std::uint32_t> of_code) {
    const std::size_t codes_count = of_code.size();
    const HuberCell* const code_lower = buffers.code_sums.data();
    const HuberCell* const code_upper = code_lower + codes_count;
    for (std::size_t c = 0; c < codes_count; ++c) {
      const std::size_t b = of_code[c];
      for (std::size_t i = 0; i < kCell; ++i) {
        lower_sums[b * kCell + i] += code_lower[c].lanes[i];
        upper_sums[b * kCell + i] += code_upper[c].lanes[i];
      }
    }
  }

  // The blocks' sums in one pass over the rows in node order, `block_of(p)` position p's block.
  template <class BlockOf>
  void add_rows(const BlockOf& block_of) {
    const double* const ws = screen.w_.data();
    const double* const ys = screen.y_.data();
    const std::uint32_t* const rank_of = screen.rank_.data();
    double* const lower = lower_sums;
    double* const upper = upper_sums;
    double* const kept_rows = kept;
    const std::size_t rows = m;
    const std::size_t mid = middle;
    // Copies, whose values the loop keeps in registers across its stores.
    const auto totals = [=]<bool kCount>() {
      const auto block_at = block_of;
      const auto add = [=](std::size_t copy, std::size_t p) {
        const double w = ws[p];
        const std::uint32_t b = block_at(p);
        add_huber_terms(lower, upper, b, w, ys[p], rank_of[p], mid);
        if constexpr (kCount) kept_rows[b * kCopies + copy] += w > 0.0 ? 1.0 : 0.0;
      };
      std::size_t p = 0;
      for (; p + kCopies <= rows; p += kCopies) {
        for (std::size_t copy = 0; copy < kCopies; ++copy) add(copy, p + copy);
      }
      for (; p < rows; ++p) add(0, p);
    };
    count ? totals.template operator()<true>() : totals.template operator()<false>();
  }

  // Each block's plain totals, and each side's. Side s: the left of cut s for s < n, the right of
  // cut s − n otherwise. (Huber's estimates never read a side's rows at the lowest target.)
  void total_sides() {
    std::vector<SideTotals>& block_totals = buffers.block_totals;
    block_totals.assign(blocks_count, SideTotals{});
    for (std::size_t b = 0; b < blocks_count; ++b) {
      SideTotals& totals = block_totals[b];
      for (const double* const cell : {lower_sums + b * kCell, upper_sums + b * kCell}) {
        totals.weight += cell[0];
        totals.weighted += cell[1];
        totals.squares += cell[2];
        totals.magnitude += cell[3];
      }
      double kept_rows = 0.0;
      for (std::size_t copy = 0; count && copy < kCopies; ++copy) kept_rows += kept[b * kCopies + copy];
      totals.kept = count ? static_cast<std::size_t>(kept_rows)
                          : (b < n ? cuts[b] : k) - (b == 0 ? 0 : cuts[b - 1]) + (b == 0 ? m - k : 0);
    }
    SideTotals running;
    for (std::size_t c = 0; c < n; ++c) {
      running.add(block_totals[c]);
      sides[c].totals = running;
    }
    running = SideTotals{};
    for (std::size_t c = n; c-- > 0;) {
      running.add(block_totals[c + 1]);
      sides[n + c].totals = running;
    }
  }

  static std::uint64_t word(std::size_t rank, std::size_t s, std::size_t which) {
    return static_cast<std::uint64_t>(rank) << 32 | s << 1 | which;
  }
  std::size_t side_of(std::size_t i) const { return static_cast<std::size_t>(ends()[i] & 0xffffffff) >> 1; }
  std::vector<std::uint64_t>& ends() const { return buffers.ends; }

  // Each wanted end as (rank, side, which end) in one word, ordered by rank. Many bands reach past
  // the lowest or the highest target: such an end needs no search, and at rank 0 (nothing below it)
  // no sums; the ends past every rank, which sort last, are added after the sort, whose count
  // before them is returned.
  std::size_t find_band_ends() {
    const double* const y_by_rank = screen.y_by_rank_.data();
    std::vector<std::uint64_t>& out = ends();
    out.clear();
    constexpr std::size_t kInStep = 8;
    for (std::size_t from = 0; from < 2 * n; from += kInStep) {
      const std::size_t in_step = std::min(kInStep, 2 * n - from);
      std::array<double, kInStep> low{};
      std::array<double, kInStep> high{};
      for (std::size_t i = 0; i < in_step; ++i) {
        // As estimate_side finds the band.
        const SideTotals& totals = sides[from + i].totals;
        const double c = totals.weight > 0.0 ? totals.weighted / (screen.lambda_ + totals.weight) : 0.0;
        low[i] = c - screen.delta_;
        high[i] = c + screen.delta_;
      }
      std::array<std::size_t, kInStep> first;
      std::array<std::size_t, kInStep> last;
      band_ends(y_by_rank, ranks, low, high, first, last);
      for (std::size_t i = 0; i < in_step; ++i) {
        const std::size_t s = from + i;
        if (sides[s].totals.kept == 0) continue;
        sides[s].end = {first[i], last[i]};
        sides[s].band = {first[i], last[i]};
        for (std::size_t which = 0; which < 2; ++which) {
          const std::size_t at = sides[s].end[which];
          if (at != 0 && at != ranks) out.push_back(word(at, s, which));
        }
      }
    }
    sort_by_rank(out, buffers.ends_spare, ranks);
    const std::size_t inner = out.size();
    for (std::size_t s = 0; s < 2 * n; ++s) {
      if (sides[s].totals.kept == 0) continue;
      for (std::size_t which = 0; which < 2; ++which) {
        if (sides[s].end[which] == ranks) out.push_back(word(ranks, s, which));
      }
    }
    return inner;
  }

  // The sums below the ends at one rank, [begin, end) of the ends, from per-block sums `cells`, two
  // blocks at a time in lanes of their own: the left sides' in ascending order, each one's blocks
  // those of the one before and the next; the right sides' likewise in descending order. Below the
  // middle (`down`) the cells hold the sums from the end up to the middle, which each end takes
  // from its sums below the middle.
  void answer(std::size_t begin, std::size_t end, const double* const cells, bool down) {
    const std::vector<std::uint64_t>& at = ends();
    std::array<Lanes2, 2> ws{};
    std::array<double, 2> q{};
    const auto add = [&](std::size_t lane, std::size_t b) {
      const double* const cell = cells + b * kCell;
      ws[lane] += load_lanes(cell);
      q[lane] += cell[2];
    };
    const auto note = [&](std::size_t i) {
      const Lanes2 sum = ws[0] + ws[1];
      const RobustRankSums sums{sum[0], sum[1], q[0] + q[1]};
      ReplaySide& side = sides[side_of(i)];
      const std::size_t which = at[i] & 1;
      if (!down) {
        side.below[which] = sums;
        return;
      }
      const RobustRankSums below = side.below[which].minus(sums);
      side.below[which] = below;
      // Both sums lie within γ of their terms' magnitudes, neither more than the side's (which its
      // plain totals, within γ of them, bound), and the difference rounds once.
      const double spread = 2.0 * screen.gamma_ * (1.0 + 2.0 * screen.gamma_);
      const double once = 2.0 * kUnitRoundoff;
      const SideTotals& totals = side.totals;
      side.rounding[which] = {spread * totals.weight + once * std::abs(below.w),
                              spread * totals.magnitude + once * std::abs(below.s),
                              spread * totals.squares + once * std::abs(below.q)};
    };
    std::size_t split = begin;
    std::size_t b = 0;
    for (; split < end && side_of(split) < n; ++split) {
      const std::size_t to = side_of(split) + 1;
      for (; b + 2 <= to; b += 2) {
        add(0, b);
        add(1, b + 1);
      }
      if (b < to) add(0, b++);
      note(split);
    }
    ws = {};
    q = {};
    b = blocks_count;
    for (std::size_t i = end; i-- > split;) {
      const std::size_t from = side_of(i) - n + 1;
      for (; b >= from + 2; b -= 2) {
        add(0, b - 1);
        add(1, b - 2);
      }
      if (b > from) add(0, --b);
      note(i);
    }
  }

  // The ends [begin, end), ascending within [low, high], part between a walk up from `low` and one
  // down from `high` at the widest gap between neighbouring ends (or an end and `low` or `high`),
  // which neither walk then crosses: the index of the first end walked down to.
  std::size_t widest_gap(std::size_t begin, std::size_t end, std::size_t low, std::size_t high) const {
    const std::vector<std::uint64_t>& at_rank = ends();
    std::size_t split = begin;
    std::size_t widest = 0;
    for (std::size_t i = begin, before = low; i <= end; ++i) {
      const std::size_t at = i < end ? static_cast<std::size_t>(at_rank[i] >> 32) : high;
      if (at - before > widest) {
        widest = at - before;
        split = i;
      }
      before = at;
    }
    return split;
  }

  // Before the walk down from the middle: each side's sums below the middle in the places of its
  // ends below it.
  void hold_sums_below_middle() {
    const auto hold = [&](ReplaySide& side, const RobustRankSums& sums) {
      for (std::size_t which = 0; which < 2; ++which) {
        if (side.end[which] != 0 && side.end[which] < middle) side.below[which] = sums;
      }
    };
    const auto add_block = [&](RobustRankSums& sums, std::size_t b) {
      const double* const cell = lower_sums + b * kCell;
      sums.w += cell[0];
      sums.s += cell[1];
      sums.q += cell[2];
    };
    RobustRankSums running;
    for (std::size_t c = 0; c < n; ++c) {
      add_block(running, c);
      hold(sides[c], running);
    }
    running = {};
    for (std::size_t c = n; c-- > 0;) {
      add_block(running, c + 1);
      hold(sides[n + c], running);
    }
  }

  // Before the walk down from the last rank: the sides' totals in the places of the ends
  // [from, to), and no sums so far.
  void hold_side_totals(std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      ReplaySide& side = sides[side_of(i)];
      side.below[ends()[i] & 1] = {side.totals.weight, side.totals.weighted, side.totals.squares};
    }
    std::fill_n(down_so_far, kCell * blocks_count, 0.0);
  }

  // The ends past every rank, from `inner` on: each block's totals.
  void answer_past_ranks(std::size_t inner) {
    if (inner == ends().size()) return;
    for (std::size_t b = 0; b < blocks_count; ++b) {
      const SideTotals& totals = buffers.block_totals[b];
      double* const to = so_far + b * kCell;
      to[0] = totals.weight;
      to[1] = totals.weighted;
      to[2] = totals.squares;
    }
    answer(inner, ends().size(), so_far, false);
  }

  const RobustScreen& screen;
  Buffers& buffers;
  std::span<const std::size_t> cuts;
  std::size_t m;
  std::size_t k;
  std::size_t n;
  std::size_t ranks;
  std::size_t blocks_count;
  std::size_t middle;
  bool count;
  std::vector<ReplaySide> sides;
  double* lower_sums = nullptr;
  double* upper_sums = nullptr;
  double* so_far = nullptr;
  double* down_so_far = nullptr;
  double* kept = nullptr;
};

template <class WithBlocks>
void RobustScreen::sweep_huber_blocks(std::span<const std::size_t> cuts, std::size_t m, std::size_t k,
                                      std::span<const std::int64_t> place, std::span<SideEstimate> left,
                                      std::span<SideEstimate> right, Buffers& buffers,
                                      std::span<const std::uint32_t> of_code, WithBlocks&& with_blocks) const {
  HuberBlocks state(*this, cuts, m, k, buffers);
  if (!of_code.empty()) {
    state.add_code_sums(of_code);
  } else {
    with_blocks([&](const auto& block_of, const auto&) { state.add_rows(block_of); });
  }
  state.total_sides();
  const std::size_t inner = state.find_band_ends();
  const std::vector<std::uint64_t>& ends = buffers.ends;
  const std::size_t ranks = state.ranks;
  const std::size_t middle = state.middle;
  const double* const w_by_rank = w_by_rank_.data();
  const double* const y_by_rank = y_by_rank_.data();
  constexpr std::size_t kCell = HuberBlocks::kCell;
  // Each swept rank's block is read through its node position: the sweeps reach few of the ranks.
  // Under unit weights every rank's weight is 1 (and 1·y is y): their stream is left unread.
  const auto sweep_ranks = [&](double* const cells, auto&& walk) {
    with_blocks([&](const auto&, const auto& block_of_rank) {
      const auto sweep = [&]<bool kUnit>() {
        walk([=](std::size_t r) {
          const double w = kUnit ? 1.0 : w_by_rank[r];
          const double wy = w * y_by_rank[r];
          double* const cell = cells + std::size_t{block_of_rank(r)} * kCell;
          store_lanes(cell, load_lanes(cell) + Lanes2{w, wy});
          cell[2] += wy * y_by_rank[r];
        });
      };
      unit_weights_ ? sweep.template operator()<true>() : sweep.template operator()<false>();
    });
  };
  // A walk over the ranks from `from` up, answering the ends [begin, end) as it reaches them, and
  // one from `from` down, its cells the sums between an end and `from`.
  const auto walk_up = [&](double* const cells, std::size_t from, std::size_t begin, std::size_t end) {
    sweep_ranks(cells, [&](const auto& add) {
      std::size_t r = from;
      for (std::size_t next = begin; next < end;) {
        const std::size_t at = ends[next] >> 32;
        for (; r < at; ++r) add(r);
        const std::size_t first = next;
        while (next < end && (ends[next] >> 32) == at) ++next;
        state.answer(first, next, cells, false);
      }
    });
  };
  const auto walk_down = [&](double* const cells, std::size_t from, std::size_t begin, std::size_t end) {
    sweep_ranks(cells, [&](const auto& add) {
      std::size_t r = from;
      for (std::size_t next = end; next > begin;) {
        const std::size_t at = ends[next - 1] >> 32;
        while (r > at) add(--r);
        const std::size_t last = next;
        while (next > begin && (ends[next - 1] >> 32) == at) --next;
        state.answer(next, last, cells, true);
      }
    });
  };
  // The ends below the middle: the lowest from the first rank up, the others from the middle down,
  // each side's sums below the middle first in those ends' places.
  const auto up = static_cast<std::size_t>(
      std::lower_bound(ends.begin(), ends.begin() + static_cast<std::ptrdiff_t>(inner), std::uint64_t{middle} << 32) -
      ends.begin());
  const std::size_t low_split = state.widest_gap(0, up, 0, middle);
  if (low_split != up) {
    state.hold_sums_below_middle();
    walk_down(state.down_so_far, middle, low_split, up);
  }
  if (low_split != 0) walk_up(state.so_far, 0, 0, low_split);
  // The others below every rank: the lowest from the middle up, the running sums first those below
  // it, the highest from the last rank down, each side's totals first in those ends' places.
  const std::size_t high_split = state.widest_gap(up, inner, middle, ranks);
  if (high_split != up) {
    for (std::size_t b = 0; b < state.blocks_count; ++b) {
      std::copy_n(state.lower_sums + b * kCell, 3, state.so_far + b * kCell);
    }
    walk_up(state.so_far, middle, up, high_split);
  }
  if (high_split != inner) {
    state.hold_side_totals(high_split, inner);
    walk_down(state.down_so_far, ranks, high_split, inner);
  }
  state.answer_past_ranks(inner);
  for (std::size_t c = 0; c < cuts.size(); ++c) {
    left[c] = estimate_side(state.sides[c], m - k + cuts[c], place, cuts[c], true);
    right[c] = estimate_side(state.sides[cuts.size() + c], k - cuts[c], place, cuts[c], false);
  }
}

// Each target rank's block for a block sweep. A histogram search's codes give it directly (`narrow`):
// every row of a code has one block, the count of cuts at or below where the code's rows start in
// value order (a row without a finite value: block 0); its blocks fit 16 bits, which halves what
// each query's walk over the ranks reads. Otherwise block b holds the rows that join the left side
// at cut b (block 0: also the rows without a finite value; block n: the rows right of every cut),
// noted per target rank.
struct RobustScreen::BlockLayout {
  const RobustScreen& screen;
  Buffers& buffers;
  bool narrow = false;
  // The sweeps that read each rank's block more than once, or with its sums, have it noted first.
  bool noted = false;
  std::uint32_t none = 0;

  // Calls visit(position, its rank, its block) for each node position in node order, in which the
  // codes and ranks stream where rank order would gather the codes (a row of weight 0: a rank of
  // `ranks` or more).
  template <class Visit>
  void each_position(Visit&& visit) const {
    const std::size_t m = screen.y_.size();
    const std::uint16_t* const codes = buffers.codes.data();
    const std::uint32_t* const code_block = buffers.block_of_code.data();
    const std::uint32_t* const rank_of = screen.rank_.data();
    for (std::size_t p = 0; p < m; ++p) {
      const std::uint32_t code = codes[p];
      visit(p, rank_of[p], code_block[code < none ? code : none]);
    }
  }

  // Calls `use` with the blocks' array and a rank's block.
  template <class Use>
  void with_blocks(Use&& use) const {
    if (noted) {
      const std::uint16_t* const blocks = buffers.narrow_block.data();
      use(buffers.narrow_block.data(), [blocks](std::size_t r) { return std::uint32_t{blocks[r]}; });
    } else if (narrow) {
      const std::uint16_t* const codes = buffers.codes.data();
      const std::uint32_t* const code_block = buffers.block_of_code.data();
      const std::uint32_t* const by_rank = screen.by_rank_.data();
      const std::uint32_t none_code = none;
      use(buffers.narrow_block.data(), [&](std::size_t r) {
        const std::uint32_t code = codes[by_rank[r]];
        return code_block[code < none_code ? code : none_code];
      });
    } else {
      const std::uint32_t* const blocks = buffers.block.data();
      use(buffers.block.data(), [&](std::size_t r) { return blocks[r]; });
    }
  }
};

// Per block and range of target ranks the sums of the block's rows there (w and w·y), filled by
// fill_block_table. A block's cells lie side by side, range after range, so that the sweeps read
// them in one stream as a block joins a side; its row spans an odd number of eight-double lines, so
// that the blocks' cells of one range, which the fill adds to, fall in every cache set. After the
// cells, each block's Σ w|y| over the range where the targets turn from negative to nonnegative.
struct RobustScreen::BlockTable {
  static constexpr std::size_t kFields = 2;
  std::size_t width = 0;  // ranks a range
  std::size_t coarse_count = 0;
  std::size_t row = 0;  // doubles a block
  std::size_t turning = 0;  // the range where the targets turn, or coarse_count
  double* cells = nullptr;
  double* turning_magnitude = nullptr;
};

RobustScreen::BlockLayout RobustScreen::lay_out_blocks(std::span<const std::uint32_t> by_value,
                                                       std::span<const std::size_t> cuts, Buffers& buffers,
                                                       bool two_values) const {
  const std::size_t m = y_.size();
  const std::size_t k = by_value.size();
  const std::size_t n = cuts.size();
  const std::size_t ranks = by_rank_.size();
  BlockLayout layout{*this, buffers};
  layout.narrow = buffers.codes.size() == m && !buffers.code_starts.empty();
  layout.none = static_cast<std::uint32_t>(layout.narrow ? buffers.code_starts.size() - 1 : 0);
  layout.noted = layout.narrow && kind_ != Kind::Huber && !two_values;
  const std::uint32_t none = layout.none;
  auto& narrow_block = buffers.narrow_block;
  std::vector<std::uint32_t>& of_code = buffers.block_of_code;
  if (layout.narrow) {
    narrow_block.resize(ranks);
    of_code.assign(none + 1, 0);
    for (std::size_t c = 0, j = 0; c < none; ++c) {
      const std::size_t start = c == 0 ? 0 : buffers.code_starts[c - 1];
      while (j < n && cuts[j] <= start) ++j;
      of_code[c] = static_cast<std::uint32_t>(j);
    }
    if (layout.noted) {
      // Noted in rank order, so that the passes over the ranks read each one's block in turn: each
      // rank's code is gathered through its node position, which costs less than storing each
      // position's block at its rank, in no pattern. (Noted as the fill reads them, the gathers
      // would hold up the fill's test for a change of block: the fill took about 70 % longer.)
      std::uint16_t* const blocks = narrow_block.data();
      const std::uint16_t* const codes = buffers.codes.data();
      const std::uint32_t* const code_block = of_code.data();
      const std::uint32_t* const by_rank = by_rank_.data();
      for (std::size_t r = 0; r < ranks; ++r) {
        const std::uint32_t code = codes[by_rank[r]];
        blocks[r] = static_cast<std::uint16_t>(code_block[code < none ? code : none]);
      }
    }
  } else {
    // Under Huber per node position instead, which its totals read in node order.
    const bool by_position = kind_ == Kind::Huber;
    std::vector<std::uint32_t>& block = buffers.block;
    block.assign(by_position ? m : ranks, 0);
    std::uint32_t* const blocks = block.data();
    const std::uint32_t* const rank_of = rank_.data();
    for (std::size_t i = 0, j = 0; i < k; ++i) {
      while (j < n && cuts[j] <= i) ++j;
      const std::uint32_t r = by_position ? by_value[i] : rank_of[by_value[i]];
      if (r != kNotKept) blocks[r] = static_cast<std::uint32_t>(j);
    }
  }
  return layout;
}

void RobustScreen::sweep_two_value_blocks(const BlockLayout& layout, std::span<const std::size_t> cuts,
                                          std::size_t k, std::span<SideEstimate> left,
                                          std::span<SideEstimate> right) const {
  const std::size_t m = y_.size();
  const std::size_t n = cuts.size();
  const std::size_t ranks = by_rank_.size();
  const double lowest = ranks == 0 ? 0.0 : y_by_rank_.front();
  const double* const y_by_rank = y_by_rank_.data();
  std::vector<SideTotals>& block_totals = layout.buffers.block_totals;
  // Four sets of counts taken in turn: neighbouring ranks often share a block (a feature that
  // follows the target), and one set would have each count wait on the last one's store. The rows
  // at the lowest target are the first ranks.
  const std::size_t blocks = n + 1;
  // A ninth set takes the positions of weight 0, which no side counts.
  std::vector<std::uint32_t> counts(9 * blocks, 0);
  if (layout.narrow) {
    // The rows at the lowest target are the first ranks, often most of them: found by halving.
    const auto lowest_ranks =
        static_cast<std::size_t>(std::upper_bound(y_by_rank, y_by_rank + ranks, lowest) - y_by_rank);
    std::uint32_t* const count = counts.data();
    layout.each_position([&](std::size_t p, std::uint32_t r, std::uint32_t b) {
      const std::size_t set = r >= ranks ? 8 : (r < lowest_ranks ? 4 : 0) + (p & 3);
      ++count[set * blocks + b];
    });
  } else {
    layout.with_blocks([&](auto*, auto&& block_of) {
      std::size_t r = 0;
      for (; r < ranks && y_by_rank[r] == lowest; ++r) ++counts[(4 + (r & 3)) * blocks + block_of(r)];
      for (; r < ranks; ++r) ++counts[(r & 3) * blocks + block_of(r)];
    });
  }
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t low = std::size_t{counts[4 * blocks + b]} + counts[5 * blocks + b] + counts[6 * blocks + b] +
                            counts[7 * blocks + b];
    block_totals[b].lowest_value = low;
    block_totals[b].kept = low + counts[b] + counts[blocks + b] + counts[2 * blocks + b] + counts[3 * blocks + b];
  }
  std::size_t kept = 0;
  std::size_t at_lowest = 0;
  for (std::size_t c = 0; c < n; ++c) {
    kept += block_totals[c].kept;
    at_lowest += block_totals[c].lowest_value;
    left[c] = two_value_side(m - k + cuts[c], kept, at_lowest);
  }
  kept = 0;
  at_lowest = 0;
  for (std::size_t c = n; c-- > 0;) {
    kept += block_totals[c + 1].kept;
    at_lowest += block_totals[c + 1].lowest_value;
    right[c] = two_value_side(k - cuts[c], kept, at_lowest);
  }
}

RobustScreen::BlockTable RobustScreen::fill_block_table(const BlockLayout& layout, std::size_t n) const {
  const std::size_t ranks = by_rank_.size();
  const double* const w_by_rank = w_by_rank_.data();
  const double* const y_by_rank = y_by_rank_.data();
  constexpr std::size_t kFields = BlockTable::kFields;
  BlockTable out;
  // Each cut's two directions fold every range into a side and its table row is cleared first, and
  // each query walks about half a range rank by rank, eight at a time: a rank walked costs about a
  // sixth of a range folded and cleared, so about √(ranks / 6) ranges balance the two.
  const std::size_t ranges =
      std::clamp<std::size_t>(static_cast<std::size_t>(std::sqrt(static_cast<double>(ranks) / 6.0)), 1, kMaxRanges);
  const std::size_t width = std::max<std::size_t>(1, (ranks + ranges - 1) / ranges);
  const std::size_t coarse_count = ranks == 0 ? 0 : (ranks + width - 1) / width;
  std::size_t row = (coarse_count * kFields + 7) / 8 * 8;
  if (row / 8 % 2 == 0) row += 8;
  // Lent from feature to feature, so that its pages stay in cache rather than being faulted in
  // and zeroed afresh. (Huber has swept by its own blocks already.)
  std::vector<double>& table = layout.buffers.table;
  table.assign((n + 1) * (row + 1), 0.0);
  // Raw pointers: the stores into one buffer would otherwise make every loop reload the others.
  double* const cells = table.data();
  double* const turning_magnitude = cells + (n + 1) * row;
  // The targets ascend by rank: every range but the one where they turn holds terms w·y of one sign,
  // whose cell's |Σ w·y| is their Σ w|y| as it would be summed itself.
  const auto first_nonnegative =
      static_cast<std::size_t>(std::lower_bound(y_by_rank, y_by_rank + ranks, 0.0) - y_by_rank);
  const std::size_t turning = first_nonnegative % width == 0 ? coarse_count : first_nonnegative / width;
  // Every rank's block is noted already (a narrow one in node order, a wide one per rank).
  VQ_ASSERT(layout.noted || !layout.narrow, "a block sweep's fill without its ranks' blocks noted");
  // Neighbouring ranks often share a block (a feature that follows the target): a run of ranks in
  // one block is summed in registers and added to its cells when the block changes, so that no
  // addition waits on the last one's store to the same cell. Any order of the additions keeps a
  // cell within the bounds.
  // Under unit weights each rank's w is 1, read from no array.
  const auto fill = [&]<bool kTurning, bool kUnit>(auto&& block_of, std::size_t c) {
    double* const range_cells = cells + c * kFields;
    const std::size_t end = std::min(ranks, (c + 1) * width);
    std::uint32_t run = block_of(c * width);
    Lanes2 sums{0.0, 0.0};
    double run_magnitude = 0.0;
    const auto flush = [&] {
      double* const cell = range_cells + run * row;
      store_lanes(cell, load_lanes(cell) + sums);
      if constexpr (kTurning) turning_magnitude[run] += run_magnitude;
    };
    for (std::size_t r = c * width; r < end; ++r) {
      const std::uint32_t b = block_of(r);
      if (b != run) {
        flush();
        run = b;
        sums = Lanes2{0.0, 0.0};
        run_magnitude = 0.0;
      }
      const double w = kUnit ? 1.0 : w_by_rank[r];
      const double wy = w * y_by_rank[r];
      sums += Lanes2{w, wy};
      if constexpr (kTurning) run_magnitude += std::abs(wy);
    }
    flush();
  };
  // A range's cells lie on lines of their own only every few ranges (a row spans whole lines, so
  // where one block's cell begins a line, every block's does), and the fill, which adds to them in
  // no pattern, would wait on each line it lacks: the lines are asked for one range ahead.
  const auto ask_for_lines = [&](std::size_t c) {
    const double* const range_cells = cells + c * kFields;
    for (std::size_t b = 0; b <= n; ++b) __builtin_prefetch(range_cells + b * row, 1, 3);
  };
  const auto begins_line = [&](std::size_t c) {
    return reinterpret_cast<std::uintptr_t>(cells + c * kFields) / 64 !=
           reinterpret_cast<std::uintptr_t>(cells + (c - 1) * kFields) / 64;
  };
  const auto fill_all = [&]<bool kUnit>(auto&& block_of) {
    for (std::size_t c = 0; c < coarse_count; ++c) {
      if (c + 1 < coarse_count && begins_line(c + 1)) ask_for_lines(c + 1);
      c == turning ? fill.template operator()<true, kUnit>(block_of, c)
                   : fill.template operator()<false, kUnit>(block_of, c);
    }
  };
  layout.with_blocks([&](auto*, auto&& block_of) {
    unit_weights_ ? fill_all.template operator()<true>(block_of) : fill_all.template operator()<false>(block_of);
  });
  out.width = width;
  out.coarse_count = coarse_count;
  out.row = row;
  out.turning = turning;
  out.cells = cells;
  out.turning_magnitude = turning_magnitude;
  return out;
}

void RobustScreen::total_blocks(const BlockTable& table, const BlockLayout& layout,
                                std::span<const std::uint32_t> by_value, std::span<const std::size_t> cuts) const {
  const std::size_t m = y_.size();
  const std::size_t k = by_value.size();
  const std::size_t n = cuts.size();
  const std::size_t ranks = by_rank_.size();
  const double lowest = ranks == 0 ? 0.0 : y_by_rank_.front();
  const double* const y_by_rank = y_by_rank_.data();
  constexpr std::size_t kFields = BlockTable::kFields;
  const std::size_t coarse_count = table.coarse_count;
  const std::size_t turning = table.turning;
  std::vector<SideTotals>& block_totals = layout.buffers.block_totals;
  // Per block its plain totals, from its cells; the rows at the lowest target are the first ranks.
  for (std::size_t r = 0; r < ranks && y_by_rank[r] == lowest; ++r) {
    ++block_totals[layout.narrow ? layout.buffers.narrow_block[r] : layout.buffers.block[r]].lowest_value;
  }
  // A cell's (+0, |Σ w·y|).
  const Mask2 magnitude_bits{0, std::numeric_limits<std::int64_t>::max()};
  for (std::size_t b = 0; b <= n; ++b) {
    const double* const block_cells = table.cells + b * table.row;
    // Four sums of alternate ranges' (w, w·y) and (+0, |w·y|) in step: one chain of additions would
    // wait on each, and any order is within the bounds.
    std::array<Lanes2, 4> part{};
    std::array<Lanes2, 4> magnitude{};
    const auto add_range = [&](std::size_t c, std::size_t i) {
      const Lanes2 cell = load_lanes(block_cells + c * kFields);
      part[i] += cell;
      magnitude[i] += masked(cell, magnitude_bits);
    };
    const auto add_ranges = [&](std::size_t from, std::size_t to) {
      std::size_t c = from;
      for (; c + 4 <= to; c += 4) {
        for (std::size_t i = 0; i < 4; ++i) add_range(c + i, i);
      }
      for (; c < to; ++c) add_range(c, 0);
    };
    add_ranges(0, std::min(turning, coarse_count));
    if (turning < coarse_count) {
      part[0] += load_lanes(block_cells + turning * kFields);
      add_ranges(turning + 1, coarse_count);
    }
    const Lanes2 sum = (part[0] + part[1]) + (part[2] + part[3]);
    const Lanes2 magnitude_sum = (magnitude[0] + magnitude[1]) + (magnitude[2] + magnitude[3]);
    SideTotals& totals = block_totals[b];
    totals.weight = sum[0];
    totals.weighted = sum[1];
    totals.magnitude = magnitude_sum[1] + table.turning_magnitude[b];
  }
  // Each block's kept rows: its rows in value order (block 0: also those without a finite value),
  // less those of weight 0, which hold no rank.
  for (std::size_t b = 0; b <= n; ++b) {
    block_totals[b].kept = (b < n ? cuts[b] : k) + (b == 0 ? m - k : 0) - (b > 0 ? cuts[b - 1] : 0);
  }
  if (ranks == m) return;
  if (layout.narrow) {
    layout.each_position([&](std::size_t, std::uint32_t r, std::uint32_t b) {
      if (r >= ranks) --block_totals[b].kept;
    });
    return;
  }
  // Those of weight 0 in value order by their blocks, the rest without a finite value.
  std::size_t unplaced = m - ranks;
  const std::uint32_t* const rank_of = rank_.data();
  for (std::size_t i = 0, j = 0; i < k; ++i) {
    while (j < n && cuts[j] <= i) ++j;
    if (rank_of[by_value[i]] == kNotKept) {
      --block_totals[j].kept;
      --unplaced;
    }
  }
  block_totals[0].kept -= unplaced;
}

void RobustScreen::sweep_block_sides(const BlockTable& table, const BlockLayout& layout,
                                     std::span<const std::int64_t> place, std::span<const std::size_t> cuts,
                                     std::size_t k, std::span<SideEstimate> left, std::span<SideEstimate> right) const {
  const std::size_t m = y_.size();
  const std::size_t n = cuts.size();
  const std::size_t ranks = by_rank_.size();
  constexpr std::size_t kFields = BlockTable::kFields;
  const std::size_t coarse_count = table.coarse_count;
  const std::size_t width = table.width;
  const double* const cells = table.cells;
  const std::size_t row = table.row;
  const std::vector<SideTotals>& block_totals = layout.buffers.block_totals;
  const auto fold = [&](std::vector<RobustRankSums>& coarse, SideTotals& totals, std::size_t b) {
    const double* const block_cells = cells + b * row;
    for (std::size_t c = 0; c < coarse_count; ++c) {
      coarse[c].w += block_cells[c * kFields];
      coarse[c].s += block_cells[c * kFields + 1];
    }
    totals.add(block_totals[b]);
  };
  const auto sweep = [&]<class Block>(std::span<const Block> blocks) {
    const auto sweep_left = [&] {
      std::vector<RobustRankSums> coarse(coarse_count);
      SideTotals totals;
      for (std::size_t c = 0; c < n; ++c) {
        fold(coarse, totals, c);
        const BlockSide<Block> side{*this, blocks, coarse, width, c, true, totals};
        left[c] = estimate_side(side, m - k + cuts[c], place, cuts[c], true);
      }
    };
    const auto sweep_right = [&] {
      std::vector<RobustRankSums> coarse(coarse_count);
      SideTotals totals;
      for (std::size_t c = n; c-- > 0;) {
        fold(coarse, totals, c + 1);
        const BlockSide<Block> side{*this, blocks, coarse, width, c, false, totals};
        right[c] = estimate_side(side, k - cuts[c], place, cuts[c], false);
      }
    };
    // The two directions share nothing but what they read: a large node's run side by side.
    if (ranks >= kParallelSweepRanks) {
      join(sweep_left, sweep_right);
    } else {
      sweep_left();
      sweep_right();
    }
  };
  if (layout.narrow) {
    sweep(std::span<const std::uint16_t>(layout.buffers.narrow_block.data(), ranks));
  } else {
    sweep(std::span<const std::uint32_t>(layout.buffers.block.data(), ranks));
  }
}

void RobustScreen::sweep_by_blocks(std::span<const std::uint32_t> by_value, std::span<const std::int64_t> place,
                                   std::span<const std::size_t> cuts, std::span<SideEstimate> left,
                                   std::span<SideEstimate> right, Buffers& buffers) const {
  const std::size_t m = y_.size();
  const std::size_t k = by_value.size();
  const std::size_t n = cuts.size();
  buffers.block_totals.assign(n + 1, SideTotals{});
  // One weight and at most two targets (the quantile loss's working targets): a side's centre and
  // node-order loss follow from its kept rows and those at the lowest target alone, so that
  // counting each block's serves every cut.
  const bool two_values = !two_value_losses_[0].empty() &&
                          (weights_ != Weights::General || y_by_rank_.front() == y_by_rank_.back());
  const BlockLayout layout = lay_out_blocks(by_value, cuts, buffers, two_values);
  if (two_values) {
    sweep_two_value_blocks(layout, cuts, k, left, right);
    return;
  }
  if (kind_ == Kind::Huber) {
    const std::vector<std::uint32_t>& of_code = buffers.block_of_code;
    const bool by_code = layout.narrow && buffers.code_sums.size() >= 2 * of_code.size();
    sweep_huber_blocks(cuts, m, k, place, left, right, buffers,
                       by_code ? std::span<const std::uint32_t>(of_code) : std::span<const std::uint32_t>{},
                       [&](auto&& use) {
      const std::uint32_t* const by_rank = by_rank_.data();
      const auto by_position = [&](const auto& block_of) {
        use(block_of, [block_of, by_rank](std::size_t r) { return block_of(by_rank[r]); });
      };
      if (layout.narrow) {
        const std::uint16_t* const codes = buffers.codes.data();
        const std::uint32_t* const code_block = of_code.data();
        const std::uint32_t none = layout.none;
        by_position([codes, code_block, none](std::size_t p) {
          const std::uint32_t code = codes[p];
          return code_block[code < none ? code : none];
        });
      } else {
        const std::uint32_t* const blocks = buffers.block.data();
        by_position([blocks](std::size_t p) { return blocks[p]; });
      }
    });
    return;
  }
  const BlockTable table = fill_block_table(layout, n);
  total_blocks(table, layout, by_value, cuts);
  sweep_block_sides(table, layout, place, cuts, k, left, right);
}

}  // namespace velquarion
