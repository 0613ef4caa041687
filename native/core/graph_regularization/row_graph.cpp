// The row graph's construction checks, edge access, degrees and Laplacian energy.
#include "core/graph_regularization/row_graph.h"

#include <algorithm>
#include <cmath>

namespace velquarion {
namespace {

// The finiteness test turns away NaN and both infinities; negative zero passes, since it compares
// equal to zero.
bool finite_non_negative(double value) { return std::isfinite(value) && value >= 0.0; }

}  // namespace

// The order matters: each check relies on the ones before it. The emptiness test makes front() and
// back() valid, and the end offset has to match the index count before the weights are compared
// with it.
Result<void, CoreError> check_csr_graph(const CsrGraph& graph) {
  if (graph.node_count == 0) return std::unexpected(core_invalid("graph must contain at least one node"));
  // Compared as size - 1 so that a node count of 2^64 - 1 cannot wrap the expected length.
  if (graph.indptr.empty() || graph.indptr.size() - 1 != graph.node_count) {
    return std::unexpected(core_invalid("CSR indptr length must equal node_count + 1"));
  }
  const std::uint64_t edge_count = graph.indptr.back();
  if (graph.indptr.front() != 0 || edge_count != graph.indices.size()) {
    return std::unexpected(core_invalid("CSR indptr must start at 0 and end at edge count"));
  }
  if (graph.weights.size() != edge_count) {
    return std::unexpected(core_invalid("CSR indices and weights must have the same length"));
  }
  // With the first offset 0 and the last equal to the edge count, non-decreasing offsets keep
  // every node's range inside the edge arrays. Offsets {0, 3, 2} with two edges pass the end
  // checks but are refused here, as node 0 would read past the arrays.
  for (std::size_t i = 0; i + 1 < graph.indptr.size(); ++i) {
    if (graph.indptr[i + 1] < graph.indptr[i]) return std::unexpected(core_invalid("CSR indptr must be non-decreasing"));
  }
  for (std::uint64_t index : graph.indices) {
    if (index >= graph.node_count) return std::unexpected(core_invalid("CSR edge index out of node range"));
  }
  for (double weight : graph.weights) {
    if (!finite_non_negative(weight)) return std::unexpected(core_invalid("CSR weights must be finite and non-negative"));
  }
  return {};
}

// The arrays are taken by value and moved in, so a caller that moves its vectors pays for no copy;
// on a refusal they are destroyed with the local graph.
Result<CsrGraph, CoreError> build_csr_graph(std::uint64_t node_count, std::vector<std::uint64_t> indptr,
                                            std::vector<std::uint64_t> indices, std::vector<double> weights) {
  CsrGraph graph{node_count, std::move(indptr), std::move(indices), std::move(weights)};
  VQ_TRY_VOID(check_csr_graph(graph));
  return graph;
}

// Edges are stored as given, with no reverse edge added, so a caller wanting a symmetric graph
// passes both directions.
Result<CsrGraph, CoreError> csr_graph_from_edges(std::uint64_t node_count, std::span<const GraphEdge> edges) {
  std::vector<GraphEdge> kept;
  kept.reserve(edges.size());
  for (const GraphEdge& edge : edges) {
    // Validity is tested before the zero-weight filter, so an edge of weight 0 with an endpoint
    // out of range still fails the call. With node_count 0 every edge fails here.
    if (!finite_non_negative(edge.weight) || edge.source >= node_count || edge.target >= node_count) {
      return std::unexpected(core_invalid("graph edges must reference valid nodes with finite non-negative weights"));
    }
    if (edge.weight > 0.0) kept.push_back(edge);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const GraphEdge& a, const GraphEdge& b) {
    return a.source != b.source ? a.source < b.source : a.target < b.target;
  });
  // A graph without nodes has no offsets to fill; build_csr_graph refuses it below.
  std::vector<std::uint64_t> indptr(node_count == 0 ? 1 : node_count + 1, 0);
  std::vector<std::uint64_t> indices;
  std::vector<double> weights;
  indices.reserve(kept.size());
  weights.reserve(kept.size());
  for (const GraphEdge& edge : kept) {
    // Counts go one slot late so that the running sum below turns them into start offsets. For 3
    // nodes with edges 0→1 and 2→0 the counts are {0, 1, 0, 1} and the offsets {0, 1, 1, 2}; node
    // 1 gets an empty range.
    ++indptr[edge.source + 1];
    indices.push_back(edge.target);
    weights.push_back(edge.weight);
  }
  for (std::size_t i = 1; i < indptr.size(); ++i) indptr[i] += indptr[i - 1];
  return build_csr_graph(node_count, std::move(indptr), std::move(indices), std::move(weights));
}

