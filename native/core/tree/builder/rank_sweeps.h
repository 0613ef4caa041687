// The rank sweeps' state, shared by the robust screen's row, block and Huber sweeps: lane helpers,
// tracked running sums, the cursors over a side's target ranks (`Sweep`), the per-block sides
// (`BlockSide`) and the replayed Huber sides (`ReplaySide`), with the bounds on how far their sums
// may round, and a side's estimate from any of them (`estimate_side`).
//
// Why the bounds hold: every sum the screen adds (a tree node, a prefix, a block, a side's running
// total) passes each term of the node through at most 2m + 1024 additions, so it lies within
// γ = (2m + 1024)u/(1 − (2m + 1024)u) of the exact sum,
// relative to the sum of the terms' magnitudes; the node-order sums of the evaluator do too. A side's
// loss, however it is added, therefore lies within a few γ of the exact loss, relative to
// M = Σ w|y| + |c| Σ w (L1 and quantile: every term is at most the magnitude of w(|y| + |c|)) or to
// Z = Σ w y² + 2|c| Σ w|y| + c² Σ w + δ(Σ w|y| + |c| Σ w) + δ² Σ w (Huber); the bounds below take
// eight γ. The Huber centre of running sums differs from the node-order one by at most a few γ of
// Σ w|y| / (λ + Σ w) + |c|, and the loss moves by at most δ Σ w per unit of the centre.
#pragma once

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

#include "core/tree/builder/gain.h"
#include "core/tree/builder/robust_screen.h"

namespace velquarion {
namespace {

constexpr std::uint32_t kNotKept = std::numeric_limits<std::uint32_t>::max();

// The most ranges of target ranks a block sweep keeps sums over.
constexpr std::size_t kMaxRanges = 128;

// Block sweeps of at least this many ranks run their two directions as two tasks.
constexpr std::size_t kParallelSweepRanks = 1 << 14;

inline bool usable(double x) { return std::isfinite(x) && std::abs(x) < 1e300; }

// `take ? a : b` by its bits, so that a loop over rows in no pattern takes no branch on it.
[[gnu::always_inline]] inline double select(bool take, double a, double b) {
  const std::uint64_t mask = std::uint64_t{0} - static_cast<std::uint64_t>(take);
  return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & mask) | (std::bit_cast<std::uint64_t>(b) & ~mask));
}

// Two doubles in vector lanes, read and written through memcpy so that any double array serves.
using Lanes2 = double __attribute__((vector_size(16)));
[[gnu::always_inline]] inline Lanes2 load_lanes(const double* from) {
  Lanes2 v;
  std::memcpy(&v, from, sizeof v);
  return v;
}
[[gnu::always_inline]] inline void store_lanes(double* to, Lanes2 v) { std::memcpy(to, &v, sizeof v); }
// Each lane as it is where `mask` is all ones, +0 where it is zero.
using Mask2 = std::int64_t __attribute__((vector_size(16)));
[[gnu::always_inline]] inline Lanes2 masked(Lanes2 v, Mask2 mask) {
  return reinterpret_cast<Lanes2>(reinterpret_cast<Mask2>(v) & mask);
}

// Lane masks: every bit of a lane set or none.
using Mask4 = std::int32_t __attribute__((vector_size(16)));
using Mask8 = std::int16_t __attribute__((vector_size(16)));
using Narrow8 = std::uint16_t __attribute__((vector_size(16)));

