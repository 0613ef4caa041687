// The Python classes `ForecastFrame` and `ForecastResult`, the two values every forecaster class
// takes and returns. Other classes take a frame as `Ref<ForecastFrameClass>` and hand back a result
// as `ClassObject<ForecastResultClass>`.
#pragma once

#include <string_view>

#include "core/forecasting/frame.h"
#include "core/forecasting/result.h"
#include "python/class_object.h"

namespace velquarion::python {

struct ForecastFrameClass : ClassTag<ForecastFrameClass, ForecastFrame> {
  static constexpr std::string_view name = "ForecastFrame";
  static const ClassDefinition& definition();
};

struct ForecastResultClass : ClassTag<ForecastResultClass, ForecastResult> {
  static constexpr std::string_view name = "ForecastResult";
  static const ClassDefinition& definition();
};

// The frame copy that model copies share: rows with covariates, frequency and metadata.
inline ForecastFrame clone_forecast_frame(const ForecastFrame& frame) { return frame; }

}  // namespace velquarion::python
