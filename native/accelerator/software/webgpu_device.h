// The software WebGPU implementation: the slice of a GPU compute abstraction implementing WebGPU
// that the WebGPU backend uses (instance, adapter and device requests, labelled buffers with
// usages, queue writes, shader modules, bind-group and pipeline layouts, compute pipelines, bind
// groups, command encoders with compute passes and buffer copies, submission, asynchronous read
// mapping and device polling), run on the host under the default limits of the WebGPU standard.
// Shaders are C++ functions run once per invocation of every dispatched workgroup, in 32-bit
// arithmetic, with WGSL's robust buffer access. Used only by webgpu_backend and the webgpu_*_kernels
// files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accelerator/software/device_core.h"

namespace velquarion::wgpu {

using software_gpu::Dim3;

// Buffer usage flags.
enum BufferUsage : std::uint32_t {
  kMapRead = 0x0001,
  kCopySrc = 0x0004,
  kCopyDst = 0x0008,
  kStorage = 0x0080,
};

// The default limits of the WebGPU standard that bound the kernels.
struct Limits {
  std::uint32_t max_storage_buffers_per_shader_stage = 8;
  std::uint32_t max_bind_groups = 4;
  std::uint32_t max_bindings_per_bind_group = 1000;
  std::uint64_t max_storage_buffer_binding_size = 134'217'728;
  std::uint64_t max_buffer_size = 268'435'456;
  std::uint32_t max_compute_invocations_per_workgroup = 256;
  Dim3 max_workgroup_size{256, 256, 64};
  std::uint32_t max_compute_workgroups_per_dimension = 65'535;
};

class Buffer {
 public:
  Buffer(std::string label, std::uint64_t size, std::uint32_t usage)
      : label_(std::move(label)), usage_(usage), bytes_(size) {}
  const std::string& label() const { return label_; }
  std::uint64_t size() const { return bytes_.size(); }
  std::uint32_t usage() const { return usage_; }
  // The mapped range of a buffer whose read mapping completed; valid until unmap.
  std::span<const std::byte> mapped_range() const;
  void unmap() { mapped_ = false; }

 private:
  friend class Queue;
  friend class Device;
  friend class ShaderBindings;
  std::string label_;
  std::uint32_t usage_;
  std::vector<std::byte> bytes_;
  bool mapped_ = false;
};

using BufferRef = std::shared_ptr<Buffer>;

enum class Access { ReadOnly, ReadWrite };

// What one shader invocation sees: the bound buffers by binding number. Loads beyond a binding
// read 0 and stores beyond it are dropped, as WGSL's robust buffer access allows.
class ShaderBindings {
 public:
  explicit ShaderBindings(std::span<Buffer* const> buffers) : buffers_(buffers) {}

  float f32(std::uint32_t binding, std::uint64_t element) const { return load<float>(binding, element); }
  std::uint32_t u32(std::uint32_t binding, std::uint64_t element) const {
    return load<std::uint32_t>(binding, element);
  }
  void set_f32(std::uint32_t binding, std::uint64_t element, float value) const { store(binding, element, value); }

 private:
  Buffer& buffer(std::uint32_t binding) const;

  template <class T>
  T load(std::uint32_t binding, std::uint64_t element) const {
    const Buffer& b = buffer(binding);
    if (element >= b.bytes_.size() / sizeof(T)) return T{};
    return software_gpu::load_element<T>(b.bytes_.data(), element * sizeof(T));
  }
  template <class T>
  void store(std::uint32_t binding, std::uint64_t element, T value) const {
    Buffer& b = buffer(binding);
    if (element >= b.bytes_.size() / sizeof(T)) return;
    software_gpu::store_element<T>(b.bytes_.data(), element * sizeof(T), value);
  }

