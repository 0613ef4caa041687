// Quantile level checks and quantile prediction rows.
#include "core/numeric/quantile_levels.h"

#include <cmath>

namespace velquarion {
namespace {

// Checks quantile levels and predicted values, handing back the first failed check as an error;
// building a row needs both checks, while raising crossing predictions needs only the finiteness
// one.
Result<void, CoreError> check_finite_values(std::span<const double> values) {
  for (double v : values) {
    if (!std::isfinite(v)) return std::unexpected(core_invalid("values must contain only finite values"));
  }
  return {};
}

}  // namespace

bool is_open_unit_level(double q) { return std::isfinite(q) && q > 0.0 && q < 1.0; }

Result<void, CoreError> validate_quantile_levels(std::span<const double> levels) {
  if (levels.empty()) return std::unexpected(core_invalid("quantiles must contain at least one level"));
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const double q = levels[i];
    if (!is_open_unit_level(q)) return std::unexpected(core_invalid("quantile must be finite and in (0, 1)"));
    // Equal neighbours fail as well: 0.1, 0.5, 0.5 is rejected at i = 2.
    if (i > 0 && !(q > levels[i - 1])) return std::unexpected(core_invalid("quantiles must be strictly increasing"));
  }
  return {};
}

Result<std::vector<double>, CoreError> non_decreasing_quantile_values(std::span<const double> values) {
  VQ_TRY_VOID(check_finite_values(values));
  // An empty span passes the finiteness loop, so it needs its own test.
  if (values.empty()) return std::unexpected(core_invalid("values must contain at least one quantile prediction"));
  std::vector<double> out(values.begin(), values.end());
  for (std::size_t i = 1; i < out.size(); ++i) {
    // The neighbour may itself have just been raised, so one pass carries the running maximum: 1,
    // 3, 2, 2.5 becomes 1, 3, 3, 3.
    if (out[i] < out[i - 1]) out[i] = out[i - 1];
  }
  return out;
}

// Decreasing values are accepted and kept in the order given.
Result<QuantilePredictionRow, CoreError> quantile_prediction_row(std::vector<double> levels, std::vector<double> values) {
  VQ_TRY_VOID(validate_quantile_levels(levels));
  VQ_TRY_VOID(check_finite_values(values));
  // The levels are known to be non-empty here, so empty values are refused by this test.
  if (levels.size() != values.size()) {
    return std::unexpected(core_invalid("quantiles and values must have the same length"));
  }
  return QuantilePredictionRow{std::move(levels), std::move(values)};
}

}  // namespace velquarion
