// The Python class `KrigingForecaster`: a panel of series at planar points, each forecast by
// kriging the other series; fitted on a `ForecastFrame`, predicting a `ForecastResult`.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/forecasting/local/kriging_forecaster.h"
#include "python/class_object.h"

namespace velquarion::python {

// The `coordinates` argument of both kriging forecaster classes: (series id, x, y) tuples, held by
// series id; a repeated series keeps its last pair.
using CoordinateTuple = std::tuple<std::string, double, double>;
KrigingCoordinates coordinate_map(std::vector<CoordinateTuple> coordinates);

struct KrigingForecasterClass : ClassTag<KrigingForecasterClass, KrigingForecaster> {
  static constexpr std::string_view name = "KrigingForecaster";
  static const ClassDefinition& definition();
};

}  // namespace velquarion::python
