// The reports of a fitted neural panel forecaster, as value trees written pretty by the binding:
// the components of a forecast per series and step (trend, each future feature's contribution,
// the two network components, the point forecast and its quantiles), the same decomposition of
// every stored training row with its actual value and residual, and the quantile rows of a
// forecast. Each network is converted once per report and run one row at a time.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "common/errors.h"
#include "core/forecasting/frame.h"
#include "json/value.h"
#include "neural/forecasting/neural_panel_forecast.h"
#include "neural/forecasting/neural_panel_forecaster.h"

namespace velquarion {

// The known-future features at one series and timestamp, standardised units; the maps hold each
// feature's contribution in target units (times the scale), a later feature of the same name
// replacing an earlier one.
struct NeuralPanelFeatureContributions {
  double additive = 0.0;
  double multiplicative = 0.0;  // already times the trend
  std::map<std::string, double> additive_by_name;
  std::map<std::string, double> multiplicative_by_name;
};

Result<NeuralPanelFeatureContributions, CoreError> neural_panel_future_feature_contributions(
    const NeuralPanelForecaster& forecaster, const std::string& series_id, const Timestamp& timestamp, double trend,
    double scale, const CovariateMap* known, const CovariateMap* static_covariates);

// Steps 1 .. horizon; network components past n_forecasts are 0.
Result<JsonValue, CoreError> neural_panel_components_json(const NeuralPanelForecaster& forecaster, std::uint64_t horizon,
                                                          const KnownFutureCovariates* known);
Result<JsonValue, CoreError> neural_panel_components_json_no_frame(const NeuralPanelForecaster& forecaster,
                                                                   std::uint64_t horizon);
Result<JsonValue, CoreError> neural_panel_history_components_json(const NeuralPanelForecaster& forecaster);
Result<std::string, CoreError> history_components_json_string(const NeuralPanelForecaster& forecaster);
// A horizon of 0 gives every series an empty list.
Result<std::string, CoreError> neural_panel_quantiles_json(const NeuralPanelForecaster& forecaster, std::uint64_t horizon);
// The quantiles report's pretty text ({"quantile_levels", "series": {id: [step][level]}}), written
// as it goes with a look for a stop between blocks of steps, since a forecast of millions of steps
// takes seconds to write: the bytes of writing the whole document's value tree.
Result<std::string, CoreError> neural_panel_quantiles_text(std::span<const double> levels, const QuantileForecastRows& rows);

}  // namespace velquarion
