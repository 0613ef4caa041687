// WebGPU layer normalisation, CSR diffusion and its backward pass, the CSR row programs, tanh-MLP
// training, scalar-graph evaluation and training, and AdamW, all through run_webgpu_compute with
// buffers of at least 4 bytes.
#include <cmath>

#include "accelerator/device_arithmetic.h"
#include "accelerator/webgpu_backend.h"
#include "accelerator/webgpu_kernels.h"

namespace velquarion {
namespace {

using wgpu::Access;
using wgpu::Dim3;
using wgpu::ShaderBindings;

// The two access modes are spelled once here because the binding tables and the host-side binding
// lists must agree on them, slot by slot.
constexpr Access kRo = Access::ReadOnly;
constexpr Access kRw = Access::ReadWrite;
// Floor for divisors in the backward pass of scalar_train_main: it keeps the division and
// square-root rules finite when a divisor or an output is zero.
constexpr float kTiny = kScalarGraphTiny;

// ---- Shaders -----------------------------------------------------------------------------------

// 0 x, 1 gamma, 2 beta, 3 output, 4 params {rows, width, len}.
void layer_norm_main(const ShaderBindings& b, Dim3 id) {
  // One invocation writes one output element and works out the statistics of its whole row by
  // itself, so no invocation waits for another. The price is that a row of width w is scanned w
  // times over.
  const std::uint64_t i = id.x;
  const std::uint32_t width = b.u32(4, 1), len = b.u32(4, 2);
  // Dispatches come in whole groups of 64, so some ids lie past the data: 70 values run as 128
  // invocations and the last 58 leave here. Leaving before the division also means that a zero
  // width with no values is never divided by.
  if (i >= len) return;
  // With width 4, element 6 has row 1, column 2 and a row start of 4.
  const std::uint64_t row = i / width, col = i % width, start = row * width;
  float sum = 0.0f;
  for (std::uint32_t k = 0; k < width; ++k) sum += b.f32(0, start + k);
  // The accessor takes an offset within the row, not a flat index; start is added inside the
  // lambda.
  const float mean = layer_norm_mean(sum, width, [&](std::uint64_t k) { return b.f32(0, start + k); });
  float variance = 0.0f;
  for (std::uint32_t k = 0; k < width; ++k) {
    const float d = b.f32(0, start + k) - mean;
    variance += d * d;
  }
  // This is the population variance, divided by width and not width - 1, so a row of width 1 gives
  // 0 and not 0 / 0.
  variance = variance / static_cast<float>(width);
  // The 1e-5 sits inside the root. A constant row has variance 0 and still gets a divisor of about
  // 0.00316.
  const float std_dev = std::sqrt(variance + 1e-5f);
  const float z = layer_norm_normalised(b.f32(0, i) - mean, [&](float d) { return d / std_dev; });
  // Gamma and beta are indexed by column, so all rows share one scale and one shift per column.
  b.set_f32(3, i, z * b.f32(1, col) + b.f32(2, col));
}

// 0 indptr, 1 indices, 2 weights, 3 values, 4 output, 5 params {nodes, channels, len}.
void csr_diffusion_main(const ShaderBindings& b, Dim3 id) {
  // Gathers the weighted sum of a node's neighbours for a single (batch, node, channel) element.
  // The CSR graph is stored once and applied to each batch and channel alike.
  const std::uint64_t i = id.x;
  const std::uint64_t nodes = b.u32(5, 0), channels = b.u32(5, 1);
  if (i >= b.u32(5, 2)) return;
  // Values are laid out as batch, then node, then channel. With 3 nodes and 2 channels, element 9
  // is channel 1 of pair 4, which is node 4 % 3 = 1 in batch 9 / 6 = 1.
  const std::uint64_t node = (i / channels) % nodes, channel = i % channels, batch = i / (nodes * channels);
  float sum = 0.0f;
  // The edges of a node are the half-open range from indptr[node] to indptr[node + 1]. A node
  // without edges skips the loop and is written as 0.
  for (std::uint32_t e = b.u32(0, node); e < b.u32(0, node + 1); ++e) {
    sum += b.f32(2, e) * b.f32(3, (batch * nodes + b.u32(1, e)) * channels + channel);
  }
  b.set_f32(4, i, sum);
}

// The row of an edge: start at row 0 and step while indptr[row + 1] <= edge.
std::uint64_t row_of_edge(const ShaderBindings& b, std::uint64_t edge) {
  // Needs an edge below the last indptr entry, which is what ends the loop; the shaders compare
  // the edge with their length first. Empty rows are stepped over because of the <=: with indptr
  // {0, 2, 2, 5}, edge 2 passes rows 0 and 1 and lands in row 2.
  std::uint64_t row = 0;
  while (b.u32(0, row + 1) <= edge) ++row;
  return row;
}

// 0 indptr, 1 indices, 2 weights, 3 values, 4 grad, 5 input_grad, 6 edge_grad,
// 7 params {nodes, channels, value_len, edge_len, batches}.
void csr_backward_main(const ShaderBindings& b, Dim3 id) {
  // One dispatch produces two gradients: the id serves as an index into the values and,
  // separately, as an index into the edges. The host sizes the dispatch by the longer of the two.
  const std::uint64_t i = id.x;
  const std::uint64_t nodes = b.u32(7, 0), channels = b.u32(7, 1);
  const std::uint32_t value_len = b.u32(7, 2), edge_len = b.u32(7, 3), batches = b.u32(7, 4);
  // The two blocks are independent tests, not alternatives. With 100 values and 30 edges, id 10
  // writes to both outputs while id 50 writes only an input gradient.
  if (i < value_len) {
    const std::uint64_t source = (i / channels) % nodes, channel = i % channels, batch = i / (nodes * channels);
    float sum = 0.0f;
    // CSR lists edges by receiving row, so the edges that read from this source can be found only
    // by scanning them all. Gathering this way lets each invocation write just its own element;
    // scattering along the edges would have several invocations adding to one float.
    for (std::uint64_t r = 0; r < nodes; ++r) {
      for (std::uint32_t e = b.u32(0, r); e < b.u32(0, r + 1); ++e) {
        // Transpose of the forward step: there, row r received weight * value[source], so here the
        // source receives weight * grad[r]. Duplicate edges each add their share, as they did
        // going forward.
        if (b.u32(1, e) == source) sum += b.f32(2, e) * b.f32(4, (batch * nodes + r) * channels + channel);
      }
    }
    b.set_f32(5, i, sum);
  }
  if (i < edge_len) {
    // The edge index gives its source directly through indices, but its receiving row has to be
    // searched for in indptr.
    const std::uint64_t row = row_of_edge(b, i), source = b.u32(1, i);
    float sum = 0.0f;
    // One weight is used by every batch and channel, so its gradient sums grad[row] *
    // value[source] over all of them.
    for (std::uint64_t batch = 0; batch < batches; ++batch) {
      for (std::uint64_t channel = 0; channel < channels; ++channel) {
        sum += b.f32(4, (batch * nodes + row) * channels + channel) * b.f32(3, (batch * nodes + source) * channels + channel);
      }
    }
    b.set_f32(6, i, sum);
  }
}

// 0 indptr, 1 logits, 2 output, 3 params {rows, len}. The running maximum starts from the row's
// first logit: a fixed starting constant would exceed rows of logits near the lowest float and
// turn their softmax into 0 / 0.
void row_softmax_main(const ShaderBindings& b, Dim3 id) {
  // Softmax over the edges of one row. Each edge recomputes the maximum and denominator of its
  // row, so the edges of a row need no shared state. Logits {1, 3} give exponentials 0.135 and 1,
  // a denominator of 1.135, and weights of about 0.119 and 0.881.
  const std::uint64_t edge = id.x;
  if (edge >= b.u32(3, 1)) return;
  const std::uint64_t row = row_of_edge(b, edge);
  // The row contains this edge, so it is not empty and begin is a valid index for the first logit.
  const std::uint32_t begin = b.u32(0, row), end = b.u32(0, row + 1);
  float maximum = b.f32(1, begin);
  for (std::uint32_t e = begin; e < end; ++e) maximum = std::fmax(maximum, b.f32(1, e));
  float denominator = 0.0f;
  // After the maximum is subtracted, no exponent is above 0, so finite logits cannot overflow exp.
  // The largest logit adds exactly 1, which keeps the denominator from reaching 0.
  for (std::uint32_t e = begin; e < end; ++e) denominator += std::exp(b.f32(1, e) - maximum);
  b.set_f32(2, edge, std::exp(b.f32(1, edge) - maximum) / denominator);
}

// 0 indptr, 1 weights, 2 grad, 3 output, 4 params {rows, len}.
void row_softmax_backward_main(const ShaderBindings& b, Dim3 id) {
  // Works from the softmax outputs, not the logits: the gradient for logit i is w[i] * (g[i] - sum
  // of w * g over the row). Weights {0.25, 0.75} with gradients {1, 0} have a dot of 0.25 and give
  // 0.1875 and -0.1875, which cancel because the weights of a row sum to 1.
  const std::uint64_t edge = id.x;
  if (edge >= b.u32(4, 1)) return;
  const std::uint64_t row = row_of_edge(b, edge);
  float dot = 0.0f;
  for (std::uint32_t e = b.u32(0, row); e < b.u32(0, row + 1); ++e) dot += b.f32(1, e) * b.f32(2, e);
  b.set_f32(3, edge, b.f32(1, edge) * (b.f32(2, edge) - dot));
}

// 0 inputs, 1 targets, 2 p, 3 params {rows, input_size, hidden_size, epochs, learning_rate}.
void tanh_mlp_main(const ShaderBindings& b, Dim3 id) {
  // The training is one sequential job run by invocation 0, which updates the parameters in
  // binding 2. The braced arguments follow the order of the host's record, with the learning rate
  // carried as its bit pattern.
  if (id.x != 0) return;
  train_tanh_mlp_rows({b.u32(3, 0), b.u32(3, 1), b.u32(3, 2), b.u32(3, 3), std::bit_cast<float>(b.u32(3, 4))}, b);
}

// 0 values, 1 opcodes, 2 left, 3 right, 4 params {len}. Both operands are read for every opcode
// above 1 (robust access makes a stray right index of a unary node harmless).
void scalar_graph_main(const ShaderBindings& b, Dim3 id) {
  // Nodes are evaluated one after another by a single invocation, since a node may read the value
  // an earlier node has just written. Operands therefore need lower indices than the node that
  // uses them; a higher one would be read with its initial value.
  if (id.x != 0) return;
  const std::uint32_t len = b.u32(4, 0);
  for (std::uint32_t i = 0; i < len; ++i) {
    const std::uint32_t op = b.u32(1, i);
    // Opcodes 0 and 1 are leaves here and keep the value that was uploaded.
    if (op <= 1) continue;
    float value;
    // When the helper reports no value for an opcode, the node also keeps its uploaded value.
    if (scalar_node_value(op, b.f32(0, b.u32(2, i)), b.f32(0, b.u32(3, i)), value)) b.set_f32(0, i, value);
  }
}

// 0 values, 1 graph (opcode, left, right, parameter per node), 2 parameters, 3 first, 4 second,
// 5 gradients, 6 parameter_gradients, 7 config {len, loss, parameter_len, step, learning_rate,
// weight_decay}.
void scalar_train_main(const ShaderBindings& b, Dim3 id) {
  // Runs a forward pass, a reverse pass and an AdamW update in one invocation. The order matters:
  // the reverse pass reads the node values, and the update reads the finished parameter gradients.
  if (id.x != 0) return;
  const std::uint32_t len = b.u32(7, 0), loss = b.u32(7, 1), parameter_len = b.u32(7, 2), step = b.u32(7, 3);
  const float learning_rate = std::bit_cast<float>(b.u32(7, 4));
  const float weight_decay = std::bit_cast<float>(b.u32(7, 5));
  // Each node takes four consecutive words, so the right operand of node 3 is word 4 * 3 + 2 = 14.
  auto field = [&](std::uint64_t node, std::uint64_t k) { return b.u32(1, 4 * node + k); };
  for (std::uint32_t i = 0; i < len; ++i) {
    const std::uint32_t op = field(i, 0);
    // Unlike in scalar_graph_main, opcode 1 loads the current parameter named by the node's fourth
    // word, replacing the uploaded initial value.
    if (op == 1) {
      b.set_f32(0, i, b.f32(2, field(i, 3)));
    } else if (op > 1) {
      float value;
      if (scalar_node_value(op, b.f32(0, field(i, 1)), b.f32(0, field(i, 2)), value)) b.set_f32(0, i, value);
    }
  }
  // Seeds the reverse pass with the derivative of the loss by itself. The host uploads all other
  // gradients as 0, so nodes the loss does not depend on pass back nothing.
  b.set_f32(5, loss, 1.0f);
  // Gradients are added, never assigned, because a node can feed several others or appear twice in
  // one.
  auto add = [&](std::uint32_t binding, std::uint64_t at, float delta) { b.set_f32(binding, at, b.f32(binding, at) + delta); };
  // The test runs before the decrement, so the unsigned counter visits len - 1 down to 0 without
  // wrapping. Going backwards means the users of a node, which have higher indices, have already
  // added their share when its gradient is read.
  for (std::uint32_t n = len; n-- > 0;) {
    const float g = b.f32(5, n);
    const std::uint64_t lhs = field(n, 1), rhs = field(n, 2);
    const float own = b.f32(0, n);
    switch (field(n, 0)) {
      // Nodes that refer to the same parameter add up in one slot of the parameter gradients.
      case 1: add(6, field(n, 3), g); break;
      case 2: add(5, lhs, g); add(5, rhs, g); break;
      // Each side receives the gradient times the other operand. For x * x with x = 3 and g = 1,
      // both additions go to the same node and give 6.
      case 3: add(5, lhs, g * b.f32(0, rhs)); add(5, rhs, g * b.f32(0, lhs)); break;
      case 4: {
        // For a quotient the left side gets g / d and the right side -g * left / d². With 6 / 2
        // and g = 1 that is 0.5 and -1.5. A divisor under the floor, negative ones included, is
        // taken as kTiny.
        const float d = std::fmax(b.f32(0, rhs), kTiny);
        add(5, lhs, g / d);
        add(5, rhs, -(g * b.f32(0, lhs) / (d * d)));
        break;
      }
      // The tanh derivative is written in terms of the node's own output, so no tanh is computed
      // again: an output of 0.5 gives 0.75.
      case 5: add(5, lhs, g * (1.0f - own * own)); break;
      case 6: add(5, lhs, g * own); break;
      // The derivative of a square root is 1 / (2 * output); the floor covers an output of 0.
      case 7: add(5, lhs, g / (2.0f * std::fmax(own, kTiny))); break;
      case 8: add(5, lhs, g * std::cos(b.f32(0, lhs))); break;
      case 9: add(5, lhs, g * own * (1.0f - own)); break;
      // The whole gradient goes to the larger operand and none to the other; on a tie the left one
      // takes it.
      case 10: add(5, b.f32(0, lhs) >= b.f32(0, rhs) ? lhs : rhs, g); break;
      case 11: add(5, lhs, g); break;
      default: break;
    }
  }
  // Bias-correction factors for the two moment averages, with decay rates 0.9 and 0.999. Step 1
  // gives about 0.1 and 0.001, and both approach 1 as the step grows. Step 0 would make both 0, so
  // the count has to start at 1.
  const float c1 = 1.0f - std::pow(0.9f, static_cast<float>(step));
  const float c2 = 1.0f - std::pow(0.999f, static_cast<float>(step));
  for (std::uint32_t i = 0; i < parameter_len; ++i) {
    // The new state is computed in full from the old parameter and moments before any of the three
    // is written back.
    const AdamwState next =
        adamw_update({b.f32(2, i), b.f32(3, i), b.f32(4, i)}, b.f32(6, i), learning_rate, weight_decay, c1, c2);
    b.set_f32(3, i, next.first);
    b.set_f32(4, i, next.second);
    b.set_f32(2, i, next.parameter);
  }
}

// 0 p, 1 m, 2 v, 3 g, 4 params {len, step, learning_rate, weight_decay}.
void adamw_main(const ShaderBindings& b, Dim3 id) {
  // The update of one element depends only on that element's parameter, moments and gradient, so
  // the elements can run in parallel, in place. The decay rates must stay the same as in
  // scalar_train_main for both paths to train alike.
  const std::uint64_t i = id.x;
  if (i >= b.u32(4, 0)) return;
  const std::uint32_t step = b.u32(4, 1);
  const float learning_rate = std::bit_cast<float>(b.u32(4, 2));
  const float weight_decay = std::bit_cast<float>(b.u32(4, 3));
  const float c1 = 1.0f - std::pow(0.9f, static_cast<float>(step));
  const float c2 = 1.0f - std::pow(0.999f, static_cast<float>(step));
  const AdamwState next =
      adamw_update({b.f32(0, i), b.f32(1, i), b.f32(2, i)}, b.f32(3, i), learning_rate, weight_decay, c1, c2);
  b.set_f32(1, i, next.first);
  b.set_f32(2, i, next.second);
  b.set_f32(0, i, next.parameter);
}

// In these tables the position is the binding number. A change must be made in three places
// together: here, in the indices the shader uses, and in the host's binding list.
constexpr Access kLayerNormBindings[] = {kRo, kRo, kRo, kRw, kRo};
constexpr Access kDiffusionBindings[] = {kRo, kRo, kRo, kRo, kRw, kRo};
constexpr Access kBackwardBindings[] = {kRo, kRo, kRo, kRo, kRo, kRw, kRw, kRo};
constexpr Access kRowBindings[] = {kRo, kRo, kRw, kRo};
// Same as kRowBindings with one more read-only input in slot 2, which moves the output from slot 2
// to 3 and the params from 3 to 4.
constexpr Access kRowExtraBindings[] = {kRo, kRo, kRo, kRw, kRo};
constexpr Access kTanhBindings[] = {kRo, kRo, kRw, kRo};
constexpr Access kScalarBindings[] = {kRw, kRo, kRo, kRo, kRo};
constexpr Access kScalarTrainBindings[] = {kRw, kRo, kRw, kRw, kRw, kRw, kRw, kRo};
constexpr Access kAdamwBindings[] = {kRw, kRw, kRw, kRo, kRo};

// The workgroup size of 64 is the one groups_of_64 divides by. If they differed, a dispatch would
// leave elements uncomputed or run more invocations than needed.
const wgpu::WgslSource kLayerNormSource{"webgpu-layer-norm", {64, 1, 1}, kLayerNormBindings, layer_norm_main};
const wgpu::WgslSource kDiffusionSource{"webgpu-csr-diffusion", {64, 1, 1}, kDiffusionBindings, csr_diffusion_main};
const wgpu::WgslSource kBackwardSource{"webgpu-csr-backward", {64, 1, 1}, kBackwardBindings, csr_backward_main};
// Workgroup size 1 and a dispatch of one group give exactly one invocation, as the sequential
// shaders require.
const wgpu::WgslSource kTanhSource{"webgpu-tanh-mlp", {1, 1, 1}, kTanhBindings, tanh_mlp_main};
const wgpu::WgslSource kScalarSource{"webgpu-scalar-graph", {1, 1, 1}, kScalarBindings, scalar_graph_main};
const wgpu::WgslSource kScalarTrainSource{"webgpu-scalar-train", {1, 1, 1}, kScalarTrainBindings, scalar_train_main};
const wgpu::WgslSource kAdamwSource{"webgpu-adamw", {64, 1, 1}, kAdamwBindings, adamw_main};

// ---- Host --------------------------------------------------------------------------------------

constexpr std::uint32_t kReadUsage = wgpu::kStorage | wgpu::kCopyDst;
// Read-back copies out of the buffer, which needs kCopySrc; whatever a shader writes for the host
// is created with this usage.
constexpr std::uint32_t kReadWriteUsage = wgpu::kStorage | wgpu::kCopyDst | wgpu::kCopySrc;

// A parameter record of 4-byte fields; floats by their bits.
class Record {
 public:
  // Keeps the low 32 bits, so lengths and counts must fit in 32 bits. The order of the chained
  // calls is the layout the shader reads by index.
  Record& u32(std::uint64_t value) {
    words_.push_back(static_cast<std::uint32_t>(value));
    return *this;
  }
  Record& f32(float value) {
    words_.push_back(std::bit_cast<std::uint32_t>(value));
    return *this;
  }
  // A view into words_, valid only while the record lives and no further field is appended.
  std::span<const std::byte> bytes() const { return std::as_bytes(std::span<const std::uint32_t>(words_)); }

