// Candidate losses of the L1, quantile and Huber losses from running totals over target ranks.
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
#include "core/tree/builder/robust_screen.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

#include "common/cpu.h"
#include "common/interrupt.h"
#include "common/pool.h"
#include "core/numeric/quantile.h"
#include "core/tree/builder/gain.h"
#include "core/tree/builder/kernels.h"

namespace velquarion {
namespace {

constexpr std::uint32_t kNotKept = std::numeric_limits<std::uint32_t>::max();

// The most ranges of target ranks a block sweep keeps sums over.
constexpr std::size_t kMaxRanges = 128;

// Block sweeps of at least this many ranks run their two directions as two tasks.
constexpr std::size_t kParallelSweepRanks = 1 << 14;

bool usable(double x) { return std::isfinite(x) && std::abs(x) < 1e300; }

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

// The arrays make writes whole keep an earlier node's values in storage: resizing one to the node's
// rows then writes only the positions it lacked.
template <class Use>
void RobustScreen::each_array(Storage& storage, Use&& use) {
  use(y_, storage.y, true);
  use(w_, storage.w, true);
  use(rank_, storage.rank, true);
  use(by_rank_, storage.by_rank, true);
  use(y_by_rank_, storage.y_by_rank, true);
  use(w_by_rank_, storage.w_by_rank, true);
  use(joining_, storage.joining, true);
  use(running_, storage.running, false);
  for (std::size_t i = 0; i < 2; ++i) {
    use(two_value_losses_[i], storage.two_value_losses[i], false);
    use(at_target_[i], storage.at_target[i], false);
  }
}

void RobustScreen::release(Storage& storage) {
  each_array(storage, [](auto& mine, auto& kept, bool whole) {
    if (!whole) mine.clear();
    kept.swap(mine);
  });
}

std::optional<RobustScreen> RobustScreen::make(const NodeSearch& node, Storage* storage, bool rows_joined) {
  const TreeSettings& settings = node.settings;
  RobustScreen screen;
  if (std::holds_alternative<L1Loss>(settings.loss)) {
    screen.kind_ = Kind::Absolute;
    screen.alpha_ = 1.0;
    screen.beta_ = -1.0;
  } else if (const auto* q = std::get_if<QuantileLossConfig>(&settings.loss)) {
    if (!(q->alpha >= 0.0 && q->alpha <= 1.0)) return std::nullopt;
    screen.kind_ = Kind::Pinball;
    screen.level_ = q->alpha;
    screen.alpha_ = q->alpha;
    screen.beta_ = q->alpha - 1.0;
  } else if (const auto* h = std::get_if<HuberLossConfig>(&settings.loss)) {
    if (!(std::isfinite(h->delta) && h->delta > 0.0)) return std::nullopt;
    screen.kind_ = Kind::Huber;
    screen.delta_ = h->delta;
  } else {
    return std::nullopt;
  }
  screen.lambda_ = constant_lambda(settings);
  if (!std::isfinite(screen.lambda_)) return std::nullopt;
  screen.min_rows_ = settings.min_samples_leaf;
  const RowSpan rows = node.rows;
  const std::size_t m = rows.size();
  if (m >= kNotKept || static_cast<double>(2 * m + 1024) * kUnitRoundoff > 1e-6) return std::nullopt;
  screen.gamma_ = static_cast<double>(2 * m + 1024) * kUnitRoundoff / (1.0 - static_cast<double>(2 * m + 1024) * kUnitRoundoff);
  if (storage != nullptr) {
    screen.each_array(*storage, [](auto& mine, auto& kept, bool whole) {
      mine.swap(kept);
      if (!whole) mine.clear();
    });
  }
  screen.y_.resize(m);
  screen.w_.resize(m);
  screen.rank_.resize(m);
  screen.rows_joined_ = rows_joined;
  if (rows_joined) screen.joining_.resize(m);
  // A large node's passes run in pieces on the pool; the pieces depend on the rows alone.
  const std::size_t piece = robust_piece_rows(m);
  const std::size_t pieces = (m + piece - 1) / piece;
  const auto each_piece = [&](auto&& body) {
    const auto run = [&](std::size_t c) { body(c * piece, std::min(m, (c + 1) * piece)); };
    if (pieces == 1) {
      run(0);
    } else {
      parallel_for(pieces, run);
    }
  };
  // Per piece: whether every value is usable, its kept rows, the lowest set bit of their weights,
  // their first weight and whether the others equal it, and their total.
  struct Survey {
    bool usable = true;
    std::size_t kept = 0;
    int lowest = std::numeric_limits<int>::max();
    double first = 0.0;
    bool constant = true;
    double total = 0.0;
    bool in_row_order = true;  // every row the dataset row of its position
  };
  std::vector<Survey> surveys(pieces);
  const std::span<const std::uint32_t> given = node.target_order;
  Storage own;
  Storage& spare = storage != nullptr ? *storage : own;
  // A large node of every dataset row and no handed-down order (the root) has the targets sorted
  // beside the survey: where its rows are the dataset's in row order and every one is kept, that
  // is the order sorted below.
  const bool sort_ahead = given.empty() && m == node.targets.size() && m >= kParallelRowThreshold;
  const auto survey_piece = [&](std::size_t begin, std::size_t end) {
    // Raw pointers and a local survey: stores into the screen's arrays would otherwise make the loop
    // reload every other one, and the survey's fields, after each of them.
    const RowIndex* const node_rows = rows.data();
    const double* const targets = node.targets.data();
    const double* const weights = node.weights.data();
    const std::size_t target_count = node.targets.size();
    const std::size_t weight_count = node.weights.size();
    double* const ys = screen.y_.data();
    double* const ws = screen.w_.data();
    std::uint32_t* const ranks = screen.rank_.data();
    Survey survey;
    for (std::size_t p = begin; p < end; ++p) {
      const std::size_t row = node_rows[p];
      VQ_ASSERT(row < target_count && row < weight_count, "row {} beyond {} targets / {} weights", row, target_count,
                weight_count);
      survey.in_row_order = survey.in_row_order && row == p;
      const double y = targets[row];
      const double w = weights[row];
      ys[p] = y;
      ws[p] = w;
      if (!usable(y) || !usable(w) || w < 0.0) {
        survey.usable = false;
        break;
      }
      if (w > 0.0) {
        // A weight equal to the first has its lowest set bit: only the others are looked at.
        if (survey.kept == 0) {
          survey.first = w;
          survey.lowest = lowest_set_bit_exponent(w);
        } else if (w != survey.first) {
          survey.constant = false;
          survey.lowest = std::min(survey.lowest, lowest_set_bit_exponent(w));
        }
        ++survey.kept;
        survey.total += w;
      } else {
        // A kept position's rank is written once the target order is known.
        ranks[p] = kNotKept;
      }
    }
    surveys[begin / piece] = survey;
  };
  if (sort_ahead) {
    // Such a node's loss is asked for next; under Huber its sum reads the survey's copies alone, and
    // runs beside the sort too.
    join(
        [&] {
          each_piece(survey_piece);
          const bool usable = std::all_of(surveys.begin(), surveys.end(), [](const Survey& s) { return s.usable; });
          if (screen.kind_ == Kind::Huber && usable) screen.own_loss_ = screen.sum_node_loss();
        },
        [&] { stable_value_order(node.targets, spare.order); });
  } else {
    each_piece(survey_piece);
  }
  int lowest = std::numeric_limits<int>::max();
  double total = 0.0;
  bool constant = true;
  std::size_t kept = 0;
  double first = 0.0;
  for (const Survey& survey : surveys) {
    if (!survey.usable) return std::nullopt;
    if (survey.kept == 0) continue;
    if (kept == 0) first = survey.first;
    kept += survey.kept;
    lowest = std::min(lowest, survey.lowest);
    constant = constant && survey.constant && survey.first == first;
    total += survey.total;
  }
  // The kept positions by target, ties in node order: the order handed down when it is one (every
  // kept position once, ascending by target and then by position), else sorted here. A handed-down
  // order is checked in the same pass that reads each rank's values.
  screen.y_by_rank_.resize(kept);
  screen.w_by_rank_.resize(kept);
  const std::size_t rank_pieces = (kept + piece - 1) / piece;
  const auto each_rank_piece = [&](auto&& body) {
    if (rank_pieces <= 1) {
      if (kept > 0) body(std::size_t{0});
    } else {
      parallel_for(rank_pieces, body);
    }
  };
  // Where every row is kept, so is each position; where every kept weight is the first, that is
  // each rank's.
  const bool all_kept = kept == m;
  // Each rank's position and values. The positions' ranks are written after, on one thread: pieces
  // that each wrote ranks all over the array would fight over its cache lines.
  const auto read_ranks = [&](std::span<const std::uint32_t> order, bool check) {
    std::vector<std::uint8_t> fine(rank_pieces, 1);
    each_rank_piece([&](std::size_t c) {
      const double* const ys = screen.y_.data();
      const double* const ws = screen.w_.data();
      std::uint32_t* const by_rank = screen.by_rank_.data();
      double* const y_by_rank = screen.y_by_rank_.data();
      double* const w_by_rank = screen.w_by_rank_.data();
      for (std::size_t r = c * piece; r < std::min(kept, (c + 1) * piece); ++r) {
        const std::uint32_t p = order[r];
        if (check) {
          bool ok = p < m && (all_kept || ws[p] > 0.0);
          if (ok && r > 0) {
            const std::uint32_t before = order[r - 1];
            ok = before < m && (ys[before] < ys[p] || (ys[before] == ys[p] && before < p));
          }
          if (!ok) {
            fine[c] = 0;
            return;
          }
        }
        by_rank[r] = p;
        y_by_rank[r] = ys[p];
        w_by_rank[r] = constant ? first : ws[p];
      }
    });
    return std::all_of(fine.begin(), fine.end(), [](std::uint8_t f) { return f != 0; });
  };
  screen.by_rank_.resize(kept);
  // The positions' ranks, the inverse of the target order `order`.
  bool ranked = false;
  const auto write_ranks = [&](const std::uint32_t* const order) {
    std::uint32_t* const rank_of = screen.rank_.data();
    for (std::size_t r = 0; r < kept; ++r) rank_of[order[r]] = static_cast<std::uint32_t>(r);
    ranked = true;
  };
  const bool ordered = given.size() == kept && read_ranks(given, true);
  // An order sorted here is the one target_order gives the rows, as is a handed-down one that passed.
  screen.given_order_ = kept > 0 && (ordered || given.empty());
  if (!ordered) {
    // The kept positions and their targets in node order (every position and the screen's own
    // copies, when every row is kept), each piece's placed after the kept rows of the pieces before it.
    if (!all_kept) {
      spare.positions.resize(kept);
      spare.targets.resize(kept);
      std::vector<std::size_t> kept_before(pieces + 1, 0);
      for (std::size_t c = 0; c < pieces; ++c) kept_before[c + 1] = kept_before[c] + surveys[c].kept;
      each_piece([&](std::size_t begin, std::size_t end) {
        const double* const ys = screen.y_.data();
        const double* const ws = screen.w_.data();
        std::uint32_t* const positions = spare.positions.data();
        double* const targets = spare.targets.data();
        std::size_t k = kept_before[begin / piece];
        for (std::size_t p = begin; p < end; ++p) {
          if (ws[p] > 0.0) {
            positions[k] = static_cast<std::uint32_t>(p);
            targets[k++] = ys[p];
          }
        }
      });
    }
    const std::span<const double> kept_targets = all_kept ? std::span<const double>(screen.y_) : spare.targets;
    const bool sorted = sort_ahead && all_kept &&
                        std::all_of(surveys.begin(), surveys.end(), [](const Survey& s) { return s.in_row_order; });
    if (!sorted) stable_value_order(kept_targets, spare.order);
    // A sorted node's copies are the node's own targets and weights, position for position: those the
    // sort and the booster only read are gathered rather than the survey's, whose pages other threads
    // have just written.
    const auto copy_ranks = [&] {
      each_rank_piece([&](std::size_t c) {
        const std::uint32_t* const positions = spare.positions.data();
        const std::uint32_t* const order = spare.order.data();
        const double* const targets = sorted ? node.targets.data() : kept_targets.data();
        const double* const ws = sorted ? node.weights.data() : screen.w_.data();
        std::uint32_t* const by_rank = screen.by_rank_.data();
        double* const y_by_rank = screen.y_by_rank_.data();
        double* const w_by_rank = screen.w_by_rank_.data();
        for (std::size_t r = c * piece; r < std::min(kept, (c + 1) * piece); ++r) {
          const std::uint32_t i = order[r];
          const std::uint32_t p = all_kept ? i : positions[i];
          by_rank[r] = p;
          y_by_rank[r] = targets[i];
          w_by_rank[r] = constant ? first : ws[p];
        }
      });
    };
    if (sorted) {
      // The sort's own order is the positions' (every one kept, in row order): their ranks, written
      // on one thread, need not wait for the copies.
      join(copy_ranks, [&] { write_ranks(spare.order.data()); });
    } else {
      copy_ranks();
    }
  }
  const auto rank_positions = [&] {
    if (!ranked) write_ranks(screen.by_rank_.data());
    if (!screen.rows_joined_) return;
    const std::uint32_t* const rank_of = screen.rank_.data();
    each_piece([&](std::size_t begin, std::size_t end) {
      const double* const ys = screen.y_.data();
      const double* const ws = screen.w_.data();
      Joining* const joining = screen.joining_.data();
      for (std::size_t p = begin; p < end; ++p) joining[p] = {ws[p], ys[p], rank_of[p]};
    });
  };
  // The loss of a node that sorted its own targets reads none of the ranks (under L1 and quantile
  // losses its centre reads the target order): summed beside them rather than after.
  if (sort_ahead && !screen.own_loss_) {
    join(rank_positions, [&] { screen.own_loss_ = screen.sum_node_loss(); });
  } else {
    rank_positions();
  }
  const std::size_t ranks = kept;
  // One weight and at most two targets among the kept rows (the quantile loss's working targets), or
  // one target and any weights: each side's node-order loss is a running sum of copies of one term,
  // read from a table (all 0 for one target).
  const bool one_target = ranks > 0 && screen.y_by_rank_.front() == screen.y_by_rank_.back();
  if (screen.kind_ != Kind::Huber && ranks > 0) {
    const double low = screen.y_by_rank_.front();
    const double high = screen.y_by_rank_.back();
    // The targets ascend by rank: the lowest run ends where a higher one starts, and the kept
    // targets are two at most when that one is already the highest.
    const auto low_count = static_cast<std::size_t>(
        std::upper_bound(screen.y_by_rank_.begin(), screen.y_by_rank_.end(), low) - screen.y_by_rank_.begin());
    const bool two = low_count == ranks || screen.y_by_rank_[low_count] == high;
    if (two) {
      // Rows at a side's centre add +0 to its node-order sum, so the exact sums visit only the rows
      // at the other target. Ties come in node order in the target order, so each target's
      // positions are one run of it.
      const auto split = screen.by_rank_.begin() + static_cast<std::ptrdiff_t>(low_count);
      screen.at_target_[0].assign(screen.by_rank_.begin(), split);
      screen.at_target_[1].assign(split, screen.by_rank_.end());
    }
    if (two && (constant || one_target)) {
      const double w = screen.w_[screen.by_rank_.front()];
      const auto table = [&](std::vector<double>& sums, double d, std::size_t count) {
        const double term = screen.kind_ == Kind::Absolute ? std::abs(d) : pinball(screen.alpha_, d);
        const double add = w * term;
        sums.resize(count + 1);
        sums[0] = 0.0;
        for (std::size_t k = 1; k <= count; ++k) sums[k] = sums[k - 1] + add;
      };
      table(screen.two_value_losses_[0], high - low, ranks - low_count);
      table(screen.two_value_losses_[1], low - high, low_count);
    }
  }
  screen.unit_weights_ = kept == m && kept > 0 && constant && first == 1.0;
  // Integer multiples of 2^lowest below 2^53 of them add exactly in any order.
  if (screen.by_rank_.empty() || (lowest + 53 < 1000 && total * (1.0 + 1e-6) < std::ldexp(1.0, lowest + 53))) {
    screen.weights_ = Weights::Exact;
  } else if (constant && static_cast<double>(m) * screen.gamma_ < 0.1) {
    screen.weights_ = Weights::Constant;
    const double w = screen.w_[screen.by_rank_.front()];
    screen.running_.resize(screen.by_rank_.size() + 1);
    screen.running_[0] = 0.0;
    for (std::size_t k = 1; k < screen.running_.size(); ++k) screen.running_[k] = screen.running_[k - 1] + w;
  } else {
    screen.weights_ = Weights::General;
  }
  return screen;
}

std::vector<std::uint32_t> RobustScreen::target_order(const TreeSettings& settings, std::span<const double> targets,
                                                      std::span<const double> weights, RowSpan rows) {
  if (!std::holds_alternative<L1Loss>(settings.loss) && !std::holds_alternative<QuantileLossConfig>(settings.loss) &&
      !std::holds_alternative<HuberLossConfig>(settings.loss)) {
    return {};
  }
  const std::size_t m = rows.size();
  if (m >= kNotKept) return {};
  // A large node's rows are picked out in pieces on the pool, each piece's kept rows written from
  // the counts of the pieces before it.
  const std::size_t piece = m < kParallelRowThreshold ? std::max<std::size_t>(m, 1) : kMinRowChunk;
  const std::size_t pieces = (m + piece - 1) / piece;
  const auto each_piece = [&](auto&& body) {
    if (pieces == 1) {
      body(std::size_t{0});
    } else {
      parallel_for(pieces, body);
    }
  };
  // Per piece: its kept rows (kNotKept where a value is not usable), then those of the pieces before it.
  std::vector<std::size_t> before(pieces + 1, 0);
  each_piece([&](std::size_t c) {
    std::size_t count = 0;
    for (std::size_t p = c * piece; p < std::min(m, (c + 1) * piece); ++p) {
      const std::size_t row = rows[p];
      VQ_ASSERT(row < targets.size() && row < weights.size(), "row {} beyond {} targets / {} weights", row,
                targets.size(), weights.size());
      const double y = targets[row];
      const double w = weights[row];
      if (!usable(y) || !usable(w) || w < 0.0) {
        count = kNotKept;
        break;
      }
      count += w > 0.0 ? 1 : 0;
    }
    before[c + 1] = count;
  });
  for (std::size_t c = 0; c < pieces; ++c) {
    if (before[c + 1] == kNotKept) return {};
    before[c + 1] += before[c];
  }
  std::vector<std::uint32_t> kept(before[pieces]);
  std::vector<double> kept_targets(before[pieces]);
  each_piece([&](std::size_t c) {
    std::size_t k = before[c];
    for (std::size_t p = c * piece; p < std::min(m, (c + 1) * piece); ++p) {
      const std::size_t row = rows[p];
      if (weights[row] > 0.0) {
        kept[k] = static_cast<std::uint32_t>(p);
        kept_targets[k++] = targets[row];
      }
    }
  });
  std::vector<std::uint32_t> order;
  stable_value_order(kept_targets, order);
  for (std::uint32_t& i : order) i = kept[i];
  return order;
}

std::optional<double> RobustScreen::node_loss() const {
  if (!given_order_) return std::nullopt;
  return own_loss_ ? *own_loss_ : sum_node_loss();
}

double RobustScreen::sum_node_loss() const {
  const std::size_t m = y_.size();
  // The centre as leaf_value finds it: the weighted quantile of the target order (its weights summed
  // in that order, the first place whose running sum reaches the level) or, for Huber, the
  // regularised mean of the rows in node order.
  double centre = 0.0;
  if (kind_ == Kind::Huber) {
    double w_sum = 0.0;
    double wy_sum = 0.0;
    for (std::size_t p = 0; p < m; ++p) {
      w_sum += w_[p];
      wy_sum += w_[p] * y_[p];
    }
    centre = std::isnan(w_sum) ? w_sum : w_sum > 0.0 ? wy_sum / (lambda_ + w_sum) : 0.0;
  } else if (!by_rank_.empty()) {
    double total = 0.0;
    for (double w : w_by_rank_) total += w;
    const double target = level_ * total;
    double running = 0.0;
    centre = y_.back();
    for (std::size_t r = 0; r < w_by_rank_.size(); ++r) {
      running += w_by_rank_[r];
      if (running >= target) {
        centre = y_by_rank_[r];
        break;
      }
    }
  }
  // The rows' terms in node order, as loss_at_value adds them.
  double loss = 0.0;
  for (std::size_t p = 0; p < m; ++p) {
    const double d = y_[p] - centre;
    const double term = kind_ == Kind::Absolute ? std::abs(d) : kind_ == Kind::Pinball ? pinball(alpha_, d) : huber_loss(delta_, d);
    loss += w_[p] * term;
  }
  return loss;
}

double RobustScreen::exact_quantile(std::span<const std::int64_t> place, std::size_t cut, bool left,
                                    std::size_t* rank) const {
  // As weighted_quantile finds it: the side's kept rows in target order, the total summed in that
  // order, the first place whose running sum reaches the level.
  const auto on_side = [&](std::uint32_t p) { return (place[p] < static_cast<std::int64_t>(cut)) == left; };
  double total = 0.0;
  bool any = false;
  for (std::uint32_t p : by_rank_) {
    if (!on_side(p)) continue;
    total += w_[p];
    any = true;
  }
  *rank = by_rank_.size();
  if (!any) return 0.0;
  const double target = level_ * total;
  double running = 0.0;
  for (std::size_t r = 0; r < by_rank_.size(); ++r) {
    const std::uint32_t p = by_rank_[r];
    if (!on_side(p)) continue;
    running += w_[p];
    if (running >= target) {
      *rank = r;
      return y_[p];
    }
  }
  for (std::size_t p = y_.size(); p-- > 0;) {
    if (on_side(static_cast<std::uint32_t>(p))) return y_[p];
  }
  return 0.0;
}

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

// Each lane's Huber centres, S / (λ + W) over each side's rows in node order: every row adds its
// terms to its own side's sums and +0 to the other's, which leaves a sum begun at +0 as it is.
template <std::size_t kCount, class LeftOf>
void RobustScreen::huber_centres(LeftOf left_of, std::array<std::array<double, 2>, kCount>& centre,
                                 std::array<std::array<double, 2>, kCount>* weight) const {
  const std::size_t m = y_.size();
  const double* const ys = y_.data();
  const double* const ws = w_.data();
  // (Σ w, Σ w·y) of each lane's sides, in vector lanes: one addition a side per row.
  std::array<Lanes2, kCount> left{};
  std::array<Lanes2, kCount> right{};
  for (std::size_t p = 0; p < m; ++p) {
    const double w = ws[p];
    const Lanes2 terms{w, w * ys[p]};
    for (std::size_t l = 0; l < kCount; ++l) {
      const Mask2 is_left = Mask2{} - static_cast<std::int64_t>(left_of(p, l));
      left[l] += masked(terms, is_left);
      right[l] += masked(terms, ~is_left);
    }
  }
  for (std::size_t l = 0; l < kCount; ++l) {
    const std::array<double, 2> w{right[l][0], left[l][0]};
    const std::array<double, 2> wy{right[l][1], left[l][1]};
    for (int s = 0; s < 2; ++s) centre[l][s] = std::isnan(w[s]) ? w[s] : w[s] > 0.0 ? wy[s] / (lambda_ + w[s]) : 0.0;
    if (weight != nullptr) (*weight)[l] = w;
  }
}

// A row's term w·loss(y − centre) of its side's sum, centres (right, left), as pinball and huber_loss
// find it.
template <RobustScreen::Kind kKind>
[[gnu::always_inline]] inline double RobustScreen::side_term(double y, double w, bool is_left,
                                                             const std::array<double, 2>& centre) const {
  const double d = y - select(is_left, centre[1], centre[0]);
  double term = 0.0;
  if constexpr (kKind == Kind::Absolute) {
    term = std::abs(d);
  } else if constexpr (kKind == Kind::Pinball) {
    term = select(d >= 0.0, alpha_ * d, (alpha_ - 1.0) * d);
  } else {
    term = huber_loss(delta_, d);
  }
  return w * term;
}

namespace {

// Adds `add` to its side's lane of (right, left) sums and +0 to the other's, without a branch.
[[gnu::always_inline]] inline void add_to_side(Lanes2& sums, double add, bool is_left) {
  const auto on_left = static_cast<std::int64_t>(is_left);
  sums += masked(Lanes2{add, add}, Mask2{on_left - 1, -on_left});
}

}  // namespace

// Each lane's two sums of w·loss(y − centre) over its sides' rows in node order (right, left).
template <RobustScreen::Kind kKind, std::size_t kCount, class LeftOf>
std::array<std::array<double, 2>, kCount> RobustScreen::side_losses(
    LeftOf left_of, const std::array<std::array<double, 2>, kCount>& centre) const {
  const std::size_t m = y_.size();
  const double* const ys = y_.data();
  const double* const ws = w_.data();
  // Each lane's (right, left) sums in vector lanes: one addition per row.
  std::array<Lanes2, kCount> sums{};
  for (std::size_t p = 0; p < m; ++p) {
    const double y = ys[p];
    const double w = ws[p];
    for (std::size_t l = 0; l < kCount; ++l) {
      const bool is_left = left_of(p, l);
      add_to_side(sums[l], side_term<kKind>(y, w, is_left, centre[l]), is_left);
    }
  }
  std::array<std::array<double, 2>, kCount> out;
  for (std::size_t l = 0; l < kCount; ++l) out[l] = {sums[l][0], sums[l][1]};
  return out;
}

// As side_losses when at most two targets are kept (not under Huber): rows at a side's centre add
// +0, so each side visits only the rows at the target other than its centre.
template <std::size_t kCount, class LeftOf>
std::array<std::array<double, 2>, kCount> RobustScreen::two_target_losses(
    LeftOf left_of, const std::array<std::array<double, 2>, kCount>& centre) const {
  std::array<std::array<double, 2>, kCount> loss{};
  const double lowest = y_by_rank_.front();
  std::array<std::array<std::size_t, 2>, kCount> visits{};
  std::array<bool, 2> wanted{false, false};
  for (std::size_t l = 0; l < kCount; ++l) {
    for (int s = 0; s < 2; ++s) {
      visits[l][s] = centre[l][s] == lowest ? 1 : 0;
      wanted[visits[l][s]] = true;
    }
  }
  for (std::size_t list = 0; list < 2; ++list) {
    if (!wanted[list]) continue;
    for (std::uint32_t p : at_target_[list]) {
      for (std::size_t l = 0; l < kCount; ++l) {
        const int s = left_of(p, l) ? 1 : 0;
        if (visits[l][s] != list) continue;
        const double d = y_[p] - centre[l][s];
        const double term = kind_ == Kind::Absolute ? std::abs(d) : pinball(alpha_, d);
        loss[l][s] += w_[p] * term;
      }
    }
  }
  return loss;
}

template <std::size_t kCount, class LeftOf>
std::array<std::array<double, 2>, kCount> RobustScreen::side_sums(
    LeftOf left_of, std::array<std::array<double, 2>, kCount>& centre,
    std::array<std::array<double, 2>, kCount>* weight) const {
  if (!at_target_[0].empty() && kind_ != Kind::Huber) return two_target_losses<kCount>(left_of, centre);
  if (kind_ == Kind::Huber) huber_centres<kCount>(left_of, centre, weight);
  return kind_ == Kind::Absolute ? side_losses<Kind::Absolute, kCount>(left_of, centre)
         : kind_ == Kind::Pinball ? side_losses<Kind::Pinball, kCount>(left_of, centre)
                                  : side_losses<Kind::Huber, kCount>(left_of, centre);
}

void RobustScreen::exact_gains(double parent_loss, std::span<const std::int64_t> place,
                               std::span<const std::size_t> cuts, std::span<const SideEstimate> left,
                               std::span<const SideEstimate> right, std::span<const std::size_t> which,
                               std::span<double> out) const {
  // Four candidates side by side, their sums in registers, each side's sum added in node order as
  // the evaluator adds it, so that one pass over the node serves them all.
  const std::int64_t* const places = place.data();
  for (std::size_t first = 0; first < which.size(); first += 4) {
    const std::size_t count = std::min<std::size_t>(4, which.size() - first);
    const auto run = [&]<std::size_t kCount>() {
      std::array<std::int64_t, kCount> cut;
      std::array<std::array<double, 2>, kCount> centre;  // right, left
      for (std::size_t l = 0; l < kCount; ++l) {
        const std::size_t j = which[first + l];
        cut[l] = static_cast<std::int64_t>(cuts[j]);
        centre[l] = {right[j].centre, left[j].centre};
      }
      const auto sums = side_sums<kCount>([&](std::size_t p, std::size_t l) { return places[p] < cut[l]; }, centre);
      for (std::size_t l = 0; l < kCount; ++l) out[which[first + l]] = parent_loss - sums[l][1] - sums[l][0];
    };
    switch (count) {
      case 1: run.template operator()<1>(); break;
      case 2: run.template operator()<2>(); break;
      case 3: run.template operator()<3>(); break;
      default: run.template operator()<4>(); break;
    }
  }
}

std::array<double, 2> RobustScreen::huber_side_losses(const std::uint8_t* left,
                                                      const std::array<double, 2>& centre) const {
  const std::size_t m = y_.size();
  const double* const ys = y_.data();
  const double* const ws = w_.data();
  // The terms, each independent of the others, are found in pieces; only their sums follow node order.
  const std::size_t piece = robust_piece_rows(m);
  if (piece >= m) return side_losses<Kind::Huber, 1>([&](std::size_t p, std::size_t) { return left[p] != 0; },
                                                    std::array<std::array<double, 2>, 1>{centre})[0];
  const auto terms = std::make_unique_for_overwrite<double[]>(m);
  double* const term = terms.get();
  parallel_for_chunks(m, piece, [&](std::size_t begin, std::size_t end) {
    for (std::size_t p = begin; p < end; ++p) term[p] = side_term<Kind::Huber>(ys[p], ws[p], left[p] != 0, centre);
  });
  Lanes2 sums{};
  for (std::size_t p = 0; p < m; ++p) add_to_side(sums, term[p], left[p] != 0);
  return {sums[0], sums[1]};
}

SettledSplit RobustScreen::settled_split(double parent_loss, std::span<const std::uint8_t> left, double left_centre,
                                         double right_centre,
                                         const std::function<void(const std::array<double, 2>&)>& beside) const {
  VQ_ASSERT(left.size() == y_.size(), "{} sides for a node of {} rows", left.size(), y_.size());
  const std::uint8_t* const sides = left.data();
  const auto left_of = [&](std::size_t p, std::size_t) { return sides[p] != 0; };
  std::array<std::array<double, 2>, 1> centre{std::array<double, 2>{right_centre, left_centre}};
  std::array<std::array<double, 2>, 1> weight{};
  std::array<std::array<double, 2>, 1> sums;
  if (kind_ == Kind::Huber) {
    huber_centres<1>(left_of, centre, &weight);
    if (beside) {
      join([&] { sums[0] = huber_side_losses(sides, centre[0]); }, [&] { beside(centre[0]); });
    } else {
      sums[0] = huber_side_losses(sides, centre[0]);
    }
  } else {
    sums = side_sums<1>(left_of, centre, &weight);
  }
  SettledSplit out;
  out.gain = parent_loss - sums[0][1] - sums[0][0];
  out.centre = centre[0];
  out.loss = sums[0];
  if (kind_ == Kind::Huber) out.weight = weight[0];
  return out;
}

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

namespace {

// Huber's row sweep estimates a side in full at a cut, an anchor, then bounds it from there at the
// cuts before the next anchor. Each row a side of k rows takes moves its centre by about 1/k of their
// spread, so the bounds' WΔ²/2 grows as s²/k over s rows: the stretch grows as the root of the side's
// rows, from kHuberBetween cuts up to kHuberLongest.
constexpr std::size_t kHuberBetween = 32;
constexpr std::size_t kHuberLongest = 1024;

std::size_t huber_stretch(std::size_t kept) {
  const auto root = static_cast<std::size_t>(3.0 * std::sqrt(static_cast<double>(kept)));
  return std::clamp(root, kHuberBetween, kHuberLongest);
}

// How many states of a row sweep its screening keeps for the refining to resume from.
constexpr std::size_t kHuberSaves = 16;

}  // namespace

// Sweep under Huber: its cursors' sums take each joining row without tracking their rounding row by
// row; before a full estimate reads them, settle_errors bounds what the additions since the last one
// may have rounded, each within u of a magnitude at most the sum's then plus all the side took since.
struct RobustScreen::HuberSweep : Sweep {
  using Sweep::Sweep;