// Which of eight neighbouring ranks a side holds, as four masks of two ranks each: left, their
// blocks at most `cut`; right, above it. Narrow blocks are compared eight at once.
template <bool kLeft, class Block>
[[gnu::always_inline]] inline std::array<Mask2, 4> held_pairs(const Block* blocks, std::uint32_t cut) {
  std::array<Mask2, 4> held;
  if constexpr (sizeof(Block) == sizeof(std::uint16_t)) {
    Narrow8 b;
    std::memcpy(&b, blocks, sizeof b);
    const Narrow8 c = Narrow8{} + static_cast<std::uint16_t>(cut);
    const Mask8 m = kLeft ? b <= c : b > c;
    // Each 16-bit mask widened twice, by lane pairs, as the unpacking of a vector with itself does.
    const auto low = reinterpret_cast<Mask4>(__builtin_shufflevector(m, m, 0, 0, 1, 1, 2, 2, 3, 3));
    const auto high = reinterpret_cast<Mask4>(__builtin_shufflevector(m, m, 4, 4, 5, 5, 6, 6, 7, 7));
    held[0] = reinterpret_cast<Mask2>(__builtin_shufflevector(low, low, 0, 0, 1, 1));
    held[1] = reinterpret_cast<Mask2>(__builtin_shufflevector(low, low, 2, 2, 3, 3));
    held[2] = reinterpret_cast<Mask2>(__builtin_shufflevector(high, high, 0, 0, 1, 1));
    held[3] = reinterpret_cast<Mask2>(__builtin_shufflevector(high, high, 2, 2, 3, 3));
  } else {
    for (std::size_t i = 0; i < 4; ++i) {
      const auto holds = [&](std::size_t r) { return -static_cast<std::int64_t>(kLeft ? blocks[r] <= cut : blocks[r] > cut); };
      held[i] = Mask2{holds(2 * i), holds(2 * i + 1)};
    }
  }
  return held;
}

// The Huber block sweep's sums of one block (or code) of rows: (w, w·y, w·y², w|y|) over its ranks
// below the middle one, and apart the same over the others.
constexpr std::size_t kHuberCell = 4;

// Adds a row's terms to its cell among `lower` (its rank below `middle`) and `upper`.
[[gnu::always_inline]] inline void add_huber_terms(double* const lower, double* const upper, std::size_t at,
                                                   double w, double y, std::uint32_t rank, std::size_t middle) {
  const double wy = w * y;
  double* const cell = (rank < middle ? lower : upper) + at * kHuberCell;
  store_lanes(cell, load_lanes(cell) + Lanes2{w, wy});
  store_lanes(cell + 2, load_lanes(cell + 2) + Lanes2{wy * y, std::abs(wy)});
}

// A tracked rounding bound is itself summed with rounding, by far less than this share of it.
constexpr double kDriftMargin = 1.0 + 1e-3;

}  // namespace

struct RobustRankSums {
  double w = 0.0;
  double s = 0.0;  // Σ w·y
  double q = 0.0;  // Σ w·y·y (Huber only)
  RobustRankSums minus(const RobustRankSums& o) const { return {w - o.w, s - o.s, q - o.q}; }
};

namespace {

// How far a side's last prefix may have rounded beyond the bounds its sums' order already meets:
// nothing for sums added afresh; a running cursor's tracked drift.
template <class Side>
RobustRankSums error_of(const Side& side) {
  if constexpr (requires { side.error(); }) {
    return side.error();
  } else {
    return {};
  }
}

// The first rank from `from` on whose bit is set in `words` (`ranks` when none is).
[[gnu::always_inline]] inline std::size_t next_held(std::span<const std::uint64_t> words, std::size_t ranks, std::size_t from) {
  std::size_t i = from >> 6;
  if (i >= words.size()) return ranks;
  std::uint64_t word = words[i] & (~std::uint64_t{0} << (from & 63));
  while (word == 0) {
    if (++i == words.size()) return ranks;
    word = words[i];
  }
  return (i << 6) + static_cast<std::size_t>(std::countr_zero(word));
}

// The last rank below `below` whose bit is set in `words` (the largest size_t when none is).
[[gnu::always_inline]] inline std::size_t previous_held(std::span<const std::uint64_t> words, std::size_t below) {
  if (below == 0) return std::numeric_limits<std::size_t>::max();
  std::size_t i = (below - 1) >> 6;
  std::uint64_t word = words[i] & (~std::uint64_t{0} >> (63 - ((below - 1) & 63)));
  while (word == 0) {
    if (i == 0) return std::numeric_limits<std::size_t>::max();
    word = words[--i];
  }
  return (i << 6) + 63 - static_cast<std::size_t>(std::countl_zero(word));
}

}  // namespace

// A running sum and a bound on how far its additions and removals have rounded it from the exact
// sum of what it holds: each result is within u of its magnitude.
struct RobustTrackedSum {
  double value = 0.0;
  double error = 0.0;
  void add(double x) {
    value += x;
    error += std::abs(value) * kUnitRoundoff;
  }
  void remove(double x) {
    value -= x;
    error += std::abs(value) * kUnitRoundoff;
  }
  // As add(x) when `take`, else adds +0, which changes neither; by the bits, since in a sweep `take`
  // (a joining row's rank against the cursor's) follows no pattern, and a branch on it mispredicts
  // about every other row.
  void add_if(double x, bool take) {
    value += select(take, x, 0.0);
    error += select(take, std::abs(value) * kUnitRoundoff, 0.0);
  }
};

