// The software WebGPU implementation: object creation with the standard's validation of sizes and
// limits, command execution at submission, read mapping through polled callbacks, and (in the
// test build only) the hooks that stand for a missing adapter or a failing mapping.
#include "accelerator/software/webgpu_device.h"

#include <atomic>
#include <cstring>

#include <fmt/format.h>

#include "common/error.h"

#ifdef VELQUARION_TEST_HOOKS
#include "accelerator/test_hooks.h"
#endif

namespace velquarion::wgpu {
namespace {

#ifdef VELQUARION_TEST_HOOKS
// The mapping failure is three fields that must change together, so they share the mutex; the
// independent flag and counters are atomics.
struct Hooks {
  std::atomic<bool> adapter_present{true};
  std::atomic<std::uint64_t> adapter_requests{0};
  std::atomic<std::uint64_t> devices_created{0};
  std::mutex mutex;
  std::uint32_t successes_before_failure = 0;
  test_hooks::MappingFailure failure = test_hooks::MappingFailure::None;
  std::string failure_text;
};

Hooks& hooks() {
  static Hooks instance;
  return instance;
}

// The failure, if any, that the hooks assign to the next mapping.
test_hooks::MappingFailure next_mapping_failure(std::string& text) {
  std::lock_guard lock(hooks().mutex);
  if (hooks().failure == test_hooks::MappingFailure::None) return test_hooks::MappingFailure::None;
  // Counts down the mappings that still succeed. With 2 successes armed, the first two calls take
  // the count to 1 and 0, and the third returns the failure.
  if (hooks().successes_before_failure > 0) {
    --hooks().successes_before_failure;
    return test_hooks::MappingFailure::None;
  }
  const auto failure = hooks().failure;
  text = hooks().failure_text;
  // The failure fires once: mappings after it succeed until the hook is armed again.
  hooks().failure = test_hooks::MappingFailure::None;
  return failure;
}
#endif

}  // namespace

// The span points into the buffer's own storage, so it must not be used after the buffer is
// released.
std::span<const std::byte> Buffer::mapped_range() const {
  VQ_ASSERT(mapped_, "WebGPU buffer {:?} read while not mapped", label_);
  return bytes_;
}

Buffer& ShaderBindings::buffer(std::uint32_t binding) const {
  // Checks the binding number only; the load and store templates handle elements out of range.
  VQ_ASSERT(binding < buffers_.size(), "WGSL shader reads unbound binding {}", binding);
  return *buffers_[binding];
}

void ComputePass::set_bind_group(std::uint32_t index, const BindGroup& group) {
  VQ_ASSERT(index == 0, "WebGPU kernels use bind group 0 only");
  // Keeps a pointer, not a copy, so the group must stay alive until the last dispatch that uses
  // it. The same holds for the pipeline.
  group_ = &group;
}

void ComputePass::dispatch_workgroups(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  VQ_ASSERT(!ended_ && pipeline_ != nullptr && group_ != nullptr, "WebGPU dispatch in pass {:?} without pipeline",
            label_);
  // Copies the buffer references and the shader source pointer into the command. After this the
  // bind group and pipeline may go away, but the WgslSource must live until submission.
  CommandBuffer::Command command{true, {pipeline_->source, group_->buffers, Dim3{x, y, z}}, {}};
  encoder_->commands_.commands.push_back(std::move(command));
}

void CommandEncoder::copy_buffer_to_buffer(const BufferRef& source, std::uint64_t source_offset,
                                           const BufferRef& destination, std::uint64_t destination_offset,
                                           std::uint64_t size) {
  // The recorded copy has no offset fields, and submit copies from the start of both buffers, so
  // any other offset would be lost.
  VQ_ASSERT(source_offset == 0 && destination_offset == 0, "WebGPU copies start at offset 0");
  VQ_ASSERT((source->usage() & kCopySrc) && (destination->usage() & kCopyDst), "WebGPU copy without copy usages");
  VQ_ASSERT(size <= source->size() && size <= destination->size(), "WebGPU copy of {} bytes beyond a buffer", size);
  commands_.commands.push_back({false, {}, {source, destination, size}});
}

// Writes at once instead of queueing, so a dispatch that is recorded but not yet submitted sees
// the new data.
void Queue::write_buffer(const BufferRef& buffer, std::uint64_t offset, std::span<const std::byte> data) const {
  VQ_ASSERT(buffer->usage() & kCopyDst, "WebGPU write into {:?} without COPY_DST", buffer->label());
  VQ_ASSERT(offset + data.size() <= buffer->size(), "WebGPU write beyond {:?}", buffer->label());
  // An empty span may carry a null pointer, which memcpy does not allow even for zero bytes.
  if (!data.empty()) std::memcpy(buffer->bytes_.data() + offset, data.data(), data.size());
}

std::expected<void, std::string> Queue::submit(CommandBuffer commands) const {
  // Checks every dispatch before running anything, so a refused submission leaves all buffers
  // unchanged, even those written by commands ahead of the bad one.
  for (const auto& command : commands.commands) {
    if (!command.is_dispatch) continue;
    const Dim3 groups = command.dispatch.workgroups;
    const std::uint32_t limit = limits_.max_compute_workgroups_per_dimension;
    // The limit itself is allowed: under the default limits 65535 workgroups in one dimension pass
    // and 65536 are refused.
    if (groups.x > limit || groups.y > limit || groups.z > limit) {
      return std::unexpected(fmt::format(
          "WebGPU dispatch of ({}, {}, {}) workgroups exceeds the device limit of {} workgroups per dimension",
          groups.x, groups.y, groups.z, limit));
    }
  }
  // Each command finishes before the next starts, so a copy recorded after a dispatch reads that
  // dispatch's results.
  for (auto& command : commands.commands) {
    if (!command.is_dispatch) {
      const auto& copy = command.copy;
      std::memcpy(copy.destination->bytes_.data(), copy.source->bytes_.data(), copy.size);
      continue;
    }
    const auto& dispatch = command.dispatch;
    // ShaderBindings holds a span over this vector, so the vector must outlive the run. The raw
    // pointers stay valid because the commands own the references.
    std::vector<Buffer*> raw;
    raw.reserve(dispatch.buffers.size());
    for (const auto& buffer : dispatch.buffers) raw.push_back(buffer.get());
    const ShaderBindings bindings(raw);
    const Dim3 size = dispatch.source->workgroup_size;
    // Turns workgroups into single invocations: 3 workgroups of size 64 along x make a grid 192
    // wide, with ids 0 to 191.
    const Dim3 grid{dispatch.workgroups.x * size.x, dispatch.workgroups.y * size.y, dispatch.workgroups.z * size.z};
    const ShaderMain main = dispatch.source->main;
    // No index order is requested, unlike Metal kernels that use atomics, so invocations must not
    // depend on one another's writes.
    software_gpu::run_grid(grid, false, [&](Dim3 id) { main(bindings, id); });
  }
  return {};
}

std::expected<BufferRef, std::string> Device::create_buffer(std::string label, std::uint64_t size,
                                                            std::uint32_t usage) const {
  // This bounds creation only. A buffer of 200000000 bytes passes the default limit here, yet
  // create_bind_group refuses it because the binding limit is 134217728 bytes.
  if (size > limits_.max_buffer_size) {
    return std::unexpected(fmt::format("WebGPU buffer {:?} of {} bytes exceeds the device limit of {} bytes", label,
                                       size, limits_.max_buffer_size));
  }
  return std::make_shared<Buffer>(std::move(label), size, usage);
}

ShaderModule Device::create_shader_module(std::string label, const WgslSource& source) const {
  // The module points at the source, which must outlive it and the pipelines made from it.
  return ShaderModule{std::move(label), &source};
}

BindGroupLayout Device::create_bind_group_layout(std::string label, std::vector<Access> entries) const {
  // Every layout entry counts as a storage buffer, so the default limits allow at most 8 entries.
  VQ_ASSERT(entries.size() <= limits_.max_storage_buffers_per_shader_stage,
            "WebGPU layout {:?} has {} storage buffers", label, entries.size());
  return BindGroupLayout{std::move(label), std::move(entries)};
}

PipelineLayout Device::create_pipeline_layout(std::string label, const BindGroupLayout& layout) const {
  return PipelineLayout{std::move(label), layout};
}

ComputePipeline Device::create_compute_pipeline(std::string label, const PipelineLayout& layout,
                                                const ShaderModule& module, std::string_view entry_point) const {
  VQ_ASSERT(entry_point == "main", "WGSL entry point {:?}", entry_point);
  const WgslSource& source = *module.source;
  // Compares count, order and access mode: the form of std::equal that takes both ends also fails
  // when the lengths differ.
  VQ_ASSERT(std::equal(source.bindings.begin(), source.bindings.end(), layout.group.entries.begin(),
                       layout.group.entries.end()),
            "WebGPU pipeline {:?}: layout does not match the shader's bindings", label);
  const Dim3 size = source.workgroup_size;
  VQ_ASSERT(size.count() <= limits_.max_compute_invocations_per_workgroup, "WGSL workgroup too large");
  return ComputePipeline{std::move(label), &source, layout};
}

std::expected<BindGroup, std::string> Device::create_bind_group(std::string label, const BindGroupLayout& layout,
                                                                std::vector<BufferRef> buffers) const {
  // The position in the vector is the binding number the shader uses, so buffers must come in
  // layout order.
  VQ_ASSERT(buffers.size() == layout.entries.size(), "WebGPU bind group {:?} binds {} of {} entries", label,
            buffers.size(), layout.entries.size());
  for (const auto& buffer : buffers) {
    VQ_ASSERT(buffer->usage() & kStorage, "WebGPU buffer {:?} bound without STORAGE", buffer->label());
    // An oversized binding is returned as an error because it depends on the data size, while a
    // wrong count or usage is a calling mistake and asserts.
    if (buffer->size() > limits_.max_storage_buffer_binding_size) {
      return std::unexpected(fmt::format("WebGPU storage binding {:?} of {} bytes exceeds the device limit of {} bytes",
                                         buffer->label(), buffer->size(), limits_.max_storage_buffer_binding_size));
    }
  }
  return BindGroup{std::move(label), std::move(buffers)};
}

void Device::map_read_async(const BufferRef& buffer, MapCallback callback) const {
  VQ_ASSERT(buffer->usage() & kMapRead, "WebGPU buffer {:?} mapped without MAP_READ", buffer->label());
  // Only queues the request: the buffer stays unmapped and the callback does not run until
  // poll_wait. The queued reference keeps the buffer alive meanwhile.
  VQ_ASSERT(buffer->size() > 0, "WebGPU mapping of an empty range");
  std::lock_guard lock(mutex_);
  pending_.emplace_back(buffer, std::move(callback));
}

void Device::poll_wait() const {
  std::vector<std::pair<BufferRef, MapCallback>> ready;
  {
    std::lock_guard lock(mutex_);
    // Takes the whole list under the lock and runs the callbacks after releasing it, so a callback
    // may call map_read_async without deadlock. A mapping requested that way waits for the next
    // poll.
    ready.swap(pending_);
  }
  for (auto& [buffer, callback] : ready) {
#ifdef VELQUARION_TEST_HOOKS
    std::string text;
    // Asked once for each pending mapping in request order, which is what the armed success count
    // counts.
    const auto failure = next_mapping_failure(text);
    if (failure == test_hooks::MappingFailure::Disconnected) continue;  // the callback is dropped unrun
    if (failure == test_hooks::MappingFailure::Error) {
      // The buffer is left unmapped on this path, so mapped_range would assert if the callback
      // read it.
      callback(std::unexpected(text));
      continue;
    }
#endif
    // Set before the callback so that the callback can already read mapped_range.
    buffer->mapped_ = true;
    callback(MapOutcome{});
  }
}

std::expected<std::pair<DeviceRef, QueueRef>, std::string> Adapter::request_device() const {
#ifdef VELQUARION_TEST_HOOKS
  hooks().devices_created.fetch_add(1);
#endif
  // The queue gets its own copy of the limits for checking dispatches. The device holds the same
  // defaults, so both agree.
  const Limits limits;
  return std::pair{std::make_shared<const Device>(), std::make_shared<const Queue>(limits)};
}

std::expected<Adapter, std::string> Instance::request_adapter() const {
#ifdef VELQUARION_TEST_HOOKS
  // Counted before the presence test, so refused requests are included.
  hooks().adapter_requests.fetch_add(1);
  if (!hooks().adapter_present.load()) return std::unexpected(std::string("no suitable adapter found"));
#endif
  return Adapter{};
}

Instance create_instance() { return Instance{}; }

}  // namespace velquarion::wgpu

#ifdef VELQUARION_TEST_HOOKS
namespace velquarion::test_hooks {

void set_webgpu_adapter_present(bool present) { wgpu::hooks().adapter_present.store(present); }
std::uint64_t webgpu_adapter_requests() { return wgpu::hooks().adapter_requests.load(); }
std::uint64_t webgpu_devices_created() { return wgpu::hooks().devices_created.load(); }

// Arms one failure after the given number of successful mappings, replacing any armed before;
// MappingFailure::None disarms it. The text reaches the callback only for MappingFailure::Error,
// as a disconnected mapping never runs its callback.
void fail_webgpu_mapping(std::uint32_t successes, MappingFailure failure, std::string text) {
  std::lock_guard lock(wgpu::hooks().mutex);
  wgpu::hooks().successes_before_failure = successes;
  wgpu::hooks().failure = failure;
  wgpu::hooks().failure_text = std::move(text);
}

}  // namespace velquarion::test_hooks
#endif
