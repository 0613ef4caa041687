// The module functions of the compute backends: the capability, dispatch and workload reports,
// and one function per kernel. A kernel function converts every argument into an owned copy (32-bit
// values rounded during the copy; pair scoring first names a finite value past the 32-bit range),
// resolves the backend for its one operation with the lock held, runs the kernel on the copies with
// the lock released and hands back new Python values; graph smoothing builds its graph with the
// lock held and lets the smoothing routine resolve the backend.
// The report functions keep the lock throughout.
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "accelerator/backend.h"
#include "accelerator/dense_operations.h"
#include "accelerator/graph_programs.h"
#include "accelerator/operations.h"
#include "accelerator/tensor_operations.h"
#include "common/memory.h"
#include "common/text.h"
#include "core/graph_regularization/row_graph.h"
#include "core/tree/leaf_smoothing.h"
#include "geo_st/available_backends.h"
#include "json/json.h"
#include "python/errors_to_pyerr.h"
#include "python/function.h"
#include "python/gil.h"

namespace velquarion::python {

// One backend's entry in the capability report. The two facts are filled in separately, so a
// backend with available false can still list operations.
struct BackendCapability {
  bool available = false;
  std::string backend;
  std::vector<std::string> operations;
};

// Holds one entry per name in kReportedBackends, in that order.
struct CapabilityReport {
  std::vector<BackendCapability> backends;
};

}  // namespace velquarion::python

namespace velquarion {

// Keys in alphabetical order, as the report writes them.
template <>
struct JsonRecord<python::BackendCapability> {
  using T = python::BackendCapability;
  static constexpr std::string_view name = "BackendCapability";
  // Each entry pairs a JSON key with the member it is read from. A member added to the struct has
  // to be added here too, in its alphabetical place, to be part of the record.
  static constexpr auto fields = std::tuple{
      json_field("available", &T::available),
      json_field("backend", &T::backend),
      json_field("operations", &T::operations),
  };
};

template <>
struct JsonRecord<python::CapabilityReport> {
  static constexpr std::string_view name = "CapabilityReport";
  static constexpr auto fields = std::tuple{json_field("backends", &python::CapabilityReport::backends)};
};

}  // namespace velquarion

