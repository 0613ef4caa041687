// GraphTemporalFrame (see graph_frame_class.h). Arrays are read in signature order; an array whose
// trailing dimensions hold no elements cannot be cut into rows and is refused before anything is
// copied. The adjacency is built before the frame's own checks, so its faults are reported first.
#include "python/graph/graph_frame_class.h"

#include <fmt/format.h>

#include "python/errors_to_pyerr.h"
#include "python/function.h"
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

std::expected<GeoStRows, PyErr> float_rows(ArrayView<double, 2> array, std::string_view name) {
  VQ_TRY_VOID(require_trailing_elements(array, name));
  return float64_rows_from_2d_array(std::move(array), name);
}

template <class T>
std::expected<std::optional<T>, PyErr> optional_rows(
    std::optional<ArrayView<typename T::value_type::value_type, 2>> array, std::string_view name) {
  if (!array) return std::optional<T>();
  VQ_TRY_VOID(require_trailing_elements(*array, name));
  if constexpr (std::is_same_v<typename T::value_type::value_type, bool>) {
    return std::optional<T>(VQ_TRY(bool_rows_from_2d_array(std::move(*array), name)));
  } else {
    return std::optional<T>(VQ_TRY(float64_rows_from_2d_array(std::move(*array), name)));
  }
}

// [time][node][feature] by logical index, whatever the storage order.
std::expected<std::optional<std::vector<GeoStRows>>, PyErr> covariate_rows(std::optional<ArrayView<double, 3>> array) {
  if (!array) return std::optional<std::vector<GeoStRows>>();
  VQ_TRY_VOID(require_trailing_elements(*array, "covariates"));
  if (!array->is_c_contiguous() && !array->is_f_contiguous()) return std::unexpected(numpy_detail::not_contiguous_error());
  std::vector<GeoStRows> steps(array->rows());
  for (std::size_t t = 0; t < steps.size(); ++t) {
    steps[t].resize(array->columns());
    for (std::size_t n = 0; n < array->columns(); ++n) {
      auto& entry = steps[t][n];
      entry.resize(array->depth());
      for (std::size_t f = 0; f < entry.size(); ++f) entry[f] = array->at(t, n, f);
    }
  }
  return std::optional<std::vector<GeoStRows>>(std::move(steps));
}

}  // namespace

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
            GeoStRows target_rows = VQ_TRY(float_rows(std::move(target), "target"));
            auto covariate_steps = VQ_TRY(covariate_rows(std::move(covariates)));
            auto target_mask_rows = VQ_TRY(optional_rows<GeoStMaskRows>(std::move(target_mask), "target_mask"));
            auto imputed_mask_rows = VQ_TRY(optional_rows<GeoStMaskRows>(std::move(imputed_mask), "imputed_mask"));
            auto weight_rows = VQ_TRY(optional_rows<GeoStRows>(std::move(target_weights), "target_weights"));
            auto adjacency = VQ_TRY(to_py_result(graph_frame_adjacency(std::move(indptr), std::move(indices),
                                                                        std::move(data), node_ids.size())));
            auto frame = VQ_TRY(to_py_result(graph_frame_from_numpy(std::move(node_ids), std::move(timestamps), std::move(target_rows),
                                                std::move(covariate_steps), std::move(adjacency), horizon,
                                                std::move(frequency), std::move(owner_mask),
                                                std::move(target_mask_rows), std::move(imputed_mask_rows),
                                                std::move(weight_rows), std::move(covariate_roles))));
            return ClassObject<GraphTemporalFrameClass>{std::move(frame)};
          }),
      getter<"node_ids">([](const GraphTemporalFrame& self) { return self.node_ids; }),
      getter<"horizon">([](const GraphTemporalFrame& self) { return self.horizon; }),
      getter<"frequency">([](const GraphTemporalFrame& self) { return self.frequency; }));
  return definition;
}

}  // namespace velquarion::python
