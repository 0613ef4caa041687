// The linear-leaf fit from the normal equations.
#include "core/tree/builder/linear_leaf.h"

#include <cmath>

namespace velquarion {

// Fits an intercept and one coefficient per listed feature by weighted least squares with an L2
// penalty. One pass over the rows checks them and sums the normal equations into `a` and `b`;
// Gaussian elimination with row pivoting and back substitution then solve for the model. Bad input
// or a vanishing pivot returns an error, never a partial model.
Result<LinearLeafModel, CoreError> fit_linear_leaf_model(const FeatureRows& rows, std::span<const double> targets,
                                                         std::span<const double> weights, double lambda_l2,
                                                         std::span<const std::uint64_t> features) {
  const std::size_t n = rows.size();
  if (n != targets.size() || n != weights.size()) {
    return std::unexpected(core_invalid("X, y, and weights must have the same row count"));
  }
  if (n == 0) return std::unexpected(core_invalid("linear leaf fit requires at least one row"));
  if (!std::isfinite(lambda_l2) || lambda_l2 < 0.0) {
    return std::unexpected(core_invalid("lambda_l2 must be finite and non-negative"));
  }
  const std::size_t p = features.size();
  const std::size_t d = p + 1;
  std::vector<double> a(d * d, 0.0);
  std::vector<double> b(d, 0.0);
  // Slot 0 keeps the value 1 for the intercept; each row overwrites only slots 1 to p.
  std::vector<double> z(d, 1.0);
  for (std::size_t i = 0; i < n; ++i) {
    const double y = targets[i];
    const double w = weights[i];
    // A zero weight passes and adds nothing to the sums, yet its row's target and features must
    // still be finite.
    if (!std::isfinite(y) || !std::isfinite(w) || w < 0.0) {
      return std::unexpected(core_invalid("targets and weights must be finite, with non-negative weights"));
    }
    const std::span<const double> row = rows.row(i);
    for (std::size_t k = 0; k < p; ++k) {
      const std::uint64_t f = features[k];
      if (f >= row.size()) return std::unexpected(core_invalid("feature index {} is out of bounds", f));
      const double x = row[f];
      if (!std::isfinite(x)) return std::unexpected(core_invalid("linear leaf features must be finite"));
      z[k + 1] = x;
    }
    // With one feature, a row of x = 3, y = 2, w = 2 adds {2, 6, 6, 18} to `a` and {4, 12} to `b`.
    for (std::size_t j = 0; j < d; ++j) {
      const double zw = z[j] * w;
      b[j] += zw * y;
      for (std::size_t k = 0; k < d; ++k) a[j * d + k] += zw * z[k];
    }
  }
  // Starts at 1 so that the intercept is not penalised: a large `lambda_l2` shrinks the
  // coefficients towards 0 and the intercept tends to the weighted mean of the targets.
  for (std::size_t j = 1; j < d; ++j) a[j * d + j] += lambda_l2;

  for (std::size_t q = 0; q < d; ++q) {
    std::size_t pivot = q;
    double largest = std::abs(a[q * d + q]);
    for (std::size_t e = q + 1; e < d; ++e) {
      const double magnitude = std::abs(a[e * d + q]);
      if (magnitude >= largest) {  // among equal magnitudes the last row
        largest = magnitude;
        pivot = e;
      }
    }
    if (largest < 1e-12) a[q * d + q] += 1e-9;
    if (pivot != q) {
      // Only equations change places, together with their right-hand sides, so the unknowns keep
      // their order and x[0] is still the intercept.
      for (std::size_t k = 0; k < d; ++k) std::swap(a[q * d + k], a[pivot * d + k]);
      std::swap(b[q], b[pivot]);
    }
    const double diagonal = a[q * d + q];
    if (std::abs(diagonal) < 1e-15) return std::unexpected(core_invalid("linear system is singular"));
    for (std::size_t j = q + 1; j < d; ++j) {
      // Taken before the inner loop, which overwrites a[j * d + q] on its first step.
      const double factor = a[j * d + q] / diagonal;
      for (std::size_t k = q; k < d; ++k) a[j * d + k] -= factor * a[q * d + k];
      b[j] -= factor * b[q];
    }
  }
  std::vector<double> x(d, 0.0);
  // Runs from the last unknown up, as each one needs those after it; the test-then-decrement form
  // ends cleanly at 0 with an unsigned index.
  for (std::size_t i = d; i-- > 0;) {
    double known = 0.0;
    for (std::size_t k = i + 1; k < d; ++k) known += a[i * d + k] * x[k];
    x[i] = (b[i] - known) / a[i * d + i];
  }
  LinearLeafModel model;
  model.intercept = x[0];
  model.coefficients.assign(x.begin() + 1, x.end());
  model.features.assign(features.begin(), features.end());
  return model;
}

}  // namespace velquarion
