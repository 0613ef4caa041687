// Metal contexts, pipelines, launches and buffers.
#include "accelerator/metal_context.h"

#include "accelerator/metal_shaders.h"

namespace velquarion {
namespace {

// Carries the device together with the library compiled on it, because the pipelines and the queue
// must come from that same device.
struct Made {
  metal::DeviceRef device;
  metal::Library library;
};

// Steps 1 and 2 of every context: the device and the compiled library.
AccelResult<Made> device_and_library(const metal::KernelSource& source, std::string_view compile_prefix) {
  metal::DeviceRef device = metal::create_system_default_device();
  if (!device) return std::unexpected(accelerator_invalid("{}", kNoMetalDevice));
  auto library = device->new_library(source);
  if (!library) return std::unexpected(accelerator_invalid("{}{}", compile_prefix, library.error()));
  return Made{std::move(device), *library};
}

}  // namespace

// The order follows the fields compile, load, pipeline. Each text ends in a colon and a space
// because the failure message is appended directly.
MetalFailureTexts generic_metal_failure_texts(std::string_view entry) {
  return {fmt::format("failed to compile Metal kernel {}: ", entry), fmt::format("failed to load Metal kernel {}: ", entry),
          fmt::format("failed to create Metal pipeline {}: ", entry)};
}

// Each stage returns at its first failure with its own prefix. Under the generic texts a missing
// entry "foo" reads "failed to load Metal kernel foo: Function 'foo' does not exist".
AccelResult<MetalKernelContext> create_metal_kernel_context(const metal::KernelSource& source, std::string_view entry,
                                                            const MetalFailureTexts& texts) {
  Made made = VQ_TRY(device_and_library(source, texts.compile));
  auto function = made.library.new_function(entry);
  if (!function) return std::unexpected(accelerator_invalid("{}Function '{}' does not exist", texts.load, entry));
  auto pipeline = made.device->new_compute_pipeline(*function);
  if (!pipeline) return std::unexpected(accelerator_invalid("{}{}", texts.pipeline, pipeline.error()));
  // The queue is made in its own statement, before the next one moves the device out of `made`.
  metal::CommandQueue queue = made.device->new_command_queue();
  return MetalKernelContext{std::move(made.device), queue, *pipeline};
}

AccelResult<MetalKernelContext> create_metal_kernel_context(const metal::KernelSource& source, std::string_view entry) {
  return create_metal_kernel_context(source, entry, generic_metal_failure_texts(entry));
}

std::expected<metal::ComputePipeline, std::string> load_metal_pipeline(const metal::Library& library,
                                                                       const metal::Device& device,
                                                                       std::string_view entry) {
  auto function = library.new_function(entry);
  // The error carries no prefix, unlike that of create_metal_kernel_context; the scalar-graph
  // contexts pass it on as it is.
  if (!function) return std::unexpected(fmt::format("Function '{}' does not exist", entry));
  return device.new_compute_pipeline(*function);
}

AccelResult<MetalScalarGraphContext> create_metal_scalar_graph_context() {
  Made made = VQ_TRY(device_and_library(kMetalScalarGraphSource, "failed to compile Metal scalar-graph kernel: "));
  auto evaluate = load_metal_pipeline(made.library, *made.device, "evaluate_scalar_graph_f32");
  if (!evaluate) return std::unexpected(accelerator_invalid("{}", evaluate.error()));
  metal::CommandQueue queue = made.device->new_command_queue();
  // The slots start empty; upload_to_slot allocates a slot's buffer when it is first used.
  return MetalScalarGraphContext{{}, std::move(made.device), queue, *evaluate};
}

AccelResult<MetalScalarGraphTrainingContext> create_metal_training_context() {
  Made made = VQ_TRY(
      device_and_library(kMetalScalarGraphTrainingSource, "failed to compile Metal scalar-graph training kernels: "));
  std::array<std::optional<metal::ComputePipeline>, 4> pipelines;
  // The order must match the pipeline fields of MetalScalarGraphTrainingContext, which are filled
  // by position below: evaluate, backward, gather, adamw.
  constexpr std::array<std::string_view, 4> kEntries{"evaluate_scalar_graph_f32", "backward_scalar_graph_f32",
                                                     "gather_parameter_gradients_f32", "adamw_scalar_graph_f32"};
  for (std::size_t i = 0; i < kEntries.size(); ++i) {
    auto pipeline = load_metal_pipeline(made.library, *made.device, kEntries[i]);
    if (!pipeline) return std::unexpected(accelerator_invalid("{}", pipeline.error()));
    pipelines[i] = *pipeline;
  }
  metal::CommandQueue queue = made.device->new_command_queue();
  // Dereferencing the four optionals is valid because the loop returns on a failure and so ends
  // only with each of them set.
  return MetalScalarGraphTrainingContext{{},           std::move(made.device), queue, *pipelines[0], *pipelines[1],
                                         *pipelines[2], *pipelines[3]};
}

void encode_metal_launch(metal::CommandBuffer& commands, const metal::ComputePipeline& pipeline,
                         std::span<const metal::BufferRef> buffers, std::span<const std::uint64_t> offsets,
                         std::uint32_t count) {
  // Neither commits nor waits, so a caller can encode several launches into one command buffer.
  // The caller must pass a count above 0, as 0 would ask for a threadgroup of width 0.
  metal::ComputeEncoder encoder = commands.compute_encoder();
  encoder.set_pipeline(pipeline);
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    // A buffer's position is its binding index, so the list must follow the kernel's argument
    // order. Offsets may be shorter than the buffer list; the rest start at 0.
    encoder.set_buffer(buffers[i], i < offsets.size() ? offsets[i] : 0, static_cast<int>(i));
  }
  const std::uint32_t width = std::max<std::uint32_t>(pipeline.thread_execution_width(), 1);
  // With an execution width of 32, a count of 1000 uses groups of 32, while a count of 5 uses one
  // group of 5.
  encoder.dispatch_threads({count, 1, 1}, {std::min(count, width), 1, 1});
  encoder.end_encoding();
}

