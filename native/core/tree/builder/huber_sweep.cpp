// The robust screen's Huber row sweep: a side estimated in full at anchor cuts and bounded from
// there at the cuts between, refined where the bounds leave a cut within reach of the best.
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

// One direction's pass of a Huber row sweep. Screening, each side is estimated in full at its
// anchors and bounded from them between; refining, only the wanted sides are estimated, and the
// pass stops at the last.
struct RobustScreen::HuberRowPass {
  HuberRowPass(const RobustScreen& screen, std::span<const Joining> joining, std::span<const std::int64_t> place,
               std::span<const std::size_t> cuts, std::span<SideEstimate> out, std::uint8_t* flags,
               std::vector<std::uint64_t>& words, std::vector<HuberSaved>& saved,
               std::vector<std::uint64_t>& saved_words, bool forward, bool screening, bool between)
      : screen(screen),
        joining(joining),
        place(place),
        cuts(cuts),
        out(out),
        flags(flags),
        words(words),
        sweep(screen, screen.by_rank_.size(), words),
        saved(saved),
        saved_words(saved_words),
        forward(forward),
        screening(screening),
        between(between),
        m(screen.y_.size()),
        k(joining.size()),
        n(cuts.size()),
        steps(n),
        first_wanted(n),
        moved(forward ? 0 : k),
        resume(saved.size()) {}

