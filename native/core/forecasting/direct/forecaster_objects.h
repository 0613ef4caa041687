// The lag, direct and rectified-recursive forecasters behind the `Forecaster` interface, for the
// callers that hold forecasters as owned objects (the automatic forecaster, ensembles, the
// target-transform wrappers; lag-plus's is lag_plus/forecaster_object.h). Through the interface
// the horizon forecasters fit horizon 1 only; callers that need more horizons use their own fit
// with a fit horizon.
#pragma once

#include <utility>

#include "core/forecasting/direct/direct_forecaster.h"
#include "core/forecasting/direct/horizon_rows.h"
#include "core/forecasting/direct/rectified_forecaster.h"
#include "core/forecasting/forecaster.h"
#include "core/forecasting/lag/forecaster.h"

namespace velquarion {

struct LagForecasterObject final : Forecaster {
  explicit LagForecasterObject(GlobalLagForecaster inner) : forecaster(std::move(inner)) {}
  Result<void, CoreError> fit(const ForecastFrame& frame) override { return lag_forecaster_fit(forecaster, frame); }
  Result<ForecastResult, CoreError> predict(std::uint64_t horizon) const override {
    return lag_forecaster_predict(forecaster, horizon);
  }
  std::string_view name() const override { return kLagForecasterName; }
  JsonValue metadata() const override { return lag_forecaster_metadata(forecaster); }

  GlobalLagForecaster forecaster;
};

struct DirectForecasterObject final : Forecaster {
  explicit DirectForecasterObject(DirectForecaster inner) : forecaster(std::move(inner)) {}
  Result<void, CoreError> fit(const ForecastFrame& frame) override { return fit_direct_forecaster(forecaster, frame, 1); }
  Result<ForecastResult, CoreError> predict(std::uint64_t horizon) const override {
    return predict_direct_forecaster(forecaster, horizon);
  }
  std::string_view name() const override { return kDirectForecasterName; }
  JsonValue metadata() const override { return direct_forecaster_metadata(forecaster); }

  DirectForecaster forecaster;
};

struct RectifiedForecasterObject final : Forecaster {
  explicit RectifiedForecasterObject(RectifiedForecaster inner) : forecaster(std::move(inner)) {}
  Result<void, CoreError> fit(const ForecastFrame& frame) override {
    return fit_rectified_recursive(forecaster, frame, 1);
  }
  Result<ForecastResult, CoreError> predict(std::uint64_t horizon) const override {
    return predict_rectified_recursive(forecaster, horizon);
  }
  std::string_view name() const override { return kRectifiedForecasterName; }
  JsonValue metadata() const override { return rectified_recursive_metadata(forecaster); }

  RectifiedForecaster forecaster;
};

}  // namespace velquarion
