// CSR graph diffusion and its gradient, CSR row softmax and its gradient, layer normalisation and
// one AdamW step: input checks, CPU reference kernels and the choice of kernel by the selection.
// Used by the graph learning, graph forecasting and booster graph-smoothing code.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "accelerator/backend.h"

namespace velquarion {

// values laid out [batch][node][channel]; row d of the graph lists the sources flowing into d.
AccelResult<std::vector<float>> csr_diffusion(const BackendSelection& selection, std::span<const std::uint32_t> indptr,
                                              std::span<const std::uint32_t> indices, std::span<const float> weights,
                                              std::uint64_t channels, std::span<const float> values);

// (gradient with respect to values, gradient with respect to the edge weights).
AccelResult<std::pair<std::vector<float>, std::vector<float>>> csr_diffusion_backward(
    const BackendSelection& selection, std::span<const std::uint32_t> indptr, std::span<const std::uint32_t> indices,
    std::span<const float> weights, std::uint64_t channels, std::span<const float> values,
    std::span<const float> output_grad);

AccelResult<std::vector<float>> csr_row_softmax(const BackendSelection& selection,
                                                std::span<const std::uint32_t> indptr, std::span<const float> logits);

// `weights` are the softmax outputs; gives the gradient with respect to the logits.
AccelResult<std::vector<float>> csr_row_softmax_backward(const BackendSelection& selection,
                                                         std::span<const std::uint32_t> indptr,
                                                         std::span<const float> weights,
                                                         std::span<const float> output_grad);

AccelResult<std::vector<float>> layer_norm(const BackendSelection& selection, std::span<const float> values,
                                           std::uint64_t rows, std::uint64_t width, std::span<const float> gamma,
                                           std::span<const float> beta);

// Updates parameters and both moments in place, only when every check passed.
AccelResult<void> adamw_step(const BackendSelection& selection, std::span<float> parameters,
                             std::span<float> first_moment, std::span<float> second_moment,
                             std::span<const float> gradients, std::uint64_t step, float learning_rate,
                             float weight_decay);

// 1 − baseᵗ with the power by square-and-multiply over the bits of t, in 32-bit arithmetic.
float adamw_bias_correction(float base, std::uint64_t t);

}  // namespace velquarion
