// Pinball loss and interval scores.
#include "core/forecasting/probabilistic.h"

#include <algorithm>
#include <cmath>

#include "common/finite_mean.h"

namespace velquarion {
namespace {

// Scores forecasts over parallel lists, giving back an error rather than a number when the inputs
// do not qualify. Each score first runs check_paired_inputs, whose matched, non-zero lengths are
// what the later index loops and divisions rest on. The two interval scores then compare every
// bound pair before they count or sum anything.
bool all_finite(std::span<const double> values) {
  for (double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// Loops over the length of `lower` but also indexes `upper`, so the lengths must already match.
// Finiteness must be settled first too: a NaN bound makes the comparison false and would pass.
// Equal bounds are accepted.
Result<void, CoreError> check_ordered_bounds(std::span<const double> lower, std::span<const double> upper) {
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (lower[i] > upper[i]) return std::unexpected(core_invalid("lower bounds must be less than or equal to upper bounds"));
  }
  return {};
}

}  // namespace

Result<void, CoreError> check_paired_inputs(std::span<const double> first, std::span<const double> second,
                                            std::string_view first_name, std::string_view second_name) {
  if (!all_finite(first)) return std::unexpected(core_invalid("{} must contain only finite values", first_name));
  if (!all_finite(second)) return std::unexpected(core_invalid("{} must contain only finite values", second_name));
  if (first.size() != second.size()) {
    return std::unexpected(core_invalid("{} and {} must have the same length", first_name, second_name));
  }
  // The lengths are equal by now, so testing one list covers both.
  if (first.empty()) {
    return std::unexpected(core_invalid("{} and {} must contain at least one value", first_name, second_name));
  }
  return {};
}

Result<double, CoreError> pinball_loss(std::span<const double> actual, std::span<const double> prediction,
                                       double quantile) {
  if (!is_open_unit_level(quantile)) return std::unexpected(core_invalid("quantile must be finite and in (0, 1)"));
  VQ_TRY_VOID(check_paired_inputs(actual, prediction, "actual", "prediction"));
  return mean_in_order(actual.size(), static_cast<double>(actual.size()), [&](std::size_t i) {
    const double e = actual[i] - prediction[i];
    // At quantile 0.9, actual 10 against prediction 8 costs max(1.8, -0.2) = 1.8, while prediction
    // 12 costs max(-1.8, 0.2) = 0.2.
    return std::max(quantile * e, (quantile - 1.0) * e);
  });
}

Result<double, CoreError> interval_coverage(std::span<const double> actual, std::span<const double> lower,
                                            std::span<const double> upper) {
  VQ_TRY_VOID(check_paired_inputs(actual, lower, "actual", "lower"));
  // Matching both bounds to `actual` also gives them one common length, which check_ordered_bounds
  // needs.
  VQ_TRY_VOID(check_paired_inputs(actual, upper, "actual", "upper"));
  VQ_TRY_VOID(check_ordered_bounds(lower, upper));
  std::size_t covered = 0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (lower[i] <= actual[i] && actual[i] <= upper[i]) ++covered;
  }
  return static_cast<double>(covered) / static_cast<double>(actual.size());
}

Result<double, CoreError> mean_interval_width(std::span<const double> lower, std::span<const double> upper) {
  VQ_TRY_VOID(check_paired_inputs(lower, upper, "lower", "upper"));
  VQ_TRY_VOID(check_ordered_bounds(lower, upper));
  // Finite widths whose sum overflows still have a finite mean (a width that itself overflows
  // stays infinite).
  return mean_in_order(lower.size(), static_cast<double>(lower.size()),
                       [&](std::size_t i) { return upper[i] - lower[i]; });
}

}  // namespace velquarion
