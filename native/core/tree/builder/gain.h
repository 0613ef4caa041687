// The arithmetic every part of the tree learner agrees on: the value of a leaf for each loss, the
// loss of a row set at a value and under its own best constant (which defines split gain), and the
// weighted squared deviation. Used by leaf construction, candidate evaluation and the split search.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/tree/builder/row_list.h"
#include "core/tree/builder/node_totals.h"
#include "core/tree/builder/tree_settings.h"

namespace velquarion {

// The unit roundoff of double arithmetic: one rounded operation errs by at most this fraction of its
// result. The screened searches bound their running totals' distance from the node-order sums with it.
inline constexpr double kUnitRoundoff = 0x1p-53;

// The Huber loss of the residual d. Both forms are worked out and one is taken by its bits, not by a
// branch: over rows in no pattern, a branch on the band's edge is mispredicted at every other row.
//
// Every search and leaf adds these very terms, so that a candidate's loss keeps the bits its leaf's
// has.
inline double huber_loss(double delta, double d) {
  const double a = std::abs(d);
  const double inside = 0.5 * (d * d);
  const double outside = (a - 0.5 * delta) * delta;
  const std::uint64_t mask = std::uint64_t{0} - static_cast<std::uint64_t>(a <= delta);
  return std::bit_cast<double>((std::bit_cast<std::uint64_t>(inside) & mask) |
                               (std::bit_cast<std::uint64_t>(outside) & ~mask));
}

// The pinball loss at level alpha of the residual d.
inline double pinball(double alpha, double d) { return d >= 0.0 ? alpha * d : (alpha - 1.0) * d; }

// The 1-based place in target order at which `count` weights of 1 first reach `level` (in [0, 1])
// of their total: the running sum after k of them is k exactly.
std::size_t unit_quantile_place(double level, std::size_t count);

// The unclamped leaf value of `rows`: the weighted median (L1) or `alpha` quantile (Quantile) of
// their (y, w); S / (λc + W) for L2, LogL2 and Huber, from `totals` when given, else from the
// rows (0 when W ≤ 0, NaN when W is NaN). `target_order`, when given, lists the positions in `rows`
// of every row of positive weight, ascending by target, ties in row order (every target and weight
// finite): the quantiles are then read from it instead of sorting. `unit_weights`: every weight is
// 1, so that the running sums of weights in that order are counts.
double leaf_value(const TreeSettings& settings, std::span<const double> targets, std::span<const double> weights,
                  RowSpan rows, const std::optional<NodeTotals>& totals = std::nullopt,
                  std::span<const std::uint32_t> target_order = {}, bool unit_weights = false);

// Σ w·loss(y − value) over `rows` for the settings' loss (squared, absolute, Huber, pinball).
double loss_at_value(const TreeSettings& settings, std::span<const double> targets, std::span<const double> weights,
                     RowSpan rows, double value);

// The loss of `rows` under the constant its loss prefers (the median, the quantile, the Huber leaf
// value, or the weighted mean without λc); 0 for no rows. `target_order` and `unit_weights` as for
// leaf_value.
double node_loss(const TreeSettings& settings, std::span<const double> targets, std::span<const double> weights,
                 RowSpan rows, std::span<const std::uint32_t> target_order = {}, bool unit_weights = false);

// Σ w·(y − m)² with m the weighted mean; 0 when Σ w ≤ 0 or there are no rows (a NaN weight sum
// counts as positive).
double weighted_squared_deviation(std::span<const double> targets, std::span<const double> weights,
                                  RowSpan rows);

}  // namespace velquarion
