// Frames and configurations shared by the piecewise-linear seasonal tests.
#pragma once

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/forecasting/frame_construction.h"
#include "core/forecasting/piecewise/forecaster.h"
#include "test_support.h"

namespace velquarion::testing {

// Builds one-series forecast frames and fits piecewise-linear forecasters to them. Rows are spaced
// evenly from one fixed origin, pass through frame validation, and are then handed to a forecaster
// made from a checked configuration.
inline Timestamp piecewise_origin() { return *Timestamp::from_date(2024, 1, 1); }

// n rows of one series at `step_seconds`, targets y(i) and covariates covariates(i).
inline std::vector<ForecastRow> piecewise_rows(const std::string& id, std::size_t n, std::int64_t step_seconds,
                                               const std::function<double(std::size_t)>& y,
                                               const std::function<CovariateMap(std::size_t)>& covariates = {}) {
  std::vector<ForecastRow> rows;
  for (std::size_t i = 0; i < n; ++i) {
    // The index becomes a signed 64-bit integer before the multiplication, so a negative step does
    // not wrap. With a step of 86400, row 3 lies 259200 seconds after the origin. The dereference
    // needs a result that is in range.
    const Timestamp t = *piecewise_origin().plus_seconds(static_cast<std::int64_t>(i) * step_seconds);
    // An empty std::function tests false, and calling it would throw, so leaving out the
    // covariates gives each row an empty map instead.
    rows.push_back(new_forecast_row(id, t, covariates ? covariates(i) : CovariateMap{}, y(i)));
  }
  return rows;
}

inline ForecastFrame piecewise_frame(std::vector<ForecastRow> rows, ForecastFrequency frequency = ForecastFrequency::Daily,
                                     ForecastFrameMetadata metadata = {}) {
  return ok(validate_forecast_frame(std::move(rows), frequency, std::move(metadata)));
}

// No automatic seasonality and no penalties: the plain least-squares fit.
inline PiecewiseLinearSeasonalConfig unpenalised_config() {
  PiecewiseLinearSeasonalConfig c;
  c.auto_yearly_seasonality = c.auto_weekly_seasonality = c.auto_daily_seasonality = false;
  c.weekly_fourier_order = 0;
  c.changepoints = 0;
  c.changepoint_l2_regularization = 0.0;
  c.seasonality_l2_regularization = 0.0;
  c.event_l2_regularization = 0.0;
  c.regressor_l2_regularization = 0.0;
  return c;
}

inline PiecewiseLinearSeasonalForecaster fitted_piecewise(const PiecewiseLinearSeasonalConfig& config,
                                                         const ForecastFrame& frame) {
  auto forecaster = ok(checked_piecewise_config(config));
  // Fitting changes the forecaster in place, so it has to come before the return that hands the
  // object to the caller.
  ok(forecaster.fit(frame));
  return forecaster;
}

}  // namespace velquarion::testing
