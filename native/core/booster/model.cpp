// The regressor model's prediction view and its per-row additive components.
#include "core/booster/model.h"

#include "core/tree/evaluation.h"

namespace velquarion {

// Offers two readings of a fitted model: a view for the ensemble predictors and the separate terms
// of one row. The view's backend points into the model, or is null without a recorded selection,
// so the model must outlive the view.
RegressorEnsemble regressor_ensemble(const Model& model) {
  RegressorEnsemble view;
  view.trees = model.trees;
  view.init_prediction = model.init_prediction;
  view.learning_rate = model.learning_rate;
  view.feature_count = model.feature_count;
  view.prediction_transform = model.prediction_transform;
  view.backend = model.training_config && model.training_config->backend ? &*model.training_config->backend : nullptr;
  return view;
}

std::vector<double> predict_additive_row(const Model& model, const Dataset& dataset, std::size_t row) {
  std::vector<double> out;
  out.reserve(model.trees.size() + 1);
  out.push_back(model.init_prediction);
  // With learning rate 0.1, a tree value of 5 contributes 0.5.
  for (const Tree& tree : model.trees) out.push_back(evaluate_node(tree.root, dataset, row) * model.learning_rate);
  return out;
}

}  // namespace velquarion