 private:
  std::vector<std::uint32_t> words_;
};

// The size is raised to 4 bytes for an empty span because WebGPU does not accept a zero-sized
// binding. The data keeps its own length, so the shader must rely on the length in its params and
// not on the buffer size.
template <class T>
AccelResult<wgpu::BufferRef> buffer(const SharedWebGpuDevice& gpu, std::string label, std::span<const T> data,
                                    std::uint32_t usage) {
  return create_webgpu_buffer(gpu, std::move(label), std::max<std::uint64_t>(data.size_bytes(), 4), usage,
                              std::as_bytes(data));
}

// Used for outputs and for gradient accumulators; the latter depend on the zeros, as the shader
// adds to what is there.
AccelResult<wgpu::BufferRef> zeros(const SharedWebGpuDevice& gpu, std::string label, std::size_t count) {
  const std::vector<float> values(count, 0.0f);
  return buffer(gpu, std::move(label), std::span<const float>(values), kReadWriteUsage);
}

// No minimum size is applied here: each record built in this code has at least one field and so at
// least 4 bytes.
AccelResult<wgpu::BufferRef> record(const SharedWebGpuDevice& gpu, std::string label, const Record& params) {
  return create_webgpu_buffer(gpu, std::move(label), params.bytes().size(), kReadUsage, params.bytes());
}

// ceil(n / 64) on the 32-bit count.
std::uint32_t groups_of_64(std::uint64_t n) {
  // 130 elements give 2 full groups and a remainder of 2, so 3 groups. Adding the remainder test,
  // and not 63 before dividing, avoids wrapping for counts near the 32-bit limit.
  const auto count = static_cast<std::uint32_t>(n);
  return count / 64 + (count % 64 != 0 ? 1 : 0);
}

// The byte count comes from the logical length, so the padding of an empty buffer is not returned
// as a value.
AccelResult<std::vector<float>> read_floats(const SharedWebGpuDevice& gpu, const wgpu::BufferRef& source,
                                            std::size_t count) {
  return read_back_webgpu_buffer(gpu, source, count * sizeof(float));
}

}  // namespace

// Has four bindings, so it goes with webgpu_csr_row_kernel called without extra; values are then
// the logits.
const wgpu::WgslSource kWebGpuRowSoftmaxSource{"webgpu-row-softmax", {64, 1, 1}, kRowBindings, row_softmax_main};
// Has five bindings, so the row kernel must be given extra: values are the softmax weights and
// extra is the gradient of the output.
const wgpu::WgslSource kWebGpuRowSoftmaxBackwardSource{"webgpu-row-softmax-backward", {64, 1, 1}, kRowExtraBindings,
                                                       row_softmax_backward_main};

// Each buffer is taken into a named local before the bindings are built: a VQ_TRY inside a braced
// initializer returns from the middle of it, and GCC then skips destroying the elements already
// built (the buffers leak) and reuses one default-argument temporary across the statement expressions.
AccelResult<std::vector<float>> webgpu_layer_norm(std::span<const float> values, std::uint64_t rows,
                                                  std::uint64_t width, std::span<const float> gamma,
                                                  std::span<const float> beta) {
  const SharedWebGpuDevice gpu = VQ_TRY(shared_webgpu_device());
  const wgpu::BufferRef x_ref = VQ_TRY(buffer(gpu, "ln-x", values, kReadUsage));
  const wgpu::BufferRef g_ref = VQ_TRY(buffer(gpu, "ln-g", gamma, kReadUsage));
  const wgpu::BufferRef b_ref = VQ_TRY(buffer(gpu, "ln-b", beta, kReadUsage));
  const wgpu::BufferRef out_ref = VQ_TRY(zeros(gpu, "ln-out", values.size()));
  const wgpu::BufferRef params_ref = VQ_TRY(record(gpu, "ln-params", Record().u32(rows).u32(width).u32(values.size())));
  const std::array<WebGpuBinding, 5> bindings{
      {{x_ref, kRo}, {g_ref, kRo}, {b_ref, kRo}, {out_ref, kRw}, {params_ref, kRo}}};
  // One invocation per value, rounded up to whole groups. The source's binding table and this list
  // have to match in order and access.
  VQ_TRY_VOID(run_webgpu_compute(gpu, "webgpu-layer-norm", kLayerNormSource, bindings, groups_of_64(values.size())));
  return read_floats(gpu, bindings[3].buffer, values.size());
}

AccelResult<std::vector<float>> webgpu_csr_diffusion(std::span<const std::uint32_t> indptr,
                                                     std::span<const std::uint32_t> indices,
                                                     std::span<const float> weights, std::uint64_t channels,
                                                     std::span<const float> values) {
  const SharedWebGpuDevice gpu = VQ_TRY(shared_webgpu_device());
  // Returns before the node count is derived and before anything is uploaded. The device is
  // requested first, so a missing device is still reported for empty input.
  if (values.empty()) return std::vector<float>{};
  // An indptr has one entry more than there are nodes, so it must not be empty here.
  const std::uint64_t nodes = indptr.size() - 1;
  const wgpu::BufferRef indptr_ref = VQ_TRY(buffer(gpu, "webgpu-csr-indptr", indptr, kReadUsage));
  const wgpu::BufferRef indices_ref = VQ_TRY(buffer(gpu, "webgpu-csr-indices", indices, kReadUsage));
  const wgpu::BufferRef weights_ref = VQ_TRY(buffer(gpu, "webgpu-csr-weights", weights, kReadUsage));
  const wgpu::BufferRef values_ref = VQ_TRY(buffer(gpu, "webgpu-csr-values", values, kReadUsage));
  const wgpu::BufferRef output_ref = VQ_TRY(zeros(gpu, "webgpu-csr-output", values.size()));
  const wgpu::BufferRef params_ref =
      VQ_TRY(record(gpu, "webgpu-csr-params", Record().u32(nodes).u32(channels).u32(values.size())));
  const std::array<WebGpuBinding, 6> bindings{
      {{indptr_ref, kRo}, {indices_ref, kRo}, {weights_ref, kRo}, {values_ref, kRo}, {output_ref, kRw},
       {params_ref, kRo}}};
  VQ_TRY_VOID(run_webgpu_compute(gpu, "webgpu-csr-diffusion", kDiffusionSource, bindings, groups_of_64(values.size())));
  return read_floats(gpu, bindings[4].buffer, values.size());
}

AccelResult<std::pair<std::vector<float>, std::vector<float>>> webgpu_csr_diffusion_backward(
    std::span<const std::uint32_t> indptr, std::span<const std::uint32_t> indices, std::span<const float> weights,
    std::uint64_t channels, std::span<const float> values, std::span<const float> output_grad) {
  const SharedWebGpuDevice gpu = VQ_TRY(shared_webgpu_device());
  const std::uint64_t nodes = indptr.size() - 1;
  const std::uint64_t value_len = values.size(), edge_len = weights.size();
  if (value_len == 0 || edge_len == 0) {
    // Nothing to diffuse back, or no edge: the gradients are zeros of their lengths.
    return std::pair{std::vector<float>(value_len, 0.0f), std::vector<float>(edge_len, 0.0f)};
  }
  // The batch count is implied by the length: 24 values with 2 channels and 3 nodes make 4
  // batches.
  const std::uint64_t batches = value_len / (channels * nodes);
  const wgpu::BufferRef indptr_ref = VQ_TRY(buffer(gpu, "csr-bwd-indptr", indptr, kReadUsage));
  const wgpu::BufferRef indices_ref = VQ_TRY(buffer(gpu, "csr-bwd-indices", indices, kReadUsage));
  const wgpu::BufferRef weights_ref = VQ_TRY(buffer(gpu, "csr-bwd-weights", weights, kReadUsage));
  const wgpu::BufferRef values_ref = VQ_TRY(buffer(gpu, "csr-bwd-values", values, kReadUsage));
  const wgpu::BufferRef grad_ref = VQ_TRY(buffer(gpu, "csr-bwd-grad", output_grad, kReadUsage));
  const wgpu::BufferRef input_ref = VQ_TRY(zeros(gpu, "csr-bwd-input", value_len));
  const wgpu::BufferRef edge_ref = VQ_TRY(zeros(gpu, "csr-bwd-edge", edge_len));
  const wgpu::BufferRef params_ref =
      VQ_TRY(record(gpu, "csr-bwd-params",
                    Record().u32(nodes).u32(channels).u32(value_len).u32(edge_len).u32(batches)));
  const std::array<WebGpuBinding, 8> bindings{
      {{indptr_ref, kRo}, {indices_ref, kRo}, {weights_ref, kRo}, {values_ref, kRo}, {grad_ref, kRo}, {input_ref, kRw},
       {edge_ref, kRw}, {params_ref, kRo}}};
  // The dispatch must cover the longer output. With 100 values and 300 edges it runs 5 groups, and
  // the shader's own range tests skip the ids past either end.
  VQ_TRY_VOID(run_webgpu_compute(gpu, "webgpu-csr-backward", kBackwardSource, bindings,
                                 groups_of_64(std::max(value_len, edge_len))));
  std::vector<float> input_grad = VQ_TRY(read_floats(gpu, bindings[5].buffer, value_len));
  std::vector<float> edge_grad = VQ_TRY(read_floats(gpu, bindings[6].buffer, edge_len));
  return std::pair{std::move(input_grad), std::move(edge_grad)};
}

// Shared host side for programs that produce one float per edge. The source decides what is
// computed, and whether extra is given has to agree with the number of bindings that source
// declares.
AccelResult<std::vector<float>> webgpu_csr_row_kernel(std::span<const std::uint32_t> indptr,
                                                      std::span<const float> values,
                                                      std::optional<std::span<const float>> extra,
                                                      const wgpu::WgslSource& source) {
  const SharedWebGpuDevice gpu = VQ_TRY(shared_webgpu_device());
  if (values.empty()) return std::vector<float>{};
  const Record params = Record().u32(indptr.size() - 1).u32(values.size());
  std::vector<WebGpuBinding> bindings;
  bindings.push_back({VQ_TRY(buffer(gpu, "row-indptr", indptr, kReadUsage)), kRo});
  bindings.push_back({VQ_TRY(buffer(gpu, "row-values", values, kReadUsage)), kRo});
  if (extra) bindings.push_back({VQ_TRY(buffer(gpu, "row-extra", *extra, kReadUsage)), kRo});
  bindings.push_back({VQ_TRY(zeros(gpu, "row-output", values.size())), kRw});
  bindings.push_back({VQ_TRY(record(gpu, "row-params", params)), kRo});
  // The output is always next to last: slot 2 without extra, slot 3 with it.
  const wgpu::BufferRef output = bindings[bindings.size() - 2].buffer;
  VQ_TRY_VOID(run_webgpu_compute(gpu, "webgpu-row-kernel", source, bindings, groups_of_64(values.size())));
  return read_floats(gpu, output, values.size());
}

AccelResult<void> webgpu_train_tanh_mlp(std::span<const std::vector<float>> inputs, std::span<const float> targets,
                                        std::uint64_t hidden_size, std::uint64_t epochs, float learning_rate,
                                        std::span<float> parameters) {
  const SharedWebGpuDevice gpu = VQ_TRY(shared_webgpu_device());
  // An epoch count that is refused ends the call before anything is uploaded.
  VQ_TRY_VOID(check_gpu_tanh_mlp_epochs(epochs));
  // The row width is taken from the first row, so there must be at least one input row.
  const std::uint64_t input_size = inputs.front().size();
  const std::vector<float> flat = tanh_mlp_input_buffer(inputs);
  const Record params =
      Record().u32(inputs.size()).u32(input_size).u32(hidden_size).u32(epochs).f32(learning_rate);
  const wgpu::BufferRef inputs_ref = VQ_TRY(buffer(gpu, "tanh-mlp-inputs", std::span<const float>(flat), kReadUsage));
  const wgpu::BufferRef targets_ref = VQ_TRY(buffer(gpu, "tanh-mlp-targets", targets, kReadUsage));
  // The same buffer brings in the starting parameters and holds the trained ones, hence the
  // read-write usage.
  const wgpu::BufferRef parameters_ref =
      VQ_TRY(buffer(gpu, "tanh-mlp-parameters", std::span<const float>(parameters), kReadWriteUsage));
  const wgpu::BufferRef config_ref = VQ_TRY(record(gpu, "tanh-mlp-config", params));
  const std::array<WebGpuBinding, 4> bindings{
      {{inputs_ref, kRo}, {targets_ref, kRo}, {parameters_ref, kRw}, {config_ref, kRo}}};
  VQ_TRY_VOID(run_webgpu_compute(gpu, "webgpu-tanh-mlp", kTanhSource, bindings, 1));
  const std::vector<float> trained = VQ_TRY(read_floats(gpu, bindings[2].buffer, parameters.size()));
  // The caller's parameters change only here, after the dispatch and the read-back have succeeded;
  // a failure before this leaves them as they were.
  std::copy(trained.begin(), trained.end(), parameters.begin());
  return {};
}

AccelResult<std::vector<float>> webgpu_evaluate_scalar_graph(std::span<const float> initial_values,
                                                             std::span<const std::uint8_t> opcodes,
                                                             std::span<const std::uint32_t> left,
                                                             std::span<const std::uint32_t> right) {
  const SharedWebGpuDevice gpu = VQ_TRY(shared_webgpu_device());
  // The shader reads opcodes as 32-bit words, so the bytes are widened to one word each.
  const std::vector<std::uint32_t> wide_opcodes(opcodes.begin(), opcodes.end());
  // The shader works in this buffer, not in the caller's span. The result holds a value for every
  // node, leaves included.
  const wgpu::BufferRef values_ref = VQ_TRY(buffer(gpu, "scalar-values", initial_values, kReadWriteUsage));
  const wgpu::BufferRef opcodes_ref =
      VQ_TRY(buffer(gpu, "scalar-opcodes", std::span<const std::uint32_t>(wide_opcodes), kReadUsage));
  const wgpu::BufferRef left_ref = VQ_TRY(buffer(gpu, "scalar-left", left, kReadUsage));
  const wgpu::BufferRef right_ref = VQ_TRY(buffer(gpu, "scalar-right", right, kReadUsage));
  const wgpu::BufferRef params_ref = VQ_TRY(record(gpu, "scalar-params", Record().u32(initial_values.size())));
  const std::array<WebGpuBinding, 5> bindings{
      {{values_ref, kRw}, {opcodes_ref, kRo}, {left_ref, kRo}, {right_ref, kRo}, {params_ref, kRo}}};
  VQ_TRY_VOID(run_webgpu_compute(gpu, "webgpu-scalar-graph", kScalarSource, bindings, 1));
  return read_floats(gpu, bindings[0].buffer, initial_values.size());
}

AccelResult<float> webgpu_scalar_graph_train_step(std::span<const float> initial_values,
                                                  std::span<const std::uint8_t> opcodes,
                                                  std::span<const std::uint32_t> left,
                                                  std::span<const std::uint32_t> right,
                                                  std::span<const std::uint32_t> parameter_ids, std::uint64_t loss,
                                                  std::span<float> parameters, std::span<float> first_moment,
                                                  std::span<float> second_moment, std::uint64_t step,
                                                  float learning_rate, float weight_decay) {
  const SharedWebGpuDevice gpu = VQ_TRY(shared_webgpu_device());
  const std::size_t n = initial_values.size(), p = parameters.size();
  std::vector<std::uint32_t> graph;
  graph.reserve(4 * n);
  // Interleaving the four per-node arrays turns four bindings into one and brings the total to 8,
  // the default WebGPU limit for storage buffers in a shader stage. Each of the arrays must have
  // an entry for every node.
  for (std::size_t i = 0; i < n; ++i) graph.insert(graph.end(), {std::uint32_t{opcodes[i]}, left[i], right[i], parameter_ids[i]});
  const Record config = Record().u32(n).u32(loss).u32(p).u32(step).f32(learning_rate).f32(weight_decay);
  const wgpu::BufferRef values_ref = VQ_TRY(buffer(gpu, "sg-values", initial_values, kReadWriteUsage));
  const wgpu::BufferRef graph_ref = VQ_TRY(buffer(gpu, "sg-graph", std::span<const std::uint32_t>(graph), kReadUsage));
  const wgpu::BufferRef p_ref = VQ_TRY(buffer(gpu, "sg-p", std::span<const float>(parameters), kReadWriteUsage));
  const wgpu::BufferRef m_ref = VQ_TRY(buffer(gpu, "sg-m", std::span<const float>(first_moment), kReadWriteUsage));
  const wgpu::BufferRef v_ref = VQ_TRY(buffer(gpu, "sg-v", std::span<const float>(second_moment), kReadWriteUsage));
  // Both gradient buffers start from zero on each call, so nothing accumulates from one step to
  // the next.
  const wgpu::BufferRef grad_ref = VQ_TRY(zeros(gpu, "sg-grad", n));
  const wgpu::BufferRef pgrad_ref = VQ_TRY(zeros(gpu, "sg-pgrad", p));
  const wgpu::BufferRef config_ref = VQ_TRY(record(gpu, "sg-config", config));
  const std::array<WebGpuBinding, 8> bindings{
      {{values_ref, kRw}, {graph_ref, kRo}, {p_ref, kRw}, {m_ref, kRw}, {v_ref, kRw}, {grad_ref, kRw}, {pgrad_ref, kRw},
       {config_ref, kRo}}};
  VQ_TRY_VOID(run_webgpu_compute(gpu, "webgpu-scalar-train", kScalarTrainSource, bindings, 1));
  // Every read-back completes before the caller's state changes: a failed one leaves it whole.
  const std::vector<float> values = VQ_TRY(read_floats(gpu, bindings[0].buffer, n));
  const std::vector<float> new_parameters = VQ_TRY(read_floats(gpu, bindings[2].buffer, p));
  const std::vector<float> new_first = VQ_TRY(read_floats(gpu, bindings[3].buffer, p));
  const std::vector<float> new_second = VQ_TRY(read_floats(gpu, bindings[4].buffer, p));
  std::copy(new_parameters.begin(), new_parameters.end(), parameters.begin());
  std::copy(new_first.begin(), new_first.end(), first_moment.begin());
  std::copy(new_second.begin(), new_second.end(), second_moment.begin());
  // This is the loss from the forward pass, measured with the parameters as they were before this
  // update. The loss index must be below the node count.
  return values[loss];
}

AccelResult<void> webgpu_adamw_step(std::span<float> parameters, std::span<float> first_moment,
                                    std::span<float> second_moment, std::span<const float> gradients,
                                    std::uint64_t step, float learning_rate, float weight_decay) {
  const SharedWebGpuDevice gpu = VQ_TRY(shared_webgpu_device());
  const std::size_t n = parameters.size();
  const Record params = Record().u32(n).u32(step).f32(learning_rate).f32(weight_decay);
  const wgpu::BufferRef p_ref = VQ_TRY(buffer(gpu, "adamw-p", std::span<const float>(parameters), kReadWriteUsage));
  const wgpu::BufferRef m_ref = VQ_TRY(buffer(gpu, "adamw-m", std::span<const float>(first_moment), kReadWriteUsage));
  const wgpu::BufferRef v_ref = VQ_TRY(buffer(gpu, "adamw-v", std::span<const float>(second_moment), kReadWriteUsage));
  // The gradients are only read by the shader and never copied back, so this buffer does without
  // the copy-source usage.
  const wgpu::BufferRef g_ref = VQ_TRY(buffer(gpu, "adamw-g", gradients, kReadUsage));
  const wgpu::BufferRef params_ref = VQ_TRY(record(gpu, "adamw-params", params));
  const std::array<WebGpuBinding, 5> bindings{
      {{p_ref, kRw}, {m_ref, kRw}, {v_ref, kRw}, {g_ref, kRo}, {params_ref, kRo}}};
  // The parameter and both moments are updated by the same invocation, so the three buffers need
  // the same length n, as do the gradients.
  VQ_TRY_VOID(run_webgpu_compute(gpu, "webgpu-adamw", kAdamwSource, bindings, groups_of_64(n)));
  // Every read-back completes before the caller's state changes: a failed one leaves it whole.
  const std::vector<float> new_parameters = VQ_TRY(read_floats(gpu, bindings[0].buffer, n));
  const std::vector<float> new_first = VQ_TRY(read_floats(gpu, bindings[1].buffer, n));
  const std::vector<float> new_second = VQ_TRY(read_floats(gpu, bindings[2].buffer, n));
  std::copy(new_parameters.begin(), new_parameters.end(), parameters.begin());
  std::copy(new_first.begin(), new_first.end(), first_moment.begin());
  std::copy(new_second.begin(), new_second.end(), second_moment.begin());
  return {};
}

}  // namespace velquarion