// The spans point into the graph's own vectors, so they hold only while the graph lives and its
// arrays are unchanged. A node without edges gives two empty spans. Only the node is checked here;
// the offsets are taken to meet the CsrGraph invariants.
Result<GraphNeighbors, CoreError> graph_neighbors(const CsrGraph& graph, std::uint64_t node) {
  if (node >= graph.node_count) return std::unexpected(core_invalid("node index out of graph range"));
  const std::uint64_t begin = graph.indptr[node];
  const std::uint64_t count = graph.indptr[node + 1] - begin;
  return GraphNeighbors{std::span<const std::uint64_t>(graph.indices).subspan(begin, count),
                        std::span<const double>(graph.weights).subspan(begin, count)};
}

// Sums outgoing weights only, and reads the offsets without checks, so the graph must already
// satisfy its invariants. A node without edges has degree 0.
std::vector<double> weighted_degrees(const CsrGraph& graph) {
  std::vector<double> degrees(graph.node_count, 0.0);
  for (std::uint64_t node = 0; node < graph.node_count; ++node) {
    double degree = 0.0;
    for (std::uint64_t e = graph.indptr[node]; e < graph.indptr[node + 1]; ++e) degree += graph.weights[e];
    degrees[node] = degree;
  }
  return degrees;
}

GraphWithDegrees csr_graph_with_degrees(CsrGraph graph) {
  // The degrees are computed before the graph is moved into the result; afterwards its arrays
  // would no longer be there to read.
  std::vector<double> degrees = weighted_degrees(graph);
  return GraphWithDegrees{std::move(graph), std::move(degrees)};
}

Result<double, CoreError> graph_laplacian_energy(const CsrGraph& graph, std::span<const double> values) {
  if (values.size() != graph.node_count) return std::unexpected(core_invalid("graph value count must match node_count"));
  for (double value : values) {
    if (!std::isfinite(value)) return std::unexpected(core_invalid("graph values must be finite"));
  }
  double sum = 0.0;
  for (std::uint64_t node = 0; node < graph.node_count; ++node) {
    const double own = values[node];
    // A pair stored in both directions is visited twice, which the final half evens out: values
    // {1, 4} with weight 2 each way give 18 + 18, halved to 18. Stored one way only, the same pair
    // gives 9. A self-loop adds 0.
    for (std::uint64_t e = graph.indptr[node]; e < graph.indptr[node + 1]; ++e) {
      const std::uint64_t target = graph.indices[e];
      VQ_ASSERT(target < graph.node_count, "graph edge target {} out of {} nodes", target, graph.node_count);
      const double difference = own - values[target];
      sum += difference * difference * graph.weights[e];
    }
  }
  return sum * 0.5;
}

Result<void, CoreError> check_graph_split_regularization(const GraphSplitRegularization& regularization,
                                                         std::uint64_t row_count) {
  if (regularization.graph.node_count != row_count) {
    return std::unexpected(core_invalid("graph split regularization node_count {} must match training row count {}",
                                        regularization.graph.node_count, row_count));
  }
  if (!finite_non_negative(regularization.lambda)) {
    return std::unexpected(core_invalid("graph split regularization lambda must be finite and non-negative"));
  }
  // The structure is checked even when lambda is 0, unlike in new_graph_split_regularizer, which
  // returns before looking at the edges.
  return check_csr_graph(regularization.graph);
}

}  // namespace velquarion
