// The Metal side of the accelerated operations: the kernels both devices provide (device_kernels.h)
// under the `metal_` prefix, and the Metal-only CSR edge gradients and row softmax pair. The
// operation entries call these only after validating every input and only when the selection
// names "metal"; inputs are as validated.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "accelerator/backend.h"
#include "accelerator/device_kernels.h"

namespace velquarion {

VQ_SOFTWARE_DEVICE_KERNELS(metal);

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

}  // namespace velquarion
