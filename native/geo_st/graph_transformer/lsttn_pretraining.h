// The long_short_fusion profile's masked-patch pretraining: each node's long window cut into
// patches, three quarters of them hidden by a shuffle seeded from the step counter, the visible
// ones encoded by four transformer layers and the hidden ones rebuilt by one decoder layer, all on
// the scalar tape in chunks of nodes. Also the schedule of windows and epochs the fit runs.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "geo_st/graph_transformer/training_step.h"

namespace velquarion {

// The ascending visible and masked patch lists of g patches at step counter `steps`.
struct PatchMask {
  std::vector<std::uint64_t> visible;
  std::vector<std::uint64_t> masked;
};
PatchMask lsttn_patch_mask(std::uint64_t patches, std::uint64_t steps);

// Post-norm layer norm of `xs` with gains at parameter `offset` + i and biases at offset + n + i.
TapeIds tape_layer_norm(ScalarGraphTape& tape, std::span<const TapeId> xs, std::uint64_t offset);

struct TransformerLayerBlocks {
  std::uint64_t query = 0;
  std::uint64_t key = 0;
  std::uint64_t value = 0;
  std::uint64_t output = 0;
  std::uint64_t feed_forward = 0;
  std::uint64_t layer_norm = 0;
};

// One post-norm transformer layer with dropout always on; one output token per input token.
std::vector<TapeIds> lsttn_transformer_layer(ScalarGraphTape& tape, const std::vector<TapeIds>& tokens,
                                             const TransformerLayerBlocks& blocks, std::uint64_t hidden,
                                             std::uint64_t heads, std::uint64_t seed);

// One optimiser step on one window; the window's summed loss.
GeoStResult<double> pretrain_lsttn_window(TrainableGraphTransformerState& state,
                                          std::span<const std::vector<double>> window, std::uint64_t window_length,
                                          const ComputeBackendSelection& backend, double learning_rate,
                                          double weight_decay);

// 0, L, 2L, … and T − L as the last start.
std::vector<std::uint64_t> lsttn_pretraining_starts(std::uint64_t rows, std::uint64_t lookback);
// epochs / 4, at least 1.
std::uint64_t lsttn_pretraining_epochs(std::uint64_t epochs);

// Every pretraining window after the first `completed`, each counted in `completed`, reported on
// standard error and handed to `after_window` (the fit's checkpoint). A non-finite loss stops it.
GeoStResult<void> run_lsttn_pretraining(TrainableGraphTransformerState& state, const GeoStRows& rows,
                                        std::uint64_t lookback, std::uint64_t epochs,
                                        const ComputeBackendSelection& backend, double learning_rate,
                                        double weight_decay, std::uint64_t& completed,
                                        const std::function<GeoStResult<void>()>& after_window);

}  // namespace velquarion
