// Iterative tree evaluation shared by the three row forms.
#include "core/tree/evaluation.h"

#include <algorithm>

namespace velquarion {
namespace {

// A branch whose row reaches both children: the left value is kept until the right one is known.
struct PendingBranch {
  const Branch* branch;
  WeightPair weights;
  double left_value;
  bool left_done;
};

double leaf_output(const Node& node, const auto& linear) {
  if (const auto* leaf = node.get_if<Leaf>()) return leaf->value;
  return linear(std::get<LinearLeaf>(node.variant()).model);
}

// The subtree at `start`, whose row reaches both children of its root with `start_weights`.
// Branches that split the row are kept on an explicit per-thread stack (their left value waits
// for the right one); a child reached with weight 1 is scaled by exactly 1, so the other
// branches need no frame. Each frame combines as wr * right + wl * left.
template <class Route, class Linear>
double evaluate_soft(const Branch& start, WeightPair start_weights, const Route& route, const Linear& linear) {
  thread_local std::vector<PendingBranch> scratch;
  std::vector<PendingBranch>& stack = scratch;
  // The frames of this call start at `base`; a fault thrown mid-walk leaves none behind.
  struct Restore {
    std::vector<PendingBranch>& stack;
    std::size_t base;
    ~Restore() { stack.resize(base); }
  } restore{stack, stack.size()};
  const std::size_t base = restore.base;
  stack.push_back({&start, start_weights, 0.0, false});
  const Node* node = &*start.left;
  while (true) {
    while (const auto* branch = node->get_if<Branch>()) {
      const WeightPair w = route(branch->split);
      if (w.left == 0.0) {
        node = &*branch->right;
      } else if (w.right == 0.0) {
        node = &*branch->left;
      } else {
        stack.push_back({branch, w, 0.0, false});
        node = &*branch->left;
      }
    }
    double value = leaf_output(*node, linear);
    // Combine finished branches; stop at the first one whose right side is still to be walked.
    bool right_pending = false;
    while (stack.size() > base) {
      PendingBranch& top = stack.back();
      if (!top.left_done) {
        top.left_value = value;
        top.left_done = true;
        node = &*top.branch->right;
        right_pending = true;
        break;
      }
      value = top.weights.right * value + top.weights.left * top.left_value;
      stack.pop_back();
    }
    if (!right_pending) return value;
  }
}

// Walks the tree for one row. `route(split)` gives the weight pair, `linear(model)` a linear
// leaf's output. Hard routing follows one path without touching any stack; the first branch
// that splits the row hands its subtree to evaluate_soft.
template <class Route, class Linear>
double evaluate(const Node& root, const Route& route, const Linear& linear) {
  const Node* node = &root;
  while (const auto* branch = node->get_if<Branch>()) {
    const WeightPair w = route(branch->split);
    if (w.left == 0.0) {
      node = &*branch->right;
    } else if (w.right == 0.0) {
      node = &*branch->left;
    } else {
      return evaluate_soft(*branch, w, route, linear);
    }
  }
  return leaf_output(*node, linear);
}

}  // namespace

double linear_leaf_output(const LinearLeafModel& model, std::span<const double> row) {
  const std::size_t pairs = std::min(model.coefficients.size(), model.features.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    if (model.features[i] >= row.size()) return model.intercept;
  }
  double output = model.intercept;
  for (std::size_t i = 0; i < pairs; ++i) output += model.coefficients[i] * row[model.features[i]];
  return output;
}

double predict_tree_row(const Node& node, std::span<const double> row) {
  return evaluate(
      node, [&](const Split& split) { return fuzzy_routing_weights_row(split, row); },
      [&](const LinearLeafModel& model) { return linear_leaf_output(model, row); });
}

double evaluate_node(const Node& node, const Dataset& dataset, std::size_t row) {
  const auto values = dataset.row(row);
  return evaluate(
      node, [&](const Split& split) { return fuzzy_routing_weights(split, dataset, row); },
      [&](const LinearLeafModel& model) { return linear_leaf_output(model, values); });
}

double predict_tree_matrix_row(const Node& node, const MatrixRow& row) {
  return evaluate(
      node, [&](const Split& split) { return fuzzy_routing_weights_matrix_row(split, row); },
      [&](const LinearLeafModel& model) { return linear_leaf_output(model, row.values); });
}

std::vector<double> dataset_row_values(const Dataset& dataset, std::size_t row) {
  const auto values = dataset.row(row);
  return std::vector<double>(values.begin(), values.end());
}

}  // namespace velquarion
