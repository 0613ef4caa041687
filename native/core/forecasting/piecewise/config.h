// The settings of the piecewise-linear seasonal forecaster: its enumerations, the custom seasonality
// and event records, the 49-setting configuration with its defaults, and the whole-configuration
// check that construction, artifact loading and the spatial forecaster run. Read by the design
// columns, the fit, prediction and the artifact format.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "core/forecasting/timestamp.h"

namespace velquarion {

enum class PiecewiseGrowth { Linear, Flat, Logistic };
enum class PiecewiseComponentMode { Additive, Multiplicative };
enum class PiecewiseFitLoss { Squared, Huber };
enum class RegressorStandardization { None, Auto };
enum class TrendUncertaintyPolicy { Normal, Laplace };

struct PiecewiseLinearSeasonality {
  std::string name;
  double period_days = 0.0;
  std::uint64_t fourier_order = 0;
  std::optional<PiecewiseComponentMode> mode;      // absent: the configuration's component_mode
  std::optional<std::string> condition_name;       // covariate that switches the terms on where > 0
  std::optional<double> l2_regularization;         // absent: seasonality_l2_regularization
  friend bool operator==(const PiecewiseLinearSeasonality&, const PiecewiseLinearSeasonality&) = default;
};

// One occurrence of a named event; its window is in whole days around the event's date.
struct PiecewiseLinearEvent {
  std::string name;
  Timestamp timestamp;
  std::int32_t lower_window = 0;
  std::int32_t upper_window = 0;
  friend bool operator==(const PiecewiseLinearEvent&, const PiecewiseLinearEvent&) = default;
};

// Forecast step (1 = first) to multiplier.
using HorizonMultipliers = std::map<std::uint64_t, double>;
using FutureRegressorValues = std::map<std::string, std::vector<double>>;

inline constexpr std::uint64_t kPiecewiseDefaultSeed = 14172296343723622691ULL;

struct PiecewiseLinearSeasonalConfig {
  PiecewiseGrowth growth = PiecewiseGrowth::Linear;
  PiecewiseComponentMode component_mode = PiecewiseComponentMode::Additive;
  PiecewiseFitLoss fit_loss = PiecewiseFitLoss::Squared;
  double huber_delta = 1.345;
  std::uint64_t irls_iterations = 5;
  std::uint64_t changepoints = 25;
  double changepoint_range = 1.0;
  std::vector<Timestamp> changepoint_timestamps;
  std::uint64_t yearly_fourier_order = 0;
  std::uint64_t weekly_fourier_order = 3;
  std::uint64_t daily_fourier_order = 0;
  bool auto_yearly_seasonality = true;
  bool auto_weekly_seasonality = true;
  bool auto_daily_seasonality = true;
  std::vector<PiecewiseLinearSeasonality> custom_seasonalities;
  double changepoint_l2_regularization = 0.05;
  double changepoint_l1_regularization = 0.0;
  double seasonality_l2_regularization = 0.01;
  std::optional<double> yearly_l2_regularization;
  std::optional<double> weekly_l2_regularization;
  std::optional<double> daily_l2_regularization;
  double event_l2_regularization = 0.01;
  double regressor_l2_regularization = 0.01;
  std::map<std::string, double> event_l2_regularization_by_name;
  std::map<std::string, double> regressor_l2_regularization_by_name;
  std::vector<PiecewiseLinearEvent> events;
  std::optional<PiecewiseComponentMode> event_mode;
  std::vector<std::string> extra_regressors;
  std::map<std::string, PiecewiseComponentMode> regressor_modes;
  std::map<std::string, std::int8_t> extra_regressor_monotonic_constraints;
  RegressorStandardization regressor_standardization = RegressorStandardization::Auto;
  FutureRegressorValues future_regressors;
  std::map<std::string, FutureRegressorValues> future_regressors_by_series;
  HorizonMultipliers trend_adjustments;
  std::map<std::string, HorizonMultipliers> trend_adjustments_by_series;
  std::uint64_t residual_shock_window = 0;
  double residual_shock_scale = 0.0;
  double residual_shock_decay = 1.0;
  std::vector<double> interval_levels;  // the constructor's prediction_interval_levels
  std::vector<double> quantile_levels;
  std::uint64_t uncertainty_samples = 0;
  TrendUncertaintyPolicy trend_uncertainty_policy = TrendUncertaintyPolicy::Laplace;
  double trend_uncertainty_scale = 1.0;
  double coefficient_uncertainty_scale = 1.0;
  std::uint64_t uncertainty_seed = kPiecewiseDefaultSeed;
  std::optional<double> cap;
  double floor = 0.0;
  std::optional<std::string> cap_regressor;
  std::optional<std::string> floor_regressor;
  friend bool operator==(const PiecewiseLinearSeasonalConfig&, const PiecewiseLinearSeasonalConfig&) = default;
};

// The first broken rule, in the fixed order of the rules; names appear as plain text.
std::expected<void, CoreError> piecewise_config_validate(const PiecewiseLinearSeasonalConfig& config);

// The distinct event names, ascending by bytes.
std::vector<std::string> distinct_event_names(const std::vector<PiecewiseLinearEvent>& events);
std::expected<void, CoreError> check_quantile_levels(const std::vector<double>& levels);
// Keys ascending, the key before its value; `label` names the setting in the message.
std::expected<void, CoreError> check_horizon_multipliers(std::string_view label, const HorizonMultipliers& multipliers);

// Whether any term of the design is multiplied by the trend (which needs the trend prefit).
bool piecewise_has_multiplicative_terms(const PiecewiseLinearSeasonalConfig& config);

}  // namespace velquarion
