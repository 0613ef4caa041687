// The kernels both software devices provide, declared once in one parameter order: metal_kernels.h
// and webgpu_kernels.h expand the list under their prefix (`metal_layer_norm`,
// `webgpu_layer_norm`, ...) and add what only their device has. The operation entries call them
// only after validating every input and only when the selection names the device.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "accelerator/backend.h"
#include "accelerator/operations.h"

// clang-format off
#define VQ_SOFTWARE_DEVICE_KERNELS(device)                                                                        \
  /* Dense, affine, pair scoring and the dispatch check. */                                                       \
  AccelResult<DispatchReport> device##_vector_add_dispatch(const BackendSelection& selection, std::uint32_t n);    \
  AccelResult<std::vector<double>> device##_affine_scores(                                                        \
      std::span<const std::vector<double>> features, std::span<const double> means,                               \
      std::span<const double> weights, std::span<const double> intercepts);                                       \
  AccelResult<std::vector<std::vector<float>>> device##_dense_layer(                                              \
      std::span<const std::vector<float>> features, std::span<const float> weights, std::span<const float> biases); \
  AccelResult<std::vector<double>> device##_pair_sigmoid_scores(                                                  \
      std::span<const std::vector<float>> embeddings, std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs); \
  /* Layer normalisation, graph diffusion and its backward pass, AdamW. */                                        \
  AccelResult<std::vector<float>> device##_layer_norm(std::span<const float> values, std::uint64_t rows,          \
                                                      std::uint64_t width, std::span<const float> gamma,          \
                                                      std::span<const float> beta);                               \
  AccelResult<std::vector<float>> device##_csr_diffusion(                                                         \
      std::span<const std::uint32_t> indptr, std::span<const std::uint32_t> indices, std::span<const float> weights, \
      std::uint64_t channels, std::span<const float> values);                                                     \
  AccelResult<std::pair<std::vector<float>, std::vector<float>>> device##_csr_diffusion_backward(                 \
      std::span<const std::uint32_t> indptr, std::span<const std::uint32_t> indices, std::span<const float> weights, \
      std::uint64_t channels, std::span<const float> values, std::span<const float> output_grad);                 \
  AccelResult<void> device##_adamw_step(std::span<float> parameters, std::span<float> first_moment,               \
                                        std::span<float> second_moment, std::span<const float> gradients,         \
                                        std::uint64_t step, float learning_rate, float weight_decay);             \
  /* Scalar graphs and the tanh network. */                                                                       \
  AccelResult<std::vector<float>> device##_evaluate_scalar_graph(                                                 \
      std::span<const float> initial_values, std::span<const std::uint8_t> opcodes,                               \
      std::span<const std::uint32_t> left, std::span<const std::uint32_t> right);                                 \
  AccelResult<float> device##_scalar_graph_train_step(                                                            \
      std::span<const float> initial_values, std::span<const std::uint8_t> opcodes,                               \
      std::span<const std::uint32_t> left, std::span<const std::uint32_t> right,                                  \
      std::span<const std::uint32_t> parameter_ids, std::uint64_t loss, std::span<float> parameters,              \
      std::span<float> first_moment, std::span<float> second_moment, std::uint64_t step, float learning_rate,     \
      float weight_decay);                                                                                        \
  AccelResult<void> device##_train_tanh_mlp(std::span<const std::vector<float>> inputs,                           \
                                            std::span<const float> targets, std::uint64_t hidden_size,            \
                                            std::uint64_t epochs, float learning_rate, std::span<float> parameters)
// clang-format on
