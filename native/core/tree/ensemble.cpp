// Whole-ensemble queries: set-valued input requirements and feature-index validation.
#include "core/tree/ensemble.h"

#include <algorithm>

namespace velquarion {

// Stops at the first tree whose root reports a set-valued split; an ensemble without trees needs
// none, so the answer is false.
bool requires_sparse_sets(std::span<const Tree> trees) {
  return std::any_of(trees.begin(), trees.end(), [](const Tree& tree) { return node_requires_sparse_sets(tree.root); });
}

bool requires_sparse_sets(const RegressorEnsemble& model) { return requires_sparse_sets(model.trees); }
bool ranker_requires_sparse_sets(const RankerEnsemble& model) { return requires_sparse_sets(model.trees); }

// The outer list holds one tree list per iteration, so the span overload runs on each in turn, and
// an empty inner list adds no requirement.
bool classifier_requires_sparse_sets(const ClassifierEnsemble& model) {
  return std::any_of(model.trees.begin(), model.trees.end(),
                     [](const std::vector<Tree>& list) { return requires_sparse_sets(list); });
}

Result<void, CoreError> check_ensemble_features(std::span<const Tree> trees, std::size_t feature_count) {
  // The first tree that fails ends the loop and its error is returned, so later trees go
  // unchecked.
  for (std::size_t t = 0; t < trees.size(); ++t) VQ_TRY_VOID(check_tree_features(trees[t], t, feature_count));
  return {};
}

Result<void, CoreError> check_ensemble_features(std::span<const std::vector<Tree>> tree_lists,
                                                std::size_t feature_count) {
  // Runs on across the lists: with three trees per list, the second tree of the second list is
  // number 4.
  std::size_t index = 0;
  for (const auto& list : tree_lists) {
    for (const Tree& tree : list) VQ_TRY_VOID(check_tree_features(tree, index++, feature_count));
  }
  return {};
}

}  // namespace velquarion
