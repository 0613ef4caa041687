// Weighted quantiles and the losses around them.
#include "core/numeric/quantile.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "common/error.h"

namespace velquarion {
namespace {

// The rows' (y, w) pairs, as weighted_quantile reads them.
double rows_quantile(std::span<const double> targets, std::span<const double> weights,
                     std::span<const std::uint32_t> rows, double alpha) {
  std::vector<double> ys(rows.size());
  std::vector<double> ws(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::size_t row = rows[i];
    VQ_ASSERT(row < targets.size() && row < weights.size(), "row {} beyond {} targets / {} weights", row,
              targets.size(), weights.size());
    ys[i] = targets[row];
    ws[i] = weights[row];
  }
  return weighted_quantile(ys, ws, alpha);
}

double pinball(double alpha, double d) { return d >= 0.0 ? alpha * d : (alpha - 1.0) * d; }

}  // namespace

double weighted_quantile(std::span<const double> values, std::span<const double> weights, double alpha) {
  if (values.empty()) return 0.0;
  const std::size_t n = std::min(values.size(), weights.size());
  std::vector<std::pair<double, double>> pairs;
  pairs.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double w = weights[i];
    if (std::isfinite(values[i]) && std::isfinite(w) && w > 0.0) pairs.emplace_back(values[i], w);
  }
  if (pairs.empty()) return 0.0;
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The total is summed in the order of the running sum, so that a level of 1 is always reached.
  double total = 0.0;
  for (const auto& pair : pairs) total += pair.second;
  const double level = std::isnan(alpha) ? alpha : std::clamp(alpha, 0.0, 1.0);
  const double target = level * total;
  double running = 0.0;
  for (const auto& [value, weight] : pairs) {
    running += weight;
    if (running >= target) return value;
  }
  return values.back();
}

double median_leaf_value(std::span<const double> targets, std::span<const double> weights,
                         std::span<const std::uint32_t> rows) {
  if (rows.empty()) return 0.0;
  const double q = rows_quantile(targets, weights, rows, 0.5);
  double loss = 0.0;
  for (std::size_t row : rows) loss += weights[row] * std::abs(targets[row] - q);
  return loss;
}

double quantile_leaf_value(std::span<const double> targets, std::span<const double> weights,
                           std::span<const std::uint32_t> rows, double alpha) {
  if (rows.empty()) return 0.0;
  const double q = rows_quantile(targets, weights, rows, alpha);
  double loss = 0.0;
  for (std::size_t row : rows) loss += weights[row] * pinball(alpha, targets[row] - q);
  return loss;
}

}  // namespace velquarion
