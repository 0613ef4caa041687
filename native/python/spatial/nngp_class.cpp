// The class of nngp_class.h: construction (kernel name, then backend and settings), the two fits
// and predicts with the lock released on copied arrays, and the settings as JSON. A fit trains an
// unfitted copy and installs it once the lock is back, so a stopped fit changes nothing.
#include "python/spatial/nngp_class.h"

#include <string>
#include <tuple>
#include <vector>

#include "json/value.h"
#include "python/errors_to_pyerr.h"
#include "python/fit_aside.h"
#include "python/function.h"
#include "python/gil.h"
#include "python/spatial/coordinate_arrays.h"

namespace velquarion::python {
namespace {

using Rows = std::vector<std::vector<double>>;
using PredictionTuple = std::tuple<std::vector<double>, std::vector<double>, std::vector<std::vector<std::size_t>>>;

// Turns a list of predictions into three parallel lists: means, variances and neighbour indices.
// Position i in each belongs to the same target, so all three must grow together in the loop.
PredictionTuple prediction_tuple(std::vector<NngpPrediction> predictions) {
  PredictionTuple out;
  // The names are references to the tuple's own elements, so filling them fills `out`. Without the
  // ampersand the lists would go into a copy and `out` would be returned empty.
  auto& [means, variances, neighbors] = out;
  means.reserve(predictions.size());
  variances.reserve(predictions.size());
  neighbors.reserve(predictions.size());
  for (auto& p : predictions) {
    means.push_back(p.mean);
    variances.push_back(p.variance);
    // The index list is moved out of the prediction, which is why the loop variable is not const.
    neighbors.push_back(std::move(p.neighbors));
  }
  return out;
}

// Nine keys, one for each constructor argument except `backend`, which has a method of its own.
// The kernel is written from the parsed enumerator, not from the text the caller passed.
std::string config_text(const CovarianceModelConfig& c) {
  JsonValue out = JsonValue::object();
  out.set("anisotropy_angle_degrees", c.anisotropy_angle_degrees);
  out.set("anisotropy_scaling", c.anisotropy_scaling);
  out.set("brute_force_threshold", static_cast<std::uint64_t>(c.brute_force_threshold));
  out.set("duplicate_tolerance", c.duplicate_tolerance);
  out.set("kernel", covariance_kernel_name(c.kernel));
  out.set("n_neighbors", static_cast<std::uint64_t>(c.n_neighbors));
  out.set("nugget", c.nugget);
  out.set("range", c.range);
  out.set("sill", c.sill);
  std::string text;
  JsonWriter writer(text, JsonStyle::Compact);
  write_json_value(writer, out);
  return text;
}

}  // namespace

// The function-local static is built on the first call, with thread-safe initialisation, and the
// same object is returned from then on.
const ClassDefinition& NearestNeighborGPRegressorClass::definition() {
  static const ClassDefinition definition = define_class<NearestNeighborGPRegressorClass>(
      constructor<"(kernel=\"exponential\", range=1.0, sill=1.0, nugget=1.0e-6, n_neighbors=16, "
                  "anisotropy_angle_degrees=0.0, anisotropy_scaling=1.0, brute_force_threshold=2048, "
                  "duplicate_tolerance=0.0, backend=\"cpu\")">(
          [](std::string kernel, double range, double sill, double nugget, std::uint64_t n_neighbors,
             double anisotropy_angle_degrees, double anisotropy_scaling, std::uint64_t brute_force_threshold,
             double duplicate_tolerance, std::string backend) -> std::expected<NearestNeighborGpModel, PyErr> {
            // The kernel name is parsed first, so an unknown kernel is reported before any fault
            // in the numbers or the backend.
            const CovarianceKernel parsed = VQ_TRY(to_py_result(parse_covariance_kernel(kernel)));
            // Filled by position, and the order is not that of the Python signature: `n_neighbors`
            // comes after the two anisotropy values here. Sill also stands before nugget, the
            // reverse of `KrigingSettings`, and swapping those two doubles would still compile.
            const CovarianceModelConfig config{parsed,         range, sill, nugget, anisotropy_angle_degrees,
                                               anisotropy_scaling, n_neighbors, brute_force_threshold,
                                               duplicate_tolerance};
            return to_py_result(NearestNeighborGpModel::create(config, backend));
          }),
      method<"fit", "(coords, y)">(
          [](NearestNeighborGpModel& self, ArrayView<double, 2> coords,
             ArrayView<double, 1> y) -> std::expected<void, PyErr> {
            // The array views refer to memory that Python owns, so both are turned into C++
            // vectors while the lock is still held.
            const auto points = VQ_TRY(coordinate_pairs_from_array(coords));
            const auto targets = VQ_TRY(values_from_array(y));
            // The lambda has to train `fresh`, never `self`. Training `self` would expose a
            // half-finished model to other Python threads and lose the earlier fit on failure.
            return fit_aside(
                self, [&](NearestNeighborGpModel& fresh) { return fresh.fit(points, targets); }, self.unfitted());
          }),
      method<"fit_from_distance_matrix", "(distances, y)">(
          [](NearestNeighborGpModel& self, ArrayView<double, 2> distances,
             ArrayView<double, 1> y) -> std::expected<void, PyErr> {
            // The label handed to the converter is "distance_matrix", while the Python keyword is
            // `distances`.
            const Rows rows = VQ_TRY(float64_rows_from_2d_array(std::move(distances), "distance_matrix"));
            const auto targets = VQ_TRY(values_from_array(y));
            // Follows the same path as `fit`, starting from an unfitted copy, so nothing from an
            // earlier fit on coordinates is carried over.
            return fit_aside(
                self, [&](NearestNeighborGpModel& fresh) { return fresh.fit_from_distance_matrix(rows, targets); },
                self.unfitted());
          }),
      method<"predict", "(coords)">(
          [](const NearestNeighborGpModel& self, ArrayView<double, 2> coords) -> std::expected<PredictionTuple, PyErr> {
            const auto points = VQ_TRY(coordinate_pairs_from_array(coords));
            // `to_py_result` is called inside the lambda, so turning an error into a PyErr also
            // happens without the lock. Nothing in there may touch a Python object; the result
            // tuple is built after the lock is back.
            auto predictions = VQ_TRY(without_gil([&] { return to_py_result(self.predict(points)); }));
            return prediction_tuple(std::move(predictions));
          }),
      method<"predict_from_distance_matrix", "(distances)">(
          [](const NearestNeighborGpModel& self,
             ArrayView<double, 2> distances) -> std::expected<PredictionTuple, PyErr> {
            // The rows are a full copy of the array, so its memory use doubles for the length of
            // the call.
            const Rows rows = VQ_TRY(float64_rows_from_2d_array(std::move(distances), "distance_matrix"));
            auto predictions =
                VQ_TRY(without_gil([&] { return to_py_result(self.predict_from_distance_matrix(rows)); }));
            return prediction_tuple(std::move(predictions));
          }),
      method<"config_json">([](const NearestNeighborGpModel& self) { return config_text(self.config()); }),
      method<"backend">([](const NearestNeighborGpModel& self) { return self.backend().selected; }),
      method<"uses_precomputed_distances">(
          [](const NearestNeighborGpModel& self) { return self.uses_precomputed_distances(); }));
  return definition;
}

}  // namespace velquarion::python
