/*
 * Takes optimiser steps for the graph transformer. A window's network and loss are recorded on one
 * tape; a non-CPU backend then gets the tape with the parameters and moments and does the whole
 * step in single precision, while the CPU sweeps the tape backwards and hands the gradient to the
 * AdamW routine. Batched training calls that routine directly with a gradient it has summed
 * itself, after zeroing the blocks that must not move and then clipping. A step is numbered one
 * above the stored counter, since the bias correction divides by a quantity that is zero at step
 * zero.
 */
#include "geo_st/graph_transformer/training_step.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "accelerator/graph_programs.h"
#include "accelerator/tensor_operations.h"
#include "geo_st/graph_transformer/lsttn_shards.h"

namespace velquarion {
namespace {

// Also the answer to a non-finite gradient and to non-finite vectors coming back from the
// accelerator, so the message does not tell these cases apart.
GeoStError non_finite_loss() { return geo_st_invalid_frame("graph transformer training produced a non-finite loss"); }

bool all_finite(std::span<const double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

bool all_finite_f32(std::span<const float> values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// Assigning keeps the vector's capacity, so buffers handed from step to step stop allocating once
// they have grown to size.
void narrow_into(std::span<const double> values, std::vector<float>& out) { out.assign(values.begin(), values.end()); }

void widen_into(std::span<const float> values, std::vector<double>& out) { out.assign(values.begin(), values.end()); }

struct Corrections {
  double first = 1.0;
  double second = 1.0;
};

// The divisors that undo the moments' start at zero. t counts from 1: step 1 gives 0.1 and 0.001,
// step 2 gives 0.19 and 0.001999, and both approach 1. At t = 0 both would be zero and the update
// would divide by them.
Corrections corrections_at(std::uint64_t t) {
  const double step = static_cast<double>(t);
  return {1.0 - std::pow(0.9, step), 1.0 - std::pow(0.999, step)};
}

// Moments are updated before theta, which reads the new ones. From zero moments at step 1 with g =
// 2 and no decay, m = 0.2 and v = 0.004 are corrected to 2 and 4, so theta moves by about the
// learning rate, whatever the gradient's size.
void adamw_element(double& theta, double& m, double& v, double g, double learning_rate, double weight_decay,
                   const Corrections& c) {
  // The decay joins the gradient and so enters both moments: a zero gradient still moves a
  // non-zero parameter when weight_decay is positive.
  const double d = g + weight_decay * theta;
  m = 0.9 * m + 0.1 * d;
  v = 0.999 * v + (0.001 * d) * d;
  theta -= ((m / c.first) * learning_rate) / (std::sqrt(v / c.second) + 1e-8);
}

// The loss's nodes beyond the network's: the data term and, for heterogeneous_moe, the balance term.
std::uint64_t loss_nodes(const TrainableGraphTransformerState& state, const TrainingWindow& window) {
  const double pairs = static_cast<double>(state.nodes) * static_cast<double>(std::min<std::uint64_t>(
                                                              state.horizons, window.targets.size()));
  // Two constants come first, then five nodes for a node and horizon: the negated target, the
  // difference, its square, the scaled square and the running sum.
  double nodes = 2.0 + 5.0 * pairs;
  if (window.profile == GraphTransformerProfile::HeterogeneousMoe) {
    // Three constants, then per expert one constant, a division, three products and an addition,
    // plus one addition per router list, with room for two lists per node.
    nodes += 3.0 + static_cast<double>(state.experts) * (2.0 * static_cast<double>(state.nodes) + 6.0);
  }
  // The count is kept in double so that huge sizes cannot wrap round; past the limit it becomes
  // one more than the limit, which still reads as too many.
  return nodes > static_cast<double>(kMaxTapeNodes) ? kMaxTapeNodes + 1 : static_cast<std::uint64_t>(nodes);
}

// Chains the squared errors node by node, then horizon by horizon. Predictions 1 and 3 against
// targets 0 and 1 give inv = 0.5, terms 0.5 and 2, and a loss of 2.5.
TapeId record_loss(ScalarGraphTape& tape, const NetworkOutput& out, const TrainingWindow& window,
                   std::uint64_t experts) {
  TapeId acc = tape_constant(tape, 0.0);
  std::uint64_t count = 0;
  for (const auto& row : window.targets) count += row.size();
  // The divisor counts the values in the target rows, even rows past the network's horizons; the
  // floor of 1 keeps empty targets from dividing by zero.
  const TapeId inv = tape_constant(tape, 1.0 / static_cast<double>(std::max<std::uint64_t>(count, 1)));
  const std::size_t steps = std::min(out.predictions.empty() ? 0 : out.predictions[0].size(), window.targets.size());
  for (std::size_t n = 0; n < out.predictions.size(); ++n) {
    for (std::size_t h = 0; h < steps; ++h) {
      VQ_ASSERT(n < window.targets[h].size(), "target row {} holds {} values for node {}", h,
                window.targets[h].size(), n);
      const TapeId minus_y = tape_constant(tape, -window.targets[h][n]);
      const TapeId d = tape_add(tape, out.predictions[n][h], minus_y);
      const TapeId e = tape_mul(tape, d, d);
      acc = tape_add(tape, acc, tape_mul(tape, e, inv));
    }
  }
  const std::size_t lists = out.router_probabilities.size();
  if (window.profile == GraphTransformerProfile::HeterogeneousMoe && lists > 0) {
    const TapeId r = tape_constant(tape, static_cast<double>(lists));
    const TapeId e_count = tape_constant(tape, static_cast<double>(experts));
    const TapeId weight = tape_constant(tape, 0.01);
    for (std::uint64_t e = 0; e < experts; ++e) {
      TapeId s = tape_constant(tape, 0.0);
      for (const auto& probabilities : out.router_probabilities) s = tape_add(tape, s, probabilities[e]);
      const TapeId p = tape_div(tape, s, r);
      // Adds 0.01 · experts · p², with p the expert's mean probability over the router lists. With
      // 4 experts, an even split adds 0.01 in total and sending everything to one expert adds
      // 0.04, so uneven routing costs more.
      acc = tape_add(tape, acc, tape_mul(tape, weight, tape_mul(tape, e_count, tape_mul(tape, p, p))));
    }
  }
  return acc;
}

}  // namespace

GeoStResult<double> train_batch_step(TrainableGraphTransformerState& state, const TrainingWindow& window,
                                     double learning_rate, double weight_decay,
                                     const ComputeBackendSelection& backend, TrainingScratch* scratch) {
  NetworkInput input;
  input.held_out_mode = window.held_out_expert.has_value();
  input.held_out_expert = window.held_out_expert.value_or(0);
  input.profile = window.profile;
  input.window = window.rows;
  input.adjacency = window.adjacency;
  input.hop_distances = window.hop_distances;
  input.origin = window.window_start;
  // For an accelerator the pass records without evaluating, so the loss value must come from the
  // device and not from the tape.
  input.record_only = !backend.is_cpu();
  input.training = true;
  std::optional<TrainingScratch> own;
  TrainingScratch& work = scratch != nullptr ? *scratch : own.emplace();
  NetworkOutput& out = work.forward.output;
  // The recording writes to the output's tape, so the scratch's tape is lent for the call. It is
  // swapped back before the error test, which returns its memory to the scratch on failure too.
  std::swap(out.tape, work.tape);
  const auto recorded = graph_transformer_forward_into(state, input, loss_nodes(state, window), work.forward);
  std::swap(out.tape, work.tape);
  if (!recorded) return std::unexpected(recorded.error());
  ScalarGraphTape& tape = work.tape;
  const TapeId loss = record_loss(tape, out, window, state.experts);
  if (!backend.is_cpu()) {
    const std::uint64_t step = state.steps + 1;
    const double value = VQ_TRY(accelerated_train_step(tape, backend, loss, state.parameters, state.first_moment,
                                                       state.second_moment, step, learning_rate, weight_decay,
                                                       &work.accelerator));
    // Stored after the step has succeeded, so a refused step keeps its number for the next
    // attempt.
    state.steps = step;
    return value;
  }
  const double value = tape.value(loss);
  if (!std::isfinite(value)) return std::unexpected(non_finite_loss());
  work.gradient.resize(state.parameters.size());
  tape_backward_into(tape, loss, work.gradient, work.adjoint);
  VQ_TRY_VOID(adamw_segment_step(state, work.gradient, backend, learning_rate, weight_decay, &work.accelerator));
  return value;
}

GeoStResult<double> accelerated_train_step(const ScalarGraphTape& tape, const ComputeBackendSelection& backend,
                                           TapeId loss, std::vector<double>& parameters,
                                           std::vector<double>& first_moment, std::vector<double>& second_moment,
                                           std::uint64_t step, double learning_rate, double weight_decay,
                                           AcceleratorBuffers* buffers) {
  AcceleratorBuffers own;
  AcceleratorBuffers& b = buffers != nullptr ? *buffers : own;
  VQ_TRY_VOID(tape_to_scalar_graph_arrays_into(tape, b.arrays));
  const auto& arrays = b.arrays;
  auto &theta = b.parameters, &m = b.first_moment, &v = b.second_moment;
  narrow_into(parameters, theta);
  narrow_into(first_moment, m);
  narrow_into(second_moment, v);
  // Works on the float copies in place; the caller's double vectors stay as they were until the
  // results pass the finite test below.
  auto result = scalar_graph_train_step(backend.accelerator_selection(), arrays.initial_values, arrays.opcodes,
                                        arrays.left, arrays.right, arrays.parameter_ids, loss, theta, m, v, step,
                                        static_cast<float>(learning_rate), static_cast<float>(weight_decay));
  if (!result) return std::unexpected(geo_st_invalid_backend(result.error().display()));
  if (!std::isfinite(*result) || !all_finite_f32(theta) || !all_finite_f32(m) || !all_finite_f32(v)) {
    return std::unexpected(non_finite_loss());
  }
  // From here the parameters and moments carry single precision, even though they are stored as
  // doubles.
  widen_into(theta, parameters);
  widen_into(m, first_moment);
  widen_into(v, second_moment);
  return static_cast<double>(*result);
}

GeoStResult<void> adamw_segment_step(TrainableGraphTransformerState& state, std::span<const double> gradient,
                                     const ComputeBackendSelection& backend, double learning_rate,
                                     double weight_decay, AcceleratorBuffers* buffers) {
  const std::size_t count = state.parameters.size();
  VQ_ASSERT(gradient.size() == count && state.first_moment.size() == count && state.second_moment.size() == count,
            "AdamW over {} parameters with a gradient of {} and moments of {} and {}", count, gradient.size(),
            state.first_moment.size(), state.second_moment.size());
  // Tested ahead of the branches, so no parameter, moment or counter has changed when a gradient
  // is refused.
  if (!all_finite(gradient)) return std::unexpected(non_finite_loss());
  auto& theta = state.parameters;
  auto& m = state.first_moment;
  auto& v = state.second_moment;
  if (state.shard_mode) {
    const auto layout = VQ_TRY(checked_parameter_layout(state.layout_sizes()));
    // Shared and local segments count their steps apart, because a moment's correction must match
    // the number of updates that moment has had.
    const std::uint64_t t_shared = state.shared_steps + 1, t_local = state.local_steps + 1;
    const Corrections shared_c = corrections_at(t_shared), local_c = corrections_at(t_local);
    // Exact zeros are skipped (a not-a-number gradient never reaches here).
    auto update = [&](std::uint64_t start, std::uint64_t end, const Corrections& c) {
      for (std::uint64_t i = start; i < std::min<std::uint64_t>(end, count); ++i) {
        // A skipped element gets no decay and its moments do not fade, unlike in the unsharded
        // loops below.
        if (gradient[i] != 0.0) adamw_element(theta[i], m[i], v[i], gradient[i], learning_rate, weight_decay, c);
      }
    };
    // The gaps around the shared segments are the local ranges. With 50 parameters and shared
    // segments [10, 20) and [30, 40), the local updates cover [0, 10), [20, 30) and, after the
    // loop, [40, 50).
    std::uint64_t local_start = 0;
    for (const auto& segment : lsttn_shared_segment_ranges(layout)) {
      update(local_start, segment.start, local_c);
      if (!state.local_adaptation) update(segment.start, segment.end, shared_c);
      local_start = std::max(local_start, segment.end);
    }
    update(local_start, count, local_c);
    // Local adaptation leaves the shared parameters alone, so their counter must stand still as
    // well.
    if (!state.local_adaptation) state.shared_steps = t_shared;
    state.local_steps = t_local;
    state.steps = std::max({state.steps, state.shared_steps, state.local_steps});
    return {};
  }
  // Short vectors are updated here in double precision even when an accelerator is selected.
  if (backend.is_cpu() || count < kGraphAcceleratedMinimum) {
    state.steps += 1;
    const Corrections c = corrections_at(state.steps);
    for (std::size_t i = 0; i < count; ++i) adamw_element(theta[i], m[i], v[i], gradient[i], learning_rate, weight_decay, c);
    return {};
  }
  AcceleratorBuffers own;
  AcceleratorBuffers& b = buffers != nullptr ? *buffers : own;
  auto &theta32 = b.parameters, &m32 = b.first_moment, &v32 = b.second_moment, &g32 = b.gradient;
  narrow_into(theta, theta32);
  narrow_into(m, m32);
  narrow_into(v, v32);
  narrow_into(gradient, g32);
  auto done = adamw_step(backend.accelerator_selection(), theta32, m32, v32, g32, state.steps + 1,
                         static_cast<float>(learning_rate), static_cast<float>(weight_decay));
  if (!done) return std::unexpected(geo_st_invalid_backend(done.error().display()));
  if (!all_finite_f32(theta32) || !all_finite_f32(m32) || !all_finite_f32(v32)) return std::unexpected(non_finite_loss());
  widen_into(theta32, theta);
  widen_into(m32, m);
  widen_into(v32, v);
  state.steps += 1;
  return {};
}

// layout[k] is where block k starts, so the ends are exclusive: layout[8] closes block 7 and
// layout[45] closes block 44. Outside shard mode zeros alone do not hold the blocks still, since
// decay and old moments still move them.
void zero_frozen_gradient_blocks(const ParameterLayout& layout, std::span<double> gradient) {
  std::fill(gradient.begin() + layout[0], gradient.begin() + layout[8], 0.0);
  std::fill(gradient.begin() + layout[31], gradient.begin() + layout[45], 0.0);
}

// Run before clipping, so that gradients which will not be applied do not add to the norm and
// shrink the local ones.
void zero_shared_segment_gradients(const TrainableGraphTransformerState& state, std::span<double> gradient) {
  const auto layout = parameter_layout(state.layout_sizes());
  VQ_ASSERT(layout && layout->total() == gradient.size(), "a gradient of {} for the state's layout",
            gradient.size());
  for (const auto& segment : lsttn_shared_segment_ranges(*layout)) {
    std::fill(gradient.begin() + segment.start, gradient.begin() + segment.end, 0.0);
  }
}

void clip_gradient_norm(std::span<double> gradient) {
  double s = -0.0;
  for (double g : gradient) s += g * g;
  const double norm = std::sqrt(s);
  // A norm of 6 halves every element, which keeps the direction. A not-a-number norm fails this
  // comparison and leaves the gradient for the optimiser to refuse.
  if (norm > 3.0) {
    const double factor = 3.0 / norm;
    for (double& g : gradient) g *= factor;
  }
}

}  // namespace velquarion
