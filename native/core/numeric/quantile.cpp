// Weighted quantiles and the losses around them.
#include "core/numeric/quantile.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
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

// Whether the weights are integer multiples of one power of two whose total stays below 2^53 of
// them: every running sum is then exact, in whatever order it adds them.
bool weights_add_exactly(const std::vector<std::pair<double, double>>& pairs, double* total) {
  int lowest = std::numeric_limits<int>::max();
  double sum = 0.0;
  for (const auto& pair : pairs) {
    lowest = std::min(lowest, lowest_set_bit_exponent(pair.second));
    sum += pair.second;
  }
  *total = sum;
  return lowest + 53 < 1000 && sum * (1.0 + 1e-6) < std::ldexp(1.0, lowest + 53);
}

// The value at which the sorted pairs' running weight first reaches `target`, found by three-way
// partitions instead of a sort: with weights that add exactly, the running sum before any place is
// the exact weight of the smaller values, which the partitions know. None when it is never reached.
std::optional<double> select_quantile(std::vector<std::pair<double, double>>& pairs, double target) {
  std::size_t lo = 0;
  std::size_t hi = pairs.size();
  double before = 0.0;  // the weight of the values below the range, short of the target
  while (hi - lo > 16) {
    const double a = pairs[lo].first;
    const double b = pairs[lo + (hi - lo) / 2].first;
    const double c = pairs[hi - 1].first;
    const double pivot = std::max(std::min(a, b), std::min(std::max(a, b), c));
    const auto middle = std::partition(pairs.begin() + static_cast<std::ptrdiff_t>(lo),
                                       pairs.begin() + static_cast<std::ptrdiff_t>(hi),
                                       [&](const auto& p) { return p.first < pivot; });
    const auto upper = std::partition(middle, pairs.begin() + static_cast<std::ptrdiff_t>(hi),
                                      [&](const auto& p) { return p.first == pivot; });
    const auto below_end = static_cast<std::size_t>(middle - pairs.begin());
    const auto equal_end = static_cast<std::size_t>(upper - pairs.begin());
    double below = 0.0;
    for (std::size_t i = lo; i < below_end; ++i) below += pairs[i].second;
    if (below_end > lo && before + below >= target) {
      hi = below_end;
      continue;
    }
    double equal = 0.0;
    for (std::size_t i = below_end; i < equal_end; ++i) equal += pairs[i].second;
    if (before + below + equal >= target) return pivot;
    before += below + equal;
    lo = equal_end;
  }
  std::sort(pairs.begin() + static_cast<std::ptrdiff_t>(lo), pairs.begin() + static_cast<std::ptrdiff_t>(hi),
            [](const auto& x, const auto& y) { return x.first < y.first; });
  for (std::size_t i = lo; i < hi; ++i) {
    before += pairs[i].second;
    if (before >= target) return pairs[i].first;
  }
  return std::nullopt;
}

}  // namespace

int lowest_set_bit_exponent(double w) {
  const auto bits = std::bit_cast<std::uint64_t>(w);
  const int exponent = static_cast<int>((bits >> 52) & 0x7ff);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  if (exponent == 0) return -1074 + std::countr_zero(mantissa);
  mantissa |= std::uint64_t{1} << 52;
  return exponent - 1075 + std::countr_zero(mantissa);
}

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
  double exact_total = 0.0;
  if (weights_add_exactly(pairs, &exact_total)) {
    const double level = std::isnan(alpha) ? alpha : std::clamp(alpha, 0.0, 1.0);
    const double target = level * exact_total;
    const std::optional<double> found = select_quantile(pairs, target);
    if (!found) return values.back();
    if (*found != 0.0) return *found;
    // −0 and +0 tie, and the sorted scan meets them in their given order: the one it stops at.
    double before = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      if (std::isfinite(values[i]) && std::isfinite(weights[i]) && weights[i] > 0.0 && values[i] < 0.0) {
        before += weights[i];
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (values[i] != 0.0 || !(std::isfinite(weights[i]) && weights[i] > 0.0)) continue;
      before += weights[i];
      if (before >= target) return values[i];
    }
    return *found;
  }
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
