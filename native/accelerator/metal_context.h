// What every Metal kernel shares: kernel contexts (device, queue, pipeline), the scalar-graph
// contexts with their reusable buffer slots, per-thread context cells, buffer helpers, kernel
// launch and the failure texts. Used by the metal_*_kernels files.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator/backend.h"
#include "accelerator/software/metal_device.h"

namespace velquarion {

struct MetalKernelContext {
  metal::DeviceRef device;
  metal::CommandQueue queue;
  metal::ComputePipeline pipeline;
};

// Each slot is empty or holds one buffer owned by the context; slots only grow.
struct MetalScalarGraphContext {
  std::array<metal::BufferRef, 6> slots;
  metal::DeviceRef device;
  metal::CommandQueue queue;
  metal::ComputePipeline evaluate;
};

struct MetalScalarGraphTrainingContext {
  std::array<metal::BufferRef, 16> slots;
  metal::DeviceRef device;
  metal::CommandQueue queue;
  metal::ComputePipeline evaluate;
  metal::ComputePipeline backward;
  metal::ComputePipeline gather;
  metal::ComputePipeline adamw;
};

// Prefixes put before the framework's message when compiling, loading the entry function or
// making the pipeline fails.
struct MetalFailureTexts {
  std::string compile;
  std::string load;
  std::string pipeline;
};

inline constexpr std::string_view kNoMetalDevice = "no Metal device is available";

// "failed to compile Metal kernel {entry}: " and its load and pipeline siblings.
MetalFailureTexts generic_metal_failure_texts(std::string_view entry);

AccelResult<MetalKernelContext> create_metal_kernel_context(const metal::KernelSource& source, std::string_view entry,
                                                            const MetalFailureTexts& texts);
AccelResult<MetalKernelContext> create_metal_kernel_context(const metal::KernelSource& source, std::string_view entry);
AccelResult<MetalScalarGraphContext> create_metal_scalar_graph_context();
AccelResult<MetalScalarGraphTrainingContext> create_metal_training_context();

// Fetches an entry function and makes its pipeline; the error is the framework's message.
std::expected<metal::ComputePipeline, std::string> load_metal_pipeline(const metal::Library& library,
                                                                       const metal::Device& device,
                                                                       std::string_view entry);

// One launch of `count` threads with `buffers` bound at indices 0, 1, 2, …; waits for it.
void run_metal_kernel(const MetalKernelContext& context, std::span<const metal::BufferRef> buffers,
                      std::uint32_t count);

// Encodes one launch into an open command buffer (threadgroups of min(count, width)).
void encode_metal_launch(metal::CommandBuffer& commands, const metal::ComputePipeline& pipeline,
                         std::span<const metal::BufferRef> buffers, std::span<const std::uint64_t> offsets,
                         std::uint32_t count);

// Buffers of one call.
AccelResult<metal::BufferRef> metal_buffer_from(const metal::Device& device, const void* bytes, std::size_t length);
AccelResult<metal::BufferRef> metal_zero_buffer(const metal::Device& device, std::size_t length);

template <class T>
AccelResult<metal::BufferRef> metal_array_buffer(const metal::Device& device, std::span<const T> data,
                                                 std::size_t minimum_length = 0) {
  const std::size_t length = std::max(data.size_bytes(), minimum_length);
  auto buffer = VQ_TRY(metal_zero_buffer(device, length));
  if (!data.empty()) std::memcpy(buffer->contents(), data.data(), data.size_bytes());
  return buffer;
}

template <class T>
AccelResult<metal::BufferRef> metal_constant_buffer(const metal::Device& device, T value) {
  static_assert(sizeof(T) == 4);
  return metal_buffer_from(device, &value, sizeof(T));
}

std::vector<float> read_metal_floats(const metal::Buffer& buffer, std::size_t count);

// Copies `data` into slot `index`, growing the slot's buffer when too small (at least 1 byte).
template <class T>
AccelResult<metal::BufferRef> upload_to_slot(std::span<metal::BufferRef> slots, const metal::Device& device,
                                             std::size_t index, std::span<const T> data) {
  VQ_ASSERT(index < slots.size(), "Metal slot {} beyond {} slots", index, slots.size());
  const std::size_t need = std::max<std::size_t>(data.size_bytes(), 1);
  if (!slots[index] || slots[index]->length() < need) slots[index] = VQ_TRY(metal_zero_buffer(device, need));
  if (!data.empty()) std::memcpy(slots[index]->contents(), data.data(), data.size_bytes());
  return slots[index];
}

// A per-thread cell: created on the thread's first successful call, borrowed for one call at a
// time (a call nested in a borrowed one makes its own context), released when the thread exits.
// A failed creation leaves it empty.
template <class Context>
class MetalThreadCell {
 public:
  template <class Create, class Body>
  auto with(Create&& create, Body&& body) -> decltype(body(std::declval<Context&>())) {
    if (borrowed_) {
      // A nested call: the thread ran another caller's pool task while waiting on its own
      // dispatch. That call gets a context of its own, dropped when it returns.
      auto made = create();
      if (!made) return std::unexpected(std::move(made).error());
      Context own = std::move(made).value();
      return body(own);
    }
    if (!context_) {
      auto made = create();
      if (!made) return std::unexpected(std::move(made).error());
      context_.emplace(std::move(made).value());
    }
    borrowed_ = true;
    struct Release {
      bool& flag;
      ~Release() { flag = false; }
    } release{borrowed_};
    return body(*context_);
  }

 private:
  std::optional<Context> context_;
  bool borrowed_ = false;
};

}  // namespace velquarion
