// The soft-routing screen of one feature: the grid of judged thresholds, the cells halved while
// their bounds reach the best, and the candidates left within reach.
#include "core/tree/builder/soft_screen.h"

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

#include "core/tree/builder/kernels.h"
#include "core/tree/builder/linear_band.h"
#include "core/tree/builder/midpoint.h"
#include "core/tree/routing.h"

namespace velquarion::screened {
namespace {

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

// A cell of the grid: the judged cuts `from` < `to` and the bound on the gain of every cut between
// them.
struct GridCell {
  std::size_t from;
  std::size_t to;
  double hi;
  bool fresh = false;  // halved off: its bound not yet known (a kept cell's never changes)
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
// bounds take in). `running` holds the other kernels' hard sides.
class BandedScreen {
 public:
  BandedScreen(std::span<const SortedEntry> entries, const Side& missing, const RunningSides* running,
               const LinearBand* linear, const GaussianBlocks* gaussian, std::span<const std::size_t> cuts,
               const TreeSettings& settings, const NodeScale& scale);

  // The first grid's judgements (taken from `memo` when it holds this grid's) and its cells.
  std::vector<GridCell> judge_grid(GridMemo* memo);
  // Halves the cells that reach the best until the high set is settled; true when the halving
  // stopped below `other_best` with the feature's own high set unsettled (the result is partial).
  bool refine(std::vector<GridCell>& cells, double other_best);
  // The judged candidates in threshold order into `out`, and the highest bound of a cell left
  // unjudged into `unjudged_hi`.
  void collect(std::span<const GridCell> cells, std::vector<Candidate>& out, double& unjudged_hi) const;

 private:
  // The feature's totals, from the running totals when there are any.
  void take_feature_totals();
  double threshold_of(std::size_t j) const {
    const std::size_t i = cuts_[j];
    return midpoint_threshold(entries_[i - 1].x, entries_[i].x);
  }
  std::pair<std::size_t, std::size_t> band_of(double t) const {
    const auto a_at = std::partition_point(entries_.begin(), entries_.end(),
                                           [&](const SortedEntry& e) { return e.x - t <= -bandwidth_; });
    const auto b_at =
        std::partition_point(a_at, entries_.end(), [&](const SortedEntry& e) { return e.x - t < bandwidth_; });
    return std::pair{static_cast<std::size_t>(a_at - entries_.begin()), static_cast<std::size_t>(b_at - entries_.begin())};
  }
  // A smooth kernel's judgement from its band rows [a, b) and their sums.
  void judge_smooth(Judged& out_j, double t, std::size_t a, std::size_t b, const BandSums& sums) const;
  // Up to kGroup smooth judgements whose bands lie close together, in one pass over their rows.
  void judge_group(std::span<const std::size_t> group) const;
  // The judgement of cut j.
  void judge(std::size_t j);
  // The linear kernel's judgement at t of the band rows [a, b), from its running totals.
  void judge_linear(Judged& out_j, double t, std::size_t a, std::size_t b) const;
  // Another kernel's judgement at t, its band rows [a, b) summed one by one.
  void judge_by_rows(Judged& out_j, double t, std::size_t a, std::size_t b) const;
  void judge_all(std::span<const std::size_t> picks);
  // The smooth kernels' picks in threshold order, in groups of up to kGroup within a quarter band of
  // the first: their bands share most rows, read once for the group.
  void judge_in_groups(std::span<const std::size_t> picks);
  // The largest S² / W of a side whose totals start at `near` (also its smallest weight) and grow
  // at most to `far`.
  double largest_square_ratio(const Side& near, const Side& far) const;
  double cell_by_means(const Judged& from, const Judged& to) const;
  // Upper bounds on Σ w and Σ w|z| between two positions, from the running totals before each.
  std::pair<double, double> range_sums(const std::array<double, 3>& before_p, const std::array<double, 3>& before_q) const;
  double cell_by_chord(std::size_t from_cut, std::size_t to_cut) const;
  GridCell cell(std::size_t from, std::size_t to) const;

