// Piecewise-linear seasonal prediction and uncertainty: horizons and explicit timestamps, trend
// adjustments, residual shocks, the draw stream and its variates, sample quantiles, intervals,
// logistic bounds, guards against hand-made fitted states, and thread-count independence.
#include <cmath>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "common/pool.h"
#include "core/forecasting/piecewise/uncertainty.h"
#include "piecewise_support.h"

namespace velquarion {
namespace {

using namespace velquarion::testing;
// Passed to piecewise_rows as the spacing in seconds, so one row is one elapsed day and row i lies
// at day i of the trend.
constexpr std::int64_t kDay = 86400;

// A line of slope 0.5 with a repeating ripple of 0, 0.1 and 0.2, since (i * 7) % 3 equals i % 3.
// The ripple leaves residuals behind after a straight-line fit, which the interval tests need to
// get a width above zero. With the default 20 rows the last training day is 19.
ForecastFrame linear_frame(const std::string& id = "a", std::size_t n = 20) {
  return piecewise_frame(piecewise_rows(id, n, kDay, [](std::size_t i) { return 1.0 + 0.5 * double(i) + 0.1 * ((i * 7) % 3); }));
}

TEST(PiecewiseDraws, KeyUniformAndVariates) {
  // Exact equality pins the key derivation bit for bit. Any change to how the id, the step, the
  // draw index or the seed enter the key shifts later draws and shows up here first.
  const std::uint64_t key = piecewise_uncertainty_draw_key("a", 1, 0, kPiecewiseDefaultSeed);
  EXPECT_EQ(key, 0xf5fab99a3a7d51baULL);
  // The key as a fraction of 2^64 is about 0.96, yet the uniform is about 0.45, so the key is not
  // merely scaled into the unit interval.
  EXPECT_EQ(piecewise_uniform(key), 0.45263691520597565);
  EXPECT_EQ(inverse_normal_cdf(piecewise_uniform(key)), -0.11900192538212881);
  // These are the outputs of the approximation, not the true quantiles: the exact value at 0.9 is
  // 1.28155156554..., which differs in the ninth decimal. Even a more accurate inverse would fail
  // here, because it would change previously reproducible results.
  EXPECT_EQ(inverse_normal_cdf(0.9), 1.2815515641401563);
  EXPECT_EQ(inverse_normal_cdf(0.975), 1.959963986120195);
  // The ends map to infinities instead of an error, which is why the uniform must stay strictly
  // between 0 and 1, as checked for the smallest and largest keys below.
  EXPECT_EQ(inverse_normal_cdf(0.0), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(inverse_normal_cdf(1.0), std::numeric_limits<double>::infinity());
  EXPECT_LT(inverse_normal_cdf(0.01), -2.3);
  // A tolerance is needed because 0.99 and 0.01 are not exact complements in binary floating
  // point.
  EXPECT_NEAR(inverse_normal_cdf(0.99), -inverse_normal_cdf(0.01), 1e-12);
  EXPECT_EQ(laplace_variate(0.5), 0.0);
  // Below one half the unit Laplace inverse is log(2u), so u = 0.25 gives log(0.5), and the median
  // u = 0.5 gives exactly 0.
  EXPECT_EQ(laplace_variate(0.25), std::log(0.5));
  EXPECT_GT(piecewise_uniform(0), 0.0);
  EXPECT_LT(piecewise_uniform(std::numeric_limits<std::uint64_t>::max()), 1.0);
}

TEST(PiecewiseDraws, SampleQuantilePositions) {
  const std::vector<double> d = {1.0, 2.0, 4.0, 8.0, 16.0};
  // The position is q * (n - 1): 0.1 * 4 = 0.4 lies between the first and second values, so the
  // second weighs 0.4. Likewise 0.9 * 4 = 3.6 lies between 8 and 16, with 16 weighing 0.6.
  EXPECT_DOUBLE_EQ(piecewise_sample_quantile(d, 0.1), 0.6 * 1.0 + 0.4 * 2.0);
  EXPECT_DOUBLE_EQ(piecewise_sample_quantile(d, 0.9), 0.4 * 8.0 + 0.6 * 16.0);
  EXPECT_EQ(piecewise_sample_quantile(d, 0.5), 4.0);
  // A level outside 0 to 1 is clamped to the first or last sample, so the index never leaves the
  // vector.
  EXPECT_EQ(piecewise_sample_quantile(d, -1.0), 1.0);
  EXPECT_EQ(piecewise_sample_quantile(d, 2.0), 16.0);
}

TEST(PiecewisePredict, HorizonChecks) {
  const auto unfitted = ok(checked_piecewise_config(unpenalised_config()));
  // Horizon 0 is also wrong, but the fitted check comes first and decides the message; the empty
  // timestamp map below behaves the same way.
  EXPECT_EQ(error_of(unfitted.predict(0)), "forecaster must be fitted before predict");
  EXPECT_EQ(error_of(check_future_timestamps(unfitted, {})), "forecaster must be fitted before predict");
  const auto forecaster = fitted_piecewise(unpenalised_config(), linear_frame());
  EXPECT_EQ(error_of(forecaster.predict(0)), "forecast horizon must be positive");
  // 2^31 - 1 passes the size limit and fails later, when that many days are added to the last
  // timestamp. One more, 2^31, is refused by the size limit itself, so the two messages mark both
  // sides of the boundary.
  EXPECT_EQ(error_of(forecaster.predict(2147483647)), "forecast timestamp overflow");
  EXPECT_EQ(error_of(forecaster.predict(2147483648ULL)), "forecast horizon is too large");
  const auto result = ok(forecaster.predict(3));
  ASSERT_EQ(result.predictions.size(), 3u);
  EXPECT_EQ(result.predictions[2].horizon, 3u);
  EXPECT_EQ(result.predictions[2].model, "piecewise_linear_seasonal");
  EXPECT_TRUE(result.intervals.empty());
}

// Trend adjustments multiply the trend part of a step. Both series hold the same values, so any
// difference between them after adjustment comes from the lookup of the factor.
TEST(PiecewisePredict, TrendAdjustmentsAndFlatTrend) {
  auto c = unpenalised_config();
  auto rows = linear_frame("a").rows;
  for (auto& r : linear_frame("b").rows) rows.push_back(r);
  const auto frame = piecewise_frame(rows);
  // Taken before the adjustments are set, so the differences below isolate their effect on an
  // otherwise identical fit.
  const auto base = ok(fitted_piecewise(c, frame).predict(3));
  c.trend_adjustments = {{2, 1.5}};
  c.trend_adjustments_by_series = {{"a", {{1, 2.0}}}};
  const auto adjusted_forecaster = fitted_piecewise(c, frame);
  const auto adjusted = ok(adjusted_forecaster.predict(3));
  const auto& beta = adjusted_forecaster.fitted->series.at("a").coefficients;
  // Day 19 is the last training day, so step h lies at day 19 + h. A factor f adds (f - 1) times
  // this value: the whole trend for 2.0 and half of it for 1.5.
  const auto trend = [&](std::size_t h) { return beta[0] + beta[1] * (19.0 + double(h)); };
  // Series a: 2.0 at step 1 from its own map, 1.5 at step 2 from the shared one; b: shared only.
  EXPECT_NEAR(adjusted.predictions[0].mean - base.predictions[0].mean, trend(1), 1e-9);
  EXPECT_NEAR(adjusted.predictions[1].mean - base.predictions[1].mean, 0.5 * trend(2), 1e-9);
  // Results run series by series, three steps each: indices 0 to 2 belong to a and 3 to 5 to b.
  // Step 3 of a and step 1 of b have no factor in either map that applies to them and must match
  // exactly.
  EXPECT_EQ(adjusted.predictions[2].mean, base.predictions[2].mean);
  EXPECT_EQ(adjusted.predictions[3].mean, base.predictions[3].mean);
  EXPECT_GT(adjusted.predictions[4].mean, base.predictions[4].mean);

  auto flat = unpenalised_config();
  flat.growth = PiecewiseGrowth::Flat;
  flat.changepoint_l2_regularization = 1.0;
  flat.trend_adjustments = {{1, 3.0}};
  const auto flat_forecaster = fitted_piecewise(flat, linear_frame());
  // With flat growth the trend is the intercept alone, so a factor of 3.0 must yield three times
  // coefficient 0 with no slope term.
  const double b0 = flat_forecaster.fitted->series.at("a").coefficients[0];
  EXPECT_NEAR(ok(flat_forecaster.predict(1)).predictions[0].mean, 3.0 * b0, 1e-12);
}

// The shock is scale times the mean of the last window residuals times decay to the power h - 1,
// and it applies when those residuals share one sign.
TEST(PiecewisePredict, ResidualShock) {
  PiecewiseLinearSeasonalConfig c;
  c.residual_shock_window = 3;
  c.residual_shock_scale = 0.5;
  c.residual_shock_decay = 0.5;
  const std::vector<double> rising = {9.0, 1.0, 2.0, 3.0};
  // The window of 3 drops the leading 9, the mean of 1, 2 and 3 is 2, and 0.5 * 2 = 1. Each later
  // step halves it.
  EXPECT_EQ(piecewise_residual_shock(c, rising, 1), 1.0);
  EXPECT_EQ(piecewise_residual_shock(c, rising, 2), 0.5);
  EXPECT_EQ(piecewise_residual_shock(c, rising, 3), 0.25);
  // One residual of the opposite sign cancels the shock, and so does a zero, since neither shows a
  // steady drift.
  EXPECT_EQ(piecewise_residual_shock(c, std::vector<double>{1.0, -2.0, 3.0}, 1), 0.0);
  EXPECT_EQ(piecewise_residual_shock(c, std::vector<double>{1.0, 0.0, 3.0}, 1), 0.0);
  c.residual_shock_window = 10;
  // A window longer than the history uses what there is: the mean of -2 and -4 is -3, times 0.5
  // gives -1.5.
  EXPECT_EQ(piecewise_residual_shock(c, std::vector<double>{-2.0, -4.0}, 1), -1.5);
  c.residual_shock_decay = 0.0;
  // Zero to the power 0 counts as 1, so a decay of 0 keeps the full shock at step 1 and removes it
  // from step 2 on.
  EXPECT_EQ(piecewise_residual_shock(c, rising, 1), 0.5 * 15.0 / 4.0);
  EXPECT_EQ(piecewise_residual_shock(c, rising, 2), 0.0);
  c.residual_shock_scale = 0.0;
  EXPECT_EQ(piecewise_residual_shock(c, rising, 1), 0.0);
}

TEST(PiecewisePredict, ExplicitTimestamps) {
  auto c = unpenalised_config();
  c.future_regressors = {{"x", {1.0, 2.0, 30.0}}};
  c.extra_regressors = {"x"};
  // Without standardization coefficient 2 applies to x in its raw units, which lets the check
  // below multiply it by 30 directly.
  c.regressor_standardization = RegressorStandardization::None;
  const auto frame = piecewise_frame(piecewise_rows("a", 10, kDay, [](std::size_t i) { return 2.0 * double(i % 3); },
                                                    [](std::size_t i) { return CovariateMap{{"x", double(i % 3)}}; }));
  const auto forecaster = fitted_piecewise(c, frame);
  const Timestamp last = frame.rows.back().timestamp;
  const auto at = [&](int days) { return *last.plus_seconds(days * kDay); };
  // The last training timestamp itself is refused, and so is a repeated one: the order must be
  // strict on both counts.
  EXPECT_EQ(error_of(check_future_timestamps(forecaster, {{"a", {last}}})),
            "future_timestamps for series a must be strictly after the last training timestamp and increasing");
  EXPECT_EQ(error_of(check_future_timestamps(forecaster, {{"a", {at(1), at(1)}}})),
            "future_timestamps for series a must be strictly after the last training timestamp and increasing");
  EXPECT_EQ(error_of(check_future_timestamps(forecaster, {{"a", {}}})), "future_timestamps for series a must not be empty");
  // The missing fitted series is reported ahead of the unknown series b. When a is present, the
  // unknown id z is reported even though its list is empty.
  EXPECT_EQ(error_of(check_future_timestamps(forecaster, {{"b", {at(1)}}})),
            "future_timestamps_by_series is missing fitted series a");
  EXPECT_EQ(error_of(check_future_timestamps(forecaster, {{"a", {at(1)}}, {"z", {}}})),
            "future_timestamps_by_series contains unknown series z");
  EXPECT_EQ(error_of(check_future_timestamps(forecaster, {})), "future_timestamps must contain at least one timestamp");
  // The third timestamp uses the third future value however far away it lies.
  const auto result = ok(check_future_timestamps(forecaster, {{"a", {at(1), at(2), at(400)}}}));
  const auto& beta = forecaster.fitted->series.at("a").coefficients;
  // Ten rows end at day 9, so 400 days later is day 409. The trend uses that day, while the
  // regressor goes by position and takes its third value, 30.
  EXPECT_NEAR(result.predictions[2].mean, beta[0] + beta[1] * (409.0) + beta[2] * 30.0, 1e-9);
  EXPECT_EQ(error_of(forecaster.predict(4)), "piecewise seasonal future extra regressor x has fewer than 4 values");
}

TEST(PiecewisePredict, CapAndFloorRegressorsAreLookedUpUnderLinearGrowth) {
  auto c = unpenalised_config();
  c.floor_regressor = "f";
  const auto frame = piecewise_frame(piecewise_rows("a", 8, kDay, [](std::size_t i) { return double(i); },
                                                    [](std::size_t) { return CovariateMap{{"f", -1.0}}; }));
  const auto forecaster = fitted_piecewise(c, frame);
  // The training rows carry f, so fitting succeeds, but the configuration has no future values for
  // it. Prediction must fail even though linear growth is not bounded by a floor.
  EXPECT_EQ(error_of(forecaster.predict(1)), "piecewise seasonal future floor_regressor f is missing");
}

TEST(PiecewiseUncertainty, IntervalsOrderedByLevelAndConstantSeries) {
  auto c = unpenalised_config();
  // Given in descending order on purpose: the intervals of a step come back by ascending level
  // whatever the request order.
  c.interval_levels = {0.95, 0.8};
  const auto noisy = fitted_piecewise(c, linear_frame());
  const auto result = ok(noisy.predict(2));
  ASSERT_EQ(result.intervals.size(), 4u);
  EXPECT_EQ(result.intervals[0].level, 0.8);
  EXPECT_EQ(result.intervals[1].level, 0.95);
  EXPECT_LT(result.intervals[1].lower, result.intervals[0].lower);

  const auto constant = fitted_piecewise(c, piecewise_frame(piecewise_rows("a", 15, kDay, [](std::size_t) { return 4.0; })));
  const auto& series = constant.fitted->series.at("a");
  // Near zero rather than exactly zero, because the solver may leave rounding error in the
  // residuals. With no residual spread the intervals collapse onto the constant.
  EXPECT_LT(series.transformed_residual_scale, 1e-12);
  for (const auto& interval : ok(constant.predict(3)).intervals) {
    EXPECT_NEAR(interval.lower, 4.0, 1e-9);
    EXPECT_NEAR(interval.upper, 4.0, 1e-9);
  }
}

TEST(PiecewiseUncertainty, LogisticBoundsHold) {
  auto c = unpenalised_config();
  c.growth = PiecewiseGrowth::Logistic;
  c.cap = 10.0;
  c.floor = 1.0;
  c.changepoints = 4;
  c.changepoint_l2_regularization = 0.1;
  c.interval_levels = {0.5, 0.99};
  c.uncertainty_samples = 200;
  // A logistic curve centred on day 20 with a small ripple, kept strictly between floor 1 and cap
  // 10. At i = 20 the exponential is 1 and the ripple factor 1.00, giving 1 + 4.5 = 5.5.
  const auto frame = piecewise_frame(piecewise_rows("a", 40, kDay, [](std::size_t i) {
    return 1.0 + 9.0 / (1.0 + std::exp(-(double(i) - 20.0) / 4.0)) * (0.98 + 0.01 * double(i % 3));
  }));
  const auto forecaster = fitted_piecewise(c, frame);
  const auto result = ok(forecaster.predict(60));
  for (const auto& p : result.predictions) {
    EXPECT_GE(p.mean, 1.0);
    EXPECT_LE(p.mean, 10.0);
  }
  for (const auto& interval : result.intervals) {
    EXPECT_GE(interval.lower, 1.0);
    EXPECT_LE(interval.upper, 10.0);
    EXPECT_LE(interval.lower, interval.upper);
  }
}

TEST(PiecewiseUncertainty, TrendDrawsGrowAndAreBounded) {
  auto c = unpenalised_config();
  c.changepoints = 5;
  c.changepoint_l2_regularization = 0.01;
  c.interval_levels = {0.8};
  c.uncertainty_samples = 50;
  // The change of rule at day 30 gives the changepoints something to fit, so their deltas are not
  // all zero.
  const auto frame = piecewise_frame(piecewise_rows("a", 60, kDay, [](std::size_t i) {
    return double(i) * (i < 30 ? 1.0 : 2.0) + 0.3 * ((i * 7) % 5);
  }));
  auto forecaster = fitted_piecewise(c, frame);
  const auto& series = forecaster.fitted->series.at("a");
  // Asserted first because the width comparison below is meant to exercise trend draws, which need
  // a positive delta scale.
  ASSERT_GT(series.trend_delta_scale, 0.0);
  const auto result = ok(forecaster.predict(20));
  const double near_width = result.intervals[0].upper - result.intervals[0].lower;
  const double far_width = result.intervals[19].upper - result.intervals[19].lower;
  EXPECT_GT(far_width, near_width);
  // Set directly on the fitted forecaster, past the configuration check, so predict has to enforce
  // the limit itself before it draws anything.
  forecaster.config.uncertainty_samples = 1000001;
  EXPECT_EQ(error_of(forecaster.predict(1)), "uncertainty_samples must be at most 1000000");
  // A step at the end of the history draws nothing.
  const PiecewiseStepContext at_end{&forecaster.config, &series, "a", 1, series.last_elapsed_days, 0.0, {}};
  EXPECT_TRUE(ok(piecewise_trend_draws(at_end)).empty());
}

TEST(PiecewiseUncertainty, HandWrittenStatesStayInBounds) {
  auto c = unpenalised_config();
  c.interval_levels = {0.8};
  c.weekly_fourier_order = 2;
  auto forecaster = fitted_piecewise(c, linear_frame());
  auto& series = forecaster.fitted->series.at("a");
  const auto reference = ok(forecaster.predict(2));
  // Interval code indexes this matrix by coefficient, so a malformed one must be noticed before
  // use. The mean does not depend on it and has to stay bit-identical.
  series.coefficient_covariance = {{1.0, 0.0}, {0.0}};  // ragged and short
  const auto guarded = ok(forecaster.predict(2));
  EXPECT_EQ(guarded.predictions[0].mean, reference.predictions[0].mean);
  // A copy, so the shortened coefficients do not reach the forecaster that the series reference
  // above still points into.
  auto shorter = forecaster;
  shorter.fitted->series.at("a").coefficients.resize(1);  // shorter than the design: never a shorter product
  EXPECT_EQ(error_of(shorter.predict(2)), "piecewise seasonal prediction received mismatched feature dimensions");
  // Six entries match an intercept, a slope and the two sine and cosine pairs of weekly order 2,
  // so the covariance alone is at fault and the deviation falls back to 0.
  const std::vector<double> x = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
  const PiecewiseStepContext step{&forecaster.config, &series, "a", 1, 20.0, 0.0, {}};
  const auto deviation = piecewise_coefficient_deviation(x, step);
  EXPECT_EQ(deviation.output, 0.0);
  EXPECT_EQ(deviation.linear, 0.0);
  // The reference edits the forecaster's own state. Predict works from the residuals again, so one
  // infinite entry turns up as a refused scale instead of infinite intervals.
  series.residuals.push_back(std::numeric_limits<double>::infinity());
  EXPECT_EQ(error_of(forecaster.predict(1)), "piecewise seasonal residual scale must be finite and nonnegative");
}

TEST(PiecewiseUncertainty, QuantilesAndSamplesStayInsideLogisticBounds) {
  PiecewiseLinearSeasonalConfig c;
  c.growth = PiecewiseGrowth::Logistic;
  c.cap = 2.0;
  FittedPiecewiseLinearSeasonalSeries series;
  series.transformed_residual_scale = 50.0;
  // The logistic of 40 rounds to 1 in double precision, so a plain conversion lands on the cap of
  // 2 itself. A residual scale of 50 pushes the tails much further out, and the strict comparisons
  // below demand values inside the bounds even so.
  const PiecewiseStepContext step{&c, &series, "a", 1, 1.0, 40.0, {0.0, 2.0}};
  const ForecastPrediction prediction{"a", piecewise_origin(), 1, "piecewise_linear_seasonal", 2.0};
  const auto spread = ok(piecewise_step_spread(step, {}, 0.0));
  for (const double q : {0.001, 0.5, 0.999}) {
    const double value = piecewise_predictive_quantile(q, prediction, step, spread);
    EXPECT_GT(value, 0.0);
    EXPECT_LT(value, 2.0);
  }
  // Twenty draw indices give different shocks from the same state, covering the sampling path as
  // well as the analytic quantiles above.
  for (std::uint64_t k = 0; k < 20; ++k) {
    const double value = piecewise_posterior_sample(k, prediction, step, 0.0, {}, {}, {}).prediction;
    EXPECT_GT(value, 0.0);
    EXPECT_LT(value, 2.0);
  }
}

// Twelve series give the pool work to share out, and the outlier at row 10 of each gives the Huber
// loss something to down-weight. Changepoints, seasonality and sampled intervals are switched on
// so their results are compared too.
TEST(PiecewisePredict, SameResultOnOneAndEightThreads) {
  auto c = unpenalised_config();
  c.changepoints = 6;
  c.changepoint_l2_regularization = 0.05;
  c.weekly_fourier_order = 3;
  c.interval_levels = {0.9};
  c.uncertainty_samples = 100;
  c.fit_loss = PiecewiseFitLoss::Huber;
  std::vector<ForecastRow> rows;
  for (int s = 0; s < 12; ++s) {
    for (auto& r : piecewise_rows(std::string("s").append(std::to_string(s)), 50, kDay, [s](std::size_t i) {
           return s + 0.3 * double(i) + std::sin(double(i * (s + 1))) + (i == 10 ? 20.0 : 0.0);
         }))
      rows.push_back(r);
  }
  const auto frame = piecewise_frame(rows);
  const auto run = [&](std::size_t threads) {
    ThreadPool pool(threads);
    // Fitting and prediction both run inside the pool, so a dependence on thread count in either
    // one would show.
    return pool.install([&] { return ok(fitted_piecewise(c, frame).predict(10)); });
  };
  // The comparison has no tolerance: even a different order of floating-point summation could fail
  // it.
  EXPECT_EQ(run(1), run(8));
}

}  // namespace
}  // namespace velquarion

namespace velquarion {
namespace {

TEST(PiecewisePredict, ThroughTheForecasterInterface) {
  using namespace velquarion::testing;
  // Held through the base pointer so that every call below goes through the virtual interface,
  // from the unfitted refusal to the metadata.
  std::unique_ptr<Forecaster> forecaster =
      std::make_unique<PiecewiseLinearSeasonalForecaster>(ok(checked_piecewise_config(unpenalised_config())));
  EXPECT_EQ(error_of(forecaster->predict(1)), "forecaster must be fitted before predict");
  ok(forecaster->fit(linear_frame()));
  EXPECT_EQ(forecaster->name(), "piecewise_linear_seasonal");
  EXPECT_EQ(ok(forecaster->predict(2)).predictions.size(), 2u);
  EXPECT_EQ(forecaster->metadata().find("model")->as_string(), "piecewise_linear_seasonal");
}

}  // namespace
}  // namespace velquarion