// One direction's state: the side's rows so far, as a set of target ranks and as plain running
// totals, and two cursors over the ranks, each with the side's sums over the ranks before it. A
// side's quantile and Huber's bounds move little as one row joins, so each query walks a cursor from
// where the last one left it instead of descending a tree.
struct RobustScreen::Sweep {
  struct Cursor {
    std::size_t at = 0;       // the sums cover the side's ranks below this
    std::size_t before = 0;   // how many of them
    RobustTrackedSum w;
    RobustTrackedSum s;
    RobustTrackedSum q;
  };

  Sweep(const RobustScreen& screen, std::size_t ranks, std::vector<std::uint64_t>& storage)
      : screen(screen), ranks(ranks), words(storage), huber(screen.kind_ == Kind::Huber) {
    words.assign((ranks + 63) / 64, 0);
  }

  void add(std::uint32_t p) { add(screen.w_[p], screen.y_[p], screen.rank_[p]); }
  void add(double w, double y, std::uint32_t r) {
    if (!(w > 0.0)) return;
    const double wy = w * y;
    const double wyy = huber ? wy * y : 0.0;
    words[r >> 6] |= std::uint64_t{1} << (r & 63);
    totals.add(w, y, wy, wyy, y == screen.y_by_rank_.front());
    // Only Huber's band keeps the second cursor busy; elsewhere it serves a rare fallback.
    // Rows fall below a cursor or not in no pattern: each adds its terms or +0 (which leaves a sum
    // that started at +0 as it is), without a branch.
    for (std::size_t i = 0; i < (huber ? 2 : 1); ++i) {
      Cursor& c = cursors[i];
      const bool below = r < c.at;
      c.before += below ? 1 : 0;
      c.w.add_if(w, below);
      c.s.add_if(wy, below);
      if (huber) c.q.add_if(wyy, below);
    }
  }
  const SideTotals& sums() const { return totals; }
  bool holds(std::size_t rank) const { return ((words[rank >> 6] >> (rank & 63)) & 1) != 0; }

  // The sums over ranks [0, end). Huber asks for its band's two ends in turn, each from a cursor of
  // its own, so that neither walks across the band.
  [[gnu::always_inline]] RobustRankSums prefix(std::size_t end) const {
    Cursor& c = huber ? cursors[alternate++ & 1] : cursors[0];
    last = &c;
    while (c.at < end) {
      const std::size_t r = next_present(c.at);
      if (r >= end) {
        c.at = end;
        break;
      }
      step_over(c, r, true);
      c.at = r + 1;
    }
    while (c.at > end) {
      const std::size_t r = previous_present(c.at);
      if (r == kNone || r < end) {
        c.at = end;
        break;
      }
      step_over(c, r, false);
      c.at = r;
    }
    return read(c);
  }
  // The first rank whose prefix of weights through it reaches `target` as these sums add them
  // (`ranks` when none does), and in `before` the sums over the ranks before it.
  [[gnu::always_inline]] std::size_t reach(double target, RobustRankSums& before_sums) const {
    return settle([&](const Cursor& c) { return c.w.value >= target; },
                  [&](const Cursor& c, std::size_t r) { return c.w.value + screen.w_by_rank_[r] < target; },
                  before_sums);
  }
  // The k-th rank the side holds (k from 1), and in `before` the sums over the ranks before it.
  [[gnu::always_inline]] std::size_t kth(std::size_t k, RobustRankSums& before_sums) const {
    return settle([&](const Cursor& c) { return c.before >= k; },
                  [&](const Cursor& c, std::size_t) { return c.before + 1 < k; }, before_sums);
  }
  // Walks the first cursor back over the held ranks while `past` says it has gone beyond the one
  // sought, then on over each held rank `short_of` says comes before it; the rank it stops at.
  template <class Past, class ShortOf>
  [[gnu::always_inline]] std::size_t settle(Past past, ShortOf short_of, RobustRankSums& before_sums) const {
    Cursor& c = cursors[0];
    while (past(c)) {
      const std::size_t q = previous_present(c.at);
      if (q == kNone) break;
      step_over(c, q, false);
      c.at = q;
    }
    std::size_t r = next_present(c.at);
    for (; r < ranks && short_of(c, r); r = next_present(c.at)) {
      step_over(c, r, true);
      c.at = r + 1;
    }
    if (r < ranks) c.at = r;
    last = &c;
    before_sums = read(c);
    return r;
  }
  // How far the sums of the last prefix, reach or kth may have rounded from the exact sums of the
  // side's ranks before it.
  RobustRankSums error() const { return {last->w.error, last->s.error, last->q.error}; }

  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::size_t next_present(std::size_t from) const { return next_held(words, ranks, from); }
  std::size_t previous_present(std::size_t below) const { return previous_held(words, below); }
  void step_over(Cursor& c, std::size_t r, bool forward) const {
    const double w = screen.w_by_rank_[r];
    const double y = screen.y_by_rank_[r];
    const double wy = w * y;
    if (forward) {
      ++c.before;
      c.w.add(w);
      c.s.add(wy);
      if (huber) c.q.add(wy * y);
    } else {
      --c.before;
      c.w.remove(w);
      c.s.remove(wy);
      if (huber) c.q.remove(wy * y);
    }
  }
  static RobustRankSums read(const Cursor& c) { return {c.w.value, c.s.value, c.q.value}; }

