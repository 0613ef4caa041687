// Prediction through a compute backend: trees are still evaluated on the CPU, and the sum over
// trees becomes a dense layer with weights of 1 over 32-bit feature rows (the initial value, then
// each tree's scaled value), run on the backend the selection names. Taken from 16384 row-tree
// cells on when the selection is not "cpu"; smaller work stays on the CPU. Also the dispatch of
// the regressor's and the ranker's predictions, and the feature rows the classifier's backend
// margins and the quantile regressor set hand to the dense layer.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "accelerator/backend.h"
#include "accelerator/operations.h"
#include "common/errors.h"
#include "core/data/dataset.h"
#include "core/data/row_matrix.h"
#include "core/tree/ensemble.h"

namespace velquarion {

// The CPU path when the model carries no selection, else regressor_predict_accelerated; a value
// that is not finite is refused (check_finite_predictions), as the models' own callers want.
Result<std::vector<double>, CoreError> regressor_predict_dispatch(const RegressorEnsemble& model,
                                                                  const Dataset& dataset);
Result<std::vector<double>, CoreError> ranker_predict_dispatch(const RankerEnsemble& model, const Dataset& dataset);

// Results in row order; the CPU path for a "cpu" selection, no trees, or rows * (trees + 1) below
// 16384. Errors of the backend are returned as their display text.
Result<std::vector<double>, CoreError> regressor_predict_accelerated(const RegressorEnsemble& model,
                                                                     const Dataset& dataset,
                                                                     const BackendSelection& selection);
Result<std::vector<double>, CoreError> ranker_predict_on_backend(const RankerEnsemble& model, const Dataset& dataset,
                                                                 const BackendSelection& selection);
// Selects the backend of the Dense operation under `backend`, then predicts as above.
Result<std::vector<double>, CoreError> regressor_predict_on_backend(const RegressorEnsemble& model,
                                                                    const Dataset& dataset,
                                                                    std::optional<std::string_view> backend);

// The backend implementing every operation a classifier's prediction needs (the list comes from
// the classifier's settings), recorded before its fit.
Result<BackendSelection, CoreError> resolve_predict_backend_selection(
    std::optional<std::string_view> backend, std::span<const AcceleratorOperation> operations);

// Per dataset row: the init margins, then learning_rate * tree value of each tree of each
// iteration's list, in 32-bit floats. Rows in parallel, in row order; fails only when the call is
// stopped.
Result<std::vector<std::vector<float>>, CoreError> classifier_feature_rows(const ClassifierEnsemble& model,
                                                                          const Dataset& dataset);

// The members' additive breakdowns of one row, member after member, in 32-bit floats.
std::vector<float> quantile_feature_row(std::span<const RowMatrix> member_breakdowns, std::size_t row);

}  // namespace velquarion
