// The mean, mean absolute value and root mean square of a list of errors, finite whenever the
// figure itself is: summed plainly, and relative to the largest magnitude where a plain sum
// overflows, so that only a figure past the float range is not finite; squares that all fall
// below the normal range (errors under about 1e-154) are also taken relative to the largest, so
// that a tiny error keeps its root mean square instead of rounding it to 0.
#pragma once

#include <cmath>
#include <limits>
#include <span>

namespace velquarion {

struct ErrorMoments {
  double mean = 0.0;
  double mean_absolute = 0.0;
  double root_mean_square = 0.0;
};

// The figures over `n` values, of which `errors` are the ones that count (a report that divides
// by a row's length though fewer values were compared); a non-finite error gives non-finite figures.
inline ErrorMoments error_moments(std::span<const double> errors, double n) {
  double sum = 0.0, absolute = 0.0, squares = 0.0, largest = 0.0;
  for (const double e : errors) {
    sum += e;
    absolute += std::fabs(e);
    squares += e * e;
    if (std::fabs(e) > largest) largest = std::fabs(e);
  }
  ErrorMoments out{sum / n, absolute / n, std::sqrt(squares / n)};
  const bool overflowed = !std::isfinite(sum) || !std::isfinite(absolute) || !std::isfinite(squares);
  const bool underflowed = largest > 0.0 && squares < std::numeric_limits<double>::min();
  if ((!overflowed && !underflowed) || !std::isfinite(largest)) return out;
  // The plain figures stay where their sums are finite, so an ordinary list keeps its bits.
  double scaled_sum = 0.0, scaled_absolute = 0.0, scaled_squares = 0.0;
  for (const double e : errors) {
    const double r = e / largest;
    scaled_sum += r;
    scaled_absolute += std::fabs(r);
    scaled_squares += r * r;
  }
  if (!std::isfinite(sum)) out.mean = largest * (scaled_sum / n);
  if (!std::isfinite(absolute)) out.mean_absolute = largest * (scaled_absolute / n);
  if (!std::isfinite(squares) || underflowed) out.root_mean_square = largest * std::sqrt(scaled_squares / n);
  return out;
}

// Expects at least one error.
inline ErrorMoments error_moments(std::span<const double> errors) {
  return error_moments(errors, static_cast<double>(errors.size()));
}

}  // namespace velquarion
