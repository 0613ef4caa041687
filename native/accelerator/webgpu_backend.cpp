// The shared WebGPU device, the availability probe, buffers, dispatch and read-back.
#include "accelerator/webgpu_backend.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#ifdef VELQUARION_TEST_HOOKS
#include "accelerator/test_hooks.h"
#endif

namespace velquarion {
namespace {

// The one-time cells: initialised at most once (until a test hook forgets them).
struct SharedCells {
  // Guards the four fields below. It is held while the device is being created, so concurrent
  // first users wait for one attempt instead of starting several.
  std::mutex mutex;
  // Kept apart from the optional because an empty device has two meanings: not tried yet, or tried
  // and failed.
  bool device_initialised = false;
  std::optional<SharedWebGpuDevice> device;
  bool probed = false;
  bool available = false;
};

// The function-local static is built on first call, and the language makes that safe across
// threads.
SharedCells& cells() {
  static SharedCells instance;
  return instance;
}

// The initialiser's own failure texts are dropped: callers see only that no device exists.
std::optional<SharedWebGpuDevice> initialise_device() {
  const wgpu::Instance instance = wgpu::create_instance();
  auto adapter = instance.request_adapter();
  if (!adapter) return std::nullopt;
  auto device = adapter->request_device();
  if (!device) return std::nullopt;
  return SharedWebGpuDevice{std::move(device->first), std::move(device->second)};
}

// Requires the cells' lock.
const std::optional<SharedWebGpuDevice>& device_cell_locked(SharedCells& shared) {
  // The flag is set whatever the attempt gave, so a failure is remembered and not retried. The
  // result refers into the cell, so callers must finish with it or copy it before they release the
  // lock.
  if (!shared.device_initialised) {
    shared.device = initialise_device();
    shared.device_initialised = true;
  }
  return shared.device;
}

// A one-shot channel from the mapping callback to the waiting read-back.
struct MapChannel {
  std::mutex mutex;
  std::optional<wgpu::MapOutcome> message;
  // Set when the sender is destroyed. Without a message it tells the reader that none will come.
  bool closed = false;
};

// Closes the channel from its destructor, so a callback that is dropped without being run still
// ends the wait. Copying is disabled because a copy's destruction would close the channel while
// the original could still send.
class MapSender {
 public:
  explicit MapSender(std::shared_ptr<MapChannel> channel) : channel_(std::move(channel)) {}
  MapSender(const MapSender&) = delete;
  MapSender& operator=(const MapSender&) = delete;
  ~MapSender() {
    std::lock_guard lock(channel_->mutex);
    channel_->closed = true;
  }
  void send(wgpu::MapOutcome outcome) {
    std::lock_guard lock(channel_->mutex);
    channel_->message = std::move(outcome);
  }

