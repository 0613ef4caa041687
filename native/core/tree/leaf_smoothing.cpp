// Leaf graphs of a fitted tree over the row graph, and the Jacobi sweeps that smooth leaf values.
#include "core/tree/leaf_smoothing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>

#include "accelerator/operations.h"
#include "accelerator/tensor_operations.h"
#include "common/interrupt.h"
#include "common/pool.h"
#include "core/tree/routing.h"

namespace velquarion {
namespace {

Result<void, CoreError> check_smoothing_count_and_lambda(const GraphLeafSmoothing& smoothing, std::uint64_t rows) {
  if (smoothing.graph.node_count != rows) {
    return std::unexpected(core_invalid("graph leaf smoothing node_count {} must match training row count {}",
                                        smoothing.graph.node_count, rows));
  }
  if (!std::isfinite(smoothing.lambda) || smoothing.lambda < 0.0) {
    return std::unexpected(core_invalid("graph leaf smoothing lambda must be finite and non-negative"));
  }
  return {};
}

// The leaves of the tree in depth-first order, left before right: their nodes and whether any is
// linear (smoothing is defined over constant leaves only).
struct TreeLeaves {
  std::vector<Node*> leaves;
  std::unordered_map<const Node*, std::size_t> number;
  bool linear = false;
};

TreeLeaves collect_leaves(Node& root) {
  TreeLeaves out;
  std::vector<Node*> stack = {&root};
  while (!stack.empty()) {
    Node* node = stack.back();
    stack.pop_back();
    if (auto* branch = node->get_if<Branch>()) {
      stack.push_back(&*branch->right);
      stack.push_back(&*branch->left);
      continue;
    }
    if (node->get_if<LinearLeaf>() != nullptr) out.linear = true;
    out.number.emplace(node, out.leaves.size());
    out.leaves.push_back(node);
  }
  return out;
}

// The leaf number a training row reaches with hard routing.
std::size_t route_row(const Node& root, const TreeLeaves& leaves, const Dataset& dataset, std::size_t row) {
  const Node* node = &root;
  while (const auto* branch = node->get_if<Branch>()) {
    node = split_goes_left(branch->split, dataset, row) ? &*branch->left : &*branch->right;
  }
  return leaves.number.at(node);
}

// Leaf pairs at most this many are summed in a dense table, larger trees in an ordered map.
constexpr std::size_t kDenseLeafTable = 256;

std::vector<GraphEdge> leaf_edges(const CsrGraph& graph, std::span<const std::size_t> leaf_of_row,
                                  std::size_t leaf_count) {
  std::vector<GraphEdge> edges;
  auto for_each_cross_edge = [&](auto&& add) {
    for (std::uint64_t i = 0; i < graph.node_count; ++i) {
      const std::size_t a = leaf_of_row[i];
      for (std::uint64_t e = graph.indptr[i]; e < graph.indptr[i + 1]; ++e) {
        const std::size_t b = leaf_of_row[graph.indices[e]];
        if (a != b) add(a, b, graph.weights[e]);
      }
    }
  };
  if (leaf_count <= kDenseLeafTable) {
    std::vector<double> table(leaf_count * leaf_count, 0.0);
    std::vector<bool> present(leaf_count * leaf_count, false);
    for_each_cross_edge([&](std::size_t a, std::size_t b, double w) {
      table[a * leaf_count + b] += w;
      present[a * leaf_count + b] = true;
    });
    for (std::size_t cell = 0; cell < table.size(); ++cell) {
      if (present[cell]) edges.push_back({cell / leaf_count, cell % leaf_count, table[cell]});
    }
    return edges;
  }
  std::map<std::pair<std::size_t, std::size_t>, double> sums;
  for_each_cross_edge([&](std::size_t a, std::size_t b, double w) { sums[{a, b}] += w; });
  edges.reserve(sums.size());
  for (const auto& [key, w] : sums) edges.push_back({key.first, key.second, w});
  return edges;
}

struct AcceleratorGraph {
  std::vector<std::uint32_t> indptr;
  std::vector<std::uint32_t> indices;
  std::vector<float> weights;
};

Result<AcceleratorGraph, CoreError> narrow_graph(const CsrGraph& graph) {
  constexpr std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
  AcceleratorGraph out;
  out.indptr.reserve(graph.indptr.size());
  for (std::uint64_t v : graph.indptr) {
    if (v > limit) return std::unexpected(core_invalid("graph is too large for accelerator CSR indices"));
    out.indptr.push_back(static_cast<std::uint32_t>(v));
  }
  out.indices.reserve(graph.indices.size());
  for (std::uint64_t v : graph.indices) {
    if (v > limit) return std::unexpected(core_invalid("graph is too large for accelerator CSR indices"));
    out.indices.push_back(static_cast<std::uint32_t>(v));
  }
  out.weights.assign(graph.weights.begin(), graph.weights.end());
  return out;
}

// A pass's value (v + λ Σ w x) / (1 + λ d) is a weighted mean of the node's anchor and its
// neighbours' values, so it is finite whenever they are; only the plain order of operations
// overflows (a huge strength, weights or values near the float's top, 32-bit device sums). Here
// the weights are taken relative to the row's largest, then to their sum, so every product and
// partial sum stays within the values' range, and the anchor's share is 1 / (1 + λ d).
double smoothed_value_without_overflow(const CsrGraph& g, std::size_t node, std::span<const double> x, double anchor,
                                       double lambda) {
  const std::uint64_t begin = g.indptr[node], end = g.indptr[node + 1];
  double largest = 0.0;
  for (std::uint64_t e = begin; e < end; ++e) largest = std::max(largest, g.weights[e]);
  double relative_degree = 0.0;
  for (std::uint64_t e = begin; e < end; ++e) relative_degree += g.weights[e] / largest;
  double mean = 0.0;
  for (std::uint64_t e = begin; e < end; ++e) mean += g.weights[e] / largest / relative_degree * x[g.indices[e]];
  const double strength = lambda * largest * relative_degree;
  if (!std::isfinite(strength)) return mean;
  const double anchor_share = 1.0 / (strength + 1.0);
  // Of one sign, the difference cannot overflow; of opposite signs, neither can the sum of shares.
  if ((mean >= 0.0) == (anchor >= 0.0)) return mean + (anchor - mean) * anchor_share;
  return mean * (strength / (strength + 1.0)) + anchor * anchor_share;
}

}  // namespace

Result<GraphLeafSmoothing, CoreError> new_graph_leaf_smoothing(CsrGraph graph, std::uint64_t iterations,
                                                               double lambda) {
  if (!std::isfinite(lambda) || lambda < 0.0) {
    return std::unexpected(core_invalid("graph leaf smoothing lambda must be finite and non-negative"));
  }
  return GraphLeafSmoothing{std::move(graph), lambda, iterations};
}

Result<void, CoreError> check_graph_leaf_smoothing(const GraphLeafSmoothing& smoothing, std::uint64_t row_count) {
  VQ_TRY_VOID(check_smoothing_count_and_lambda(smoothing, row_count));
  return check_csr_graph(smoothing.graph);
}

Result<void, CoreError> smooth_tree_leaves(Node& root, const Dataset& dataset, const GraphLeafSmoothing& smoothing,
                                           const BackendSelection& backend) {
  VQ_TRY_VOID(check_graph_leaf_smoothing(smoothing, dataset.rows()));
  if (smoothing.lambda == 0.0 || smoothing.iterations == 0) return {};
  TreeLeaves leaves = collect_leaves(root);
  if (leaves.leaves.size() < 2) return {};
  if (leaves.linear) return std::unexpected(core_invalid("graph_leaf_smoothing requires constant leaves"));
  const auto leaf_of_row =
      parallel_map(dataset.rows(), [&](std::size_t row) { return route_row(root, leaves, dataset, row); });
  if (smoothing.graph.node_count != leaf_of_row.size()) {
    return std::unexpected(core_invalid("row graph node_count must match row leaf assignment count"));
  }
  const std::vector<GraphEdge> edges = leaf_edges(smoothing.graph, leaf_of_row, leaves.leaves.size());
  // Finite row weights can sum past the float range between two leaves; the leaf graph's own check
  // would then blame the edges, so the fault is named here as the caller's weights.
  if (std::ranges::any_of(edges, [](const GraphEdge& edge) { return std::isinf(edge.weight); })) {
    return std::unexpected(core_invalid("graph_weights summed between two leaves of a tree overflow 64-bit floating point"));
  }
  auto leaf_graph = VQ_TRY(csr_graph_from_edges(leaves.leaves.size(), edges));
  std::vector<double> anchors(leaves.leaves.size());
  for (std::size_t k = 0; k < anchors.size(); ++k) anchors[k] = leaves.leaves[k]->get_if<Leaf>()->value;
  const GraphWithDegrees with_degrees = csr_graph_with_degrees(std::move(leaf_graph));
  const auto smoothed =
      VQ_TRY(graph_leaf_smoothing(smoothing.lambda, smoothing.iterations, anchors, with_degrees, backend.selected));
  for (std::size_t k = 0; k < smoothed.size(); ++k) leaves.leaves[k]->get_if<Leaf>()->value = smoothed[k];
  return {};
}

Result<std::vector<double>, CoreError> graph_leaf_smoothing(double lambda, std::uint64_t iterations,
                                                            std::span<const double> values,
                                                            const GraphWithDegrees& graph, std::string_view backend) {
  const CsrGraph& g = graph.graph;
  const std::size_t n = g.node_count;
  if (values.size() != n) return std::unexpected(core_invalid("graph value count must match node_count"));
  for (double v : values) {
    if (!std::isfinite(v)) return std::unexpected(core_invalid("graph values must be finite"));
  }
  if (!std::isfinite(lambda) || lambda < 0.0) {
    return std::unexpected(core_invalid("graph smoothing lambda must be finite and non-negative"));
  }
  std::vector<double> x(values.begin(), values.end());
  if (lambda == 0.0 || iterations == 0) return x;
  VQ_ASSERT(graph.degrees.size() == n, "graph degrees {} for {} nodes", graph.degrees.size(), n);
  const auto selection = select_backend_for_operation(backend, AcceleratorOperation::CsrDiffusion);
  if (!selection) return std::unexpected(core_invalid("{}", selection.error().display()));

  std::uint64_t work = 0;
  const bool large = __builtin_mul_overflow(static_cast<std::uint64_t>(g.indices.size()), iterations, &work) ||
                     work >= kGraphSmoothingAcceleratedWork;
  const bool accelerated = selection->selected != "cpu" && large;
  AcceleratorGraph narrow;
  if (accelerated) narrow = VQ_TRY(narrow_graph(g));

  std::vector<double> sums(n, 0.0);
  std::vector<double> next(n, 0.0);
  std::vector<float> x32;
  for (std::uint64_t sweep = 0; sweep < iterations; ++sweep) {
    if (accelerated) {
      x32.assign(x.begin(), x.end());
      const auto diffused = csr_diffusion(*selection, narrow.indptr, narrow.indices, narrow.weights, 1, x32);
      if (!diffused) return std::unexpected(core_invalid("{}", diffused.error().display()));
      for (std::size_t j = 0; j < n; ++j) sums[j] = static_cast<double>((*diffused)[j]);
    } else {
      parallel_for_chunks(n, 4096, [&](std::size_t begin, std::size_t end) {
        for (std::size_t j = begin; j < end; ++j) {
          double s = 0.0;
          for (std::uint64_t e = g.indptr[j]; e < g.indptr[j + 1]; ++e) s += g.weights[e] * x[g.indices[e]];
          sums[j] = s;
        }
      });
    }
    for (std::size_t j = 0; j < n; ++j) {
      const double degree = graph.degrees[j];
      next[j] = degree > 0.0 ? (sums[j] * lambda + values[j]) / (degree * lambda + 1.0) : x[j];
      if (!std::isfinite(next[j])) next[j] = smoothed_value_without_overflow(g, j, x, values[j], lambda);
      // The weighted mean is finite for finite inputs; this guards a later change to the formula.
      if (!std::isfinite(next[j])) {
        return std::unexpected(core_invalid("graph smoothing is not finite at node {} in pass {} (smoothing {})", j,
                                            sweep + 1, lambda));
      }
    }
    x.swap(next);
    VQ_TRY_VOID(check_interrupt());
  }
  return x;
}

}  // namespace velquarion
