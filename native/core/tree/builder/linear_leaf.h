// The linear-leaf fit: a ridge regression of a leaf's targets on some of its dense features, solved
// from the normal equations by Gaussian elimination with partial pivoting. Used by the tree
// learner's leaf construction for linear leaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/errors.h"
#include "core/tree/node.h"

namespace velquarion {

// The dense feature values of some rows, row-major: row i is values[i × width .. (i + 1) × width).
struct FeatureRows {
  std::size_t width = 0;
  std::vector<double> values;

  std::size_t size() const { return width == 0 ? 0 : values.size() / width; }
  std::span<const double> row(std::size_t i) const {
    return std::span<const double>(values).subspan(i * width, width);
  }
};

// intercept + coefficients·x over `features`, minimising Σ w·(y − fit)² + lambda_l2·|coefficients|²
// (the intercept is not penalised). Fails with the first failed check, in this order: row counts,
// no rows, lambda_l2, then per row the target and weight, and each feature's index and value;
// finally a singular system.
Result<LinearLeafModel, CoreError> fit_linear_leaf_model(const FeatureRows& rows, std::span<const double> targets,
                                                         std::span<const double> weights, double lambda_l2,
                                                         std::span<const std::uint64_t> features);

}  // namespace velquarion