 private:
  std::shared_ptr<MapChannel> channel_;
};

}  // namespace

// Returns a copy of the two references, made while the lock is held, so callers use the device
// without touching the cells.
AccelResult<SharedWebGpuDevice> shared_webgpu_device() {
  SharedCells& shared = cells();
  std::lock_guard lock(shared.mutex);
  const auto& device = device_cell_locked(shared);
  if (!device) return std::unexpected(accelerator_invalid("{}", kWebGpuDeviceUnavailable));
  return *device;
}

bool webgpu_available() {
  SharedCells& shared = cells();
  std::lock_guard lock(shared.mutex);
  if (!shared.probed) {
    // Probing creates the device, and later users get that same one. It calls the locked helper
    // because shared_webgpu_device would lock the same mutex a second time.
    shared.available = device_cell_locked(shared).has_value();
    shared.probed = true;
  }
  return shared.available;
}

AccelResult<wgpu::BufferRef> create_webgpu_buffer(const SharedWebGpuDevice& gpu, std::string label,
                                                  std::uint64_t size, std::uint32_t usage,
                                                  std::span<const std::byte> data) {
  auto buffer = gpu.device->create_buffer(std::move(label), size, usage);
  if (!buffer) return std::unexpected(accelerator_invalid("{}", buffer.error()));
  if (!data.empty()) gpu.queue->write_buffer(*buffer, 0, data);
  return std::move(buffer).value();
}

AccelResult<void> run_webgpu_compute(const SharedWebGpuDevice& gpu, std::string_view label,
                                     const wgpu::WgslSource& source, std::span<const WebGpuBinding> bindings,
                                     std::uint32_t workgroups) {
  const wgpu::Device& device = *gpu.device;
  const std::string name(label);
  const wgpu::ShaderModule module = device.create_shader_module(name, source);
  std::vector<wgpu::Access> entries;
  std::vector<wgpu::BufferRef> buffers;
  // A binding's position in the span is its binding number. Access modes and buffers are split in
  // one loop so that the layout and the bind group keep the same order.
  for (const auto& binding : bindings) {
    entries.push_back(binding.access);
    buffers.push_back(binding.buffer);
  }
  const wgpu::BindGroupLayout layout = device.create_bind_group_layout(name, std::move(entries));
  const wgpu::PipelineLayout pipeline_layout = device.create_pipeline_layout(name, layout);
  const wgpu::ComputePipeline pipeline = device.create_compute_pipeline(name, pipeline_layout, module, "main");
  auto group = device.create_bind_group(name, layout, std::move(buffers));
  if (!group) return std::unexpected(accelerator_invalid("{}", group.error()));
  wgpu::CommandEncoder encoder = device.create_command_encoder(name);
  wgpu::ComputePass pass = encoder.begin_compute_pass(name);
  pass.set_pipeline(pipeline);
  pass.set_bind_group(0, *group);
  pass.dispatch_workgroups(std::max<std::uint32_t>(workgroups, 1), 1, 1);
  pass.end();
  auto submitted = gpu.queue->submit(encoder.finish());
  if (!submitted) return std::unexpected(accelerator_invalid("{}", submitted.error()));
  return {};
}

AccelResult<std::vector<float>> read_back_webgpu_buffer(const SharedWebGpuDevice& gpu, const wgpu::BufferRef& source,
                                                        std::uint64_t byte_size) {
  // Storage buffers are not mapped directly: the data is copied into this mappable buffer first,
  // so the source must have been created with copy-source usage.
  const wgpu::BufferRef staging =
      VQ_TRY(create_webgpu_buffer(gpu, "webgpu-readback", byte_size, wgpu::kMapRead | wgpu::kCopyDst, {}));
  wgpu::CommandEncoder encoder = gpu.device->create_command_encoder("webgpu-readback-encoder");
  encoder.copy_buffer_to_buffer(source, 0, staging, 0, byte_size);
  auto submitted = gpu.queue->submit(encoder.finish());
  if (!submitted) return std::unexpected(accelerator_invalid("{}", submitted.error()));

  auto channel = std::make_shared<MapChannel>();
  {
    // The inner scope drops the local reference, leaving the callback as the sender's holder. Kept
    // alive here, the sender could not close the channel, and a dropped callback would leave the
    // loop below waiting for ever.
    auto sender = std::make_shared<MapSender>(channel);
    gpu.device->map_read_async(staging, [sender](wgpu::MapOutcome outcome) { sender->send(std::move(outcome)); });
  }
  for (;;) {
    {
      std::lock_guard lock(channel->mutex);
      // The message is tested before closed, because after a normal delivery the sender goes away
      // too and both are set.
      if (channel->message) break;
      if (channel->closed) return std::unexpected(accelerator_invalid("WebGPU readback channel disconnected"));
    }
    // The lock is released before polling: send takes the same mutex, so a callback run from
    // inside the poll would otherwise deadlock.
    gpu.device->poll_wait();
    std::this_thread::yield();
  }
  if (!*channel->message) {
    return std::unexpected(accelerator_invalid("failed to map WebGPU readback buffer: {}", channel->message->error()));
  }
  const std::span<const std::byte> mapped = staging->mapped_range();
  // A 12-byte read gives 3 floats. The copy must be done before unmap, which ends access to the
  // mapped range.
  std::vector<float> out(byte_size / sizeof(float));
  if (!out.empty()) std::memcpy(out.data(), mapped.data(), out.size() * sizeof(float));
  staging->unmap();
  return out;
}

}  // namespace velquarion

#ifdef VELQUARION_TEST_HOOKS
namespace velquarion::test_hooks {

void reset_shared_webgpu_device(bool adapter_present) {
  SharedCells& shared = cells();
  std::lock_guard lock(shared.mutex);
  // Set under the cells' lock and before the flags are cleared, so the next initialisation sees
  // the new adapter state and no caller meets a half-reset cell.
  set_webgpu_adapter_present(adapter_present);
  shared.device_initialised = false;
  shared.device.reset();
  shared.probed = false;
  shared.available = false;
}

}  // namespace velquarion::test_hooks
#endif
