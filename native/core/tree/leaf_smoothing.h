// Graph leaf smoothing: after a tree is grown, its constant leaf values are pulled towards the
// values of the leaves their rows are connected to in the row graph, by a fixed number of Jacobi
// sweeps of (I + λ(D − W)) y = v, on the CPU or through the CSR diffusion kernel. Called by the
// regressor, classifier and ranker fits and by the accelerator's graph-smoothing function.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "accelerator/backend.h"
#include "common/errors.h"
#include "core/data/dataset.h"
#include "core/graph_regularization/row_graph.h"
#include "core/tree/node.h"

namespace velquarion {

// The row graph (one node per training row), the strength and the number of sweeps; lambda 0 or
// iterations 0 switch the smoothing off.
struct GraphLeafSmoothing {
  CsrGraph graph;
  double lambda = 0.0;
  std::uint64_t iterations = 0;

  friend bool operator==(const GraphLeafSmoothing&, const GraphLeafSmoothing&) = default;
};

// The most sweeps a setting may ask for, the bound of the package's other pass counts: the sweeps
// approach their fixed point geometrically, so no smoothing needs nearly as many, and a count
// past it (2^63, say) could not finish on any tree.
inline constexpr std::uint64_t kMaxGraphSmoothingIterations = 2147483647;

// Work at or above this many stored edges × sweeps goes to a selected accelerator.
inline constexpr std::uint64_t kGraphSmoothingAcceleratedWork = 16384;

Result<GraphLeafSmoothing, CoreError> new_graph_leaf_smoothing(CsrGraph graph, std::uint64_t iterations,
                                                               double lambda);

// The node count against the rows, then lambda, then the graph's structure (`check_csr_graph`),
// so that a setting read from a file meets the same rules as a constructed one.
Result<void, CoreError> check_graph_leaf_smoothing(const GraphLeafSmoothing& smoothing, std::uint64_t row_count);

// Replaces the constant leaf values of the tree by their smoothed values; on failure the tree is
// left as it was.
Result<void, CoreError> smooth_tree_leaves(Node& root, const Dataset& dataset, const GraphLeafSmoothing& smoothing,
                                           const BackendSelection& backend);

// The smoothed values, one per node, from the anchors `values`.
Result<std::vector<double>, CoreError> graph_leaf_smoothing(double lambda, std::uint64_t iterations,
                                                            std::span<const double> values,
                                                            const GraphWithDegrees& graph, std::string_view backend);

}  // namespace velquarion
