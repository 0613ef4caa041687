// "lag_plus": the global lag forecaster with three layers of shrunk residual corrections (per
// forecast step, per seasonal bucket of the calendar date, per series) learned on a holdout at the
// end of every series, kept only when they do not worsen the holdout objective. Built by the
// automatic forecaster's candidate factory.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/errors.h"
#include "core/booster/training_config.h"
#include "core/forecasting/frame.h"
#include "core/forecasting/lag/forecaster.h"
#include "core/forecasting/objective.h"
#include "core/forecasting/result.h"
#include "json/value.h"

namespace velquarion {

inline constexpr std::string_view kLagPlusName = "lag_plus";

struct LagPlusConfig {
  std::optional<std::uint64_t> validation_window;       // absent: derived from the shortest series
  std::optional<std::uint64_t> seasonal_bucket_period;  // absent: no seasonal corrections
  LagTargetMode target_mode;
  TrainingConfig booster_config;
  LagFeatureConfig feature_config;
  std::string backend;
  double shrinkage_strength = 4.0;  // pseudo-count pulling every correction towards 0
  ForecastObjective objective = ForecastObjective::RmseWape;
};

struct LagPlusFittedState {
  std::map<std::uint64_t, double> corrections;           // per forecast step, from 1
  std::map<std::uint64_t, double> seasonal_corrections;  // per bucket
  std::map<std::string, double, std::less<>> series_corrections;
  std::uint64_t validation_window = 0;
  double base_rmse = 0.0;
  double corrected_rmse = 0.0;
  double base_wape = 0.0;
  double corrected_wape = 0.0;
  double base_objective = 0.0;
  double corrected_objective = 0.0;
  ForecastObjective objective = ForecastObjective::RmseWape;
  bool enabled = false;
};

struct LagPlusForecaster {
  LagPlusConfig config;
  GlobalLagForecaster base;
  std::optional<LagPlusFittedState> fitted;
};

Result<LagPlusForecaster, CoreError> build_lag_plus_config(LagPlusConfig config);

// Base and corrections are replaced together, only when the whole fit succeeds.
Result<void, CoreError> lag_plus_fit(LagPlusForecaster& forecaster, const ForecastFrame& frame);
Result<ForecastResult, CoreError> lag_plus_predict(const LagPlusForecaster& forecaster, std::uint64_t horizon);
JsonValue lag_plus_metadata(const LagPlusForecaster& forecaster);

// The bucket of a timestamp's calendar date: its day number (1 January of the year 1 is day 1)
// modulo `period`, made non-negative. Computed in 64 bits, so any period is served.
std::uint64_t lag_plus_seasonal_bucket(const Timestamp& timestamp, std::uint64_t period);

}  // namespace velquarion