  std::span<Buffer* const> buffers_;
};

using ShaderMain = void (*)(const ShaderBindings& bindings, Dim3 global_invocation_id);

// A WGSL source: one compute entry point `main` over bind group 0.
struct WgslSource {
  std::string_view name;
  Dim3 workgroup_size;
  std::span<const Access> bindings;
  ShaderMain main;
};

struct ShaderModule {
  std::string label;
  const WgslSource* source;
};

struct BindGroupLayout {
  std::string label;
  std::vector<Access> entries;
};

struct PipelineLayout {
  std::string label;
  BindGroupLayout group;
};

struct ComputePipeline {
  std::string label;
  const WgslSource* source;
  PipelineLayout layout;
};

struct BindGroup {
  std::string label;
  std::vector<BufferRef> buffers;
};

struct CommandBuffer {
  struct Dispatch {
    const WgslSource* source;
    std::vector<BufferRef> buffers;
    Dim3 workgroups;
  };
  struct Copy {
    BufferRef source;
    BufferRef destination;
    std::uint64_t size;
  };
  struct Command {
    bool is_dispatch;
    Dispatch dispatch;
    Copy copy;
  };
  std::vector<Command> commands;
};

class CommandEncoder;

class ComputePass {
 public:
  void set_pipeline(const ComputePipeline& pipeline) { pipeline_ = &pipeline; }
  void set_bind_group(std::uint32_t index, const BindGroup& group);
  void dispatch_workgroups(std::uint32_t x, std::uint32_t y, std::uint32_t z);
  void end() { ended_ = true; }

 private:
  friend class CommandEncoder;
  ComputePass(CommandEncoder& encoder, std::string label) : encoder_(&encoder), label_(std::move(label)) {}
  CommandEncoder* encoder_;
  std::string label_;
  const ComputePipeline* pipeline_ = nullptr;
  const BindGroup* group_ = nullptr;
  bool ended_ = false;
};

class CommandEncoder {
 public:
  explicit CommandEncoder(std::string label) : label_(std::move(label)) {}
  ComputePass begin_compute_pass(std::string label) { return ComputePass(*this, std::move(label)); }
  void copy_buffer_to_buffer(const BufferRef& source, std::uint64_t source_offset, const BufferRef& destination,
                             std::uint64_t destination_offset, std::uint64_t size);
  CommandBuffer finish() { return std::move(commands_); }

 private:
  friend class ComputePass;
  std::string label_;
  CommandBuffer commands_;
};

class Queue {
 public:
  explicit Queue(Limits limits) : limits_(limits) {}
  void write_buffer(const BufferRef& buffer, std::uint64_t offset, std::span<const std::byte> data) const;
  // Runs the commands in order; the error is a validation failure (a dispatch beyond the limits).
  std::expected<void, std::string> submit(CommandBuffer commands) const;

 private:
  Limits limits_;
};

using QueueRef = std::shared_ptr<const Queue>;

// The outcome of a read mapping, handed to its callback: nothing or the error text.
using MapOutcome = std::expected<void, std::string>;
using MapCallback = std::function<void(MapOutcome)>;

class Device {
 public:
  const Limits& limits() const { return limits_; }
  std::expected<BufferRef, std::string> create_buffer(std::string label, std::uint64_t size, std::uint32_t usage) const;
  ShaderModule create_shader_module(std::string label, const WgslSource& source) const;
  BindGroupLayout create_bind_group_layout(std::string label, std::vector<Access> entries) const;
  PipelineLayout create_pipeline_layout(std::string label, const BindGroupLayout& layout) const;
  ComputePipeline create_compute_pipeline(std::string label, const PipelineLayout& layout, const ShaderModule& module,
                                          std::string_view entry_point) const;
  std::expected<BindGroup, std::string> create_bind_group(std::string label, const BindGroupLayout& layout,
                                                          std::vector<BufferRef> buffers) const;
  CommandEncoder create_command_encoder(std::string label) const { return CommandEncoder(std::move(label)); }
  // Requests a read mapping of the whole buffer; the callback runs from a later poll.
  void map_read_async(const BufferRef& buffer, MapCallback callback) const;
  // Polls in waiting mode: completes every pending mapping, running its callback.
  void poll_wait() const;

 private:
  Limits limits_;
  mutable std::mutex mutex_;
  mutable std::vector<std::pair<BufferRef, MapCallback>> pending_;
};

using DeviceRef = std::shared_ptr<const Device>;

class Adapter {
 public:
  // No label, no optional features, the default limits.
  std::expected<std::pair<DeviceRef, QueueRef>, std::string> request_device() const;
};

class Instance {
 public:
  // High-performance power preference, no forced fallback adapter, no surface.
  std::expected<Adapter, std::string> request_adapter() const;
};

// An instance with the default settings.
Instance create_instance();

}  // namespace velquarion::wgpu
