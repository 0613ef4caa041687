// The dense layer, affine scores, pair sigmoid scores and pairwise squared distances: their input
// checks, the CPU reference kernels and the choice of kernel by the selection. Used by the booster
// prediction, neural, embedding, spatial and probabilistic code.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "accelerator/backend.h"

namespace velquarion {

using FloatRows = std::vector<std::vector<float>>;

// rows × out: output[r][j] = biases[j] + Σₖ features[r][k] × weights[k × out + j], k in order.
AccelResult<FloatRows> dense_layer(const BackendSelection& selection, std::span<const std::vector<float>> features,
                                   std::span<const float> weights, std::span<const float> biases);

// The same layer over flat row-major features (rows × `width`), for callers that keep their rows
// in one buffer: the same checks, texts and sums; the result is flat (rows × out) too.
AccelResult<std::vector<float>> dense_layer_flat(const BackendSelection& selection, std::span<const float> features,
                                                 std::size_t width, std::span<const float> weights,
                                                 std::span<const float> biases);

// One centred, weighted sum per row plus the row's intercept.
AccelResult<std::vector<double>> affine_scores(const BackendSelection& selection,
                                               std::span<const std::vector<double>> features,
                                               std::span<const double> means, std::span<const double> weights,
                                               std::span<const double> intercepts);

// The logistic function of the dot product of each (source, target) pair of embedding rows.
AccelResult<std::vector<double>> pair_sigmoid_scores(const BackendSelection& selection,
                                                     std::span<const std::vector<float>> embeddings,
                                                     std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs);

// The refusal text of pairwise_squared_distances, also used by callers that meet a NaN distance.
inline constexpr std::string_view kPairwiseDistanceMessage =
    "pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths";

// m × n squared distances ‖lᵢ‖² − 2⟨lᵢ, rⱼ⟩ + ‖rⱼ‖², clamped at 0, through one dense layer.
AccelResult<FloatRows> pairwise_squared_distances(const BackendSelection& selection,
                                                  std::span<const std::vector<float>> left,
                                                  std::span<const std::vector<float>> right);

}  // namespace velquarion