  const RobustScreen& screen;
  std::size_t ranks;
  std::vector<std::uint64_t>& words;  // bit r: the side holds rank r
  bool huber;
  SideTotals totals;
  mutable std::array<Cursor, 2> cursors;
  mutable const Cursor* last = &cursors[0];
  mutable std::array<std::size_t, 2> band{0, 0};  // Huber: the last centre's ranks within delta
  mutable std::size_t alternate = 0;               // Huber: which band end the next prefix reads
};

// One side at one cut from per-block sums: `coarse[k]` sums the side's rows whose target ranks lie in
// [k·width, (k + 1)·width); within a range the side's rows are read one by one, in rank order.
template <class Block>
struct RobustScreen::BlockSide {
  const RobustScreen& screen;
  std::span<const Block> block;  // per rank: the first cut at which its row is left
  std::span<const RobustRankSums> coarse;
  std::size_t width;
  std::size_t cut_index;
  bool left;
  SideTotals totals;

  const SideTotals& sums() const { return totals; }
  bool holds(std::size_t rank) const {
    const std::size_t b = block[rank];
    return left ? b <= cut_index : b > cut_index;
  }
  void add_rank(std::size_t rank, RobustRankSums& sum) const {
    const double w = screen.w_by_rank_[rank];
    const double wy = w * screen.y_by_rank_[rank];
    sum.w += w;
    sum.s += wy;
    sum.q += screen.kind_ == Kind::Huber ? wy * screen.y_by_rank_[rank] : 0.0;
  }
  static void add_sums(RobustRankSums& to, const RobustRankSums& from) {
    to.w += from.w;
    to.s += from.s;
    to.q += from.q;
  }
  // Adds the coarse ranges from k on, four at a time, while the four leave the sum's weight below
  // `target` and end at most at `end`; k is left at the first range not added.
  void add_fours(std::size_t& k, std::size_t end, double target, RobustRankSums& sum) const {
    for (; k + 4 <= end; k += 4) {
      const RobustRankSums* c = &coarse[k];
      const double four = (c[0].w + c[1].w) + (c[2].w + c[3].w);
      if (!(sum.w + four < target)) return;
      sum.w += four;
      sum.s += (c[0].s + c[1].s) + (c[2].s + c[3].s);
      sum.q += (c[0].q + c[1].q) + (c[2].q + c[3].q);
    }
  }
  // Adds the side's ranks from r on, eight at a time, while the eight leave the sum's weight below
  // `target` and end at most at `end`; r is left at the first rank not added. About half the ranks
  // of a range are the side's, in no pattern: each adds its terms or zeros, so that only the branch
  // that ends the run is taken.
  void add_eights(std::size_t& r, std::size_t end, double target, RobustRankSums& sum) const {
    const auto eights = [&]<bool kLeft, bool kSquares>() {
      const Block* blocks = block.data();
      const double* w_by_rank = screen.w_by_rank_.data();
      const double* y_by_rank = screen.y_by_rank_.data();
      const auto cut = static_cast<std::uint32_t>(cut_index);
      // Locals, which the stores through `r` and `sum` would otherwise make every pass reload; a
      // rank's terms taken by the bits, since whether the side holds it follows no pattern.
      std::size_t at = r;
      RobustRankSums so_far = sum;
      for (; at + 8 <= end; at += 8) {
        const std::array<Mask2, 4> held = held_pairs<kLeft>(blocks + at, cut);
        std::array<Lanes2, 4> w;
        std::array<Lanes2, 4> wy;
        std::array<Lanes2, 4> wyy{};
        for (std::size_t i = 0; i < 4; ++i) {
          const Lanes2 y = load_lanes(y_by_rank + at + 2 * i);
          w[i] = masked(load_lanes(w_by_rank + at + 2 * i), held[i]);
          wy[i] = w[i] * y;
          if constexpr (kSquares) wyy[i] = wy[i] * y;
        }
        const auto total = [](const std::array<Lanes2, 4>& a) {
          const Lanes2 sum = (a[0] + a[1]) + (a[2] + a[3]);
          return sum[0] + sum[1];
        };
        const double eight = total(w);
        if (!(so_far.w + eight < target)) break;
        so_far.w += eight;
        so_far.s += total(wy);
        if constexpr (kSquares) so_far.q += total(wyy);
      }
      r = at;
      sum = so_far;
    };
    const bool squares = screen.kind_ == Kind::Huber;
    if (left) {
      squares ? eights.template operator()<true, true>() : eights.template operator()<true, false>();
    } else {
      squares ? eights.template operator()<false, true>() : eights.template operator()<false, false>();
    }
  }
  RobustRankSums prefix(std::size_t end) const {
    RobustRankSums sum;
    const std::size_t full = end / width;
    std::size_t k = 0;
    add_fours(k, full, std::numeric_limits<double>::infinity(), sum);
    for (; k < full; ++k) add_sums(sum, coarse[k]);
    std::size_t r = full * width;
    add_eights(r, end, std::numeric_limits<double>::infinity(), sum);
    for (; r < end; ++r) {
      if (holds(r)) add_rank(r, sum);
    }
    return sum;
  }
  // reach from rank r on, under unit weights and narrow blocks: every running sum of weights is a
  // count, exact, so the rank reached is the side's `need`-th from r on. The side's ranks are
  // counted by lane masks with no sum of weights to wait on, and only then are their targets
  // added, eight at a time without a test.
  template <bool kLeft>
  std::size_t count_to(std::size_t r, double target, RobustRankSums sum, RobustRankSums& before) const {
    const std::size_t ranks = block.size();
    const Block* const blocks = block.data();
    const double* const y_by_rank = screen.y_by_rank_.data();
    const auto cut = static_cast<std::uint32_t>(cut_index);
    const auto side_holds = [&](std::size_t at) { return kLeft ? blocks[at] <= cut : blocks[at] > cut; };
    // The rank reached is the first held one at which the count with it reaches the target.
    const double short_of = std::ceil(target) - sum.w - 1.0;
    const std::size_t need = short_of > 0.0 ? static_cast<std::size_t>(short_of) : 0;
    const Narrow8 c = Narrow8{} + static_cast<std::uint16_t>(cut);
    // Each lane −1 where the side holds the rank, 0 where not.
    const auto held_at = [&](std::size_t from) {
      Narrow8 b;
      std::memcpy(&b, blocks + from, sizeof b);
      return static_cast<Mask8>(kLeft ? b <= c : b > c);
    };
    // The lanes' counts (each below 2^12) added, four at a time by one multiplication.
    const auto lanes_total = [](Mask8 counts) {
      constexpr std::uint64_t kOnes = 0x0001000100010001;
      std::array<std::uint64_t, 2> halves;
      std::memcpy(halves.data(), &counts, sizeof halves);
      return static_cast<std::size_t>(((halves[0] * kOnes) >> 48) + ((halves[1] * kOnes) >> 48));
    };
    std::size_t at = r;
    std::size_t passed = 0;
    // Sixty-four ranks a step, their lanes' counts summed across only once, then eight.
    for (; at + 64 <= ranks; at += 64) {
      Mask8 counts{};
      for (std::size_t g = 0; g < 64; g += 8) counts -= held_at(at + g);
      const std::size_t held = lanes_total(counts);
      if (passed + held > need) break;
      passed += held;
    }
    for (; at + 8 <= ranks; at += 8) {
      const std::size_t held = lanes_total(Mask8{} - held_at(at));
      if (passed + held > need) break;
      passed += held;
    }
    for (; at < ranks; ++at) {
      const bool held = side_holds(at);
      if (held && passed == need) break;
      passed += held ? 1 : 0;
    }
    std::array<Lanes2, 4> part{};
    std::size_t i = r;
    for (; i + 8 <= at; i += 8) {
      const std::array<Mask2, 4> held = held_pairs<kLeft>(blocks + i, cut);
      for (std::size_t q = 0; q < 4; ++q) part[q] += masked(load_lanes(y_by_rank + i + 2 * q), held[q]);
    }
    double rest = 0.0;
    for (; i < at; ++i) rest += select(side_holds(i), y_by_rank[i], 0.0);
    const Lanes2 eights = (part[0] + part[1]) + (part[2] + part[3]);
    sum.w += static_cast<double>(passed);
    sum.s += (eights[0] + eights[1]) + rest;
    before = sum;
    return at;
  }
  std::size_t reach(double target, RobustRankSums& before) const {
    const std::size_t ranks = block.size();
    RobustRankSums sum;
    std::size_t k = 0;
    add_fours(k, coarse.size(), target, sum);
    for (; k < coarse.size() && sum.w + coarse[k].w < target; ++k) add_sums(sum, coarse[k]);
    std::size_t r = k * width;
    if constexpr (sizeof(Block) == sizeof(std::uint16_t)) {
      if (screen.unit_weights_ && screen.kind_ != Kind::Huber) {
        return left ? count_to<true>(r, target, sum, before) : count_to<false>(r, target, sum, before);
      }
    }
    add_eights(r, ranks, target, sum);
    const double* w_by_rank = screen.w_by_rank_.data();
    const double* y_by_rank = screen.y_by_rank_.data();
    for (; r < ranks; ++r) {
      if (!holds(r)) continue;
      const double w = w_by_rank[r];
      if (sum.w + w >= target) {
        before = sum;
        return r;
      }
      const double wy = w * y_by_rank[r];
      sum.w += w;
      sum.s += wy;
      if (screen.kind_ == Kind::Huber) sum.q += wy * y_by_rank[r];
    }
    before = sum;
    return ranks;
  }
};

