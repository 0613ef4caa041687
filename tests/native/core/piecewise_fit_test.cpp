// The piecewise-linear seasonal design columns, solver and fit: changepoint placement, event
// columns, automatic orders, recovered coefficients, sign and lasso refinements, weights, width
// bounds and refusals of the logistic transform.
#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "common/pool.h"
#include "core/forecasting/piecewise/design.h"
#include "core/forecasting/piecewise/solver.h"
#include "piecewise_support.h"

namespace velquarion {
namespace {

using namespace velquarion::testing;
// Tests the fitting path from the bottom up. Design tests check how days, events, regressors and
// conditions become columns of one row; solver tests feed hand-made systems to the normal
// equations and the penalised solve; fit tests run whole frames through the forecaster and read
// the state it stores. Layout order ties them together: intercept, slope, changepoint hinges, then
// seasonal, event or regressor columns, so coefficient indices in the expectations follow from the
// config. RegressorSystem supplies the direct solver tests with a design that needs no fit.
constexpr std::int64_t kDay = 86400;

std::vector<double> iota_days(std::size_t n) {
  std::vector<double> days(n);
  for (std::size_t i = 0; i < n; ++i) days[i] = static_cast<double>(i);
  return days;
}

// Two days have no interior point and three have only day 1. For 100 days the expected positions
// use integer division: i = 1 gives 98 / 26 = 3 and i = 25 gives 2450 / 26 = 94. With a range of
// 0.5, days 0 to 10 are cut at day 5, which leaves 1 to 4; fewer than the requested number is
// accepted, not refused.
TEST(PiecewiseDesign, AutomaticChangepointPositions) {
  PiecewiseLinearSeasonalConfig c;
  EXPECT_TRUE(auto_changepoint_days(iota_days(2), c).empty());
  EXPECT_EQ(auto_changepoint_days(iota_days(3), c), std::vector<double>{1.0});
  const auto hundred = auto_changepoint_days(iota_days(100), c);
  ASSERT_EQ(hundred.size(), 25u);
  for (std::size_t i = 1; i <= 25; ++i) EXPECT_EQ(hundred[i - 1], static_cast<double>(i * 98 / 26));
  c.changepoint_range = 0.5;
  EXPECT_EQ(auto_changepoint_days(iota_days(11), c), (std::vector<double>{1, 2, 3, 4}));
  c.changepoints = 0;
  EXPECT_TRUE(auto_changepoint_days(iota_days(50), c).empty());
}

TEST(PiecewiseDesign, ExplicitChangepointsStrictlyInside) {
  const Timestamp first = piecewise_origin();
  const Timestamp last = *first.plus_seconds(10 * kDay);
  EXPECT_EQ(error_of(explicit_changepoint_days({first}, first, last, "a")),
            "changepoint timestamp 2024-01-01 00:00:00 must be inside the training range for series a");
  EXPECT_FALSE(explicit_changepoint_days({last}, first, last, "a").has_value());
  // The input is out of order and the result is ascending. One second after the start is already
  // inside the range and keeps its fraction of a day.
  const auto days = ok(explicit_changepoint_days({*first.plus_seconds(5 * kDay), *first.plus_seconds(1)}, first, last, "a"));
  EXPECT_EQ(days, (std::vector<double>{1.0 / 86400.0, 5.0}));
}

TEST(PiecewiseDesign, ElapsedDaysTruncateSecondFractions) {
  const Timestamp start = *Timestamp::from_raw(100, 500'000'000);
  // From 100.5 s to 86500.0 s is 86399.5 s, which becomes 86399 whole seconds before the division
  // by 86400.
  EXPECT_EQ(piecewise_elapsed_days(start, *Timestamp::from_raw(100 + kDay, 0)), 1.0 - 1.0 / 86400.0);
  // The difference is -86399.6 s. Truncation goes toward zero and gives -86399, where rounding
  // down would give a full day of -86400.
  EXPECT_EQ(piecewise_elapsed_days(start, *Timestamp::from_raw(100 - kDay, 900'000'000)), -86399.0 / 86400.0);
}

TEST(PiecewiseDesign, EventColumnsAndActivity) {
  PiecewiseLinearSeasonalConfig c = unpenalised_config();
  const Timestamp date = *piecewise_origin().plus_seconds(10 * kDay + 3600);
  // Both sale events contain offset 0 and share its column, so their windows add up to three sale
  // columns and not four. Columns are ordered by name and then by offset, which puts a first
  // although it is configured last.
  c.events = {{"sale", date, -1, 1}, {"sale", *piecewise_origin().plus_seconds(20 * kDay), 0, 0}, {"a", date, 0, 0}};
  const auto layout = ok(piecewise_design_layout(c, 0));
  EXPECT_EQ(layout.event_columns, (std::vector<PiecewiseEventColumn>{{"a", 0}, {"sale", -1}, {"sale", 0}, {"sale", 1}}));
  ASSERT_EQ(layout.columns, 6u);
  std::vector<double> row(layout.columns);
  const auto active = [&](int day_number) {
    // The rows are stamped 02:00 while the day 10 events are at 01:00. Events match by calendar
    // day, so the time of day must make no difference.
    const Timestamp t = *piecewise_origin().plus_seconds(day_number * kDay + 7200);
    ok(piecewise_design_row(day_number, piecewise_calendar_day(t), "s", PiecewiseValueSource::future(1), {}, c, layout,
                            {}, 1.0, row));
    // The first two entries are the intercept and the slope; the four event columns follow.
    return std::vector<double>(row.begin() + 2, row.end());
  };
  EXPECT_EQ(active(9), (std::vector<double>{0, 1, 0, 0}));
  EXPECT_EQ(active(10), (std::vector<double>{1, 0, 1, 0}));
  EXPECT_EQ(active(11), (std::vector<double>{0, 0, 0, 1}));
  EXPECT_EQ(active(20), (std::vector<double>{0, 0, 1, 0}));
  EXPECT_EQ(active(21), (std::vector<double>{0, 0, 0, 0}));
}

TEST(PiecewiseDesign, WidthIsBoundedBeforeAllocating) {
  PiecewiseLinearSeasonalConfig c;
  // The window holds 2^32 offsets, and the default config adds 8 columns: intercept, slope and six
  // weekly terms. The sum 4294967304 would not fit in 32 bits, and neither would a plain int32
  // subtraction of the window ends.
  c.events = {{"wide", piecewise_origin(), std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()}};
  EXPECT_EQ(error_of(piecewise_feature_count(c, 0)),
            "piecewise seasonal design has 4294967304 columns; at most 4096 are supported");
  PiecewiseLinearSeasonalConfig huge;
  // Two columns for each of 2^64 - 1 orders, plus intercept, slope, three changepoints and six
  // weekly terms, give 36893488147419103241. That is beyond 64 bits, so the count must not wrap
  // into a small number that passes.
  huge.yearly_fourier_order = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(error_of(piecewise_feature_count(huge, 3)),
            "piecewise seasonal design has 36893488147419103241 columns; at most 4096 are supported");
  PiecewiseLinearSeasonalConfig fits;
  fits.weekly_fourier_order = 0;
  fits.yearly_fourier_order = 2046;
  // Exactly at the limit: 2 + 2 * 2046 + 2 changepoints = 4096. The third changepoint set below
  // makes it 4097, this time refused through fit.
  EXPECT_EQ(ok(piecewise_feature_count(fits, 2)), 4096u);
  fits.changepoints = 1;
  const auto frame = piecewise_frame(piecewise_rows("a", 10, kDay, [](std::size_t i) { return double(i); }));
  fits.changepoints = 3;
  auto forecaster = ok(checked_piecewise_config(fits));
  EXPECT_EQ(error_of(forecaster.fit(frame)), "piecewise seasonal design has 4097 columns; at most 4096 are supported");
}

TEST(PiecewiseDesign, RegressorStatsAndLookups) {
  PiecewiseLinearSeasonalConfig c;
  c.extra_regressors = {"binary", "constant", "spread"};
  const auto rows = piecewise_rows("a", 4, kDay, [](std::size_t) { return 0.0; }, [](std::size_t i) {
    return CovariateMap{{"binary", double(i % 2)}, {"constant", 3.0}, {"spread", double(i)}};
  });
  const auto stats = ok(piecewise_regressor_stats(rows, c));
  // A regressor with only the values 0 and 1 and one that is constant keep mean 0 and scale 1, so
  // they enter the design as they are.
  EXPECT_EQ(stats.at("binary"), (PiecewiseLinearRegressorStats{0.0, 1.0, false}));
  EXPECT_EQ(stats.at("constant"), (PiecewiseLinearRegressorStats{0.0, 1.0, false}));
  // The values 0 to 3 have mean 1.5 and squared deviations that sum to 5. Dividing by the 4 rows,
  // not by 3, gives the variance 1.25.
  EXPECT_EQ(stats.at("spread"), (PiecewiseLinearRegressorStats{1.5, std::sqrt(1.25), true}));
  c.regressor_standardization = RegressorStandardization::None;
  EXPECT_FALSE(ok(piecewise_regressor_stats(rows, c)).at("spread").standardized);

  c.future_regressors = {{"x", {1.0, 2.0, 3.0}}};
  c.future_regressors_by_series = {{"b", {{"x", {9.0}}}}};
  // Steps count from 1, so step 3 reads the third and last value; step 4 below runs past the end.
  EXPECT_EQ(ok(piecewise_regressor_value("x", "extra regressor", "a", PiecewiseValueSource::future(3), c)), 3.0);
  // Values given for a series win over the shared ones: step 1 is 9.0 for b and would be 1.0
  // otherwise.
  EXPECT_EQ(ok(piecewise_regressor_value("x", "extra regressor", "b", PiecewiseValueSource::future(1), c)), 9.0);
  EXPECT_EQ(error_of(piecewise_regressor_value("x", "extra regressor", "a", PiecewiseValueSource::future(4), c)),
            "piecewise seasonal future extra regressor x has fewer than 4 values");
  EXPECT_EQ(error_of(piecewise_regressor_value("y", "cap_regressor", "a", PiecewiseValueSource::future(1), c)),
            "piecewise seasonal future cap_regressor y is missing");
  EXPECT_EQ(error_of(piecewise_regressor_value("x", "extra regressor", "a", PiecewiseValueSource::future(std::nullopt), c)),
            "piecewise seasonal prediction requires a future regressor horizon step");
  // The map has x, but with a NaN. An absent key and a value that is not finite get different
  // messages, and both quote the role passed by the caller.
  const CovariateMap missing{{"x", std::numeric_limits<double>::quiet_NaN()}};
  EXPECT_EQ(error_of(piecewise_regressor_value("z", "seasonality condition", "a", PiecewiseValueSource::history(missing), c)),
            "piecewise seasonal seasonality condition z missing from training covariates");
  EXPECT_EQ(error_of(piecewise_regressor_value("x", "extra regressor", "a", PiecewiseValueSource::history(missing), c)),
            "piecewise seasonal extra regressor x training values must be finite");
}

TEST(PiecewiseFit, RecoversKnownCoefficients) {
  auto c = unpenalised_config();
  c.weekly_fourier_order = 3;
  c.changepoint_timestamps = {*piecewise_origin().plus_seconds(30 * kDay)};
  const double w[] = {0.7, -0.4, 0.25, 0.1, -0.3, 0.05};
  // The target is built from the same basis as the design, with the changepoint fixed at day 30,
  // so an unpenalised fit can recover the coefficients up to rounding.
  const auto truth = [&](std::size_t i) {
    const double t = double(i);
    double y = 2.0 + 0.5 * t + 1.5 * std::max(t - 30.0, 0.0);
    for (int j = 1; j <= 3; ++j) {
      const double arg = double(j) * (2.0 * std::numbers::pi) * t / 7.0;
      // Each order contributes a sine and then a cosine: j = 2 reads w[2] and w[3]. The expected
      // coefficients below rely on this order.
      y += w[2 * (j - 1)] * std::sin(arg) + w[2 * (j - 1) + 1] * std::cos(arg);
    }
    return y;
  };
  const auto forecaster = fitted_piecewise(c, piecewise_frame(piecewise_rows("a", 80, kDay, truth)));
  const auto& series = forecaster.fitted->series.at("a");
  const std::vector<double> expected = {2.0, 0.5, 1.5, w[0], w[1], w[2], w[3], w[4], w[5]};
  ASSERT_EQ(series.coefficients.size(), expected.size());
  for (std::size_t j = 0; j < expected.size(); ++j) EXPECT_NEAR(series.coefficients[j], expected[j], 1e-8) << j;
  EXPECT_EQ(series.changepoints, std::vector<double>{30.0});
  EXPECT_EQ(series.feature_count, 9u);
  // With a single changepoint the scale equals the size of its slope change, 1.5.
  EXPECT_NEAR(series.trend_delta_scale, 1.5, 1e-8);
  EXPECT_TRUE(series.coefficient_covariance.empty());
  // An exact 0.0, next to the empty covariance, is what a fit leaves when no intervals are wanted.
  // CovarianceOnlyWhenWanted shows a positive scale once interval levels are set.
  EXPECT_EQ(series.transformed_residual_scale, 0.0);
  // Forecasts continue the same curve.
  const auto result = ok(forecaster.predict(3));
  for (std::size_t h = 0; h < 3; ++h) EXPECT_NEAR(result.predictions[h].mean, truth(80 + h), 1e-7);
}

TEST(PiecewiseFit, AutomaticOrdersAreRaisedAndKept) {
  const auto orders = [](std::size_t n, std::int64_t step, ForecastFrequency frequency) {
    PiecewiseLinearSeasonalConfig c;
    // Weekly terms are on by default, so they are switched off here to make a raised order
    // visible.
    c.weekly_fourier_order = 0;
    const auto raised =
        piecewise_automatic_orders(c, piecewise_frame(piecewise_rows("a", n, step, [](std::size_t) { return 1.0; }), frequency));
    return std::vector<std::uint64_t>{raised.yearly_fourier_order, raised.weekly_fourier_order, raised.daily_fourier_order};
  };
  // 729 * 24 + 1 hourly rows span exactly 729 days, one day too short for yearly terms. The next
  // case has 731 daily rows, which span 730 days and get order 10.
  EXPECT_EQ(orders(729 * 24 + 1, 3600, ForecastFrequency::Hourly), (std::vector<std::uint64_t>{0, 3, 4}));
  EXPECT_EQ(orders(731, kDay, ForecastFrequency::Daily), (std::vector<std::uint64_t>{10, 3, 0}));
  EXPECT_EQ(orders(21, kDay, ForecastFrequency::Daily), (std::vector<std::uint64_t>{0, 3, 0}));
  // Rows seven days apart cannot show a weekly pattern, so that order stays 0 although the span is
  // 119 * 7 = 833 days.
  EXPECT_EQ(orders(120, 7 * kDay, ForecastFrequency::Weekly), (std::vector<std::uint64_t>{10, 0, 0}));
  EXPECT_EQ(orders(14, kDay, ForecastFrequency::Daily), (std::vector<std::uint64_t>{0, 0, 0}));

  PiecewiseLinearSeasonalConfig c;
  c.changepoints = 3;
  auto forecaster = fitted_piecewise(c, piecewise_frame(piecewise_rows("a", 731, kDay, [](std::size_t i) { return std::sin(i * 0.1); })));
  EXPECT_EQ(forecaster.config.yearly_fourier_order, 10u);
  // The raised order is written into the forecaster's config, so the second fit keeps ten yearly
  // terms that 30 rows would not have earned. It now has 31 columns for 30 rows, which needs the
  // penalties of the default config.
  ok(forecaster.fit(piecewise_frame(piecewise_rows("a", 30, kDay, [](std::size_t i) { return double(i); }))));
  EXPECT_EQ(forecaster.config.yearly_fourier_order, 10u);
  EXPECT_EQ(forecaster.fitted->series.at("a").feature_count, 2u + 3u + 20u + 6u);
}

TEST(PiecewiseFit, FailuresLeaveTheForecasterAndNameTheSmallestSeries) {
  // Two series are too short, and b is added before a. The message must still name a, so the
  // result does not depend on row order.
  auto rows = piecewise_rows("c", 10, kDay, [](std::size_t i) { return double(i); });
  for (auto& r : piecewise_rows("b", 1, kDay, [](std::size_t) { return 1.0; })) rows.push_back(r);
  for (auto& r : piecewise_rows("a", 1, kDay, [](std::size_t) { return 1.0; })) rows.push_back(r);
  const auto frame = piecewise_frame(rows);
  auto forecaster = ok(checked_piecewise_config(unpenalised_config()));
  EXPECT_EQ(error_of(forecaster.fit(frame)), "series a requires at least two rows for piecewise linear seasonal forecasting");
  EXPECT_FALSE(forecaster.fitted.has_value());

  auto flat = unpenalised_config();
  // Flat growth without penalties leaves a system that cannot be solved, even though the target is
  // a plain constant.
  flat.growth = PiecewiseGrowth::Flat;
  auto flat_forecaster = ok(checked_piecewise_config(flat));
  EXPECT_EQ(error_of(flat_forecaster.fit(piecewise_frame(piecewise_rows("s", 5, kDay, [](std::size_t) { return 1.0; })))),
            "could not solve piecewise linear seasonal normal equations for series s");
  // Multiplicative mode fits a trend first, so the same singular system is met in that earlier
  // step and the message carries no series id.
  flat.component_mode = PiecewiseComponentMode::Multiplicative;
  auto prefit = ok(checked_piecewise_config(flat));
  EXPECT_EQ(error_of(prefit.fit(piecewise_frame(piecewise_rows("s", 5, kDay, [](std::size_t) { return 1.0; })))),
            "could not solve piecewise linear seasonal trend prefit normal equations");
}

TEST(PiecewiseFit, MissingTargetsAreDroppedAndAnchorsKept) {
  ForecastFrameMetadata metadata;
  metadata.allow_missing_targets = true;
  // The missing target is in the last row. That separates the last observed time, row 4, from the
  // anchor, row 5, which forecasts continue from.
  auto rows = piecewise_rows("a", 6, kDay, [](std::size_t i) { return i == 5 ? std::nan("") : double(i); });
  const auto frame = piecewise_frame(rows, ForecastFrequency::Daily, metadata);
  const auto forecaster = fitted_piecewise(unpenalised_config(), frame);
  EXPECT_EQ(forecaster.fitted->series.at("a").last_timestamp, rows[4].timestamp);
  EXPECT_EQ(forecaster.fitted->anchor_timestamp_by_series.at("a"), rows[5].timestamp);
  EXPECT_EQ(forecaster.fitted->frame.rows.size(), 5u);
  // Dropping a row can leave a gap in the spacing, so the stored frame has to allow irregular
  // steps.
  EXPECT_TRUE(forecaster.fitted->frame.metadata.allow_irregular);
  EXPECT_EQ(forecaster.fitted->history_frame->rows.size(), frame.rows.size());
  // The first forecast step follows the anchor, not the last observed row.
  EXPECT_EQ(ok(forecaster.predict(1)).predictions[0].timestamp, *rows[5].timestamp.plus_seconds(kDay));
  // Two rows without a single observed target leave nothing to fit, and the refusal names the
  // series.
  auto all_missing = piecewise_rows("b", 2, kDay, [](std::size_t) { return std::nan(""); });
  rows.insert(rows.end(), all_missing.begin(), all_missing.end());
  auto failing = ok(checked_piecewise_config(unpenalised_config()));
  EXPECT_EQ(error_of(failing.fit(piecewise_frame(rows, ForecastFrequency::Daily, metadata))),
            "piecewise_linear_seasonal requires at least one observed target row for series b");
}

// A design of an intercept, a slope and one regressor, solved directly.
struct RegressorSystem {
  PiecewiseLinearSeasonalConfig config = unpenalised_config();
  std::vector<ForecastRow> rows;
  std::vector<double> elapsed;
  PiecewiseDesignLayout layout;
  PiecewiseRegressorStatsMap stats;
  // Built on each call because it holds pointers to this object's own members. A design stored
  // inside the struct would still point at the old object after a copy. The RegressorSystem must
  // outlive the design.
  PiecewiseSeriesDesign design() const { return {"a", rows, elapsed, {}, &config, &layout, &stats}; }
};

RegressorSystem regressor_system(std::int8_t sign) {
  RegressorSystem s;
  s.config.extra_regressors = {"x"};
  s.config.regressor_standardization = RegressorStandardization::None;
  if (sign != 0) s.config.extra_regressor_monotonic_constraints = {{"x", sign}};
  // The target is exactly 1 + 0.2i - 2x, so an unconstrained fit must give x the coefficient -2.
  // The pattern (i * 7) % 5 runs 0, 2, 4, 1, 3, which keeps x from moving along with the slope.
  s.rows = piecewise_rows("a", 12, kDay, [](std::size_t i) { return 1.0 + 0.2 * i - 2.0 * double((i * 7) % 5); },
                          [](std::size_t i) { return CovariateMap{{"x", double((i * 7) % 5)}}; });
  s.elapsed = elapsed_days(s.rows);
  // The layout is computed from the config, so it has to come after the regressor is added. Its
  // columns are intercept, slope and x, which puts x at index 2.
  s.layout = *piecewise_design_layout(s.config, 0);
  return s;
}

TEST(PiecewiseSolver, SignConstraintClampsTheRegressor) {
  const auto free = regressor_system(0);
  // ok unwraps a possible refusal; the optional inside tells whether the system could be solved.
  const auto unconstrained = ok(solve_piecewise_normal_equations(free.design(), {}, std::nullopt, false));
  ASSERT_TRUE(unconstrained.has_value());
  EXPECT_NEAR(unconstrained->coefficients[2], -2.0, 1e-9);
  const auto positive = regressor_system(1);
  const auto constrained = ok(solve_piecewise_normal_equations(positive.design(), {}, std::nullopt, false));
  ASSERT_TRUE(constrained.has_value());
  // The data want -2, but the sign must be positive, so the coefficient stops at the bound,
  // exactly 0.0 and not merely close to it.
  EXPECT_EQ(constrained->coefficients[2], 0.0);
  const auto negative = regressor_system(-1);
  const auto kept = ok(solve_piecewise_normal_equations(negative.design(), {}, std::nullopt, false));
  EXPECT_NEAR(kept->coefficients[2], -2.0, 1e-6);
}

TEST(PiecewiseSolver, WeightsAreCheckedAndZeroSkipsTheRow) {
  const auto s = regressor_system(0);
  std::vector<double> weights(s.rows.size(), 1.0);
  weights.pop_back();
  EXPECT_EQ(error_of(solve_piecewise_normal_equations(s.design(), {}, std::span<const double>(weights), false)),
            "piecewise robust fit received mismatched weight count");
  // The length is right again, so the check reaches the values; even a tiny negative weight is
  // refused. Each call makes a new span, because push_back may move the storage an earlier span
  // points to.
  weights.push_back(-1e-300);
  EXPECT_EQ(error_of(solve_piecewise_normal_equations(s.design(), {}, std::span<const double>(weights), false)),
            "piecewise robust fit weights must be finite nonnegative values");
  weights.back() = std::nan("");
  EXPECT_FALSE(solve_piecewise_normal_equations(s.design(), {}, std::span<const double>(weights), false).has_value());

  // A skipped row is never read: a logistic target outside the bounds passes at weight -0.0.
  RegressorSystem logistic = regressor_system(0);
  logistic.config.growth = PiecewiseGrowth::Logistic;
  logistic.config.cap = 100.0;
  logistic.config.floor = -100.0;
  // The other targets lie well within -100 to 100, so row 3 alone decides the outcome.
  logistic.rows[3].target = 500.0;
  std::vector<double> skip(logistic.rows.size(), 1.0);
  EXPECT_EQ(error_of(solve_piecewise_normal_equations(logistic.design(), {}, std::span<const double>(skip), false)),
            "logistic piecewise seasonal targets must be strictly between floor and cap");
  // -0.0 is not below zero and compares equal to zero, so it passes the weight check and skips the
  // row.
  skip[3] = -0.0;
  EXPECT_TRUE(ok(solve_piecewise_normal_equations(logistic.design(), {}, std::span<const double>(skip), false)).has_value());
}

TEST(PiecewiseSolver, LogitThatRoundsToABoundIsRefused) {
  const PiecewiseCapFloor bounds{-1.0, 1.0};
  // This target is strictly below the cap, but its distance from the floor, 2 - 2^-53, rounds to
  // 2.0. The share of the range then becomes 1, whose logit is infinite, so comparing the target
  // with the bounds is not enough.
  EXPECT_EQ(error_of(piecewise_transformed_target(std::nextafter(1.0, 0.0), bounds, PiecewiseGrowth::Logistic)),
            "logistic piecewise seasonal targets must be strictly between floor and cap");
  // The share is 1.5 / 2 = 0.75, and log(0.75 / 0.25) is log 3.
  EXPECT_NEAR(ok(piecewise_transformed_target(0.5, bounds, PiecewiseGrowth::Logistic)), std::log(3.0), 1e-15);
}

TEST(PiecewiseSolver, LassoZeroesHingesAndSingularPivots) {
  // 3 × 3: intercept, slope, one hinge, with a huge lasso the hinge is exactly 0 while the slope moves.
  const std::vector<double> a = {4, 6, 1, 6, 14, 3, 1, 3, 1.5};
  const std::vector<double> b = {10, 25, 5};
  // Solved by hand, the hinge is -0.625 and the slope 2.1875.
  const auto plain = solve_penalized_system(a, b, 3, 1, 0.0, {});
  ASSERT_TRUE(plain.has_value());
  EXPECT_NE((*plain)[2], 0.0);
  // With the hinge held at 0, the remaining 2 × 2 system gives the intercept -0.5 and the slope 2,
  // so the other coefficients have to be solved again after the hinge is dropped.
  const auto lasso = solve_penalized_system(a, b, 3, 1, 1e6, {});
  ASSERT_TRUE(lasso.has_value());
  EXPECT_EQ((*lasso)[2], 0.0);
  EXPECT_NE((*lasso)[1], 0.0);
  const std::vector<double> nan_matrix = {std::nan(""), 0, 0, 1};
  EXPECT_FALSE(solve_penalized_system(nan_matrix, {1, 1}, 2, 0, 0.0, {}).has_value());
  // The second pivot is 1 - 1 = 0, so the result is empty. The NaN matrix above is also rejected
  // instead of spreading NaN into the coefficients.
  EXPECT_FALSE(solve_penalized_system({1, 1, 1, 1}, {1, 2}, 2, 0, 0.0, {}).has_value());
}

TEST(PiecewiseFit, HuberResistsAnOutlierAndConvergesWithoutOne) {
  auto c = unpenalised_config();
  // The small repeating term of 0 to 0.06 leaves residuals after the line is fitted, so the
  // residual scale can be positive.
  const auto clean = [](std::size_t i) { return 3.0 + 0.25 * double(i) + ((i * 13) % 7) * 0.01; };
  auto rows = piecewise_rows("a", 40, kDay, clean);
  // Row 20 is near the centre of 0 to 39, so 50 moves the squared-loss slope by only about 0.5 *
  // 50 / 5330 = 0.005. The comparison below is between small errors.
  rows[20].target += 50.0;
  c.fit_loss = PiecewiseFitLoss::Huber;
  c.interval_levels = {0.8};
  const auto robust = fitted_piecewise(c, piecewise_frame(rows));
  c.fit_loss = PiecewiseFitLoss::Squared;
  const auto squared = fitted_piecewise(c, piecewise_frame(rows));
  const auto& rs = robust.fitted->series.at("a");
  EXPECT_LT(std::fabs(rs.coefficients[1] - 0.25), std::fabs(squared.fitted->series.at("a").coefficients[1] - 0.25));
  EXPECT_EQ(rs.coefficient_covariance.size(), 2u);
  EXPECT_GT(rs.transformed_residual_scale, 0.0);

  c.fit_loss = PiecewiseFitLoss::Huber;
  // With so large a delta no residual counts as an outlier, so the reweighting must leave the
  // squared solution untouched, down to the last bit.
  c.huber_delta = 1e6;
  const auto no_outlier = fitted_piecewise(c, piecewise_frame(piecewise_rows("a", 40, kDay, clean)));
  c.fit_loss = PiecewiseFitLoss::Squared;
  const auto reference = fitted_piecewise(c, piecewise_frame(piecewise_rows("a", 40, kDay, clean)));
  EXPECT_EQ(no_outlier.fitted->series.at("a").coefficients, reference.fitted->series.at("a").coefficients);
  EXPECT_EQ(no_outlier.fitted->series.at("a").coefficient_covariance, reference.fitted->series.at("a").coefficient_covariance);
}

TEST(PiecewiseFit, CovarianceOnlyWhenWanted) {
  auto c = unpenalised_config();
  // A straight line cannot follow i * i, so residuals remain and the scale is positive.
  const auto frame = piecewise_frame(piecewise_rows("a", 10, kDay, [](std::size_t i) { return double(i * i); }));
  c.interval_levels = {0.9};
  c.coefficient_uncertainty_scale = 0.0;
  // The plain auto copies the series state. A reference would point into the temporary forecaster,
  // which is gone after this statement.
  const auto without = fitted_piecewise(c, frame).fitted->series.at("a");
  // A zero coefficient scale makes the covariance pointless, so it is not stored, while the
  // residual scale is still computed.
  EXPECT_TRUE(without.coefficient_covariance.empty());
  EXPECT_GT(without.transformed_residual_scale, 0.0);
  c.coefficient_uncertainty_scale = 1.0;
  const auto with = fitted_piecewise(c, frame).fitted->series.at("a");
  ASSERT_EQ(with.coefficient_covariance.size(), 2u);
  // The inverse of [[10, 45], [45, 285]].
  EXPECT_NEAR(with.coefficient_covariance[0][0], 285.0 / 825.0, 1e-12);
  // The determinant is 10 * 285 - 45 * 45 = 825. The entries are the bare inverse, not multiplied
  // by the residual variance.
  EXPECT_NEAR(with.coefficient_covariance[0][1], -45.0 / 825.0, 1e-12);
}

TEST(PiecewiseFit, MultiplicativeTermUnderAdditiveModeFitsAsAdditive) {
  auto c = unpenalised_config();
  c.custom_seasonalities = {{"m", 5.0, 1, {}, {}, {}}};
  const auto frame = piecewise_frame(piecewise_rows("a", 30, kDay, [](std::size_t i) { return 1.0 + std::sin(i * 1.3); }));
  const auto additive = fitted_piecewise(c, frame).fitted->series.at("a");
  // The mode of a single term has no effect while the overall mode is additive, so the
  // coefficients must be identical and not just close.
  c.custom_seasonalities[0].mode = PiecewiseComponentMode::Multiplicative;
  const auto flagged = fitted_piecewise(c, frame).fitted->series.at("a");
  EXPECT_EQ(additive.coefficients, flagged.coefficients);
}

TEST(PiecewiseFit, InterleavedUnvalidatedRowsGroupLikeSortedOnes) {
  auto a = piecewise_rows("a", 12, kDay, [](std::size_t i) { return double(i * i % 7); });
  auto b = piecewise_rows("b", 12, kDay, [](std::size_t i) { return 2.0 * double(i); });
  // This frame is filled by hand and does not go through piecewise_frame. Its rows alternate b, a,
  // b, a, so the fit itself has to gather the rows of each series.
  ForecastFrame interleaved;
  for (std::size_t i = 0; i < 12; ++i) {
    interleaved.rows.push_back(b[i]);
    interleaved.rows.push_back(a[i]);
  }
  auto sorted_rows = a;
  sorted_rows.insert(sorted_rows.end(), b.begin(), b.end());
  const auto sorted = fitted_piecewise(unpenalised_config(), piecewise_frame(sorted_rows));
  const auto mixed = fitted_piecewise(unpenalised_config(), interleaved);
  EXPECT_EQ(mixed.fitted->series, sorted.fitted->series);
}

TEST(PiecewiseDesign, ConditionedSeasonalityAndTrendScaleFloor) {
  auto c = unpenalised_config();
  c.custom_seasonalities = {{"m", 4.0, 1, std::nullopt, "on", std::nullopt}};
  const auto layout = ok(piecewise_design_layout(c, 0));
  std::vector<double> row(layout.columns);
  const CovariateMap off{{"on", 0.0}};
  ok(piecewise_design_row(1.0, 0, "a", PiecewiseValueSource::history(off), {}, c, layout, {}, 1.0, row));
  // With the condition at 0 both seasonal columns are 0, while the intercept and the slope stay.
  EXPECT_EQ(row, (std::vector<double>{1.0, 1.0, 0.0, 0.0}));
  const CovariateMap on{{"on", 2.0}};
  ok(piecewise_design_row(1.0, 0, "a", PiecewiseValueSource::history(on), {}, c, layout, {}, 1.0, row));
  // Day 1 of a 4-day period is a quarter turn, so the sine is 1 and the cosine 0. A condition of
  // 2.0 still gives 1, so it acts as a switch and not as a factor.
  EXPECT_NEAR(row[2], 1.0, 1e-15);
  EXPECT_NEAR(row[3], 0.0, 1e-15);
  EXPECT_EQ(error_of(piecewise_design_row(1.0, 0, "a", PiecewiseValueSource::history(CovariateMap{}), {}, c, layout, {}, 1.0, row)),
            "piecewise seasonal seasonality condition on missing from training covariates");
  c.component_mode = PiecewiseComponentMode::Multiplicative;
  const std::vector<double> tau = {-1.0, 1.0};
  // The trend at day 1 is -1 + 1 = 0, which would wipe out the multiplicative columns, so the
  // scale is held at 1e-9. At day 3 the trend 2 is used unchanged.
  EXPECT_EQ(piecewise_trend_scale(tau, 1.0, {}, c, {}), 1e-9);
  EXPECT_EQ(piecewise_trend_scale(tau, 3.0, {}, c, {}), 2.0);
}

}  // namespace
}  // namespace velquarion
