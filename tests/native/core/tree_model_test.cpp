// The tree value types: deep copies, comparison and destruction without recursion, the
// set-valued requirement and the feature-index validation of loaded trees.
#include <gtest/gtest.h>

#include "core/tree/ensemble.h"
#include "core/tree/node.h"
#include "test_support.h"
#include "tree_builders.h"

namespace velquarion {
namespace {

using testing::axis;
using testing::branch;
using testing::error_of;
using testing::fuzzy;
using testing::leaf;

TEST(TreeModel, CopiesAreDeepAndEqual) {
  Tree tree{branch(fuzzy(axis(1, 0.5), 2.0), leaf(1), branch(axis(0, 3), leaf(2), leaf(3)))};
  Tree copy = tree;
  EXPECT_EQ(copy, tree);
  // Writes through the copy's left child. Had the two trees shared that child, the original's
  // value would change from 1 to 9 as well.
  std::get<Leaf>(std::get<Branch>(copy.root.variant()).left->variant()).value = 9;
  EXPECT_NE(copy, tree);
  EXPECT_EQ(std::get<Leaf>(tree.root.get_if<Branch>()->left->variant()).value, 1.0);
}

TEST(TreeModel, ANodeCanBeReplacedByItsOwnChild) {
  Node node = branch(axis(0, 1), branch(axis(1, 2), leaf(1), leaf(2)), leaf(3));
  // The source is owned by the node being assigned to. The assignment has to take the child's
  // contents before it releases the old branch, or it would read from a destroyed node.
  node = std::move(*node.get_if<Branch>()->left);
  EXPECT_EQ(node, branch(axis(1, 2), leaf(1), leaf(2)));
}

TEST(TreeModel, DeepChainsCopyCompareAndDestroyWithoutRecursion) {
  // Deep enough to overflow the stack of any recursive walk.
  Tree tree = testing::deep_chain(300000);
  // Both chains are also destroyed when the test returns, so the destructor is exercised without
  // an assertion of its own.
  Tree copy = tree;
  EXPECT_TRUE(copy == tree);
  EXPECT_FALSE(node_requires_sparse_sets(copy.root));
}

TEST(TreeModel, SparseSetRequirementLooksThroughFuzzyWrappers) {
  // The list variant is the one that calls for sparse sets; the set variant, despite its name,
  // does not. Wrapping in fuzzy, even twice, must not hide the answer, nor may a split sitting
  // below the root.
  const Split list = SparseListContainsAnySplit{0, {1}, false};
  const Split dense_ids = SparseSetContainsAnySplit{0, {1}, false};
  EXPECT_FALSE(node_requires_sparse_sets(leaf(1)));
  EXPECT_TRUE(node_requires_sparse_sets(branch(fuzzy(fuzzy(list, 1), 1), leaf(0), leaf(1))));
  EXPECT_FALSE(node_requires_sparse_sets(branch(fuzzy(dense_ids, 1), leaf(0), leaf(1))));
  EXPECT_TRUE(node_requires_sparse_sets(branch(axis(0, 1), leaf(0), branch(list, leaf(0), leaf(1)))));
}

TEST(TreeModel, FeatureIndicesAndLinearLeavesAreValidated) {
  const auto linear = [](std::vector<double> c, std::vector<std::uint64_t> f) -> Node {
    return LinearLeaf{LinearLeafModel{0.5, std::move(c), std::move(f)}, 1.0, 0.0};
  };
  struct Case {
    Node root;
    const char* message;  // nullptr: valid for 3 features
  };
  // With three features the valid indices are 0 to 2, so 2 passes and 3 fails. The diagonal case
  // hides its bad index in the second axis, under a fuzzy wrapper. Linear leaves need as many
  // coefficients as features, and each feature within range.
  const Case cases[] = {
      {branch(axis(2, 0), leaf(0), leaf(1)), nullptr},
      {branch(axis(3, 0), leaf(0), leaf(1)), "tree 1 splits on feature 3 but the model has feature_count 3"},
      {branch(fuzzy(Diagonal2DSplit{0, 7, 1, 1, 0, false}, 1), leaf(0), leaf(1)),
       "tree 1 splits on feature 7 but the model has feature_count 3"},
      {branch(SparseListContainsAnySplit{9, {1}, false}, leaf(0), leaf(1)), nullptr},  // indexes sparse columns
      {linear({1, 2}, {0, 2}), nullptr},
      {linear({1, 2, 3}, {0, 2}), "tree 1 has a linear leaf with 3 coefficients for 2 features"},
      {linear({1}, {5}), "tree 1 has a linear leaf on feature 5 but the model has feature_count 3"},
  };
  for (const auto& c : cases) {
    // A valid tree goes first, so the case under test has index 1. That is the number in the
    // messages, and it shows that trees are counted from zero and that the check goes past the
    // first.
    const std::vector<Tree> trees{Tree{leaf(0)}, Tree{c.root}};
    const auto result = check_ensemble_features(trees, 3);
    if (c.message == nullptr) {
      EXPECT_TRUE(result.has_value()) << error_of(result);
    } else {
      EXPECT_EQ(error_of(result), c.message);
    }
  }
}

}  // namespace
}  // namespace velquarion