// Inlined into each sweep's loop: a call returns the estimate through memory, which the loop then
// reads back before its stores have landed.
template <class Side>
[[gnu::always_inline]] inline RobustScreen::SideEstimate RobustScreen::estimate_side(const Side& side, std::size_t rows,
                                                       std::span<const std::int64_t> place, std::size_t cut,
                                                       bool left, std::array<double, 2>* slope) const {
  const SideTotals& sweep = side.sums();
  constexpr double kUnbounded = std::numeric_limits<double>::infinity();
  const std::size_t ranks = by_rank_.size();
  // A side of weight 0 has the centre 0 and the loss 0, however it is summed.
  if (rows == 0 || sweep.kept == 0) return {};
  // The side's plain running totals serve as its totals: any order of addition is within the bounds.
  const RobustRankSums all{sweep.weight, sweep.weighted, sweep.squares};
  if (kind_ == Kind::Huber) {
    const double c = sweep.weight > 0.0 ? sweep.weighted / (lambda_ + sweep.weight) : 0.0;
    std::size_t first = 0;
    std::size_t last = 0;
    if constexpr (requires { side.band; }) {
      // The band moves little as one row joins: walked from where it last was.
      first = side.band[0];
      while (first < ranks && y_by_rank_[first] < c - delta_) ++first;
      while (first > 0 && y_by_rank_[first - 1] >= c - delta_) --first;
      last = std::max(first, side.band[1]);
      while (last < ranks && y_by_rank_[last] <= c + delta_) ++last;
      while (last > first && y_by_rank_[last - 1] > c + delta_) --last;
      side.band = {first, last};
    } else {
      first = static_cast<std::size_t>(std::lower_bound(y_by_rank_.begin(), y_by_rank_.end(), c - delta_) -
                                       y_by_rank_.begin());
      last = static_cast<std::size_t>(std::upper_bound(y_by_rank_.begin(), y_by_rank_.end(), c + delta_) -
                                      y_by_rank_.begin());
    }
    const RobustRankSums below = side.prefix(first);
    const RobustRankSums below_error = error_of(side);
    const RobustRankSums through = side.prefix(last);
    const RobustRankSums through_error = error_of(side);
    const RobustRankSums inner = through.minus(below);
    const RobustRankSums above = all.minus(through);
    const double quadratic = 0.5 * ((inner.q - 2.0 * c * inner.s) + c * c * inner.w);
    const double linear = delta_ * ((above.s - c * above.w) + (c * below.w - below.s)) -
                          0.5 * delta_ * delta_ * (above.w + below.w);
    const double a = std::abs(c);
    const double scale = sweep.squares + 2.0 * a * sweep.magnitude + a * a * sweep.weight +
                         delta_ * (sweep.magnitude + a * sweep.weight) + delta_ * delta_ * sweep.weight;
    // The centre's error, times the side's weight; W / (λ + W) ≤ 1 when λ ≥ 0 spares a division, and
    // 1 + 8γ ≥ 1 / (1 − 4γ) another.
    const double keep = 1.0 + 8.0 * gamma_;
    const double weighted_centre_error =
        lambda_ >= 0.0 ? 4.0 * gamma_ * (sweep.magnitude * keep + a * sweep.weight) * keep
                       : sweep.weight * 4.0 * gamma_ * (sweep.magnitude / (lambda_ + sweep.weight) * keep + a) * keep;
    // What the prefixes' own rounding moves the loss by, each sum entering it once or twice.
    const RobustRankSums e{below_error.w + through_error.w, below_error.s + through_error.s,
                           below_error.q + through_error.q};
    const double drift = 0.5 * e.q + a * e.s + 0.5 * a * a * e.w + delta_ * (2.0 * e.s + 2.0 * a * e.w) +
                         delta_ * delta_ * e.w;
    const double bound = 8.0 * gamma_ * scale + 2.0 * delta_ * weighted_centre_error + drift * kDriftMargin;
    const double loss = quadratic + linear;
    if (slope != nullptr) {
      // ψ is y − c inside the band and ±δ beyond it; its sums round as the loss's do, by terms of at
      // most |y| + |c| + δ.
      *slope = {(inner.s - c * inner.w) + delta_ * (above.w - below.w),
                8.0 * gamma_ * (sweep.magnitude + (a + delta_) * sweep.weight) +
                    2.0 * (e.s + (a + delta_) * e.w) * kDriftMargin};
    }
    return {loss, usable(loss) && usable(bound) && usable(scale) ? bound : kUnbounded, c, false};
  }
  std::size_t r = ranks;
  const double total = all.w;
  bool found = false;
  RobustRankSums before;
  if (weights_ == Weights::Exact) {
    r = side.reach(level_ * total, before);
    found = r < ranks && side.holds(r);
    VQ_ASSERT(found, "no rank reaches the level of a side of {} rows", sweep.kept);
  } else if (weights_ == Weights::Constant) {
    // The side's running sum after k rows is the k-th entry of the table, whichever rows they are.
    const double target = level_ * running_[sweep.kept];
    const auto k = static_cast<std::size_t>(
        std::lower_bound(running_.begin() + 1, running_.begin() + static_cast<std::ptrdiff_t>(sweep.kept) + 1, target) -
        running_.begin());
    if constexpr (requires { side.kth(k, before); }) {
      r = side.kth(k, before);
    } else {
      // k rows of weight w sum to within far less than w/4 of k·w, so half a weight finds the k-th.
      r = side.reach((static_cast<double>(k) - 0.5) * running_[1], before);
    }
    found = r < ranks && side.holds(r);
    VQ_ASSERT(found, "no rank holds row {} of a side of {} rows", k, sweep.kept);
  } else {
    const double level_total = level_ * total;
    r = side.reach(level_total, before);
    if (r < ranks && side.holds(r)) {
      // The place is the evaluator's when its running sum is surely below the level before it and
      // surely at it there, whatever either sum's rounding.
      const double widen = 1.0 + 8.0 * gamma_;
      const double slack = error_of(side).w * kDriftMargin;
      const double reached = before.w + w_[by_rank_[r]];
      found = (before.w + slack) * widen < level_total / widen && (reached - slack) / widen >= level_total * widen;
    }
  }
  double c = 0.0;
  if (found) {
    c = y_by_rank_[r];
  } else {
    c = exact_quantile(place, cut, left, &r);
    if (r >= ranks) return {0.0, kUnbounded, c, false};
    before = side.prefix(r);
  }
  if (!two_value_losses_[0].empty()) {
    // Rows at the centre add +0, so the node-order sum adds one term once per row at the other value.
    const bool at_lowest = c == y_by_rank_.front();
    const std::size_t others = at_lowest ? sweep.kept - sweep.lowest_value : sweep.lowest_value;
    return {two_value_losses_[at_lowest ? 0 : 1][others], 0.0, c, true};
  }
  const RobustRankSums& below = before;
  const RobustRankSums above = all.minus(below);
  const double loss = alpha_ * (above.s - c * above.w) + beta_ * (below.s - c * below.w);
  const double scale = sweep.magnitude + std::abs(c) * sweep.weight;
  const RobustRankSums e = error_of(side);
  const double drift = (std::abs(alpha_) + std::abs(beta_)) * (e.s + std::abs(c) * e.w);
  const double bound = 8.0 * gamma_ * (alpha_ - beta_ + 1.0) * scale + drift * kDriftMargin;
  return {loss, usable(loss) && usable(scale) ? bound : kUnbounded, c, false};
}

