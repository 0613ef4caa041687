// The Python class `SpatialPiecewiseKrigingForecaster`: a piecewise-linear seasonal model over a
// panel of series at planar points, extended by kriging its residuals, kriging chosen covariates,
// or both; fitted on a `ForecastFrame`, predicting a `ForecastResult` with detail rows.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/forecasting/spatial_piecewise/prediction.h"
#include "python/class_object.h"

namespace velquarion::python {

// The core forecaster in the shape of the shared forecaster method group.
struct SpatialPiecewiseKrigingValue {
  SpatialPiecewiseKrigingForecaster forecaster;

  Result<void, CoreError> fit(const ForecastFrame& frame) { return fit_spatial_piecewise_kriging(forecaster, frame); }
  Result<ForecastResult, CoreError> predict(std::uint64_t horizon) const {
    return predict_spatial_piecewise_kriging(forecaster, horizon);
  }
  JsonValue metadata() const { return spatial_piecewise_kriging_metadata(forecaster); }
};

struct SpatialPiecewiseKrigingForecasterClass
    : ClassTag<SpatialPiecewiseKrigingForecasterClass, SpatialPiecewiseKrigingValue> {
  static constexpr std::string_view name = "SpatialPiecewiseKrigingForecaster";
  static const ClassDefinition& definition();
};

}  // namespace velquarion::python
