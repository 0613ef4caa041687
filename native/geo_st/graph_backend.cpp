// Backend resolution, the workload thresholds, the dense layer and the numeric helpers of the
// graph models (see graph_backend.h).
#include "geo_st/graph_backend.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "accelerator/dense_operations.h"
#include "common/interrupt.h"
#include "common/linear_algebra.h"
#include "common/text.h"
#include "common/uniform_stream.h"

namespace velquarion {

namespace {

// Turns accelerator selections and failures into the graph models' own types, and decides for each
// piece of work whether it runs on the device or the CPU. A resolved selection is passed back in
// with each scoring step or dense layer, where small work or a 32-bit overflow moves the
// computation to 64-bit CPU arithmetic. The solver, standardisation and weight draws take no
// selection.
ComputeBackendSelection from_accelerator(BackendSelection selection) {
  return {std::move(selection.requested), std::move(selection.selected), std::move(selection.available)};
}

// Only `text` is lowercased, so `lower` must already be lower case. An absent text matches
// nothing.
bool names_ignoring_case(std::optional<std::string_view> text, std::string_view lower) {
  return text && ascii_lowercase(*text) == lower;
}

GeoStResult<ComputeBackendSelection> cpu_selection() {
  auto cpu = resolve_compute_backend("cpu");
  if (!cpu) return std::unexpected(geo_st_invalid_backend(cpu.error().message()));
  return from_accelerator(std::move(*cpu));
}

// a × b × ..., saturating at the largest 64-bit value.
std::uint64_t saturating_product(std::initializer_list<std::uint64_t> factors) {
  // Before each step the product fits in 64 bits, so multiplying by one more 64-bit factor cannot
  // overflow 128 bits. The early return means a zero after saturation is not seen: {2^40, 2^40, 0}
  // gives the maximum, while {0, 2^40, 2^40} gives 0.
  unsigned __int128 product = 1;
  for (std::uint64_t f : factors) {
    product *= f;
    if (product > std::numeric_limits<std::uint64_t>::max()) return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(product);
}

}  // namespace

GeoStError geo_st_invalid_frame(std::string message) {
  return GeoStError(GeoStError::Kind::InvalidFrame, std::move(message));
}
GeoStError geo_st_invalid_backend(std::string message) {
  return GeoStError(GeoStError::Kind::InvalidBackend, std::move(message));
}
GeoStError geo_st_serialization(std::string message) {
  return GeoStError(GeoStError::Kind::Serialization, std::move(message));
}

GeoStResult<ComputeBackendSelection> resolve_graph_backend(std::optional<std::string_view> requested,
                                                           std::span<const AcceleratorOperation> operations) {
  if (!requested || names_ignoring_case(requested, "cpu")) return cpu_selection();
  auto selected = select_backend_for_operations(requested, operations);
  if (selected) return from_accelerator(std::move(*selected));
  // Only "auto" may fall back; a backend asked for by name reports its failure, so the caller
  // never gets another one silently.
  if (names_ignoring_case(requested, "auto")) return cpu_selection();
  return std::unexpected(geo_st_invalid_backend(selected.error().message()));
}

GeoStResult<ComputeBackendSelection> select_compute_backend_by_name(std::optional<std::string_view> name) {
  auto selected = resolve_compute_backend(name);
  if (!selected) return std::unexpected(geo_st_invalid_backend(selected.error().message()));
  return from_accelerator(std::move(*selected));
}

ComputeBackendSelection default_compute_backend() { return from_accelerator(default_backend_selection()); }

GeoStResult<ComputeBackendSelection> predict_workload_backend(const ComputeBackendSelection& selection,
                                                              std::uint64_t rows, std::uint64_t width) {
  // The bound itself counts as large: 128 × 128 = 16384 keeps the selection, 127 × 128 = 16256
  // goes to the CPU.
  if (selection.is_cpu() || saturating_product({rows, width}) >= kGraphAcceleratedMinimum) return selection;
  auto cpu = select_backend_for_operation("cpu", AcceleratorOperation::Affine);
  if (!cpu) return std::unexpected(geo_st_invalid_backend(cpu.error().message()));
  return from_accelerator(std::move(*cpu));
}

GeoStResult<std::vector<double>> predict_affine_scores(const ComputeBackendSelection& selection,
                                                       std::span<const std::vector<double>> rows,
                                                       std::span<const double> means, std::span<const double> weights,
                                                       std::span<const double> intercepts) {
  // The first row stands for the width of all; no rows give 0 and so count as small work.
  const std::uint64_t width = rows.empty() ? 0 : rows.front().size();
  ComputeBackendSelection chosen = VQ_TRY(predict_workload_backend(selection, rows.size(), width));
  auto scores = affine_scores(chosen.accelerator_selection(), rows, means, weights, intercepts);
  // Scores already computed on the CPU are returned even when not finite, since a second run would
  // use the same arithmetic.
  if (scores && !chosen.is_cpu() && !all_finite(*scores)) {
    // A 0 × 0 workload is below the minimum, which forces the CPU selection whatever the real
    // size.
    chosen = VQ_TRY(predict_workload_backend(selection, 0, 0));
    scores = affine_scores(chosen.accelerator_selection(), rows, means, weights, intercepts);
  }
  // Covers a failure of either attempt.
  if (!scores) return std::unexpected(geo_st_invalid_backend(scores.error().message()));
  return *std::move(scores);
}

GeoStResult<GeoStRows> graph_dense_layer_rows(const GeoStRows& rows, std::span<const double> weights,
                                              std::span<const double> biases, std::uint64_t inputs,
                                              std::uint64_t outputs, const ComputeBackendSelection* selection) {
  // A null selection means the 64-bit loop.
  if (selection != nullptr && !selection->is_cpu() &&
      saturating_product({rows.size(), inputs, outputs}) >= kGraphAcceleratedMinimum) {
    const auto finite = [](std::span<const float> values) {
      return std::ranges::all_of(values, [](float v) { return std::isfinite(v); });
    };
    FloatRows narrow(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) narrow[r].assign(rows[r].begin(), rows[r].end());
    const std::vector<float> narrow_weights(weights.begin(), weights.end());
    const std::vector<float> narrow_biases(biases.begin(), biases.end());
    // A value past the 32-bit range, or an output that passes it, leaves the layer to the 64-bit
    // loop below: the device neither refuses nor passes on an overflow the CPU does not make.
    if (std::ranges::all_of(narrow, finite) && finite(narrow_weights) && finite(narrow_biases)) {
      auto layer = dense_layer(selection->accelerator_selection(), narrow, narrow_weights, narrow_biases);
      // A device failure is returned as an error; only an overflow falls through to the CPU loop.
      if (!layer) return std::unexpected(geo_st_invalid_backend(layer.error().message()));
      if (std::ranges::all_of(*layer, finite)) {
        GeoStRows wide(layer->size());
        for (std::size_t r = 0; r < layer->size(); ++r) wide[r].assign((*layer)[r].begin(), (*layer)[r].end());
        return wide;
      }
    }
  }
  GeoStRows out(rows.size(), std::vector<double>(outputs));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // A row shorter than `inputs` acts as if padded with zeros, and values past `inputs` are
    // ignored.
    const std::size_t used = std::min<std::size_t>(inputs, rows[r].size());
    for (std::size_t o = 0; o < outputs; ++o) {
      double sum = biases[o];
      for (std::size_t k = 0; k < used; ++k) sum += rows[r][k] * weights[k * outputs + o];
      // With 3 outputs, input 2 reaches output 1 through weight 2 × 3 + 1 = 7.
      out[r][o] = sum;
    }
  }
  return out;
}

std::vector<double> gauss_jordan_solve(std::vector<double> a, std::vector<double> b) {
  // Skipping a small pivot lets a singular system still return values instead of failing.
  static constexpr linalg::GaussJordanPolicy policy{
      .pivot = linalg::PivotChoice::FirstLargest,
      .threshold = 1e-12,
      .threshold_inclusive = false,
      .small_pivot = linalg::SmallPivot::SkipColumn,
      .row_skip = linalg::RowSkip::ZeroFactor,
  };
  // Solves in place for one right-hand side; both arguments are by-value copies, so the caller's
  // data is untouched.
  const auto solved = linalg::gauss_jordan_solve(a, b.size(), b, 1, policy);
  VQ_ASSERT(solved.has_value(), "gauss_jordan_solve given a {}-value matrix for {} unknowns", a.size(), b.size());
  return b;
}

namespace {

// A fit's whole history is copied: a look for a stop between rows.
template <class Rows>
GeoStResult<GeoStRows> standardized(const Rows& rows, double mean, double scale) {
  GeoStRows out(rows.size());
  PacedLook look;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // A stop leaves through the error result, and the rows done so far are dropped.
    VQ_TRY_VOID(look());
    out[r].reserve(rows[r].size());
    // The scale must not be zero, which is not checked here. With mean 10 and scale 4, 12 becomes
    // 0.5.
    for (double v : rows[r]) out[r].push_back((v - mean) / scale);
  }
  return out;
}

}  // namespace

GeoStResult<GeoStRows> standardize_rows(const GeoStRows& rows, double mean, double scale) {
  return standardized(rows, mean, scale);
}

GeoStResult<GeoStRows> standardize_rows(const FlatRows<double>& rows, double mean, double scale) {
  return standardized(rows, mean, scale);
}

GeoStRows random_uniform_matrix(std::size_t rows, std::size_t columns, std::uint64_t& state, double scale) {
  UniformStream stream{state};
  GeoStRows out(rows, std::vector<double>(columns));
  // Draw order fixes the weights: in a 2 × 3 matrix the fourth draw is row 1, column 0. Swapping
  // the loops would change the matrix a seed gives.
  for (auto& row : out)
    for (double& value : row) value = stream.next(scale);
  // Writing the state back lets the next matrix continue the stream; without it, successive
  // matrices would repeat the same draws.
  state = stream.state;
  return out;
}

VQ_JSON_INSTANTIATE_RECORD(ComputeBackendSelection);

}  // namespace velquarion
