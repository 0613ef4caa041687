// Weighted quantiles, the absolute and pinball losses of a row set around them, and the stable value
// order they are read in. The tree learner uses them for the leaf values, node losses and target
// orders of the L1 and Quantile losses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velquarion {

// The first value, in ascending order of the kept pairs, at which the running weight reaches
// clamp(alpha, 0, 1) of the total. Pairs (values[i], weights[i]) up to the shorter length are
// kept when the value is finite and the weight finite and positive; 0 when none is kept. A NaN
// alpha is never reached: the last entry of `values` is returned.
double weighted_quantile(std::span<const double> values, std::span<const double> weights, double alpha);

// The exponent of the lowest set bit of a positive finite double: weights that are all multiples of
// 2^e add exactly while their total stays below 2^(e + 53).
int lowest_set_bit_exponent(double w);

// The indices 0..n−1 of `values` (none NaN) ascending by value, ties (−0 and +0 among them) in index
// order, as std::stable_sort with `<` gives them, written to `order`; n must be below 2^32. Linear in
// n: a radix sort of the values' bits.
void stable_value_order(std::span<const double> values, std::vector<std::uint32_t>& order);

// Σ w·|y − q| over `rows`, q the weighted median of their (y, w); 0 for no rows.
double median_leaf_value(std::span<const double> targets, std::span<const double> weights,
                         std::span<const std::uint32_t> rows);

// Σ w·ρ(y − q) over `rows`, q the weighted `alpha` quantile of their (y, w) and ρ the pinball
// function (alpha·d for d ≥ 0, (alpha − 1)·d otherwise); 0 for no rows.
double quantile_leaf_value(std::span<const double> targets, std::span<const double> weights,
                           std::span<const std::uint32_t> rows, double alpha);

}  // namespace velquarion
