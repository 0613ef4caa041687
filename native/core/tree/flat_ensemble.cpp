// Flattening and evaluation of axis-only ensembles.
#include "core/tree/flat_ensemble.h"

#include "common/pool.h"

namespace velquarion {
namespace {

constexpr std::size_t kChunkedFromRows = 10000;
constexpr std::size_t kChunkedFromTrees = 32;
constexpr std::size_t kRowChunk = 16384;

// The leaf a row reaches; the tree was checked to stay inside its list and the row's width.
inline double flat_leaf_value(const std::vector<FlatNode>& tree, const double* row) {
  const FlatNode* nodes = tree.data();
  std::uint64_t position = 0;
  while (!nodes[position].is_leaf) {
    const FlatNode& node = nodes[position];
    position = node.threshold >= row[node.feature] ? node.left : node.right;
  }
  return nodes[position].value;
}

// Positions and features inside their lists, so the evaluation loop needs no checks.
void check_flat_ensemble(const FlatEnsemble& ensemble, std::size_t cols) {
  for (const auto& tree : ensemble.trees) {
    VQ_ASSERT(!tree.empty(), "flat tree without nodes");
    for (const FlatNode& node : tree) {
      if (node.is_leaf) continue;
      VQ_ASSERT(node.left < tree.size() && node.right < tree.size(), "flat child position outside its tree of {}",
                tree.size());
      VQ_ASSERT(node.feature < cols, "flat split feature {} outside {} columns", node.feature, cols);
    }
  }
}

}  // namespace

bool flatten_tree(const Node& node, std::vector<FlatNode>& out) {
  // Pre-order with an explicit stack; each branch's children positions are filled in when the
  // children are appended.
  struct Pending {
    const Node* node;
    std::uint64_t parent;  // position of the parent branch, or the sentinel for the root
    bool is_left;
  };
  constexpr std::uint64_t kRoot = ~std::uint64_t{0};
  std::vector<Pending> pending{{&node, kRoot, false}};
  while (!pending.empty()) {
    const Pending current = pending.back();
    pending.pop_back();
    const std::uint64_t position = out.size();
    if (current.parent != kRoot) {
      FlatNode& parent = out[current.parent];
      (current.is_left ? parent.left : parent.right) = position;
    }
    if (const auto* leaf = current.node->get_if<Leaf>()) {
      out.push_back(FlatNode{0, 0.0, 0, 0, leaf->value, true});
      continue;
    }
    const auto* branch = current.node->get_if<Branch>();
    if (branch == nullptr) return false;
    const auto* axis = branch->split.get_if<AxisSplit>();
    if (axis == nullptr) return false;
    out.push_back(FlatNode{axis->feature, axis->threshold, 0, 0, 0.0, false});
    pending.push_back({&*branch->right, position, false});
    pending.push_back({&*branch->left, position, true});
  }
  return true;
}

std::optional<FlatEnsemble> compile_flat_axis_ensemble(const RegressorEnsemble& model) {
  if (requires_sparse_sets(model)) return std::nullopt;
  FlatEnsemble ensemble;
  ensemble.trees.reserve(model.trees.size());
  for (const Tree& tree : model.trees) {
    std::vector<FlatNode> nodes;
    if (!flatten_tree(tree.root, nodes)) return std::nullopt;
    ensemble.trees.push_back(std::move(nodes));
  }
  ensemble.init_prediction = model.init_prediction;
  ensemble.learning_rate = model.learning_rate;
  ensemble.prediction_transform = model.prediction_transform;
  return ensemble;
}

std::vector<double> predict_flat_ensemble(const FlatEnsemble& ensemble, std::size_t rows, std::size_t cols,
                                          std::span<const double> values) {
  VQ_ASSERT(values.size() == rows * cols, "flat prediction of {}x{} rows over {} values", rows, cols, values.size());
  check_flat_ensemble(ensemble, cols);
  const double rate = ensemble.learning_rate;
  const PredictionTransform transform = ensemble.prediction_transform;
  const double* data = values.data();
  if (rows < kChunkedFromRows || ensemble.trees.size() < kChunkedFromTrees) {
    std::vector<double> out(rows);
    parallel_for(rows, [&](std::size_t r) {
      double sum = ensemble.init_prediction;
      const double* row = data + r * cols;
      for (const auto& tree : ensemble.trees) sum = sum + flat_leaf_value(tree, row) * rate;
      out[r] = apply_prediction_transform(transform, sum);
    });
    return out;
  }
  std::vector<double> out(rows, ensemble.init_prediction);
  // Each row adds its trees in order, whichever loop runs outside; trees outside keep one tree's
  // nodes hot in cache across the chunk.
  parallel_for_chunks(rows, kRowChunk, [&](std::size_t begin, std::size_t end) {
    for (const auto& tree : ensemble.trees) {
      for (std::size_t r = begin; r < end; ++r) out[r] = rate * flat_leaf_value(tree, data + r * cols) + out[r];
    }
  });
  if (transform != PredictionTransform::Identity) {
    parallel_for(rows, [&](std::size_t r) { out[r] = apply_prediction_transform(transform, out[r]); });
  }
  return out;
}

}  // namespace velquarion
