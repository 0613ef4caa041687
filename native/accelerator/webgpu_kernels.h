// The WebGPU side of the accelerated operations: the kernels both devices provide
// (device_kernels.h) under the `webgpu_` prefix, and the WebGPU-only CSR row programs. The
// operation entries call these only after validating every input and only when the selection
// names "webgpu"; inputs are as validated.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "accelerator/backend.h"
#include "accelerator/device_kernels.h"
#include "accelerator/software/webgpu_device.h"

namespace velquarion {

VQ_SOFTWARE_DEVICE_KERNELS(webgpu);

// The two row programs that webgpu_csr_row_kernel runs.
extern const wgpu::WgslSource kWebGpuRowSoftmaxSource;
extern const wgpu::WgslSource kWebGpuRowSoftmaxBackwardSource;

AccelResult<std::vector<float>> webgpu_csr_row_kernel(std::span<const std::uint32_t> indptr,
                                                      std::span<const float> values,
                                                      std::optional<std::span<const float>> extra,
                                                      const wgpu::WgslSource& source);

}  // namespace velquarion