namespace velquarion::python {
namespace {

using Floats = std::vector<float>;
using FloatMatrix = std::vector<std::vector<float>>;
using Indices = std::vector<std::uint32_t>;

// The names the capability report covers and the order it lists them in. A backend that is
// available but not named here gets no entry in the report.
constexpr std::array kReportedBackends{"cpu", "cuda", "rocm", "metal", "directml", "webgpu"};

// Serves two purposes: the capability report asks about these operations in this order, and the
// workload decision looks up an operation's name here. The order also shows in the text of the
// unknown-operation error.
constexpr std::array kOperations{
    AcceleratorOperation::VectorDispatch,       AcceleratorOperation::Affine,
    AcceleratorOperation::Dense,                AcceleratorOperation::PairScoring,
    AcceleratorOperation::PairwiseDistance,     AcceleratorOperation::CsrDiffusion,
    AcceleratorOperation::CsrDiffusionBackward, AcceleratorOperation::CsrRowSoftmax,
    AcceleratorOperation::CsrRowSoftmaxBackward, AcceleratorOperation::AdamW,
    AcceleratorOperation::LayerNorm,            AcceleratorOperation::ScalarGraph,
    AcceleratorOperation::ScalarGraphTraining,  AcceleratorOperation::TanhMlpTraining,
};
// An operation left out of the list would vanish from the report and be refused by name in the
// workload decision. With each operation listed once, comparing the counts stops the build when
// the enumeration grows and the list does not.
static_assert(kOperations.size() == kAcceleratorOperationCount);

// Turns a backend result into one a module function can return. It takes the result by value so
// that a large vector is moved out of it, not copied.
template <class T>
std::expected<T, PyErr> accelerator_result(AccelResult<T> result) {
  // Just the message text is carried over, so failures from backend selection and from the kernels
  // reach Python through the same conversion.
  if (!result) return std::unexpected(neural_invalid_argument_to_pyerr(result.error().message()));
  // A kernel that updates its arguments in place has a void result. There is no value to move out
  // in that case, so success is an empty expected.
  if constexpr (!std::is_void_v<T>) {
    return *std::move(result);
  } else {
    return {};
  }
}

// Resolves the backend for a single operation; an absent name is passed on as it is. Callers do
// this before starting the kernel, so a refused backend returns early and no kernel work is done.
std::expected<BackendSelection, PyErr> selection_for(const std::optional<std::string>& backend,
                                                     AcceleratorOperation operation) {
  return accelerator_result(select_backend_for_operation(backend, operation));
}

// The kernel on the converted copies, the lock released.
template <class F>
auto run_kernel(F&& kernel) {
  // The error conversion wraps the lock-free call from outside, so a Python error is built after
  // the lock has been taken back. The kernel itself must not touch Python objects. The lambdas
  // passed in capture locals by reference, which works because the call finishes before those
  // locals go out of scope.
  return accelerator_result(without_gil(kernel));
}

// Every float has an exact double, so nothing is rounded here, but rounding done on the way in
// becomes visible: 0.1 passed in as a 32-bit value and returned unchanged shows as
// 0.10000000149011612.
std::vector<double> widened(std::span<const float> values) { return {values.begin(), values.end()}; }

// A finite number past the 32-bit range would round to an infinity, which a kernel refuses as
// not finite: name the real reason.
std::expected<void, PyErr> check_float_range(const std::vector<std::vector<double>>& rows, std::string_view what) {
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (double value : rows[r]) {
      // Both tests are needed. 1e39 is finite as a double but turns infinite as a float, whose
      // largest value is about 3.4e38, so it is reported. A NaN or an infinity in the input fails
      // the first test and passes through here, left to the kernel.
      if (std::isfinite(value) && !std::isfinite(static_cast<float>(value))) {
        // Stops at the first such value, going row by row; the row number in the message counts
        // from zero.
        return std::unexpected(neural_invalid_argument_to_pyerr(
            fmt::format("{} {} in row {} is beyond the 32-bit float range", what, value, r)));
      }
    }
  }
  return {};
}

// Rounds each value to 32 bits and keeps the shape, including rows of unequal length. It reports
// nothing itself, so a caller that needs the range enforced runs check_float_range first.
FloatMatrix narrowed_rows(const std::vector<std::vector<double>>& rows) {
  FloatMatrix out(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    out[r].reserve(rows[r].size());
    for (double value : rows[r]) out[r].push_back(static_cast<float>(value));
  }
  return out;
}

// A [rows][width] result handed back as Python floats takes far more than its 32-bit values: one
// that could not be held is refused, naming its size, instead of failing as it is widened.
std::expected<void, PyErr> check_widened_result(std::size_t rows, std::size_t width) {
  // The product is taken in 128 bits because two 64-bit counts can wrap: 2^33 rows times 2^33
  // outputs is 2^66, which would be 0 in 64 bits and pass as tiny. Each element is charged for a
  // C++ double plus a Python float, since the widened rows still exist while the Python values are
  // made from them.
  if (ByteEstimate().add(static_cast<unsigned __int128>(rows) * width, sizeof(double) + kPythonFloatBytes).fits()) return {};
  return std::unexpected(neural_invalid_argument_to_pyerr(
      fmt::format("dense layer result of {} rows times {} outputs is too large", rows, width)));
}

// Makes a second, wider copy of the whole matrix while the first is still held. Callers run
// check_widened_result before this.
std::vector<std::vector<double>> widened_rows(const FloatMatrix& rows) {
  std::vector<std::vector<double>> out(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) out[r] = widened(rows[r]);
  return out;
}

// Shared body of the two dispatch report functions, which differ in name alone. A failed dispatch
// becomes a Python error; a successful one is returned as JSON text.
std::expected<std::string, PyErr> dispatch_report(const std::optional<std::string>& backend, std::uint64_t len) {
  const DispatchReport report = VQ_TRY(accelerator_result(vector_add_dispatch(backend, len)));
  return write_dispatch_report_json(report);
}

}  // namespace

