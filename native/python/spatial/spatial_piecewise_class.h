// The Python class `SpatialPiecewiseKrigingForecaster`: a piecewise-linear seasonal model over a
// panel of series at planar points, extended by kriging its residuals, kriging chosen covariates,
// or both; fitted on a `ForecastFrame`, predicting a `ForecastResult` with detail rows.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/forecasting/spatial_piecewise/prediction.h"
#include "python/class_object.h"
#include "python/forecasting/function_forecaster.h"

namespace velquarion::python {

using SpatialPiecewiseKrigingValue =
    FunctionForecaster<SpatialPiecewiseKrigingForecaster, &fit_spatial_piecewise_kriging,
                       &predict_spatial_piecewise_kriging, &spatial_piecewise_kriging_metadata>;

struct SpatialPiecewiseKrigingForecasterClass
    : ClassTag<SpatialPiecewiseKrigingForecasterClass, SpatialPiecewiseKrigingValue> {
  static constexpr std::string_view name = "SpatialPiecewiseKrigingForecaster";
  static const ClassDefinition& definition();
};

}  // namespace velquarion::python
