// Lag features: the settings checks in their fixed order, history requirements, column names of
// every group, calendar values and name numbers, training rows (values, drops, covariate
// fallback, no look-ahead) and next-step rows (history checks, covariate source, agreement with
// training rows).
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/forecasting/lag/calendar.h"
#include "core/forecasting/lag/feature_config.h"
#include "core/forecasting/lag/feature_rows.h"
#include "lag_fixtures.h"
#include "test_support.h"

namespace velquarion {
namespace {

using testing::day;
using testing::error_of;
using testing::frame_of;
using testing::layout_of;
using testing::ok;
using testing::series_rows;
using Kind = CalendarFeature::Kind;

// Stands for a missing or broken number in the finiteness checks.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The largest lag a setting can hold, used to show that adding 1 to it does not wrap to 0.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// No group is filled in, unlike default_lag_feature_config, which already holds lag 1.
LagFeatureConfig empty_config() { return LagFeatureConfig{}; }

// Each call edits a fresh empty config, so a case contains just the settings it names and nothing
// leaks from one case to the next. The callers pass generic lambdas, hence the template.
template <class F>
LagFeatureConfig with(F&& edit) {
  LagFeatureConfig c = empty_config();
  edit(c);
  return c;
}

TEST(LagFeatureSettings, ChecksInFieldOrderWithExactTexts) {
  // Many rows break two neighbouring rules at once, so the expected text also fixes which check
  // runs first: a zero mean window, for example, must be reported before a zero partial window.
  // Moving a check changes which message a user sees.
  const struct {
    const char* why;
    LagFeatureConfig config;
    const char* message;
  } cases[] = {
      {"nothing configured", empty_config(), "lag feature config must contain at least one feature"},
      {"the interaction switch alone is no feature", with([](auto& c) { c.covariate_calendar_interactions = true; }),
       "lag feature config must contain at least one feature"},
      {"lag 0 before a bad window", with([](auto& c) { c.lags = {1, 0}; c.rolling_mean_windows = {0}; }),
       "target lags must be positive"},
      {"rolling mean 0", with([](auto& c) { c.rolling_mean_windows = {0}; c.partial_rolling_mean_windows = {0}; }),
       "rolling mean windows must be positive"},
      {"partial mean 0", with([](auto& c) { c.partial_rolling_mean_windows = {0}; c.rolling_std_windows = {0}; }),
       "partial rolling mean windows must be positive"},
      {"std 0", with([](auto& c) { c.rolling_std_windows = {0}; c.rolling_min_windows = {0}; }),
       "rolling standard deviation windows must be positive"},
      {"min 0", with([](auto& c) { c.rolling_min_windows = {0}; c.rolling_max_windows = {0}; }),
       "rolling minimum windows must be positive"},
      {"max 0", with([](auto& c) { c.rolling_max_windows = {0}; c.ewm_alpha_percents = {0}; }),
       "rolling maximum windows must be positive"},
      {"alpha 0", with([](auto& c) { c.ewm_alpha_percents = {0}; c.difference_lags = {0}; }),
       "EWM alpha percents must be in 1..=100"},
      {"alpha 101", with([](auto& c) { c.ewm_alpha_percents = {101}; }), "EWM alpha percents must be in 1..=100"},
      {"difference lag 0", with([](auto& c) { c.difference_lags = {0}; c.rolling_trend_windows = {1}; }),
       "difference lags must be positive"},
      {"trend window 1", with([](auto& c) { c.rolling_trend_windows = {1}; }), "rolling trend windows must be at least 2"},
      {"a phase of period 1",
       with([](auto& c) { c.calendar_features = {CalendarFeature::elapsed_phase(1), CalendarFeature::elapsed_phase(7)}; }),
       "elapsed calendar phase periods must be at least 2"},
      {"two phases",
       with([](auto& c) { c.calendar_features = {CalendarFeature::elapsed_phase(7), CalendarFeature::elapsed_phase(14)}; }),
       "at most one elapsed calendar phase period is supported"},
      {"a blank covariate", with([](auto& c) { c.covariate_features = {"a", ""}; }),
       "covariate feature names must not be empty"},
      {"a covariate twice", with([](auto& c) { c.covariate_features = {"a", "b", "a", ""}; }),
       "covariate feature names must be unique"},
      {"a blank indicator name", with([](auto& c) { c.covariate_indicator_values = {{"", {1.0}}}; }),
       "covariate indicator names must not be empty"},
      {"no indicator values", with([](auto& c) { c.covariate_indicator_values = {{"promo", {}}}; }),
       "covariate indicator promo must include at least one value"},
      {"a NaN indicator value", with([](auto& c) { c.covariate_indicator_values = {{"promo", {1.0, kNaN}}}; }),
       "covariate indicator promo values must be finite"},
      {"values within 1e-12", with([](auto& c) { c.covariate_indicator_values = {{"promo", {1.0, 1.0 + 1e-13}}}; }),
       "covariate indicator promo values must be unique"},
      {"indicator keys in name order", with([](auto& c) { c.covariate_indicator_values = {{"b", {}}, {"a", {kNaN}}}; }),
       "covariate indicator a values must be finite"},
  };
  // Within one list the scan is element by element: {"a", "b", "a", ""} reports the repeat, since
  // it comes before the blank name. Indicators are visited in name order, so the NaN of a is
  // reported although b, with no values, is written first.
  for (const auto& c : cases) EXPECT_EQ(error_of(validate_lag_feature_config(c.config)), c.message) << c.why;
}

TEST(LagFeatureSettings, HistoryRequirement) {
  const struct {
    // A lag of k needs k earlier rows, but a difference of lag k subtracts the target k rows
    // before the last one and so needs k + 1. The largest need over all groups decides: lag 28
    // with difference 28 gives 29. Partial means and EWMs start from a single target, and calendar
    // or covariate columns need none.
    const char* why;
    LagFeatureConfig config;
    std::uint64_t required;
  } cases[] = {
      {"calendar only", with([](auto& c) { c.calendar_features = {CalendarFeature::of(Kind::Month)}; }), 0},
      {"covariates only", with([](auto& c) { c.covariate_features = {"price"}; }), 0},
      {"indicators only", with([](auto& c) { c.covariate_indicator_values = {{"promo", {1.0}}}; }), 0},
      {"difference lag 3 needs 4", with([](auto& c) { c.difference_lags = {3}; }), 4},
      {"lag 28 and difference 28", with([](auto& c) { c.lags = {28}; c.difference_lags = {28}; }), 29},
      {"partial window 5 needs only 1", with([](auto& c) { c.partial_rolling_mean_windows = {5}; }), 1},
      {"EWM needs 1", with([](auto& c) { c.ewm_alpha_percents = {50}; }), 1},
      {"largest window wins", with([](auto& c) { c.lags = {3}; c.rolling_max_windows = {9}; c.rolling_trend_windows = {5}; }), 9},
      {"difference + 1 saturates", with([](auto& c) { c.difference_lags = {kMax}; }), kMax},
  };
  // The requirement is available both from the raw config and from the validated layout, and row
  // dropping depends on it, so the two must agree.
  for (const auto& c : cases) {
    EXPECT_EQ(required_lag_history(c.config), c.required) << c.why;
    EXPECT_EQ(ok(validate_lag_feature_config(c.config)).required_history, c.required) << c.why;
  }
  // The accepted edges of the two ranges: 100 percent is allowed, and so is a trend over 2
  // targets, the fewest that have a slope.
  EXPECT_TRUE(validate_lag_feature_config(with([](auto& c) { c.ewm_alpha_percents = {100}; })).has_value());
  EXPECT_TRUE(validate_lag_feature_config(with([](auto& c) { c.rolling_trend_windows = {2}; })).has_value());
  EXPECT_EQ(ok(validate_lag_feature_config(default_lag_feature_config())).feature_names,
            std::vector<std::string>{"target_lag_1"});
}

TEST(LagFeatureSettings, ColumnNamesOfEveryGroupInColumnOrder) {
  // The values are listed neither sorted nor in column order, so the expected names show what the
  // layout reorders. Lags 7 and 1 stay as given, while indicator names are sorted, which puts
  // level ahead of promo.
  const LagFeatureConfig config = with([](auto& c) {
    c.lags = {7, 1};
    c.rolling_mean_windows = {3};
    c.partial_rolling_mean_windows = {5};
    c.rolling_std_windows = {4};
    c.rolling_min_windows = {2};
    c.rolling_max_windows = {6};
    c.ewm_alpha_percents = {5, 50, 100};
    c.calendar_features = {CalendarFeature::of(Kind::DayOfWeek), CalendarFeature::elapsed_phase(24)};
    c.difference_lags = {2};
    c.rolling_trend_windows = {3};
    c.covariate_features = {"price"};
    c.covariate_indicator_values = {{"promo", {0.0, 1.0}}, {"level", {-0.25}}};
    c.covariate_calendar_interactions = true;
  });
  // Column order is part of the contract, because feature rows are plain vectors matched to these
  // names by position. EWM percents are padded to three digits. The phase column does not carry
  // its period, so two phases would collide. Interactions run through the covariate columns, and
  // for each of them through the calendar columns.
  const std::vector<std::string> expected = {
      "target_lag_7", "target_lag_1", "target_roll_mean_3", "target_partial_roll_mean_5", "target_roll_std_4",
      "target_roll_min_2", "target_roll_max_6", "target_ewm_alpha_005", "target_ewm_alpha_050",
      "target_ewm_alpha_100", "target_delta_lag_2", "target_roll_trend_3", "calendar_day_of_week",
      "calendar_elapsed_phase", "covariate_price", "covariate_level_is_neg0p250000", "covariate_promo_is_0",
      "covariate_promo_is_1", "covariate_price_x_calendar_day_of_week", "covariate_price_x_calendar_elapsed_phase",
      "covariate_level_is_neg0p250000_x_calendar_day_of_week",
      "covariate_level_is_neg0p250000_x_calendar_elapsed_phase", "covariate_promo_is_0_x_calendar_day_of_week",
      "covariate_promo_is_0_x_calendar_elapsed_phase", "covariate_promo_is_1_x_calendar_day_of_week",
      "covariate_promo_is_1_x_calendar_elapsed_phase"};
  EXPECT_EQ(layout_of(config).feature_names, expected);
  // Without calendar features the interaction groups are empty.
  LagFeatureConfig no_calendar = config;
  // Two calendar columns go, and with them the 8 interactions: price, one level indicator and two
  // promo indicators, times 2. That leaves 16 of the 26 columns.
  no_calendar.calendar_features.clear();
  EXPECT_EQ(layout_of(no_calendar).column_count(), expected.size() - 2 - 8);
}

TEST(LagCalendarFeatures, ValuesOfDates) {
  // The last argument is the elapsed row index, which the date-based kinds do not use.
  const auto value = [](Kind kind, Timestamp t) { return calendar_feature_value(CalendarFeature::of(kind), t, 0); };
  const Timestamp monday = day(2024, 1, 1);
  // Weekdays count from Monday as 0, while month, day and day of year count from 1. The sine and
  // cosine still start at angle zero for January and for day 1, so the one-based number is reduced
  // by 1 before it becomes an angle. At angle zero the results are exact, which allows a
  // comparison without tolerance.
  const struct {
    Kind kind;
    double expected;
  } new_year[] = {
      {Kind::DayOfWeek, 0.0}, {Kind::DayOfWeekSin, 0.0}, {Kind::DayOfWeekCos, 1.0}, {Kind::Month, 1.0},
      {Kind::MonthSin, 0.0},  {Kind::MonthCos, 1.0},     {Kind::Day, 1.0},          {Kind::DaySin, 0.0},
      {Kind::DayCos, 1.0},    {Kind::MonthStart, 1.0},   {Kind::MonthMiddle, 0.0},  {Kind::MonthEnd, 0.0},
      {Kind::DayOfYear, 1.0},
  };
  // The kind is printed as a number to tell which entry failed.
  for (const auto& c : new_year) EXPECT_EQ(value(c.kind, monday), c.expected) << static_cast<int>(c.kind);
  // The start is days 1 to 3, the middle days 14 to 16 and the end the last three days of the
  // month. With 28 days in February 2023, the 26th counts and the 25th does not. The 1969 date
  // guards the weekday of negative day counts, where a plain remainder could go below zero. In the
  // last supported year December has no next month to measure against, so even the 31st gives 0.
  const struct {
    const char* why;
    Kind kind;
    Timestamp t;
    double expected;
  } cases[] = {
      {"Sunday", Kind::DayOfWeek, day(2024, 1, 7), 6.0},
      {"a day before 1970", Kind::DayOfWeek, day(1969, 12, 29), 0.0},
      {"leap day is a month end", Kind::MonthEnd, day(2024, 2, 29), 1.0},
      {"leap day of year", Kind::DayOfYear, day(2024, 2, 29), 60.0},
      {"Feb 26 of a common year", Kind::MonthEnd, day(2023, 2, 26), 1.0},
      {"Feb 25 of a common year", Kind::MonthEnd, day(2023, 2, 25), 0.0},
      {"December ends into January", Kind::MonthEnd, day(2024, 12, 31), 1.0},
      {"last day of a leap year", Kind::DayOfYear, day(2024, 12, 31), 366.0},
      {"day 3 starts the month", Kind::MonthStart, day(2024, 3, 3), 1.0},
      {"day 4 does not", Kind::MonthStart, day(2024, 3, 4), 0.0},
      {"day 13 is not the middle", Kind::MonthMiddle, day(2024, 3, 13), 0.0},
      {"day 14 is", Kind::MonthMiddle, day(2024, 3, 14), 1.0},
      {"day 16 is", Kind::MonthMiddle, day(2024, 3, 16), 1.0},
      {"day 17 is not", Kind::MonthMiddle, day(2024, 3, 17), 0.0},
      {"the last December has no following month", Kind::MonthEnd, day(Timestamp::kMaxYear, 12, 31), 0.0},
  };
  for (const auto& c : cases) EXPECT_EQ(value(c.kind, c.t), c.expected) << c.why;
  // The time of day is not used.
  const Timestamp late = *day(2024, 5, 17).plus_seconds(23 * 3600);
  const std::vector<CalendarFeature> all = {
      CalendarFeature::of(Kind::DayOfWeek), CalendarFeature::of(Kind::MonthCos), CalendarFeature::of(Kind::DaySin),
      CalendarFeature::of(Kind::MonthEnd), CalendarFeature::of(Kind::DayOfYear)};
  // Both calls pass the same elapsed index, so a difference could come only from the time of day.
  EXPECT_EQ(calendar_feature_values(all, late, 3), calendar_feature_values(all, day(2024, 5, 17), 3));
  // The phase is the elapsed index modulo the period: 15 mod 7 = 1.
  EXPECT_EQ(calendar_feature_value(CalendarFeature::elapsed_phase(7), monday, 15), 1.0);
  EXPECT_EQ(calendar_feature_value(CalendarFeature::elapsed_phase(7), monday, 0), 0.0);
  // The index is returned as it is, without wrapping.
  EXPECT_EQ(calendar_feature_value(CalendarFeature::of(Kind::ElapsedIndex), monday, 42), 42.0);
  // The day number counts from 1 January of the year 1.
  EXPECT_EQ(proleptic_day_number(1, 1, 1), 1);
  EXPECT_EQ(proleptic_day_number(1, 1, 2), 2);
  // Year 0 exists in this calendar, and its last day comes directly before day 1.
  EXPECT_EQ(proleptic_day_number(0, 12, 31), 0);
}

TEST(LagCalendarFeatures, NumbersInColumnNames) {
  // A minus sign becomes "neg" and the decimal point "p", with six rounded decimals unless the
  // value counts as whole. That test accepts a tiny excess but not a tiny shortfall: 3 + 1e-13
  // gives "3", while 3 - 1e-13 gives "3p000000". These texts end up in column names, so changing
  // the format renames features.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1"},        {-2.0, "neg2"},          {0.5, "0p500000"},          {-0.25, "neg0p250000"},
      {3 + 1e-13, "3"},  {3 - 1e-13, "3p000000"}, {2.5e-13, "0"},             {100.0, "100"},
      {12.3456789, "12p345679"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_feature_number(c.value), c.text) << c.value;
  // Values apart by more than 1e-12 pass the checks yet share a name; the booster refuses it later.
  const auto layout = layout_of(with([](auto& c) { c.covariate_indicator_values = {{"x", {0.1234561, 0.1234564}}}; }));
  // Both values round to 0.123456 at six decimals.
  EXPECT_EQ(layout.feature_names[0], layout.feature_names[1]);
}

// Targets 1, 2, 4, 7, 11, ... (differences 1, 2, 3, ...), easy to follow by hand.
std::vector<double> growing(std::size_t n) {
  // The first target is set before the loop, so the result has at least one element, even for n =
  // 0.
  std::vector<double> y = {1.0};
  for (std::size_t k = 1; k < n; ++k) y.push_back(y.back() + static_cast<double>(k));
  return y;
}

TEST(LagTrainingRows, LagsDropTheFirstRowsAndReadEarlierTargets) {
  // The ten targets are 1, 2, 4, 7, 11, 16, 22, 29, 37 and 46.
  const auto y = growing(10);
  const auto rows = ok(build_lag_feature_rows(layout_of(with([](auto& c) { c.lags = {1, 7}; })),
                                              frame_of({series_rows("s", y)})));
  ASSERT_EQ(rows.size(), 3u);
  // The largest lag is 7, so rows 0 to 6 lack history and are dropped. Positions point back into
  // the series, and so row(0) of the result is row 7 of the input.
  EXPECT_EQ(rows.positions, (std::vector<std::size_t>{7, 8, 9}));
  const LagTrainingRow first = rows.row(0);
  EXPECT_EQ(first.series_id, "s");
  EXPECT_EQ(first.timestamp, day(2024, 1, 8));
  EXPECT_EQ(first.target, y[7]);
  // Columns follow the order of the lags: lag 1 reads y[6] = 22 and lag 7 reads y[0] = 1.
  EXPECT_EQ(first.features, (std::vector<double>{y[6], y[0]}));
}

TEST(LagTrainingRows, ValuesOfEveryTargetGroup) {
  // y = 2, 4, 10, 1, 3 then the row at l = 4 reads y[0..4) = 2, 4, 10, 1.
  const std::vector<double> y = {2.0, 4.0, 10.0, 1.0, 3.0};
  // The windows of 3 and the difference of lag 2 each need three earlier targets, so the rows
  // start at position 3 and row(1) is the one at l = 4.
  const auto layout = layout_of(with([](auto& c) {
    c.rolling_mean_windows = {2};
    c.partial_rolling_mean_windows = {5};
    c.rolling_std_windows = {2};
    c.rolling_min_windows = {3};
    c.rolling_max_windows = {3};
    c.ewm_alpha_percents = {50, 100};
    c.difference_lags = {2};
    c.rolling_trend_windows = {3};
  }));
  const auto rows = ok(build_lag_feature_rows(layout, frame_of({series_rows("s", y)})));
  ASSERT_EQ(rows.size(), 2u);
  // The average starts from the oldest target and takes in each later one with weight 0.5: 2, then
  // 3, then 6.5, then 3.75.
  const double ewm50 = ((2.0 * 0.5 + 4.0 * 0.5) * 0.5 + 10.0 * 0.5) * 0.5 + 1.0 * 0.5;
  const std::vector<double> expected = {
      5.5,                 // mean of 10, 1
      17.0 / 4.0,          // partial mean of the 4 targets there are
      4.5,                 // population std of 10, 1
      1.0, 10.0,           // min and max of 4, 10, 1
      ewm50, 1.0,          // EWM 50 %, and EWM 100 % is the last target
      1.0 - 4.0,           // y[3] - y[1]
      (1.0 - 4.0) / 2.0,   // trend over 4, 10, 1
  };
  // The order in the vector is that of the layout's groups, not that of the assignments above; the
  // difference comes after the EWMs and before the trend.
  EXPECT_EQ(rows.row(1).features, expected);

  // Partial window 5 at l = 2 is the mean of the first two; std of [1, 3] is 1 and of a constant 0.
  const auto partial = ok(build_lag_feature_rows(
      layout_of(with([](auto& c) { c.partial_rolling_mean_windows = {5}; c.rolling_std_windows = {2}; })),
      frame_of({series_rows("s", {1.0, 3.0, 5.0, 5.0, 5.0})})));
  // The std window of 2 sets the history requirement, so the first row kept is l = 2 even though
  // the partial mean could start at l = 1.
  EXPECT_EQ(partial.row(0).features, (std::vector<double>{2.0, 1.0}));
  // At l = 4 just four targets exist, so the partial mean divides by 4 and not by its window of 5.
  EXPECT_EQ(partial.row(2).features, (std::vector<double>{(1.0 + 3.0 + 5.0 + 5.0) / 4.0, 0.0}));
  // Trend window 3 over ..., 2, 4, 10 is (10 - 2) / 2.
  const auto trend = ok(build_lag_feature_rows(layout_of(with([](auto& c) { c.rolling_trend_windows = {3}; })),
                                               frame_of({series_rows("s", {7.0, 2.0, 4.0, 10.0, 0.0})})));
  // Three earlier targets are needed, so row(1) is l = 4, and the final target 0 is its own target
  // and stays out of the trend.
  EXPECT_EQ(trend.row(1).features, std::vector<double>{4.0});
}

TEST(LagTrainingRows, CalendarAndCovariateGroups) {
  // The second row leaves out price to exercise the fallback. The third has a promo slightly off
  // 1, which must still match the indicator for 1 within the tolerance.
  const std::vector<CovariateMap> covariates = {
      {{"price", 2.0}, {"promo", 1.0}}, {{"promo", 0.0}}, {{"price", 5.0}, {"promo", 1.0 + 1e-13}}};
  // The eleven columns are day, elapsed index, price, promo is 0, promo is 1, and then each of
  // those three covariate columns times day and times index.
  const auto layout = layout_of(with([](auto& c) {
    c.calendar_features = {CalendarFeature::of(Kind::Day), CalendarFeature::of(Kind::ElapsedIndex)};
    c.covariate_features = {"price"};
    c.covariate_indicator_values = {{"promo", {0.0, 1.0}}};
    c.covariate_calendar_interactions = true;
  }));
  const auto rows = ok(build_lag_feature_rows(
      layout, frame_of({series_rows("s", {1.0, 2.0, 3.0}, day(2024, 3, 10), ForecastFrequency::Daily, covariates)})));
  ASSERT_EQ(rows.size(), 3u);  // no target feature: every row qualifies
  // Row 1 has no price: the previous row's 2.0 is used.
  const struct {
    std::size_t row;
    std::vector<double> features;
  } cases[] = {
      {0, {10, 0, 2, 0, 1, 20, 0, 0, 0, 10, 0}},
      {1, {11, 1, 2, 1, 0, 22, 2, 11, 1, 0, 0}},
      {2, {12, 2, 5, 0, 1, 60, 10, 0, 0, 12, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(rows.row(c.row).features, c.features) << c.row;

  const auto covariate_layout = layout_of(with([](auto& c) { c.covariate_features = {"price"}; }));
  // Series a has no covariates at all, and series b runs out of a usable price at its third row.
  // Both would fail, which is what makes the choice of message visible.
  const auto fails = [&](std::vector<CovariateMap> maps) {
    return error_of(build_lag_feature_rows(
        covariate_layout, frame_of({series_rows("a", {1.0, 2.0}), series_rows("b", {1.0, 2.0, 3.0}, day(2024, 1, 1),
                                                                               ForecastFrequency::Daily, maps)})));
  };
  EXPECT_EQ(fails({{{"price", 1.0}}, {}, {}}), "missing covariate price for series a")
      << "the first failing series in id order is reported";
}

TEST(LagTrainingRows, ElapsedIndexCountsDroppedRows) {
  const auto layout = layout_of(with([](auto& c) {
    c.lags = {2};
    c.calendar_features = {CalendarFeature::of(Kind::ElapsedIndex), CalendarFeature::elapsed_phase(2)};
  }));
  const auto rows = ok(build_lag_feature_rows(layout, frame_of({series_rows("s", {1.0, 2.0, 3.0, 4.0})})));
  // Lag 2 drops two rows, yet the index starts at 2, the position in the full series. Counting
  // from the kept rows would shift index and phase against the next-step rows.
  EXPECT_EQ(rows.row(0).features, (std::vector<double>{1.0, 2.0, 0.0}));
  EXPECT_EQ(rows.row(1).features, (std::vector<double>{2.0, 3.0, 1.0}));
}

TEST(LagTrainingRows, CovariateFailures) {
  const auto layout = layout_of(with([](auto& c) { c.covariate_indicator_values = {{"promo", {1.0}}}; }));
  const auto build = [&](std::vector<CovariateMap> maps) {
    // Built unvalidated: frames refuse missing covariates unless allowed.
    return error_of(build_lag_feature_rows(
        layout, ForecastFrame{.rows = series_rows("s", {1.0, 2.0, 3.0}, day(2024, 1, 1), ForecastFrequency::Daily, maps), .metadata = {}}));
  };
  // Row 1 borrows the 1.0 of row 0, but row 2 looks at row 1, which has no value of its own; a
  // borrowed value is not passed on.
  EXPECT_EQ(build({{{"promo", 1.0}}, {}, {}}), "missing covariate promo for series s")
      << "the fallback reaches only one row back";
  EXPECT_EQ(build({{}, {{"promo", 1.0}}, {{"promo", 1.0}}}), "missing covariate promo for series s")
      << "the first row has no previous row";
  // Finding the covariate is not enough: its value must be finite before it is compared with the
  // indicator values.
  EXPECT_EQ(build({{{"promo", kNaN}}, {{"promo", 1.0}}, {{"promo", 1.0}}}), "covariate promo for series s is not finite");
  // Price 1e308 is finite by itself, so the covariate check lets it through. Multiplied by day 31
  // it overflows, and the product needs its own check.
  const auto interactions = layout_of(with([](auto& c) {
    c.covariate_features = {"price"};
    c.calendar_features = {CalendarFeature::of(Kind::Day)};
    c.covariate_calendar_interactions = true;
  }));
  EXPECT_EQ(error_of(build_lag_feature_rows(interactions, frame_of({series_rows("s", {1.0}, day(2024, 1, 31),
                                                                                ForecastFrequency::Daily,
                                                                                {{{"price", 1e308}}})}))),
            "covariate calendar interaction for series s is not finite");
}

TEST(LagTrainingRows, NonFiniteTargetFeaturesNameTheSeries) {
  // One target group per config, so the message can come from that group alone. A new group that
  // can overflow needs its own text here.
  const struct {
    LagFeatureConfig config;
    const char* message;
  } cases[] = {
      {with([](auto& c) { c.rolling_mean_windows = {2}; }), "rolling mean for series s is not finite"},
      {with([](auto& c) { c.partial_rolling_mean_windows = {2}; }), "partial rolling mean for series s is not finite"},
      {with([](auto& c) { c.rolling_std_windows = {2}; }), "rolling standard deviation for series s is not finite"},
      {with([](auto& c) { c.ewm_alpha_percents = {50}; }), "exponentially weighted mean for series s is not finite"},
      {with([](auto& c) { c.difference_lags = {1}; }), "lag delta for series s is not finite"},
      {with([](auto& c) { c.rolling_trend_windows = {2}; }), "rolling trend for series s is not finite"},
  };
  // All four targets are finite, but sums and differences of them reach 3.4e308, beyond the double
  // limit of about 1.8e308. The window {1.7e308, 1.7e308} breaks the sums, and the step to
  // -1.7e308 breaks the difference and the trend.
  const auto frame = frame_of({series_rows("s", {1.7e308, 1.7e308, -1.7e308, -1.7e308})});
  for (const auto& c : cases) {
    // Convex combinations of finite targets stay finite: the EWM fails only on an infinite target,
    // which frames refuse but the builder does not check.
    const ForecastFrame source = c.message == std::string("exponentially weighted mean for series s is not finite")
                                     ? ForecastFrame{.rows = series_rows("s", {1.0, std::numeric_limits<double>::infinity(), 1.0}), .metadata = {}}
                                     : frame;
    // For the EWM case the infinity sits at index 1, so the row at position 2 is the first to read
    // it.
    EXPECT_EQ(error_of(build_lag_feature_rows(layout_of(c.config), source)), c.message);
  }
}

TEST(LagTrainingRows, NoRowReadsItsOwnOrLaterTargets) {
  // Each group that reads targets is switched on, because a single one reading a row too far would
  // leak the value being predicted.
  const auto layout = layout_of(with([](auto& c) {
    c.lags = {1, 3};
    c.rolling_mean_windows = {3};
    c.partial_rolling_mean_windows = {10};
    c.rolling_std_windows = {2};
    c.rolling_min_windows = {3};
    c.rolling_max_windows = {3};
    c.ewm_alpha_percents = {30};
    c.difference_lags = {2};
    c.rolling_trend_windows = {3};
  }));
  const std::vector<double> y = testing::wave(20, 1.0);
  // The groups need three earlier targets at most, so rows 3 to 19 are kept and tested.
  const auto base = ok(build_lag_feature_rows(layout, frame_of({series_rows("s", y)})));
  for (std::size_t r = 0; r < base.size(); ++r) {
    std::vector<double> perturbed = y;
    // From the row's own target onwards every value changes. The shift grows with k because a
    // constant one would cancel out in differences, trends and standard deviations, and could hide
    // a read of later targets.
    for (std::size_t k = base.positions[r]; k < y.size(); ++k) perturbed[k] += 100.0 + static_cast<double>(k);
    const auto changed = ok(build_lag_feature_rows(layout, frame_of({series_rows("s", perturbed)})));
    // The length is unchanged, so index r is the same position in both results. The values read
    // are the same too, and equality must be exact.
    EXPECT_EQ(changed.row(r).features, base.row(r).features) << "row " << base.positions[r];
  }
}

TEST(LagNextStepRow, HistoryChecksInOrder) {
  const auto layout = layout_of(with([](auto& c) { c.lags = {2}; }));
  // Later than all the rows, so none of them is cut off by the step and the checks alone decide.
  const Timestamp step = day(2024, 2, 1);
  auto rows = series_rows("s", {1.0, 2.0, 3.0});
  // The error type here carries a history_too_short flag beside the message; this helper keeps
  // just the message.
  const auto fails = [&](std::vector<ForecastRow> history) {
    auto out = validate_series_history(layout, "s", history, step, nullptr);
    return error_of(out);
  };
  EXPECT_EQ(fails({}), "series s has no history for lag features");
  // The history is out of order and also contains a row of series t, and the foreign series must
  // be the fault reported.
  auto unsorted_other = rows;
  std::swap(unsorted_other[0], unsorted_other[2]);
  unsorted_other[1].series_id = "t";
  EXPECT_EQ(fails(unsorted_other), "history for series s contains another series");
  // Two equal timestamps count as unsorted, since the order must be strictly increasing.
  auto repeated = rows;
  repeated[2].timestamp = repeated[1].timestamp;
  EXPECT_EQ(fails(repeated), "history for series s must be strictly sorted by timestamp");
  const auto short_history = validate_series_history(layout, "s", std::span(rows).first(1), step, nullptr);
  ASSERT_FALSE(short_history.has_value());
  EXPECT_EQ(short_history.error().error.message(), "series s does not have enough prior history for lag features");
  // The flag lets a caller tell a series that is merely too young from a faulty one without
  // reading the message.
  EXPECT_TRUE(short_history.error().history_too_short);
  const auto other = validate_series_history(layout, "s", {}, step, nullptr);
  // An empty history is reported as an error of its own and does not set the flag.
  EXPECT_FALSE(other.error().history_too_short);
  // Lags count rows and not days: with the last row on 3 January and the step on 1 February, lag 2
  // is still the second row from the end, 2.0.
  EXPECT_EQ(ok(validate_series_history(layout, "s", rows, step, nullptr)), std::vector<double>{2.0});
  // Lag delta 1 needs two earlier rows.
  const auto delta = layout_of(with([](auto& c) { c.difference_lags = {1}; }));
  EXPECT_TRUE(validate_series_history(delta, "s", std::span(rows).first(1), step, nullptr).error().history_too_short);
  // Two rows are just enough: 2.0 - 1.0.
  EXPECT_EQ(ok(validate_series_history(delta, "s", std::span(rows).first(2), step, nullptr)), std::vector<double>{1.0});
}

TEST(LagNextStepRow, RowsAtOrAfterTheStepAreIgnored) {
  // The elapsed index shows how many rows were counted as earlier than the step.
  const auto layout = layout_of(with([](auto& c) {
    c.lags = {1};
    c.calendar_features = {CalendarFeature::of(Kind::ElapsedIndex)};
  }));
  const auto rows = series_rows("s", {1.0, 2.0, 3.0, 4.0, 5.0});
  // The step falls on the third row, which is itself left out. Two rows remain, so lag 1 is 2.0
  // and the index is 2. Without the cut, a caller passing the full series would feed the target
  // being forecast into its own features.
  EXPECT_EQ(ok(validate_series_history(layout, "s", rows, day(2024, 1, 3), nullptr)), (std::vector<double>{2.0, 2.0}));
  // Only calendar features: a row even with no usable history.
  const auto calendar = layout_of(with([](auto& c) { c.calendar_features = {CalendarFeature::of(Kind::ElapsedIndex)}; }));
  // The step lies before all rows, so the index is 0, and no target column is there to demand
  // history.
  EXPECT_EQ(ok(validate_series_history(calendar, "s", rows, day(2023, 12, 1), nullptr)), std::vector<double>{0.0});
}

TEST(LagNextStepRow, CovariatesComeFromTheStepOrTheLastRowOnly) {
  const auto layout = layout_of(with([](auto& c) {
    c.covariate_features = {"price", "promo"};
  }));
  // Promo is present in the first row and absent from the last, to show how far back the search
  // goes.
  const std::vector<CovariateMap> maps = {{{"price", 1.0}, {"promo", 1.0}}, {{"price", 2.0}}};
  const auto rows = series_rows("s", {1.0, 2.0}, day(2024, 1, 1), ForecastFrequency::Daily, maps);
  const Timestamp step = day(2024, 1, 3);
  const CovariateMap empty;
  const CovariateMap known = {{"price", 7.0}, {"promo", 0.0}};
  // A pointer to an empty map is not the same as null: it says the step's covariates are given, so
  // the last row's price of 2.0 is not used in their place.
  EXPECT_EQ(error_of(validate_series_history(layout, "s", rows, step, &empty)),
            "missing covariate price for series s");
  // Null means that nothing is known for the step, so the last row is read. Its price is found,
  // and the search then stops at promo.
  EXPECT_EQ(error_of(validate_series_history(layout, "s", rows, step, nullptr)),
            "missing covariate promo for series s")
      << "no fallback past the last row";
  // Given values win over those in the history: price is 7.0 and not 2.0.
  EXPECT_EQ(ok(validate_series_history(layout, "s", rows, step, &known)),
            (std::vector<double>{7.0, 0.0}));
  const auto no_rows = layout_of(with([](auto& c) { c.covariate_indicator_values = {{"promo", {1.0}}}; }));
  // Here the step precedes all rows and no map is given, so there is no place to read promo from,
  // although the layout needs no target history.
  EXPECT_EQ(error_of(validate_series_history(no_rows, "s", rows, day(2023, 1, 1), nullptr)),
            "missing covariate promo for series s");
}

TEST(LagNextStepRow, MatchesTheTrainingRowOfTheSameHistory) {
  // Training and prediction build their rows through different entry points. A model is fitted on
  // one and applied to the other, so any difference in meaning would distort forecasts without an
  // error. A new feature group belongs in this list as well.
  const auto layout = layout_of(with([](auto& c) {
    c.lags = {1, 2};
    c.rolling_mean_windows = {3};
    c.partial_rolling_mean_windows = {4};
    c.rolling_std_windows = {3};
    c.rolling_min_windows = {2};
    c.rolling_max_windows = {2};
    c.ewm_alpha_percents = {25};
    c.difference_lags = {1};
    c.rolling_trend_windows = {3};
    c.calendar_features = {CalendarFeature::of(Kind::DayOfWeek), CalendarFeature::of(Kind::ElapsedIndex)};
    c.covariate_features = {"x"};
  }));
  std::vector<CovariateMap> maps;
  // The covariate differs in each row, so taking it from a neighbouring row would show up.
  for (int k = 0; k < 12; ++k) maps.push_back({{"x", static_cast<double>(k)}});
  const auto rows = series_rows("s", testing::wave(12, 2.0), day(2024, 1, 1), ForecastFrequency::Daily, maps);
  const auto training = ok(build_lag_feature_rows(layout, frame_of({rows})));
  for (std::size_t r = 0; r < training.size(); ++r) {
    const std::size_t l = training.positions[r];
    const CovariateMap& own = rows[l].covariates;
    // The same situation is rebuilt for each training row: the rows before l as history, with the
    // row's own timestamp and covariates as the step. Passing the covariates avoids the fallback
    // to the last row, whose x is smaller by 1.
    const auto next = ok(validate_series_history(layout, "s", std::span(rows).first(l), rows[l].timestamp, &own));
    const auto expected = training.row(r).features;
    // Must stop the test on a mismatch, because the loop below indexes both vectors by the same
    // column.
    ASSERT_EQ(next.size(), expected.size());
    // A small tolerance leaves room for rounding if the two paths add up in a different order.
    for (std::size_t c = 0; c < next.size(); ++c) EXPECT_NEAR(next[c], expected[c], 1e-12) << layout.feature_names[c];
  }
}

}  // namespace
}  // namespace velquarion
