// ARIMA(p, d, q) per series by repeated least squares on lags and lagged residuals, its forecast
// recursion and the step-down stationarity and invertibility tests, the "arima" forecaster with
// fixed orders and "auto_arima", which picks one order for the panel on a common holdout. Used by
// the Python classes, the expert bank, the series utilities and the backtests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/forecasting/forecaster.h"
#include "core/forecasting/panel.h"

namespace velquarion {

struct ArimaOrder {
  std::uint64_t p = 1;
  std::uint64_t d = 0;
  std::uint64_t q = 0;

  friend auto operator<=>(const ArimaOrder&, const ArimaOrder&) = default;
};

struct FittedArimaSeries {
  std::vector<double> ar_coefficients;
  std::vector<double> ma_coefficients;
  std::vector<double> differenced;
  std::vector<double> residual_history;
  std::vector<double> anchors;  // the last observation, then the last first and second differences
  std::vector<double> fitted_values;
  std::vector<double> residuals;
  double intercept = 0.0;
  std::uint64_t start_offset = 0;
  Timestamp last_timestamp;
};

Result<void, CoreError> check_arima_order(const ArimaOrder& order);
Result<FittedArimaSeries, CoreError> fit_arima_series(std::string_view series_id, std::span<const double> targets,
                                                      const Timestamp& last_timestamp, const ArimaOrder& order);
std::vector<double> arima_forecast(const FittedArimaSeries& series, std::uint64_t horizon);
bool ar_coefficients_are_stationary(std::span<const double> coefficients);
bool is_invertible_ma(std::span<const double> coefficients);

struct ArimaForecaster final : Forecaster {
  ArimaOrder order;
  std::optional<FittedSeriesModels<FittedArimaSeries>> fitted;

  Result<void, CoreError> fit(const ForecastFrame& frame) override;
  Result<ForecastResult, CoreError> predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return "arima"; }
  JsonValue metadata() const override;

  Result<ForecastResult, CoreError> predict_as(std::uint64_t horizon, std::string_view model) const;
};

Result<ArimaForecaster, CoreError> arima_forecaster_new(std::uint64_t p, std::uint64_t d, std::uint64_t q);

struct AutoArimaCandidateScore {
  std::uint64_t p = 0;
  std::uint64_t d = 0;
  std::uint64_t q = 0;
  double mse = 0.0;
  bool ar_stable = true;
  bool ma_invertible = true;
  bool stable = true;
};

struct AutoARIMAForecaster final : Forecaster {
  std::uint64_t max_p = 3;
  std::uint64_t max_d = 1;
  std::uint64_t max_q = 2;
  std::optional<ArimaOrder> selected_order;
  std::vector<AutoArimaCandidateScore> validation_scores;
  std::optional<ArimaForecaster> fitted_model;

  Result<void, CoreError> fit(const ForecastFrame& frame) override;
  Result<ForecastResult, CoreError> predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return "auto_arima"; }
  JsonValue metadata() const override;
};

Result<AutoARIMAForecaster, CoreError> auto_arima_config(std::uint64_t max_p, std::uint64_t max_d, std::uint64_t max_q);
// The distinct candidate orders for a shortest training length, ordered by p, d, q.
std::vector<ArimaOrder> auto_arima_candidates(std::uint64_t max_p, std::uint64_t max_d, std::uint64_t max_q,
                                              std::uint64_t training_length);

}  // namespace velquarion
