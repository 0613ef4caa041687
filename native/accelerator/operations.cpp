// Operation names, capabilities, operation selection, workload decisions and the CPU dispatch
// check; the GPU dispatch checks live with their backends.
#include "accelerator/operations.h"

#include <algorithm>
#include <array>
#include <utility>

#include "accelerator/metal_kernels.h"
#include "accelerator/webgpu_kernels.h"
#include "common/text.h"
#include "json/json.h"

namespace velquarion {
namespace {

// Entries are looked up by the enum's integer value, so they must stand in the order
// AcceleratorOperation declares: CsrDiffusion is 5 and reads "csr_diffusion". A surplus name fails
// to compile, but a missing one still compiles and leaves an empty name at the end.
constexpr std::array<std::string_view, kAcceleratorOperationCount> kOperationNames{
    "vector_dispatch",        "affine",       "dense",      "pair_scoring",        "pairwise_distance",
    "csr_diffusion",          "csr_diffusion_backward",     "csr_row_softmax",     "csr_row_softmax_backward",
    "adamw",                  "layer_norm",   "scalar_graph", "scalar_graph_training", "tanh_mlp_training",
};

// A name here makes a backend eligible for selection only; vector_add_dispatch still refuses
// "cuda" and "rocm" when it comes to running one.
constexpr std::array<std::string_view, 8> kImplementingBackends{"cpu",  "metal", "webgpu", "cuda",
                                                                "rocm", "hip",   "directml", "dml"};

std::string join(std::span<const AcceleratorOperation> operations) {
  std::string out;
  for (auto operation : operations) {
    if (!out.empty()) out += ", ";
    out += accelerator_operation_name(operation);
  }
  return out;
}

// True for an empty span, so with no operations to satisfy auto_choice takes the first non-CPU
// entry.
bool implements_all(std::string_view backend, std::span<const AcceleratorOperation> operations) {
  for (auto operation : operations) {
    if (!backend_implements_operation(backend, operation)) return false;
  }
  return true;
}

// The Auto walk: the first non-CPU entry implementing every operation, else the first "cpu".
const std::string* auto_choice(const std::vector<std::string>& available,
                               std::span<const AcceleratorOperation> operations) {
  // List order is the order of preference among accelerators. The CPU is left to a second pass so
  // that its place in the list does not matter: {"cpu", "metal"} gives "metal". The returned
  // pointer refers into `available` and lasts only as long as that vector is left unchanged.
  for (const auto& entry : available) {
    if (entry != "cpu" && implements_all(entry, operations)) return &entry;
  }
  for (const auto& entry : available) {
    // The CPU is accepted without asking implements_all; check_backend_record makes that test
    // itself on the result.
    if (entry == "cpu") return &entry;
  }
  return nullptr;
}

// Requires n of at least 1, because n - 1 is unsigned and would wrap for 0; vector_add_dispatch
// raises 0 to 1 before calling.
AccelResult<DispatchReport> cpu_vector_add_dispatch(const BackendSelection& selection, std::uint64_t n) {
  const auto start = std::chrono::steady_clock::now();
  // Negative zero is the exact identity of floating-point addition: it leaves the first addend as
  // it is, sign included.
  double checksum = -0.0;
  for (std::uint64_t i = 0; i < n; ++i) {
    // A float holds integers exactly up to 16,777,216. The largest index is 4,194,239, and three
    // times that still fits in the 24-bit significand, so both products and their sum, 2i, are
    // free of rounding.
    const float index = static_cast<float>(i);
    const float sum = index * 1.5f + index * 0.5f;
    checksum += static_cast<double>(sum);
  }
  const auto interval = std::chrono::steady_clock::now() - start;
  // The expected checksum is the closed form of the sum of 2i for i below n, which is (n - 1) × n.
  // For n = 4 the loop adds 0 + 2 + 4 + 6 = 12, and 3 × 4 = 12.
  return DispatchReport{selection.requested,
                        selection.selected,
                        "vector_add_f32",
                        n,
                        checksum,
                        static_cast<double>(n - 1) * static_cast<double>(n),
                        elapsed_milliseconds(interval),
                        false};
}

}  // namespace

std::string_view accelerator_operation_name(AcceleratorOperation operation) {
  // The cast to an unsigned type turns a negative enum value into a huge index, so the single
  // upper-bound check covers both ends.
  const auto index = static_cast<std::size_t>(operation);
  VQ_ASSERT(index < kOperationNames.size(), "unknown accelerator operation {}", index);
  return kOperationNames[index];
}

// The operation is ignored: a listed backend counts as implementing every operation. The match is
// exact and case-sensitive, so callers pass names in their canonical spelling.
bool backend_implements_operation(std::string_view backend, AcceleratorOperation) {
  for (auto name : kImplementingBackends) {
    if (name == backend) return true;
  }
  return false;
}

AccelResult<BackendSelection> select_backend_for_operation(std::optional<std::string_view> backend,
                                                           AcceleratorOperation operation) {
  const ComputeBackend kind = VQ_TRY(parse_compute_backend(backend));
  std::vector<std::string> available = available_compute_backends();
  if (kind != ComputeBackend::Auto) {
    // A backend asked for by name is never swapped for another here: if it cannot be resolved or
    // lacks the operation, the caller gets an error. Only an automatic request walks the list.
    BackendSelection resolved = VQ_TRY(resolve_compute_backend(compute_backend_name(kind)));
    if (!backend_implements_operation(resolved.selected, operation)) {
      return std::unexpected(accelerator_invalid("requested backend {} is available but does not implement operation {}",
                                                 debug_quote(resolved.selected),
                                                 debug_quote(accelerator_operation_name(operation))));
    }
    // `requested` is recorded in its canonical spelling, not the caller's, which is the form
    // check_backend_record insists on.
    return BackendSelection{std::string(compute_backend_name(kind)), std::move(resolved.selected),
                            std::move(available)};
  }
  const std::array<AcceleratorOperation, 1> single{operation};
  const std::string* chosen = auto_choice(available, single);
  if (chosen == nullptr) {
    return std::unexpected(accelerator_invalid("no available backend implements operation {}",
                                               debug_quote(accelerator_operation_name(operation))));
  }
  // `chosen` points into `available`, so the name is copied out before the list is moved into the
  // result.
  std::string selected = *chosen;
  return BackendSelection{"auto", std::move(selected), std::move(available)};
}

AccelResult<BackendSelection> select_backend_for_operations(std::optional<std::string_view> backend,
                                                            std::span<const AcceleratorOperation> operations) {
  // With no operations there is nothing to filter by, so the plain resolution decides alone.
  if (operations.empty()) return resolve_compute_backend(backend);
  const ComputeBackend kind = VQ_TRY(parse_compute_backend(backend));
  std::vector<std::string> available = available_compute_backends();
  if (kind != ComputeBackend::Auto) {
    BackendSelection resolved = VQ_TRY(resolve_compute_backend(compute_backend_name(kind)));
    std::string missing;
    // Collects every missing operation instead of stopping at the first, so one error tells the
    // caller the whole gap.
    for (auto operation : operations) {
      if (backend_implements_operation(resolved.selected, operation)) continue;
      if (!missing.empty()) missing += ", ";
      missing += accelerator_operation_name(operation);
    }
    if (!missing.empty()) {
      return std::unexpected(accelerator_invalid("requested backend {} is available but lacks required operations: {}",
                                                 debug_quote(resolved.selected), missing));
    }
    return BackendSelection{std::string(compute_backend_name(kind)), std::move(resolved.selected),
                            std::move(available)};
  }
  const std::string* chosen = auto_choice(available, operations);
  if (chosen == nullptr) {
    return std::unexpected(
        accelerator_invalid("no available backend implements complete operation set: {}", join(operations)));
  }
  std::string selected = *chosen;
  return BackendSelection{"auto", std::move(selected), std::move(available)};
}

std::string BackendRecordFault::describe(std::string_view record) const {
  return fmt::format("{}.{} {}", record, field, detail);
}

// Returns the first fault found. The order matters: `requested` and `available` are validated
// first, because the expected selection is then computed from them and compared with `selected`.
std::optional<BackendRecordFault> check_backend_record(const BackendSelection& record,
                                                       std::span<const AcceleratorOperation> operations) {
  std::string listed;
  for (const auto& entry : record.available) {
    if (!listed.empty()) listed += ", ";
    listed += debug_quote(entry);
  }
  listed = "[" + listed + "]";
  const auto requested = parse_compute_backend(record.requested);
  if (!requested) {
    return BackendRecordFault{"requested", fmt::format("{} names no compute backend", debug_quote(record.requested))};
  }
  const std::string_view canonical = compute_backend_name(*requested);
  // A text that parses but differs from the canonical name is refused too.
  if (record.requested != canonical) {
    return BackendRecordFault{"requested", fmt::format("{} is not written as a resolution writes it ({})",
                                                       debug_quote(record.requested), debug_quote(canonical))};
  }
  for (std::size_t i = 0; i < record.available.size(); ++i) {
    const std::string& entry = record.available[i];
    const auto kind = parse_compute_backend(entry);
    // "auto" is a way of asking, not a device, so it may appear in `requested` but not in the
    // list.
    if (!kind || *kind == ComputeBackend::Auto || entry != compute_backend_name(*kind)) {
      return BackendRecordFault{"available", fmt::format("{} holds {}, which is no backend name", listed,
                                                         debug_quote(entry))};
    }
    // Searches only the entries before i, so a repeat is reported at its second occurrence: in
    // ["cpu", "metal", "cpu"] it is found at i = 2. At i = 0 the range is empty and nothing
    // matches.
    if (std::find(record.available.begin(), record.available.begin() + static_cast<std::ptrdiff_t>(i), entry) !=
        record.available.begin() + static_cast<std::ptrdiff_t>(i)) {
      return BackendRecordFault{"available", fmt::format("{} lists {} twice", listed, debug_quote(entry))};
    }
  }
  // This check is what guarantees auto_choice a non-null result below.
  if (std::find(record.available.begin(), record.available.end(), "cpu") == record.available.end()) {
    return BackendRecordFault{"available", fmt::format("{} does not list \"cpu\"", listed)};
  }
  std::string expected;
  if (*requested == ComputeBackend::Auto) {
    // Replays the automatic walk over the record's own list. With ["cpu", "metal"] it expects
    // "metal", so a record that says "cpu" is reported as a fault in `selected`.
    const std::string* chosen = auto_choice(record.available, operations);
    VQ_ASSERT(chosen != nullptr, "a list holding \"cpu\" always gives the automatic choice");
    expected = *chosen;
  } else if (*requested == ComputeBackend::Cpu ||
             std::find(record.available.begin(), record.available.end(), canonical) != record.available.end()) {
    expected = canonical;
  } else {
    return BackendRecordFault{"requested", fmt::format("{} is not among available {}", debug_quote(record.requested),
                                                       listed)};
  }
  // Covers named backends as well as the CPU that the automatic walk falls back to.
  if (!implements_all(expected, operations)) {
    return BackendRecordFault{"requested", fmt::format("{} lacks operations the model runs: {}",
                                                       debug_quote(record.requested), join(operations))};
  }
  if (record.selected != expected) {
    return BackendRecordFault{"selected", fmt::format("{} is not {}, which requested {} selects among available {}",
                                                      debug_quote(record.selected), debug_quote(expected),
                                                      debug_quote(record.requested), listed)};
  }
  return std::nullopt;
}

WorkloadDecision accelerator_workload_decision(const BackendSelection& selection, AcceleratorOperation operation,
                                               std::uint64_t workload_size, std::uint64_t minimum_accelerated_size) {
  WorkloadDecision decision;
  decision.requested = selection.requested;
  decision.selected = selection.selected;
  decision.operation = std::string(accelerator_operation_name(operation));
  decision.workload_size = workload_size;
  decision.minimum_accelerated_size = minimum_accelerated_size;
  // For a selected CPU nothing falls back, so `accelerated` stays false and no reason is given.
  if (selection.selected != "cpu") {
    // The threshold is inclusive: with a minimum of 1000, a size of 1000 is accelerated and 999
    // runs on the CPU with a reason.
    decision.accelerated = workload_size >= minimum_accelerated_size;
    if (!decision.accelerated) {
      decision.fallback_reason = fmt::format("workload size {} is below the accelerated dispatch threshold {}",
                                             workload_size, minimum_accelerated_size);
    }
  }
  // `executed` can differ from `selected`: it names "cpu" whenever the workload is too small for
  // the chosen accelerator.
  decision.executed = decision.accelerated ? selection.selected : "cpu";
  return decision;
}

std::string write_workload_decision_json(const WorkloadDecision& decision) { return write_json(decision); }

std::string write_dispatch_report_json(const DispatchReport& report) { return write_json(report); }

double elapsed_milliseconds(std::chrono::steady_clock::duration interval) {
  // Whole seconds and the remainder below one second are converted separately: 1.5 s splits into 1
  // and 500,000,000 ns, giving 1500.0. Anything finer than a nanosecond is truncated.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(interval);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(interval - seconds);
  return (static_cast<double>(seconds.count()) + static_cast<double>(nanoseconds.count()) / 1e9) * 1000.0;
}

AccelResult<DispatchReport> vector_add_dispatch(std::optional<std::string_view> backend, std::uint64_t length) {
  const BackendSelection selection = VQ_TRY(resolve_compute_backend(backend));
  const std::uint64_t n = length == 0 ? 1 : length;
  // Every backend allocates and indexes the vectors in 32 bits; a bound keeps a caller's length
  // from asking for unbounded memory or wrapping an index.
  if (n > kMaxDispatchLength) {
    return std::unexpected(
        accelerator_invalid("dispatch length {} exceeds the maximum of {} elements", n, kMaxDispatchLength));
  }
  const std::string& selected = selection.selected;
  // From here n is between 1 and kMaxDispatchLength, so the 32-bit casts below lose nothing.
  if (selected == "cpu") return cpu_vector_add_dispatch(selection, n);
  if (selected == "metal") return metal_vector_add_dispatch(selection, static_cast<std::uint32_t>(n));
  if (selected == "webgpu") return webgpu_vector_add_dispatch(selection, static_cast<std::uint32_t>(n));
  if (selected == "cuda") return std::unexpected(accelerator_invalid("{}", kCudaUnavailableMessage));
  if (selected == "rocm") return std::unexpected(accelerator_invalid("ROCm dispatch is not available in this build"));
  // Reached by any selected name without a branch above, so a newly selectable backend yields an
  // error until it gets one.
  return std::unexpected(accelerator_invalid(
      "backend {} is selectable but does not have a verified dispatch kernel yet", debug_quote(selected)));
}

}  // namespace velquarion
