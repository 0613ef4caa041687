// "velquarion_direct": one boosted regressor per forecast horizon, each mapping the lag features of
// a series at its origin (evaluated for the timestamp h steps on) to the observation there; nothing
// is fed back between horizons. Used by the Python direct forecaster class and the automatic
// forecaster's candidates.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "accelerator/backend.h"
#include "common/errors.h"
#include "core/booster/model.h"
#include "core/booster/training_config.h"
#include "core/forecasting/frame.h"
#include "core/forecasting/lag/feature_config.h"
#include "core/forecasting/lag/feature_rows.h"
#include "core/forecasting/result.h"
#include "json/value.h"

namespace velquarion {

struct DirectFittedState {
  ForecastFrequency frequency = ForecastFrequency::Daily;  // of the training frame; steps the forecasts
  std::vector<Model> models;                               // horizon h at index h − 1
  std::vector<std::uint64_t> training_rows_by_horizon;
  SeriesHistories histories;
};

struct DirectForecaster {
  TrainingConfig booster_config;
  LagFeatureLayout lag_config;
  BackendSelection backend;  // for the dense-layer operation
  std::optional<DirectFittedState> fitted;
};

Result<DirectForecaster, CoreError> build_direct_forecaster_config(LagFeatureConfig lag_config,
                                                                   TrainingConfig booster_config,
                                                                   std::string_view backend);

// Replaces the fitted state only on success.
Result<void, CoreError> fit_direct_forecaster(DirectForecaster& forecaster, const ForecastFrame& frame,
                                              std::uint64_t fit_horizon);
Result<ForecastResult, CoreError> predict_direct_forecaster(const DirectForecaster& forecaster, std::uint64_t horizon);
// Six keys, and "fitted_horizon" and "training_rows_by_horizon" once fitted.
JsonValue direct_forecaster_metadata(const DirectForecaster& forecaster);

}  // namespace velquarion
