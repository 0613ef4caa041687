// The fit of the piecewise-linear seasonal forecaster: the fitted record of one series and of the
// whole forecaster, the per-series penalised (and, under Huber loss, reweighted) regression with
// its trend prefit, and the frame-level fit that raises zero Fourier orders by the history's span
// and fits the series in parallel. Read by prediction, uncertainty and the artifact format.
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
#include "core/forecasting/frame.h"
#include "core/forecasting/piecewise/config.h"
#include "core/forecasting/piecewise/design.h"
#include "core/forecasting/piecewise/solver.h"

namespace velquarion {

inline constexpr std::string_view kPiecewiseModelName = "piecewise_linear_seasonal";

struct FittedPiecewiseLinearSeasonalSeries {
  Timestamp start_timestamp;
  Timestamp last_timestamp;
  double last_elapsed_days = 0.0;
  std::vector<double> changepoints;
  std::vector<double> coefficients;
  std::vector<std::vector<double>> coefficient_covariance;  // p rows of p, or empty
  std::uint64_t feature_count = 0;
  std::vector<double> residuals;  // data scale, one per history row
  double transformed_residual_scale = 0.0;
  double trend_delta_scale = 0.0;
  PiecewiseRegressorStatsMap regressor_stats;
  friend bool operator==(const FittedPiecewiseLinearSeasonalSeries&, const FittedPiecewiseLinearSeasonalSeries&) = default;
};

struct FittedPiecewiseLinearSeasonalState {
  ForecastFrame frame;  // the observed-target rows the series were fitted on
  std::map<std::string, FittedPiecewiseLinearSeasonalSeries> series;
  std::optional<ForecastFrame> history_frame;  // the frame given to fit
  std::map<std::string, Timestamp> anchor_timestamp_by_series;
  friend bool operator==(const FittedPiecewiseLinearSeasonalState&, const FittedPiecewiseLinearSeasonalState&) = default;
};

// Whether the fit keeps a residual scale (any interval, quantile or sample is asked for), and
// whether it also keeps the coefficient covariance.
bool piecewise_wants_residual_scale(const PiecewiseLinearSeasonalConfig& config);
bool piecewise_wants_covariance(const PiecewiseLinearSeasonalConfig& config);

// The configuration with zero Fourier orders raised by the span of the frame (all series together).
PiecewiseLinearSeasonalConfig piecewise_automatic_orders(const PiecewiseLinearSeasonalConfig& config,
                                                         const ForecastFrame& frame);

std::expected<FittedPiecewiseLinearSeasonalSeries, CoreError> piecewise_fit_series(
    const PiecewiseLinearSeasonalConfig& config, std::string_view series_id, std::span<const ForecastRow> rows);

// The fitted-scale residuals (transformed target minus the row times beta, trend scale from tau).
std::expected<std::vector<double>, CoreError> piecewise_transformed_residuals(const PiecewiseSeriesDesign& design,
                                                                              std::span<const double> tau,
                                                                              std::span<const double> beta);
double median_abs_changepoint_delta(std::span<const double> coefficients, std::size_t changepoint_count);

struct PiecewiseFitOutcome {
  PiecewiseLinearSeasonalConfig config;  // with the raised orders
  FittedPiecewiseLinearSeasonalState state;
};
// Of several failing series, the smallest id's failure is returned.
std::expected<PiecewiseFitOutcome, CoreError> piecewise_fit_frame(const PiecewiseLinearSeasonalConfig& config,
                                                                  const ForecastFrame& frame);

}  // namespace velquarion
