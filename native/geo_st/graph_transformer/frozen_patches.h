// The long_short_fusion profile's frozen patch encoder: every patch of each node's window
// embedded and passed through the four pretrained encoder layers on whole matrices (never on the
// tape, so no gradient reaches them), the nodes in parallel and the results regrouped by patch.
// Also the size rule of the fit's cache of these representations.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "geo_st/graph_transformer/parameter_layout.h"

namespace velquarion {

// [patch][node] → hidden 32-bit values.
using FrozenPatches = std::vector<std::vector<std::vector<float>>>;

// Rows normalised with gains at `offset` + j and biases at offset + width + j (epsilon 1e-5).
GeoStResult<GeoStRows> graph_layer_norm_rows(std::span<const double> parameters, std::uint64_t offset,
                                             const GeoStRows& rows, const ComputeBackendSelection* backend);

// The four encoder layers over one node's patch tokens.
GeoStResult<GeoStRows> frozen_mst_encode_node(const TrainableGraphTransformerState& state, GeoStRows tokens,
                                              const ComputeBackendSelection* backend);

GeoStResult<FrozenPatches> frozen_patch_representations(const TrainableGraphTransformerState& state,
                                                        std::span<const std::vector<double>> window,
                                                        std::uint64_t window_length,
                                                        const ComputeBackendSelection* backend);

// How many 32-bit values the cache of `windows` windows holds, and whether the fit keeps it.
struct FrozenCachePlan {
  std::uint64_t values = 0;  // saturated at 2^64 − 1
  bool cached = false;
  std::string message;       // the line the fit prints
};
FrozenCachePlan plan_frozen_patch_cache(std::uint64_t lookback, std::uint64_t periodicity, std::uint64_t windows,
                                        std::uint64_t nodes, std::uint64_t hidden);

}  // namespace velquarion
