// The graph penalty on split candidates: lambda times the Laplacian energy of a candidate's
// per-row leaf values over the row graph. The tree learner's leaf constraints call it once per
// candidate that passes the other constraints.
#pragma once

#include <span>

#include "common/errors.h"
#include "core/graph_regularization/row_graph.h"

namespace velquarion {

// lambda × ½ × Σ over every stored edge (i, k, weight) of weight × (p[i] − p[k])², `p` holding one
// value per training row. Checks, in order: the node count against p's length, lambda (finite,
// not negative), then, unless lambda is 0, the graph's structure and the values.
Result<double, CoreError> new_graph_split_regularizer(const GraphSplitRegularization& regularization,
                                                      std::span<const double> p);

}  // namespace velquarion
