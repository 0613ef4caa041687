// What every WebGPU kernel shares: the one device and queue of the process behind a one-time
// initialiser, the availability probe behind the "webgpu" backend name, buffer creation, the
// compile-and-dispatch sequence and the read-back through a mapped staging buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator/backend.h"
#include "accelerator/software/webgpu_device.h"

namespace velquarion {

inline constexpr std::string_view kWebGpuDeviceUnavailable = "failed to initialize the shared WebGPU device";

struct SharedWebGpuDevice {
  wgpu::DeviceRef device;
  wgpu::QueueRef queue;
};

// References to the shared device and queue, initialising them on first use; a failed
// initialisation is final for the process.
AccelResult<SharedWebGpuDevice> shared_webgpu_device();

// Whether the shared device exists; answered once per process.
bool webgpu_available();

// A labelled buffer; `data`, when not empty, is written at offset 0.
AccelResult<wgpu::BufferRef> create_webgpu_buffer(const SharedWebGpuDevice& gpu, std::string label,
                                                  std::uint64_t size, std::uint32_t usage,
                                                  std::span<const std::byte> data);

struct WebGpuBinding {
  wgpu::BufferRef buffer;
  wgpu::Access access;
};

// Compiles `source` and dispatches max(workgroups, 1) workgroups in x, every object labelled
// `label`; does not wait.
AccelResult<void> run_webgpu_compute(const SharedWebGpuDevice& gpu, std::string_view label,
                                     const wgpu::WgslSource& source, std::span<const WebGpuBinding> bindings,
                                     std::uint32_t workgroups);

// Copies the first byte_size bytes of `source` to the host as byte_size / 4 floats.
AccelResult<std::vector<float>> read_back_webgpu_buffer(const SharedWebGpuDevice& gpu, const wgpu::BufferRef& source,
                                                        std::uint64_t byte_size);

}  // namespace velquarion
