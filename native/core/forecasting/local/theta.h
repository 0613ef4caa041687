// The theta method per series (simple exponential smoothing of the optionally deseasonalised
// series plus a share of its least-squares drift) and the two forecasters built on it: "theta"
// with fixed settings and "optimized_theta", which picks theta and alpha for the whole panel on a
// common holdout. Used by the Python classes, the expert bank and the series utilities.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/forecasting/forecaster.h"
#include "core/forecasting/panel.h"

namespace velquarion {

enum class SeasonalMode { Additive, Multiplicative };

struct ThetaSeasonality {
  std::uint64_t season_length = 2;  // at least 2
  SeasonalMode mode = SeasonalMode::Additive;
};

// The fit of one series. The in-sample fitted values cost time quadratic in the length, so they are
// computed on demand from the stored targets (theta_in_sample_paths).
struct FittedThetaSeries {
  double theta = 2.0;
  double alpha = 0.2;
  std::optional<ThetaSeasonality> seasonality;
  std::optional<std::vector<double>> seasonal_indices;
  std::uint64_t row_count = 0;
  double level = 0.0;
  double drift = 0.0;
  std::uint64_t adjusted_length = 0;
  std::vector<double> targets;
  Timestamp last_timestamp;
};

struct ThetaInSamplePaths {
  std::vector<double> fitted_values;
  std::vector<double> residuals;
};

Result<void, CoreError> validate_theta_alpha(double theta, double alpha);
Result<ThetaSeasonality, CoreError> theta_additive_seasonality(std::uint64_t season_length);
Result<ThetaSeasonality, CoreError> theta_multiplicative_seasonality(std::uint64_t season_length);

Result<FittedThetaSeries, CoreError> fit_theta_series(std::string_view series_id, std::span<const double> targets,
                                                      const Timestamp& last_timestamp,
                                                      const std::optional<ThetaSeasonality>& seasonality, double theta,
                                                      double alpha);
ThetaInSamplePaths theta_in_sample_paths(const FittedThetaSeries& series);
// The mean of step h (from 1).
double theta_step_mean(const FittedThetaSeries& series, std::uint64_t h);

struct ThetaForecaster final : Forecaster {
  double theta = 2.0;
  double alpha = 0.2;
  std::optional<ThetaSeasonality> seasonality;
  std::optional<FittedSeriesModels<FittedThetaSeries>> fitted;

  Result<void, CoreError> fit(const ForecastFrame& frame) override;
  Result<ForecastResult, CoreError> predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return "theta"; }
  JsonValue metadata() const override;

  // The predict path under another model name (the optimized forecaster's).
  Result<ForecastResult, CoreError> predict_as(std::uint64_t horizon, std::string_view model) const;
};

Result<ThetaForecaster, CoreError> theta_forecaster_new(double theta, double alpha,
                                                        std::optional<ThetaSeasonality> seasonality);
Result<ThetaForecaster, CoreError> theta_config_for_series_utility(double theta, double alpha);

struct ThetaGridScore {
  double theta = 0.0;
  double alpha = 0.0;
  double mse = 0.0;
};

struct OptimizedThetaForecaster final : Forecaster {
  std::optional<double> selected_theta;
  std::optional<double> selected_alpha;
  std::optional<std::uint64_t> validation_window;
  std::vector<double> theta_grid;
  std::vector<double> alpha_grid;
  std::vector<ThetaGridScore> validation_scores;
  std::optional<ThetaForecaster> fitted_model;
  std::optional<ThetaSeasonality> seasonality;

  Result<void, CoreError> fit(const ForecastFrame& frame) override;
  Result<ForecastResult, CoreError> predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return "optimized_theta"; }
  JsonValue metadata() const override;
};

inline const std::vector<double> kDefaultThetaGrid{1.0, 1.5, 2.0, 2.5, 3.0};
inline const std::vector<double> kDefaultThetaAlphaGrid{0.1, 0.2, 0.4, 0.6, 0.8};

Result<OptimizedThetaForecaster, CoreError> optimized_theta_forecaster_new(std::vector<double> theta_grid,
                                                                           std::vector<double> alpha_grid,
                                                                           std::optional<ThetaSeasonality> seasonality);
Result<OptimizedThetaForecaster, CoreError> optimized_theta_config_for_series_utility(std::vector<double> theta_grid,
                                                                                      std::vector<double> alpha_grid);

}  // namespace velquarion
