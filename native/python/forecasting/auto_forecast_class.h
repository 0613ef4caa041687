// The Python class `AutoForecastModel`: the automatic forecaster, its settings built from the
// constructor's keywords (on the shared lag-settings pieces of lag_settings.h) and its methods.
// The class is thread-bound. Used by the registration table and the backtester's run method.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/forecasting/auto/auto_forecaster.h"
#include "core/forecasting/auto/fit.h"
#include "core/forecasting/auto/predict.h"
#include "python/class_object.h"
#include "python/forecasting/lag_settings.h"

namespace velquarion::python {

// The automatic forecaster with the fit / predict / metadata shape the method group calls.
struct AutoForecastModelValue {
  AutoForecaster model;

  Result<void, CoreError> fit(const ForecastFrame& frame) { return auto_forecast_fit(model, frame); }
  Result<ForecastResult, CoreError> predict(std::uint64_t horizon) const {
    return auto_forecast_predict(model, horizon);
  }
  JsonValue metadata() const { return auto_forecast_metadata(model); }
  // Its settings without a fit: what a fit, which replaces the whole fitted state, trains aside.
  AutoForecastModelValue unfitted() const { return {AutoForecaster{model.config, std::nullopt}}; }
};

// What a backtest copies of the automatic forecaster: its settings only, since every fold fits
// anew and the fitted members are owned forecasters that are not copied.
struct AutoForecastFoldModel {
  explicit AutoForecastFoldModel(const AutoForecastConfig& config) : value{AutoForecaster{config, std::nullopt}} {}
  AutoForecastFoldModel(const AutoForecastFoldModel& other) : AutoForecastFoldModel(other.value.model.config) {}

  Result<void, CoreError> fit(const ForecastFrame& frame) { return value.fit(frame); }
  Result<ForecastResult, CoreError> predict(std::uint64_t horizon) const { return value.predict(horizon); }

  AutoForecastModelValue value;
};
inline AutoForecastFoldModel backtest_model(const AutoForecastModelValue& model) {
  return AutoForecastFoldModel(model.model.config);
}

struct AutoForecastModelClass : ClassTag<AutoForecastModelClass, AutoForecastModelValue> {
  static constexpr std::string_view name = "AutoForecastModel";
  static constexpr std::string_view unsendable_name = "_native::NativeAutoForecastModel";
  static const ClassDefinition& definition();
};

// The 36 keywords of the class, as converted.
struct AutoForecastArguments {
  LagFeatureArguments features;
  std::uint64_t season_length = 7;
  std::optional<std::uint64_t> validation_window;
  std::uint64_t validation_origin_count = 2;
  std::string objective = "rmse_wape";
  double baseline_displacement_gain = 0.03;
  double hard_winner_relative_gain = 0.05;
  double min_blend_weight = 0.15;
  double max_blend_weight = 0.85;
  std::uint64_t max_direct_horizon = 28;
  std::optional<std::uint64_t> max_candidate_count;
  bool recursive = true;
  BoosterOverrides booster;
  std::string target_mode = "level";
  std::string backend = "cpu";
};
extern const LagListDefaults kAutoForecastListDefaults;

// The checks in their fixed order: recursive, the booster keywords, the target mode, the objective,
// then the core's settings check. The backend is kept as text for the candidates to resolve.
std::expected<AutoForecaster, PyErr> auto_forecast_settings_from_python(AutoForecastArguments arguments);

}  // namespace velquarion::python
