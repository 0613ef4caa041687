// The spatial regression classes (see spatial_regressors.h): arguments are copied out of Python
// before the interpreter lock is released for the fit, prediction, save and load.
#include "python/spatial/spatial_regressors.h"

#include <fmt/format.h>

#include "python/errors_to_pyerr.h"
#include "python/file_path.h"
#include "python/function.h"
#include "python/gil.h"
#include "python/spatial/geo_record_classes.h"
#include "spatial_econ/estimators.h"
#include "spatial_econ/model_artifact.h"
#include "spatial_econ/prediction.h"

namespace velquarion::python {
namespace {

using Rows = std::vector<std::vector<double>>;
// Shortens the return types of the methods below, which report failure as a PyErr value rather
// than by throwing.
template <class T>
using PyResult = std::expected<T, PyErr>;

// The gate in front of each method that needs a trained model. It returns a pointer because
// std::expected cannot hold a reference. The pointer leads into `self`, so it is good only while
// that model stays in place.
template <class C>
PyResult<const SpatialRegressionModel*> fitted(const SpatialRegressorState& self) {
  if (!self.model) return std::unexpected(runtime_error_from_text(fmt::format("{} is not fitted", C::name)));
  return &*self.model;
}

// The members every spatial regression class shares, for the class tag C.
template <class C>
ClassDefinition spatial_regressor_definition() {
  using S = SpatialRegressorState;
  // The tag C supplies the class name and the model kind, while the state type is the same for
  // each class. A change to a method here reaches all four classes.
  return define_class<C>(
      constructor<"(backend=None)">([](std::optional<std::string> backend) {
        // The model starts empty, and None for the backend becomes "cpu".
        return S{std::nullopt, backend ? *std::move(backend) : std::string("cpu")};
      }),
      method<"fit", "(x, y, spatial_weights)">(
          [](S& self, Rows x, std::vector<double> y, Ref<SpatialWeightsClass> spatial_weights) -> PyResult<void> {
            // The weights belong to a Python object and are copied while the lock is held. The
            // backend is copied too, so the fit reads nothing from `self` while other threads can
            // run.
            const SpatialWeights weights = *spatial_weights;
            const std::optional<std::string> backend = self.requested_backend;
            // The lambda moves x and y away, so it can be run only once.
            auto model = VQ_TRY(to_py_result(without_gil(
                [&] { return fit_spatial_regression(C::kind, std::move(x), std::move(y), weights, backend); })));
            // Reached only after a successful fit. If a refit fails, the macro has already
            // returned and the earlier model is still there.
            self.model = std::move(model);
            return {};
          }),
      method<"predict", "(x, spatial_weights)">(
          [](const S& self, Rows x, Ref<SpatialWeightsClass> spatial_weights) -> PyResult<std::vector<double>> {
            // Checked before the weights are copied, so an unfitted object fails without that
            // cost.
            const SpatialRegressionModel* model = VQ_TRY(fitted<C>(self));
            const SpatialWeights weights = *spatial_weights;
            return to_py_result(without_gil([&] { return predict_spatial_regression(*model, std::move(x), weights); }));
          }),
      method<"diagnostics_json">([](const S& self) -> PyResult<std::string> {
        // Turning the diagnostics into text reports no error of its own, so the result is returned
        // without `to_py_result`.
        const auto* model = VQ_TRY(fitted<C>(self));
        return without_gil([&] { return spatial_diagnostics_to_json(model->diagnostics); });
      }),
      method<"coefficients">(
          [](const S& self) -> PyResult<std::vector<double>> { return VQ_TRY(fitted<C>(self))->coefficients; }),
      method<"durbin_coefficients">([](const S& self) -> PyResult<std::vector<double>> {
        // Offered by each of the classes, not just the Durbin one; it returns the list the model
        // holds, whatever its kind.
        return VQ_TRY(fitted<C>(self))->durbin_coefficients;
      }),
      method<"intercept">([](const S& self) -> PyResult<double> { return VQ_TRY(fitted<C>(self))->intercept; }),
      method<"backend">([](const S& self) { return self.model ? self.model->backend.selected : self.requested_backend; }),
      method<"save", "(path)">([](const S& self, FilePath path) -> PyResult<void> {
        const SpatialRegressionModel* model = VQ_TRY(fitted<C>(self));
        VQ_TRY_VOID(to_py_result(without_gil([&] { return save_spatial_regression_model(*model, path.path.string()); })));
        return {};
      }),
      class_method<"load", "(path)">([](FilePath path) -> PyResult<ClassObject<C>> {
        // The kind is known only after the whole artifact has been read, so a damaged file is
        // reported before a mismatch of kinds.
        auto model = VQ_TRY(to_py_result(without_gil([&] { return load_spatial_regression_model(path.path.string()); })));
        // Without this check, an artifact saved by one class could be opened under another, and
        // its coefficients would be read as those of the wrong model. The error names both kinds.
        if (model.kind != C::kind) {
          return std::unexpected(value_error_from_text(fmt::format("artifact contains {}, but {} requires {}",
                                                                   spatial_model_kind_name(model.kind), C::name,
                                                                   spatial_model_kind_name(C::kind))));
        }
        // Copied before the model is moved on the next line; read afterwards, the string could be
        // empty.
        std::string backend = model.backend.selected;
        // The backend from the artifact also becomes the requested one, so a later `fit` on the
        // loaded object asks for it instead of "cpu".
        return ClassObject<C>{S{std::move(model), std::move(backend)}};
      }));
}

}  // namespace

// Each class keeps a static definition of its own, built on first use from the shared template.
const ClassDefinition& SpatialLagRegressorClass::definition() {
  static const ClassDefinition definition = spatial_regressor_definition<SpatialLagRegressorClass>();
  return definition;
}
const ClassDefinition& SpatialErrorRegressorClass::definition() {
  static const ClassDefinition definition = spatial_regressor_definition<SpatialErrorRegressorClass>();
  return definition;
}
const ClassDefinition& SpatialDurbinRegressorClass::definition() {
  static const ClassDefinition definition = spatial_regressor_definition<SpatialDurbinRegressorClass>();
  return definition;
}
// The template argument must be the class itself: it decides the kind that is fitted, the kind
// `load` accepts and the name in error texts. Another class's tag would give the wrong model under
// this name.
const ClassDefinition& SpatialTwoStageLeastSquaresClass::definition() {
  static const ClassDefinition definition = spatial_regressor_definition<SpatialTwoStageLeastSquaresClass>();
  return definition;
}

}  // namespace velquarion::python