  // Refining: how far the pass goes, to the last wanted side; false when none is wanted.
  bool plan_refining() {
    steps = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if ((flags[forward ? i : n - 1 - i] & 2) == 0) continue;
      steps = i + 1;
      first_wanted = std::min(first_wanted, i);
    }
    return steps != 0;
  }

  void restore(std::size_t q) {
    std::copy_n(saved_words.begin() + static_cast<std::ptrdiff_t>(q * words.size()), words.size(), words.begin());
    sweep.restore(saved[q].state);
    moved = saved[q].moved;
  }

  // The side holds joining[0, moved) forward, joining[moved, k) backward; the sweep takes the rows
  // between `taken` and `moved` just before it is read. Refining resumes from the last state the
  // screening saved before the first wanted side.
  void start() {
    for (std::size_t q = 0; !screening && q < saved.size() && saved[q].at < first_wanted; ++q) resume = q;
    if (resume < saved.size()) {
      restore(resume);
      begin = saved[resume].at + 1;
    } else {
      if (!screening) {
        // While the side holds nothing, its cursors and band move for free: they start at the band
        // the screening found for the first wanted side, so that neither walks there over its rows.
        const double c = out[forward ? first_wanted : n - 1 - first_wanted].centre;
        const auto& y_by_rank = screen.y_by_rank_;
        const auto first = static_cast<std::size_t>(
            std::lower_bound(y_by_rank.begin(), y_by_rank.end(), c - screen.delta_) - y_by_rank.begin());
        const auto last = static_cast<std::size_t>(
            std::upper_bound(y_by_rank.begin(), y_by_rank.end(), c + screen.delta_) - y_by_rank.begin());
        sweep.cursors[0].at = first;
        sweep.cursors[1].at = last;
        sweep.band = {first, last};
      }
      for (std::size_t p = 0; forward && k < m && p < m; ++p) {
        if (place[p] < 0) {
          const Joining row{screen.w_[p], screen.y_[p], screen.rank_[p]};
          sweep.add_rows(&row, 1, false);
        }
      }
    }
    taken = moved;
  }

  // `after` (see HuberSweep::add_rows), when given, sees each row as it joins.
  template <class... After>
  void catch_up(After&&... after) {
    if (forward) {
      sweep.add_rows(joining.data() + taken, moved - taken, false, after...);
    } else {
      sweep.add_rows(joining.data() + moved, taken - moved, true, after...);
    }
    taken = moved;
  }

  void full_estimate(std::size_t j, std::array<double, 2>* slope) {
    moved = cuts[j];
    catch_up();
    sweep.settle_errors();
    out[j] = screen.estimate_side(sweep, forward ? m - k + cuts[j] : k - cuts[j], place, cuts[j], forward, slope);
    sweep.mark();
  }

  // Wanted sides lie in clusters: where the screening saved a state between the sweep and the next
  // wanted side, the sweep resumes from it rather than take every row up to there (a resumed state
  // bounds a side as validly as a continued one).
  void refine() {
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
  }

  // The screening: an anchor estimated in full, then the cuts of its stretch bounded from it. The
  // sweep is saved at an anchor every so many cuts, for the refining to resume from.
  void screen_cuts() {
    const std::size_t save_every = std::max<std::size_t>(1, n / kHuberSaves);
    std::size_t next_save = save_every;
    saved.clear();
    saved_words.clear();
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
      const std::size_t end = between ? std::min(steps, i + huber_stretch(sweep.sums().kept)) : i;
      if (i == end) continue;
      bound_stretch(i, end, anchor);
    }
  }

  // Between anchors a cut reads only the side's weight and weighted sums, the sweep's totals as its
  // rows join: each cut [i, end) of the stretch is bounded as the sweep takes the rows up to its
  // last, and `i` left at `end`.
  void bound_stretch(std::size_t& i, std::size_t end, HuberAnchor& anchor) {
    const std::size_t first = i;
    const double centre = anchor.centre;
    const double loss = anchor.loss;
    const double slope_at = anchor.slope;
    const double delta = screen.delta_;
    const double lambda = screen.lambda_;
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
      const double inner = std::min(a, delta);
      joined_loss += w * (inner * (a - 0.5 * inner));
      joined_slope += w * std::min(std::max(d, -delta), delta);
      const std::size_t jj = forward ? i : n - 1 - i;
      if ((forward ? taken + done : taken - done) != cuts[jj]) return;
      const double weight = sums.weight;
      const double c = weight > 0.0 ? sums.weighted / (lambda + weight) : 0.0;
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
        (std::abs(slope_at) + delta * (end_weight - start_weight + 2.0 * screen.gamma_ * end_weight)) * most_shift;
    anchor.curve = 0.5 * end_weight * (most_shift * most_shift);
    const double shared = screen.huber_between_bound(sweep.sums(), anchor);
    for (std::size_t q = first; q < i; ++q) {
      SideEstimate& e = out[forward ? q : n - 1 - q];
      e.bound = (e.bound + shared) * kDriftMargin;
      if (!usable(e.loss) || !usable(e.bound)) e.bound = std::numeric_limits<double>::infinity();
    }
  }

  void run() {
    if (!screening && !plan_refining()) return;
    start();
    if (screening) {
      screen_cuts();
    } else {
      refine();
    }
  }

  // After the screening: marks in `full` (2) the sides of the cuts whose bounds may reach the best,
  // to be estimated in full; the search then finds the other cuts out of reach with the looser
  // bounds. Reach: the least upper bound of a cut's two losses, beyond it as far as the search
  // looks for contenders around a cut estimated in full (whose bounds are taken as the tightest any
  // cut has). The pass that finds them also keeps the least lower bound of each of up to kRuns runs
  // of cuts (or that one is NaN, which no reach keeps out), so that only the runs within reach are
  // read again. Returns how many it marked.
  static std::size_t want_near_cuts(std::span<const SideEstimate> left, std::span<const SideEstimate> right,
                                    std::vector<std::uint8_t>& full) {
    const std::size_t n = left.size();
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
    return wanted;
  }

  const RobustScreen& screen;
  std::span<const Joining> joining;
  std::span<const std::int64_t> place;
  std::span<const std::size_t> cuts;
  std::span<SideEstimate> out;
  std::uint8_t* flags;
  std::vector<std::uint64_t>& words;
  HuberSweep sweep;
  std::vector<HuberSaved>& saved;
  std::vector<std::uint64_t>& saved_words;
  bool forward;
  bool screening;
  // With λ < 0 the centre's error grows as a side's weight falls toward −λ: every side is full.
  bool between;
  std::size_t m;
  std::size_t k;
  std::size_t n;
  std::size_t steps;
  std::size_t first_wanted;
  std::size_t moved;
  std::size_t begin = 0;  // the first cut this pass visits, in its order
  std::size_t taken = 0;
  std::size_t resume;
};

void RobustScreen::sweep_huber_rows(std::span<const Joining> joining, std::span<const std::int64_t> place,
                                    std::span<const std::size_t> cuts, std::span<SideEstimate> left,
                                    std::span<SideEstimate> right, Buffers& buffers) const {
  const std::size_t n = cuts.size();
  // Per cut, its left side's at [0, n) and its right side's at [n, 2n) (a byte each, as the two
  // directions may run at once): 1 once the side's estimate is full, 2 once it is wanted so.
  std::vector<std::uint8_t>& full = buffers.full;
  full.assign(2 * n, 0);
  const bool between = lambda_ >= 0.0;
  std::array<std::vector<HuberSaved>, 2> saves;
  const auto pass = [&](bool forward, bool screening) {
    HuberRowPass one(*this, joining, place, cuts, forward ? left : right, full.data() + (forward ? 0 : n),
                     forward ? buffers.words : buffers.right_words, saves[forward ? 0 : 1],
                     buffers.saved_words[forward ? 0 : 1], forward, screening, between);
    one.run();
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
  if (HuberRowPass::want_near_cuts(left, right, full) != 0) both(false);
}

}  // namespace velquarion
