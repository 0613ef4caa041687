// The graph penalty on split candidates.
#include "core/graph_regularization/graph_split_regularizer.h"

#include <cmath>

namespace velquarion {

Result<double, CoreError> new_graph_split_regularizer(const GraphSplitRegularization& regularization,
                                                      std::span<const double> p) {
  const CsrGraph& graph = regularization.graph;
  if (graph.node_count != p.size()) {
    return std::unexpected(core_invalid("graph split regularization node_count {} must match training row count {}",
                                        graph.node_count, p.size()));
  }
  const double lambda = regularization.lambda;
  if (!std::isfinite(lambda) || lambda < 0.0) {
    return std::unexpected(core_invalid("graph split regularization lambda must be finite and non-negative"));
  }
  if (lambda == 0.0) return 0.0;
  // The graph is read in place: the energy only reads it, so no copy is needed.
  VQ_TRY_VOID(check_csr_graph(graph));
  const double energy = VQ_TRY(graph_laplacian_energy(graph, p));
  return lambda * energy;
}

}  // namespace velquarion
