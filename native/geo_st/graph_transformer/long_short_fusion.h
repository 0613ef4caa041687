// The long_short_fusion profile's per-node representation on the forward pass's tape: a long
// trend distilled from the window's patch representations, the patches one short lag and one
// season back passed through forward, backward and adaptive graph diffusions, and an eight-layer
// gated graph convolution over the most recent rows, fused by three dense layers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geo_st/graph_frame.h"
#include "geo_st/graph_transformer/parameter_layout.h"
#include "geo_st/graph_transformer/scalar_tape.h"

namespace velquarion {

using FrozenPatches = std::vector<std::vector<std::vector<float>>>;

struct LongShortFusionInput {
  const CsrAdjacency* adjacency = nullptr;
  const CsrAdjacency* backward = nullptr;
  std::span<const TapeId> forward_weights;   // one constant per adjacency edge
  std::span<const TapeId> backward_weights;  // one constant per backward edge
  std::span<const TapeId> x;                 // window constants, row-major T × N
  std::span<const TapeId> hst;               // the input encoding T × N × H; empty with frozen patches
  const FrozenPatches* frozen_patches = nullptr;
  std::optional<std::span<const std::vector<double>>> time_features;
  std::uint64_t rows = 0;
  std::uint64_t origin = 0;
  std::uint64_t short_period = 1;  // Ps
  std::uint64_t long_period = 1;   // Pd
  bool training = false;
};

// The branch's id lists, kept from window to window so that a recording of the same sizes reuses
// their memory. Grids are flat: [node][patch], [position][node] or [node] rows of H ids.
struct LongShortFusionScratch {
  std::vector<std::uint64_t> row, adaptive_indptr, adaptive_columns;
  TapeIds adaptive_weights, scores, probabilities;
  TapeIds patches, means, zeros, state, periodic, hops, joined, combined, short_term;
  TapeIds sequence, conv, pooled, x, skip, next, next_skip, z, s, a, u, v, fused, r1, r2;
};

// r[n], H ids per node, into `out` (its rows' memory reused).
void record_long_short_fusion(ScalarGraphTape& tape, const TrainableGraphTransformerState& state,
                              const ParameterLayout& layout, const LongShortFusionInput& input,
                              LongShortFusionScratch& scratch, std::vector<TapeIds>& out);

// A bound on the nodes the branch pushes (patches, trend, periodic states, short branch, fusion).
double long_short_fusion_node_bound(const TrainableGraphTransformerState& state, std::uint64_t rows,
                                    std::uint64_t patches, std::uint64_t edges);

}  // namespace velquarion
