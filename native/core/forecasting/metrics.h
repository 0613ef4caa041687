// Forecast accuracy metrics: the point predictions of a result joined one to one with actual values
// by (series id, timestamp, horizon) (the model is not part of the key), scored by six error
// measures and, when a seasonality is given, the mean absolute scaled error against a seasonal
// naive scale pooled over training actuals. Used by the backtests, the automatic forecaster and
// the Python layer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "common/errors.h"
#include "core/forecasting/result.h"

namespace velquarion {

struct ForecastMetricSet {
  double mae = 0.0;
  double rmse = 0.0;
  double normalized_rmse = 0.0;
  double wape = 0.0;
  double smape = 0.0;  // a fraction in [0, 2]
  double bias = 0.0;   // mean of forecast − actual
  std::optional<double> mase;

  friend bool operator==(const ForecastMetricSet&, const ForecastMetricSet&) = default;
};

// One observed value; `horizon` counts from 1 and is ignored for training actuals.
struct ForecastActual {
  std::string series_id;
  Timestamp timestamp;
  std::uint64_t horizon = 1;
  double value = 0.0;
};

// 2|f − a| / (|f| + |a|) for a pair with |f| + |a| > 0, computed on halved values only when the
// plain form would overflow, so ordinary pairs keep their exact bits.
double symmetric_absolute_percentage_term(double forecast, double actual);

std::expected<ForecastMetricSet, CoreError> evaluate_forecast_metrics(const ForecastResult& forecast,
                                                                      std::span<const ForecastActual> actuals,
                                                                      std::span<const ForecastActual> training_actuals,
                                                                      std::optional<std::uint64_t> mase_seasonality);

}  // namespace velquarion