  // Takes rows[0, count) in turn, or from the last back when `backward`, its sums in registers;
  // then `after(row, i, totals)` once the i-th row taken (from 1) has joined, or been passed over
  // for its weight 0.
  template <class After>
  [[gnu::always_inline]] void add_rows(const Joining* rows, std::size_t count, bool backward, After&& after) {
    SideTotals sums = totals;
    // The two cursors' sums side by side, one lane each: a row falls below a cursor or not in no
    // pattern, so it adds its terms or +0 to each lane through a mask, without a branch.
    const std::array<std::size_t, 2> ends{cursors[0].at, cursors[1].at};
    std::array<std::size_t, 2> before{cursors[0].before, cursors[1].before};
    Lanes2 cw{cursors[0].w.value, cursors[1].w.value};
    Lanes2 cs{cursors[0].s.value, cursors[1].s.value};
    Lanes2 cq{cursors[0].q.value, cursors[1].q.value};
    std::uint64_t* const bits = words.data();
    for (std::size_t i = 0; i < count; ++i) {
      const Joining& row = rows[backward ? count - 1 - i : i];
      const double w = row.w;
      if (w > 0.0) {
        const double y = row.y;
        const std::uint32_t r = row.rank;
        const double wy = w * y;
        const double wyy = wy * y;
        bits[r >> 6] |= std::uint64_t{1} << (r & 63);
        // Huber's estimates never read the rows at the lowest target.
        sums.add(w, y, wy, wyy, false);
        const bool below0 = r < ends[0];
        const bool below1 = r < ends[1];
        before[0] += below0 ? 1 : 0;
        before[1] += below1 ? 1 : 0;
        const Mask2 mask{-static_cast<std::int64_t>(below0), -static_cast<std::int64_t>(below1)};
        cw += masked(Lanes2{w, w}, mask);
        cs += masked(Lanes2{wy, wy}, mask);
        cq += masked(Lanes2{wyy, wyy}, mask);
      }
      after(row, i + 1, std::as_const(sums));
    }
    totals = sums;
    for (std::size_t c = 0; c < 2; ++c) {
      cursors[c].before = before[c];
      cursors[c].w.value = cw[c];
      cursors[c].s.value = cs[c];
      cursors[c].q.value = cq[c];
    }
    joined += count;
  }
  void add_rows(const Joining* rows, std::size_t count, bool backward) {
    add_rows(rows, count, backward, [](const Joining&, std::size_t, const SideTotals&) {});
  }
  void settle_errors() {
    if (joined != 0) {
      const double gamma = 2.0 * screen.gamma_;
      const double ops = static_cast<double>(joined) * kUnitRoundoff * kDriftMargin;
      const double w = totals.weight - settled.weight + gamma * totals.weight;
      const double s = totals.magnitude - settled.magnitude + gamma * totals.magnitude;
      const double q = totals.squares - settled.squares + gamma * totals.squares;
      for (std::size_t i = 0; i < cursors.size(); ++i) {
        Cursor& c = cursors[i];
        c.w.error += ops * (std::abs(start[i].w) + w);
        c.s.error += ops * (std::abs(start[i].s) + s);
        c.q.error += ops * (std::abs(start[i].q) + q);
      }
    }
    joined = 0;
  }
  // As Sweep::prefix, the walk's rounding bounded as settle_errors bounds the additions': each of its
  // steps within u of a magnitude at most the sum's before it plus all it stepped over.
  [[gnu::always_inline]] RobustRankSums prefix(std::size_t end) const {
    Cursor& c = cursors[alternate++ & 1];
    last = &c;
    const double* const w_by_rank = screen.w_by_rank_.data();
    const double* const y_by_rank = screen.y_by_rank_.data();
    const std::uint64_t* const bits = words.data();
    RobustRankSums sums = read(c);
    const RobustRankSums from = sums;
    RobustRankSums crossed;
    std::size_t steps = 0;
    const auto step = [&](std::size_t r, double sign) {
      const double w = w_by_rank[r];
      const double wy = w * y_by_rank[r];
      const double wyy = wy * y_by_rank[r];
      sums.w += sign * w;
      sums.s += sign * wy;
      sums.q += sign * wyy;
      crossed.w += w;
      crossed.s += std::abs(wy);
      crossed.q += wyy;
      ++steps;
    };
    if (c.at < end) {
      // The held ranks in [at, end), word by word.
      std::size_t i = c.at >> 6;
      std::uint64_t word = bits[i] & (~std::uint64_t{0} << (c.at & 63));
      const std::size_t last_word = (end - 1) >> 6;
      for (;;) {
        if (i == last_word && (end & 63) != 0) word &= ~(~std::uint64_t{0} << (end & 63));
        for (; word != 0; word &= word - 1) step((i << 6) + static_cast<std::size_t>(std::countr_zero(word)), 1.0);
        if (i == last_word) break;
        word = bits[++i];
      }
      c.before += steps;
    } else if (c.at > end) {
      // The held ranks in [end, at), word by word from the top.
      std::size_t i = (c.at - 1) >> 6;
      std::uint64_t word = bits[i] & (~std::uint64_t{0} >> (63 - ((c.at - 1) & 63)));
      const std::size_t first_word = end >> 6;
      for (;;) {
        if (i == first_word) word &= ~std::uint64_t{0} << (end & 63);
        for (; word != 0; word &= ~(std::uint64_t{1} << (63 - std::countl_zero(word)))) {
          step((i << 6) + 63 - static_cast<std::size_t>(std::countl_zero(word)), -1.0);
        }
        if (i == first_word) break;
        word = bits[--i];
      }
      c.before -= steps;
    }
    c.at = end;
    if (steps != 0) {
      const double ops = static_cast<double>(steps) * kUnitRoundoff * kDriftMargin;
      c.w.value = sums.w;
      c.s.value = sums.s;
      c.q.value = sums.q;
      c.w.error += ops * (std::abs(from.w) + crossed.w);
      c.s.error += ops * (std::abs(from.s) + crossed.s);
      c.q.error += ops * (std::abs(from.q) + crossed.q);
    }
    return sums;
  }
  // All of the sweep but its ranks, to resume from.
  struct State {
    std::array<Cursor, 2> cursors;
    SideTotals totals;
    std::array<std::size_t, 2> band;
    std::size_t alternate;
    std::size_t joined;
    SideTotals settled;
    std::array<RobustRankSums, 2> start;
  };
  State state() const { return {cursors, totals, band, alternate, joined, settled, start}; }
  void restore(const State& s) {
    cursors = s.cursors;
    totals = s.totals;
    band = s.band;
    alternate = s.alternate;
    joined = s.joined;
    settled = s.settled;
    start = s.start;
    last = &cursors[0];
  }
  // After a full estimate: the sums the next additions start from.
  void mark() {
    settled = totals;
    for (std::size_t i = 0; i < cursors.size(); ++i) start[i] = read(cursors[i]);
  }

