// The Python class `WeightedEnsembleForecaster`: forecaster objects built in Python, each copied
// once into an owned member behind the forecaster interface, combined with fixed normalised
// weights. The class is thread-bound. Used by the registration table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/forecasting/ensemble/weighted_ensemble.h"
#include "python/class_object.h"
#include "python/convert.h"

namespace velquarion::python {

// The ensemble with the fit / predict / metadata shape the method group calls. A fit refits copies
// of the members of positive weight, on the pool, and installs them only when every one has
// fitted; the first failure in member order is returned, and a failed or stopped fit leaves every
// member as it was.
struct WeightedEnsembleValue {
  WeightedEnsemble model;

  explicit WeightedEnsembleValue(WeightedEnsemble ensemble) : model(std::move(ensemble)) {}
  // A copy holds copies of the members' forecasters, each made by its member's own copy: what a
  // fit of the class trains aside.
  WeightedEnsembleValue(const WeightedEnsembleValue& other);
  WeightedEnsembleValue(WeightedEnsembleValue&&) = default;
  WeightedEnsembleValue& operator=(WeightedEnsembleValue&&) = default;

  Result<void, CoreError> fit(const ForecastFrame& frame);
  Result<ForecastResult, CoreError> predict(std::uint64_t horizon) const {
    return weighted_ensemble_predict(model, horizon);
  }
  JsonValue metadata() const { return weighted_ensemble_metadata(model); }
};

struct WeightedEnsembleForecasterClass : ClassTag<WeightedEnsembleForecasterClass, WeightedEnsembleValue> {
  static constexpr std::string_view name = "WeightedEnsembleForecaster";
  static constexpr std::string_view unsendable_name = "_native::NativeWeightedEnsembleForecaster";
  static const ClassDefinition& definition();
};

// One (name, model, weight) tuple of the `members` argument; the model object is held.
struct EnsembleMemberSpec {
  std::string name;
  PyRef model;
  double weight = 0.0;
};

template <>
struct FromPython<EnsembleMemberSpec> {
  static Converted<EnsembleMemberSpec> convert(PyObject* object) {
    auto items = FromPython<std::tuple<std::string, PyObject*, double>>::convert(object);
    if (!items) return std::unexpected(std::move(items).error());
    auto& [name, model, weight] = *items;
    return EnsembleMemberSpec{std::move(name), PyRef::borrow(model), weight};
  }
};

}  // namespace velquarion::python
