// The quantile level checks, the running maximum that keeps a row's quantiles from crossing, and
// the quantile row record. Shared by the quantile regressor set (its fit and both prediction
// paths) and the probabilistic forecast scores.
#pragma once

#include <span>
#include <vector>

#include "common/errors.h"

namespace velquarion {

struct QuantilePredictionRow {
  std::vector<double> quantiles;  // valid levels
  std::vector<double> values;     // finite, one per level, non-decreasing

  friend bool operator==(const QuantilePredictionRow&, const QuantilePredictionRow&) = default;
};

// Finite and strictly inside (0, 1).
bool is_open_unit_level(double q);

// Not empty; each level finite and strictly inside (0, 1), then above the one before it.
Result<void, CoreError> validate_quantile_levels(std::span<const double> levels);

// Every value finite, at least one value; a copy holding the running maximum.
Result<std::vector<double>, CoreError> non_decreasing_quantile_values(std::span<const double> values);

// The levels checked again, the values finite, one value per level.
Result<QuantilePredictionRow, CoreError> quantile_prediction_row(std::vector<double> levels, std::vector<double> values);

}  // namespace velquarion