  std::size_t joined = 0;
  SideTotals settled;
  std::array<RobustRankSums, 2> start{};
};

// A row sweep's state at an anchor, the `at`-th cut of its pass, its side then holding `moved` rows
// (see sweep_huber_rows); its ranks are kept beside.
struct RobustScreen::HuberSaved {
  std::size_t at;
  std::size_t moved;
  HuberSweep::State state;
};

// A side's Huber loss near its last full estimate, the anchor: with the anchor's centre c, its loss
// F(c), its Σ w·ψ(y − c) = G and the rows D joined since, the side's loss at its centre c' lies in
// [F(c) + P − (G + G_D)Δ, that + WΔ²/2] (Δ = c' − c, P and G_D D's Σ w·ρ and Σ w·ψ at c, W the
// side's weight), since ρ is convex with a derivative ψ of slope at most 1.
struct RobustScreen::HuberAnchor {
  double centre = 0.0;
  double loss = 0.0;
  double bound = 0.0;  // the anchor estimate's
  double slope = 0.0;
  double slope_error = 0.0;
  // At least the largest |Δ|, |c'|, |F(c) + P|, |(G + G_D)Δ| and WΔ²/2 of the cuts bounded from it.
  double shift = 0.0;
  double centres = 0.0;
  double base = 0.0;
  double tilt = 0.0;
  double curve = 0.0;
};

// The bound shared by the cuts bounded from `anchor`, beside each one's WΔ²/4, for a side whose
// totals are at least theirs: beyond the anchor's own bound (twice: once to the node-order sum, once
// from it to the exact loss at its centre), the node-order sum's distance from the exact loss at c'
// (as estimate_side's), P's and G_D's rounding (relative to the side's scale, its centre the larger of
// c and c'), G's times |Δ|, and the arithmetic of the estimate.
[[gnu::always_inline]] inline double RobustScreen::huber_between_bound(const SideTotals& sweep,
                                                                          const HuberAnchor& anchor) const {
  const double a = std::max(anchor.centres, std::abs(anchor.centre));
  const double scale = sweep.squares + 2.0 * a * sweep.magnitude + a * a * sweep.weight +
                       delta_ * (sweep.magnitude + a * sweep.weight) + delta_ * delta_ * sweep.weight;
  const double keep = 1.0 + 8.0 * gamma_;
  const double weighted_centre_error = 4.0 * gamma_ * (sweep.magnitude * keep + a * sweep.weight) * keep;
  const double slope_error = anchor.slope_error + 8.0 * gamma_ * (sweep.magnitude + (a + delta_) * sweep.weight);
  const double error = 2.0 * anchor.bound + 24.0 * gamma_ * scale + 2.0 * delta_ * weighted_centre_error +
                       anchor.shift * slope_error + 16.0 * gamma_ * anchor.curve +
                       8.0 * kUnitRoundoff * (anchor.base + anchor.tilt + anchor.curve);
  return usable(scale) && usable(error) ? error : std::numeric_limits<double>::infinity();
}

void RobustScreen::sweep_huber_rows(std::span<const Joining> joining, std::span<const std::int64_t> place,
                                    std::span<const std::size_t> cuts, std::span<SideEstimate> left,
                                    std::span<SideEstimate> right, Buffers& buffers) const {
  const std::size_t m = y_.size();
  const std::size_t k = joining.size();
  const std::size_t n = cuts.size();
  // Per cut, its left side's at [0, n) and its right side's at [n, 2n) (a byte each, as the two
  // directions may run at once): 1 once the side's estimate is full, 2 once it is wanted so.
  std::vector<std::uint8_t>& full = buffers.full;
  full.assign(2 * n, 0);
  // With λ < 0 the centre's error grows as a side's weight falls toward −λ: every side is full.
  const bool between = lambda_ >= 0.0;
  std::array<std::vector<HuberSaved>, 2> saves;
  // One direction's pass. Screening, each side is estimated in full at its anchors and bounded from
  // them between; refining, only the wanted sides are estimated, and the pass stops at the last.
  const auto pass = [&](bool forward, bool screening) {
    std::uint8_t* const flags = full.data() + (forward ? 0 : n);
    std::size_t steps = n;
    std::size_t first_wanted = n;
    if (!screening) {
      steps = 0;
      for (std::size_t i = 0; i < n; ++i) {
        if ((flags[forward ? i : n - 1 - i] & 2) == 0) continue;
        steps = i + 1;
        first_wanted = std::min(first_wanted, i);
      }
      if (steps == 0) return;
    }
    std::span<SideEstimate> out = forward ? left : right;
    std::vector<std::uint64_t>& words = forward ? buffers.words : buffers.right_words;
    HuberSweep sweep(*this, by_rank_.size(), words);
    std::vector<HuberSaved>& saved = saves[forward ? 0 : 1];
    std::vector<std::uint64_t>& saved_words = buffers.saved_words[forward ? 0 : 1];
    // The side holds joining[0, moved) forward, joining[moved, k) backward; the sweep takes the rows
    // between `taken` and `moved` just before it is read.
    std::size_t moved = forward ? 0 : k;
    std::size_t begin = 0;  // the first cut this pass visits, in its order
    // Refining resumes from the last state the screening saved before the first wanted side.
    std::size_t resume = saved.size();
    for (std::size_t q = 0; !screening && q < saved.size() && saved[q].at < first_wanted; ++q) resume = q;
    const auto restore = [&](std::size_t q) {
      std::copy_n(saved_words.begin() + static_cast<std::ptrdiff_t>(q * words.size()), words.size(), words.begin());
      sweep.restore(saved[q].state);
      moved = saved[q].moved;
    };
    if (resume < saved.size()) {
      restore(resume);
      begin = saved[resume].at + 1;
    } else {
      if (!screening) {
        // While the side holds nothing, its cursors and band move for free: they start at the band
        // the screening found for the first wanted side, so that neither walks there over its rows.
        const double c = out[forward ? first_wanted : n - 1 - first_wanted].centre;
        const auto first = static_cast<std::size_t>(
            std::lower_bound(y_by_rank_.begin(), y_by_rank_.end(), c - delta_) - y_by_rank_.begin());
        const auto last = static_cast<std::size_t>(
            std::upper_bound(y_by_rank_.begin(), y_by_rank_.end(), c + delta_) - y_by_rank_.begin());
        sweep.cursors[0].at = first;
        sweep.cursors[1].at = last;
        sweep.band = {first, last};
      }
      for (std::size_t p = 0; forward && k < m && p < m; ++p) {
        if (place[p] < 0) {
          const Joining row{w_[p], y_[p], rank_[p]};
          sweep.add_rows(&row, 1, false);
        }
      }
    }
    std::size_t taken = moved;
    // The screening saves the sweep at an anchor every so many cuts, for the refining to resume from.
    const std::size_t save_every = std::max<std::size_t>(1, n / kHuberSaves);
    std::size_t next_save = save_every;
    if (screening) {
      saved.clear();
      saved_words.clear();
    }
    // `after` (see HuberSweep::add_rows), when given, sees each row as it joins.
    const auto catch_up = [&](auto&&... after) {
      if (forward) {
        sweep.add_rows(joining.data() + taken, moved - taken, false, after...);
      } else {
        sweep.add_rows(joining.data() + moved, taken - moved, true, after...);
      }
      taken = moved;
    };
    const auto full_estimate = [&](std::size_t j, std::array<double, 2>* slope) {
      moved = cuts[j];
      catch_up();
      sweep.settle_errors();
      out[j] = estimate_side(sweep, forward ? m - k + cuts[j] : k - cuts[j], place, cuts[j], forward, slope);
      sweep.mark();
    };
    if (!screening) {
      // Wanted sides lie in clusters: where the screening saved a state between the sweep and the
      // next wanted side, the sweep resumes from it rather than take every row up to there (a
      // resumed state bounds a side as validly as a continued one).
      std::size_t next = resume < saved.size() ? resume + 1 : 0;
      for (std::size_t i = begin; i < steps; ++i) {
        const std::size_t j = forward ? i : n - 1 - i;
        if ((flags[j] & 2) == 0) continue;
        std::size_t ahead = saved.size();
        for (; next < saved.size() && saved[next].at < i; ++next) ahead = next;
        if (ahead < saved.size()) {
          restore(ahead);
          taken = moved;
        }
        full_estimate(j, nullptr);
      }
      return;
    }
    for (std::size_t i = 0; i < steps;) {
      const std::size_t j = forward ? i : n - 1 - i;
      std::array<double, 2> slope{0.0, 0.0};
      full_estimate(j, &slope);
      flags[j] = 1;
      if (i >= next_save) {
        next_save = i + save_every;
        saved.push_back({i, moved, sweep.state()});
        saved_words.insert(saved_words.end(), words.begin(), words.end());
      }
      ++i;
      // A side yet without rows has nothing to bound from: its next cut is an anchor too.
      if (sweep.sums().kept == 0) continue;
      HuberAnchor anchor{out[j].centre, out[j].loss, out[j].bound, slope[0], slope[1]};
      const std::size_t first = i;
      const std::size_t end = between ? std::min(steps, i + huber_stretch(sweep.sums().kept)) : i;
      if (first == end) continue;
      // Between anchors a cut reads only the side's weight and weighted sums, the sweep's totals as
      // its rows join: each cut of the stretch is bounded as the sweep takes the rows up to its last.
      const double centre = anchor.centre;
      const double loss = anchor.loss;
      const double slope_at = anchor.slope;
      double joined_loss = 0.0;
      double joined_slope = 0.0;
      double most_shift = 0.0;
      const double start_weight = sweep.sums().weight;
      const auto bound_cut = [&](const Joining& row, std::size_t done, const SideTotals& sums) {
        const double w = row.w;
        const double d = row.y - centre;
        const double a = std::abs(d);
        // ρ(d) = min(|d|, δ)·(|d| − min(|d|, δ)/2), without a branch on rows in no pattern (a row
        // of weight 0 adds +0 or −0, which leaves the sums as they are).
        const double inner = std::min(a, delta_);
        joined_loss += w * (inner * (a - 0.5 * inner));
        joined_slope += w * std::min(std::max(d, -delta_), delta_);
        const std::size_t jj = forward ? i : n - 1 - i;
        if ((forward ? taken + done : taken - done) != cuts[jj]) return;
        const double weight = sums.weight;
        const double c = weight > 0.0 ? sums.weighted / (lambda_ + weight) : 0.0;
        const double shift = c - centre;
        const double base = loss + joined_loss;
        const double tilt = (slope_at + joined_slope) * shift;
        const double curve = 0.5 * weight * (shift * shift);
        most_shift = std::max(most_shift, std::abs(shift));
        out[jj] = {(base - tilt) + 0.5 * curve, 0.5 * curve, c, false};
        ++i;
      };
      moved = cuts[forward ? end - 1 : n - end];
      catch_up(bound_cut);
      // Every cut of the stretch (distinct, each past the one before) met the row that reaches it.
      VQ_ASSERT(i == end, "Huber stretch bounded {} of its {} cuts", i - first, end - first);
      // Each cut's WΔ²/4 takes the bound the stretch shares, from the totals at its end. The sums
      // grow along the stretch and each |ψ| is at most δ, which bounds its cuts' |c'|, |F(c) + P|,
      // |(G + G_D)Δ| and WΔ²/2 (to within rounding the bound's margin covers).
      const double end_weight = sweep.sums().weight;
      anchor.shift = most_shift;
      anchor.centres = std::abs(centre) + most_shift;
      anchor.base = std::abs(loss) + joined_loss;
      anchor.tilt =
          (std::abs(slope_at) + delta_ * (end_weight - start_weight + 2.0 * gamma_ * end_weight)) * most_shift;
      anchor.curve = 0.5 * end_weight * (most_shift * most_shift);
      const double shared = huber_between_bound(sweep.sums(), anchor);
      for (std::size_t q = first; q < i; ++q) {
        SideEstimate& e = out[forward ? q : n - 1 - q];
        e.bound = (e.bound + shared) * kDriftMargin;
        if (!usable(e.loss) || !usable(e.bound)) e.bound = std::numeric_limits<double>::infinity();
      }
    }
  };
  const bool parallel = by_rank_.size() >= kParallelSweepRanks;
  const auto both = [&](bool screening) {
    if (parallel) {
      join([&] { pass(true, screening); }, [&] { pass(false, screening); });
    } else {
      pass(true, screening);
      pass(false, screening);
    }
  };
  both(true);
  // The sides of the cuts whose bounds may reach the best are estimated in full; the search then
  // finds the other cuts out of reach with the looser bounds.
  // Reach: the least upper bound of a cut's two losses, beyond it as far as the search looks for
  // contenders around a cut estimated in full (whose bounds are taken as the tightest any cut has).
  // The pass that finds them also keeps the least lower bound of each of up to kRuns runs of cuts (or
  // that one is NaN, which no reach keeps out), so that only the runs within reach are read again.
  constexpr std::size_t kRuns = 64;
  const std::size_t run = (n + kRuns - 1) / kRuns;
  std::array<double, kRuns> run_low;
  std::array<bool, kRuns> run_nan;
  double least = std::numeric_limits<double>::infinity();
  double tightest = std::numeric_limits<double>::infinity();
  const auto low_at = [&](std::size_t j) {
    return (left[j].loss - left[j].bound) + (right[j].loss - right[j].bound);
  };
  for (std::size_t b = 0; b * run < n; ++b) {
    double lowest = std::numeric_limits<double>::infinity();
    bool nan = false;
    for (std::size_t j = b * run; j < std::min(n, (b + 1) * run); ++j) {
      least = std::min(least, (left[j].loss + left[j].bound) + (right[j].loss + right[j].bound));
      tightest = std::min(tightest, left[j].bound + right[j].bound);
      const double low = low_at(j);
      lowest = std::min(lowest, low);
      nan = nan || std::isnan(low);
    }
    run_low[b] = lowest;
    run_nan[b] = nan;
  }
  const double reach = least + 32.0 * tightest + 64.0 * kChallengerMargin;
  std::size_t wanted = 0;
  for (std::size_t b = 0; b * run < n; ++b) {
    if (run_low[b] > reach && !run_nan[b]) continue;
    for (std::size_t j = b * run; j < std::min(n, (b + 1) * run); ++j) {
      if (low_at(j) > reach) continue;
      for (const std::size_t side : {j, n + j}) {
        if (full[side] == 0) {
          full[side] = 2;
          ++wanted;
        }
      }
    }
  }
  if (wanted != 0) both(false);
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

namespace {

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

namespace {

// Four doubles in vector lanes: one 32-byte vector in a function compiled for AVX2, two 16-byte
// ones elsewhere.
using Lanes4 = double __attribute__((vector_size(32)));

// What code_rows' pass reads and writes.
struct CodePass {
  const std::uint16_t* fit_codes;
  const RowIndex* node_rows;
  const double* ys;
  const std::uint32_t* rank_of;
  std::size_t rows;
  std::size_t middle;
  std::uint16_t none;
  std::uint16_t* codes;
  RobustScreen::HuberCell* lower;
  // Right after lower's cells: the root's stretches index both from lower.
  RobustScreen::HuberCell* upper;
};

// Codes position p as the fit's code of its row (of row p itself when kInOrder), `none` at most, and
// adds its terms under unit weight, (1, y, y², |y|), to its code's cell among `lower` (its rank below
// `middle`) and `upper`: lane by lane the additions add_huber_terms makes with w = 1 (1·y is y), so
// the same bits, as one load, add and store of the cell.
template <bool kInOrder>
[[gnu::always_inline]] inline void code_unit_rows(const CodePass& pass) {
  // Copies: the stores of the codes would otherwise make the loop reload every field after each.
  const std::uint16_t* const fit_codes = pass.fit_codes;
  const RowIndex* const node_rows = pass.node_rows;
  const double* const ys = pass.ys;
  const std::uint32_t* const rank_of = pass.rank_of;
  const std::size_t m = pass.rows;
  const std::size_t middle = pass.middle;
  const std::uint16_t none = pass.none;
  std::uint16_t* const codes = pass.codes;
  RobustScreen::HuberCell* const lower = pass.lower;
  RobustScreen::HuberCell* const upper = pass.upper;
  const auto add_terms = [](RobustScreen::HuberCell& to, double y) {
    double* const cell = to.lanes.data();
    Lanes4 sums;
    std::memcpy(&sums, cell, sizeof sums);
    sums += Lanes4{1.0, y, y * y, std::abs(y)};
    std::memcpy(cell, &sums, sizeof sums);
  };
  const auto add_row = [&](std::size_t p, std::uint16_t fit_code) {
    const std::uint16_t code = std::min(fit_code, none);
    codes[p] = code;
    add_terms((rank_of[p] < middle ? lower : upper)[code], ys[p]);
  };
  if constexpr (kInOrder) {
    // The codes and ranks stream: a stretch of rows has its codes and cells found first, in a loop
    // made of vector code, and only then adds to the cells, whose addresses come ready from the
    // stretch (in one loop about a third more time).
    constexpr std::size_t kStretch = 256;
    std::array<std::uint32_t, kStretch> cell_of;
    const auto upper_from = static_cast<std::uint32_t>(upper - lower);
    for (std::size_t from = 0; from < m; from += kStretch) {
      const std::size_t count = std::min(kStretch, m - from);
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t code = std::min(fit_codes[from + i], none);
        codes[from + i] = code;
        cell_of[i] = code + (rank_of[from + i] < middle ? 0 : upper_from);
      }
      for (std::size_t i = 0; i < count; ++i) add_terms(lower[cell_of[i]], ys[from + i]);
    }
  } else {
    // A child's rows skip through the fit's codes: each is asked for well before it is read (64 rows
    // ahead took 5 to 15 % less time than 32 or 128), and the last rows, with none to ask for,
    // apart (a check in every row cost 15 %). Taken in stretches as the root's, whose codes are then
    // gathered in a loop of their own, they took 15 to 20 % more time.
    constexpr std::size_t kAhead = 64;
    std::size_t p = 0;
    for (; p + kAhead < m; ++p) {
      __builtin_prefetch(fit_codes + node_rows[p + kAhead]);
      add_row(p, fit_codes[node_rows[p]]);
    }
    for (; p < m; ++p) add_row(p, fit_codes[node_rows[p]]);
  }
}

template <bool kInOrder>
void code_unit_rows_generic(const CodePass& pass) {
  code_unit_rows<kInOrder>(pass);
}

#if defined(__x86_64__)
template <bool kInOrder>
__attribute__((target("avx2"))) void code_unit_rows_avx2(const CodePass& pass) {
  code_unit_rows<kInOrder>(pass);
}
#endif

}  // namespace

bool RobustScreen::code_rows(std::span<const std::uint16_t> row_codes, RowSpan rows, bool in_row_order,
                             std::uint16_t none, std::uint32_t* const counts, Buffers& buffers) const {
  // Only under unit weights, which make each code's count its sum of weights: counted apart, the
  // rows would cost the pass more than a pass of their own.
  if (kind_ != Kind::Huber || !unit_weights_) return false;
  const std::size_t m = y_.size();
  const std::size_t codes_count = std::size_t{none} + 1;
  std::vector<HuberCell>& sums = buffers.code_sums;
  sums.assign(2 * codes_count, HuberCell{});
  buffers.codes.resize(m);
  const CodePass pass{row_codes.data(), rows.data(),         y_.data(),   rank_.data(),
                      m,                by_rank_.size() / 2, none,        buffers.codes.data(),
                      sums.data(),      sums.data() + codes_count};
  const auto code_all = [&]<bool kInOrder>() {
#if defined(__x86_64__)
    if (processor_has_avx2()) return code_unit_rows_avx2<kInOrder>(pass);
#endif
    code_unit_rows_generic<kInOrder>(pass);
  };
  in_row_order ? code_all.template operator()<true>() : code_all.template operator()<false>();
  for (std::size_t c = 0; c < codes_count; ++c) {
    counts[c] = static_cast<std::uint32_t>(pass.lower[c].lanes[0] + pass.upper[c].lanes[0]);
  }
  return true;
}

template <class WithBlocks>
void RobustScreen::sweep_huber_blocks(std::span<const std::size_t> cuts, std::size_t m, std::size_t k,
                                      std::span<const std::int64_t> place, std::span<SideEstimate> left,
                                      std::span<SideEstimate> right, Buffers& buffers,
                                      std::span<const std::uint32_t> of_code, WithBlocks&& with_blocks) const {
  // Every side's centre follows from its plain totals, and with it its band's two ends: the sums
  // below each end, for every side at once, come from one sweep over the ranks that keeps each
  // block's sums so far, each end's sums added from the side's blocks when the sweep reaches it.
  const std::size_t n = cuts.size();
  const std::size_t ranks = by_rank_.size();
  const std::size_t blocks_count = n + 1;
  const double* const w_by_rank = w_by_rank_.data();
  const double* const y_by_rank = y_by_rank_.data();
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
  constexpr std::size_t kCopies = 4;
  constexpr std::size_t kCell = kHuberCell;
  const std::size_t middle = ranks / 2;
  // Kept rows per block: with every row kept, the block's places in value order (and block 0's rows
  // without a finite value); else counted, in kCopies tables taken in turn.
  const bool count = ranks < m;
  std::vector<double>& table = buffers.table;
  table.assign(4 * kCell * blocks_count + (count ? kCopies * blocks_count : 0), 0.0);
  double* const lower_sums = table.data();
  double* const upper_sums = lower_sums + kCell * blocks_count;
  double* const so_far = upper_sums + kCell * blocks_count;
  double* const down_so_far = so_far + kCell * blocks_count;
  double* const kept = down_so_far + kCell * blocks_count;
  if (!of_code.empty()) {
    // Taken per code as the rows were coded (code_rows, every row kept): each block's are its
    // codes', in code order.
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
  } else {
    with_blocks([&](const auto& block_of, const auto&) {
      const double* const ws = w_.data();
      const double* const ys = y_.data();
      const std::uint32_t* const rank_of = rank_.data();
      // Copies, whose values the loop keeps in registers across its stores.
      const auto totals = [=]<bool kCount>() {
        const auto block_at = block_of;
        const auto add = [=](std::size_t copy, std::size_t p) {
          const double w = ws[p];
          const std::uint32_t b = block_at(p);
          add_huber_terms(lower_sums, upper_sums, b, w, ys[p], rank_of[p], middle);
          if constexpr (kCount) kept[b * kCopies + copy] += w > 0.0 ? 1.0 : 0.0;
        };
        std::size_t p = 0;
        for (; p + kCopies <= m; p += kCopies) {
          for (std::size_t copy = 0; copy < kCopies; ++copy) add(copy, p + copy);
        }
        for (; p < m; ++p) add(0, p);
      };
      count ? totals.template operator()<true>() : totals.template operator()<false>();
    });
  }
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
  // Side s: the left of cut s for s < n, the right of cut s − n otherwise. (Huber's estimates never
  // read a side's rows at the lowest target.)
  std::vector<ReplaySide> sides(2 * n);
  {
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
  // Each wanted end as (rank, side, which end) in one word, ordered by rank. Many bands reach past
  // the lowest or the highest target: such an end needs no search, and at rank 0 (nothing below it)
  // no sums; the ends past every rank, which sort last, are added after the sort.
  std::vector<std::uint64_t>& ends = buffers.ends;
  ends.clear();
  const auto word = [](std::size_t rank, std::size_t s, std::size_t which) {
    return static_cast<std::uint64_t>(rank) << 32 | s << 1 | which;
  };
  constexpr std::size_t kInStep = 8;
  for (std::size_t from = 0; from < 2 * n; from += kInStep) {
    const std::size_t count = std::min(kInStep, 2 * n - from);
    std::array<double, kInStep> low{};
    std::array<double, kInStep> high{};
    for (std::size_t i = 0; i < count; ++i) {
      // As estimate_side finds the band.
      const SideTotals& totals = sides[from + i].totals;
      const double c = totals.weight > 0.0 ? totals.weighted / (lambda_ + totals.weight) : 0.0;
      low[i] = c - delta_;
      high[i] = c + delta_;
    }
    std::array<std::size_t, kInStep> first;
    std::array<std::size_t, kInStep> last;
    band_ends(y_by_rank, ranks, low, high, first, last);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t s = from + i;
      if (sides[s].totals.kept == 0) continue;
      sides[s].end = {first[i], last[i]};
      sides[s].band = {first[i], last[i]};
      for (std::size_t which = 0; which < 2; ++which) {
        const std::size_t at = sides[s].end[which];
        if (at != 0 && at != ranks) ends.push_back(word(at, s, which));
      }
    }
  }
  sort_by_rank(ends, buffers.ends_spare, ranks);
  const std::size_t inner = ends.size();
  for (std::size_t s = 0; s < 2 * n; ++s) {
    if (sides[s].totals.kept == 0) continue;
    for (std::size_t which = 0; which < 2; ++which) {
      if (sides[s].end[which] == ranks) ends.push_back(word(ranks, s, which));
    }
  }
  // The sums below the ends at one rank, [begin, end) of `ends`, from per-block sums `cells`, two
  // blocks at a time in lanes of their own: the left sides' in ascending order, each one's blocks
  // those of the one before and the next; the right sides' likewise in descending order. Below the
  // middle (`down`) the cells hold the sums from the end up to the middle, which each end takes
  // from its sums below the middle.
  const auto answer = [&](std::size_t begin, std::size_t end, const double* const cells, bool down) {
    const auto side_of = [&](std::size_t i) { return static_cast<std::size_t>(ends[i] & 0xffffffff) >> 1; };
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
      const std::size_t which = ends[i] & 1;
      if (!down) {
        side.below[which] = sums;
        return;
      }
      const RobustRankSums below = side.below[which].minus(sums);
      side.below[which] = below;
      // Both sums lie within γ of their terms' magnitudes, neither more than the side's (which its
      // plain totals, within γ of them, bound), and the difference rounds once.
      const double spread = 2.0 * gamma_ * (1.0 + 2.0 * gamma_);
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
  };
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
        answer(first, next, cells, false);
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
        answer(next, last, cells, true);
      }
    });
  };
  // The ends [begin, end), ascending within [low, high], part between a walk up from `low` and one
  // down from `high` at the widest gap between neighbouring ends (or an end and `low` or `high`),
  // which neither walk then crosses: the index of the first end walked down to.
  const auto widest_gap = [&](std::size_t begin, std::size_t end, std::size_t low, std::size_t high) {
    std::size_t split = begin;
    std::size_t widest = 0;
    for (std::size_t i = begin, before = low; i <= end; ++i) {
      const std::size_t at = i < end ? static_cast<std::size_t>(ends[i] >> 32) : high;
      if (at - before > widest) {
        widest = at - before;
        split = i;
      }
      before = at;
    }
    return split;
  };
  // The ends below the middle: the lowest from the first rank up, the others from the middle down,
  // each side's sums below the middle first in those ends' places.
  const auto up = static_cast<std::size_t>(
      std::lower_bound(ends.begin(), ends.begin() + static_cast<std::ptrdiff_t>(inner), std::uint64_t{middle} << 32) -
      ends.begin());
  const std::size_t low_split = widest_gap(0, up, 0, middle);
  if (low_split != up) {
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
    walk_down(down_so_far, middle, low_split, up);
  }
  if (low_split != 0) walk_up(so_far, 0, 0, low_split);
  // The others below every rank: the lowest from the middle up, the running sums first those below
  // it, the highest from the last rank down, each side's totals first in those ends' places.
  const std::size_t high_split = widest_gap(up, inner, middle, ranks);
  if (high_split != up) {
    for (std::size_t b = 0; b < blocks_count; ++b) std::copy_n(lower_sums + b * kCell, 3, so_far + b * kCell);
    walk_up(so_far, middle, up, high_split);
  }
  if (high_split != inner) {
    for (std::size_t i = high_split; i < inner; ++i) {
      ReplaySide& side = sides[static_cast<std::size_t>(ends[i] & 0xffffffff) >> 1];
      side.below[ends[i] & 1] = {side.totals.weight, side.totals.weighted, side.totals.squares};
    }
    std::fill_n(down_so_far, kCell * blocks_count, 0.0);
    walk_down(down_so_far, ranks, high_split, inner);
  }
  // The ends past every rank: each block's totals.
  if (inner != ends.size()) {
    for (std::size_t b = 0; b < blocks_count; ++b) {
      const SideTotals& totals = block_totals[b];
      double* const to = so_far + b * kCell;
      to[0] = totals.weight;
      to[1] = totals.weighted;
      to[2] = totals.squares;
    }
    answer(inner, ends.size(), so_far, false);
  }
  for (std::size_t c = 0; c < n; ++c) {
    left[c] = estimate_side(sides[c], m - k + cuts[c], place, cuts[c], true);
    right[c] = estimate_side(sides[n + c], k - cuts[c], place, cuts[c], false);
  }
}

