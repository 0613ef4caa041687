// CSR diffusion, row softmax, layer normalisation and AdamW. The CPU references split their work
// so that every output is accumulated by one task in the order the algorithm fixes: results do
// not depend on the number of threads.
#include "accelerator/tensor_operations.h"

#include <cmath>
#include <limits>

#include "accelerator/device_arithmetic.h"
#include "accelerator/metal_kernels.h"
#include "accelerator/operations.h"
#include "common/interrupt.h"
#include "common/pool.h"
#include "accelerator/size_math.h"
#include "accelerator/webgpu_kernels.h"
#include "common/text.h"

namespace velquarion {
namespace {

// Checks shapes, row offsets and finiteness, then passes the work to a Metal or WebGPU kernel or
// runs the CPU loops here. The tensor functions share one order: validation first, then the kernel
// choice, then the CPU loops, so bad input is reported ahead of an unavailable backend. CPU
// workers that see a stop just return and leave their part unfinished. The caller learns of it
// from the check after the parallel loop, or from the loop's own result in csr_diffusion, and gets
// an error instead of a half-filled vector.
bool all_finite(std::span<const float> values) {
  for (float v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

enum class Kernel { Cpu, Metal, WebGpu };

// The kernel a selection names, or the refusal: CUDA's fixed text, else "backend {} does not
// provide the CUDA LSTTN {kernel} kernel".
AccelResult<Kernel> kernel_for(const BackendSelection& selection, std::string_view kernel) {
  // The match is exact and case-sensitive on the selected name, not the requested one; a name
  // outside these four gets the quoted refusal at the end.
  const std::string& selected = selection.selected;
  if (selected == "cpu") return Kernel::Cpu;
  if (selected == "metal") return Kernel::Metal;
  if (selected == "webgpu") return Kernel::WebGpu;
  if (selected == "cuda") return std::unexpected(accelerator_invalid("{}", kCudaUnavailableMessage));
  return std::unexpected(
      accelerator_invalid("backend {} does not provide the CUDA LSTTN {} kernel", debug_quote(selected), kernel));
}

// The size tests come first because front() and back() need a non-empty array, and channels must
// be non-zero before the modulo. With indptr {0, 2, 3} and 4 channels there are 2 nodes and 8
// values per batch: 16 values are two batches, 12 are refused, and an empty values span passes as
// zero batches.
bool valid_diffusion_inputs(std::span<const std::uint32_t> indptr, std::span<const std::uint32_t> indices,
                            std::span<const float> weights, std::uint64_t channels, std::span<const float> values) {
  if (indptr.size() < 2 || indptr.front() != 0 || indptr.back() != indices.size()) return false;
  if (indices.size() != weights.size() || channels == 0) return false;
  const std::uint64_t nodes = indptr.size() - 1;
  const auto per_batch = checked_mul(channels, nodes);
  if (!per_batch || values.size() % *per_batch != 0) return false;
  // Offsets that start at 0, end at the edge count and never fall keep each row's range inside the
  // edge arrays. {0, 5, 3} with 3 edges passes the end tests but fails here; its first row would
  // read edges 3 and 4.
  for (std::size_t i = 1; i < indptr.size(); ++i) {
    if (indptr[i] < indptr[i - 1]) return false;
  }
  // Sources and destinations share one node set, so a source below nodes keeps (batch * nodes +
  // source) * channels inside its own batch.
  for (std::uint32_t source : indices) {
    if (source >= nodes) return false;
  }
  return all_finite(weights) && all_finite(values);
}

// The offset rules of the diffusion check without the source indices, since the softmax needs just
// the row borders. Equal neighbouring offsets are allowed and mean an empty row.
bool valid_row_inputs(std::span<const std::uint32_t> indptr, std::span<const float> edges) {
  if (indptr.size() < 2 || indptr.front() != 0 || indptr.back() != edges.size()) return false;
  for (std::size_t i = 1; i < indptr.size(); ++i) {
    if (indptr[i] < indptr[i - 1]) return false;
  }
  return all_finite(edges);
}

// Chunk size for the row loops. It affects scheduling and not results, because a row is never
// split between tasks.
constexpr std::size_t kRowsPerTask = 256;
// Entries of one row between two looks: a row may hold millions of entries.
constexpr std::size_t kEntriesPerLook = 4096;

// body(begin, end) over [first, last) in blocks of kEntriesPerLook, in order, with a look before
// each block; false once the call was stopped.
template <class Index, class Body>
bool for_entry_blocks(PacedLook& look, Index first, Index last, Body&& body) {
  // An empty range returns true without a look, so an empty row does not count as stopped.
  for (Index begin = first; begin < last;) {
    if (!look()) return false;
    // Comparing the remaining length avoids computing begin + kEntriesPerLook past the top of a
    // 32-bit index. 10000 entries give blocks of 4096, 4096 and 1808.
    const Index end = last - begin > kEntriesPerLook ? static_cast<Index>(begin + kEntriesPerLook) : last;
    body(begin, end);
    begin = end;
  }
  return true;
}

}  // namespace

// For t = 5, binary 101, the loop multiplies in base, skips base², then multiplies in base⁴. t = 0
// gives 1 − 1 = 0, which could not serve as a divisor; adamw_step refuses step 0 before it calls
// this.
float adamw_bias_correction(float base, std::uint64_t t) {
  float power = 1.0f;
  for (; t != 0; t >>= 1) {
    if (t & 1) power *= base;
    base *= base;
  }
  return 1.0f - power;
}

AccelResult<std::vector<float>> csr_diffusion(const BackendSelection& selection, std::span<const std::uint32_t> indptr,
                                              std::span<const std::uint32_t> indices, std::span<const float> weights,
                                              std::uint64_t channels, std::span<const float> values) {
  if (!valid_diffusion_inputs(indptr, indices, weights, channels, values)) {
    return std::unexpected(accelerator_invalid("invalid contiguous CSR diffusion tensor inputs"));
  }
  // A refusal from kernel_for returns from here. The GPU cases return their kernel's result
  // directly, so just the Cpu case reaches the loops below.
  switch (VQ_TRY(kernel_for(selection, "CSR diffusion"))) {
    case Kernel::Metal: return metal_csr_diffusion(indptr, indices, weights, channels, values);
    case Kernel::WebGpu: return webgpu_csr_diffusion(indptr, indices, weights, channels, values);
    case Kernel::Cpu: break;
  }
  const std::size_t nodes = indptr.size() - 1;
  // The zero fill is part of the result: the loop adds into the output, and a destination without
  // incoming edges keeps 0.
  std::vector<float> output(values.size(), 0.0f);
  // One task per run of (batch, destination) rows: each output is summed over its edges in order.
  // A row crosses all its node's edges, however many: the rows look for a stop in strides.
  const std::size_t rows = values.size() / channels;
  VQ_TRY_VOID(parallel_for_until_stopped(rows, [&](std::size_t row) {
    // The flat row number covers all batches: with 3 nodes, row 7 is batch 2, destination 1. The
    // graph offsets are indexed by d alone, since all batches share one graph.
    const std::size_t batch = row / nodes, d = row % nodes;
    float* out = output.data() + row * channels;
    for (std::uint32_t e = indptr[d]; e < indptr[d + 1]; ++e) {
      // Reads the source node's channels in the same batch. The task writes only its own row of
      // output, so tasks can share values without locking.
      const float* in = values.data() + (batch * nodes + indices[e]) * channels;
      for (std::size_t c = 0; c < channels; ++c) out[c] += weights[e] * in[c];
    }
  }));
  return output;
}

// The forward pass computes out[d] += weight * in[source], so an edge sends weight * grad[d] back
// to its source and collects grad[d] * in[source] for its weight. The two gradients need different
// splits, by batch and by destination, and hence two parallel loops.
AccelResult<std::pair<std::vector<float>, std::vector<float>>> csr_diffusion_backward(
    const BackendSelection& selection, std::span<const std::uint32_t> indptr, std::span<const std::uint32_t> indices,
    std::span<const float> weights, std::uint64_t channels, std::span<const float> values,
    std::span<const float> output_grad) {
  if (!valid_diffusion_inputs(indptr, indices, weights, channels, values)) {
    return std::unexpected(accelerator_invalid("invalid contiguous CSR diffusion tensor inputs"));
  }
  // Diffusion keeps the shape, so the output gradient has the length of values and can be indexed
  // with the same batch, node and channel.
  if (output_grad.size() != values.size() || !all_finite(output_grad)) {
    return std::unexpected(accelerator_invalid("CSR diffusion output gradient must be finite and match input shape"));
  }
  switch (VQ_TRY(kernel_for(selection, "CSR diffusion backward"))) {
    case Kernel::Metal: return metal_csr_diffusion_backward(indptr, indices, weights, channels, values, output_grad);
    case Kernel::WebGpu: return webgpu_csr_diffusion_backward(indptr, indices, weights, channels, values, output_grad);
    case Kernel::Cpu: break;
  }
  const std::size_t nodes = indptr.size() - 1;
  // Validation made this division exact and its divisor non-zero. With empty values batches is 0
  // and the edge gradients stay 0.
  const std::size_t batches = values.size() / (channels * nodes);
  std::vector<float> value_grad(values.size(), 0.0f);
  std::vector<float> edge_grad(indices.size(), 0.0f);
  // Value gradients scatter within a batch only; batches are independent.
  parallel_for_chunks(batches, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t b = begin; b < end; ++b) {
      if (!check_interrupt()) return;
      for (std::size_t d = 0; d < nodes; ++d) {
        const float* g = output_grad.data() + (b * nodes + d) * channels;
        for (std::uint32_t e = indptr[d]; e < indptr[d + 1]; ++e) {
          // Two destinations may list the same source and then add to the same slot. Splitting
          // this loop by destination would let tasks race on it and would change the order of
          // addition.
          float* out = value_grad.data() + (b * nodes + indices[e]) * channels;
          for (std::size_t c = 0; c < channels; ++c) out[c] += weights[e] * g[c];
        }
      }
    }
  });
  // Each edge sums over batches, then channels, as the sequential nesting adds them.
  parallel_for_chunks(nodes, kRowsPerTask, [&](std::size_t begin, std::size_t end) {
    // An edge sums over every batch and channel: the edges look for a stop by time.
    PacedLook look;
    for (std::size_t d = begin; d < end; ++d) {
      // The offsets divide the edges among the destinations, so edge e is visited by one task and
      // its slot needs no lock.
      for (std::uint32_t e = indptr[d]; e < indptr[d + 1]; ++e) {
        if (!look()) return;
        float sum = edge_grad[e];
        for (std::size_t b = 0; b < batches; ++b) {
          // With one channel, two batches, gradients 1 and 2 and source values 3 and 4, the edge
          // gets 1 * 3 + 2 * 4 = 11.
          const float* g = output_grad.data() + (b * nodes + d) * channels;
          const float* v = values.data() + (b * nodes + indices[e]) * channels;
          for (std::size_t c = 0; c < channels; ++c) sum += g[c] * v[c];
        }
        edge_grad[e] = sum;
      }
    }
  });
  // Workers that stopped early left zeros or partial sums behind; this check keeps them from being
  // returned as gradients.
  VQ_TRY_VOID(check_interrupt());
  return std::pair{std::move(value_grad), std::move(edge_grad)};
}

// Takes three passes over a row: the maximum, the sum of exponentials relative to it, and the
// division. Logits {1, 3} give m = 3, terms 0.135 and 1, sum 1.135 and outputs of about 0.119 and
// 0.881.
AccelResult<std::vector<float>> csr_row_softmax(const BackendSelection& selection,
                                                std::span<const std::uint32_t> indptr, std::span<const float> logits) {
  if (!valid_row_inputs(indptr, logits)) return std::unexpected(accelerator_invalid("invalid CSR row tensor inputs"));
  switch (VQ_TRY(kernel_for(selection, "CSR row-softmax"))) {
    case Kernel::Metal: return metal_csr_row_softmax(indptr, logits);
    // Both softmax directions go through this one WebGPU entry; the source picks the shader and
    // nullopt stands for the gradient that the forward pass lacks.
    case Kernel::WebGpu: return webgpu_csr_row_kernel(indptr, logits, std::nullopt, kWebGpuRowSoftmaxSource);
    case Kernel::Cpu: break;
  }
  std::vector<float> output(logits.size(), 0.0f);
  parallel_for_chunks(indptr.size() - 1, kRowsPerTask, [&](std::size_t begin, std::size_t end) {
    PacedLook look;
    for (std::size_t row = begin; row < end; ++row) {
      const std::uint32_t first = indptr[row], last = indptr[row + 1];
      if (first == last) continue;
      // Subtracting the row maximum keeps the exponents at or below 0, so exp cannot overflow for
      // large logits. The maximum itself adds exp(0) = 1, so the sum is never 0 as a divisor.
      float m = -std::numeric_limits<float>::infinity();
      float sum = -0.0f;
      // The && chain fixes the order: m is complete before the sum uses it, and the sum before the
      // division. A stop in one pass skips the later ones.
      const bool whole =
          for_entry_blocks(look, first, last,
                           [&](std::uint32_t b, std::uint32_t e) {
                             for (std::uint32_t k = b; k < e; ++k) m = logits[k] > m ? logits[k] : m;
                           }) &&
          for_entry_blocks(look, first, last,
                           [&](std::uint32_t b, std::uint32_t e) {
                             for (std::uint32_t k = b; k < e; ++k) sum += std::exp(logits[k] - m);
                           }) &&
          for_entry_blocks(look, first, last, [&](std::uint32_t b, std::uint32_t e) {
            for (std::uint32_t k = b; k < e; ++k) output[k] = std::exp(logits[k] - m) / sum;
          });
      if (!whole) return;
    }
  });
  VQ_TRY_VOID(check_interrupt());
  return output;
}

// Computes (grad − dot) * weight, with dot the row's sum of weight * grad, so the full softmax
// Jacobian is never built. Weights {0.25, 0.75} and gradients {1, 0} give dot 0.25 and outputs
// 0.1875 and −0.1875. Whether a row's weights sum to 1 is not checked.
AccelResult<std::vector<float>> csr_row_softmax_backward(const BackendSelection& selection,
                                                         std::span<const std::uint32_t> indptr,
                                                         std::span<const float> weights,
                                                         std::span<const float> output_grad) {
  if (!valid_row_inputs(indptr, weights)) return std::unexpected(accelerator_invalid("invalid CSR row tensor inputs"));
  if (output_grad.size() != weights.size() || !all_finite(output_grad)) {
    return std::unexpected(accelerator_invalid("CSR row-softmax output gradient must be finite and match edge shape"));
  }
  switch (VQ_TRY(kernel_for(selection, "CSR row-softmax backward"))) {
    case Kernel::Metal: return metal_csr_row_softmax_backward(indptr, weights, output_grad);
    case Kernel::WebGpu: return webgpu_csr_row_kernel(indptr, weights, output_grad, kWebGpuRowSoftmaxBackwardSource);
    case Kernel::Cpu: break;
  }
  std::vector<float> output(weights.size(), 0.0f);
  parallel_for_chunks(indptr.size() - 1, kRowsPerTask, [&](std::size_t begin, std::size_t end) {
    PacedLook look;
    for (std::size_t row = begin; row < end; ++row) {
      // −0 is the neutral start for a float sum: −0 + x is x even when x is −0, while a start at
      // +0 would turn a sum of negative zeros into +0.
      float dot = -0.0f;
      const bool whole =
          for_entry_blocks(look, indptr[row], indptr[row + 1],
                           [&](std::uint32_t b, std::uint32_t e) {
                             for (std::uint32_t k = b; k < e; ++k) dot += weights[k] * output_grad[k];
                           }) &&
          for_entry_blocks(look, indptr[row], indptr[row + 1], [&](std::uint32_t b, std::uint32_t e) {
            // Needs the whole row's dot, hence a second pass. An empty row does no work in either
            // pass and still counts as whole.
            for (std::uint32_t k = b; k < e; ++k) output[k] = (output_grad[k] - dot) * weights[k];
          });
      if (!whole) return;
    }
  });
  VQ_TRY_VOID(check_interrupt());
  return output;
}

AccelResult<std::vector<float>> layer_norm(const BackendSelection& selection, std::span<const float> values,
                                           std::uint64_t rows, std::uint64_t width, std::span<const float> gamma,
                                           std::span<const float> beta) {
  const auto length = checked_mul(rows, width);
  // length is empty when rows * width overflows, and it is tested before it is dereferenced. Zero
  // rows or width are refused, so the division by w below has a non-zero divisor.
  if (width != gamma.size() || width != beta.size() || !length || *length != values.size() || rows == 0 ||
      width == 0 || !all_finite(values) || !all_finite(gamma) || !all_finite(beta)) {
    return std::unexpected(accelerator_invalid("invalid layer-normalization tensor shape or values"));
  }
  switch (VQ_TRY(kernel_for(selection, "layer-normalization"))) {
    case Kernel::Metal: return metal_layer_norm(values, rows, width, gamma, beta);
    case Kernel::WebGpu: return webgpu_layer_norm(values, rows, width, gamma, beta);
    case Kernel::Cpu: break;
  }
  std::vector<float> output(values.size());
  const float w = static_cast<float>(width);
  parallel_for_chunks(rows, kRowsPerTask, [&](std::size_t begin, std::size_t end) {
    PacedLook look;
    const std::size_t n = width;
    for (std::size_t row = begin; row < end; ++row) {
      const float* x = values.data() + row * width;
      float* y = output.data() + row * width;
      float sum = -0.0f;
      float squares = -0.0f;
      float std_dev = 0.0f;
      bool whole = for_entry_blocks(look, std::size_t{0}, n, [&](std::size_t b, std::size_t e) {
        for (std::size_t k = b; k < e; ++k) sum += x[k];
      });
      float mean = 0.0f;
      if (whole) {
        // Runs only after a whole summing pass; the mean of a partly summed row would be
        // meaningless.
        mean = layer_norm_mean(sum, width, [&](std::uint64_t k) { return x[k]; });
        whole = for_entry_blocks(look, std::size_t{0}, n,
                                 [&](std::size_t b, std::size_t e) {
                                   for (std::size_t k = b; k < e; ++k) squares += (x[k] - mean) * (x[k] - mean);
                                   // Recomputed after each block, but used only once the last
                                   // block has added its squares. A row {1, 3} with mean 2 has
                                   // squares 2, variance 1 and std_dev just above 1. The 1e-5
                                   // inside the root keeps a constant row from dividing by 0.
                                   std_dev = std::sqrt(squares / w + 1e-5f);
                                 }) &&
                for_entry_blocks(look, std::size_t{0}, n, [&](std::size_t b, std::size_t e) {
                  for (std::size_t k = b; k < e; ++k) {
                    // The division is handed to the helper as a callable. gamma and beta are
                    // indexed by column and shared by all rows: z = 1 with gamma 2 and beta 0.5
                    // gives 2.5.
                    const float z = layer_norm_normalised(x[k] - mean, [&](float d) { return d / std_dev; });
                    y[k] = z * gamma[k] + beta[k];
                  }
                });
      }
      if (!whole) return;
    }
  });
  VQ_TRY_VOID(check_interrupt());
  return output;
}

AccelResult<void> adamw_step(const BackendSelection& selection, std::span<float> parameters,
                             std::span<float> first_moment, std::span<float> second_moment,
                             std::span<const float> gradients, std::uint64_t step, float learning_rate,
                             float weight_decay) {
  const std::size_t n = parameters.size();
  // Written as !(learning_rate > 0) so that NaN is refused along with zero and negative rates.
  // weight_decay need only be finite. All checks run before the first write, so a refusal leaves
  // the state untouched.
  if (n == 0 || first_moment.size() != n || second_moment.size() != n || gradients.size() != n || step < 1 ||
      step > 2147483647 || !(learning_rate > 0.0f) || !std::isfinite(learning_rate) || !std::isfinite(weight_decay) ||
      !all_finite(parameters) || !all_finite(first_moment) || !all_finite(second_moment) || !all_finite(gradients)) {
    return std::unexpected(accelerator_invalid("invalid AdamW tensor state"));
  }
  switch (VQ_TRY(kernel_for(selection, "AdamW"))) {
    case Kernel::Metal:
      return metal_adamw_step(parameters, first_moment, second_moment, gradients, step, learning_rate, weight_decay);
    case Kernel::WebGpu:
      return webgpu_adamw_step(parameters, first_moment, second_moment, gradients, step, learning_rate, weight_decay);
    case Kernel::Cpu: break;
  }
  // Depends on the step alone, so both corrections are computed once and shared by all chunks.
  const float bc1 = adamw_bias_correction(0.9f, step);
  const float bc2 = adamw_bias_correction(0.999f, step);
  parallel_for_chunks(n, 4096, [&](std::size_t begin, std::size_t end) {
    // Looks once per chunk: a chunk that has begun updates all its elements, and a stopped one
    // updates none.
    if (!check_interrupt()) return;
    for (std::size_t i = begin; i < end; ++i) {
      // Uses the parameter before its update. The decay term joins the gradient here and so enters
      // both moments.
      const float g = weight_decay * parameters[i] + gradients[i];
      first_moment[i] = g * 0.1f + first_moment[i] * 0.9f;
      second_moment[i] = (g * 0.001f) * g + second_moment[i] * 0.999f;
      // Needs the moments just written above. At step 1 with zero moments, g = 2 and rate 0.01,
      // the first moment is 0.2 and corrects to 2, the second is 0.004 and corrects to 4, and the
      // parameter falls by 2 * 0.01 / 2 = 0.01. The 1e-8 keeps the divisor above 0 when the
      // gradients were all 0.
      parameters[i] = parameters[i] - (first_moment[i] / bc1) * learning_rate /
                                          (std::sqrt(second_moment[i] / bc2) + 1e-8f);
    }
  });
  // A stopped step leaves the state half updated: the caller's copies are dropped.
  VQ_TRY_VOID(check_interrupt());
  return {};
}

}  // namespace velquarion
