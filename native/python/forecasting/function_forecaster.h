// A core forecaster driven by free functions, in the fit / predict / metadata shape the shared
// forecaster method group calls; the Python forecaster classes over such models hold one.
#pragma once

#include <cstdint>

#include "core/forecasting/forecaster.h"

namespace velquarion::python {

template <class Model, auto fit_model, auto predict_model, auto describe_model>
struct FunctionForecaster {
  Model model;

  Result<void, CoreError> fit(const ForecastFrame& frame) { return fit_model(model, frame); }
  Result<ForecastResult, CoreError> predict(std::uint64_t horizon) const { return predict_model(model, horizon); }
  JsonValue metadata() const { return describe_model(model); }
};

}  // namespace velquarion::python
