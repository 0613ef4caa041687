// The Kalman forecasters: "kalman" (local linear trend) and "local_level_kalman" with fixed
// variances, and their automatic variants "auto_kalman" and "auto_local_level_kalman", which pick
// the variances for the panel by held-out negative log-likelihood. The filters are those of
// core/utilities/kalman.h. Used by the Python classes and the expert bank.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/forecasting/forecaster.h"
#include "core/forecasting/panel.h"
#include "core/utilities/kalman.h"

namespace velquarion {

// Declares two Kalman forecasters with given variances and two that search for them, all behind
// the Forecaster interface. The fixed ones pair a variance config with an optional fitted state,
// which holds one small record per series, and their predict passes its own name to predict_as.
// The searching ones hold variance grids, a list of scores, the chosen config and a complete fixed
// forecaster. Factory functions return a Result, so bad settings can be refused before a fit.
struct KalmanTrendSeriesState {
  double level = 0.0;
  // In a local linear trend model the mean h steps ahead is level + h * trend: level 10 and trend
  // 0.5 give 11.5 at step 3.
  double trend = 0.0;
  Timestamp last_timestamp;  // the anchor
};

// No trend is kept because a local level model has the same mean at every step ahead: level 10
// stays 10 at step 1 and step 30.
struct LocalLevelSeriesState {
  double level = 0.0;
  Timestamp last_timestamp;
};

struct KalmanForecaster final : Forecaster {
  // The values go in by position, in the order level, trend, observation that the factory below
  // also takes.
  LocalLinearTrendKalmanConfig config{0.05, 0.005, 1.0};
  // Empty in a new forecaster, which tells an unfitted one from a fitted one.
  std::optional<FittedSeriesModels<KalmanTrendSeriesState>> fitted;

  Result<void, CoreError> fit(const ForecastFrame& frame) override;
  Result<ForecastResult, CoreError> predict(std::uint64_t horizon) const override { return predict_as(horizon, name()); }
  std::string_view name() const override { return "kalman"; }
  JsonValue metadata() const override;

  // The model name is a parameter, so an owner such as the automatic variant can request the same
  // forecast under its own name.
  Result<ForecastResult, CoreError> predict_as(std::uint64_t horizon, std::string_view model) const;
};

struct LocalLevelKalmanForecaster final : Forecaster {
  LocalLevelKalmanConfig config{0.05, 1.0};
  std::optional<FittedSeriesModels<LocalLevelSeriesState>> fitted;

  Result<void, CoreError> fit(const ForecastFrame& frame) override;
  Result<ForecastResult, CoreError> predict(std::uint64_t horizon) const override { return predict_as(horizon, name()); }
  std::string_view name() const override { return "local_level_kalman"; }
  JsonValue metadata() const override;

  Result<ForecastResult, CoreError> predict_as(std::uint64_t horizon, std::string_view model) const;
};

// All three arguments are doubles, so the compiler accepts swapped ones; keep the order level,
// trend, observation.
Result<KalmanForecaster, CoreError> kalman_forecaster_new(double level_process_variance, double trend_process_variance,
                                                          double observation_variance);
Result<LocalLevelKalmanForecaster, CoreError> local_level_kalman_forecaster_new(double level_process_variance,
                                                                                double observation_variance);

struct KalmanValidationScore {
  double level_process_variance = 0.0;
  double trend_process_variance = 0.0;
  double observation_variance = 0.0;
  double mse = 0.0;
  double negative_log_likelihood = 0.0;
};

struct LocalLevelValidationScore {
  double level_process_variance = 0.0;
  double observation_variance = 0.0;
  double mse = 0.0;
  // This depends on the scale of the variances as well as their ratio. Pairs (0.05, 1.0) and (0.1,
  // 2.0) share a ratio and so a steady-state gain, which leaves mse little to tell them apart.
  double negative_log_likelihood = 0.0;
};

inline const std::vector<double> kDefaultKalmanLevelGrid{0.001, 0.01, 0.05, 0.1};
// The most candidates (the product of the grid lengths) a search takes; more is refused at construction.
inline constexpr std::size_t kMaxKalmanGridCandidates = std::size_t{1} << 16;
inline const std::vector<double> kDefaultKalmanTrendGrid{0.0001, 0.001, 0.005, 0.01};
// Crossing the three default grids gives 4 * 4 * 4 = 64 candidates, and level with observation
// alone 16. Under the cap of 65536, three grids of 40 values fit (64000) but three of 41 do not
// (68921).
inline const std::vector<double> kDefaultKalmanObservationGrid{0.1, 0.5, 1.0, 2.0};

struct AutoKalmanForecaster final : Forecaster {
  // Unset means the caller gave no length, which is distinct from a window of 0.
  std::optional<std::uint64_t> validation_window;
  std::optional<LocalLinearTrendKalmanConfig> selected;
  std::vector<double> level_process_variance_grid;
  std::vector<double> trend_process_variance_grid;
  std::vector<double> observation_variance_grid;
  std::vector<KalmanValidationScore> validation_scores;
  // Held by value with its own config and fitted state, so copying the automatic forecaster copies
  // the model too.
  std::optional<KalmanForecaster> fitted_model;

  Result<void, CoreError> fit(const ForecastFrame& frame) override;
  Result<ForecastResult, CoreError> predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return "auto_kalman"; }
  JsonValue metadata() const override;
};

struct AutoLocalLevelKalmanForecaster final : Forecaster {
  std::optional<std::uint64_t> validation_window;
  std::optional<LocalLevelKalmanConfig> selected;
  std::vector<double> level_process_variance_grid;
  std::vector<double> observation_variance_grid;
  std::vector<LocalLevelValidationScore> validation_scores;
  std::optional<LocalLevelKalmanForecaster> fitted_model;

  Result<void, CoreError> fit(const ForecastFrame& frame) override;
  Result<ForecastResult, CoreError> predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return "auto_local_level_kalman"; }
  JsonValue metadata() const override;
};

Result<AutoKalmanForecaster, CoreError> auto_kalman_grid_config(std::vector<double> level_process_variance_grid,
                                                                std::vector<double> trend_process_variance_grid,
                                                                std::vector<double> observation_variance_grid,
                                                                std::optional<std::uint64_t> validation_window);
Result<AutoLocalLevelKalmanForecaster, CoreError> auto_local_level_kalman_grid_config(
    std::vector<double> level_process_variance_grid, std::vector<double> observation_variance_grid,
    std::optional<std::uint64_t> validation_window);
Result<AutoKalmanForecaster, CoreError> auto_kalman_default_config();
Result<AutoLocalLevelKalmanForecaster, CoreError> auto_local_level_kalman_default_config();

}  // namespace velquarion
