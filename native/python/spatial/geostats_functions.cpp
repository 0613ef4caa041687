// The geostatistics module functions: the empirical semivariogram, directed lane distances,
// deterministic neighbours and the weighted fit of covariance kernels to semivariogram bins. Arrays
// and bin dicts are copied first; the operations run with the interpreter lock released.
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/memory.h"
#include "geostats/neighbors.h"
#include "geostats/semivariogram.h"
#include "json/value.h"
#include "python/errors_to_pyerr.h"
#include "python/function.h"
#include "python/gil.h"
#include "python/spatial/coordinate_arrays.h"

namespace velquarion::python {
namespace {

// The five keys a bin is read by, in the order they are read and reported missing.
constexpr std::array<const char*, 5> kBinKeys = {"lag_start", "lag_end", "lag_center", "semivariance", "pair_count"};

// A bin dict's values under the five keys, absent where the dict lacks the key. Only these keys
// are converted: other keys are ignored whatever their value.
struct Bin {
  std::array<std::optional<double>, 5> fields;
};

std::optional<std::string_view> name_of(const std::optional<std::string>& backend) {
  if (!backend) return std::nullopt;
  return std::string_view(*backend);
}

// Truncation toward zero, clamped to the unsigned range; NaN counts as 0.
std::uint64_t pair_count_of(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

std::expected<std::vector<SemivariogramBin>, PyErr> semivariogram_rows_from_dicts(const std::vector<Bin>& dicts) {
  std::vector<SemivariogramBin> rows;
  rows.reserve(dicts.size());
  for (const Bin& dict : dicts) {
    double fields[5];
    for (std::size_t i = 0; i < kBinKeys.size(); ++i) {
      if (!dict.fields[i])
        return std::unexpected(
            PyErr::lazy(ExceptionKind::ValueError, fmt::format("variogram bin missing {}", kBinKeys[i])));
      fields[i] = *dict.fields[i];
    }
    rows.push_back({fields[0], fields[1], fields[2], fields[3], pair_count_of(fields[4])});
  }
  return rows;
}

// An n × n matrix that could never be held, as the native rows and then as the caller's lists of
// floats (four times their size), is refused up front: its rows are allocated one by one, so the
// shortage would otherwise surface late, as an allocation fault, a MemoryError after the whole
// matrix was computed, or the system's out-of-memory killer.
std::expected<void, PyErr> check_lane_matrix_size(std::size_t n) {
  ByteEstimate bytes;
  bytes.add(n, sizeof(std::vector<double>) + kHeapBlockBytes + python_tuple_bytes(0))
      .add(static_cast<unsigned __int128>(n) * n, sizeof(double) + kPythonFloatBytes);
  if (!bytes.fits())
    return std::unexpected(PyErr::lazy(
        ExceptionKind::ValueError,
        fmt::format("invalid input: a directional lane distance matrix of {} lanes is too large to allocate", n)));
  return {};
}

}  // namespace

// A bin dict: a value of a known key that is not a number is refused naming the key (the
// argument's name is added by the caller), in the class the float conversion raised.
template <>
struct FromPython<Bin> {
  static Converted<Bin> convert(PyObject* object) {
    if (!PyDict_Check(object)) return std::unexpected(downcast_type_error(object, "dict"));
    Bin bin;
    for (std::size_t i = 0; i < kBinKeys.size(); ++i) {
      PyObject* found = PyDict_GetItemString(object, kBinKeys[i]);
      if (found == nullptr) continue;
      PyRef hold = PyRef::borrow(found);
      auto value = FromPython<double>::convert(found);
      if (!value) return std::unexpected(keyed_error(kBinKeys[i], std::move(value).error()));
      bin.fields[i] = *value;
    }
    return bin;
  }

