// The robust screen's entries for a feature's cuts: the cut the evaluator's replacement rule keeps
// among those offered, from the sweeps' estimates, with only the cuts within reach of the best
// summed again in node order.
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

// best_cut's choice among the swept cuts. Each distinct cut's gain as the running totals bound it
// from below and above, and once known (in `known`), as the evaluator sums it, both bounds then the
// sum. A cut whose estimate has no bound is summed first; one whose sum is NaN never wins and reads
// NaN bounds, which no comparison lets in.
struct RobustScreen::CutChoice {
  CutChoice(const RobustScreen& screen, double parent_loss, std::span<const std::int64_t> place,
            std::span<const std::size_t> distinct, std::size_t values, Buffers& buffers)
      : screen(screen),
        parent_loss(parent_loss),
        place(place),
        distinct(distinct),
        buffers(buffers),
        k(values),
        n(distinct.size()),
        low(buffers.low),
        high(buffers.high),
        known(buffers.known),
        contending(buffers.contending) {}

  // One pass over the sides' estimates, which the sweeps have just written out of cache: the bounds,
  // the unbounded cuts, `contending` cleared, and, while every cut is bounded, the first cut of the
  // highest upper bound (n when there is none).
  std::size_t bound_cuts() {
    std::vector<std::size_t>& unbounded = buffers.unbounded;
    low.resize(n);
    high.resize(n);
    known.resize(n);
    unbounded.clear();
    contending.resize(n);
    std::size_t top = n;
    double top_high = 0.0;
    // Through plain pointers: each byte stored may alias any vector's own fields, which the loop would
    // otherwise read again after every store.
    const SideEstimate* const lefts = buffers.left.data();
    const SideEstimate* const rights = buffers.right.data();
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
    return top;
  }

  // With two targets a side's node-order sum reads only its rows off its centre, so neighbouring cuts
  // between which no such row crosses and no centre moves have the same sums: each run shares the
  // sums of its first cut. Found the first time a sum is wanted.
  void find_runs() {
    run.resize(n);
    for (std::size_t q = 0; q < n; ++q) run[q] = q;
    if (screen.at_target_[0].empty() || screen.kind_ == Kind::Huber) return;
    write_pending_places(buffers);
    // Rows of each target at each place in value order, then how many lie below each cut.
    std::array<std::vector<std::uint32_t>, 2> below;
    for (std::size_t list = 0; list < 2; ++list) {
      below[list].assign(k + 1, 0);
      for (std::uint32_t p : screen.at_target_[list]) {
        if (place[p] >= 0) ++below[list][static_cast<std::size_t>(place[p]) + 1];
      }
      for (std::size_t i = 0; i < k; ++i) below[list][i + 1] += below[list][i];
    }
    const std::vector<SideEstimate>& left = buffers.left;
    const std::vector<SideEstimate>& right = buffers.right;
    for (std::size_t q = 1; q < n; ++q) {
      const bool same = below[0][distinct[q]] == below[0][distinct[q - 1]] &&
                        below[1][distinct[q]] == below[1][distinct[q - 1]] &&
                        left[q].centre == left[q - 1].centre && right[q].centre == right[q - 1].centre;
      if (same) run[q] = run[q - 1];
    }
  }

  void settle_at(std::size_t j, double gain) {
    known[j] = 1;
    low[j] = gain;
    high[j] = gain;
  }

  // The node-order gains of `which`, each settled with the first cut of its run.
  void sum_exactly(std::span<const std::size_t> which) {
    write_pending_places(buffers);
    screen.exact_gains(parent_loss, place, distinct, buffers.left, buffers.right, which, low);
    for (std::size_t q : which) {
      settle_at(q, low[q]);
      settle_at(run[q], low[q]);
    }
  }

  // A pass over the node per call: the call may stop between them (the gain then reads as NaN).
  double exact_at(std::size_t j) {
    if (known[j] != 0) return low[j];
    if (run.empty()) find_runs();
    if (known[j] == 0 && known[run[j]] != 0) settle_at(j, low[run[j]]);
    if (known[j] == 0) {
      stopped = stopped || !check_interrupt();
      if (stopped) return kNaN;
      write_pending_places(buffers);
      screen.exact_gains(parent_loss, place, distinct, buffers.left, buffers.right, {&j, 1}, low);
      settle_at(j, low[j]);
    }
    settle_at(run[j], low[j]);
    return low[j];
  }