VQ_MODULE_FUNCTION(accelerator_capabilities_value, "()", [] {
  const std::vector<std::string> available = available_compute_backends();
  CapabilityReport report;
  // Walks the fixed list, not the available backends, so a backend that is missing on this machine
  // is still reported, with available set to false.
  for (const char* name : kReportedBackends) {
    // The search compares text, not pointers, because the elements of available are std::string.
    BackendCapability entry{std::ranges::find(available, name) != available.end(), name, {}};
    for (const auto operation : kOperations) {
      // Asked for unavailable backends as well: the operations list says what a backend
      // implements, not what can run here.
      if (backend_implements_operation(name, operation)) {
        entry.operations.emplace_back(accelerator_operation_name(operation));
      }
    }
    report.backends.push_back(std::move(entry));
  }
  return write_json(report);
});

// This list comes from its own query and does not pass through kReportedBackends or
// available_compute_backends.
VQ_MODULE_FUNCTION(graph_st_available_backends_value, "()", [] { return graph_st_available_backends(); });

VQ_MODULE_FUNCTION(accelerator_dispatch_report_value, "(backend=None, len=4096)",
                   [](std::optional<std::string> backend, std::uint64_t len) { return dispatch_report(backend, len); });
VQ_MODULE_FUNCTION(deep_backend_dispatch_report_value, "(backend=None, len=4096)",
                   [](std::optional<std::string> backend, std::uint64_t len) { return dispatch_report(backend, len); });

VQ_MODULE_FUNCTION(
    accelerator_workload_decision_value, "(backend, operation, workload_size, minimum_accelerated_size)",
    [](std::optional<std::string> backend, std::string_view operation, std::uint64_t workload_size,
       std::uint64_t minimum_accelerated_size) -> std::expected<std::string, PyErr> {
      // Compares the given text with each operation's name, so the match must be exact. The lookup
      // comes before backend selection, so a call with both a wrong operation and a wrong backend
      // is told about the operation.
      const auto found = std::ranges::find(kOperations, operation, &accelerator_operation_name);
      if (found == kOperations.end()) {
        // Collected on the failure path alone, so that the error can list the accepted names.
        std::vector<std::string_view> names;
        for (const auto op : kOperations) names.push_back(accelerator_operation_name(op));
        return std::unexpected(value_error_from_text(fmt::format("unknown accelerator operation {}; expected one of {}",
                                                                 debug_quote(operation), fmt::join(names, ", "))));
      }
      // The decision is made for the backend that this operation would resolve to. No kernel runs;
      // the two sizes are handed on unchanged.
      const BackendSelection selection = VQ_TRY(selection_for(backend, *found));
      return write_workload_decision_json(
          accelerator_workload_decision(selection, *found, workload_size, minimum_accelerated_size));
    });

// The names in the signature text stand in the same order as the lambda's parameters, here and in
// the functions below; change the two together.
VQ_MODULE_FUNCTION(accelerator_dense_layer_value, "(features, weights, biases, backend=None)",
                   [](FloatMatrix features, Floats weights, Floats biases,
                      std::optional<std::string> backend) -> std::expected<std::vector<std::vector<double>>, PyErr> {
                     const auto selection = VQ_TRY(selection_for(backend, AcceleratorOperation::Dense));
                     const auto out = VQ_TRY(run_kernel([&] { return dense_layer(selection, features, weights, biases); }));
                     // Runs after the kernel, so the kernel's own refusal of its arguments is
                     // reported first, and before widening, which is the step it guards. The width
                     // is the number of biases: 3 result rows with 4 biases count as 12 values.
                     VQ_TRY_VOID(check_widened_result(out.size(), biases.size()));
                     return widened_rows(out);
                   });

