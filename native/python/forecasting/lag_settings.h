// The boosted lag forecasters' settings from Python keywords: the shared pieces (lag-feature lists
// with their defaults and derived trend lists, the calendar list, the target mode, the booster
// overrides with their checks) and the three builders of the lag, direct and rectified-recursive
// classes. The automatic forecaster's settings reuse the shared pieces. Every refusal is a
// ValueError; the core's own checks reach Python as "invalid input: {}".
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/booster/training_config.h"
#include "core/forecasting/direct/direct_forecaster.h"
#include "core/forecasting/direct/rectified_forecaster.h"
#include "core/forecasting/lag/feature_config.h"
#include "core/forecasting/lag/forecaster.h"
#include "python/pyerr.h"

namespace velquarion::python {

using SizeList = std::optional<std::vector<std::uint64_t>>;

// The lag-feature keywords the lag forecaster and the automatic forecaster share, as converted.
struct LagFeatureArguments {
  SizeList lags;
  SizeList rolling_windows;
  SizeList partial_rolling_mean_windows;
  SizeList rolling_std_windows;
  SizeList rolling_min_windows;
  SizeList rolling_max_windows;
  std::optional<std::vector<std::uint8_t>> ewm_alpha_percents;
  SizeList difference_lags;
  SizeList rolling_trend_windows;
  std::optional<std::vector<std::string>> covariate_features;
  std::optional<std::map<std::string, std::vector<double>>> covariate_indicator_values;
  bool covariate_calendar_interactions = false;
  bool calendar_features = true;
  bool rich_calendar_features = false;
  bool elapsed_calendar_features = false;
  SizeList elapsed_calendar_periods;
  bool trend_features = true;
};

// The defaults of the absent lists, which differ between the lag and the automatic forecaster.
struct LagListDefaults {
  std::vector<std::uint64_t> lags;
  std::vector<std::uint64_t> rolling_windows;     // rolling means
  std::vector<std::uint64_t> window_statistics;  // rolling deviations, minima and maxima
};
extern const LagListDefaults kLagForecasterListDefaults;

// The booster keywords; an absent one keeps the booster's default.
struct BoosterOverrides {
  std::optional<std::uint64_t> n_estimators;
  std::optional<double> learning_rate;
  std::optional<std::uint64_t> max_depth;
  std::optional<std::uint64_t> min_samples_leaf;
  std::optional<double> min_gain;
  std::optional<std::vector<std::string>> splitters;
};

// Empty without calendar features; [ElapsedIndex] and the phases with elapsed features; else
// day of week, month and day, followed with rich features by the other eleven and the phases.
std::vector<CalendarFeature> build_calendar_feature_list(bool calendar_features, bool rich_calendar_features,
                                                         bool elapsed_calendar_features, const SizeList& periods);
// One ElapsedPhase per period of 2 or more, first occurrence only.
void append_elapsed_phase_features(std::vector<CalendarFeature>& features, const SizeList& periods);
// The values of 2 and more, in order, repeats kept.
std::vector<std::uint64_t> keep_lengths_above_one(std::span<const std::uint64_t> lengths);

// "level", "delta" / "delta_from_last", "seasonal_delta_{n}" / "seasonal_delta:{n}"; exact bytes.
std::expected<LagTargetMode, PyErr> parse_lag_target_mode(std::string_view text);
// The text after the seasonal prefix: "+"? digits, below 2^64, not 0.
std::expected<LagTargetMode, PyErr> parse_seasonal_delta_season_length(std::string_view rest);

// The lists resolved against their defaults, the two trend lists derived, the calendar list built.
LagFeatureConfig resolve_lag_feature_config(LagFeatureArguments arguments, const LagListDefaults& defaults);
// The booster defaults with the given numbers in place; nothing checked.
TrainingConfig apply_booster_overrides(const BoosterOverrides& overrides);
// The overrides, then the splitter names and the four numeric checks, in that order.
std::expected<TrainingConfig, PyErr> checked_booster_config(const BoosterOverrides& overrides);

// The 27 keywords of the lag forecaster class, as converted.
struct LagForecasterArguments {
  LagFeatureArguments features;
  bool recursive = true;
  std::optional<std::vector<double>> prediction_interval_levels;
  BoosterOverrides booster;
  std::string target_mode = "level";
  std::string backend = "cpu";
};
std::expected<GlobalLagForecaster, PyErr> lag_forecaster_settings_from_python(LagForecasterArguments arguments);

// The eight keywords of the direct and rectified-recursive classes, as converted.
struct HorizonForecasterArguments {
  std::uint64_t fit_horizon = 1;
  SizeList lags;
  SizeList rolling_windows;
  std::optional<std::uint64_t> n_estimators;
  std::optional<double> learning_rate;
  std::optional<std::uint64_t> max_depth;
  std::optional<std::uint64_t> min_samples_leaf;
  std::string backend = "cpu";
};
// A settings record with the fit horizon the class keeps for later fits.
template <class Forecaster>
struct HorizonSettings {
  Forecaster forecaster;
  std::uint64_t fit_horizon = 1;
};
std::expected<HorizonSettings<DirectForecaster>, PyErr> direct_forecaster_settings_from_python(
    HorizonForecasterArguments arguments);
std::expected<HorizonSettings<RectifiedForecaster>, PyErr> rectified_recursive_settings_from_python(
    HorizonForecasterArguments arguments);

}  // namespace velquarion::python
