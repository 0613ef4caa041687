// The settings checks that the classifier and ranker fits share, in their fixed order: the
// boosting parameters, the leaf regularisation, the fuzzy bandwidth and the linear-leaf features.
// The regressor fit shares the last of them.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>

#include "common/errors.h"
#include "core/data/dataset.h"

namespace velquarion {

inline bool finite_non_negative(double value) { return std::isfinite(value) && value >= 0.0; }

inline Result<void, CoreError> check_linear_leaf_features(std::span<const std::uint64_t> features,
                                                          const Dataset& dataset) {
  for (std::uint64_t feature : features) {
    if (feature >= dataset.cols()) {
      return std::unexpected(core_invalid("linear_leaf_features contains an out-of-range feature index"));
    }
  }
  return {};
}

template <class Config>
Result<void, CoreError> check_shared_tree_settings(const Config& c, const Dataset& dataset) {
  if (c.n_estimators == 0) return std::unexpected(core_invalid("n_estimators must be positive"));
  if (!std::isfinite(c.learning_rate) || !(c.learning_rate > 0.0)) {
    return std::unexpected(core_invalid("learning_rate must be positive and finite"));
  }
  if (c.min_samples_leaf == 0) return std::unexpected(core_invalid("min_samples_leaf must be positive"));
  if (!finite_non_negative(c.min_gain)) return std::unexpected(core_invalid("min_gain must be finite and non-negative"));
  if (!finite_non_negative(c.constant_lambda_l2)) {
    return std::unexpected(core_invalid("constant_lambda_l2 must be finite and non-negative"));
  }
  if (!finite_non_negative(c.linear_lambda_l2)) {
    return std::unexpected(core_invalid("linear_lambda_l2 must be finite and non-negative"));
  }
  if (!finite_non_negative(c.fuzzy_bandwidth)) {
    return std::unexpected(core_invalid("fuzzy_bandwidth must be finite and non-negative"));
  }
  return check_linear_leaf_features(c.linear_leaf_features, dataset);
}

}  // namespace velquarion
