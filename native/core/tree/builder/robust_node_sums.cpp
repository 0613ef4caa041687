// The robust screen's node-order sums, as the candidate evaluator adds them: a side's exact
// quantile, the Huber centres, each side's loss, the gains of the cuts left within reach and the
// settled split's sums.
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

}  // namespace velquarion
