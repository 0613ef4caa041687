// "velquarion_auto_forecast", the automatic forecaster: its settings record, the check every new
// forecaster runs on them, and the fitted state (refitted members and their gating weights) that
// the fit of fit.h installs and the prediction and metadata of predict.h read. Used by the Python
// automatic forecaster class and the backtester.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "core/booster/training_config.h"
#include "core/forecasting/forecaster.h"
#include "core/forecasting/gating/gating.h"
#include "core/forecasting/lag/feature_config.h"
#include "core/forecasting/lag/forecaster.h"
#include "core/forecasting/objective.h"
#include "json/value.h"

namespace velquarion {

inline constexpr std::string_view kAutoForecastName = "velquarion_auto_forecast";

struct AutoForecastConfig {
  std::optional<std::uint64_t> validation_window;    // absent: derived from the shortest series
  std::optional<std::uint64_t> max_candidate_count;  // absent: every candidate
  LagTargetMode target_mode;
  TrainingConfig training_config = default_training_config();
  LagFeatureConfig lag_config = default_lag_feature_config();
  std::string backend = "cpu";
  std::uint64_t season_length = 7;
  std::uint64_t validation_origin_count = 2;
  double baseline_displacement_gain = 0.03;
  double hard_winner_relative_gain = 0.05;
  double min_blend_weight = 0.15;
  double max_blend_weight = 0.85;
  std::uint64_t max_direct_horizon = 28;
  ForecastObjective objective = ForecastObjective::RmseWape;
};

struct AutoForecastMember {
  std::string name;  // the candidate name, whatever the forecaster calls itself
  std::unique_ptr<Forecaster> forecaster;
};

using AutoWeights = std::map<std::string, double, std::less<>>;

struct AutoForecastFit {
  std::vector<AutoForecastMember> members;  // ascending name
  LagFeatureConfig effective_lag_config;
  std::vector<ValidationScore> validation_scores;
  AutoWeights global_weights;
  std::map<std::uint64_t, AutoWeights> horizon_weights;  // horizons 1 to the validation window
  std::map<std::string, AutoWeights, std::less<>> series_weights;  // empty when per-series gating is off
  std::uint64_t validation_window = 0;
  std::uint64_t validation_origin_count = 0;
  std::map<std::string, JsonValue, std::less<>> member_metadata;
  bool nonnegative_output = false;  // every training target at least 0: forecasts clamp at 0
};

// Settings fixed at construction; a successful fit replaces the whole fitted state, a failed one
// leaves it. Prediction and metadata only read the forecaster.
struct AutoForecaster {
  AutoForecastConfig config;
  std::optional<AutoForecastFit> fitted;
};

// The per-series gating needs at least this many validation points (window × origins) per series.
inline constexpr std::uint64_t kSeriesWeightMinValidationPoints = 4;

// Checks in a fixed order, the first failure returned.
Result<AutoForecaster, CoreError> validate_auto_forecast_config(AutoForecastConfig config);

}  // namespace velquarion
