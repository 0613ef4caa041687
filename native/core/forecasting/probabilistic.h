// Scores of probabilistic forecasts: the mean pinball loss at one level, interval coverage and mean
// width. The quantile level checks and the quantile row record they share with the quantile
// regressor set are core/numeric/quantile_levels.h's.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "core/numeric/quantile_levels.h"

namespace velquarion {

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

}  // namespace velquarion
