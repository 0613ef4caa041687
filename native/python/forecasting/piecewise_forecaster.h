// The Python class `PiecewiseLinearSeasonalForecaster`: its 49-argument constructor, fit, predict
// with per-call future inputs, the JSON exports and the artifact text. Also what the ensemble and
// the backtester take from it: the member handle and the deep copy of the held model.
#pragma once

#include <string_view>

#include "core/forecasting/piecewise/forecaster.h"
#include "python/member_handle.h"

namespace velquarion::python {

struct PiecewiseLinearSeasonalForecasterClass
    : ClassTag<PiecewiseLinearSeasonalForecasterClass, PiecewiseLinearSeasonalForecaster> {
  static constexpr std::string_view name = "PiecewiseLinearSeasonalForecaster";
  static const ClassDefinition& definition();
};

inline auto extract_piecewise_linear_seasonal_forecaster_handle(PyObject* o) {
  return extract_member_handle<PiecewiseLinearSeasonalForecasterClass>(o);
}
// Settings, training frame and fitted series are plain values, so a copy shares nothing.
inline PiecewiseLinearSeasonalForecaster clone_piecewise_linear_seasonal_forecaster(
    const PiecewiseLinearSeasonalForecaster& model) {
  return model;
}

}  // namespace velquarion::python
