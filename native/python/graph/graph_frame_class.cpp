// GraphTemporalFrame (see graph_frame_class.h). Arrays are read in signature order, each copied
// once into the frame's buffer in parallel; an array whose trailing dimensions hold no elements
// cannot be cut into rows and is refused before it is copied. The adjacency is built before the
// frame's own checks, so its faults are reported first.
#include "python/graph/graph_frame_class.h"

#include <fmt/format.h>

#include "common/pool.h"
#include "python/errors_to_pyerr.h"
#include "python/function.h"
#include "python/gil.h"
#include "python/numpy.h"

namespace velquarion::python {

namespace {

template <class T, int Dims>
std::expected<void, PyErr> require_trailing_elements(const ArrayView<T, Dims>& array, std::string_view name) {
  if (array.columns() * array.depth() == 0) {
    return std::unexpected(value_error_from_text(
        fmt::format("{} has no elements along its trailing dimensions, so it cannot be cut into rows", name)));
  }
  return {};
}

// Row-major arrays are copied in chunks of this many values, each by one thread, which also touches
// its pages of the copy first; column-major ones in blocks of this many rows, read down their
// contiguous columns.
constexpr std::size_t kCopyChunk = std::size_t{1} << 16;
constexpr std::size_t kColumnMajorRows = 64;

// The elements of a C- or Fortran-ordered array by logical index into `out`, row-major.
template <class T, int Dims, class Out>
std::expected<void, PyErr> copy_logical_order(const ArrayView<T, Dims>& array, std::span<Out> out) {
  if (array.is_c_contiguous()) {
    const auto values = VQ_TRY(array.row_major());
    parallel_for_chunks(values.size(), kCopyChunk, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        if constexpr (std::is_same_v<T, bool>) out[i] = values[i] != 0;
        else out[i] = values[i];
      }
    });
    return {};
  }
  if (!array.is_f_contiguous()) return std::unexpected(numpy_detail::not_contiguous_error());
  const std::size_t columns = array.columns();
  const std::size_t depth = array.depth();
  parallel_for_chunks(array.rows(), kColumnMajorRows, [&](std::size_t begin, std::size_t end) {
    for (std::size_t f = 0; f < depth; ++f) {
      for (std::size_t n = 0; n < columns; ++n) {
        for (std::size_t t = begin; t < end; ++t) out[(t * columns + n) * depth + f] = array.at(t, n, f);
      }
    }
  });
  return {};
}

template <class T>
std::expected<FlatRows<ArrayStorage<T>>, PyErr> frame_rows(const ArrayView<T, 2>& array, std::string_view name) {
  VQ_TRY_VOID(require_trailing_elements(array, name));
  auto rows = FlatRows<ArrayStorage<T>>::unfilled(array.rows(), array.columns());
  VQ_TRY_VOID(copy_logical_order(array, rows.values()));
  return rows;
}

template <class T>
std::expected<std::optional<FlatRows<ArrayStorage<T>>>, PyErr> optional_frame_rows(
    const std::optional<ArrayView<T, 2>>& array, std::string_view name) {
  if (!array) return std::optional<FlatRows<ArrayStorage<T>>>();
  return std::optional(VQ_TRY(frame_rows(*array, name)));
}

std::expected<std::optional<FlatCovariates>, PyErr> covariate_values(const std::optional<ArrayView<double, 3>>& array) {
  if (!array) return std::optional<FlatCovariates>();
  VQ_TRY_VOID(require_trailing_elements(*array, "covariates"));
  auto covariates = FlatCovariates::unfilled(array->rows(), array->columns(), array->depth());
  VQ_TRY_VOID(copy_logical_order(*array, covariates.values()));
  return std::optional(std::move(covariates));
}

}  // namespace

// g++ 16 false positive in from_numpy: destroying the optional covariates and weights it moved
// from reads their rows' pointers only when the optional is engaged.
#pragma GCC diagnostic push
#ifndef __clang__  // clang has no such warning
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
const ClassDefinition& GraphTemporalFrameClass::definition() {
  static const ClassDefinition definition = define_class<GraphTemporalFrameClass>(
      static_method<"from_numpy",
                    "(node_ids, timestamps, target, indptr, indices, data, horizon, frequency, covariates=None, "
                    "owner_mask=None, target_mask=None, imputed_mask=None, target_weights=None, covariate_roles=None)",
                    "Buffer-oriented constructor used by every Python graph-frame surface.">(
          [](std::vector<std::string> node_ids, std::vector<std::int64_t> timestamps, ArrayView<double, 2> target,
             std::vector<std::uint64_t> indptr, std::vector<std::uint64_t> indices, std::vector<double> data,
             std::uint64_t horizon, std::string frequency, std::optional<ArrayView<double, 3>> covariates,
             std::optional<std::vector<bool>> owner_mask, std::optional<ArrayView<bool, 2>> target_mask,
             std::optional<ArrayView<bool, 2>> imputed_mask, std::optional<ArrayView<double, 2>> target_weights,
             std::optional<std::vector<std::string>> covariate_roles)
              -> std::expected<ClassObject<GraphTemporalFrameClass>, PyErr> {
            auto target_rows = VQ_TRY(frame_rows(target, "target"));
            auto covariate_steps = VQ_TRY(covariate_values(covariates));
            auto target_mask_rows = VQ_TRY(optional_frame_rows(target_mask, "target_mask"));
            auto imputed_mask_rows = VQ_TRY(optional_frame_rows(imputed_mask, "imputed_mask"));
            auto weight_rows = VQ_TRY(optional_frame_rows(target_weights, "target_weights"));
            // The checks read every value: without the lock, where Ctrl-C stops them.
            auto frame = VQ_TRY(to_py_result(without_gil([&]() -> GeoStResult<GraphTemporalFrame> {
              auto adjacency = VQ_TRY(graph_frame_adjacency(std::move(indptr), std::move(indices), std::move(data),
                                                            node_ids.size()));
              return graph_frame_from_numpy(std::move(node_ids), std::move(timestamps), std::move(target_rows),
                                            std::move(covariate_steps), std::move(adjacency), horizon,
                                            std::move(frequency), std::move(owner_mask), std::move(target_mask_rows),
                                            std::move(imputed_mask_rows), std::move(weight_rows),
                                            std::move(covariate_roles));
            })));
            return ClassObject<GraphTemporalFrameClass>{std::move(frame)};
          }),
      getter<"node_ids">([](const GraphTemporalFrame& self) { return self.node_ids; }),
      getter<"horizon">([](const GraphTemporalFrame& self) { return self.horizon; }),
      getter<"frequency">([](const GraphTemporalFrame& self) { return self.frequency; }));
  return definition;
}
#pragma GCC diagnostic pop

}  // namespace velquarion::python
