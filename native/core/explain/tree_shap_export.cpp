// Export of axis-split, constant-leaf ensembles for an external TreeSHAP explainer.
#include "core/explain/tree_shap_export.h"

#include <cstdint>
#include <vector>

#include "common/interrupt.h"

namespace velquarion {
namespace {

// Values are built in place (emplace_back, and this for a leaf's one-element array): moving or
// copying a JsonValue temporary makes GCC 16 assume its variant may hold any alternative and warn
// (-Wmaybe-uninitialized) about reading ones it never holds.
JsonValue single_value(double value) {
  JsonValue::Array items;
  items.emplace_back(value);
  return JsonValue(std::move(items));
}

}  // namespace

Result<JsonValue, CoreError> tree_shap_export(const Tree& tree, double learning_rate) {
  JsonValue::Array children_default, children_left, children_right, features, node_sample_weight, thresholds,
      values;
  // Pre-order numbering with an explicit stack; a branch's child numbers are filled in when its
  // children are numbered.
  struct Pending {
    const Node* node;
    std::int64_t parent;  // -1 for the root
    bool is_left;
  };
  std::vector<Pending> pending{{&tree.root, -1, false}};
  std::vector<bool> default_left;  // per branch number: whether missing values go left
  while (!pending.empty()) {
    const Pending current = pending.back();
    pending.pop_back();
    const auto number = static_cast<std::int64_t>(children_left.size());
    if (current.parent >= 0) {
      const auto p = static_cast<std::size_t>(current.parent);
      (current.is_left ? children_left : children_right)[p] = JsonValue(number);
      if (current.is_left == default_left[p]) children_default[p] = JsonValue(number);
    }
    const Node& node = *current.node;
    node_sample_weight.emplace_back(node.sample_weight_sum());
    default_left.push_back(false);
    if (const auto* leaf = node.get_if<Leaf>()) {
      children_default.emplace_back(std::int64_t{-1});
      children_left.emplace_back(std::int64_t{-1});
      children_right.emplace_back(std::int64_t{-1});
      features.emplace_back(std::int64_t{-1});
      thresholds.emplace_back(0.0);
      values.push_back(single_value(learning_rate * leaf->value));
      continue;
    }
    const auto* branch = node.get_if<Branch>();
    const auto* axis = branch != nullptr ? branch->split.get_if<AxisSplit>() : nullptr;
    if (axis == nullptr) {
      return std::unexpected(core_invalid("TreeSHAP feature export requires axis-aligned splits and constant leaves"));
    }
    default_left.back() = axis->missing_goes_left;
    children_default.emplace_back();  // filled in with a child's number
    children_left.emplace_back();
    children_right.emplace_back();
    features.emplace_back(axis->feature);
    thresholds.emplace_back(axis->threshold);
    values.push_back(single_value(0.0));
    pending.push_back({&*branch->right, number, false});
    pending.push_back({&*branch->left, number, true});
  }
  JsonValue out = JsonValue::object();
  out.set("children_default", JsonValue(std::move(children_default)));
  out.set("children_left", JsonValue(std::move(children_left)));
  out.set("children_right", JsonValue(std::move(children_right)));
  out.set("features", JsonValue(std::move(features)));
  out.set("node_sample_weight", JsonValue(std::move(node_sample_weight)));
  out.set("thresholds", JsonValue(std::move(thresholds)));
  out.set("values", JsonValue(std::move(values)));
  return out;
}

Result<JsonValue, CoreError> tree_shap_ensemble_json(const RegressorEnsemble& model) {
  if (model.prediction_transform != PredictionTransform::Identity) {
    return std::unexpected(core_invalid("TreeSHAP export requires an identity prediction transform"));
  }
  JsonValue::Array trees;
  trees.reserve(model.trees.size());
  // A deep tree's arrays take a while to build: a look per tree.
  for (const Tree& tree : model.trees) {
    VQ_TRY_VOID(check_interrupt());
    trees.push_back(VQ_TRY(tree_shap_export(tree, model.learning_rate)));
  }
  JsonValue out = JsonValue::object();
  out.set("base_offset", JsonValue(model.init_prediction));
  out.set("tree_output", JsonValue("raw_value"));
  out.set("trees", JsonValue(std::move(trees)));
  return out;
}

}  // namespace velquarion
