// Prediction of a regressor's values and a ranker's scores on the CPU, from a Dataset or from a
// row-major matrix with optional set-valued arrays, with the matrix fast paths (constant models,
// stumps, flattened axis-only ensembles, then tree after tree). Rows run in parallel on the pool;
// results come back in row order.
//
// Two summation orders, agreeing up to rounding: the dataset entries add the scaled tree values to
// an accumulator starting at -0.0 and add the initial value last; the matrix entries and every fast
// path start the accumulator at the initial value.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "common/errors.h"
#include "core/data/dataset.h"
#include "core/data/row_matrix.h"
#include "core/tree/ensemble.h"
#include "core/tree/routing.h"

namespace velquarion {

// The transform of init + sum of root values * rate when every root is a leaf, else none.
std::optional<double> constant_model_prediction(const RegressorEnsemble& model);

// One dataset row's prediction (the set-valued requirement is checked here; the caller has
// matched the dataset's width to the model).
Result<double, CoreError> regressor_predict_row(const RegressorEnsemble& model, const Dataset& dataset,
                                                std::size_t row);
// Every row of a dataset: the CPU path of the regressor's dispatch.
Result<std::vector<double>, CoreError> regressor_predict_cpu(const RegressorEnsemble& model, const Dataset& dataset);

// Per row, trees + 1 values: init_prediction, then learning_rate * tree value per tree; no
// transform. Their sum is the raw prediction. A term that is not finite is refused.
Result<RowMatrix, CoreError> regressor_predict_additive(const RegressorEnsemble& model, const Dataset& dataset);
Result<RowMatrix, CoreError> regressor_predict_additive_arrays(const RegressorEnsemble& model, std::size_t rows,
                                                               std::size_t cols, std::span<const double> values,
                                                               const SparseArrays& sparse);

// A checked matrix through the first fast path that applies: constant, stumps, flat ensemble,
// then column-wise.
Result<std::vector<double>, CoreError> regressor_predict_arrays(const RegressorEnsemble& model, std::size_t rows,
                                                                std::size_t cols, std::span<const double> values,
                                                                const SparseArrays& sparse);
// Tree after tree over all rows of a checked matrix.
Result<std::vector<double>, CoreError> predict_trees_columnwise(const RegressorEnsemble& model, std::size_t rows,
                                                                std::size_t cols, std::span<const double> values,
                                                                const SparseArrays& sparse);

// Every row's score: the CPU path of the ranker's dispatch.
Result<std::vector<double>, CoreError> ranker_predict_cpu(const RankerEnsemble& model, const Dataset& dataset);

}  // namespace velquarion
