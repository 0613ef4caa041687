// The ensemble in the tree-dictionary JSON form read by the TreeExplainer of the open-source SHAP
// package: per tree, seven parallel arrays indexed by pre-order node number, with the learning
// rate folded into the leaf values. Used by the Python regressor's export method.
#pragma once

#include "common/errors.h"
#include "core/tree/ensemble.h"
#include "json/value.h"

namespace velquarion {

// One tree's arrays ("children_default", "children_left", "children_right", "features",
// "node_sample_weight", "thresholds", "values"); refuses linear leaves and non-Axis splits.
Result<JsonValue, CoreError> tree_shap_export(const Tree& tree, double learning_rate);

// {"base_offset": init_prediction, "tree_output": "raw_value", "trees": [...]}; Identity models only.
Result<JsonValue, CoreError> tree_shap_ensemble_json(const RegressorEnsemble& model);

}  // namespace velquarion