void run_metal_kernel(const MetalKernelContext& context, std::span<const metal::BufferRef> buffers,
                      std::uint32_t count) {
  metal::CommandBuffer commands = context.queue.command_buffer();
  // A count of 0 encodes nothing, and the empty command buffer is still committed and waited for.
  if (count > 0) encode_metal_launch(commands, context.pipeline, buffers, {}, count);
  commands.commit();
  // Results may be read from the buffers only after this wait, for example with read_metal_floats.
  commands.wait_until_completed();
}

// Turns the device's plain error text into the accelerator error that the kernels return, as
// metal_buffer_from does.
AccelResult<metal::BufferRef> metal_zero_buffer(const metal::Device& device, std::size_t length) {
  auto buffer = device.new_buffer(length);
  if (!buffer) return std::unexpected(accelerator_invalid("{}", buffer.error()));
  return std::move(buffer).value();
}

AccelResult<metal::BufferRef> metal_buffer_from(const metal::Device& device, const void* bytes, std::size_t length) {
  auto buffer = device.new_buffer(bytes, length);
  if (!buffer) return std::unexpected(accelerator_invalid("{}", buffer.error()));
  return std::move(buffer).value();
}

// The count is passed in because a reused slot buffer may be longer than the current data. From 16
// bytes, 3 floats (12 bytes) can be read, while 5 (20 bytes) trip the assertion. The buffer's
// contents are not touched when the count is 0.
std::vector<float> read_metal_floats(const metal::Buffer& buffer, std::size_t count) {
  VQ_ASSERT(count * sizeof(float) <= buffer.length(), "Metal read of {} floats from {} bytes", count, buffer.length());
  std::vector<float> out(count);
  if (count > 0) std::memcpy(out.data(), buffer.contents(), count * sizeof(float));
  return out;
}

}  // namespace velquarion