// Stays in doubles from arguments to result, so it needs neither a range check nor widening.
VQ_MODULE_FUNCTION(accelerator_affine_scores_value, "(features, means, weights, intercepts, backend=None)",
                   [](std::vector<std::vector<double>> features, std::vector<double> means, std::vector<double> weights,
                      std::vector<double> intercepts,
                      std::optional<std::string> backend) -> std::expected<std::vector<double>, PyErr> {
                     const auto selection = VQ_TRY(selection_for(backend, AcceleratorOperation::Affine));
                     return run_kernel([&] { return affine_scores(selection, features, means, weights, intercepts); });
                   });

VQ_MODULE_FUNCTION(accelerator_csr_diffusion_value, "(indptr, indices, weights, values, channels, backend=None)",
                   [](Indices indptr, Indices indices, Floats weights, Floats values, std::uint64_t channels,
                      std::optional<std::string> backend) -> std::expected<std::vector<double>, PyErr> {
                     const auto selection = VQ_TRY(selection_for(backend, AcceleratorOperation::CsrDiffusion));
                     // The kernel takes channels before values, the reverse of the Python
                     // signature.
                     const auto out = VQ_TRY(
                         run_kernel([&] { return csr_diffusion(selection, indptr, indices, weights, channels, values); }));
                     return widened(out);
                   });

VQ_MODULE_FUNCTION(
    accelerator_graph_smooth_value, "(indptr, indices, weights, values, smoothing, iterations, backend=None)",
    [](std::vector<std::uint64_t> indptr, std::vector<std::uint64_t> indices, std::vector<double> weights,
       std::vector<double> values, double smoothing, std::uint64_t iterations,
       std::optional<std::string> backend) -> std::expected<std::vector<double>, PyErr> {
      // The node count is taken from values, so the graph is built for exactly one node per value.
      // The three graph vectors are moved in and must not be used after this line. Errors here go
      // through to_py_result, not the conversion the kernel functions use.
      CsrGraph graph = VQ_TRY(
          to_py_result(build_csr_graph(values.size(), std::move(indptr), std::move(indices), std::move(weights))));
      // Consumes the graph. The result is a local that the smoothing lambda refers to, so it has
      // to live until that call returns.
      const GraphWithDegrees with_degrees = csr_graph_with_degrees(std::move(graph));
      // The smoothing routine is given a backend name and not a selection, so an absent backend is
      // spelled "auto".
      const std::string name = backend.value_or("auto");
      return to_py_result(
          without_gil([&] { return graph_leaf_smoothing(smoothing, iterations, values, with_degrees, name); }));
    });

VQ_MODULE_FUNCTION(accelerator_csr_diffusion_backward_value,
                   "(indptr, indices, weights, values, output_grad, channels, backend=None)",
                   [](Indices indptr, Indices indices, Floats weights, Floats values, Floats output_grad,
                      std::uint64_t channels, std::optional<std::string> backend)
                       -> std::expected<std::tuple<std::vector<double>, std::vector<double>>, PyErr> {
                     const auto selection = VQ_TRY(selection_for(backend, AcceleratorOperation::CsrDiffusionBackward));
                     // The order of the pair matters to callers: the gradient for values comes
                     // first, the one for weights second.
                     const auto [value_grad, weight_grad] = VQ_TRY(run_kernel([&] {
                       return csr_diffusion_backward(selection, indptr, indices, weights, channels, values, output_grad);
                     }));
                     return std::tuple{widened(value_grad), widened(weight_grad)};
                   });

// No column indices are needed, since a softmax only has to know which entries share a row. In CSR
// form an indptr of 0, 2, 5 puts entries 0 and 1 in the first row and entries 2 to 4 in the
// second.
VQ_MODULE_FUNCTION(accelerator_csr_row_softmax_value, "(indptr, logits, backend=None)",
                   [](Indices indptr, Floats logits,
                      std::optional<std::string> backend) -> std::expected<std::vector<double>, PyErr> {
                     const auto selection = VQ_TRY(selection_for(backend, AcceleratorOperation::CsrRowSoftmax));
                     const auto out = VQ_TRY(run_kernel([&] { return csr_row_softmax(selection, indptr, logits); }));
                     return widened(out);
                   });