// Inlined into the sweeps' loops, as estimate_side is.
[[gnu::always_inline]] inline RobustScreen::SideEstimate RobustScreen::two_value_side(std::size_t rows, std::size_t kept,
                                                                                      std::size_t at_lowest) const {
  // As estimate_side finds it: a side of weight 0 has the centre 0 and the loss 0; else its
  // centre is the lowest target when the place at which its running sum of weights reaches the
  // level is one of its rows there (they come first in rank order), and its node-order loss adds one
  // term per row at the other target.
  if (rows == 0 || kept == 0) return {};
  const double low = y_by_rank_.front();
  const double high = y_by_rank_.back();
  bool centre_low = true;
  if (low != high) {
    const double w = w_by_rank_.front();
    if (weights_ == Weights::Exact) {
      // Every sum of these weights is exact: the side's total, and the running sum through its
      // rows at the lowest target.
      centre_low = at_lowest > 0 && static_cast<double>(at_lowest) * w >= level_ * (static_cast<double>(kept) * w);
    } else {
      // The running sum after i rows is running_[i], whichever rows they are.
      const double target = level_ * running_[kept];
      const auto place = static_cast<std::size_t>(
          std::lower_bound(running_.begin() + 1, running_.begin() + static_cast<std::ptrdiff_t>(kept) + 1, target) -
          running_.begin());
      centre_low = place <= at_lowest;
    }
  }
  const std::size_t others = centre_low ? kept - at_lowest : at_lowest;
  return {two_value_losses_[centre_low ? 0 : 1][others], 0.0, centre_low ? low : high, true};
}

