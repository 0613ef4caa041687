// The weights builder of the spatial regressions (see spatial_weights_builder.h).
#include "spatial_econ/spatial_weights_builder.h"

#include <cmath>

namespace velquarion {

// Turns parallel lists of rows, columns and values into square CSR weights, row-normalized on
// request. The entries are screened first, then assembled by the shared edge builder, whose errors
// are passed on as this family's own.
SpatialEconResult<SpatialWeights> build_spatial_weights(std::uint64_t n_rows, std::uint64_t n_cols,
                                                        const std::vector<std::uint64_t>& rows,
                                                        const std::vector<std::uint64_t>& cols,
                                                        const std::vector<double>& values, bool row_standardize) {
  if (n_rows != n_cols) return std::unexpected(spatial_econ_invalid("spatial weights must be square"));
  // Equal lengths let the loop below index all three lists with one counter.
  if (rows.size() != cols.size() || rows.size() != values.size()) {
    return std::unexpected(spatial_econ_invalid("weights rows, cols, and values must have the same length"));
  }
  std::vector<WeightedEdge> edges;
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (!std::isfinite(values[k])) return std::unexpected(spatial_econ_invalid("spatial weights must contain only finite values"));
    // Zeros are dropped before the diagonal test, so an entry (3, 3, 0.0) is ignored while (3, 3,
    // 0.5) is refused.
    if (values[k] == 0.0) continue;
    if (rows[k] == cols[k]) {
      return std::unexpected(spatial_econ_invalid("spatial econometric weights must have a zero diagonal"));
    }
    edges.emplace_back(rows[k], cols[k], values[k]);
  }
  auto weights = spatial_weights_from_edges(n_rows, edges, false);
  // An interruption is passed on as such; tested later, it would be wrapped as a GeoCore error.
  if (!weights && weights.error().interrupted()) return std::unexpected(Interrupted{});
  if (!weights) return std::unexpected(SpatialEconError(SpatialEconError::Kind::GeoCore, weights.error().display()));
  if (row_standardize) {
    auto normalized = spatial_weights_row_normalize(*weights);
    if (!normalized) return std::unexpected(Interrupted{});  // the scan's one failure
    return std::move(*normalized);
  }
  return std::move(*weights);
}

}  // namespace velquarion
