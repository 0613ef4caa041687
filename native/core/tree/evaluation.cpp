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

// Walks the tree for one row. `route(split)` gives the weight pair, `linear(model)` a linear
// leaf's output. A child reached with weight 1 is scaled by exactly 1, so only branches that
// split the row between both children need a frame; they combine as wr * right + wl * left.
template <class Route, class Linear>
double evaluate(const Node& root, const Route& route, const Linear& linear) {
  thread_local std::vector<PendingBranch> stack;
  // The frames of this call start at `base`; a fault thrown mid-walk leaves none behind.
  struct Restore {
    std::size_t base;
    ~Restore() { stack.resize(base); }
  } restore{stack.size()};
  const std::size_t base = restore.base;
  const Node* node = &root;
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
    double value = 0.0;
    if (const auto* leaf = node->get_if<Leaf>()) {
      value = leaf->value;
    } else {
      value = linear(std::get<LinearLeaf>(node->variant()).model);
    }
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
