// Scalar-graph evaluation and training and tanh-MLP training: checks, CPU references (run in
// order on the calling thread: each step depends on the one before) and the choice of kernel.
#include "accelerator/graph_programs.h"

#include <cmath>

#include "accelerator/device_arithmetic.h"
#include "accelerator/metal_kernels.h"
#include "accelerator/operations.h"
#include "accelerator/size_math.h"
#include "accelerator/tensor_operations.h"
#include "accelerator/webgpu_kernels.h"
#include "common/interrupt.h"
#include "common/text.h"

namespace velquarion {
namespace {

// Floor for divisors and square-root arguments. Zero and negative operands are lifted to it too,
// so 1 / 0 evaluates to about 1e12 rather than infinity.
constexpr float kTiny = 1e-12f;
constexpr std::uint8_t kParameter = 1;
constexpr std::uint8_t kLastOpcode = 11;

// Decides whether `right` means anything for a node. check_graph, node_value and the backward pass
// must agree on this set, because the right index of other nodes is never range-checked.
bool two_operands(std::uint8_t op) { return op == 2 || op == 3 || op == 4 || op == 10; }

bool all_finite(std::span<const float> values) {
  for (float v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// Establishes what the evaluation and backward loops index by without further tests: equal
// lengths, known opcodes and operands that lie before their node. The operand rule also excludes
// cycles and makes node 0 a leaf, since no index is below 0.
AccelResult<void> check_graph(std::span<const float> initial_values, std::span<const std::uint8_t> opcodes,
                              std::span<const std::uint32_t> left, std::span<const std::uint32_t> right) {
  const std::size_t n = initial_values.size();
  if (n == 0 || opcodes.size() != n || left.size() != n || right.size() != n) {
    return std::unexpected(accelerator_invalid("scalar graph arrays must be non-empty and have identical lengths"));
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t op = opcodes[i];
    if (op > kLastOpcode) return std::unexpected(accelerator_invalid("scalar graph contains an unknown opcode"));
    // Requiring an index below i bounds it as well, because i is below n. Leaves skip this test,
    // so their left entry may hold anything.
    if (op >= 2 && left[i] >= i) {
      return std::unexpected(accelerator_invalid("scalar graph unary dependency must precede its output"));
    }
    if (two_operands(op) && right[i] >= i) {
      return std::unexpected(accelerator_invalid("scalar graph binary dependency must precede its output"));
    }
    // Only leaves need a finite start value; an interior node's initial value is overwritten
    // before a later node reads it.
    if (op <= kParameter && !std::isfinite(initial_values[i])) {
      return std::unexpected(accelerator_invalid("scalar graph leaves must be finite"));
    }
  }
  return {};
}

// The value of interior node i from the current values of its operands.
float node_value(std::uint8_t op, std::span<const float> values, std::uint32_t left, std::uint32_t right) {
  const float a = values[left];
  // The right index of a one-operand node was not checked and may be out of range, so it must not
  // be used to read here.
  const float b = two_operands(op) ? values[right] : 0.0f;
  switch (op) {
    case 2: return a + b;
    case 3: return a * b;
    case 4: return a / std::fmax(b, kTiny);
    case 5: return std::tanh(a);
    case 6: return std::exp(a);
    case 7: return std::sqrt(std::fmax(a, kTiny));
    case 8: return std::sin(a);
    // For a strongly negative a the exponential overflows to infinity and the quotient becomes 0:
    // at a = -200 this is 1 / (inf + 1) = 0, not NaN.
    case 9: return 1.0f / (std::exp(-a) + 1.0f);
    case 10: return std::fmax(a, b);  // the larger; a NaN operand yields the other one
    case 11: return a;
    default: fault("scalar graph opcode {} has no value rule", op);
  }
}

// A graph of millions of nodes takes a second to evaluate: the nodes look for a stop by time.
AccelResult<void> evaluate_in_place(std::vector<float>& values, std::span<const std::uint8_t> opcodes,
                                    std::span<const std::uint32_t> left, std::span<const std::uint32_t> right) {
  PacedLook look;
  // One ascending pass is enough: operands have smaller indices, so they already hold their final
  // values when node i reads them. Leaves keep what the caller stored.
  for (std::size_t i = 0; i < values.size(); ++i) {
    VQ_TRY_VOID(look());
    if (opcodes[i] >= 2) values[i] = node_value(opcodes[i], values, left[i], right[i]);
  }
  return {};
}

}  // namespace

AccelResult<std::vector<float>> evaluate_scalar_graph(const BackendSelection& selection,
                                                      std::span<const float> initial_values,
                                                      std::span<const std::uint8_t> opcodes,
                                                      std::span<const std::uint32_t> left,
                                                      std::span<const std::uint32_t> right) {
  // Checked before the backend is chosen, so a malformed graph gives the same error whichever
  // backend is selected.
  VQ_TRY_VOID(check_graph(initial_values, opcodes, left, right));
  const std::string& selected = selection.selected;
  if (selected == "metal") return metal_evaluate_scalar_graph(initial_values, opcodes, left, right);
  if (selected == "webgpu") return webgpu_evaluate_scalar_graph(initial_values, opcodes, left, right);
  if (selected != "cpu") {
    return std::unexpected(accelerator_invalid("backend {} does not provide a complete scalar-graph inference kernel",
                                               debug_quote(selected)));
  }
  // The CPU path works on its own copy, which becomes the result, so an interrupted evaluation
  // leaves the caller's input as it was.
  std::vector<float> values(initial_values.begin(), initial_values.end());
  VQ_TRY_VOID(evaluate_in_place(values, opcodes, left, right));
  return values;
}

// Runs forward over the nodes, backward to collect one gradient per parameter, then updates
// parameters and moments together. On the CPU path the last place that can stop early is the
// backward loop, before the first write to the caller's state, so a stopped step leaves parameters
// and both moments unchanged.
AccelResult<float> scalar_graph_train_step(const BackendSelection& selection, std::span<const float> initial_values,
                                           std::span<const std::uint8_t> opcodes, std::span<const std::uint32_t> left,
                                           std::span<const std::uint32_t> right,
                                           std::span<const std::uint32_t> parameter_ids, std::uint64_t loss,
                                           std::span<float> parameters, std::span<float> first_moment,
                                           std::span<float> second_moment, std::uint64_t step, float learning_rate,
                                           float weight_decay) {
  VQ_TRY_VOID(check_graph(initial_values, opcodes, left, right));
  const std::size_t n = initial_values.size(), p = parameters.size();
  // Writing the learning-rate test as !(x > 0) also refuses NaN, which x <= 0 would let through.
  // Weight decay need only be finite; zero turns it off.
  if (p == 0 || first_moment.size() != p || second_moment.size() != p || loss >= n || parameter_ids.size() != n ||
      step < 1 || step > 2147483647 || !std::isfinite(weight_decay) || !(learning_rate > 0.0f) ||
      !std::isfinite(learning_rate)) {
    return std::unexpected(accelerator_invalid("scalar-graph training state or optimizer configuration is invalid"));
  }
  bool indexed = true;
  // Only parameter leaves need a valid id; the entries of other nodes are ignored here and in both
  // passes.
  for (std::size_t i = 0; i < n; ++i) indexed = indexed && (opcodes[i] != kParameter || parameter_ids[i] < p);
  if (!indexed || !all_finite(parameters) || !all_finite(first_moment) || !all_finite(second_moment)) {
    return std::unexpected(accelerator_invalid("scalar-graph training parameters must be finite and correctly indexed"));
  }
  const std::string& selected = selection.selected;
  if (selected == "metal") {
    return metal_scalar_graph_train_step(initial_values, opcodes, left, right, parameter_ids, loss, parameters,
                                         first_moment, second_moment, step, learning_rate, weight_decay);
  }
  if (selected == "webgpu") {
    return webgpu_scalar_graph_train_step(initial_values, opcodes, left, right, parameter_ids, loss, parameters,
                                          first_moment, second_moment, step, learning_rate, weight_decay);
  }
  if (selected != "cpu") {
    return std::unexpected(
        accelerator_invalid("backend {} does not provide complete scalar-graph training", debug_quote(selected)));
  }

  std::vector<float> values(initial_values.begin(), initial_values.end());
  for (std::size_t i = 0; i < n; ++i) {
    // A parameter leaf takes its value from `parameters`, not from its initial value, though
    // check_graph still requires that initial value to be finite. Several leaves may share one
    // parameter.
    if (opcodes[i] == kParameter) values[i] = parameters[parameter_ids[i]];
  }
  VQ_TRY_VOID(evaluate_in_place(values, opcodes, left, right));
  const float loss_value = values[loss];

  std::vector<float> adjoint(n, 0.0f);
  std::vector<float> gradient(p, 0.0f);
  // The derivative of the loss with respect to itself is 1; the other adjoints start at 0 and are
  // filled by the nodes that use them.
  adjoint[loss] = 1.0f;
  PacedLook look;
  // Descending order ensures that every user of node i has added its share before adjoint[i] is
  // read. The test decrements after comparing, so the unsigned index reaches 0 and stops without
  // wrapping.
  for (std::size_t i = n; i-- > 0;) {
    VQ_TRY_VOID(look());
    const float m = adjoint[i];
    // For leaves and one-operand nodes these indices may be out of range; only the cases that use
    // an operand may index with them.
    const std::uint32_t l = left[i], r = right[i];
    const float y = values[i];
    switch (opcodes[i]) {
      // Accumulates because leaves can share a parameter: two leaves with adjoints 2 and 3 give it
      // a gradient of 5.
      case 1: gradient[parameter_ids[i]] += m; break;
      case 2: adjoint[l] += m; adjoint[r] += m; break;
      // Adding, not assigning, also handles a node that uses one operand twice: x * x at x = 3
      // with m = 1 adds 3 and 3, giving 6.
      case 3: adjoint[l] += values[r] * m; adjoint[r] += m * values[l]; break;
      case 4: {
        // The divisor gets the same floor as in node_value, so the gradient uses the divisor that
        // produced the value. For 6 / 2 with m = 1, left gains 0.5 and right loses 6 / 4 = 1.5.
        const float d = std::fmax(values[r], kTiny);
        adjoint[l] += m / d;
        adjoint[r] -= m * values[l] / (d * d);
        break;
      }
      case 5: adjoint[l] += m * (1.0f - y * y); break;
      case 6: adjoint[l] += m * y; break;
      case 7: {
        // y is already the root, so the slope is 1 / (2y): an operand of 4 gives y = 2 and passes
        // on m / 4.
        const float d = std::fmax(y, kTiny);
        adjoint[l] += m / (d + d);
        break;
      }
      case 8: adjoint[l] += m * std::cos(values[l]); break;
      case 9: adjoint[l] += (1.0f - y) * (m * y); break;
      // The conditional picks which adjoint receives the whole of m. On a tie it goes to the left
      // operand alone and is not split.
      case 10: (values[r] <= values[l] ? adjoint[l] : adjoint[r]) += m; break;
      case 11: adjoint[l] += m; break;
      default: break;
    }
  }

  // Decoupled weight decay: applied to the step, not through the moments.
  const float bc1 = adamw_bias_correction(0.9f, step);
  const float bc2 = adamw_bias_correction(0.999f, step);
  // Parameters that no leaf refers to are updated too: their gradient is 0, but their moments fade
  // and weight decay still applies.
  for (std::size_t j = 0; j < p; ++j) {
    const float g = gradient[j];
    // Both moments must be renewed before the parameter line, which reads the new values. From
    // zero moments, g = 2 gives 0.2 and 0.004.
    first_moment[j] = g * 0.1f + first_moment[j] * 0.9f;
    second_moment[j] = (g * g) * 0.001f + second_moment[j] * 0.999f;
    // The decay term uses the old parameter and is scaled by the learning rate: parameter 1, decay
    // 0.01 and rate 0.1 subtract 0.001. The 1e-8 keeps the quotient at 0 instead of 0 / 0 when
    // both moments are zero.
    parameters[j] = parameters[j] - (weight_decay * parameters[j] +
                                     (first_moment[j] / bc1) / (std::sqrt(second_moment[j] / bc2) + 1e-8f)) *
                                        learning_rate;
  }
  return loss_value;
}

namespace {
constexpr std::uint64_t kTanhMlpSliceWork = std::uint64_t{1} << 21;
}  // namespace

AccelResult<void> train_tanh_mlp(const BackendSelection& selection, std::span<const std::vector<float>> inputs,
                                 std::span<const float> targets, std::uint64_t hidden_size, std::uint64_t epochs,
                                 float learning_rate, std::span<float> parameters) {
  // This test must come first, since the next one calls inputs.front().
  if (inputs.empty() || targets.size() != inputs.size()) {
    return std::unexpected(accelerator_invalid("tanh-MLP training inputs and targets must be non-empty and aligned"));
  }
  if (epochs == 0 || hidden_size == 0 || inputs.front().empty() || !(learning_rate > 0.0f) ||
      !std::isfinite(learning_rate)) {
    return std::unexpected(
        accelerator_invalid("tanh-MLP input width, hidden width, epochs, and learning rate must be positive"));
  }
  const std::size_t w = inputs.front().size();
  bool valid = all_finite(targets);
  for (const auto& row : inputs) valid = valid && row.size() == w && all_finite(std::span<const float>(row));
  if (!valid) {
    return std::unexpected(accelerator_invalid("tanh-MLP training inputs and targets must be finite and rectangular"));
  }
  // h × w + 2h + 1, refused rather than wrapped when it does not fit.
  std::optional<std::uint64_t> expected = checked_mul(hidden_size, w);
  // An overflow leaves `expected` empty and the later steps are skipped. With h = 4 and w = 3 the
  // count goes 12, 13, 17, 21.
  if (expected) expected = checked_add(*expected, 1);
  for (int twice = 0; twice < 2 && expected; ++twice) expected = checked_add(*expected, hidden_size);
  if (!expected || *expected != parameters.size() || !all_finite(parameters)) {
    return std::unexpected(accelerator_invalid("tanh-MLP parameter vector has an invalid shape or non-finite value"));
  }
  const std::string& selected = selection.selected;
  if (selected == "metal" || selected == "webgpu") {
    // Tests the caller's total epoch count, before it is cut into slices.
    VQ_TRY_VOID(check_gpu_tanh_mlp_epochs(epochs));
    // A device runs its epochs in one dispatch, which nothing stops: the epochs go in slices of about
    // kTanhMlpSliceWork multiply-adds with an interrupt check between them. The kernel keeps its whole
    // state in the parameters, so the slices give the bits of a single dispatch.
    const std::uint64_t per_epoch =
        std::max<std::uint64_t>(checked_count(inputs.size() * std::uint64_t{w}, hidden_size).value_or(kMaxElementCount), 1);
    // 1000 rows with w = 8 and h = 16 cost 128000 per epoch, so a slice is 16 epochs; 100 epochs
    // run as six slices of 16 and one of 4. An epoch costing more than the budget still gets a
    // slice of 1.
    const std::uint64_t slice = std::max<std::uint64_t>(kTanhMlpSliceWork / per_epoch, 1);
    for (std::uint64_t done = 0; done < epochs; done += slice) {
      // A stop here returns the error with the epochs of earlier slices already in `parameters`.
      VQ_TRY_VOID(check_interrupt());
      const std::uint64_t count = std::min(slice, epochs - done);
      if (selected == "metal") {
        VQ_TRY_VOID(metal_train_tanh_mlp(inputs, targets, hidden_size, count, learning_rate, parameters));
      } else {
        VQ_TRY_VOID(webgpu_train_tanh_mlp(inputs, targets, hidden_size, count, learning_rate, parameters));
      }
    }
    return {};
  }
  if (selected == "cuda") return std::unexpected(accelerator_invalid("{}", kCudaUnavailableMessage));
  if (selected == "rocm") {
    return std::unexpected(accelerator_invalid("ROCm tanh-MLP training is not available in this build"));
  }
  if (selected != "cpu") {
    return std::unexpected(accelerator_invalid("backend {} does not provide an accelerated tanh-MLP training kernel",
                                               debug_quote(selected)));
  }

  const std::size_t h = hidden_size;
  float* W = parameters.data();
  // The blocks lie back to back: for h = 4 and w = 3, W starts at 0, b at 12, v at 16 and c at 20.
  // These point into the caller's span, so each update is written there directly.
  float* b = W + h * w;
  float* v = b + h;
  float& c = v[h];
  std::vector<float> activation(h);
  // A row is as long as the layer is wide (an epoch of wide rows is seconds): rows look by time.
  PacedLook look;
  for (std::uint64_t epoch = 0; epoch < epochs; ++epoch) {
    for (std::size_t row = 0; row < inputs.size(); ++row) {
      // Stopping between rows never leaves a half-applied row, but the rows trained so far stay in
      // `parameters`.
      VQ_TRY_VOID(look());
      const float* x = inputs[row].data();
      float y = c;
      for (std::size_t k = 0; k < h; ++k) {
        const float* weights = W + k * w;
        // Starting from the first product is valid because an input width of 0 was refused above.
        float z = weights[0] * x[0] + b[k];
        for (std::size_t l = 1; l < w; ++l) z += weights[l] * x[l];
        activation[k] = std::tanh(z);
        y += activation[k] * v[k];
      }
      // Twice the error, the derivative of the squared error: y = 1.5 against target 1 gives 1.
      // Parameters change after each row, so row order affects the result.
      const float e2 = (y - targets[row]) + (y - targets[row]);
      const float s = learning_rate * e2;
      c = c - s;
      // Unit k's own weights are unchanged until its update, so its forward activation is the
      // recomputed one.
      for (std::size_t k = 0; k < h; ++k) {
        const float a = activation[k];
        // The hidden gradient needs the output weight from the forward pass, so it is saved before
        // being overwritten.
        const float v_old = v[k];
        v[k] = v_old - s * a;
        // d already contains the learning rate. With a = 0.5, v_old = 2, e2 = 1 and rate 0.1, v
        // becomes 1.95 and d is 0.75 * 2 * 0.1 = 0.15; a weight whose input is 3 then falls by
        // 0.45.
        const float d = (1.0f - a * a) * (e2 * v_old) * learning_rate;
        b[k] = b[k] - d;
        float* weights = W + k * w;
        for (std::size_t l = 0; l < w; ++l) weights[l] = weights[l] - x[l] * d;
      }
    }
  }
  return {};
}

}  // namespace velquarion
