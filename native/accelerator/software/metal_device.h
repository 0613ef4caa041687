// The software Metal device: the small slice of the Metal framework that the Metal backend uses
// (default device, run-time compiled libraries, functions, compute pipelines, command queues,
// shared-storage buffers, command buffers and compute encoders), run on the host. Kernels are C++
// functions run once per thread position of their grid, in 32-bit arithmetic, as the Metal
// shading language would run them. Used only by the Metal backend (metal_context and the
// metal_*_kernels files).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator/software/device_core.h"

namespace velquarion::metal {

using software_gpu::Dim3;

class Buffer {
 public:
  explicit Buffer(std::size_t length) : bytes_(length) {}
  std::size_t length() const { return bytes_.size(); }
  std::byte* contents() { return bytes_.data(); }
  const std::byte* contents() const { return bytes_.data(); }

 private:
  std::vector<std::byte> bytes_;
};

// A held reference; the buffer is released when the last holder lets go.
using BufferRef = std::shared_ptr<Buffer>;

inline constexpr int kMaxBufferArguments = 16;

// What one kernel invocation sees: the buffers bound at argument indices, each from its byte
// offset. Reads and writes beyond a binding are faults, never silent.
class KernelArguments {
 public:
  struct Binding {
    Buffer* buffer = nullptr;
    std::uint64_t offset = 0;
  };

  explicit KernelArguments(const std::array<Binding, kMaxBufferArguments>& bindings) : bindings_(bindings) {}

  float f32(int index, std::uint64_t element) const { return load<float>(index, element); }
  std::uint32_t u32(int index, std::uint64_t element) const { return load<std::uint32_t>(index, element); }
  std::uint8_t u8(int index, std::uint64_t element) const { return load<std::uint8_t>(index, element); }
  void set_f32(int index, std::uint64_t element, float value) const { store<float>(index, element, value); }
  // `constant uint&` and `constant float&` arguments.
  std::uint32_t constant_u32(int index) const { return u32(index, 0); }
  float constant_f32(int index) const { return f32(index, 0); }
  // A relaxed atomic float addition; kernels that use it run their invocations in order.
  void atomic_add_f32(int index, std::uint64_t element, float value) const {
    store<float>(index, element, load<float>(index, element) + value);
  }

 private:
  std::byte* address(int index, std::uint64_t element, std::size_t size) const;

  template <class T>
  T load(int index, std::uint64_t element) const {
    return software_gpu::load_element<T>(address(index, element, sizeof(T)), 0);
  }
  template <class T>
  void store(int index, std::uint64_t element, T value) const {
    software_gpu::store_element<T>(address(index, element, sizeof(T)), 0, value);
  }

  const std::array<Binding, kMaxBufferArguments>& bindings_;
};

using KernelFunction = void (*)(const KernelArguments& arguments, Dim3 thread_position);

struct KernelEntry {
  std::string_view name;
  KernelFunction function;
  // The invocations meet through atomic additions: run them in index order.
  bool uses_atomics = false;
};

// The source of a library: what compiling it yields, entry by entry.
struct KernelSource {
  std::string_view name;
  std::span<const KernelEntry> entries;
};

class Function {
 public:
  explicit Function(const KernelEntry& entry) : entry_(&entry) {}
  const KernelEntry& entry() const { return *entry_; }

 private:
  const KernelEntry* entry_;
};

class Library {
 public:
  explicit Library(const KernelSource& source) : source_(&source) {}
  // newFunctionWithName: nothing when the library has no such entry.
  std::optional<Function> new_function(std::string_view name) const;

 private:
  const KernelSource* source_;
};

class ComputePipeline {
 public:
  explicit ComputePipeline(const KernelEntry& entry) : entry_(&entry) {}
  const KernelEntry& entry() const { return *entry_; }
  std::uint32_t thread_execution_width() const { return 32; }

 private:
  const KernelEntry* entry_;
};

class CommandBuffer;

class ComputeEncoder {
 public:
  void set_pipeline(const ComputePipeline& pipeline) { entry_ = &pipeline.entry(); }
  void set_buffer(const BufferRef& buffer, std::uint64_t offset, int index);
  // dispatchThreads:threadsPerThreadgroup: a grid of exactly `grid` threads.
  void dispatch_threads(Dim3 grid, Dim3 threads_per_group);
  void end_encoding();

 private:
  friend class CommandBuffer;
  explicit ComputeEncoder(CommandBuffer& owner) : owner_(&owner) {}

  CommandBuffer* owner_;
  const KernelEntry* entry_ = nullptr;
  std::array<BufferRef, kMaxBufferArguments> buffers_{};
  std::array<std::uint64_t, kMaxBufferArguments> offsets_{};
  bool ended_ = false;
};

// Encoded launches run in encoding order when the buffer is committed; each launch holds its
// buffers until then.
class CommandBuffer {
 public:
  ComputeEncoder compute_encoder() { return ComputeEncoder(*this); }
  void commit();
  void wait_until_completed() const {}

 private:
  friend class ComputeEncoder;
  struct Launch {
    const KernelEntry* entry;
    std::array<BufferRef, kMaxBufferArguments> buffers;
    std::array<std::uint64_t, kMaxBufferArguments> offsets;
    Dim3 grid;
  };
  std::vector<Launch> launches_;
  bool committed_ = false;
};

class CommandQueue {
 public:
  CommandBuffer command_buffer() const { return CommandBuffer(); }
};

class Device {
 public:
  // newLibraryWithSource:options:error: the error text is the compiler's description.
  std::expected<Library, std::string> new_library(const KernelSource& source) const;
  // newComputePipelineStateWithFunction:error:
  std::expected<ComputePipeline, std::string> new_compute_pipeline(const Function& function) const;
  CommandQueue new_command_queue() const { return CommandQueue(); }
  // newBufferWithLength:options: (zero-filled) and newBufferWithBytes:length:options:; nothing
  // beyond the device's maximum buffer length.
  std::expected<BufferRef, std::string> new_buffer(std::size_t length) const;
  std::expected<BufferRef, std::string> new_buffer(const void* bytes, std::size_t length) const;
  std::size_t max_buffer_length() const;
};

using DeviceRef = std::shared_ptr<const Device>;

// MTLCreateSystemDefaultDevice: nothing when the machine has no Metal device.
DeviceRef create_system_default_device();

}  // namespace velquarion::metal