  std::span<const SortedEntry> entries_;
  const Side& missing_;
  const RunningSides* running_;
  const LinearBand* linear_;
  const GaussianBlocks* gaussian_;
  std::span<const std::size_t> cuts_;
  const NodeScale& scale_;
  std::size_t m_;
  double bandwidth_;
  FuzzyKernel kernel_;
  bool smooth_;
  double inverse_bandwidth_;
  double w_total_ = 0.0;
  double q_total_ = 0.0;
  double a_total_ = 0.0;
  double z_max_ = 0.0;
  double drift_ = 0.0;
  double share_error_[3] = {0.0, 0.0, 0.0};
  double right_share_error_[3] = {0.0, 0.0, 0.0};
  // With the thread, as the entries are (the judgements run isolated); named by references, which
  // the pieces on other threads capture, where a thread_local name would be their own thread's.
  // `judged` is read only at the cuts in `judged_cuts`, each written by its judgement: the rest
  // keeps what earlier screens left, so that a screen costs its judgements, not its cuts.
  std::vector<Judged>& judged_;
  std::vector<std::size_t>& judged_cuts_;
  // The linear kernel's judgements run on this thread in threshold order, each band's edges found
  // from the last one's (they never move back as the threshold grows).
  std::size_t last_a_ = 0;
  std::size_t last_b_ = 0;
  // The cell bounds' errors of the sides' totals (see cell_by_means and cell_by_chord).
  double totals_error_;
  double abs_total_;
  double error_w_;
  double error_a_;
  double q_low_;
  bool shaped_;
  double curvature_bound_;
  double feature_w_;
  double feature_a_;
  double prefix_error_;
};

std::vector<Judged>& thread_judged() {
  thread_local std::vector<Judged> own_judged;
  return own_judged;
}

std::vector<std::size_t>& thread_judged_cuts() {
  thread_local std::vector<std::size_t> own_judged_cuts;
  return own_judged_cuts;
}

void BandedScreen::take_feature_totals() {
  if (running_ != nullptr) {
    w_total_ = running_->total().w;
    q_total_ = running_->total().q;
    a_total_ = running_->total().a;
    z_max_ = running_->z_max();
  } else if (linear_ != nullptr) {
    w_total_ = linear_->entry_total(0);
    a_total_ = linear_->entry_total(1);
    q_total_ = linear_->entry_total(2);
    z_max_ = linear_->z_max();
  } else {
    for (const SortedEntry& e : entries_) {
      w_total_ += e.w;
      q_total_ += e.w * e.z * e.z;
      a_total_ += e.w * std::fabs(e.z);
      z_max_ = std::max(z_max_, std::fabs(e.z));
    }
  }
}

BandedScreen::BandedScreen(std::span<const SortedEntry> entries, const Side& missing, const RunningSides* running,
                           const LinearBand* linear, const GaussianBlocks* gaussian, std::span<const std::size_t> cuts,
                           const TreeSettings& settings, const NodeScale& scale)
    : entries_(entries),
      missing_(missing),
      running_(running),
      linear_(linear),
      gaussian_(gaussian),
      cuts_(cuts),
      scale_(scale),
      m_(cuts.size()),
      bandwidth_(settings.fuzzy_bandwidth),
      kernel_(settings.fuzzy_kernel),
      smooth_(kernel_ == FuzzyKernel::Gaussian || kernel_ == FuzzyKernel::Exponential),
      inverse_bandwidth_(1.0 / bandwidth_),
      judged_(thread_judged()),
      judged_cuts_(thread_judged_cuts()) {
  // A computed membership strays from a monotone one by at most 8u, so a weight ω = fl(share · w)
  // falls short of its value at an earlier (left) or later (right) threshold by at most 32u·w; the
  // smaller weights then lower a side's deviation by at most Σ 32u·w·(z − c)², c within the rows'
  // range of z: at most 32u·(2·Σ w z² + 2·max z²·Σ w) over the band's rows (and 2% for the rounding
  // of these totals).
  take_feature_totals();
  drift_ = 1.02 * 32.0 * kUnitRoundoff * (2.0 * q_total_ + 2.0 * w_total_ * z_max_ * z_max_);
  // The gaussian and the exponential kernels' bands are summed with shares within kBandShareError
  // of routing's: each side's totals then lie within that times the band's Σ w, Σ w|z|, Σ w z² (at
  // most the feature's, widened for their rounding) of the totals with routing's shares.
  if (smooth_) {
    const double widen = 1.02 * kBandShareError;
    share_error_[0] = widen * w_total_;
    share_error_[1] = widen * a_total_;
    share_error_[2] = widen * q_total_;
  }
  // The right side's band totals are the band's less the left side's: each within γ(k + 8) of its
  // terms' exact sum times the feature's totals, so the right totals lie within 4·γ(k + 8) times
  // those (and the shares' error) of a sum of their own terms.
  for (int c = 0; c < 3; ++c) right_share_error_[c] = share_error_[c];
  if (smooth_) {
    const double difference = 1.02 * 4.0 * gamma(static_cast<double>(entries.size()) + 8.0);
    right_share_error_[0] += difference * w_total_;
    right_share_error_[1] += difference * a_total_;
    right_share_error_[2] += difference * q_total_;
  }
  if (judged_.size() < m_) judged_.resize(m_);
  judged_cuts_.clear();
  // Every total of the cell bounds strays from the real one by at most `totals_error` (its
  // rounding, the shares' error and the drift) times the feature's Σ w or Σ w|z|.
  totals_error_ = 1.05 * (gamma(static_cast<double>(entries.size() + missing.count) + 8.0) * (smooth_ ? 5.0 : 1.0) +
                          (smooth_ ? kBandShareError : 0.0) + 64.0 * kUnitRoundoff);
  abs_total_ = missing.a + a_total_;
  error_w_ = totals_error_ * (w_total_ + missing.w) * (1.0 + 4.0 * kUnitRoundoff);
  error_a_ = totals_error_ * abs_total_ * (1.0 + 4.0 * kUnitRoundoff);
  q_low_ = (q_total_ + missing.q) * (1.0 - gamma(static_cast<double>(entries.size() + missing.count) + 8.0)) *
           (1.0 - 4.0 * kUnitRoundoff);
  shaped_ = kernel_ == FuzzyKernel::Linear ? linear != nullptr : smooth_ && running != nullptr;
  curvature_bound_ = kernel_ == FuzzyKernel::Gaussian ? 3.125 : kernel_ == FuzzyKernel::Exponential ? 4.5 : 0.0;
  feature_w_ = (linear != nullptr ? linear->total(0) : w_total_ + missing.w) * (1.0 + 4.0 * kUnitRoundoff);
  feature_a_ = (linear != nullptr ? linear->total(1) : abs_total_) * (1.0 + 4.0 * kUnitRoundoff);
  prefix_error_ = 4.0 * gamma(static_cast<double>(entries.size()) + 4.0);
}

void BandedScreen::judge_smooth(Judged& out_j, double t, std::size_t a, std::size_t b, const BandSums& sums) const {
  out_j = Judged{};
  out_j.band_from = a;
  out_j.band_to = b;
  const Side before_a = running_->before(a);
  const Side before_b = running_->before(b);
  out_j.before_from = {before_a.w, before_a.a, before_a.q};
  out_j.before_to = {before_b.w, before_b.a, before_b.q};
  // Every band row has both shares above 0 (the membership is at least e^−3.125 inside).
  const std::uint64_t band_rows = b - a;
  const Side band_left{band_rows, sums.w, sums.s, sums.q, sums.a};
  const Side left = missing_.plus(before_a).plus(band_left);
  // The rows from a on less the band's left shares (the band's right shares are 1 less its left).
  const Side from_a = running_->from(a);
  const Side right{from_a.count, from_a.w - band_left.w, from_a.s - band_left.s, from_a.q - band_left.q,
                   from_a.a - band_left.a};
  out_j.left = left;
  out_j.right = right;
  out_j.left_loss = screened_loss(left);
  out_j.right_loss = screened_loss(right);
  const auto left_error = perturbed_loss_error(left.w, left.s, left.q, share_error_);
  const auto right_error = perturbed_loss_error(right.w, right.s, right.q, right_share_error_);
  out_j.left_error = left_error ? *left_error : kInfinity;
  out_j.right_error = right_error ? *right_error : kInfinity;
  if (auto bounds = screen_candidate(left, right, 0, scale_)) {
    const double widen = 1.02 * (out_j.left_error + out_j.right_error);
    out_j.candidate = Candidate{t, Screened{bounds->lo - widen, bounds->hi + widen, bounds->sure}};
  }
}

void BandedScreen::judge_group(std::span<const std::size_t> group) const {
  double t[kGroup];
  std::size_t a[kGroup];
  std::size_t b[kGroup];
  for (std::size_t l = 0; l < kGroup; ++l) {
    t[l] = threshold_of(group[std::min(l, group.size() - 1)]);
    std::tie(a[l], b[l]) = band_of(t[l]);
  }
  const GroupSums sums =
      kernel_ == FuzzyKernel::Gaussian
          ? smooth_group_sums<FuzzyKernel::Gaussian>(entries_, a[0], b[kGroup - 1], t, bandwidth_, inverse_bandwidth_)
          : smooth_group_sums<FuzzyKernel::Exponential>(entries_, a[0], b[kGroup - 1], t, bandwidth_,
                                                        inverse_bandwidth_);
  for (std::size_t l = 0; l < group.size(); ++l) judge_smooth(judged_[group[l]], t[l], a[l], b[l], sums.lane[l]);
}

void BandedScreen::judge(std::size_t j) {
  const std::size_t i = cuts_[j];
  const double t = midpoint_threshold(entries_[i - 1].x, entries_[i].x);
  // Rows before a are left whatever their membership, from b on right.
  const auto before_band = [&](const SortedEntry& e) { return e.x - t <= -bandwidth_; };
  const auto before_end = [&](const SortedEntry& e) { return e.x - t < bandwidth_; };
  const auto a_at = linear_ != nullptr ? gallop_forward(entries_.begin() + last_a_, entries_.end(), before_band)
                                       : std::partition_point(entries_.begin(), entries_.end(), before_band);
  const auto b_at = linear_ != nullptr
                        ? gallop_forward(std::max(a_at, entries_.begin() + last_b_), entries_.end(), before_end)
                        : std::partition_point(a_at, entries_.end(), before_end);
  const std::size_t a = static_cast<std::size_t>(a_at - entries_.begin());
  const std::size_t b = static_cast<std::size_t>(b_at - entries_.begin());
  if (linear_ != nullptr) {
    last_a_ = a;
    last_b_ = b;
  }
  Judged& out_j = judged_[j];
  out_j = Judged{};
  if (linear_ != nullptr) {
    judge_linear(out_j, t, a, b);
    return;
  }
  if (smooth_) {
    const BandSums sums = gaussian_ != nullptr                ? gaussian_->at(t, a, b)
                          : kernel_ == FuzzyKernel::Gaussian ? smooth_band_sums<FuzzyKernel::Gaussian>(entries_, a, b, t, inverse_bandwidth_)
                              : smooth_band_sums<FuzzyKernel::Exponential>(entries_, a, b, t, inverse_bandwidth_);
    judge_smooth(out_j, t, a, b, sums);
    return;
  }
  judge_by_rows(out_j, t, a, b);
}

void BandedScreen::judge_linear(Judged& out_j, double t, std::size_t a, std::size_t b) const {
  const SortedEntry* const a_at = entries_.data() + a;
  const SortedEntry* const b_at = entries_.data() + b;
  const double inner = linear_->inner();
  // The band's rows within 2⁻⁴⁰ of its edges are few, so they are found from the edges out.
  const auto a_inner = gallop_forward(a_at, b_at, [&](const SortedEntry& e) { return e.x - t <= -inner; });
  const auto b_inner = gallop_backward(a_inner, b_at, [&](const SortedEntry& e) { return e.x - t < inner; });
  const LinearBand::Sums sums = linear_->at(t, a, b, static_cast<std::size_t>(a_inner - entries_.data()),
                                            static_cast<std::size_t>(b_inner - entries_.data()), kernel_);
  const Side hard_left = linear_->hard_left(a, sums);
  const Side hard_right = linear_->hard_right(b);
  const Side left{hard_left.count + (b - a) - sums.left_zero, hard_left.w + sums.left[0], hard_left.s + sums.left[1],
                  hard_left.q + sums.left[2], 0.0};
  const Side right{hard_right.count + (b - a) - sums.right_zero, hard_right.w + sums.right[0],
                   hard_right.s + sums.right[1], hard_right.q + sums.right[2], 0.0};
  double error[3];
  for (int q = 0; q < 3; ++q) error[q] = sums.error[q] + linear_->hard_error(q);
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
  out_j.left_error = left_error ? *left_error + linear_->membership_error() : kInfinity;
  out_j.right_error = right_error ? *right_error + linear_->membership_error() : kInfinity;
  if (left.count >= scale_.min_rows && right.count >= scale_.min_rows) {
    const double gain = scale_.parent_loss - out_j.left_loss - out_j.right_loss;
    const double errors = out_j.left_error + out_j.right_error;
    const double bound = scale_.gain_error + 1.01 * (errors + 4.2 * kUnitRoundoff * errors);
    out_j.candidate = Candidate{t, Screened{gain - bound, gain + bound, true}};
  }
}

void BandedScreen::judge_by_rows(Judged& out_j, double t, std::size_t a, std::size_t b) const {
  Side left_band;
  Side right_band;
  // One loop per kernel, with the kernel's membership compiled in.
  const auto sum_band = [&]<FuzzyKernel K>() {
    for (std::size_t p = a; p < b; ++p) {
      const WeightPair pair = soft_weights_at(bandwidth_, K, entries_[p].x - t);
      if (pair.left > 0.0) left_band.add(pair.left * entries_[p].w, entries_[p].z);
      if (pair.right > 0.0) right_band.add(pair.right * entries_[p].w, entries_[p].z);
    }
  };
  switch (kernel_) {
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
  const Side left = missing_.plus(running_->before(a)).plus(left_band);
  const Side right = running_->from(b).plus(right_band);
  out_j.left = left;
  out_j.right = right;
  out_j.left_loss = screened_loss(left);
  out_j.right_loss = screened_loss(right);
  if (auto bounds = screen_candidate(left, right, 0, scale_)) out_j.candidate = Candidate{t, *bounds};
}

void BandedScreen::judge_all(std::span<const std::size_t> picks) {
  judged_cuts_.insert(judged_cuts_.end(), picks.begin(), picks.end());
  // The linear kernel's judgements read a few running totals each: far less than a hand-off.
  if (linear_ != nullptr) {
    std::vector<std::size_t> sorted(picks.begin(), picks.end());
    std::sort(sorted.begin(), sorted.end());
    last_a_ = 0;
    last_b_ = 0;
    for (std::size_t j : sorted) judge(j);
    return;
  }
  // Isolated, so that the waiting thread starts no other feature's screen over the per-thread
  // buffers this one holds.
  if (!smooth_ || gaussian_ != nullptr) {
    isolated_parallel_for_chunks(picks.size(), std::max<std::size_t>(1, picks.size() / 64),
                                 [&](std::size_t begin, std::size_t end) {
                                   for (std::size_t k = begin; k < end; ++k) judge(picks[k]);
                                 });
    return;
  }
  judge_in_groups(picks);
}

void BandedScreen::judge_in_groups(std::span<const std::size_t> picks) {
  std::vector<std::size_t> sorted(picks.begin(), picks.end());
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::size_t> group_start;
  for (std::size_t k = 0; k < sorted.size(); ++k) {
    const std::size_t first = group_start.empty() ? 0 : group_start.back();
    if (group_start.empty() || k - first == kGroup ||
        !(threshold_of(sorted[k]) - threshold_of(sorted[first]) <= 0.25 * bandwidth_)) {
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
}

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
double BandedScreen::largest_square_ratio(const Side& near, const Side& far) const {
  const Side& base = near;
  const double w_low = base.w - error_w_;
  if (!(w_low > 0.0)) return kInfinity;
  // The growth of Σ_{z>0} ω z and of Σ_{z<0} ω z from `near` to `far`, each (S ± A) / 2.
  const double up = 0.5 * ((far.s + far.a) - (near.s + near.a));
  const double down = 0.5 * ((far.s - far.a) - (near.s - near.a));
  const double s_high = base.s + std::max(up, 0.0) + 3.0 * error_a_;
  const double s_low = base.s + std::min(down, 0.0) - 3.0 * error_a_;
  const double square = std::max(s_high * s_high, s_low * s_low);
  return square / w_low;
}

double BandedScreen::cell_by_means(const Judged& from, const Judged& to) const {
  if (linear_ != nullptr) return kInfinity;  // no Σ ω|z| kept
  if (from.left.count == 0 && from.right.count == 0) return kInfinity;  // no totals kept
  if (to.left.count == 0 && to.right.count == 0) return kInfinity;
  const double left = largest_square_ratio(from.left, to.left);
  const double right = largest_square_ratio(to.right, from.right);
  const double bound = scale_.parent_loss - q_low_ + left + right;
  // The centred targets' own rounding moves a deviation by a few units of Q as well.
  return bound + 16.0 * kUnitRoundoff * (std::fabs(scale_.parent_loss) + q_low_ + left + right) + scale_.gain_error;
}

std::pair<double, double> BandedScreen::range_sums(const std::array<double, 3>& before_p,
                                                   const std::array<double, 3>& before_q) const {
  if (linear_ != nullptr) return linear_->range_sums(before_p, before_q);
  return std::pair{(before_q[0] - before_p[0] + prefix_error_ * feature_w_) * (1.0 + 4.0 * kUnitRoundoff),
                   (before_q[1] - before_p[1] + prefix_error_ * feature_a_) * (1.0 + 4.0 * kUnitRoundoff)};
}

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
double BandedScreen::cell_by_chord(std::size_t from_cut, std::size_t to_cut) const {
  if (!shaped_) return kInfinity;
  const Judged& from = judged_[from_cut];
  const Judged& to = judged_[to_cut];
  if (from.left.count == 0 && from.right.count == 0) return kInfinity;  // no totals kept
  if (to.left.count == 0 && to.right.count == 0) return kInfinity;
  // The rows in the band at both ends, [to.band_from, from.band_to), are in it all along.
  if (to.band_from > from.band_to) return kInfinity;
  const double ta = threshold_of(from_cut);
  const double tb = threshold_of(to_cut);
  const double width = (tb - ta) * (1.0 + 8.0 * kUnitRoundoff) + 8.0 * kUnitRoundoff * (std::fabs(ta) + std::fabs(tb) + bandwidth_);
  const double ratio = width * inverse_bandwidth_ * (1.0 + 4.0 * kUnitRoundoff);
  const double chord = curvature_bound_ * ratio * ratio * 0.125 * (1.0 + 8.0 * kUnitRoundoff);
  // Past a bandwidth a crossing row may pass from one half of the band to the other side.
  const double v = std::max(0.0, 1.0 - ratio - 1e-12);
  double crossing = 1.0;
  if (ratio < 1.0) {
    crossing = kernel_ == FuzzyKernel::Linear ? 0.5 * ratio * (1.0 + 4.0 * kUnitRoundoff)
               : kernel_ == FuzzyKernel::Gaussian ? 0.5 * (1.0 + 1e-12) * std::exp(-3.125 * v * v)
                                                  : 0.5 * (1.0 + 1e-12) * std::exp(-3.0 * v);
  }
  const auto inside = range_sums(to.before_from, from.before_to);
  const auto entering = range_sums(from.before_from, to.before_from);
  const auto leaving = range_sums(from.before_to, to.before_to);
  const double routing = totals_error_ + 130.0 * kUnitRoundoff;
  const double p_w = 1.0001 * (chord * inside.first + crossing * (entering.first + leaving.first) +
                               std::max(from.error_w, to.error_w) + routing * feature_w_);
  const double p_s = 1.0001 * (chord * inside.second + crossing * (entering.second + leaving.second) +
                               std::max(from.error_s, to.error_s) + routing * feature_a_);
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
  const double bound = scale_.parent_loss - q_low_ + largest;
  return bound + 16.0 * kUnitRoundoff * (std::fabs(scale_.parent_loss) + q_low_ + largest) + scale_.gain_error;
}

GridCell BandedScreen::cell(std::size_t from, std::size_t to) const {
  const double gain = scale_.parent_loss - judged_[from].left_loss - judged_[to].right_loss;
  const double shares = 1.02 * (judged_[from].left_error + judged_[to].right_error);
  const double monotone = gain + scale_.gain_error + 2.0 * drift_ + shares;
  return GridCell{from, to, std::min({monotone, cell_by_means(judged_[from], judged_[to]), cell_by_chord(from, to)})};
}

std::vector<GridCell> BandedScreen::judge_grid(GridMemo* memo) {
  constexpr std::size_t kGrid = 32;
  std::vector<std::size_t> picks;
  for (std::size_t g = 0; g <= kGrid; ++g) {
    const std::size_t j = (m_ - 1) * g / kGrid;
    if (picks.empty() || picks.back() != j) picks.push_back(j);
  }
  if (memo != nullptr && memo->cuts == m_ && memo->picks == picks) {
    for (std::size_t k = 0; k < picks.size(); ++k) {
      judged_[picks[k]] = memo->judged[k];
      judged_cuts_.push_back(picks[k]);
    }
  } else {
    judge_all(picks);
    if (memo != nullptr) {
      memo->cuts = m_;
      memo->picks = picks;
      memo->judged.clear();
      for (std::size_t j : picks) memo->judged.push_back(judged_[j]);
    }
  }
  std::vector<GridCell> cells;
  for (std::size_t k = 1; k < picks.size(); ++k) {
    if (picks[k] - picks[k - 1] >= 2) cells.push_back(cell(picks[k - 1], picks[k]));
  }
  return cells;
}

bool BandedScreen::refine(std::vector<GridCell>& cells, double other_best) {
  std::vector<std::size_t> picks;
  std::vector<Screened> bounds;
  std::vector<GridCell> next;
  // The cells are halved while they reach below the best lower bound by less than what the high
  // set's lowest bound usually lies below it; `floor`, once the high set is known, holds that bound.
  const double allowance = 4.0 * scale_.gain_error + 4.0 * kChallengerMargin;
  double floor = kInfinity;
  for (;;) {
    double best = -kInfinity;
    for (std::size_t j : judged_cuts_) {
      if (judged_[j].candidate) best = std::max(best, judged_[j].candidate->bounds.lo);
    }
    const double tau = std::min(std::max(best - allowance, other_best), floor);
    picks.clear();
    next.clear();
    for (const GridCell& c : cells) {
      if (!reaches(c.hi, tau)) {
        next.push_back(c);
        continue;
      }
      const std::size_t mid = c.from + (c.to - c.from) / 2;
      picks.push_back(mid);
      if (mid - c.from >= 2) next.push_back(GridCell{c.from, mid, kInfinity, true});
      if (c.to - mid >= 2) next.push_back(GridCell{mid, c.to, kInfinity, true});
    }
    if (!picks.empty()) {
      judge_all(picks);
      for (GridCell& c : next) {
        if (c.fresh) c = cell(c.from, c.to);
      }
      cells.swap(next);
      continue;
    }
    // No cell reaches τ: the high set of the judged candidates is final once no cell reaches its
    // lowest lower bound either.
    bounds.clear();
    double highest = -kInfinity;
    for (std::size_t j : judged_cuts_) {
      if (!judged_[j].candidate) continue;
      bounds.push_back(judged_[j].candidate->bounds);
      highest = std::max(highest, bounds.back().hi);
    }
    for (const GridCell& c : cells) highest = std::max(highest, c.hi);
    if (floor == kInfinity && !cells.empty() && !reaches(highest, other_best)) return true;
    const std::vector<std::uint8_t> marked = within_reach(bounds);
    double lowest = kInfinity;
    for (std::size_t e = 0; e < bounds.size(); ++e) {
      if (marked[e] != 0) lowest = std::min(lowest, bounds[e].lo);
    }
    if (bounds.empty()) lowest = -kInfinity;
    const bool settled = std::none_of(cells.begin(), cells.end(), [&](const GridCell& c) { return reaches(c.hi, lowest); });
    if (settled) return false;
    floor = lowest;
  }
}

void BandedScreen::collect(std::span<const GridCell> cells, std::vector<Candidate>& out, double& unjudged_hi) const {
  std::sort(judged_cuts_.begin(), judged_cuts_.end());
  for (std::size_t j : judged_cuts_) {
    if (judged_[j].candidate) out.push_back(*judged_[j].candidate);
  }
  for (const GridCell& c : cells) unjudged_hi = std::max(unjudged_hi, c.hi);
}

// The banded screen of a feature's cuts (see BandedScreen). `unjudged_hi` receives the highest
// bound of a cell left unjudged (−∞ when none). `other_best`, a bound the other features' winners
// reach, stops the halving of cells below it too; when every bound of the feature then stays out
// of its reach, the feature's own high set is left unsettled and the result is partial (returns
// false).
bool screen_banded_cuts(std::span<const SortedEntry> entries, const Side& missing, const RunningSides* running,
                        const LinearBand* linear, const GaussianBlocks* gaussian, std::span<const std::size_t> cuts,
                        const TreeSettings& settings, const NodeScale& scale, double other_best, GridMemo* memo,
                        std::vector<Candidate>& out, double& unjudged_hi) {
  unjudged_hi = -kInfinity;
  if (cuts.empty()) return true;
  BandedScreen screen(entries, missing, running, linear, gaussian, cuts, settings, scale);
  std::vector<GridCell> cells = screen.judge_grid(memo);
  const bool partial = screen.refine(cells, other_best);
  screen.collect(cells, out, unjudged_hi);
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

}  // namespace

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

}  // namespace velquarion::screened