// Asks for no logits: the derivative of a softmax can be written in its outputs alone, each output
// times its gradient minus the row's weighted mean gradient. For outputs 0.25 and 0.75 with
// gradients 1 and 0 the mean is 0.25, giving 0.1875 and -0.1875.
VQ_MODULE_FUNCTION(accelerator_csr_row_softmax_backward_value, "(indptr, weights, output_grad, backend=None)",
                   [](Indices indptr, Floats weights, Floats output_grad,
                      std::optional<std::string> backend) -> std::expected<std::vector<double>, PyErr> {
                     const auto selection = VQ_TRY(selection_for(backend, AcceleratorOperation::CsrRowSoftmaxBackward));
                     const auto out = VQ_TRY(
                         run_kernel([&] { return csr_row_softmax_backward(selection, indptr, weights, output_grad); }));
                     return widened(out);
                   });

VQ_MODULE_FUNCTION(accelerator_layer_norm_value, "(values, gamma, beta, rows, width, backend=None)",
                   [](Floats values, Floats gamma, Floats beta, std::uint64_t rows, std::uint64_t width,
                      std::optional<std::string> backend) -> std::expected<std::vector<double>, PyErr> {
                     const auto selection = VQ_TRY(selection_for(backend, AcceleratorOperation::LayerNorm));
                     // Rows and width go before gamma and beta here, unlike in the Python
                     // signature. The two counts share a type, and so do the two vectors, so
                     // swapping either pair would still compile.
                     const auto out =
                         VQ_TRY(run_kernel([&] { return layer_norm(selection, values, rows, width, gamma, beta); }));
                     return widened(out);
                   });

// Embeddings arrive as doubles, although the kernel works on 32-bit rows, because the range check
// has to see the numbers before they are rounded.
VQ_MODULE_FUNCTION(accelerator_pair_sigmoid_scores_value, "(embeddings, pairs, backend=None)",
                   [](std::vector<std::vector<double>> embeddings,
                      std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs,
                      std::optional<std::string> backend) -> std::expected<std::vector<double>, PyErr> {
                     const auto selection = VQ_TRY(selection_for(backend, AcceleratorOperation::PairScoring));
                     // The kernel checks values only when there are pairs to score.
                     if (!pairs.empty()) VQ_TRY_VOID(check_float_range(embeddings, "pair scoring embedding"));
                     // Must follow the range check, as an overflow can no longer be told from a
                     // real infinity once narrowed. With no pairs, a value such as 1e39 becomes an
                     // infinity here without an error.
                     const FloatMatrix rows = narrowed_rows(embeddings);
                     return run_kernel([&] { return pair_sigmoid_scores(selection, rows, pairs); });
                   });

VQ_MODULE_FUNCTION(
    accelerator_adamw_step_value,
    "(parameters, first_moment, second_moment, gradients, step, learning_rate, weight_decay, backend=None)",
    [](Floats parameters, Floats first_moment, Floats second_moment, Floats gradients, std::uint64_t step,
       float learning_rate, float weight_decay, std::optional<std::string> backend)
        -> std::expected<std::tuple<std::vector<double>, std::vector<double>, std::vector<double>>, PyErr> {
      const auto selection = VQ_TRY(selection_for(backend, AcceleratorOperation::AdamW));
      // The kernel updates the parameters and both moments in place, in the copies this function
      // owns, so the caller's lists do not change. On failure the function returns here and a
      // partly updated state never reaches Python.
      VQ_TRY_VOID(run_kernel([&] {
        return adamw_step(selection, parameters, first_moment, second_moment, gradients, step, learning_rate,
                          weight_decay);
      }));
      // The caller has to keep all three and pass them to the next step, since nothing is
      // remembered between calls.
      return std::tuple{widened(parameters), widened(first_moment), widened(second_moment)};
    });

