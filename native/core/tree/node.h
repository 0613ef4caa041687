// The fitted decision tree: a root node owning its subtrees. Grown by the tree builder, read by
// routing and prediction, walked by the explanations, stored in the booster artifacts. Immutable
// once grown; copied or moved as a whole, never shared.
//
// Copying, comparing and destroying a node walk the tree with an explicit stack, so a deep tree
// (say, a chain read from a file) cannot overflow the call stack.
#pragma once

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "common/errors.h"
#include "core/tree/indirect.h"
#include "core/tree/split.h"

namespace velquarion {

// A linear model over some dense features. Its output is intercept + coefficients[i] * x[features[i]]
// for i below both list lengths, added in order (extra entries of the longer list are ignored).
struct LinearLeafModel {
  double intercept = 0.0;
  std::vector<double> coefficients;
  std::vector<std::uint64_t> features;
  friend bool operator==(const LinearLeafModel&, const LinearLeafModel&) = default;
};

// A constant leaf. `value` is the raw output (prediction scales it by the learning rate);
// `sample_weight_sum` the training weight that reached the leaf (its cover), `training_loss` the
// loss of those rows at `value`.
struct Leaf {
  double value = 0.0;
  double sample_weight_sum = 0.0;
  double training_loss = 0.0;
  friend bool operator==(const Leaf&, const Leaf&) = default;
};

struct LinearLeaf {
  LinearLeafModel model;
  double sample_weight_sum = 0.0;
  double training_loss = 0.0;
  friend bool operator==(const LinearLeaf&, const LinearLeaf&) = default;
};

class Node;

// An inner node: `split` sends each row to `left` or `right` (or both, weighted, when fuzzy);
// `gain` is the split's gain at growth time.
struct Branch {
  Split split;
  Indirect<Node> left;
  Indirect<Node> right;
  double gain = 0.0;
  double sample_weight_sum = 0.0;
};

class Node {
 public:
  using Variant = std::variant<Leaf, LinearLeaf, Branch>;

  Node() = default;  // a zero leaf
  Node(Leaf leaf) : value_(std::move(leaf)) {}            // NOLINT: a node converts from each variant
  Node(LinearLeaf leaf) : value_(std::move(leaf)) {}      // NOLINT
  Node(Branch branch) : value_(std::move(branch)) {}      // NOLINT
  Node(const Node& other);
  Node(Node&& other) noexcept = default;
  Node& operator=(const Node& other);
  // Safe when `other` lies inside this node's own subtree (replacing a node by one of its children).
  Node& operator=(Node&& other) noexcept;
  ~Node();

  const Variant& variant() const { return value_; }
  Variant& variant() { return value_; }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&value_);
  }
  // The training weight that reached the node, whatever its variant.
  double sample_weight_sum() const;

  friend bool operator==(const Node& a, const Node& b);

 private:
  Variant value_;
};

struct Tree {
  Node root;
  friend bool operator==(const Tree&, const Tree&) = default;
};

// Visits every node in pre-order (a node, its left subtree, then its right subtree) without
// recursion. `visit(node, depth)` returns false to stop the walk; the root has depth 0.
template <class Visit>
void walk_preorder(const Node& root, Visit&& visit) {
  std::vector<std::pair<const Node*, std::size_t>> pending{{&root, 0}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (!visit(*node, depth)) return;
    if (const auto* branch = node->get_if<Branch>()) {
      pending.emplace_back(&*branch->right, depth + 1);
      pending.emplace_back(&*branch->left, depth + 1);
    }
  }
}

// True when some branch's split, under any Fuzzy wrappers, is SparseListContainsAny.
bool node_requires_sparse_sets(const Node& node);

// Refuses a tree that names a dense feature at or past `feature_count` (in any split or linear
// leaf) or whose linear leaf has a coefficient list and a feature list of different lengths:
// such a tree would read another row's value, or past the end, when it predicts. `tree_index`
// numbers the tree in the messages.
Result<void, CoreError> check_tree_features(const Tree& tree, std::size_t tree_index, std::size_t feature_count);

}  // namespace velquarion
