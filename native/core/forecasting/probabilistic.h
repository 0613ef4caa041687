// Scores and checks of probabilistic forecasts: the mean pinball loss at one level, interval coverage
// and mean width, the quantile level checks, the running maximum that keeps a row's quantiles from
// crossing, and the quantile row record. Used by the quantile regressor set (its fit and both
// prediction paths) and by the probabilistic forecast scores.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "common/errors.h"

namespace velquarion {

struct QuantilePredictionRow {
  std::vector<double> quantiles;  // valid levels
  std::vector<double> values;     // finite, one per level, non-decreasing

  friend bool operator==(const QuantilePredictionRow&, const QuantilePredictionRow&) = default;
};

// Both lists finite (the first, then the second), of one length, and not empty; failures name the
// lists by `first_name` and `second_name`.
Result<void, CoreError> check_paired_inputs(std::span<const double> first, std::span<const double> second,
                                            std::string_view first_name, std::string_view second_name);

// Mean of max(q·e, (q − 1)·e), e = actual − prediction; q is checked before the lists.
Result<double, CoreError> pinball_loss(std::span<const double> actual, std::span<const double> prediction,
                                       double quantile);

// Share of actual values within [lower, upper], both ends included.
Result<double, CoreError> interval_coverage(std::span<const double> actual, std::span<const double> lower,
                                            std::span<const double> upper);

// Mean of upper − lower; every bound pair is checked before any width is summed.
Result<double, CoreError> mean_interval_width(std::span<const double> lower, std::span<const double> upper);

// Not empty; each level finite and strictly inside (0, 1), then above the one before it.
Result<void, CoreError> validate_quantile_levels(std::span<const double> levels);

// Every value finite, at least one value; a copy holding the running maximum.
Result<std::vector<double>, CoreError> non_decreasing_quantile_values(std::span<const double> values);

// The levels checked again, the values finite, one value per level.
Result<QuantilePredictionRow, CoreError> quantile_prediction_row(std::vector<double> levels, std::vector<double> values);

}  // namespace velquarion
