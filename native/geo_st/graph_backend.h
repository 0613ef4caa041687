// What every graph forecaster shares besides its frame: the compute-backend selection it carries
// and how it is resolved, when small work is kept on the CPU, the dense layer that sends large
// layers to the accelerator, the ridge solver, target standardisation and the fixed-seed uniform
// weight draws. Errors of the graph models are GeoStError values (common/errors.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator/operations.h"
#include "common/errors.h"
#include "geo_st/frame_rows.h"
#include "json/record.h"

namespace velquarion {

template <class T>
using GeoStResult = Result<T, GeoStError>;

using GeoStRows = std::vector<std::vector<double>>;

// The backend a graph model runs on, carried in every graph configuration. The CPU is exactly the
// selected name "cpu"; the names are the accelerator's lower-case ones.
struct ComputeBackendSelection {
  std::string requested;
  std::string selected;
  std::vector<std::string> available;

  bool is_cpu() const { return selected == "cpu"; }
  BackendSelection accelerator_selection() const { return {requested, selected, available}; }

  friend bool operator==(const ComputeBackendSelection&, const ComputeBackendSelection&) = default;
};

template <>
struct JsonRecord<ComputeBackendSelection> {
  static constexpr std::string_view name = "ComputeBackendSelection";
  static constexpr auto fields = std::tuple{
      json_field("requested", &ComputeBackendSelection::requested),
      json_field("selected", &ComputeBackendSelection::selected),
      json_field("available", &ComputeBackendSelection::available),
  };
};
VQ_JSON_EXTERN_RECORD(ComputeBackendSelection);

GeoStError geo_st_invalid_frame(std::string message);
GeoStError geo_st_invalid_backend(std::string message);
GeoStError geo_st_serialization(std::string message);

// No name, or "cpu" in any letter case: the CPU without consulting `operations`. Otherwise one
// backend implementing every operation; a failed "auto" falls back to the CPU.
GeoStResult<ComputeBackendSelection> resolve_graph_backend(std::optional<std::string_view> requested,
                                                           std::span<const AcceleratorOperation> operations);
// The accelerator's resolution of the name (absent means "auto").
GeoStResult<ComputeBackendSelection> select_compute_backend_by_name(std::optional<std::string_view> name);
// The "auto" selection, taken afresh at each call: what a configuration read without `backend` holds.
ComputeBackendSelection default_compute_backend();

// Work of at most this many values stays on the CPU in 64-bit floats.
inline constexpr std::uint64_t kGraphAcceleratedMinimum = 16384;

// The selection one prediction scoring step of rows × width values uses: a non-CPU selection is
// demoted to the CPU below the accelerated minimum.
GeoStResult<ComputeBackendSelection> predict_workload_backend(const ComputeBackendSelection& selection,
                                                              std::uint64_t rows, std::uint64_t width);

// The affine scores of one prediction step of rows × width values on the selection
// predict_workload_backend gives; a 32-bit score that overflows (which a clamp or a later step
// would hide or refuse) makes the step be scored again in 64 bits on the CPU.
GeoStResult<std::vector<double>> predict_affine_scores(const ComputeBackendSelection& selection,
                                                       std::span<const std::vector<double>> rows,
                                                       std::span<const double> means, std::span<const double> weights,
                                                       std::span<const double> intercepts);

// `weights` input-major (input k to output o at k × outputs + o), one bias per output. Above the
// accelerated minimum of rows × inputs × outputs on a non-CPU selection the layer runs in 32 bits.
GeoStResult<GeoStRows> graph_dense_layer_rows(const GeoStRows& rows, std::span<const double> weights,
                                              std::span<const double> biases, std::uint64_t inputs,
                                              std::uint64_t outputs, const ComputeBackendSelection* selection);

// Gauss-Jordan elimination with partial pivoting of the n × n row-major `a` against `b`; a column
// whose pivot is below 1e-12 is skipped and its variable keeps what b holds.
std::vector<double> gauss_jordan_solve(std::vector<double> a, std::vector<double> b);

// (v - mean) / scale of every value, looking for a stop between rows.
GeoStResult<GeoStRows> standardize_rows(const GeoStRows& rows, double mean, double scale);
GeoStResult<GeoStRows> standardize_rows(const FlatRows<double>& rows, double mean, double scale);

// Rows filled one after the other from the 64-bit linear congruential stream at `state`.
GeoStRows random_uniform_matrix(std::size_t rows, std::size_t columns, std::uint64_t& state, double scale);

}  // namespace velquarion
