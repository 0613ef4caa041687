// The lag-plus forecaster behind the `Forecaster` interface, beside the other horizon forecasters'
// objects (direct/forecaster_objects.h); through the interface it fits horizon 1 only.
#pragma once

#include <utility>

#include "core/forecasting/forecaster.h"
#include "core/forecasting/lag_plus/lag_plus.h"

namespace velquarion {

struct LagPlusForecasterObject final : Forecaster {
  explicit LagPlusForecasterObject(LagPlusForecaster inner) : forecaster(std::move(inner)) {}
  Result<void, CoreError> fit(const ForecastFrame& frame) override { return lag_plus_fit(forecaster, frame); }
  Result<ForecastResult, CoreError> predict(std::uint64_t horizon) const override {
    return lag_plus_predict(forecaster, horizon);
  }
  std::string_view name() const override { return kLagPlusName; }
  JsonValue metadata() const override { return lag_plus_metadata(forecaster); }

  LagPlusForecaster forecaster;
};

}  // namespace velquarion
