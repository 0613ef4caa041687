// Small daily panels for the neural panel tests: each series a seasonal wave on a trend, with
// optional covariates per row.
#pragma once

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/forecasting/frame_construction.h"
#include "neural/forecasting/neural_panel_fit.h"
#include "neural/forecasting/neural_panel_forecaster.h"

namespace velquarion::testing {

inline Timestamp neural_day(std::int64_t offset) {
  return Timestamp::from_date(2024, 1, 1).value().plus_seconds(offset * 86400).value();
}

using RowCovariates = std::function<CovariateMap(std::size_t series, std::size_t row)>;

inline ForecastFrame neural_panel_frame(std::size_t series_count, std::size_t rows, RowCovariates covariates = {},
                                        bool allow_missing_covariates = false) {
  std::vector<ForecastRow> out;
  for (std::size_t s = 0; s < series_count; ++s) {
    for (std::size_t r = 0; r < rows; ++r) {
      const double y = 10.0 + 2.0 * static_cast<double>(s) + 0.05 * static_cast<double>(r) +
                       std::sin(static_cast<double>(r) * 0.9 + static_cast<double>(s));
      out.push_back(new_forecast_row(std::string("s").append(std::to_string(s)), neural_day(static_cast<std::int64_t>(r)),
                                     covariates ? covariates(s, r) : CovariateMap{}, y));
    }
  }
  ForecastFrameMetadata metadata;
  metadata.allow_missing_covariates = allow_missing_covariates;
  return validate_forecast_frame(std::move(out), ForecastFrequency::Daily, std::move(metadata)).value();
}

// A small, quick configuration: 3 lags, 2 forecast steps, one hidden layer, few epochs.
inline NeuralPanelConfig small_config() {
  NeuralPanelConfig config;
  config.n_lags = 3;
  config.n_forecasts = 2;
  config.n_changepoints = 2;
  config.ar_layers = {4};
  config.epochs = 3;
  return config;
}

// Every feature kind with local and glocal modes, a lagged regressor network and three quantiles;
// price and promo are constant per series, so forecasts need no table of future covariates.
inline NeuralPanelConfig feature_rich_config() {
  NeuralPanelConfig config = small_config();
  config.quantiles = {0.1, 0.9};
  config.weekly_fourier_order = 1;
  config.custom_seasonalities["fortnight"] = {336.0, 1};
  config.custom_seasonality_conditions["fortnight"] = "promo";
  config.seasonality_mode = NeuralPanelComponentMode::Multiplicative;
  config.events["holiday"] = {0, 1};
  config.future_regressors["price"] = NeuralPanelComponentMode::Multiplicative;
  config.lagged_regressors["x"] = 2;
  config.lagged_reg_layers = {3};
  config.trend_mode = NeuralPanelGlobalLocalMode::Glocal;
  config.seasonality_global_local = NeuralPanelGlobalLocalMode::Local;
  config.event_global_local = NeuralPanelGlobalLocalMode::Glocal;
  config.regressor_global_local = NeuralPanelGlobalLocalMode::Local;
  return config;
}

inline CovariateMap feature_rich_covariates(std::size_t s, std::size_t r) {
  return {{"event:holiday:1", r % 7 == 3 ? 1.0 : 0.0},
          {"price", 2.0 + static_cast<double>(s)},
          {"promo", 1.0},
          {"x", std::cos(0.7 * static_cast<double>(r) + static_cast<double>(s))}};
}

inline NeuralPanelForecaster new_forecaster(NeuralPanelConfig config) { return neural_panel_new(std::move(config)).value(); }

inline NeuralPanelForecaster fitted_forecaster(NeuralPanelConfig config, const ForecastFrame& frame) {
  NeuralPanelForecaster forecaster = new_forecaster(std::move(config));
  const auto fit = neural_panel_fit(forecaster, frame);
  if (!fit) throw std::runtime_error(fit.error().display());
  return forecaster;
}

}  // namespace velquarion::testing
