// The Metal side of the accelerated operations. The operation entries call these only after
// validating every input and only when the selection names "metal"; inputs are as validated.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "accelerator/backend.h"
#include "accelerator/operations.h"

namespace velquarion {

// Affine, dense, pair scoring and the dispatch check.
AccelResult<std::vector<double>> metal_affine_scores(std::span<const std::vector<double>> features,
                                                     std::span<const double> means, std::span<const double> weights,
                                                     std::span<const double> intercepts);
AccelResult<std::vector<std::vector<float>>> metal_dense_layer(std::span<const std::vector<float>> features,
                                                               std::span<const float> weights,
                                                               std::span<const float> biases);
AccelResult<std::vector<double>> metal_pair_sigmoid_scores(
    std::span<const std::vector<float>> embeddings, std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs);
AccelResult<DispatchReport> metal_vector_add_dispatch(const BackendSelection& selection, std::uint32_t n);

// Graph diffusion, row softmax, layer normalisation and AdamW.
AccelResult<std::vector<float>> metal_layer_norm(std::span<const float> values, std::uint64_t rows,
                                                 std::uint64_t width, std::span<const float> gamma,
                                                 std::span<const float> beta);
AccelResult<std::vector<float>> metal_csr_diffusion(std::span<const std::uint32_t> indptr,
                                                    std::span<const std::uint32_t> indices,
                                                    std::span<const float> weights, std::uint64_t channels,
                                                    std::span<const float> values);
AccelResult<std::pair<std::vector<float>, std::vector<float>>> metal_csr_diffusion_backward(
    std::span<const std::uint32_t> indptr, std::span<const std::uint32_t> indices, std::span<const float> weights,
    std::uint64_t channels, std::span<const float> values, std::span<const float> output_grad);
AccelResult<std::vector<float>> metal_csr_edge_gradients(std::span<const std::uint32_t> edge_rows,
                                                         std::span<const std::uint32_t> indices,
                                                         std::span<const float> values,
                                                         std::span<const float> output_grad, std::uint32_t nodes,
                                                         std::uint32_t channels, std::uint32_t batches);
AccelResult<std::vector<float>> metal_csr_row_softmax(std::span<const std::uint32_t> indptr,
                                                      std::span<const float> logits);
AccelResult<std::vector<float>> metal_csr_row_softmax_backward(std::span<const std::uint32_t> indptr,
                                                               std::span<const float> softmax,
                                                               std::span<const float> output_grad);
AccelResult<void> metal_adamw_step(std::span<float> parameters, std::span<float> first_moment,
                                   std::span<float> second_moment, std::span<const float> gradients,
                                   std::uint64_t step, float learning_rate, float weight_decay);

// Scalar graphs and the tanh network.
AccelResult<std::vector<float>> metal_evaluate_scalar_graph(std::span<const float> initial_values,
                                                            std::span<const std::uint8_t> opcodes,
                                                            std::span<const std::uint32_t> left,
                                                            std::span<const std::uint32_t> right);
AccelResult<float> metal_scalar_graph_train_step(std::span<const float> initial_values,
                                                 std::span<const std::uint8_t> opcodes,
                                                 std::span<const std::uint32_t> left,
                                                 std::span<const std::uint32_t> right,
                                                 std::span<const std::uint32_t> parameter_ids, std::uint64_t loss,
                                                 std::span<float> parameters, std::span<float> first_moment,
                                                 std::span<float> second_moment, std::uint64_t step,
                                                 float learning_rate, float weight_decay);
AccelResult<void> metal_train_tanh_mlp(std::span<const std::vector<float>> inputs, std::span<const float> targets,
                                       std::uint64_t hidden_size, std::uint64_t epochs, float learning_rate,
                                       std::span<float> parameters);

}  // namespace velquarion