  static PyErr keyed_error(const char* key, PyErr error) {
    for (ExceptionKind kind : {ExceptionKind::TypeError, ExceptionKind::OverflowError, ExceptionKind::ValueError}) {
      if (!error.is_exactly(kind)) continue;
      PyRef exception = std::move(error).into_exception();
      return PyErr::lazy(kind, fmt::format("{}: {}", key, object_text(exception.get(), "")));
    }
    return error;
  }
};

VQ_MODULE_FUNCTION(geostats_empirical_semivariogram_value,
                   "(coords, values, bin_count=12, max_distance=None, anisotropy_angle_degrees=0.0, "
                   "anisotropy_scaling=1.0, backend=None)",
                   [](ArrayView<double, 2> coords, ArrayView<double, 1> values, std::uint64_t bin_count,
                      std::optional<double> max_distance, double anisotropy_angle_degrees, double anisotropy_scaling,
                      std::optional<std::string> backend) -> std::expected<std::string, PyErr> {
                     const auto points = VQ_TRY(coordinate_pairs_from_array(coords));
                     const auto copied = VQ_TRY(values_from_array(values));
                     return without_gil([&]() -> std::expected<std::string, PyErr> {
                       const auto bins = VQ_TRY(to_py_result(
                           empirical_semivariogram(points, copied, bin_count, max_distance, anisotropy_angle_degrees,
                                                   anisotropy_scaling, name_of(backend))));
                       return semivariogram_rows_json(bins);
                     });
                   });

VQ_MODULE_FUNCTION(geostats_directional_lane_distance_matrix_value,
                   "(lanes, mode=\"forward\", origin_weight=1.0, destination_weight=1.0)",
                   [](ArrayView<double, 2> lanes, std::string mode, double origin_weight,
                      double destination_weight) -> std::expected<std::vector<std::vector<double>>, PyErr> {
                     const auto rows = VQ_TRY(fixed_rows_from_array<4>(
                         lanes, "directed lanes must have shape (n, 4): [O_LAT, O_LNG, D_LAT, D_LNG]"));
                     const auto parsed = VQ_TRY(to_py_result(parse_directional_lane_distance_mode(mode)));
                     VQ_TRY(check_lane_matrix_size(rows.size()));
                     std::vector<DirectedLane> directed;
                     directed.reserve(rows.size());
                     for (const auto& row : rows) directed.push_back({row[0], row[1], row[2], row[3]});
                     return without_gil([&] {
                       return to_py_result(build_directional_lane_distance_matrix(directed, parsed, origin_weight,
                                                                                    destination_weight));
                     });
                   });

VQ_MODULE_FUNCTION(geostats_deterministic_neighbors_value, "(coords, targets, k, backend=None)",
                   [](ArrayView<double, 2> coords, ArrayView<double, 2> targets, std::uint64_t k,
                      std::optional<std::string> backend) -> std::expected<std::vector<std::vector<std::size_t>>, PyErr> {
                     const auto points = VQ_TRY(coordinate_pairs_from_array(coords));
                     const auto queries = VQ_TRY(coordinate_pairs_from_array(targets, "targets"));
                     return without_gil(
                         [&] { return to_py_result(deterministic_neighbors(points, queries, k, name_of(backend))); });
                   });

VQ_MODULE_FUNCTION(geostats_fit_variogram_wls_value,
                   "(bins, kernels, range_candidates, sill_candidates, nugget_candidates, backend=None)",
                   [](std::vector<Bin> bins, std::vector<std::string> kernels, std::vector<double> range_candidates,
                      std::vector<double> sill_candidates, std::vector<double> nugget_candidates,
                      std::optional<std::string> backend) -> std::expected<std::string, PyErr> {
                     const auto rows = VQ_TRY(semivariogram_rows_from_dicts(bins));
                     std::vector<CovarianceKernel> parsed;
                     parsed.reserve(kernels.size());
                     for (const auto& name : kernels) parsed.push_back(VQ_TRY(to_py_result(parse_covariance_kernel(name))));
                     const VariogramWlsFit fit = VQ_TRY(without_gil([&] {
                       return to_py_result(fit_variogram_wls(rows, parsed, range_candidates, sill_candidates,
                                                               nugget_candidates, name_of(backend)));
                     }));
                     JsonValue result = JsonValue::object();
                     result.set("kernel", covariance_kernel_name(fit.kernel));
                     result.set("range", fit.range);
                     result.set("sill", fit.sill);
                     result.set("nugget", fit.nugget);
                     result.set("weighted_sse", fit.weighted_sse);
                     std::string out;
                     JsonWriter writer(out, JsonStyle::Compact);
                     write_json_value(writer, result);
                     return out;
                   });

}  // namespace velquarion::python
