// Metal CSR diffusion (and its backward pass through a host-side transpose), CSR edge gradients,
// row softmax and its backward pass, layer normalisation and AdamW; each call makes its own
// context and buffers.
#include <cmath>

#include "accelerator/device_arithmetic.h"
#include "accelerator/metal_context.h"
#include "accelerator/metal_kernels.h"
#include "accelerator/metal_shaders.h"
#include "accelerator/tensor_operations.h"

namespace velquarion {
namespace {

using metal::Dim3;
using metal::KernelArguments;

// ---- Kernels -----------------------------------------------------------------------------------

void layer_norm(const KernelArguments& a, Dim3 thread) {
  // Bindings: 0 values, 1 scale per column, 2 shift per column, 3 output, 4 row width. One thread
  // normalises one whole row and writes only that row.
  const std::uint32_t w = a.constant_u32(4);
  const std::uint64_t o = std::uint64_t{thread.x} * w;
  const float width = static_cast<float>(w);
  float sum = 0.0f;
  for (std::uint32_t i = 0; i < w; ++i) sum += a.f32(0, o + i);
  // The helper gets both the plain sum and a reader for the row's elements; it is shared
  // arithmetic from device_arithmetic.h, so a change there reaches this kernel too.
  const float mean = layer_norm_mean(sum, w, [&](std::uint64_t i) { return a.f32(0, o + i); });
  float var = 0.0f;
  for (std::uint32_t i = 0; i < w; ++i) {
    const float d = a.f32(0, o + i) - mean;
    var += d * d;
  }
  // Divides by the full width, not width - 1. The row 1, 3 has mean 2 and variance (1 + 1) / 2 =
  // 1.
  var /= width;
  // The small constant keeps the factor finite for a row of equal values, where the variance is 0
  // and the factor becomes about 316.
  const float inv = 1.0f / std::sqrt(var + 1.0e-5f);
  for (std::uint32_t i = 0; i < w; ++i) {
    const float z = layer_norm_normalised(a.f32(0, o + i) - mean, [&](float d) { return d * inv; });
    // Scale and shift are indexed by column only, so all rows share them. The input in binding 0
    // is left untouched.
    a.set_f32(3, o + i, z * a.f32(1, i) + a.f32(2, i));
  }
}

void csr_diffusion_f32(const KernelArguments& a, Dim3 thread) {
  // Bindings: 0 row pointers, 1 source nodes, 2 edge weights, 3 values, 4 output, 5 node count, 6
  // channel count. One thread computes one output element.
  const std::uint64_t id = thread.x;
  const std::uint32_t nodes = a.constant_u32(5);
  const std::uint32_t channels = a.constant_u32(6);
  // Undoes the layout (batch * nodes + row) * channels + channel. With 3 nodes and 2 channels, id
  // 9 gives channel 1, row 4 % 3 = 1 and batch 9 / 6 = 1, and back again (3 + 1) * 2 + 1 = 9.
  const std::uint64_t channel = id % channels;
  const std::uint64_t row = (id / channels) % nodes;
  const std::uint64_t batch = id / (std::uint64_t{nodes} * channels);
  float sum = 0.0f;
  // A row without edges skips the loop and writes 0.
  for (std::uint32_t e = a.u32(0, row); e < a.u32(0, row + 1); ++e) {
    // Only the node changes along an edge; batch and channel stay those of the output element.
    sum += a.f32(2, e) * a.f32(3, (batch * nodes + a.u32(1, e)) * channels + channel);
  }
  a.set_f32(4, id, sum);
}

void csr_edge_grad_f32(const KernelArguments& a, Dim3 thread) {
  // Bindings: 0 row of each edge, 1 source of each edge, 2 forward values, 3 output gradient, 4
  // result, then the node, channel and batch counts. One thread handles one edge.
  const std::uint64_t edge = thread.x;
  const std::uint64_t row = a.u32(0, edge);
  const std::uint64_t source = a.u32(1, edge);
  const std::uint32_t nodes = a.constant_u32(5);
  const std::uint32_t channels = a.constant_u32(6);
  const std::uint32_t batches = a.constant_u32(7);
  // The output is linear in the weight, so its gradient is the output gradient at the row times
  // the value at the source. The weight itself is not needed. One weight serves every batch and
  // channel, hence the sum over both.
  float sum = 0.0f;
  for (std::uint64_t batch = 0; batch < batches; ++batch) {
    for (std::uint64_t channel = 0; channel < channels; ++channel) {
      sum += a.f32(3, (batch * nodes + row) * channels + channel) * a.f32(2, (batch * nodes + source) * channels + channel);
    }
  }
  a.set_f32(4, edge, sum);
}

void csr_softmax(const KernelArguments& a, Dim3 thread) {
  const std::uint32_t begin = a.u32(0, thread.x);
  // The row number is widened before 1 is added, so the index cannot wrap at 32 bits.
  const std::uint32_t end = a.u32(0, std::uint64_t{thread.x} + 1);
  // An empty row has nothing to write, and reading its first logit would touch another row's entry
  // or, for a trailing empty row, run past the end.
  if (begin == end) return;
  float m = a.f32(1, begin);
  for (std::uint32_t e = begin; e < end; ++e) m = std::fmax(m, a.f32(1, e));
  float s = 0.0f;
  // Taking off the row maximum makes the largest exponent 0, so for finite logits no term exceeds
  // 1 and the sum is at least 1. Two logits of 1000 give 0.5 each, where exp(1000) would overflow.
  for (std::uint32_t e = begin; e < end; ++e) s += std::exp(a.f32(1, e) - m);
  for (std::uint32_t e = begin; e < end; ++e) a.set_f32(2, e, std::exp(a.f32(1, e) - m) / s);
}

void csr_softmax_backward(const KernelArguments& a, Dim3 thread) {
  const std::uint32_t begin = a.u32(0, thread.x);
  const std::uint32_t end = a.u32(0, std::uint64_t{thread.x} + 1);
  // The product with the softmax Jacobian reduces to p * (g - sum of p * g), so two linear passes
  // do. With p = 0.25, 0.75 and g = 4, 0, the dot is 1 and the results are 0.75 and -0.75. Empty
  // rows skip both loops.
  float dot = 0.0f;
  for (std::uint32_t e = begin; e < end; ++e) dot += a.f32(1, e) * a.f32(2, e);
  for (std::uint32_t e = begin; e < end; ++e) a.set_f32(3, e, a.f32(1, e) * (a.f32(2, e) - dot));
}

void adamw(const KernelArguments& a, Dim3 thread) {
  const std::uint64_t i = thread.x;
  const float lr = a.constant_f32(4), decay = a.constant_f32(5);
  const float bc1 = a.constant_f32(6), bc2 = a.constant_f32(7);
  // Parameter, first moment and second moment are all read before the first write. The stores go
  // to the same buffers, so the update must work from the old values.
  const AdamwState next = adamw_update({a.f32(0, i), a.f32(1, i), a.f32(2, i)}, a.f32(3, i), lr, decay, bc1, bc2);
  a.set_f32(1, i, next.first);
  a.set_f32(2, i, next.second);
  a.set_f32(0, i, next.parameter);
}

constexpr metal::KernelEntry kLayerNormEntries[] = {{"layer_norm", layer_norm}};
constexpr metal::KernelEntry kDiffusionEntries[] = {{"csr_diffusion_f32", csr_diffusion_f32}};
constexpr metal::KernelEntry kEdgeGradEntries[] = {{"csr_edge_grad_f32", csr_edge_grad_f32}};
constexpr metal::KernelEntry kSoftmaxEntries[] = {{"csr_softmax", csr_softmax}};
constexpr metal::KernelEntry kSoftmaxBackwardEntries[] = {{"csr_softmax_backward", csr_softmax_backward}};
constexpr metal::KernelEntry kAdamwEntries[] = {{"adamw", adamw}};

// ---- Host --------------------------------------------------------------------------------------

template <class T>
AccelResult<metal::BufferRef> array(const metal::Device& device, std::span<const T> data) {
  return metal_array_buffer(device, data, 1);
}

AccelResult<metal::BufferRef> zeros(const metal::Device& device, std::size_t count) {
  // Asks for at least one byte, so a graph without edges does not request a zero-length buffer.
  return metal_zero_buffer(device, std::max<std::size_t>(count * sizeof(float), 1));
}

}  // namespace

const metal::KernelSource kMetalLayerNormSource{"layer_norm", kLayerNormEntries};
const metal::KernelSource kMetalCsrDiffusionSource{"csr_diffusion_f32", kDiffusionEntries};
const metal::KernelSource kMetalCsrEdgeGradSource{"csr_edge_grad_f32", kEdgeGradEntries};
const metal::KernelSource kMetalCsrSoftmaxSource{"csr_softmax", kSoftmaxEntries};
const metal::KernelSource kMetalCsrSoftmaxBackwardSource{"csr_softmax_backward", kSoftmaxBackwardEntries};
const metal::KernelSource kMetalAdamwSource{"adamw", kAdamwEntries};

AccelResult<std::vector<float>> metal_layer_norm(std::span<const float> values, std::uint64_t rows,
                                                 std::uint64_t width, std::span<const float> gamma,
                                                 std::span<const float> beta) {
  const MetalKernelContext context = VQ_TRY(create_metal_kernel_context(kMetalLayerNormSource, "layer_norm"));
  const metal::Device& device = *context.device;
  // Array position is the binding index layer_norm uses; reordering these entries would feed the
  // kernel the wrong data.
  const std::array<metal::BufferRef, 5> buffers{
      VQ_TRY(array(device, values)),
      VQ_TRY(array(device, gamma)),
      VQ_TRY(array(device, beta)),
      VQ_TRY(zeros(device, values.size())),
      VQ_TRY(metal_constant_buffer(device, static_cast<std::uint32_t>(width))),
  };
  // One thread per row, so rows * width must equal values.size() and gamma and beta must each hold
  // width entries.
  run_metal_kernel(context, buffers, static_cast<std::uint32_t>(rows));
  return read_metal_floats(*buffers[3], values.size());
}

AccelResult<std::vector<float>> metal_csr_diffusion(std::span<const std::uint32_t> indptr,
                                                    std::span<const std::uint32_t> indices,
                                                    std::span<const float> weights, std::uint64_t channels,
                                                    std::span<const float> values) {
  const MetalKernelContext context = VQ_TRY(create_metal_kernel_context(kMetalCsrDiffusionSource, "csr_diffusion_f32"));
  const metal::Device& device = *context.device;
  // The node count is taken from the row pointers, which hold one entry more than there are nodes;
  // indptr must therefore not be empty.
  const std::array<metal::BufferRef, 7> buffers{
      VQ_TRY(array(device, indptr)),
      VQ_TRY(array(device, indices)),
      VQ_TRY(array(device, weights)),
      VQ_TRY(array(device, values)),
      VQ_TRY(zeros(device, values.size())),
      VQ_TRY(metal_constant_buffer(device, static_cast<std::uint32_t>(indptr.size() - 1))),
      VQ_TRY(metal_constant_buffer(device, static_cast<std::uint32_t>(channels))),
  };
  // One thread per output element. The size must fit in 32 bits and be a multiple of nodes *
  // channels for the kernel's index split to hold.
  run_metal_kernel(context, buffers, static_cast<std::uint32_t>(values.size()));
  return read_metal_floats(*buffers[4], values.size());
}

AccelResult<std::vector<float>> metal_csr_edge_gradients(std::span<const std::uint32_t> edge_rows,
                                                         std::span<const std::uint32_t> indices,
                                                         std::span<const float> values,
                                                         std::span<const float> output_grad, std::uint32_t nodes,
                                                         std::uint32_t channels, std::uint32_t batches) {
  const MetalKernelContext context = VQ_TRY(create_metal_kernel_context(kMetalCsrEdgeGradSource, "csr_edge_grad_f32"));
  const metal::Device& device = *context.device;
  // edge_rows is the row pointer array spelled out per edge, so a thread can find its row without
  // a search: pointers 0, 2, 3 become rows 0, 0, 1.
  const std::array<metal::BufferRef, 8> buffers{
      VQ_TRY(array(device, edge_rows)),
      VQ_TRY(array(device, indices)),
      VQ_TRY(array(device, values)),
      VQ_TRY(array(device, output_grad)),
      VQ_TRY(zeros(device, indices.size())),
      VQ_TRY(metal_constant_buffer(device, nodes)),
      VQ_TRY(metal_constant_buffer(device, channels)),
      VQ_TRY(metal_constant_buffer(device, batches)),
  };
  // The result has one gradient per edge, in the order of indices.
  run_metal_kernel(context, buffers, static_cast<std::uint32_t>(indices.size()));
  return read_metal_floats(*buffers[4], indices.size());
}

AccelResult<std::pair<std::vector<float>, std::vector<float>>> metal_csr_diffusion_backward(
    std::span<const std::uint32_t> indptr, std::span<const std::uint32_t> indices, std::span<const float> weights,
    std::uint64_t channels, std::span<const float> values, std::span<const float> output_grad) {
  const std::size_t nodes = indptr.size() - 1;
  // Nodes and channels must both be non-zero here, since they form the divisor.
  const std::size_t batches = values.size() / (nodes * channels);
  // Edge rows, and the transpose: for each source node, its (row, weight) entries in row order.
  std::vector<std::uint32_t> edge_rows(indices.size());
  std::vector<std::uint32_t> transposed_indptr(nodes + 1, 0);
  // Counts the edges leaving each source, shifted up by one so that the running sum below turns
  // counts into start positions. For sources 1, 0, 1 over 2 nodes the counts are 0, 1, 2 and the
  // starts become 0, 1, 3.
  for (std::uint32_t source : indices) ++transposed_indptr[source + 1];
  for (std::size_t node = 0; node < nodes; ++node) transposed_indptr[node + 1] += transposed_indptr[node];
  std::vector<std::uint32_t> transposed_indices(indices.size());
  std::vector<float> transposed_weights(indices.size());
  // A separate copy of the starts serves as the next free slot per source; transposed_indptr must
  // stay unchanged for the diffusion call.
  std::vector<std::uint32_t> cursor(transposed_indptr.begin(), transposed_indptr.end() - 1);
  for (std::size_t r = 0; r < nodes; ++r) {
    for (std::uint32_t e = indptr[r]; e < indptr[r + 1]; ++e) {
      edge_rows[e] = static_cast<std::uint32_t>(r);
      // Each edge takes its own slot, so duplicate edges are kept and not merged.
      const std::uint32_t slot = cursor[indices[e]]++;
      transposed_indices[slot] = static_cast<std::uint32_t>(r);
      transposed_weights[slot] = weights[e];
    }
  }
  // The forward pass multiplies by the weight matrix, so the gradient of its input is the
  // transposed matrix times the output gradient. That lets the forward kernel do this work with
  // output_grad in place of the values.
  std::vector<float> value_grad =
      VQ_TRY(metal_csr_diffusion(transposed_indptr, transposed_indices, transposed_weights, channels, output_grad));
  // Uses the original edge order, so the gradients line up with the caller's weights. A failure in
  // the diffusion call above returns before this one starts.
  std::vector<float> edge_grad =
      VQ_TRY(metal_csr_edge_gradients(edge_rows, indices, values, output_grad, static_cast<std::uint32_t>(nodes),
                                      static_cast<std::uint32_t>(channels), static_cast<std::uint32_t>(batches)));
  return std::pair{std::move(value_grad), std::move(edge_grad)};
}

AccelResult<std::vector<float>> metal_csr_row_softmax(std::span<const std::uint32_t> indptr,
                                                      std::span<const float> logits) {
  const MetalKernelContext context = VQ_TRY(create_metal_kernel_context(kMetalCsrSoftmaxSource, "csr_softmax"));
  const metal::Device& device = *context.device;
  const std::array<metal::BufferRef, 3> buffers{
      VQ_TRY(array(device, indptr)),
      VQ_TRY(array(device, logits)),
      VQ_TRY(zeros(device, logits.size())),
  };
  // One thread per row, and rows cover separate ranges of the output. Empty rows write nothing.
  run_metal_kernel(context, buffers, static_cast<std::uint32_t>(indptr.size() - 1));
  return read_metal_floats(*buffers[2], logits.size());
}

AccelResult<std::vector<float>> metal_csr_row_softmax_backward(std::span<const std::uint32_t> indptr,
                                                               std::span<const float> softmax,
                                                               std::span<const float> output_grad) {
  const MetalKernelContext context =
      VQ_TRY(create_metal_kernel_context(kMetalCsrSoftmaxBackwardSource, "csr_softmax_backward"));
  const metal::Device& device = *context.device;
  // Takes the probabilities from the forward softmax, not the logits; the gradient formula needs
  // nothing else from the forward pass.
  const std::array<metal::BufferRef, 4> buffers{
      VQ_TRY(array(device, indptr)),
      VQ_TRY(array(device, softmax)),
      VQ_TRY(array(device, output_grad)),
      VQ_TRY(zeros(device, softmax.size())),
  };
  run_metal_kernel(context, buffers, static_cast<std::uint32_t>(indptr.size() - 1));
  return read_metal_floats(*buffers[3], softmax.size());
}

AccelResult<void> metal_adamw_step(std::span<float> parameters, std::span<float> first_moment,
                                   std::span<float> second_moment, std::span<const float> gradients,
                                   std::uint64_t step, float learning_rate, float weight_decay) {
  // Caps the step at the largest signed 32-bit value. Powers of 0.9 and 0.999 have vanished in
  // float long before that, so the cap does not alter the corrections.
  const std::uint64_t t = std::min<std::uint64_t>(step, 2147483647);
  const float bc1 = adamw_bias_correction(0.9f, t);
  const float bc2 = adamw_bias_correction(0.999f, t);
  const MetalKernelContext context = VQ_TRY(create_metal_kernel_context(kMetalAdamwSource, "adamw"));
  const metal::Device& device = *context.device;
  // Bindings 0 to 2 are both input and output: the kernel updates them in place and they are read
  // back below.
  const std::array<metal::BufferRef, 8> buffers{
      VQ_TRY(array(device, std::span<const float>(parameters))),
      VQ_TRY(array(device, std::span<const float>(first_moment))),
      VQ_TRY(array(device, std::span<const float>(second_moment))),
      VQ_TRY(array(device, gradients)),
      VQ_TRY(metal_constant_buffer(device, learning_rate)),
      VQ_TRY(metal_constant_buffer(device, weight_decay)),
      VQ_TRY(metal_constant_buffer(device, bc1)),
      VQ_TRY(metal_constant_buffer(device, bc2)),
  };
  const std::size_t n = parameters.size();
  // The thread count comes from the parameters alone, so both moments and the gradients must have
  // the same length.
  run_metal_kernel(context, buffers, static_cast<std::uint32_t>(n));
  const std::vector<float> p = read_metal_floats(*buffers[0], n);
  const std::vector<float> m = read_metal_floats(*buffers[1], n);
  const std::vector<float> v = read_metal_floats(*buffers[2], n);
  // The caller's arrays change only from here on. A failure while making the context or the
  // buffers returns earlier and leaves them as they were.
  std::copy(p.begin(), p.end(), parameters.begin());
  std::copy(m.begin(), m.end(), first_moment.begin());
  std::copy(v.begin(), v.end(), second_moment.begin());
  return {};
}

}  // namespace velquarion
