// "velquarion_rectified_recursive": a recursive level-mode lag forecaster whose forecast of step h
// is corrected by the rectifier of h, a boosted regressor trained on the error that the recursion
// makes h steps ahead out of sample. Used by the Python rectified-recursive class and the
// automatic forecaster's candidates.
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
#include "core/forecasting/lag/forecaster.h"
#include "core/forecasting/result.h"
#include "json/value.h"

namespace velquarion {

struct RectifiedFittedState {
  std::vector<Model> models;  // the rectifier of horizon h at index h − 1
  std::vector<std::uint64_t> training_rows_by_horizon;
  SeriesHistories histories;
  std::uint64_t validation_window = 0;
};

struct RectifiedForecaster {
  GlobalLagForecaster base;  // fitted together with the rectifiers
  TrainingConfig booster_config;
  LagFeatureLayout lag_config;
  BackendSelection backend;
  std::optional<RectifiedFittedState> fitted;
};

Result<RectifiedForecaster, CoreError> build_rectified_recursive_config(LagFeatureConfig lag_config,
                                                                        TrainingConfig booster_config,
                                                                        std::string_view backend);

// The new base is fitted aside: base and rectifiers replace the old ones together, only on success.
Result<void, CoreError> fit_rectified_recursive(RectifiedForecaster& forecaster, const ForecastFrame& frame,
                                                std::uint64_t fit_horizon);
Result<ForecastResult, CoreError> predict_rectified_recursive(const RectifiedForecaster& forecaster,
                                                              std::uint64_t horizon);
// Seven keys, and "fitted_horizon", "training_rows_by_horizon" and "validation_window" once fitted.
JsonValue rectified_recursive_metadata(const RectifiedForecaster& forecaster);

}  // namespace velquarion
