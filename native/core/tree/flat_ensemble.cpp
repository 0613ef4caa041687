// Flattening and evaluation of axis-only ensembles.
#include "core/tree/flat_ensemble.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "common/pool.h"

namespace velquarion {
namespace {

constexpr std::size_t kChunkedFromRows = 10000;
constexpr std::size_t kChunkedFromTrees = 32;
// Chunks of rows whose values fit in about this many bytes, so they stay in cache from tree to tree.
constexpr std::size_t kChunkBytes = 256 * 1024;
// Rows that walk one tree side by side, so that their node loads overlap.
constexpr std::size_t kLanes = 16;

// A node of the chunked walk: a leaf points to itself on both sides and keeps its value in
// `threshold`, so every row can take the tree's full depth of steps without testing for leaves.
struct WalkNode {
  double threshold;
  std::uint32_t feature;
  std::uint32_t child[2];  // left, right
};

struct WalkTree {
  std::vector<WalkNode> nodes;
  std::size_t depth = 0;
};

WalkTree walk_tree(const std::vector<FlatNode>& tree) {
  WalkTree out;
  out.nodes.resize(tree.size());
  std::vector<std::size_t> depth(tree.size(), 0);
  VQ_ASSERT(tree.size() <= std::numeric_limits<std::uint32_t>::max(), "flat tree of {} nodes", tree.size());
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const FlatNode& node = tree[i];
    const auto self = static_cast<std::uint32_t>(i);
    if (node.is_leaf) {
      out.nodes[i] = WalkNode{node.value, 0, {self, self}};
      continue;
    }
    out.nodes[i] = WalkNode{node.threshold, static_cast<std::uint32_t>(node.feature),
                            {static_cast<std::uint32_t>(node.left), static_cast<std::uint32_t>(node.right)}};
    // Pre-order puts children after their parent; any other order is walked as deep as it is long.
    for (const std::uint64_t child : {node.left, node.right}) {
      if (child > i) depth[child] = std::max(depth[child], depth[i] + 1);
    }
    out.depth = std::max(out.depth, depth[i] + 1);
  }
  if (std::any_of(tree.begin(), tree.end(), [&](const FlatNode& n) {
        return !n.is_leaf && (n.left <= static_cast<std::uint64_t>(&n - tree.data()) ||
                              n.right <= static_cast<std::uint64_t>(&n - tree.data()));
      })) {
    out.depth = tree.size();
  }
  return out;
}

// out[r] = rate × leaf + out[r] for rows [begin, end) of one tree, kLanes rows side by side.
void add_tree(const WalkTree& tree, double rate, const double* data, std::size_t cols, std::size_t begin,
              std::size_t end, double* out) {
  const WalkNode* nodes = tree.nodes.data();
  std::size_t r = begin;
  for (; r + kLanes <= end; r += kLanes) {
    std::uint32_t at[kLanes] = {};
    for (std::size_t step = 0; step < tree.depth; ++step) {
      for (std::size_t b = 0; b < kLanes; ++b) {
        const WalkNode& node = nodes[at[b]];
        // An index, not a choice, so that no branch guesses the way.
        at[b] = node.child[static_cast<std::size_t>(!(node.threshold >= data[(r + b) * cols + node.feature]))];
      }
    }
    for (std::size_t b = 0; b < kLanes; ++b) out[r + b] = rate * nodes[at[b]].threshold + out[r + b];
  }
  for (; r < end; ++r) {
    std::uint32_t at = 0;
    for (std::size_t step = 0; step < tree.depth; ++step) {
      const WalkNode& node = nodes[at];
      at = node.child[static_cast<std::size_t>(!(node.threshold >= data[r * cols + node.feature]))];
    }
    out[r] = rate * nodes[at].threshold + out[r];
  }
}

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
  std::vector<WalkTree> trees(ensemble.trees.size());
  parallel_for(trees.size(), [&](std::size_t t) { trees[t] = walk_tree(ensemble.trees[t]); });
  // Each row adds its trees in order, whichever loop runs outside; trees outside keep one tree's
  // nodes and the chunk's rows hot in cache.
  const std::size_t chunk = std::clamp<std::size_t>(kChunkBytes / (8 * std::max<std::size_t>(cols, 1)), 64, 16384);
  parallel_for_chunks(rows, chunk, [&](std::size_t begin, std::size_t end) {
    for (const WalkTree& tree : trees) add_tree(tree, rate, data, cols, begin, end, out.data());
  });
  if (transform != PredictionTransform::Identity) {
    parallel_for(rows, [&](std::size_t r) { out[r] = apply_prediction_transform(transform, out[r]); });
  }
  return out;
}

}  // namespace velquarion
