// The fourteen accelerated operations: their names, which backend implements which, the
// selection of a backend for one operation or a set, the workload decision that tells a caller
// whether to run a workload on the accelerator, and the vector-add dispatch report.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "accelerator/backend.h"

namespace velquarion {

enum class AcceleratorOperation {
  VectorDispatch,
  Affine,
  Dense,
  PairScoring,
  PairwiseDistance,
  CsrDiffusion,
  CsrDiffusionBackward,
  CsrRowSoftmax,
  CsrRowSoftmaxBackward,
  AdamW,
  LayerNorm,
  ScalarGraph,
  ScalarGraphTraining,
  TanhMlpTraining,
};

inline constexpr std::size_t kAcceleratorOperationCount = 14;

std::string_view accelerator_operation_name(AcceleratorOperation operation);

// The one refusal text of every operation entry whose selection names "cuda".
inline constexpr std::string_view kCudaUnavailableMessage = "the CUDA implementation is not available in this build";

bool backend_implements_operation(std::string_view backend, AcceleratorOperation operation);

AccelResult<BackendSelection> select_backend_for_operation(std::optional<std::string_view> backend,
                                                           AcceleratorOperation operation);
AccelResult<BackendSelection> select_backend_for_operations(std::optional<std::string_view> backend,
                                                            std::span<const AcceleratorOperation> operations);

// The member of a stored selection that no resolution for `operations` over the record's own
// `available` list could have written, and why (with the value).
struct BackendRecordFault {
  std::string_view field;  // "requested", "available" or "selected"
  std::string detail;

  // "{record}.{field} {detail}", `record` the selection's place in its file ("config.backend").
  std::string describe(std::string_view record) const;
};

// A stored selection is one `select_backend_for_operations` could make for `operations` on a build
// listing `available`: `requested` a canonical name, `available` distinct backend names with
// "cpu" among them, `selected` what resolving `requested` gives over that list. A file made on
// another machine keeps its own list, so this never asks what this build has.
std::optional<BackendRecordFault> check_backend_record(const BackendSelection& record,
                                                       std::span<const AcceleratorOperation> operations);

struct WorkloadDecision {
  std::string requested;
  std::string selected;
  std::string executed;
  std::string operation;
  std::uint64_t workload_size = 0;
  std::uint64_t minimum_accelerated_size = 0;
  bool accelerated = false;
  std::optional<std::string> fallback_reason;

  friend bool operator==(const WorkloadDecision&, const WorkloadDecision&) = default;
};

WorkloadDecision accelerator_workload_decision(const BackendSelection& selection, AcceleratorOperation operation,
                                               std::uint64_t workload_size, std::uint64_t minimum_accelerated_size);

struct DispatchReport {
  std::string requested;
  std::string selected;
  std::string operation;
  std::uint64_t len = 0;
  double checksum = 0.0;
  double expected_checksum = 0.0;
  double elapsed_ms = 0.0;
  bool accelerated = false;
};

// The longest vector the dispatch check adds: what one 64-wide WebGPU dispatch of 65,535
// workgroups covers. Below it every element, sum and the running checksum are exact.
inline constexpr std::uint64_t kMaxDispatchLength = 4'194'240;

// The GPU tanh-MLP kernels count epochs in 32 bits: more are refused rather than truncated.
inline constexpr std::uint64_t kMaxGpuEpochs = 0xFFFFFFFFu;

// Adds two generated vectors on the resolved backend; a length of 0 counts as 1.
AccelResult<DispatchReport> vector_add_dispatch(std::optional<std::string_view> backend, std::uint64_t length);

// Compact JSON texts of the two reports, keys in field order (fallback_reason null when absent).
std::string write_workload_decision_json(const WorkloadDecision& decision);
std::string write_dispatch_report_json(const DispatchReport& report);

template <>
struct JsonRecord<WorkloadDecision> {
  static constexpr std::string_view name = "WorkloadDecision";
  static constexpr auto fields = std::tuple{
      json_field("requested", &WorkloadDecision::requested),
      json_field("selected", &WorkloadDecision::selected),
      json_field("executed", &WorkloadDecision::executed),
      json_field("operation", &WorkloadDecision::operation),
      json_field("workload_size", &WorkloadDecision::workload_size).with_codec<JsonU64Codec>(),
      json_field("minimum_accelerated_size", &WorkloadDecision::minimum_accelerated_size).with_codec<JsonU64Codec>(),
      json_field("accelerated", &WorkloadDecision::accelerated),
      json_field("fallback_reason", &WorkloadDecision::fallback_reason),
  };
};

template <>
struct JsonRecord<DispatchReport> {
  static constexpr std::string_view name = "DispatchReport";
  static constexpr auto fields = std::tuple{
      json_field("requested", &DispatchReport::requested),
      json_field("selected", &DispatchReport::selected),
      json_field("operation", &DispatchReport::operation),
      json_field("len", &DispatchReport::len).with_codec<JsonU64Codec>(),
      json_field("checksum", &DispatchReport::checksum),
      json_field("expected_checksum", &DispatchReport::expected_checksum),
      json_field("elapsed_ms", &DispatchReport::elapsed_ms),
      json_field("accelerated", &DispatchReport::accelerated),
  };
};

// (whole seconds + nanoseconds / 1e9) × 1000 of a monotonic interval, as every dispatch kernel
// reports its elapsed time.
double elapsed_milliseconds(std::chrono::steady_clock::duration interval);

}  // namespace velquarion
