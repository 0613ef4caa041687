// The Python classes `NBeatsForecaster` and `NHiTSForecaster`: one window network over every series
// of a `ForecastFrame`, fitted and forecast through the shared forecaster method group.
#pragma once

#include <string_view>

#include "neural/window/window_forecasters.h"
#include "python/class_object.h"
#include "python/forecasting/function_forecaster.h"

namespace velquarion::python {

using NBeatsForecasterValue =
    FunctionForecaster<NBeatsForecaster, &nbeats_fit, &nbeats_predict, &nbeats_metadata_json>;
using NHiTSForecasterValue = FunctionForecaster<NHiTSForecaster, &nhits_fit, &nhits_predict, &nhits_metadata_json>;

struct NBeatsForecasterClass : ClassTag<NBeatsForecasterClass, NBeatsForecasterValue> {
  static constexpr std::string_view name = "NBeatsForecaster";
  static const ClassDefinition& definition();
};
struct NHiTSForecasterClass : ClassTag<NHiTSForecasterClass, NHiTSForecasterValue> {
  static constexpr std::string_view name = "NHiTSForecaster";
  static const ClassDefinition& definition();
};

}  // namespace velquarion::python
