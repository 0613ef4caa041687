// The graph temporal frame, the single input of every graph forecaster: one target series per
// node on a common time axis, with the CSR adjacency linking the nodes, the horizon, and the
// optional covariates, masks and weights. Also the adjacency's checks and the three graph
// operations the forecasters share (row normalisation, the reverse graph, the sparse product).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "geo_st/frame_rows.h"
#include "geo_st/graph_backend.h"

namespace velquarion {

// A directed weighted graph over nodes 0 .. indptr.size() - 2. Duplicate edges and self-loops are
// kept.
struct CsrAdjacency {
  std::vector<std::uint64_t> indptr;
  std::vector<std::uint64_t> indices;
  std::vector<double> data;

  std::size_t node_count() const { return indptr.empty() ? 0 : indptr.size() - 1; }

  friend bool operator==(const CsrAdjacency&, const CsrAdjacency&) = default;
};

template <>
struct JsonRecord<CsrAdjacency> {
  static constexpr std::string_view name = "CsrAdjacency";
  static constexpr auto fields = std::tuple{
      json_field("indptr", &CsrAdjacency::indptr),
      json_field("indices", &CsrAdjacency::indices),
      json_field("data", &CsrAdjacency::data),
  };
};
VQ_JSON_EXTERN_RECORD(CsrAdjacency);

// [time, node] values and masks (0 or 1) of a frame, each in one buffer.
using GeoStFrameRows = FlatRows<double>;
using GeoStMaskRows = FlatRows<std::uint8_t>;

// [time, node] rows; covariates [time][node][feature]. The frame owns every buffer.
struct GraphTemporalFrame {
  std::vector<std::string> node_ids;
  std::vector<std::int64_t> timestamps;
  GeoStFrameRows target;
  std::optional<FlatCovariates> covariates;
  CsrAdjacency adjacency;
  std::uint64_t horizon = 0;
  std::string frequency;
  std::optional<std::vector<bool>> owner_mask;
  std::optional<GeoStMaskRows> target_mask;
  std::optional<GeoStMaskRows> imputed_mask;
  std::optional<GeoStFrameRows> target_weights;
  std::optional<std::vector<std::string>> covariate_roles;
};

// The checks of an adjacency for `node_count` nodes; InvalidFrame with the first failing one.
GeoStResult<void> validate_csr_adjacency(const CsrAdjacency& adjacency, std::size_t node_count);

// The adjacency owning the three arrays, once they pass the checks for `node_count` nodes.
GeoStResult<CsrAdjacency> graph_frame_adjacency(std::vector<std::uint64_t> indptr, std::vector<std::uint64_t> indices,
                                                std::vector<double> data, std::size_t node_count);

// Every check of a frame in order; the forecasters run it first in every fit.
GeoStResult<void> validate_graph_frame(const GraphTemporalFrame& frame);

// The frame from its parts, returned once it validates.
GeoStResult<GraphTemporalFrame> graph_frame_from_numpy(
    std::vector<std::string> node_ids, std::vector<std::int64_t> timestamps, GeoStFrameRows target,
    std::optional<FlatCovariates> covariates, CsrAdjacency adjacency, std::uint64_t horizon,
    std::string frequency, std::optional<std::vector<bool>> owner_mask, std::optional<GeoStMaskRows> target_mask,
    std::optional<GeoStMaskRows> imputed_mask, std::optional<GeoStFrameRows> target_weights,
    std::optional<std::vector<std::string>> covariate_roles);

// Each row's weights divided by the sum of its absolute weights; rows summing to 0 are kept.
CsrAdjacency csr_row_normalized(const CsrAdjacency& adjacency);

// The reversed edges, rows in node order and sources ascending within a row, row-normalised.
CsrAdjacency csr_transpose(const CsrAdjacency& adjacency, std::size_t node_count);

// out[i] = Σ data[e] · x[indices[e]] over row i's edges in stored order, for every i of `out`.
void csr_matvec(const CsrAdjacency& adjacency, std::span<const double> x, std::span<double> out);

// The hop count of a pair no path joins: larger than any node count.
inline constexpr std::uint64_t kUnreachableHops = 0x3fffffffffffffffULL;

// Breadth-first hop counts from `source` along the stored edge direction into `row` (one entry per
// node), weights ignored; `queue` is the caller's scratch, reused from source to source.
void csr_hop_distances_from(const CsrAdjacency& adjacency, std::size_t source, std::span<std::uint64_t> row,
                            std::vector<std::size_t>& queue);

// Row d holds the hop counts from node d to every node; refused when the n × n table cannot be held.
GeoStResult<std::vector<std::vector<std::uint64_t>>> csr_hop_distances(const CsrAdjacency& adjacency,
                                                                       std::size_t node_count);

}  // namespace velquarion
