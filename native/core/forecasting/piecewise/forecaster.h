// The piecewise-linear seasonal forecaster: a value type holding its configuration and, once
// fitted, its fitted state (copies are deep), with construction from checked settings, the fit,
// and prediction over a horizon or at explicit timestamps. The point forecast of one step is
// exposed for the component and sample reports and the spatial forecaster.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "core/forecasting/forecaster.h"
#include "core/forecasting/frame.h"
#include "core/forecasting/piecewise/config.h"
#include "core/forecasting/piecewise/fit.h"
#include "core/forecasting/piecewise/uncertainty.h"
#include "core/forecasting/result.h"

namespace velquarion {

using PiecewiseTimestampsBySeries = std::map<std::string, std::vector<Timestamp>>;

struct PiecewiseLinearSeasonalForecaster final : Forecaster {
  PiecewiseLinearSeasonalConfig config;
  std::optional<FittedPiecewiseLinearSeasonalState> fitted;

  PiecewiseLinearSeasonalForecaster() = default;
  PiecewiseLinearSeasonalForecaster(PiecewiseLinearSeasonalConfig settings,
                                    std::optional<FittedPiecewiseLinearSeasonalState> state)
      : config(std::move(settings)), fitted(std::move(state)) {}
  friend bool operator==(const PiecewiseLinearSeasonalForecaster& a, const PiecewiseLinearSeasonalForecaster& b) {
    return a.config == b.config && a.fitted == b.fitted;
  }

  std::string_view name() const override { return kPiecewiseModelName; }
  // A failed fit leaves the forecaster as it was.
  Result<void, CoreError> fit(const ForecastFrame& frame) override;
  Result<ForecastResult, CoreError> predict(std::uint64_t horizon) const override;
  // The settings report (core/forecasting/piecewise/metadata.h).
  JsonValue metadata() const override;
};

// An unfitted forecaster owning the configuration, or the configuration's first broken rule.
std::expected<PiecewiseLinearSeasonalForecaster, CoreError> checked_piecewise_config(PiecewiseLinearSeasonalConfig config);

std::expected<void, CoreError> local_forecaster_fit_piecewise_linear_seasonal(PiecewiseLinearSeasonalForecaster& forecaster,
                                                                             const ForecastFrame& frame);
std::expected<ForecastResult, CoreError> local_forecaster_predict_piecewise_linear_seasonal(
    const PiecewiseLinearSeasonalForecaster& forecaster, std::uint64_t horizon);
// Explicit timestamps per fitted series: each list non-empty, strictly after the series' last
// training timestamp and increasing; its positions are the forecast steps.
std::expected<ForecastResult, CoreError> check_future_timestamps(const PiecewiseLinearSeasonalForecaster& forecaster,
                                                                 const PiecewiseTimestampsBySeries& timestamps);
std::expected<std::vector<std::string>, CoreError> fitted_piecewise_series_ids(
    const PiecewiseLinearSeasonalForecaster& forecaster);
// Expects a list for every fitted series.
std::expected<ForecastResult, CoreError> piecewise_forecast_result(const PiecewiseLinearSeasonalForecaster& forecaster,
                                                                   const PiecewiseTimestampsBySeries& timestamps);

// The mean of one step and what it was built from, kept for the component report.
struct PiecewisePointForecast {
  double mean = 0.0;  // base + (multiplier × trend - trend) + shock
  double eta = 0.0;   // the linear predictor, before any logistic transform
  double base = 0.0;  // eta, or its logistic map between floor and cap
  double trend = 0.0;
  double multiplier = 1.0;
  double shock = 0.0;
  PiecewiseCoefficientDeviation deviation;
};

// The trend adjustment multiplier of a series at step h (1 when none is configured).
double piecewise_trend_multiplier(const PiecewiseLinearSeasonalConfig& config, std::string_view series_id,
                                  std::uint64_t step);
// The residual shock at step h from the last residuals (0 when off or the signs disagree).
double piecewise_residual_shock(const PiecewiseLinearSeasonalConfig& config, std::span<const double> residuals,
                                std::uint64_t step);

// `layout` is piecewise_design_layout of the series' changepoint count; `row` (length
// layout.columns) receives the step's design row.
std::expected<PiecewisePointForecast, CoreError> piecewise_point_forecast(
    const FittedPiecewiseLinearSeasonalSeries& series, std::string_view series_id, const Timestamp& timestamp,
    std::uint64_t step, double elapsed, const PiecewiseCapFloor& bounds, const PiecewiseLinearSeasonalConfig& config,
    const PiecewiseDesignLayout& layout, std::span<double> row);

}  // namespace velquarion
