// A mean of terms summed in their order, finite whenever the mean itself is: finite terms whose sum
// passes the float range (two of 1e308) are summed again, each divided by the divisor first. Only a
// sum that overflowed is taken again, so every ordinary mean keeps the plain formula's bits; a term
// that is itself infinite leaves the mean infinite.
#pragma once

#include <cmath>
#include <cstddef>

namespace velquarion {

// Σ term(i) / divisor over [0, n), summed in index order.
template <class Term>
double mean_in_order(std::size_t n, double divisor, const Term& term) {
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += term(i);
  if (std::isfinite(sum)) return sum / divisor;
  double shares = 0.0;
  for (std::size_t i = 0; i < n; ++i) shares += term(i) / divisor;
  return shares;
}

// A sum of finite terms kept twice, plainly and scaled by 2^-64, whose mean is finite whenever the
// mean itself is: a plain sum that passed the float range gives way to the scaled one, which cannot
// overflow for fewer than 2^64 terms. A finite plain mean keeps its bits; an infinite term leaves
// the mean infinite.
struct ScaledSum {
  double plain = 0.0;
  double scaled = 0.0;

  void add(double term) {
    plain += term;
    scaled += term * 0x1p-64;
  }
  ScaledSum& operator+=(const ScaledSum& other) {
    plain += other.plain;
    scaled += other.scaled;
    return *this;
  }
  double mean(double count) const {
    const double m = plain / count;
    return std::isfinite(m) ? m : scaled / count * 0x1p64;
  }
};

}  // namespace velquarion
