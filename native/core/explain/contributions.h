// Exact feature contributions of a boosted regressor: path-dependent TreeSHAP values per row (the
// polynomial-time recursion that tracks, along the path from the root, the share of training
// cover flowing through each feature), the base value they add to, and the ensemble exported for
// an external TreeSHAP explainer (core/explain/tree_shap_export.h). The exact method covers
// constant leaves, hard Axis splits and the Identity transform; other models are refused.
// Used by the Python regressor's contribution methods.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/errors.h"
#include "core/data/row_matrix.h"
#include "core/tree/ensemble.h"

namespace velquarion {

// One element of the recursion's path; feature -1 marks the root element.
struct ShapPathElement {
  std::int64_t feature = -1;
  double zero_fraction = 0.0;
  double one_fraction = 0.0;
  double weight = 0.0;
};

// A tree's cover-weighted mean leaf value, after checking the tree can be explained (constant
// leaves, Axis splits, finite non-negative covers whose children add up to their parent's).
Result<double, CoreError> tree_expected_value(const Node& root);

// init_prediction + sum over trees of learning_rate * tree_expected_value.
Result<double, CoreError> feature_contribution_base_value(const RegressorEnsemble& model);

// Per row, feature_count contributions (summed over trees, scaled by the learning rate) followed
// by the base value; each row adds up to the raw prediction. Rows run in parallel, in order.
Result<RowMatrix, CoreError> predict_with_contributions(const RegressorEnsemble& model, std::size_t rows,
                                                        std::size_t cols, std::span<const double> values);

// One row's contributions of one tree, added into `phi` (one entry per feature of `row`).
Result<void, CoreError> feature_contributions(const Node& root, std::span<const double> row, std::span<double> phi);

// The path routines of the recursion, on a path of unique depth u (u + 1 elements).
void extend_path(std::span<ShapPathElement> path, std::size_t u, double zero_fraction, double one_fraction,
                 std::int64_t feature);
void unwind_path(std::span<ShapPathElement> path, std::size_t u, std::size_t i);
double unwound_path_sum(std::span<const ShapPathElement> path, std::size_t u, std::size_t i);

}  // namespace velquarion
