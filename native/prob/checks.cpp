// The shared checks, the backend choice of the scores and the kernel differences.
#include "prob/checks.h"

#include <cmath>
#include <limits>

#include "accelerator/dense_operations.h"
#include "accelerator/size_math.h"

namespace velquarion::prob {

// Checks the inputs of the probabilistic operations and places their affine work on a backend.
// Each check stops at the first violation and returns it as an error, so callers chain them in the
// order they want faults reported. The finiteness check is the base of the paired, quantile-row
// and weight checks; it accepts an empty list, so emptiness is tested separately. The remaining
// functions choose a backend, compare a work count with the shared minimum, and subtract two lists
// through the affine kernel with a 64-bit fallback.
ProbResult<void> check_finite_values(std::span<const double> values, std::string_view name) {
  for (double v : values) {
    if (!std::isfinite(v)) return std::unexpected(core_invalid("{} must contain only finite values", name));
  }
  return {};
}

ProbResult<void> check_paired_values(std::span<const double> a, std::span<const double> b, std::string_view a_name,
                                     std::string_view b_name) {
  // Finiteness is tested before length, so a NaN in lists of unequal length is reported as a
  // non-finite value.
  VQ_TRY_VOID(check_finite_values(a, a_name));
  VQ_TRY_VOID(check_finite_values(b, b_name));
  if (a.size() != b.size()) return std::unexpected(core_invalid("{} and {} must have the same length", a_name, b_name));
  // The lengths are equal by now, so an empty a means both lists are empty.
  if (a.empty()) return std::unexpected(core_invalid("{} and {} must contain at least one value", a_name, b_name));
  return {};
}

ProbResult<void> check_alpha(double alpha) {
  // Both ends are excluded, so 1 − alpha stays positive for the rank and threshold computations.
  if (!(std::isfinite(alpha) && alpha > 0.0 && alpha < 1.0)) {
    return std::unexpected(core_invalid("alpha must be finite and in (0, 1)"));
  }
  return {};
}

ProbResult<void> check_quantile_predictions(std::span<const double> actual, std::span<const double> quantiles,
                                            std::span<const std::vector<double>> predictions) {
  if (actual.empty()) return std::unexpected(core_invalid("actual must contain at least one value"));
  if (predictions.size() != actual.size()) {
    return std::unexpected(core_invalid("actual and predictions must have the same row count"));
  }
  // Quantile levels obey the same open (0, 1) rule, so a bad level is reported with the alpha
  // message.
  for (double q : quantiles) VQ_TRY_VOID(check_alpha(q));
  for (const auto& row : predictions) {
    if (row.size() != quantiles.size()) {
      return std::unexpected(core_invalid("each prediction row must match quantiles length"));
    }
    VQ_TRY_VOID(check_finite_values(row, "prediction row"));
  }
  return check_finite_values(actual, "actual");
}

// Precondition: upper has at least as many values as lower, and both are already known to be
// finite, because a NaN compares false and would pass. Equal bounds are accepted.
ProbResult<void> check_ordered_bounds(std::span<const double> lower, std::span<const double> upper) {
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (lower[i] > upper[i]) {
      return std::unexpected(core_invalid("lower bounds must be less than or equal to upper bounds"));
    }
  }
  return {};
}

ProbResult<double> check_sample_weights(std::span<const double> first, std::string_view first_name,
                                        std::span<const double> weights) {
  VQ_TRY_VOID(check_paired_values(first, weights, first_name, "sample_weight"));
  for (double w : weights) {
    if (w < 0.0) return std::unexpected(core_invalid("sample_weight must be nonnegative"));
  }
  double total = 0.0;
  for (double w : weights) total += w;
  // Weights that are all zero total 0 and are refused, so a returned total is above zero and can
  // be a divisor.
  if (!(total > 0.0)) return std::unexpected(core_invalid("sample_weight must contain at least one positive value"));
  return total;
}

CoreError backend_failure(const AcceleratorError& error) { return core_invalid("{}", error.display()); }

ProbResult<BackendSelection> score_backend(const std::optional<std::string>& backend) {
  auto selection = select_backend_for_operation(backend ? std::string_view(*backend) : std::string_view("cpu"),
                                                AcceleratorOperation::Affine);
  if (!selection) return std::unexpected(backend_failure(selection.error()));
  return *std::move(selection);
}

bool score_accelerated(const BackendSelection& selection, std::uint64_t workload) {
  return accelerator_workload_decision(selection, AcceleratorOperation::Affine, workload, kAcceleratedMinimum)
             .executed != "cpu";
}

bool work_leaves_cpu(const BackendSelection& selection, std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  if (selection.selected == "cpu") return false;
  const auto ab = checked_mul(a, b);
  // The third factor is applied only when a × b fits. The minimum itself counts as large: 128 ×
  // 128 × 1 = 16384 leaves the CPU, 127 × 129 × 1 = 16383 stays.
  const auto abc = ab ? checked_mul(*ab, c) : std::nullopt;
  return !abc || *abc >= kAcceleratedMinimum;
}

ProbResult<std::vector<double>> kernel_differences(const BackendSelection& selection, std::span<const double> x,
                                                   std::span<const double> y) {
  std::vector<std::vector<double>> rows(x.size());
  // One row per pair: with zero means and intercepts the score is x × 1 + y × (−1), so (5, 3)
  // gives 2. y must be at least as long as x.
  for (std::size_t i = 0; i < x.size(); ++i) rows[i] = {x[i], y[i]};
  const double means[2] = {0.0, 0.0};
  const double weights[2] = {1.0, -1.0};
  const std::vector<double> intercepts(x.size(), 0.0);
  auto differences = affine_scores(selection, rows, means, weights, intercepts);
  if (!differences) return std::unexpected(backend_failure(differences.error()));
  // The kernel works in 32 bits: a value or difference past that range comes back infinite, or
  // not-a-number for two of them, though the 64-bit difference is finite; take that one instead.
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Finite entries keep the kernel's 32-bit precision; only the others are recomputed.
    if (!std::isfinite((*differences)[i])) (*differences)[i] = x[i] - y[i];
  }
  return *std::move(differences);
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return checked_mul(a, b).value_or(std::numeric_limits<std::uint64_t>::max());
}

}  // namespace velquarion::prob
