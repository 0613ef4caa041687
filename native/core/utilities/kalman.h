// The local-level and local-linear-trend Kalman filters with fixed variances: forward filter with a
// record per observation, Rauch-Tung-Striebel smoother, diagnostics, point and interval forecasts.
// The 2×2 algebra is written out entry by entry. Used by the classical Kalman forecasters and the
// Python Kalman utilities.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "core/utilities/kalman_forecast_rows.h"

namespace velquarion {

// Carries data between validation, the filters and the forecasts. A filter checks its variances
// and fills a result with per-step estimates, smoothed states, the final state and diagnostics;
// the final state and the same variances can then go to a forecast function. The zero defaults of
// the variances do not pass validation, so a default-built config has to be filled in before use.
struct LocalLevelKalmanConfig {
  double level_process_variance = 0.0;
  double observation_variance = 0.0;
};

// The field order matters, because kalman_config_from_values fills the struct by position.
struct LocalLinearTrendKalmanConfig {
  double level_process_variance = 0.0;
  double trend_process_variance = 0.0;
  double observation_variance = 0.0;
};

// One forward step. The prior fields are the prediction made from the step before; level and
// variance are the state after this observation has been taken in.
struct LocalLevelKalmanEstimate {
  std::size_t step = 0;
  double observed = 0.0;
  double prior_level = 0.0;
  double prior_variance = 0.0;
  double level = 0.0;
  double variance = 0.0;
  double innovation = 0.0;
  double innovation_variance = 0.0;
  // Weight of the observation against the prior, between 0 and 1: prior variance 2 and observation
  // variance 1 give 2/3.
  double gain = 0.0;
  double log_likelihood = 0.0;
};

struct LocalLevelKalmanState {
  std::size_t step = 0;
  double level = 0.0;
  double variance = 0.0;
};

struct LocalLinearTrendKalmanEstimate {
  std::size_t step = 0;
  double observed = 0.0;
  double prior_level = 0.0;
  double prior_trend = 0.0;
  // Repeats c00 of prior_covariance, as prior_trend_variance repeats its c11; level_variance and
  // trend_variance do the same for covariance.
  double prior_level_variance = 0.0;
  double prior_trend_variance = 0.0;
  Covariance2 prior_covariance;
  double level = 0.0;
  double trend = 0.0;
  double level_variance = 0.0;
  double trend_variance = 0.0;
  Covariance2 covariance;
  double innovation = 0.0;
  double innovation_variance = 0.0;
  double level_gain = 0.0;
  // Prior covariance of trend and level divided by innovation_variance.
  double trend_gain = 0.0;
  double log_likelihood = 0.0;
};

struct LocalLinearTrendKalmanState {
  std::size_t step = 0;
  double level = 0.0;
  double trend = 0.0;
  Covariance2 covariance;
};

struct KalmanDiagnostics {
  std::size_t observation_count = 0;
  // One less than observation_count after a filter run, as the first observation sets the start
  // state.
  std::size_t fitted_count = 0;
  double log_likelihood = 0.0;
  double aic = 0.0;
  // NaN when fitted_count is 0, like the error measures below it; aic still has a value then.
  double bic = 0.0;
  double mse = 0.0;
  double rmse = 0.0;
  double mae = 0.0;
  double mean_standardized_innovation = 0.0;
  double max_abs_standardized_innovation = 0.0;
};

struct LocalLevelFinalState {
  double level = 0.0;
  double variance = 0.0;
};

struct LocalLevelKalmanResult {
  // One entry fewer than the observations: estimates[i] belongs to step i + 1.
  std::vector<LocalLevelKalmanEstimate> estimates;
  // One entry per observation, step 0 included. The last one equals the last filtered state.
  std::vector<LocalLevelKalmanState> smoothed_states;
  LocalLevelFinalState final_state;
  KalmanDiagnostics diagnostics;
  double log_likelihood = 0.0;
};

struct TrendFinalState {
  double level = 0.0;
  double trend = 0.0;
};

struct LocalLinearTrendKalmanResult {
  std::vector<LocalLinearTrendKalmanEstimate> estimates;
  std::vector<LocalLinearTrendKalmanState> smoothed_states;
  TrendFinalState final_state;
  // Belongs to final_state; kalman_forecast_with_intervals needs both.
  Covariance2 final_covariance;
  KalmanDiagnostics diagnostics;
  double log_likelihood = 0.0;
};

// Returns the config unchanged when its three variances are positive and finite, otherwise an
// error that names the first one that is not.
Result<LocalLinearTrendKalmanConfig, CoreError> validate_kalman_config(const LocalLinearTrendKalmanConfig& config);
Result<LocalLinearTrendKalmanConfig, CoreError> kalman_config_from_values(double level_process_variance,
                                                                          double trend_process_variance,
                                                                          double observation_variance);
Result<LocalLevelKalmanConfig, CoreError> validate_local_level_kalman_config(double level_process_variance,
                                                                             double observation_variance);

// Accepts a single observation, whereas the trend filter needs two.
Result<LocalLevelKalmanResult, CoreError> local_level_kalman_filter(std::span<const double> values,
                                                                    double level_process_variance,
                                                                    double observation_variance);
Result<LocalLinearTrendKalmanResult, CoreError> local_linear_trend_kalman_filter(
    std::span<const double> values, const LocalLinearTrendKalmanConfig& config);

// Checks a 2×2 covariance (finite, symmetric, non-negative diagonal, positive semidefinite within
// tolerance) and returns it symmetrised and clamped; `name` goes into the messages.
Result<Covariance2, CoreError> validate_covariance(const Covariance2& matrix, std::string_view name);

Result<std::vector<double>, CoreError> local_level_kalman_forecast(std::size_t horizon, double final_level);
Result<std::vector<double>, CoreError> kalman_forecast(std::size_t horizon, double level, double trend);
// final_variance is that of the level alone. The observation variance is added at each step, so it
// must not be included beforehand.
Result<std::vector<KalmanForecastRow>, CoreError> local_level_kalman_forecast_with_intervals(
    std::size_t horizon, double final_level, double final_variance, double level_process_variance,
    double observation_variance, double interval_z);
// The covariance and config come before the horizon here, unlike in the local-level function.
Result<std::vector<KalmanForecastRow>, CoreError> kalman_forecast_with_intervals(
    const Covariance2& final_covariance, const LocalLinearTrendKalmanConfig& config, std::size_t horizon, double level,
    double trend, double interval_z);

}  // namespace velquarion
