// The intermittent-demand forecasters over a frame: Croston, SBA and TSB apply one method to every
// series (series after series, a flat line at the fitted level), and "intermittent_demand" picks a
// method per series on a holdout for the automatic forecast selection.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/forecasting/forecaster.h"
#include "core/forecasting/intermittent/methods.h"
#include "core/forecasting/panel.h"

namespace velquarion {

struct FittedIntermittentState {
  ForecastFrame frame;
  std::map<std::string, double> levels;
  std::map<std::string, Timestamp> anchors;  // each series' last timestamp
};

// The Croston, SBA and TSB forecasters: one method with fixed weights (Croston and SBA never read
// beta).
struct FixedIntermittentForecaster {
  IntermittentMethod method = IntermittentMethod::Croston;
  double alpha = 0.2;
  double beta = 0.2;
  std::optional<FittedIntermittentState> fitted;

  // "croston", "sba" or "tsb".
  std::string_view name() const { return intermittent_method_name(method); }
};

Result<FixedIntermittentForecaster, CoreError> croston_forecaster_new(double alpha);
Result<FixedIntermittentForecaster, CoreError> sba_forecaster_new(double alpha);
Result<FixedIntermittentForecaster, CoreError> tsb_forecaster_new(double alpha, double beta);
Result<void, CoreError> intermittent_levels_fit(FixedIntermittentForecaster& forecaster, const ForecastFrame& frame);
Result<ForecastResult, CoreError> intermittent_levels_predict(const FixedIntermittentForecaster& forecaster,
                                                              std::uint64_t horizon);
JsonValue intermittent_levels_metadata(const FixedIntermittentForecaster& forecaster);

struct IntermittentSeriesSelection {
  double level = 0.0;
  double validation_loss = 0.0;
  double zero_fraction = 0.0;
  IntermittentMethod method = IntermittentMethod::Zero;
  Timestamp last_timestamp;
};

struct IntermittentDemandForecaster final : Forecaster {
  IntermittentDemandConfig config;
  std::optional<FittedSeriesModels<IntermittentSeriesSelection>> fitted;
  std::optional<std::uint64_t> validation_window;

  Result<void, CoreError> fit(const ForecastFrame& frame) override;
  Result<ForecastResult, CoreError> predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return "intermittent_demand"; }
  JsonValue metadata() const override;
};

Result<IntermittentDemandConfig, CoreError> validate_intermittent_demand_config(const IntermittentDemandConfig& config);
Result<IntermittentDemandForecaster, CoreError> intermittent_demand_forecaster_new(const IntermittentDemandConfig& config);

}  // namespace velquarion
