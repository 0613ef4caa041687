// Leaf values and losses of row sets.
#include "core/tree/builder/gain.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/numeric/quantile.h"

namespace velquarion {
namespace {

// Copies the rows' targets and weights into two dense arrays, so that entry i of both belongs to
// rows[i], as weighted_quantile pairs them. It indexes `weights` directly, so an empty array
// standing for ones is not accepted here.
double rows_quantile(std::span<const double> targets, std::span<const double> weights,
                     RowSpan rows, double level) {
  std::vector<double> ys(rows.size());
  std::vector<double> ws(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ys[i] = targets[rows[i]];
    ws[i] = weights[rows[i]];
  }
  return weighted_quantile(ys, ws, level);
}

// rows_quantile read from the rows' target order: the same running sums, in the same order.
double ordered_quantile(std::span<const double> targets, std::span<const double> weights, RowSpan rows,
                        std::span<const std::uint32_t> order, double level, bool unit_weights) {
  // A NaN level passes through std::clamp unchanged. It would then fail every comparison below, or
  // reach an integer cast in unit_quantile_place, so it goes to weighted_quantile instead.
  if (std::isnan(level)) return rows_quantile(targets, weights, rows, level);
  if (order.empty()) return 0.0;
  if (unit_weights) {
    // Running sums of ones are counts, exact: the place is known without them.
    return targets[rows[order[unit_quantile_place(std::clamp(level, 0.0, 1.0), order.size()) - 1]]];
  }
  // `order` holds positions within `rows`, not dataset rows. Summing in the same order as the loop
  // below makes the last running sum equal `total` to the bit, so rounding cannot leave level 1
  // unreached. With targets 3, 1, 2, weights 1, 1, 2 and level 0.5, the order is 1, 2, 0, the
  // target 2, the running sums 1 then 3, and the result 2.
  double total = 0.0;
  for (std::uint32_t p : order) total += weights[rows[p]];
  const double target = std::clamp(level, 0.0, 1.0) * total;
  double running = 0.0;
  for (std::uint32_t p : order) {
    running += weights[rows[p]];
    if (running >= target) return targets[rows[p]];
  }
  // Reached when no comparison held, as when a NaN weight makes `total` NaN.
  return targets[rows.back()];
}

}  // namespace

std::size_t unit_quantile_place(double level, std::size_t count) {
  const double target = level * static_cast<double>(count);
  // Level 0 must still give place 1, since place 0 would wrap around when the caller subtracts 1.
  const std::size_t place = target <= 1.0 ? 1 : static_cast<std::size_t>(std::ceil(target));
  return std::min(place, count);
}

namespace {

void check_rows(std::span<const double> targets, std::span<const double> weights, RowSpan rows) {
  // The highest row alone is compared, a reduction without a branch that runs in vectors; the
  // offending row is looked for only when there is one.
  RowIndex highest = 0;
  for (const RowIndex row : rows) highest = std::max(highest, row);
  // With no rows `highest` stays 0, which would fail against empty targets, so emptiness is tested
  // first. Empty weights leave the targets as the only bound.
  if (rows.empty() || highest < (weights.empty() ? targets.size() : std::min(targets.size(), weights.size()))) return;
  for (std::size_t row : rows) {
    VQ_ASSERT(row < targets.size() && (weights.empty() || row < weights.size()), "row {} beyond {} targets / {} weights", row,
              targets.size(), weights.size());
  }
}

// Takes the deviations around the plain weighted mean, without the lambda that leaf_value adds.
// Targets 1 and 3 with weights 1 and 3 have mean 2.5 and deviation 2.25 + 0.75 = 3. It needs a
// real weight for each row.
double squared_deviation_of(std::span<const double> targets, std::span<const double> weights,
                            RowSpan rows) {
  if (rows.empty()) return 0.0;
  double w_sum = 0.0;
  for (std::size_t row : rows) w_sum += weights[row];
  // Avoids dividing by zero. A NaN sum fails this test and carries through to the result.
  if (w_sum <= 0.0) return 0.0;
  double wy_sum = 0.0;
  for (std::size_t row : rows) wy_sum += weights[row] * targets[row];
  const double mean = wy_sum / w_sum;
  double deviation = 0.0;
  for (std::size_t row : rows) {
    const double d = targets[row] - mean;
    deviation += weights[row] * (d * d);
  }
  return deviation;
}

}  // namespace

// The L1 and quantile losses ignore `totals` and read the rows. The others, Huber included, take
// the weighted mean shrunk by lambda: targets 2 and 4 with unit weights and lambda 1 give 6 / 3 =
// 2. `totals`, when given, must cover exactly `rows`, as nothing here compares them.
double leaf_value(const TreeSettings& settings, std::span<const double> targets, std::span<const double> weights,
                  RowSpan rows, const std::optional<NodeTotals>& totals, std::span<const std::uint32_t> target_order,
                  bool unit_weights) {
  check_rows(targets, weights, rows);
  const auto quantile_of = [&](double level) {
    return target_order.empty() ? rows_quantile(targets, weights, rows, level)
                                : ordered_quantile(targets, weights, rows, target_order, level, unit_weights);
  };
  if (std::holds_alternative<L1Loss>(settings.loss)) return quantile_of(0.5);
  if (const auto* quantile = std::get_if<QuantileLossConfig>(&settings.loss)) return quantile_of(quantile->alpha);
  double w_sum = 0.0;
  double wy_sum = 0.0;
  if (totals) {
    w_sum = totals->weight_sum;
    wy_sum = totals->weighted_sum;
  } else {
    for (std::size_t row : rows) {
      w_sum += row_weight(weights, row);
      wy_sum += row_weight(weights, row) * targets[row];
    }
  }
  // NaN > 0.0 is false, so without this line a NaN weight sum would turn into an ordinary leaf
  // value of 0.
  if (std::isnan(w_sum)) return w_sum;
  return w_sum > 0.0 ? wy_sum / (constant_lambda(settings) + w_sum) : 0.0;
}

// Returns a weighted sum, not a mean, so losses of disjoint row sets can be added. The residual is
// target minus value, and its sign matters to the pinball loss.
double loss_at_value(const TreeSettings& settings, std::span<const double> targets, std::span<const double> weights,
                     RowSpan rows, double value) {
  check_rows(targets, weights, rows);
  double loss = 0.0;
  if (std::holds_alternative<L1Loss>(settings.loss)) {
    for (std::size_t row : rows) loss += row_weight(weights, row) * std::abs(targets[row] - value);
  } else if (const auto* h = std::get_if<HuberLossConfig>(&settings.loss)) {
    for (std::size_t row : rows) loss += row_weight(weights, row) * huber_loss(h->delta, targets[row] - value);
  } else if (const auto* q = std::get_if<QuantileLossConfig>(&settings.loss)) {
    for (std::size_t row : rows) loss += row_weight(weights, row) * pinball(q->alpha, targets[row] - value);
  } else {
    for (std::size_t row : rows) {
      const double d = targets[row] - value;
      loss += row_weight(weights, row) * (d * d);
    }
  }
  return loss;
}

// Each loss is measured around its own centre: the quantile for L1 and quantile losses,
// leaf_value's shrunk mean for Huber, and the unshrunk mean for squared error, whose result
// therefore does not depend on lambda.
double node_loss(const TreeSettings& settings, std::span<const double> targets, std::span<const double> weights,
                 RowSpan rows, std::span<const std::uint32_t> target_order, bool unit_weights) {
  if (rows.empty()) return 0.0;
  check_rows(targets, weights, rows);
  // The loss around the order's quantile adds the terms of median_leaf_value and quantile_leaf_value
  // in their order.
  if (!target_order.empty() && (std::holds_alternative<L1Loss>(settings.loss) ||
                                std::holds_alternative<QuantileLossConfig>(settings.loss))) {
    return loss_at_value(settings, targets, weights, rows,
                         leaf_value(settings, targets, weights, rows, std::nullopt, target_order, unit_weights));
  }
  if (std::holds_alternative<L1Loss>(settings.loss)) return median_leaf_value(targets, weights, rows);
  if (const auto* q = std::get_if<QuantileLossConfig>(&settings.loss)) {
    return quantile_leaf_value(targets, weights, rows, q->alpha);
  }
  if (std::holds_alternative<HuberLossConfig>(settings.loss)) {
    // No totals are passed, so leaf_value sums the rows again before the loss pass.
    return loss_at_value(settings, targets, weights, rows, leaf_value(settings, targets, weights, rows));
  }
  return squared_deviation_of(targets, weights, rows);
}

// Takes no settings, so the result is the squared deviation whatever loss the tree is grown under.
double weighted_squared_deviation(std::span<const double> targets, std::span<const double> weights,
                                  RowSpan rows) {
  check_rows(targets, weights, rows);
  return squared_deviation_of(targets, weights, rows);
}

}  // namespace velquarion
