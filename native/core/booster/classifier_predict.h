// Classifier prediction: margins, class probabilities and labels of a fitted `ClassifierModel`,
// on the CPU or on a compute backend (the dense layer sums the tree outputs, the CSR row softmax
// turns multiclass margins into probabilities). Called by the Python classifier's predict and by
// the tree learner's classifier prediction entries.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/booster/classifier.h"
#include "core/tree/ensemble.h"

namespace velquarion {

using ProbabilityRows = std::vector<std::vector<double>>;

// The prediction view of a classifier model (borrowing its trees and recorded selection).
ClassifierEnsemble classifier_ensemble(const ClassifierModel& model);

// The output count D: 1 for BinaryLogLoss, the number of class values for MulticlassLogLoss.
std::size_t classifier_output_dimension(const ClassifierModel& model);

// A model read from a file may break the shape the fit guarantees: D init margins, D trees in
// every iteration list and (for the binary objective) two class values. Checked before predicting.
Result<void, CoreError> check_classifier_model_shape(const ClassifierModel& model);

Result<std::vector<double>, CoreError> classifier_predict(const ClassifierModel& model, const Dataset& rows);

Result<ProbabilityRows, CoreError> classifier_predict_proba_with_backend(const ClassifierModel& model,
                                                                         const Dataset& rows,
                                                                         std::string_view backend);

Result<ProbabilityRows, CoreError> classifier_probabilities(const ClassifierModel& model, const Dataset& rows,
                                                            const BackendSelection& selection);

Result<ProbabilityRows, CoreError> classifier_margins_on_backend(const ClassifierModel& model, const Dataset& rows,
                                                                 const BackendSelection& selection);

// One row's margins on the CPU, in 64-bit floats; the model's shape has been checked.
std::vector<double> classifier_row_margins(const ClassifierModel& model, const Dataset& rows, std::size_t row);

// Identity: the margins; Sigmoid: [1 − p, p] of the first margin; Softmax: over the margins, NaN
// margins passed over when taking the largest.
std::vector<double> classifier_row_probabilities(ObjectiveLink link, std::span<const double> margins);

// Per row, the class value at the largest probability (IEEE total order, the highest position
// among equal largest values, position 0 for an empty row).
std::vector<double> argmax_class_values(const ProbabilityRows& probabilities, std::span<const double> class_values);

}  // namespace velquarion