// Opcodes and operand indices are passed on unread; nothing at this level checks them or the
// lengths of the lists.
VQ_MODULE_FUNCTION(accelerator_scalar_graph_value, "(initial_values, opcodes, left, right, backend=None)",
                   [](Floats initial_values, std::vector<std::uint8_t> opcodes, Indices left, Indices right,
                      std::optional<std::string> backend) -> std::expected<std::vector<double>, PyErr> {
                     const auto selection = VQ_TRY(selection_for(backend, AcceleratorOperation::ScalarGraph));
                     const auto out = VQ_TRY(run_kernel(
                         [&] { return evaluate_scalar_graph(selection, initial_values, opcodes, left, right); }));
                     return widened(out);
                   });

VQ_MODULE_FUNCTION(
    accelerator_scalar_graph_train_step_value,
    "(initial_values, opcodes, left, right, parameter_ids, loss, parameters, first_moment, second_moment, step, "
    "learning_rate, weight_decay, backend=None)",
    [](Floats initial_values, std::vector<std::uint8_t> opcodes, Indices left, Indices right, Indices parameter_ids,
       std::uint64_t loss, Floats parameters, Floats first_moment, Floats second_moment, std::uint64_t step,
       float learning_rate, float weight_decay, std::optional<std::string> backend)
        -> std::expected<std::tuple<double, std::vector<double>, std::vector<double>, std::vector<double>>, PyErr> {
      const auto selection = VQ_TRY(selection_for(backend, AcceleratorOperation::ScalarGraphTraining));
      // The kernel's float result comes back separately from the state, which is updated in place
      // in the local copies as in the AdamW step. A failure returns before any of that state is
      // handed out.
      const float value = VQ_TRY(run_kernel([&] {
        return scalar_graph_train_step(selection, initial_values, opcodes, left, right, parameter_ids, loss, parameters,
                                       first_moment, second_moment, step, learning_rate, weight_decay);
      }));
      // The kernel's value comes first, then the parameters, the first moment and the second
      // moment. The cast makes it a double, like the elements of the widened vectors.
      return std::tuple{static_cast<double>(value), widened(parameters), widened(first_moment), widened(second_moment)};
    });

VQ_MODULE_FUNCTION(accelerator_train_tanh_mlp_value,
                   "(inputs, targets, hidden_size, epochs, learning_rate, parameters, backend=None)",
                   [](FloatMatrix inputs, Floats targets, std::uint64_t hidden_size, std::uint64_t epochs,
                      float learning_rate, Floats parameters,
                      std::optional<std::string> backend) -> std::expected<std::vector<double>, PyErr> {
                     const auto selection = VQ_TRY(selection_for(backend, AcceleratorOperation::TanhMlpTraining));
                     // All epochs run inside this one call, so the lock stays released for the
                     // whole training. The parameters are trained in place in the local copy,
                     // which is what gets returned; the caller's list keeps its old values.
                     VQ_TRY_VOID(run_kernel([&] {
                       return train_tanh_mlp(selection, inputs, targets, hidden_size, epochs, learning_rate, parameters);
                     }));
                     return widened(parameters);
                   });

VQ_MODULE_FUNCTION(accelerator_pairwise_squared_distances_value, "(left, right, backend=None)",
                   [](FloatMatrix left, FloatMatrix right,
                      std::optional<std::string> backend) -> std::expected<std::vector<std::vector<double>>, PyErr> {
                     const auto selection = VQ_TRY(selection_for(backend, AcceleratorOperation::PairwiseDistance));
                     // Sized by the counts alone, so refused before the values are read or any distance made.
                     VQ_TRY_VOID(check_widened_result(left.size(), right.size()));
                     // The result has one row per left row and one column per right row, so its
                     // size grows with the product of the counts: 100,000 rows on each side make
                     // 10^10 distances, 80 GB as doubles alone.
                     const auto out = VQ_TRY(run_kernel([&] { return pairwise_squared_distances(selection, left, right); }));
                     return widened_rows(out);
                   });

}  // namespace velquarion::python
