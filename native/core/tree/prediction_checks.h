// The checks every prediction input passes before any tree is evaluated, each failing with its
// invalid-input message in a fixed order. The entries that read rows through the trees also check
// the model's own tree features last (check_ensemble_features), so a corrupt model never reads
// outside a row.
#pragma once

#include <span>
#include <vector>

#include "common/errors.h"
#include "core/data/dataset.h"
#include "core/tree/ensemble.h"
#include "core/tree/routing.h"

namespace velquarion {

// cols == feature_count, then set-valued input when the model needs it, then tree features.
Result<void, CoreError> validate_prediction_input(const RankerEnsemble& model, const Dataset& dataset);
Result<void, CoreError> check_classifier_predict_input(const ClassifierEnsemble& model, const Dataset& dataset);
// For the regressor's dataset entries: cols == feature_count, then tree features (the set-valued
// requirement is checked by each entry, as its Part of the contract says).
Result<void, CoreError> check_regressor_dataset_width(const RegressorEnsemble& model, const Dataset& dataset);

// A row-major matrix: its shape, its width against the model, then finite values (scanned on the
// pool). Shared with the feature contributions, which check split features themselves.
Result<void, CoreError> check_prediction_matrix(const RegressorEnsemble& model, std::size_t rows, std::size_t cols,
                                                std::span<const double> values);
// The matrix checks, then the set-valued arrays: equal list counts, present when the model
// needs them, and each offsets array of rows + 1 entries from 0 to its id count, non-decreasing;
// then tree features.
Result<void, CoreError> check_prediction_arrays(const RegressorEnsemble& model, std::size_t rows, std::size_t cols,
                                                std::span<const double> values, const SparseArrays& sparse);

// Whether every prediction is finite, `per_row` values to a row: a loaded model's finite numbers may
// overflow together, and that prediction is refused ("the prediction of row {} is not finite")
// rather than returned.
Result<void, CoreError> check_finite_predictions(std::span<const double> values, std::size_t per_row = 1);
Result<void, CoreError> check_finite_predictions(std::span<const std::vector<double>> rows);

}  // namespace velquarion
