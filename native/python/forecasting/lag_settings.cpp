// The settings pieces and builders of lag_settings.h, each check at its fixed place in the order.
#include "python/forecasting/lag_settings.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "common/text.h"
#include "python/booster/options.h"
#include "python/errors_to_pyerr.h"

namespace velquarion::python {
namespace {

using Kind = CalendarFeature::Kind;

// An empty list that was given is kept as empty; the fallback is copied just when the argument was
// left out.
template <class T>
std::vector<T> given_or(std::optional<std::vector<T>> given, const std::vector<T>& fallback) {
  return given ? std::move(*given) : fallback;
}

// The rule of the two horizon classes: lags and rolling means only, booster numbers unchecked.
template <class Forecaster, class Build>
std::expected<HorizonSettings<Forecaster>, PyErr> horizon_settings(HorizonForecasterArguments arguments,
                                                                   Build build) {
  if (arguments.fit_horizon == 0) return std::unexpected(value_error_from_static_text("fit_horizon must be positive"));
  LagFeatureConfig features = default_lag_feature_config();
  if (arguments.lags) features.lags = std::move(*arguments.lags);
  if (arguments.rolling_windows) features.rolling_mean_windows = std::move(*arguments.rolling_windows);
  // The two empty trailing overrides stay unset, so the booster's defaults hold for them. No
  // validation of the numbers happens on this path, unlike in `checked_booster_config`.
  const TrainingConfig booster = apply_booster_overrides(BoosterOverrides{
      arguments.n_estimators, arguments.learning_rate, arguments.max_depth, arguments.min_samples_leaf, {}, {}});
  Forecaster forecaster = VQ_TRY(to_py_result(build(std::move(features), booster, arguments.backend)));
  return HorizonSettings<Forecaster>{std::move(forecaster), arguments.fit_horizon};
}

}  // namespace

// Stands in for lists the caller leaves out. The std, min and max windows share one default list.
const LagListDefaults kLagForecasterListDefaults{{1, 7, 14}, {7, 28}, {7, 28}};

// Skips periods below 2 and repeats, keeping first-seen order: {7, 1, 7, 30} adds phases for 7 and
// 30. Repeats are looked for among the periods of this call, not among features already in the
// list.
void append_elapsed_phase_features(std::vector<CalendarFeature>& features, const SizeList& periods) {
  if (!periods) return;
  std::vector<std::uint64_t> appended;
  for (std::uint64_t period : *periods) {
    if (period < 2 || std::ranges::find(appended, period) != appended.end()) continue;
    appended.push_back(period);
    features.push_back(CalendarFeature::elapsed_phase(period));
  }
}

// The flags are ranked. `calendar_features` off gives an empty list whatever the others say;
// `elapsed_calendar_features` then wins over `rich_calendar_features`; and without either of those
// two the periods are ignored.
std::vector<CalendarFeature> build_calendar_feature_list(bool calendar_features, bool rich_calendar_features,
                                                         bool elapsed_calendar_features, const SizeList& periods) {
  std::vector<CalendarFeature> features;
  if (!calendar_features) return features;
  // Elapsed mode replaces the date-based features instead of adding to them: with periods {7} the
  // list is the elapsed index and one phase.
  if (elapsed_calendar_features) {
    features.push_back(CalendarFeature::of(Kind::ElapsedIndex));
    append_elapsed_phase_features(features, periods);
    return features;
  }
  for (Kind kind : {Kind::DayOfWeek, Kind::Month, Kind::Day}) features.push_back(CalendarFeature::of(kind));
  if (!rich_calendar_features) return features;
  for (Kind kind : {Kind::DayOfWeekSin, Kind::DayOfWeekCos, Kind::MonthSin, Kind::MonthCos, Kind::DaySin, Kind::DayCos,
                    Kind::MonthStart, Kind::MonthMiddle, Kind::MonthEnd, Kind::DayOfYear, Kind::ElapsedIndex}) {
    features.push_back(CalendarFeature::of(kind));
  }
  append_elapsed_phase_features(features, periods);
  return features;
}

// Used to derive trend features from lags and windows. Order and repeats are kept, so {1, 7, 14}
// becomes {7, 14}.
std::vector<std::uint64_t> keep_lengths_above_one(std::span<const std::uint64_t> lengths) {
  std::vector<std::uint64_t> kept;
  for (std::uint64_t length : lengths) {
    if (length >= 2) kept.push_back(length);
  }
  return kept;
}

// Takes the text after the prefix. One leading plus and leading zeros are accepted, so "+7" and
// "007" both mean 7, while an empty text, "-7" and " 7" fail.
std::expected<LagTargetMode, PyErr> parse_seasonal_delta_season_length(std::string_view rest) {
  std::string_view digits = rest;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint64_t value = 0;
  bool valid = !digits.empty();
  for (char c : digits) {
    // For a character below '0' this wraps to a huge number, but the range tests come first in the
    // condition, so the wrapped value is not used.
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so `value` cannot wrap. The largest 64-bit number, ending in 5,
    // still passes: before its last digit `value` equals the limit. With a final 6 the limit drops
    // by one and the text is refused.
    if (c < '0' || c > '9' || value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      valid = false;
      break;
    }
    value = value * 10 + digit;
  }
  if (!valid) {
    return std::unexpected(value_error_from_text(
        fmt::format("seasonal_delta target_mode requires a positive integer season length, got {}", debug_quote(rest))));
  }
  // Zero is well-formed text, so "0" passes the digit loop and gets its own message here.
  if (value == 0) {
    return std::unexpected(value_error_from_static_text("seasonal_delta target_mode requires a positive season length"));
  }
  return LagTargetMode::seasonal_delta(value);
}

std::expected<LagTargetMode, PyErr> parse_lag_target_mode(std::string_view text) {
  if (text == "level") return LagTargetMode::level();
  if (text == "delta" || text == "delta_from_last") return LagTargetMode::delta_from_last();
  // Both spellings lead to the same mode: "seasonal_delta_7" and "seasonal_delta:7" each pass on
  // "7". A bare "seasonal_delta" matches neither prefix and ends as an unknown mode.
  for (std::string_view prefix : {std::string_view("seasonal_delta_"), std::string_view("seasonal_delta:")}) {
    if (text.starts_with(prefix)) return parse_seasonal_delta_season_length(text.substr(prefix.size()));
  }
  return std::unexpected(value_error_from_text(
      fmt::format("unknown VelquarionLagForecaster target_mode {}; expected 'level' or 'delta_from_last' or "
                  "'seasonal_delta_<positive season length>'",
                  debug_quote(text))));
}

// Takes the arguments by value so that given lists can be moved out. Lags and rolling means have
// to be resolved before the trend features, which are derived from the resolved lists: with the
// lag forecaster's defaults and `trend_features` on, the difference lags are {7, 14} and the trend
// windows {7, 28}.
LagFeatureConfig resolve_lag_feature_config(LagFeatureArguments arguments, const LagListDefaults& defaults) {
  LagFeatureConfig config;
  config.lags = given_or(std::move(arguments.lags), defaults.lags);
  config.rolling_mean_windows = given_or(std::move(arguments.rolling_windows), defaults.rolling_windows);
  config.partial_rolling_mean_windows = given_or(std::move(arguments.partial_rolling_mean_windows), {});
  config.rolling_std_windows = given_or(std::move(arguments.rolling_std_windows), defaults.window_statistics);
  config.rolling_min_windows = given_or(std::move(arguments.rolling_min_windows), defaults.window_statistics);
  config.rolling_max_windows = given_or(std::move(arguments.rolling_max_windows), defaults.window_statistics);
  config.ewm_alpha_percents = given_or(std::move(arguments.ewm_alpha_percents), {});
  config.calendar_features =
      build_calendar_feature_list(arguments.calendar_features, arguments.rich_calendar_features,
                                  arguments.elapsed_calendar_features, arguments.elapsed_calendar_periods);
  // A given list is taken as it is, whatever trend_features says.
  if (arguments.difference_lags) config.difference_lags = std::move(*arguments.difference_lags);
  else if (arguments.trend_features) config.difference_lags = keep_lengths_above_one(config.lags);
  if (arguments.rolling_trend_windows) config.rolling_trend_windows = std::move(*arguments.rolling_trend_windows);
  else if (arguments.trend_features) config.rolling_trend_windows = keep_lengths_above_one(config.rolling_mean_windows);
  config.covariate_features = given_or(std::move(arguments.covariate_features), {});
  // Unset leaves the config's own initial value in place, unlike the lists above that fall back to
  // an empty one.
  if (arguments.covariate_indicator_values) config.covariate_indicator_values = std::move(*arguments.covariate_indicator_values);
  config.covariate_calendar_interactions = arguments.covariate_calendar_interactions;
  return config;
}

// Starts from the defaults and replaces just what is set, so an explicit zero counts as given.
// `splitters` is not applied here because parsing it can fail and this function has no error to
// return.
TrainingConfig apply_booster_overrides(const BoosterOverrides& overrides) {
  TrainingConfig config = default_training_config();
  if (overrides.n_estimators) config.n_estimators = *overrides.n_estimators;
  if (overrides.learning_rate) config.learning_rate = *overrides.learning_rate;
  if (overrides.max_depth) config.max_depth = *overrides.max_depth;
  if (overrides.min_samples_leaf) config.min_samples_leaf = *overrides.min_samples_leaf;
  if (overrides.min_gain) config.min_gain = *overrides.min_gain;
  return config;
}

std::expected<TrainingConfig, PyErr> checked_booster_config(const BoosterOverrides& overrides) {
  TrainingConfig config = apply_booster_overrides(overrides);
  // Parsed before the numbers are checked, so with both wrong the caller sees the splitter error.
  if (overrides.splitters) config.splitters = VQ_TRY(parse_splitter(*overrides.splitters));
  // Only the four numbers the keywords set can fail; the rest are the booster's own defaults.
  const BoosterParams params{.n_estimators = config.n_estimators,
                             .min_samples_leaf = config.min_samples_leaf,
                             .learning_rate = config.learning_rate,
                             .min_gain = config.min_gain};
  VQ_TRY_VOID(validate_booster_params(params));
  return config;
}

// The order of the steps decides which error a caller with several bad arguments sees: recursive
// mode, interval levels, booster settings, target mode, then whatever the model builder refuses.
std::expected<GlobalLagForecaster, PyErr> lag_forecaster_settings_from_python(LagForecasterArguments arguments) {
  if (!arguments.recursive) {
    return std::unexpected(value_error_from_static_text("VelquarionLagForecaster currently supports recursive=true only"));
  }
  // Checked, then dropped: no settings record holds interval levels.
  if (arguments.prediction_interval_levels) {
    for (double level : *arguments.prediction_interval_levels) {
      // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
      // bounds 0 and 1 themselves are refused as well.
      if (!(level > 0.0 && level < 1.0)) {
        return std::unexpected(value_error_from_static_text("prediction interval levels must be finite values between 0 and 1"));
      }
    }
  }
  // Moves just the `features` member; the booster, target mode and backend are still read from
  // `arguments` afterwards.
  LagFeatureConfig features = resolve_lag_feature_config(std::move(arguments.features), kLagForecasterListDefaults);
  TrainingConfig booster = VQ_TRY(checked_booster_config(arguments.booster));
  const LagTargetMode mode = VQ_TRY(parse_lag_target_mode(arguments.target_mode));
  return to_py_result(build_lag_model_config(std::move(features), std::move(booster), mode, std::nullopt, arguments.backend));
}

// Differs from the rectified version in the builder it passes. The horizon is returned beside the
// forecaster because the builder does not receive it.
std::expected<HorizonSettings<DirectForecaster>, PyErr> direct_forecaster_settings_from_python(
    HorizonForecasterArguments arguments) {
  return horizon_settings<DirectForecaster>(std::move(arguments), &build_direct_forecaster_config);
}

std::expected<HorizonSettings<RectifiedForecaster>, PyErr> rectified_recursive_settings_from_python(
    HorizonForecasterArguments arguments) {
  return horizon_settings<RectifiedForecaster>(std::move(arguments), &build_rectified_recursive_config);
}

}  // namespace velquarion::python
