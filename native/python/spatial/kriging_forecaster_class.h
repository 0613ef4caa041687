// The Python class `KrigingForecaster`: a panel of series at planar points, each forecast by
// kriging the other series; fitted on a `ForecastFrame`, predicting a `ForecastResult`.
#pragma once

#include <string_view>

#include "core/forecasting/local/kriging_forecaster.h"
#include "python/class_object.h"

namespace velquarion::python {

struct KrigingForecasterClass : ClassTag<KrigingForecasterClass, KrigingForecaster> {
  static constexpr std::string_view name = "KrigingForecaster";
  static const ClassDefinition& definition();
};

}  // namespace velquarion::python