  // With an unbounded cut the first cut of the highest upper bound is found here instead. A cut whose
  // sum is NaN never wins: it is left out (2). The unbounded cuts are summed in cut order between the
  // comparisons: a sum also serves the first cut of its run, whose upper bound the later comparisons
  // then read.
  std::size_t top_with_unbounded() {
    const std::vector<std::size_t>& unbounded = buffers.unbounded;
    std::size_t top = n;
    std::size_t u = 0;
    for (std::size_t j = 0; j < n; ++j) {
      if (u < unbounded.size() && unbounded[u] == j) {
        ++u;
        if (std::isnan(exact_at(j))) {
          contending[j] = 2;
          continue;
        }
      }
      if (top == n || high[j] > high[top]) top = j;
    }
    return top;
  }

  // Only the candidates near the top can decide the replacement rule: grown from the highest upper
  // bound until no more join, every candidate whose upper bound plus the tolerance reaches the lowest
  // lower bound among those already in. Every candidate left out loses to every one in, whatever the
  // order of offers. The rounds read the cuts whose upper bounds come near the top's lower bound,
  // gathered in one pass; only when the lowest lower bound falls below what that pass gathered do
  // they read every cut. The contenders into buffers.contenders, in cut order.
  void gather_contenders(std::size_t top) {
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
  }

  // Whether contender c beats the best so far, b. Where the bounds cannot tell, both gains are
  // summed as the evaluator sums them; the contenders after c whose bounds reach the best's are
  // likely to be summed too, and share the pass over the node.
  bool beats(std::size_t c, std::size_t b) {
    const std::vector<std::size_t>& contenders = buffers.contenders;
    const std::size_t j = contenders[c];
    if (low[j] > high[b] + kChallengerMargin) return true;
    if (high[j] <= low[b] + kChallengerMargin) return false;
    if (known[j] == 0 && !stopped) {
      if (run.empty()) find_runs();
      std::vector<std::size_t> batch{j};
      for (std::size_t cc = c + 1; cc < contenders.size() && batch.size() < 32; ++cc) {
        const std::size_t jj = contenders[cc];
        if (known[jj] != 0 || run[jj] == run[batch.back()] || known[run[jj]] != 0) continue;
        if (high[jj] > low[b] + kChallengerMargin && low[jj] <= high[b] + kChallengerMargin) batch.push_back(jj);
      }
      if (known[run[j]] != 0) batch.clear();
      stopped = !check_interrupt();
      if (!stopped && !batch.empty()) sum_exactly(batch);
    }
    return exact_at(j) > exact_at(b) + kChallengerMargin;
  }

  // The replacement rule among the contenders in offer order: a challenger wins by more than the
  // tolerance.
  std::optional<std::size_t> replacement_winner() {
    const std::vector<std::size_t>& contenders = buffers.contenders;
    std::optional<std::size_t> best;
    for (std::size_t c = 0; c < contenders.size(); ++c) {
      if (!best || beats(c, *best)) best = contenders[c];
    }
    return best;
  }

  static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const RobustScreen& screen;
  double parent_loss;
  std::span<const std::int64_t> place;
  std::span<const std::size_t> distinct;
  Buffers& buffers;
  std::size_t k;
  std::size_t n;
  std::vector<double>& low;
  std::vector<double>& high;
  std::vector<std::uint8_t>& known;
  std::vector<std::uint8_t>& contending;
  std::vector<std::size_t> run;
  bool stopped = false;
};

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
  CutChoice choice(*this, parent_loss, place, distinct, k, buffers);
  std::size_t top = choice.bound_cuts();
  if (!buffers.unbounded.empty()) top = choice.top_with_unbounded();
  if (top == n || buffers.high[top] < useless_below) return std::nullopt;
  choice.gather_contenders(top);
  const std::optional<std::size_t> best = choice.replacement_winner();
  if (!best || choice.stopped) return std::nullopt;
  // Left unsettled, the winner's bounds stand for its gain.
  if (!settle && buffers.known[*best] == 0) return std::pair{*best, buffers.low[*best]};
  const double gain = choice.exact_at(*best);
  if (std::isnan(gain)) return std::nullopt;
  return std::pair{*best, gain};
}

}  // namespace velquarion
