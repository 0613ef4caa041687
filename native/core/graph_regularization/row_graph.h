// The row graph: a weighted, directed graph over the training rows of one fit in CSR form, with
// its construction checks, edge access, weighted degrees and Laplacian energy, and the split
// regularisation setting that carries one. Used by the regressor's settings, the tree learner's
// split penalty, graph leaf smoothing and the booster artifact readers.
#pragma once

#include <cstdint>
#include <span>
#include <tuple>
#include <vector>

#include "common/errors.h"

namespace velquarion {

// Invariants (established by `build_csr_graph`, re-established for read records by
// `check_csr_graph`): node_count >= 1; indptr has node_count + 1 non-decreasing entries from 0 to
// the edge count; indices and weights hold one entry per edge; every index is below node_count;
// every weight is finite and not below zero. Self-loops and repeated pairs count entry by entry.
struct CsrGraph {
  std::uint64_t node_count = 0;
  std::vector<std::uint64_t> indptr;
  std::vector<std::uint64_t> indices;
  std::vector<double> weights;

  friend bool operator==(const CsrGraph&, const CsrGraph&) = default;
};

// A penalty on split candidates: lambda times the Laplacian energy of the candidate's leaf values
// over the row graph; lambda 0 switches it off.
struct GraphSplitRegularization {
  CsrGraph graph;
  double lambda = 0.0;

  friend bool operator==(const GraphSplitRegularization&, const GraphSplitRegularization&) = default;
};

// A graph together with the weighted out-degree of every node; never serialised.
struct GraphWithDegrees {
  CsrGraph graph;
  std::vector<double> degrees;
};

struct GraphEdge {
  std::uint64_t source = 0;
  std::uint64_t target = 0;
  double weight = 0.0;
};

struct GraphNeighbors {
  std::span<const std::uint64_t> targets;
  std::span<const double> weights;
};

// The construction checks, in their fixed order, on a record that already exists (a graph read
// from a file passes through here before anything uses it).
Result<void, CoreError> check_csr_graph(const CsrGraph& graph);

Result<CsrGraph, CoreError> build_csr_graph(std::uint64_t node_count, std::vector<std::uint64_t> indptr,
                                            std::vector<std::uint64_t> indices, std::vector<double> weights);

// Drops zero-weight edges, groups the rest by source and orders each source's edges by target
// (stable, repeats kept), then builds the graph.
Result<CsrGraph, CoreError> csr_graph_from_edges(std::uint64_t node_count, std::span<const GraphEdge> edges);

Result<GraphNeighbors, CoreError> graph_neighbors(const CsrGraph& graph, std::uint64_t node);

std::vector<double> weighted_degrees(const CsrGraph& graph);

GraphWithDegrees csr_graph_with_degrees(CsrGraph graph);

// 0.5 × Σ over stored edges (i → k, w) of w × (values[i] − values[k])²; every stored edge once.
Result<double, CoreError> graph_laplacian_energy(const CsrGraph& graph, std::span<const double> values);

// The fit's check of a split regularisation before training: the node count against the rows,
// then lambda, then the graph's structure (`check_csr_graph`), so that a setting read from a file
// is held to the same rules as a constructed one.
Result<void, CoreError> check_graph_split_regularization(const GraphSplitRegularization& regularization,
                                                         std::uint64_t row_count);

}  // namespace velquarion
