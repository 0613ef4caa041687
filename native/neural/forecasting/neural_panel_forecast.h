// Forecasts of a fitted neural panel forecaster: per series and step one value per configured
// quantile (trend and features at each step's timestamp, the network outputs computed once per
// series from the stored tails, residual offsets for the quantiles), and the point forecasts built
// on them. Every operation only reads the forecaster.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/errors.h"
#include "core/forecasting/frame.h"
#include "core/forecasting/result.h"
#include "neural/forecasting/neural_panel_forecaster.h"

namespace velquarion {

inline constexpr std::string_view kNeuralPanelModelName = "neural_panel";

// Series id (ascending) to `horizon` rows, each one value per configured quantile, target units.
using QuantileForecastRows = std::map<std::string, std::vector<std::vector<double>>>;

// The bytes one step of one series holds at the peak of a forecast call, for the size check made
// before a forecast starts.
std::size_t neural_panel_step_bytes(std::size_t quantiles);

Result<QuantileForecastRows, CoreError> neural_panel_forecast_rows(const NeuralPanelForecaster& forecaster,
                                                                   std::uint64_t horizon,
                                                                   const KnownFutureCovariates* known);

Result<ForecastResult, CoreError> neural_panel_predict(const NeuralPanelForecaster& forecaster, std::uint64_t horizon);
Result<ForecastResult, CoreError> neural_panel_predict_known_future(const NeuralPanelForecaster& forecaster,
                                                                    std::uint64_t horizon,
                                                                    const KnownFutureCovariates& known);

// The input of ar_net from a series' standardised target tail: its last n_lags values, each less the
// trend at its own row of the series.
std::vector<double> neural_panel_ar_input(const NeuralPanelForecaster& forecaster, const std::string& series_id,
                                          const std::vector<double>& tail);

// The quantile row of a point forecast: 0.5 the point, others from the residual offsets, or a 10%
// spread of max(|point|, 1) where no offset applies. Not yet made non-decreasing.
std::vector<double> quantile_row_from_point(const NeuralPanelForecaster& forecaster, double point, double scale);

}  // namespace velquarion