void RobustScreen::sweep_by_blocks(std::span<const std::uint32_t> by_value, std::span<const std::int64_t> place,
                                   std::span<const std::size_t> cuts, std::span<SideEstimate> left,
                                   std::span<SideEstimate> right, Buffers& buffers) const {
  const std::size_t m = y_.size();
  const std::size_t k = by_value.size();
  const std::size_t n = cuts.size();
  const std::size_t ranks = by_rank_.size();
  // Block b holds the rows that join the left side at cut b (block 0: also the rows without a
  // finite value; block n: the rows right of every cut), noted per target rank.
  std::vector<std::uint32_t>& block = buffers.block;
  std::vector<SideTotals>& block_totals = buffers.block_totals;
  block_totals.assign(n + 1, SideTotals{});
  const double lowest = ranks == 0 ? 0.0 : y_by_rank_.front();
  const double* const w_by_rank = w_by_rank_.data();
  const double* const y_by_rank = y_by_rank_.data();
  // Each rank's block. A histogram search's codes give it directly: every row of a code has one
  // block, the count of cuts at or below where the code's rows start in value order (a row without
  // a finite value: block 0); its blocks fit 16 bits, which halves what each query's walk over the
  // ranks reads. Otherwise block b holds the rows that join the left side at cut b (block 0: also
  // the rows without a finite value; block n: the rows right of every cut), noted per target rank.
  const bool narrow = buffers.codes.size() == m && !buffers.code_starts.empty();
  auto& narrow_block = buffers.narrow_block;
  std::vector<std::uint32_t>& of_code = buffers.block_of_code;
  const auto none = static_cast<std::uint32_t>(narrow ? buffers.code_starts.size() - 1 : 0);
  // One weight and at most two targets (the quantile loss's working targets): counts alone serve.
  const bool two_values = !two_value_losses_[0].empty() &&
                          (weights_ != Weights::General || y_by_rank_.front() == y_by_rank_.back());
  // The sweeps that read each rank's block more than once, or with its sums, have it noted first.
  const bool noted = narrow && kind_ != Kind::Huber && !two_values;
  // Calls visit(position, its rank, its block) for each node position in node order, in which the
  // codes and ranks stream where rank order would gather the codes (a row of weight 0: a rank of
  // `ranks` or more).
  const auto each_position = [&](auto&& visit) {
    const std::uint16_t* const codes = buffers.codes.data();
    const std::uint32_t* const code_block = of_code.data();
    const std::uint32_t* const rank_of = rank_.data();
    for (std::size_t p = 0; p < m; ++p) {
      const std::uint32_t code = codes[p];
      visit(p, rank_of[p], code_block[code < none ? code : none]);
    }
  };
  if (narrow) {
    narrow_block.resize(ranks);
    of_code.assign(none + 1, 0);
    for (std::size_t c = 0, j = 0; c < none; ++c) {
      const std::size_t start = c == 0 ? 0 : buffers.code_starts[c - 1];
      while (j < n && cuts[j] <= start) ++j;
      of_code[c] = static_cast<std::uint32_t>(j);
    }
    if (noted) {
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
    block.assign(by_position ? m : ranks, 0);
    std::uint32_t* const blocks = block.data();
    const std::uint32_t* const rank_of = rank_.data();
    for (std::size_t i = 0, j = 0; i < k; ++i) {
      while (j < n && cuts[j] <= i) ++j;
      const std::uint32_t r = by_position ? by_value[i] : rank_of[by_value[i]];
      if (r != kNotKept) blocks[r] = static_cast<std::uint32_t>(j);
    }
  }
  // Calls `use` with the blocks' array and a rank's block.
  const auto with_blocks = [&](auto&& use) {
    if (noted) {
      const std::uint16_t* const blocks = narrow_block.data();
      use(narrow_block.data(), [blocks](std::size_t r) { return std::uint32_t{blocks[r]}; });
    } else if (narrow) {
      const std::uint16_t* const codes = buffers.codes.data();
      const std::uint32_t* const code_block = of_code.data();
      const std::uint32_t* const by_rank = by_rank_.data();
      use(narrow_block.data(), [&](std::size_t r) {
        const std::uint32_t code = codes[by_rank[r]];
        return code_block[code < none ? code : none];
      });
    } else {
      const std::uint32_t* const blocks = block.data();
      use(block.data(), [&](std::size_t r) { return blocks[r]; });
    }
  };
  if (two_values) {
    // One weight and at most two targets (the quantile loss's working targets): a side's centre and
    // node-order loss follow from its kept rows and those at the lowest target alone, so that
    // counting each block's serves every cut.
    // Four sets of counts taken in turn: neighbouring ranks often share a block (a feature that
    // follows the target), and one set would have each count wait on the last one's store. The rows
    // at the lowest target are the first ranks.
    const std::size_t blocks = n + 1;
    // A ninth set takes the positions of weight 0, which no side counts.
    std::vector<std::uint32_t> counts(9 * blocks, 0);
    if (narrow) {
      // The rows at the lowest target are the first ranks, often most of them: found by halving.
      const auto lowest_ranks =
          static_cast<std::size_t>(std::upper_bound(y_by_rank, y_by_rank + ranks, lowest) - y_by_rank);
      std::uint32_t* const count = counts.data();
      each_position([&](std::size_t p, std::uint32_t r, std::uint32_t b) {
        const std::size_t set = r >= ranks ? 8 : (r < lowest_ranks ? 4 : 0) + (p & 3);
        ++count[set * blocks + b];
      });
    } else {
      with_blocks([&](auto*, auto&& block_of) {
        std::size_t r = 0;
        for (; r < ranks && y_by_rank[r] == lowest; ++r) ++counts[(4 + (r & 3)) * blocks + block_of(r)];
        for (; r < ranks; ++r) ++counts[(r & 3) * blocks + block_of(r)];
      });
    }
    for (std::size_t b = 0; b < blocks; ++b) {
      const std::size_t low = std::size_t{counts[4 * blocks + b]} + counts[5 * blocks + b] + counts[6 * blocks + b] +
                              counts[7 * blocks + b];
      block_totals[b].lowest_value = low;
      block_totals[b].kept =
          low + counts[b] + counts[blocks + b] + counts[2 * blocks + b] + counts[3 * blocks + b];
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
    return;
  }
  if (kind_ == Kind::Huber) {
    const bool by_code = narrow && buffers.code_sums.size() >= 2 * of_code.size();
    sweep_huber_blocks(cuts, m, k, place, left, right, buffers,
                       by_code ? std::span<const std::uint32_t>(of_code) : std::span<const std::uint32_t>{},
                       [&](auto&& use) {
      const std::uint32_t* const by_rank = by_rank_.data();
      const auto by_position = [&](const auto& block_of) {
        use(block_of, [block_of, by_rank](std::size_t r) { return block_of(by_rank[r]); });
      };
      if (narrow) {
        const std::uint16_t* const codes = buffers.codes.data();
        const std::uint32_t* const code_block = of_code.data();
        by_position([codes, code_block, none](std::size_t p) {
          const std::uint32_t code = codes[p];
          return code_block[code < none ? code : none];
        });
      } else {
        const std::uint32_t* const blocks = block.data();
        by_position([blocks](std::size_t p) { return blocks[p]; });
      }
    });
    return;
  }
  // Each cut's two directions fold every range into a side and its table row is cleared first, and
  // each query walks about half a range rank by rank, eight at a time: a rank walked costs about a
  // sixth of a range folded and cleared, so about √(ranks / 6) ranges balance the two.
  const std::size_t ranges =
      std::clamp<std::size_t>(static_cast<std::size_t>(std::sqrt(static_cast<double>(ranks) / 6.0)), 1, kMaxRanges);
  const std::size_t width = std::max<std::size_t>(1, (ranks + ranges - 1) / ranges);
  const std::size_t coarse_count = ranks == 0 ? 0 : (ranks + width - 1) / width;
  // Per block and range the sums of the block's rows there (w and w·y). A block's cells lie side by
  // side, range after range, so that the sweeps read them in one stream as a block joins a side; its
  // row spans an odd number of eight-double lines, so that the blocks' cells of one range, which the
  // fill adds to, fall in every cache set. (Huber has swept by its own blocks already.)
  constexpr std::size_t kFields = 2;
  std::size_t row = (coarse_count * kFields + 7) / 8 * 8;
  if (row / 8 % 2 == 0) row += 8;
  // Lent from feature to feature, so that its pages stay in cache rather than being faulted in
  // and zeroed afresh. After the cells, each block's Σ w|y| over the range where the targets turn
  // from negative to nonnegative.
  std::vector<double>& table = buffers.table;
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
  VQ_ASSERT(noted || !narrow, "a block sweep's fill without its ranks' blocks noted");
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
  with_blocks([&](auto*, auto&& block_of) {
    unit_weights_ ? fill_all.template operator()<true>(block_of) : fill_all.template operator()<false>(block_of);
  });
  // Per block its plain totals, from its cells; the rows at the lowest target are the first ranks.
  for (std::size_t r = 0; r < ranks && y_by_rank[r] == lowest; ++r) {
    ++block_totals[narrow ? narrow_block[r] : block[r]].lowest_value;
  }
  // A cell's (+0, |Σ w·y|).
  const Mask2 magnitude_bits{0, std::numeric_limits<std::int64_t>::max()};
  for (std::size_t b = 0; b <= n; ++b) {
    const double* const block_cells = cells + b * row;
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
    totals.magnitude = magnitude_sum[1] + turning_magnitude[b];
  }
  // Each block's kept rows: its rows in value order (block 0: also those without a finite value),
  // less those of weight 0, which hold no rank.
  for (std::size_t b = 0; b <= n; ++b) {
    block_totals[b].kept = (b < n ? cuts[b] : k) + (b == 0 ? m - k : 0) - (b > 0 ? cuts[b - 1] : 0);
  }
  if (ranks < m) {
    if (narrow) {
      each_position([&](std::size_t, std::uint32_t r, std::uint32_t b) {
        if (r >= ranks) --block_totals[b].kept;
      });
    } else {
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
  }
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
  if (narrow) {
    sweep(std::span<const std::uint16_t>(narrow_block.data(), ranks));
  } else {
    sweep(std::span<const std::uint32_t>(block.data(), ranks));
  }
}

std::optional<RobustChoice> RobustScreen::best(double parent_loss, std::size_t feature,
                                               std::span<const std::uint32_t> by_value,
                                               std::span<const std::int64_t> place,
                                               std::span<const RobustCut> cuts, double useless_below,
                                               Buffers* lent, bool settle) const {
  Buffers own;
  Buffers& buffers = lent != nullptr ? *lent : own;
  const std::size_t k = by_value.size();
  const std::size_t missing = y_.size() - k;
  // The distinct cuts that leave enough rows on both sides, ascending, and the index of each one's
  // first offer. A repeated offer of a cut cannot change the winner: it meets the same best with the
  // same gain, or itself.
  std::vector<std::size_t>& distinct = buffers.distinct;
  std::vector<std::size_t>& first_offer = buffers.first_offer;
  distinct.clear();
  first_offer.clear();
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    const RobustCut& c = cuts[i];
    VQ_ASSERT(c.cut <= k, "cut {} beyond {} values", c.cut, k);
    if (missing + c.cut < min_rows_ || k - c.cut < min_rows_) continue;
    if (distinct.empty() || distinct.back() != c.cut) {
      VQ_ASSERT(distinct.empty() || distinct.back() < c.cut, "cuts out of order");
      distinct.push_back(c.cut);
      first_offer.push_back(i);
    }
  }
  const auto chosen = best_cut(parent_loss, by_value, place, distinct, useless_below, buffers, settle);
  if (!chosen) return std::nullopt;
  const std::size_t j = chosen->first;
  const std::size_t offer = first_offer[j];
  return choice_at(buffers, *chosen, axis_split(feature, cuts[offer].threshold), offer, settle);
}

RobustChoice RobustScreen::choice_at(const Buffers& buffers, std::pair<std::size_t, double> chosen, Split split,
                                     std::size_t offer, bool settle) {
  const std::size_t j = chosen.first;
  RobustChoice choice{LightSplit{std::move(split), chosen.second}, offer};
  choice.settled = settle || buffers.known[j] != 0;
  choice.low = choice.settled ? chosen.second : buffers.low[j];
  choice.high = choice.settled ? chosen.second : buffers.high[j];
  choice.left_centre = buffers.left[j].centre;
  choice.right_centre = buffers.right[j].centre;
  return choice;
}

namespace {

// What a histogram search left unwritten (Buffers::places_pending): each position's place, its
// code's first place in value order (−1: no finite value).
void write_pending_places(RobustScreen::Buffers& buffers) {
  if (!buffers.places_pending) return;
  buffers.places_pending = false;
  const std::vector<std::size_t>& ends = buffers.code_starts;
  const std::size_t none = ends.size() - 1;
  const std::uint16_t* const codes = buffers.codes.data();
  std::int64_t* const places = buffers.place.data();
  for (std::size_t p = 0; p < buffers.codes.size(); ++p) {
    const std::size_t code = codes[p];
    places[p] = code >= none ? -1 : code == 0 ? 0 : static_cast<std::int64_t>(ends[code - 1]);
  }
}

}  // namespace

std::optional<std::pair<std::size_t, double>> RobustScreen::best_cut(double parent_loss,
                                                                     std::span<const std::uint32_t> by_value,
                                                                     std::span<const std::int64_t> place,
                                                                     std::span<const std::size_t> distinct,
                                                                     double useless_below, Buffers& buffers,
                                                                     bool settle) const {
  if (!check_interrupt() || distinct.empty()) return std::nullopt;
  const std::size_t m = y_.size();
  const std::size_t k = by_value.size();
  const std::size_t n = distinct.size();
  VQ_ASSERT(distinct.back() <= k, "cut {} beyond {} values", distinct.back(), k);
  VQ_ASSERT(!buffers.places_pending || place.data() == buffers.place.data(), "places left unwritten outside their buffers");
  std::vector<SideEstimate>& left = buffers.left;
  std::vector<SideEstimate>& right = buffers.right;
  // Every entry is written by the sweep before it is read: the buffers only ever grow.
  if (left.size() < n) left.resize(n);
  if (right.size() < n) right.resize(n);
  // Few cuts beside the rows (a histogram's edges, a feature of few values) read blocks of rows.
  if (reads_blocks(n, m)) {
    // A quantile the sums cannot certify is found from the places.
    if (kind_ != Kind::Huber && weights_ == Weights::General) write_pending_places(buffers);
    sweep_by_blocks(by_value, place, distinct, std::span(left).first(n), std::span(right).first(n), buffers);
  } else {
    sweep_by_rows(by_value, place, distinct, std::span(left).first(n), std::span(right).first(n), buffers);
  }
  if (!check_interrupt()) return std::nullopt;
  // Each distinct cut's gain as the running totals bound it from below and above, and once known (in
  // `known`), as the evaluator sums it, both bounds then the sum. A cut whose estimate has no bound
  // is summed first; one whose sum is NaN never wins and reads NaN bounds, which no comparison below
  // lets in.
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  std::vector<double>& low = buffers.low;
  std::vector<double>& high = buffers.high;
  std::vector<std::uint8_t>& known = buffers.known;
  std::vector<std::size_t>& unbounded = buffers.unbounded;
  low.resize(n);
  high.resize(n);
  known.resize(n);
  unbounded.clear();
  std::vector<std::uint8_t>& contending = buffers.contending;
  contending.resize(n);
  // One pass over the sides' estimates, which the sweeps have just written out of cache: it also
  // clears `contending` and, while every cut is bounded, finds the first cut of the highest upper
  // bound.
  std::size_t top = n;
  double top_high = 0.0;
  // Through plain pointers: each byte stored may alias any vector's own fields, which the loop would
  // otherwise read again after every store.
  const SideEstimate* const lefts = left.data();
  const SideEstimate* const rights = right.data();
  double* const lows = low.data();
  double* const highs = high.data();
  std::uint8_t* const knowns = known.data();
  std::uint8_t* const contendings = contending.data();
  for (std::size_t j = 0; j < n; ++j) {
    const SideEstimate& a = lefts[j];
    const SideEstimate& b = rights[j];
    const double estimate = parent_loss - a.loss - b.loss;
    const bool both = a.exact && b.exact;
    const double bound = (a.bound + b.bound) * (1.0 + 4.0 * kUnitRoundoff) +
                         8.0 * kUnitRoundoff * (std::abs(parent_loss) + std::abs(a.loss) + std::abs(b.loss)) +
                         std::numeric_limits<double>::denorm_min() * 64.0;
    knowns[j] = both ? 1 : 0;
    contendings[j] = 0;
    const double up = both ? estimate : estimate + bound;
    lows[j] = both ? estimate : estimate - bound;
    highs[j] = up;
    if (!both && !(std::isfinite(estimate) && std::isfinite(bound))) unbounded.push_back(j);
    if (top == n || up > top_high) {
      top = j;
      top_high = up;
    }
  }
  // With two targets a side's node-order sum reads only its rows off its centre, so neighbouring cuts
  // between which no such row crosses and no centre moves have the same sums: each run shares the
  // sums of its first cut. Found the first time a sum is wanted.
  std::vector<std::size_t> run;
  const auto find_runs = [&] {
    run.resize(n);
    for (std::size_t q = 0; q < n; ++q) run[q] = q;
    if (at_target_[0].empty() || kind_ == Kind::Huber) return;
    write_pending_places(buffers);
    // Rows of each target at each place in value order, then how many lie below each cut.
    std::array<std::vector<std::uint32_t>, 2> below;
    for (std::size_t list = 0; list < 2; ++list) {
      below[list].assign(k + 1, 0);
      for (std::uint32_t p : at_target_[list]) {
        if (place[p] >= 0) ++below[list][static_cast<std::size_t>(place[p]) + 1];
      }
      for (std::size_t i = 0; i < k; ++i) below[list][i + 1] += below[list][i];
    }
    for (std::size_t q = 1; q < n; ++q) {
      const bool same = below[0][distinct[q]] == below[0][distinct[q - 1]] &&
                        below[1][distinct[q]] == below[1][distinct[q - 1]] &&
                        left[q].centre == left[q - 1].centre && right[q].centre == right[q - 1].centre;
      if (same) run[q] = run[q - 1];
    }
  };
  const auto settle_at = [&](std::size_t j, double gain) {
    known[j] = 1;
    low[j] = gain;
    high[j] = gain;
  };
  // A pass over the node per call: the call may stop between them (the gain then reads as NaN).
  bool stopped = false;
  const auto exact_at = [&](std::size_t j) {
    if (known[j] != 0) return low[j];
    if (run.empty()) find_runs();
    if (known[j] == 0 && known[run[j]] != 0) settle_at(j, low[run[j]]);
    if (known[j] == 0) {
      stopped = stopped || !check_interrupt();
      if (stopped) return kNaN;
      write_pending_places(buffers);
      exact_gains(parent_loss, place, distinct, left, right, {&j, 1}, low);
      settle_at(j, low[j]);
    }
    settle_at(run[j], low[j]);
    return low[j];
  };
  const auto lower = [&](std::size_t j) { return low[j]; };
  const auto upper = [&](std::size_t j) { return high[j]; };
  // With an unbounded cut the first cut of the highest upper bound is found here instead. A cut whose
  // sum is NaN never wins: it is left out (2).
  if (!unbounded.empty()) {
    top = n;
    // The unbounded cuts are summed in cut order between the comparisons: a sum also serves the first
    // cut of its run, whose upper bound the later comparisons then read.
    std::size_t u = 0;
    for (std::size_t j = 0; j < n; ++j) {
      if (u < unbounded.size() && unbounded[u] == j) {
        ++u;
        if (std::isnan(exact_at(j))) {
          contending[j] = 2;
          continue;
        }
      }
      if (top == n || upper(j) > upper(top)) top = j;
    }
  }
  if (top == n || high[top] < useless_below) return std::nullopt;
  // Only the candidates near the top can decide the replacement rule: grown from the highest upper
  // bound until no more join, every candidate whose upper bound plus the tolerance reaches the lowest
  // lower bound among those already in. Every candidate left out loses to every one in, whatever the
  // order of offers. The rounds read the cuts whose upper bounds come near the top's lower bound,
  // gathered in one pass; only when the lowest lower bound falls below what that pass gathered do
  // they read every cut.
  std::vector<std::size_t>& near = buffers.near;
  const double start = low[top];
  const double reach = start - (16.0 * (high[top] - low[top]) + 64.0 * kChallengerMargin);
  near.clear();
  for (std::size_t j = 0; j < n; ++j) {
    if (contending[j] == 0 && !(high[j] + kChallengerMargin < reach)) near.push_back(j);
  }
  const auto grow = [&] {
    double lowest = start;
    for (bool grew = true; grew;) {
      grew = false;
      double next = lowest;
      for (std::size_t j : near) {
        if (contending[j] != 0 || high[j] + kChallengerMargin < lowest) continue;
        contending[j] = 1;
        next = std::min(next, low[j]);
        grew = true;
      }
      lowest = next;
    }
    return lowest;
  };
  if (!(grow() >= reach)) {
    near.clear();
    for (std::size_t j = 0; j < n; ++j) {
      if (contending[j] == 1) contending[j] = 0;
      if (contending[j] == 0) near.push_back(j);
    }
    grow();
  }
  std::vector<std::size_t>& contenders = buffers.contenders;
  contenders.clear();
  for (std::size_t j : near) {
    if (contending[j] == 1) contenders.push_back(j);
  }
  // The replacement rule among them in offer order: a challenger wins by more than the tolerance.
  // Where the bounds cannot tell, both gains are summed as the evaluator sums them.
  std::optional<std::size_t> best;
  for (std::size_t c = 0; c < contenders.size(); ++c) {
    const std::size_t j = contenders[c];
    if (!best) {
      best = j;
      continue;
    }
    const std::size_t b = *best;
    bool wins = false;
    if (lower(j) > upper(b) + kChallengerMargin) {
      wins = true;
    } else if (upper(j) <= lower(b) + kChallengerMargin) {
      wins = false;
    } else {
      if (known[j] == 0 && !stopped) {
        if (run.empty()) find_runs();
        // The candidates after it whose bounds reach the best's are likely to be summed too: they
        // share the pass over the node.
        std::vector<std::size_t> batch{j};
        for (std::size_t cc = c + 1; cc < contenders.size() && batch.size() < 32; ++cc) {
          const std::size_t jj = contenders[cc];
          if (known[jj] != 0 || run[jj] == run[batch.back()] || known[run[jj]] != 0) continue;
          if (upper(jj) > lower(b) + kChallengerMargin && lower(jj) <= upper(b) + kChallengerMargin) batch.push_back(jj);
        }
        if (known[run[j]] != 0) batch.clear();
        stopped = !check_interrupt();
        if (!stopped && !batch.empty()) {
          write_pending_places(buffers);
          exact_gains(parent_loss, place, distinct, left, right, batch, low);
          for (std::size_t q : batch) {
            settle_at(q, low[q]);
            settle_at(run[q], low[q]);
          }
        }
      }
      wins = exact_at(j) > exact_at(b) + kChallengerMargin;
    }
    if (wins) best = j;
  }
  if (!best || stopped) return std::nullopt;
  // Left unsettled, the winner's bounds stand for its gain.
  if (!settle && known[*best] == 0) return std::pair{*best, low[*best]};
  const double gain = exact_at(*best);
  if (std::isnan(gain)) return std::nullopt;
  return std::pair{*best, gain};
}

}  // namespace velquarion
