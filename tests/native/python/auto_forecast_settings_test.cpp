// The automatic forecaster's settings from Python keywords, as the class builds them: the defaults
// (which its metadata only shows after a fit) and the lists derived from given keywords.
#include <gtest/gtest.h>

#include "core/booster/training_config.h"
#include "python/forecasting/auto_forecast_class.h"

namespace velquarion::python {
namespace {

using Kind = CalendarFeature::Kind;
using Sizes = std::vector<std::uint64_t>;

// Builds forecaster settings from an AutoForecastArguments value and reads the config of the
// returned model, with no fit in between. An untouched argument set pins the defaults, edited
// feature keywords show how the lag_config lists are derived, and the last test follows given
// values into their parsed or copied form. The tests share no state, and each result is asserted
// before it is dereferenced, because the builder can return an error instead of a model.
TEST(AutoForecastSettings, DefaultsOfAConstructorWithoutArguments) {
  auto model = auto_forecast_settings_from_python(AutoForecastArguments{});
  ASSERT_TRUE(model);
  const AutoForecastConfig& c = model->config;
  EXPECT_EQ(c.lag_config.lags, (Sizes{1, 2, 3, 7, 14, 28}));
  for (const Sizes* windows : {&c.lag_config.rolling_mean_windows, &c.lag_config.rolling_std_windows,
                               &c.lag_config.rolling_min_windows, &c.lag_config.rolling_max_windows}) {
    EXPECT_EQ(*windows, (Sizes{7, 14, 28}));
  }
  // The default lags without lag 1: {1, 2, 3, 7, 14, 28} becomes {2, 3, 7, 14, 28}. A change to
  // the default lags therefore has to change this list too.
  EXPECT_EQ(c.lag_config.difference_lags, (Sizes{2, 3, 7, 14, 28}));
  EXPECT_EQ(c.lag_config.rolling_trend_windows, (Sizes{7, 14, 28}));
  EXPECT_TRUE(c.lag_config.partial_rolling_mean_windows.empty());
  EXPECT_TRUE(c.lag_config.ewm_alpha_percents.empty());
  // Vector equality also pins the order of the features, not just which ones are present.
  EXPECT_EQ(c.lag_config.calendar_features, (std::vector<CalendarFeature>{
                                                CalendarFeature::of(Kind::DayOfWeek), CalendarFeature::of(Kind::Month),
                                                CalendarFeature::of(Kind::Day)}));
  EXPECT_EQ(c.training_config, default_training_config());
  EXPECT_EQ(c.target_mode, LagTargetMode::level());
  EXPECT_EQ(c.objective, ForecastObjective::RmseWape);
  EXPECT_EQ(c.backend, "cpu");
  EXPECT_EQ(c.season_length, 7u);
  EXPECT_EQ(c.validation_window, std::nullopt);
  EXPECT_EQ(c.validation_origin_count, 2u);
  EXPECT_EQ(c.max_direct_horizon, 28u);
  EXPECT_EQ(c.max_candidate_count, std::nullopt);
  EXPECT_EQ((std::array{c.baseline_displacement_gain, c.hard_winner_relative_gain, c.min_blend_weight,
                        c.max_blend_weight}),
            (std::array{0.03, 0.05, 0.15, 0.85}));
  EXPECT_FALSE(model->fitted);
}

TEST(AutoForecastSettings, TrendListsFollowTheKeywords) {
  struct Case {
    const char* why;
    AutoForecastArguments arguments;
    Sizes difference_lags, rolling_trend_windows;
  };
  // The edit touches only the features group, so whatever a case does not set keeps its default.
  // That is why the last case, with lags {1}, still expects trend windows {7, 14, 28} while its
  // difference lags become empty.
  auto with = [](auto edit) {
    AutoForecastArguments arguments;
    edit(arguments.features);
    return arguments;
  };
  const Case cases[] = {
      {"trend features off: no derived lists", with([](auto& f) { f.trend_features = false; }), {}, {}},
      {"a given list stays, whatever trend_features says",
       with([](auto& f) { f.trend_features = false, f.difference_lags = Sizes{1}; }), {1}, {}},
      {"lag 1 alone gives no difference lags", with([](auto& f) { f.lags = Sizes{1}; }), {}, {7, 14, 28}},
  };
  for (const Case& c : cases) {
    auto model = auto_forecast_settings_from_python(c.arguments);
    ASSERT_TRUE(model) << c.why;
    EXPECT_EQ(model->config.lag_config.difference_lags, c.difference_lags) << c.why;
    EXPECT_EQ(model->config.lag_config.rolling_trend_windows, c.rolling_trend_windows) << c.why;
  }
}

TEST(AutoForecastSettings, OverridesAndObjectiveReachTheSettings) {
  AutoForecastArguments arguments;
  arguments.booster.n_estimators = 12;
  // Zero is a value of its own here: it must arrive as 0, neither refused nor replaced by the
  // default depth.
  arguments.booster.max_depth = 0;
  arguments.objective = "rmse-wape";
  // The text form carries its parameter after the colon, so this parses to seasonal_delta(7).
  arguments.target_mode = "seasonal_delta:7";
  arguments.backend = "nowhere";  // the candidates resolve it at fit time
  auto model = auto_forecast_settings_from_python(arguments);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->config.training_config.n_estimators, 12u);
  EXPECT_EQ(model->config.training_config.max_depth, 0u);
  EXPECT_EQ(model->config.objective, ForecastObjective::RmseWape);
  EXPECT_EQ(model->config.target_mode, LagTargetMode::seasonal_delta(7));
  EXPECT_EQ(model->config.backend, "nowhere");
}

}  // namespace
}  // namespace velquarion::python
