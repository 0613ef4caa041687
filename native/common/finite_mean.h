// A mean of terms summed in their order, finite whenever the mean itself is: finite terms whose sum
// passes the float range (two of 1e308) are summed again at a power-of-two scale small enough that
// no partial sum can overflow, and the scale is undone after the division. Scaling by a power of
// two is exact, so the mean is the plain formula's as if the float range had no top (dividing each
// term first instead, three terms of 1.797e308 still overflowed). Only a sum that overflowed is
// taken again, so every ordinary mean keeps the plain formula's bits; a term that is itself
// infinite leaves the mean infinite.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>

namespace velquarion {

// Σ t / divisor over `count` terms whose plain sum passed the float range, from
// `scaled_sum(scale)`: the sum, in the caller's order, of scale(t) over the terms. `divisor` is at
// least the number of nonzero terms (the callers divide by counts or by total weights), so the mean
// lies within the terms' range: a result that rounding alone pushes past the top is the largest
// finite value.
template <class ScaledSum>
double rescaled_mean(std::size_t count, double divisor, const ScaledSum& scaled_sum) {
  // 2^k ≥ 2 · count: every partial sum of finite terms stays within half the range.
  const int k = static_cast<int>(std::bit_width(count)) + 1;
  const double scaled = scaled_sum([k](double t) { return std::ldexp(t, -k); });
  const double mean = std::ldexp(scaled / divisor, k);
  if (std::isinf(mean) && std::isfinite(scaled)) return std::copysign(std::numeric_limits<double>::max(), mean);
  return mean;
}

// Σ term(i) / divisor over [0, n), summed in index order from `start` (−0.0 keeps a mean of −0.0
// terms negative).
template <class Term>
double mean_in_order(std::size_t n, double divisor, const Term& term, double start = 0.0) {
  double sum = start;
  for (std::size_t i = 0; i < n; ++i) sum += term(i);
  if (std::isfinite(sum)) return sum / divisor;
  return rescaled_mean(n, divisor, [&](const auto& scale) {
    double scaled = 0.0;
    for (std::size_t i = 0; i < n; ++i) scaled += scale(term(i));
    return scaled;
  });
}

// The root mean square of `count` values (1 when none), which `visit(add)` passes to `add` in
// order. Finite values whose squares overflow or fall below the normal range are summed again as
// shares of the largest, so the result is the representable value it is; otherwise it is the plain
// formula's, bit for bit.
template <class Visit>
double root_mean_square(std::size_t count, const Visit& visit) {
  double sum = 0.0;
  double largest = 0.0;
  visit([&](double value) {
    sum += value * value;
    largest = std::max(largest, std::fabs(value));
  });
  const double n = static_cast<double>(std::max<std::size_t>(count, 1));
  if (std::isfinite(largest) && largest > 0.0 && (std::isinf(sum) || sum < 0x1p-1000)) {
    double scaled = 0.0;
    visit([&](double value) {
      const double ratio = value / largest;
      scaled += ratio * ratio;
    });
    return largest * std::sqrt(scaled / n);
  }
  return std::sqrt(sum / n);
}

}  // namespace velquarion
