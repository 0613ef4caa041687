// What prediction reads of a fitted booster: the trees and the few scalars around them. The
// fitted models (regressor, ranker, classifier) own their trees and hand out these views; every
// prediction, acceleration and explanation entry takes a view, so it is free of the rest of the
// model artifact. A view borrows: the model must outlive it.
#pragma once

#include <span>
#include <vector>

#include "common/errors.h"
#include "core/tree/node.h"
#include "core/tree/settings.h"

namespace velquarion {

struct BackendSelection;

// Raw prediction: init_prediction + sum over trees, in order, of learning_rate * tree value;
// the prediction is the transform of that sum.
struct RegressorEnsemble {
  std::span<const Tree> trees;
  double init_prediction = 0.0;
  double learning_rate = 0.0;
  std::size_t feature_count = 0;
  PredictionTransform prediction_transform = PredictionTransform::Identity;
  const BackendSelection* backend = nullptr;  // recorded at fit; null when the model has none
};

// Score: init_score + sum of learning_rate * tree value; no transform.
struct RankerEnsemble {
  std::span<const Tree> trees;
  double init_score = 0.0;
  double learning_rate = 0.0;
  std::size_t feature_count = 0;
  const BackendSelection* backend = nullptr;
};

// One tree list per boosting iteration, tree k of a list adding to margin k.
struct ClassifierEnsemble {
  std::span<const std::vector<Tree>> trees;
  std::span<const double> init_margins;
  double learning_rate = 0.0;
  std::size_t feature_count = 0;
  const BackendSelection* backend = nullptr;
};

// Whether any tree holds a list-valued sparse split (the scan stops at the first such tree).
bool requires_sparse_sets(std::span<const Tree> trees);
bool requires_sparse_sets(const RegressorEnsemble& model);
bool ranker_requires_sparse_sets(const RankerEnsemble& model);
bool classifier_requires_sparse_sets(const ClassifierEnsemble& model);

// Refuses trees that name a dense feature at or past `feature_count` or carry a linear leaf whose
// coefficient and feature lists differ in length (check_tree_features for each tree, numbered
// in order; a classifier's lists are numbered as one sequence). Run when a model is loaded and
// by every prediction entry before it reads a row.
Result<void, CoreError> check_ensemble_features(std::span<const Tree> trees, std::size_t feature_count);
Result<void, CoreError> check_ensemble_features(std::span<const std::vector<Tree>> tree_lists,
                                                std::size_t feature_count);

}  // namespace velquarion
