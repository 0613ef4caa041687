// The lag-feature settings of the boosted forecasters: which target lags, rolling-window
// statistics, exponentially weighted means, differences, trends, calendar and covariate columns a
// row holds; the checks that turn them into a `LagFeatureLayout` with its ordered column names; and
// the history a series must offer before a row qualifies. Used by the lag forecaster's settings and
// by the row builders of feature_rows.h.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "common/errors.h"

namespace velquarion {

// A calendar column of a row's timestamp; `ElapsedPhase` carries its period (at least 2).
struct CalendarFeature {
  enum class Kind : std::uint8_t {
    DayOfWeek,
    DayOfWeekSin,
    DayOfWeekCos,
    Month,
    MonthSin,
    MonthCos,
    Day,
    DaySin,
    DayCos,
    MonthStart,
    MonthMiddle,
    MonthEnd,
    DayOfYear,
    ElapsedIndex,
    ElapsedPhase,
  };
  Kind kind = Kind::DayOfWeek;
  std::uint64_t period = 0;  // ElapsedPhase only

  static CalendarFeature of(Kind kind) { return {kind, 0}; }
  static CalendarFeature elapsed_phase(std::uint64_t period) { return {Kind::ElapsedPhase, period}; }

  friend bool operator==(const CalendarFeature&, const CalendarFeature&) = default;
};

// Fields in check order, which is also the JSON key order; the column order differs (calendar
// columns follow the rolling trends). Lists keep the caller's order, which is the column order;
// repeated entries give repeated column names, refused later by the booster's schema check.
struct LagFeatureConfig {
  std::vector<std::uint64_t> lags;
  std::vector<std::uint64_t> rolling_mean_windows;
  std::vector<std::uint64_t> partial_rolling_mean_windows;
  std::vector<std::uint64_t> rolling_std_windows;
  std::vector<std::uint64_t> rolling_min_windows;
  std::vector<std::uint64_t> rolling_max_windows;
  std::vector<std::uint8_t> ewm_alpha_percents;  // alpha = p / 100
  std::vector<CalendarFeature> calendar_features;
  std::vector<std::uint64_t> difference_lags;
  std::vector<std::uint64_t> rolling_trend_windows;
  std::vector<std::string> covariate_features;
  std::map<std::string, std::vector<double>> covariate_indicator_values;  // walked in name order
  bool covariate_calendar_interactions = false;

  friend bool operator==(const LagFeatureConfig&, const LagFeatureConfig&) = default;
};

// A checked configuration and one name per row column, in column order.
struct LagFeatureLayout {
  LagFeatureConfig config;
  std::vector<std::string> feature_names;
  std::uint64_t required_history = 0;  // required_lag_history of `config`

  std::size_t column_count() const { return feature_names.size(); }
};

// lags [1], everything else empty.
LagFeatureConfig default_lag_feature_config();
LagFeatureConfig duplicate_lag_feature_config(const LagFeatureConfig& config);

// The checks in field order; the first failure is returned.
Result<LagFeatureLayout, CoreError> validate_lag_feature_config(LagFeatureConfig config);

// The largest lag or window, difference lag + 1 (saturating), raised to 1 when partial means or
// exponentially weighted means are asked for; 0 when no target feature needs history.
std::uint64_t required_lag_history(const LagFeatureConfig& config);

// The column names of a configuration (checked or not), in column order.
std::vector<std::string> lag_feature_names(const LagFeatureConfig& config);

}  // namespace velquarion
