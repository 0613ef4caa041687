// One training step of the graph transformer and its optimiser: the window's network and loss on
// one tape, then either the accelerator's whole scalar-graph step or the CPU sweep and AdamW
// (coupled decay, β1 0.9, β2 0.999, ε 1e-8) over every parameter or, in shard mode, over the
// segments the phase lets move. Also the three gradient transforms of batched training. A step
// whose loss or gradient is not finite is refused before the state is touched.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geo_st/graph_transformer/network_forward.h"

namespace velquarion {

struct TrainingWindow {
  GraphTransformerProfile profile = GraphTransformerProfile::HeterogeneousMoe;
  std::span<const std::vector<double>> rows;
  const CsrAdjacency* adjacency = nullptr;
  const HopDistances* hop_distances = nullptr;
  // Horizon rows of one value per node.
  std::span<const std::vector<double>> targets;
  std::optional<std::uint64_t> held_out_expert;
  std::uint64_t window_start = 0;
};

// The accelerator's single-precision copies of a step: the tape's arrays, the parameters, moments
// and gradient, kept from step to step.
struct AcceleratorBuffers {
  ScalarGraphArrays arrays;
  std::vector<float> parameters, first_moment, second_moment, gradient;
};

// The tape, the recording's id lists and the adjoints a training loop hands from step to step, so
// that a step touches memory it already holds.
struct TrainingScratch {
  ScalarGraphTape tape;
  ForwardWorkspace forward;
  std::vector<double> adjoint;
  std::vector<double> gradient;
  AcceleratorBuffers accelerator;
};

// The mean squared error of the window (plus the routers' balance term for heterogeneous_moe)
// before the step that the state then takes.
GeoStResult<double> train_batch_step(TrainableGraphTransformerState& state, const TrainingWindow& window,
                                     double learning_rate, double weight_decay,
                                     const ComputeBackendSelection& backend, TrainingScratch* scratch = nullptr);

// The accelerator's forward, sweep and AdamW step over the tape, written back only when the
// returned loss and vectors are finite. Copies go through `buffers` when given.
GeoStResult<double> accelerated_train_step(const ScalarGraphTape& tape, const ComputeBackendSelection& backend,
                                           TapeId loss, std::vector<double>& parameters,
                                           std::vector<double>& first_moment, std::vector<double>& second_moment,
                                           std::uint64_t step, double learning_rate, double weight_decay,
                                           AcceleratorBuffers* buffers = nullptr);

GeoStResult<void> adamw_segment_step(TrainableGraphTransformerState& state, std::span<const double> gradient,
                                     const ComputeBackendSelection& backend, double learning_rate,
                                     double weight_decay, AcceleratorBuffers* buffers = nullptr);

// Zeroes blocks 0–7 and 31–44, which supervised long_short_fusion training keeps frozen.
void zero_frozen_gradient_blocks(const ParameterLayout& layout, std::span<double> gradient);
void zero_shared_segment_gradients(const TrainableGraphTransformerState& state, std::span<double> gradient);
// Scales the gradient to norm 3 when its norm is above 3.
void clip_gradient_norm(std::span<double> gradient);

}  // namespace velquarion