// One side at one cut whose sums below the two ends of its Huber band were found beforehand, in one
// sweep over the ranks for every side: prefix reads them back.
struct RobustScreen::ReplaySide {
  SideTotals totals;
  std::array<std::size_t, 2> end{};
  std::array<RobustRankSums, 2> below{};
  // How far each end's sums may lie from the exact ones beyond a plain sum's rounding (taken from
  // the sums below the middle rank, they may lie further).
  std::array<RobustRankSums, 2> rounding{};
  // The band's ends, where estimate_side's walk for them starts and at once stops.
  mutable std::array<std::size_t, 2> band{};
  mutable std::size_t last = 0;

  const SideTotals& sums() const { return totals; }
  RobustRankSums prefix(std::size_t at) const {
    for (std::size_t i = 0; i < 2; ++i) {
      if (end[i] == at) {
        last = i;
        return below[i];
      }
    }
    VQ_ASSERT(false, "no sums were found below rank {}", at);
    return {};
  }
  RobustRankSums error() const { return rounding[last]; }
  // Only the quantile losses ask these, which never replay.
  bool holds(std::size_t) const {
    VQ_ASSERT(false, "a replayed side asked for its ranks");
    return false;
  }
  std::size_t reach(double, RobustRankSums&) const {
    VQ_ASSERT(false, "a replayed side asked for a quantile");
    return 0;
  }
};

}  // namespace velquarion
