// The classes of window_forecaster_classes.h: the backend resolved for training and the dense
// layer first, then the model's own checks.
#include "python/neural/window_forecaster_classes.h"

#include <cstdint>
#include <optional>
#include <string>

#include "python/errors_to_pyerr.h"
#include "python/forecasting/statistical_forecasters.h"
#include "python/neural/settings.h"

namespace velquarion::python {
namespace {

// Passing both operations as one list sends the request down the multi-operation path of
// neural_backend_selection, so a single BackendSelection has to serve training and the dense layer
// alike. Both constructors below go through here and thus resolve a given name in the same way.
std::expected<BackendSelection, PyErr> window_backend(const std::optional<std::string>& backend) {
  return neural_backend_selection(backend, {AcceleratorOperation::TanhMlpTraining, AcceleratorOperation::Dense});
}

}  // namespace

const ClassDefinition& NBeatsForecasterClass::definition() {
  // A function-local static, so the definition is built on the first call and later calls return
  // the same object. The signature text and the lambda's parameters list the same arguments in the
  // same order; change them together.
  static const ClassDefinition definition = define_forecaster_class<NBeatsForecasterClass>(
      constructor<"(input_size=8, hidden_size=16, epochs=80, learning_rate=0.01, backend=None)">(
          [](std::uint64_t input_size, std::uint64_t hidden_size, std::uint64_t epochs, double learning_rate,
             std::optional<std::string> backend) -> std::expected<NBeatsForecasterValue, PyErr> {
            // VQ_TRY returns early, so when the backend and a numeric setting are both bad, the
            // caller sees the backend's error.
            BackendSelection selection = VQ_TRY(window_backend(backend));
            auto model =
                VQ_TRY(to_py_result(nbeats_new(input_size, hidden_size, epochs, learning_rate, std::move(selection))));
            return NBeatsForecasterValue{std::move(model)};
          }));
  return definition;
}

const ClassDefinition& NHiTSForecasterClass::definition() {
  static const ClassDefinition definition = define_forecaster_class<NHiTSForecasterClass>(
      constructor<"(input_size=12, hidden_size=16, epochs=80, learning_rate=0.01, pooling_size=2, backend=None)">(
          [](std::uint64_t input_size, std::uint64_t hidden_size, std::uint64_t epochs, double learning_rate,
             std::uint64_t pooling_size,
             std::optional<std::string> backend) -> std::expected<NHiTSForecasterValue, PyErr> {
            BackendSelection selection = VQ_TRY(window_backend(backend));
            // The selection is moved into the model and must not be read afterwards.
            auto model = VQ_TRY(to_py_result(
                nhits_new(input_size, hidden_size, epochs, learning_rate, pooling_size, std::move(selection))));
            return NHiTSForecasterValue{std::move(model)};
          }));
  return definition;
}

}  // namespace velquarion::python
