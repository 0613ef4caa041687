// The software Metal device: objects, command execution, and (in the test build only) the hooks
// that stand for a missing device or a failing compiler.
#include "accelerator/software/metal_device.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "common/error.h"

#ifdef VELQUARION_TEST_HOOKS
#include "accelerator/test_hooks.h"
#endif

namespace velquarion::metal {
namespace {

// The shared-storage limit of the device: every element index of a kernel fits in 32 bits.
constexpr std::size_t kMaxBufferLength = std::size_t{1} << 32;

#ifdef VELQUARION_TEST_HOOKS
// The strings are guarded by the mutex because a std::string cannot be read while another thread
// assigns it; the plain values are atomics and need no lock.
struct Hooks {
  std::atomic<bool> device_present{true};
  std::atomic<std::uint64_t> device_lookups{0};
  std::atomic<std::uint64_t> buffers_created{0};
  // Zero means no override, so the device reports its own limit.
  std::atomic<std::size_t> max_buffer_length{0};
  std::mutex mutex;
  std::string failing_source;
  std::string compile_description;
};

// A function-local static is built on first use, and that construction is thread-safe.
Hooks& hooks() {
  static Hooks instance;
  return instance;
}
#endif

}  // namespace

std::byte* KernelArguments::address(int index, std::uint64_t element, std::size_t size) const {
  VQ_ASSERT(index >= 0 && index < kMaxBufferArguments && bindings_[index].buffer != nullptr,
            "Metal kernel reads unbound argument {}", index);
  const Binding& binding = bindings_[index];
  // Takes a byte offset from the binding's start plus the scaled element: offset 16, element 3 and
  // size 4 give 28, so the buffer must hold at least 32 bytes.
  const std::uint64_t offset = binding.offset + element * size;
  // The element is tested on its own because the product can wrap: element 2^62 of size 4 scales
  // to 0 and would pass the second test alone.
  VQ_ASSERT(element < binding.buffer->length() && offset + size <= binding.buffer->length(),
            "Metal kernel accesses element {} of argument {} beyond its {}-byte buffer", element, index,
            binding.buffer->length());
  return binding.buffer->contents() + offset;
}

std::optional<Function> Library::new_function(std::string_view name) const {
  for (const auto& entry : source_->entries) {
    // The Function keeps a pointer to this entry, so the kernel source's entries must outlive it
    // and any pipeline built from it.
    if (entry.name == name) return Function(entry);
  }
  return std::nullopt;
}

void ComputeEncoder::set_buffer(const BufferRef& buffer, std::uint64_t offset, int index) {
  VQ_ASSERT(index >= 0 && index < kMaxBufferArguments, "Metal buffer index {} out of range", index);
  buffers_[index] = buffer;
  offsets_[index] = offset;
}

void ComputeEncoder::dispatch_threads(Dim3 grid, Dim3 threads_per_group) {
  VQ_ASSERT(!ended_ && entry_ != nullptr, "Metal dispatch without an open encoder and a pipeline");
  VQ_ASSERT(threads_per_group.count() >= 1 && threads_per_group.count() <= 1024,
            "Metal threadgroup of {} threads", threads_per_group.count());
  // The bindings are copied at this point, so a later set_buffer affects only later dispatches,
  // and bindings left alone carry over to the next one. The threadgroup size is checked but not
  // recorded.
  owner_->launches_.push_back(CommandBuffer::Launch{entry_, buffers_, offsets_, grid});
}

void ComputeEncoder::end_encoding() { ended_ = true; }

void CommandBuffer::commit() {
  VQ_ASSERT(!committed_, "Metal command buffer committed twice");
  // Set before the kernels run, so a second commit fails the assertion above.
  committed_ = true;
  for (const Launch& launch : launches_) {
    // KernelArguments keeps a reference to this array, so it must live until the grid has run.
    // Unset arguments stay null and are caught when a kernel reads them.
    std::array<KernelArguments::Binding, kMaxBufferArguments> bindings{};
    for (int i = 0; i < kMaxBufferArguments; ++i) bindings[i] = {launch.buffers[i].get(), launch.offsets[i]};
    const KernelArguments arguments(bindings);
    const KernelFunction function = launch.entry->function;
    // The flag matters because atomic_add_f32 is a plain load followed by a store: two overlapping
    // invocations could lose an addition.
    software_gpu::run_grid(launch.grid, launch.entry->uses_atomics,
                           [&](Dim3 position) { function(arguments, position); });
  }
  // Drops the launches' references, so buffers held by nobody else are freed here.
  launches_.clear();
}

std::expected<Library, std::string> Device::new_library(const KernelSource& source) const {
#ifdef VELQUARION_TEST_HOOKS
  {
    std::lock_guard lock(hooks().mutex);
    // An empty name disarms the hook; otherwise every library whose source has this name fails
    // until the hook is changed.
    if (!hooks().failing_source.empty() && hooks().failing_source == source.name)
      return std::unexpected(hooks().compile_description);
  }
#endif
  return Library(source);
}

std::expected<ComputePipeline, std::string> Device::new_compute_pipeline(const Function& function) const {
  return ComputePipeline(function.entry());
}

std::size_t Device::max_buffer_length() const {
#ifdef VELQUARION_TEST_HOOKS
  if (const std::size_t limit = hooks().max_buffer_length.load(); limit != 0) return limit;
#endif
  return kMaxBufferLength;
}

std::expected<BufferRef, std::string> Device::new_buffer(std::size_t length) const {
  // A length equal to the limit is accepted. The limit is read through max_buffer_length, so a
  // test override applies here too.
  if (length > max_buffer_length()) {
    return std::unexpected(fmt::format("Metal buffer of {} bytes exceeds the device's maximum buffer length of {} bytes",
                                       length, max_buffer_length()));
  }
#ifdef VELQUARION_TEST_HOOKS
  // Counted after the size check, so refused buffers are not included.
  hooks().buffers_created.fetch_add(1);
#endif
  return std::make_shared<Buffer>(length);
}

std::expected<BufferRef, std::string> Device::new_buffer(const void* bytes, std::size_t length) const {
  auto buffer = new_buffer(length);
  // Skips the copy when creation failed, and for length 0, where the pointers may be null and
  // memcpy does not allow that.
  if (buffer && length > 0) std::memcpy((*buffer)->contents(), bytes, length);
  return buffer;
}

DeviceRef create_system_default_device() {
#ifdef VELQUARION_TEST_HOOKS
  // Counted before the presence test, so failed lookups are included.
  hooks().device_lookups.fetch_add(1);
  if (!hooks().device_present.load()) return nullptr;
#endif
  return std::make_shared<const Device>();
}

}  // namespace velquarion::metal

#ifdef VELQUARION_TEST_HOOKS
namespace velquarion::test_hooks {

void set_metal_device_present(bool present) { metal::hooks().device_present.store(present); }

// Both strings change under one lock, so new_library never pairs a new source name with an old
// description.
void fail_metal_compile(std::string_view source, std::string description) {
  std::lock_guard lock(metal::hooks().mutex);
  metal::hooks().failing_source = std::string(source);
  metal::hooks().compile_description = std::move(description);
}

void set_metal_max_buffer_length(std::size_t bytes) { metal::hooks().max_buffer_length.store(bytes); }
std::uint64_t metal_device_lookups() { return metal::hooks().device_lookups.load(); }
std::uint64_t metal_buffers_created() { return metal::hooks().buffers_created.load(); }

}  // namespace velquarion::test_hooks
#endif
