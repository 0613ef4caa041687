// The lag-feature settings: default, copy, checks, column names and history requirement (see
// feature_config.h).
#include "core/forecasting/lag/feature_config.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include <fmt/format.h>

#include "core/forecasting/lag/calendar.h"

namespace velquarion {
namespace {

bool any_zero(std::span<const std::uint64_t> values) {
  return std::ranges::find(values, std::uint64_t{0}) != values.end();
}

Result<void, CoreError> check_positive(std::span<const std::uint64_t> values, std::string_view message) {
  if (any_zero(values)) return std::unexpected(core_invalid("{}", message));
  return {};
}

bool has_any_feature(const LagFeatureConfig& c) {
  return !(c.lags.empty() && c.rolling_mean_windows.empty() && c.partial_rolling_mean_windows.empty() &&
           c.rolling_std_windows.empty() && c.rolling_min_windows.empty() && c.rolling_max_windows.empty() &&
           c.ewm_alpha_percents.empty() && c.calendar_features.empty() && c.difference_lags.empty() &&
           c.rolling_trend_windows.empty() && c.covariate_features.empty() && c.covariate_indicator_values.empty());
}

Result<void, CoreError> check_calendar(std::span<const CalendarFeature> features) {
  std::size_t phases = 0;
  for (const CalendarFeature& feature : features) {
    if (feature.kind != CalendarFeature::Kind::ElapsedPhase) continue;
    if (feature.period < 2) return std::unexpected(core_invalid("elapsed calendar phase periods must be at least 2"));
    ++phases;
  }
  if (phases > 1) return std::unexpected(core_invalid("at most one elapsed calendar phase period is supported"));
  return {};
}

Result<void, CoreError> check_covariates(std::span<const std::string> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty()) return std::unexpected(core_invalid("covariate feature names must not be empty"));
    if (std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), names[i]) !=
        names.begin() + static_cast<std::ptrdiff_t>(i)) {
      return std::unexpected(core_invalid("covariate feature names must be unique"));
    }
  }
  return {};
}

Result<void, CoreError> check_indicators(const std::map<std::string, std::vector<double>>& indicators) {
  for (const auto& [name, values] : indicators) {
    if (name.empty()) return std::unexpected(core_invalid("covariate indicator names must not be empty"));
    if (values.empty()) return std::unexpected(core_invalid("covariate indicator {} must include at least one value", name));
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (!std::isfinite(values[i])) return std::unexpected(core_invalid("covariate indicator {} values must be finite", name));
      for (std::size_t j = 0; j < i; ++j) {
        if (std::fabs(values[i] - values[j]) <= 1e-12) {
          return std::unexpected(core_invalid("covariate indicator {} values must be unique", name));
        }
      }
    }
  }
  return {};
}

void append_numbered(std::vector<std::string>& names, std::string_view prefix, std::span<const std::uint64_t> values) {
  for (std::uint64_t v : values) names.push_back(fmt::format("{}{}", prefix, v));
}

}  // namespace

LagFeatureConfig default_lag_feature_config() {
  LagFeatureConfig config;
  config.lags = {1};
  return config;
}

LagFeatureConfig duplicate_lag_feature_config(const LagFeatureConfig& config) { return config; }

std::vector<std::string> lag_feature_names(const LagFeatureConfig& c) {
  std::vector<std::string> names;
  append_numbered(names, "target_lag_", c.lags);
  append_numbered(names, "target_roll_mean_", c.rolling_mean_windows);
  append_numbered(names, "target_partial_roll_mean_", c.partial_rolling_mean_windows);
  append_numbered(names, "target_roll_std_", c.rolling_std_windows);
  append_numbered(names, "target_roll_min_", c.rolling_min_windows);
  append_numbered(names, "target_roll_max_", c.rolling_max_windows);
  for (std::uint8_t p : c.ewm_alpha_percents) names.push_back(fmt::format("target_ewm_alpha_{:03}", p));
  append_numbered(names, "target_delta_lag_", c.difference_lags);
  append_numbered(names, "target_roll_trend_", c.rolling_trend_windows);
  for (const CalendarFeature& feature : c.calendar_features) names.emplace_back(calendar_feature_name(feature));
  for (const std::string& covariate : c.covariate_features) names.push_back("covariate_" + covariate);
  const std::vector<std::string> indicators = indicator_column_names(c.covariate_indicator_values);
  names.insert(names.end(), indicators.begin(), indicators.end());
  if (c.covariate_calendar_interactions) {
    for (const std::string& covariate : c.covariate_features) {
      for (const CalendarFeature& feature : c.calendar_features) {
        names.push_back(fmt::format("covariate_{}_x_{}", covariate, calendar_feature_name(feature)));
      }
    }
    for (const std::string& indicator : indicators) {
      for (const CalendarFeature& feature : c.calendar_features) {
        names.push_back(fmt::format("{}_x_{}", indicator, calendar_feature_name(feature)));
      }
    }
  }
  return names;
}

Result<LagFeatureLayout, CoreError> validate_lag_feature_config(LagFeatureConfig config) {
  if (!has_any_feature(config)) return std::unexpected(core_invalid("lag feature config must contain at least one feature"));
  VQ_TRY_VOID(check_positive(config.lags, "target lags must be positive"));
  VQ_TRY_VOID(check_positive(config.rolling_mean_windows, "rolling mean windows must be positive"));
  VQ_TRY_VOID(check_positive(config.partial_rolling_mean_windows, "partial rolling mean windows must be positive"));
  VQ_TRY_VOID(check_positive(config.rolling_std_windows, "rolling standard deviation windows must be positive"));
  VQ_TRY_VOID(check_positive(config.rolling_min_windows, "rolling minimum windows must be positive"));
  VQ_TRY_VOID(check_positive(config.rolling_max_windows, "rolling maximum windows must be positive"));
  if (std::ranges::any_of(config.ewm_alpha_percents, [](std::uint8_t p) { return p < 1 || p > 100; })) {
    return std::unexpected(core_invalid("EWM alpha percents must be in 1..=100"));
  }
  VQ_TRY_VOID(check_positive(config.difference_lags, "difference lags must be positive"));
  if (std::ranges::any_of(config.rolling_trend_windows, [](std::uint64_t w) { return w < 2; })) {
    return std::unexpected(core_invalid("rolling trend windows must be at least 2"));
  }
  VQ_TRY_VOID(check_calendar(config.calendar_features));
  VQ_TRY_VOID(check_covariates(config.covariate_features));
  VQ_TRY_VOID(check_indicators(config.covariate_indicator_values));
  LagFeatureLayout layout;
  layout.feature_names = lag_feature_names(config);
  layout.required_history = required_lag_history(config);
  layout.config = std::move(config);
  return layout;
}

std::uint64_t required_lag_history(const LagFeatureConfig& c) {
  std::uint64_t required = 0;
  for (const auto* list : {&c.lags, &c.rolling_mean_windows, &c.rolling_std_windows, &c.rolling_min_windows,
                           &c.rolling_max_windows, &c.rolling_trend_windows}) {
    for (std::uint64_t v : *list) required = std::max(required, v);
  }
  for (std::uint64_t d : c.difference_lags) {
    required = std::max(required, d == std::numeric_limits<std::uint64_t>::max() ? d : d + 1);
  }
  if (!c.partial_rolling_mean_windows.empty() || !c.ewm_alpha_percents.empty()) required = std::max<std::uint64_t>(required, 1);
  return required;
}

}  // namespace velquarion
