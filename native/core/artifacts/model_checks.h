// The checks a booster model passes when it comes from outside (a model file, a weights file, a
// quantile set text) and before it is saved: a file that can be crafted must not make prediction
// read out of bounds, and a save must not write what loading refuses. They cover the feature
// indices of every split and linear leaf against the model's feature count, the lengths of each
// linear leaf's lists, the CSR invariants of the stored graphs and the classifier's shape, and
// the records a fit keeps beside them: a feature schema of the model's columns (then sparse-set
// entries), stored settings that agree with the model (objective, classes, class weights, the
// regressor's transform and monotonic constraints, each quantile member's level).
#pragma once

#include <array>
#include <string_view>

#include "common/errors.h"
#include "core/booster/classifier.h"
#include "core/booster/model.h"
#include "core/booster/quantile_set.h"
#include "core/booster/ranker.h"

namespace velquarion {

// What a fit sets freely in a booster model, as key paths (`[]` an element, `**` any run of keys,
// `len(P)` the count and order of the elements of P): any value there loads, so the checks above
// cannot refuse it. A tree count other than n_estimators loads too (the settings report the count
// kept), and so does another order of a multiclass round's class trees (`trees[]`): a tree records
// no class of its own, and each is one any class's fit could grow, its values, features and
// thresholds being free.
// Every other field agrees with the rest of the model or is refused by name. The reference lists
// the same paths, and the field-edit tests read this list.
inline constexpr auto kBoosterModelFreeParameters = std::to_array<std::string_view>({
    "init_prediction", "init_margins", "init_score", "len(trees)", "len(trees[])",
    "trees[].**.Leaf.value", "trees[].**.LinearLeaf.model.intercept", "trees[].**.LinearLeaf.model.coefficients",
    "trees[].**.feature", "trees[].**.x_feature", "trees[].**.y_feature", "trees[].**.threshold", "trees[].**.missing_goes_left", "trees[].**.ids",
    "trees[].**.normal_x", "trees[].**.normal_y", "trees[].**.radius", "trees[].**.center_x", "trees[].**.center_y",
});

Result<void, CoreError> check_model_artifact(const Model& model);
// D init margins and D trees in every iteration for D outputs; two class values for the binary
// objective, at least two for the multiclass one.
Result<void, CoreError> check_classifier_model_artifact(const ClassifierModel& model);
Result<void, CoreError> check_ranker_model_artifact(const RankerModel& model);
// Every member as a model; levels and members are paired by the prediction, which checks them.
Result<void, CoreError> check_quantile_set_artifact(const QuantileRegressorSet& set);

}  // namespace velquarion
