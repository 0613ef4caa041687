// JSON values of the lag-feature settings and the scaler statistics (see record_values.h).
#include "core/forecasting/lag/record_values.h"

#include <string_view>

#include "core/booster/settings_json.h"

namespace velquarion {
namespace {

// Indexed by the numeric value of `CalendarFeature::Kind`, so the order must match the enum's
// declaration. A kind inserted in the enum but not at the same place here would shift the later
// names without any error, and one added past the end would read outside the array.
constexpr std::string_view kCalendarVariantNames[] = {
    "DayOfWeek", "DayOfWeekSin", "DayOfWeekCos", "Month",      "MonthSin",    "MonthCos",     "Day",         "DaySin",
    "DayCos",    "MonthStart",   "MonthMiddle",  "MonthEnd",   "DayOfYear",   "ElapsedIndex", "ElapsedPhase",
};

}  // namespace

JsonValue calendar_feature_to_json_value(const CalendarFeature& feature) {
  const std::string_view name = kCalendarVariantNames[static_cast<std::size_t>(feature.kind)];
  // The one kind written with its `period`, since its name alone would not tell two phases apart,
  // such as periods 7 and 30.
  if (feature.kind == CalendarFeature::Kind::ElapsedPhase) return json_value_struct_variant_u64(name, feature.period);
  return JsonValue(name);
}

// Each field is copied by hand, so a setting added to the config stays out of the forecaster's
// metadata until it gets a line here. Empty lists are still written, as empty arrays.
JsonValue lag_feature_config_to_json_value(const LagFeatureConfig& c) {
  JsonValue out = JsonValue::object();
  json_value_field_index_list(out, "lags", c.lags);
  json_value_field_index_list(out, "rolling_mean_windows", c.rolling_mean_windows);
  json_value_field_index_list(out, "partial_rolling_mean_windows", c.partial_rolling_mean_windows);
  json_value_field_index_list(out, "rolling_std_windows", c.rolling_std_windows);
  json_value_field_index_list(out, "rolling_min_windows", c.rolling_min_windows);
  json_value_field_index_list(out, "rolling_max_windows", c.rolling_max_windows);
  JsonValue percents = JsonValue::array();
  // The 8-bit percent is widened so that it is stored as an integer: 30 goes in as the number 30.
  for (std::uint8_t p : c.ewm_alpha_percents) percents.push_back(JsonValue(static_cast<std::uint64_t>(p)));
  out.set("ewm_alpha_percents", std::move(percents));
  JsonValue calendar = JsonValue::array();
  // Keeps the configured order. The array can mix plain strings with one-key objects, so a reader
  // has to accept both.
  for (const CalendarFeature& feature : c.calendar_features) calendar.push_back(calendar_feature_to_json_value(feature));
  out.set("calendar_features", std::move(calendar));
  json_value_field_index_list(out, "difference_lags", c.difference_lags);
  json_value_field_index_list(out, "rolling_trend_windows", c.rolling_trend_windows);
  JsonValue covariates = JsonValue::array();
  for (const std::string& name : c.covariate_features) covariates.push_back(JsonValue(name));
  out.set("covariate_features", std::move(covariates));
  // Keyed by covariate name, each with its list of values; an empty object when no indicators are
  // configured.
  JsonValue indicators = JsonValue::object();
  for (const auto& [name, values] : c.covariate_indicator_values) json_value_field_f64_list(indicators, name, values);
  out.set("covariate_indicator_values", std::move(indicators));
  json_value_field_bool(out, "covariate_calendar_interactions", c.covariate_calendar_interactions);
  return out;
}

JsonValue scale_stats_to_json_value(const LocalScaleStats& stats) {
  JsonValue out = JsonValue::object();
  json_value_field_f64(out, "mean", stats.mean);
  json_value_field_f64(out, "scale", stats.scale);
  return out;
}

}  // namespace velquarion
