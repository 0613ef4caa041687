// `SpatialWeights`: the sparse spatial weight matrix in compressed sparse row form, with its
// checked constructor, its construction from an edge list, row normalisation, the symmetry test
// and the isolated nodes. Spatial econometrics and the Python weights classes hold it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "geo_core/records.h"

namespace velquarion {

struct SpatialWeights {
  std::uint64_t n_nodes = 0;
  std::vector<std::uint64_t> indptr;   // n_nodes + 1 offsets: 0, never decreasing, nnz
  std::vector<std::uint64_t> indices;  // the column of each stored entry, below n_nodes
  std::vector<double> data;            // the weight of each stored entry, finite and not negative
  std::optional<std::vector<std::string>> node_ids;  // one label per node when present
  bool row_normalized = false;                       // as set, never verified

  friend bool operator==(const SpatialWeights&, const SpatialWeights&) = default;
};

// (source, target, weight)
using WeightedEdge = std::tuple<std::uint64_t, std::uint64_t, double>;

GeoResult<SpatialWeights> spatial_weights_validate(std::uint64_t n_nodes, std::vector<std::uint64_t> indptr,
                                                   std::vector<std::uint64_t> indices, std::vector<double> data,
                                                   std::optional<std::vector<std::string>> node_ids,
                                                   bool row_normalized);
// Repeated edges add up; `symmetric` also adds each non-loop edge in the other direction. Rows
// come out with strictly ascending columns.
GeoResult<SpatialWeights> spatial_weights_from_edges(std::uint64_t n_nodes, const std::vector<WeightedEdge>& edges,
                                                     bool symmetric);
// The scans below look for a stop between blocks of rows and fail with Interrupted when stopped.
GeoResult<SpatialWeights> spatial_weights_row_normalize(const SpatialWeights& weights);
GeoResult<bool> spatial_weights_is_symmetric(const SpatialWeights& weights, double tolerance);
GeoResult<std::vector<std::uint64_t>> spatial_weights_isolated_nodes(const SpatialWeights& weights);

}  // namespace velquarion
