// Theta and optimized theta: the worked examples, the checks in their order, the in-sample paths,
// the grid choice and its independence of the pool size.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/forecasting/local/theta.h"
#include "forecasting_local_support.h"

namespace velquarion {
namespace {

using testing::error_of;
using testing::means;
using testing::ok;
using testing::panel_frame;
using testing::series_frame;

// Drives theta forecasting end to end on short series whose levels, drift and forecasts can mostly
// be worked out by hand. A checking constructor yields a forecaster, fit stores a state per
// series, and predict extends that state, so fit has to succeed before the fitted fields or
// forecasts are read. The optimized variant scores pairs of theta and alpha on a holdout or, for
// short histories, on in-sample residuals, and keeps the best pair. Failures are compared by
// message text, which also pins the check that wins when an input breaks several.
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Theta, WorkedExamples) {
  ThetaForecaster line = ok(theta_forecaster_new(2.0, 1.0, std::nullopt));
  ASSERT_TRUE(line.fit(series_frame({0, 1, 2, 3})));
  // With alpha 1 the level is the last value, 3. The slope is 1, and theta 2 keeps half of it, so
  // each step adds 0.5 and the first forecast is 3 + 0.5 = 3.5.
  const std::vector<double> forecast = means(ok(line.predict(3)));
  ASSERT_EQ(forecast.size(), 3u);
  EXPECT_DOUBLE_EQ(forecast[0], 3.5);
  EXPECT_DOUBLE_EQ(forecast[1], 4.0);
  EXPECT_DOUBLE_EQ(forecast[2], 4.5);

  ThetaForecaster seasonal = ok(theta_forecaster_new(2.0, 0.3, ok(theta_additive_seasonality(2))));
  ASSERT_TRUE(seasonal.fit(series_frame({1, 3, 1, 3})));
  // The mean of 1, 3, 1, 3 is 2, which gives the indices −1 and 1. Taking them off leaves a flat
  // series of 2s, hence a drift of exactly 0. Step one continues at phase 0 of the cycle, so the
  // forecasts are 2 − 1, 2 + 1, 2 − 1.
  const FittedThetaSeries& fit = seasonal.fitted->series.at("s");
  EXPECT_EQ(*fit.seasonal_indices, (std::vector<double>{-1, 1}));
  EXPECT_EQ(fit.drift, 0.0);
  EXPECT_EQ(means(ok(seasonal.predict(3))), (std::vector<double>{1, 3, 1}));

  // theta 1: the drift term vanishes and every step is the smoothed level.
  ThetaForecaster ses = ok(theta_forecaster_new(1.0, 0.5, std::nullopt));
  ASSERT_TRUE(ses.fit(series_frame({1, 5, 2, 8})));
  const double level = ses.fitted->series.at("s").level;
  EXPECT_EQ(means(ok(ses.predict(2))), (std::vector<double>{level, level}));
}

TEST(Theta, InSamplePathsUseOnlyEarlierObservations) {
  const FittedThetaSeries fit = ok(fit_theta_series("s", std::vector<double>{0, 1, 2, 3}, {}, std::nullopt, 2.0, 1.0));
  const ThetaInSamplePaths paths = theta_in_sample_paths(fit);
  // f1 = L1 (slope of one point is 0); f2 = L2 + 0.5 · 1 · (1 − 0) with L2 = y1.
  EXPECT_EQ(paths.fitted_values, (std::vector<double>{0, 0, 1.5, 2.5}));
  // A residual is the observation minus its fitted value: 1 − 0, 2 − 1.5, 3 − 2.5. The slope is
  // re-estimated from the rows seen so far. Using the slope of the whole series would already give
  // 0.5 at the second row instead of 0.
  EXPECT_EQ(paths.residuals, (std::vector<double>{0, 1, 0.5, 0.5}));
}

TEST(Theta, ChecksInOrder) {
  // 1e-320 is positive and finite, but its reciprocal overflows to infinity. Alpha is 0.0 on
  // purpose: it is invalid too, so the theta message proves that theta is checked first.
  for (double theta : {0.0, -1.0, kInf, 1e-320, std::nan("")}) {
    EXPECT_EQ(error_of(theta_forecaster_new(theta, 0.0, std::nullopt)),
              "theta must be a positive finite value with a finite reciprocal");
  }
  for (double alpha : {0.0, 1.5, std::nan("")}) {
    EXPECT_EQ(error_of(theta_forecaster_new(2.0, alpha, std::nullopt)), "alpha must be finite and in (0, 1]");
  }
  // The upper end of the alpha range is included.
  EXPECT_TRUE(theta_forecaster_new(2.0, 1.0, std::nullopt));
  EXPECT_EQ(error_of(theta_additive_seasonality(1)), "season_length must be greater than 1 for theta seasonality");

  ThetaForecaster plain = ok(theta_forecaster_new(2.0, 0.2, std::nullopt));
  EXPECT_EQ(error_of(plain.fit(series_frame({1}))), "series s requires at least two rows for theta forecasting");
  ThetaForecaster multiplicative = ok(theta_forecaster_new(2.0, 0.2, ok(theta_multiplicative_seasonality(3))));
  // Five rows are fewer than 2 × 3, and the series also holds a 0. The cycle count is reported
  // first; the next call adds a sixth row, and then the 0 is reported.
  EXPECT_EQ(error_of(multiplicative.fit(series_frame({1, 2, 0, 4, 5}))),
            "series s requires at least two full seasonal cycles for theta seasonality");
  EXPECT_EQ(error_of(multiplicative.fit(series_frame({1, 2, 0, 4, 5, 6}))),
            "series s uses multiplicative seasonality but contains non-positive values");
  // A season length whose double wraps is still refused as too long.
  ThetaForecaster huge = ok(theta_forecaster_new(2.0, 0.2, ThetaSeasonality{(1ULL << 63) + 1, SeasonalMode::Additive}));
  // Doubling (2^63 + 1) in 64 bits wraps to 2, and a test of 3 rows against 2 would let this
  // season through.
  EXPECT_EQ(error_of(huge.fit(series_frame({1, 2, 3}))),
            "series s requires at least two full seasonal cycles for theta seasonality");

  // Setting the field directly bypasses the check in theta_additive_seasonality, so fit has to
  // repeat it. A season of 0 needs 2 × 0 rows, so the row count alone would not stop it. Working
  // on a copy leaves plain unseasonal for the metadata check below.
  ThetaForecaster unchecked = plain;
  unchecked.seasonality = ThetaSeasonality{0, SeasonalMode::Additive};
  EXPECT_EQ(error_of(unchecked.fit(series_frame({1, 2, 3}))), "season_length must be greater than 1 for theta seasonality");

  EXPECT_EQ(write_json(plain.metadata()),
            R"({"alpha":0.2,"model":"theta","season_length":null,"seasonality":null,"theta":2.0})");
}

TEST(OptimizedTheta, ConstructionAndPredictOrder) {
  EXPECT_EQ(error_of(optimized_theta_forecaster_new({}, {}, std::nullopt)), "theta_grid must not be empty");
  EXPECT_EQ(error_of(optimized_theta_forecaster_new({1.0}, {}, std::nullopt)), "alpha_grid must not be empty");
  // Both grids hold a bad value here, and theta is reported. The bad theta stands second, so the
  // whole grid is checked and not just its head.
  EXPECT_EQ(error_of(optimized_theta_forecaster_new({1.0, 0.0}, {2.0}, std::nullopt)),
            "theta must be a positive finite value with a finite reciprocal");
  EXPECT_EQ(error_of(optimized_theta_forecaster_new({1.0}, {2.0}, std::nullopt)), "alpha must be finite and in (0, 1]");

  OptimizedThetaForecaster model = ok(optimized_theta_forecaster_new(kDefaultThetaGrid, kDefaultThetaAlphaGrid, std::nullopt));
  // A horizon of 0 is invalid as well, yet the missing fit is reported first. The same call after
  // a successful fit reaches the horizon check.
  EXPECT_EQ(error_of(model.predict(0)), "forecaster must be fitted before predict");
  EXPECT_EQ(write_json(model.metadata()),
            R"({"model":"optimized_theta","season_length":null,"seasonality":null,"selected_alpha":null,)"
            R"("selected_theta":null,"validation_scores":[],"validation_window":null})");
  // The shortest history decides for the whole panel: one row in "a" refuses the fit although "b"
  // has three.
  EXPECT_EQ(error_of(model.fit(panel_frame({{"a", {1}}, {"b", {1, 2, 3}}}))),
            "optimized_theta requires more than 2 rows per series for a real holdout; minimum history is 1");
  ASSERT_TRUE(model.fit(testing::synthetic_panel(3, 12)));
  EXPECT_EQ(error_of(model.predict(0)), "forecast horizon must be positive");
  EXPECT_EQ(*model.validation_window, 2u);
  ASSERT_EQ(model.validation_scores.size(), 25u);
  // Scores are stored with alpha varying fastest: index 1 still has theta 1.0 with the alpha 0.2,
  // while index 5 has moved on to theta 1.5. Code that reads scores by position depends on this
  // order.
  EXPECT_EQ(model.validation_scores[1].theta, 1.0);
  EXPECT_EQ(model.validation_scores[1].alpha, 0.2);
  EXPECT_EQ(model.validation_scores[5].theta, 1.5);
  for (const ForecastPrediction& p : ok(model.predict(2)).predictions) EXPECT_EQ(p.model, "optimized_theta");
}

TEST(OptimizedTheta, ScoresHoldoutOrInSample) {
  // Histories of two rows: one in-sample residual each, e1 = y1 − y0.
  OptimizedThetaForecaster short_model = ok(optimized_theta_forecaster_new({2.0}, {0.5}, std::nullopt));
  ASSERT_TRUE(short_model.fit(panel_frame({{"a", {1, 3}}, {"b", {2, 2}}})));
  EXPECT_EQ(*short_model.validation_window, 0u);
  // Squared residuals are pooled over the series: (3 − 1)² = 4 and (2 − 2)² = 0, divided by 2. The
  // first row of a series is not scored; counting it would divide by 4 and give 1.
  EXPECT_DOUBLE_EQ(short_model.validation_scores[0].mse, (4.0 + 0.0) / 2.0);

  // Equal scores (a flat series fits every pair exactly): the smaller theta, then the smaller alpha.
  OptimizedThetaForecaster tie = ok(optimized_theta_forecaster_new({3.0, 1.5}, {0.8, 0.4}, std::nullopt));
  // Both grids are listed in descending order, so a search that merely kept the first of equal
  // scores would return 3.0 and 0.8 and fail here.
  ASSERT_TRUE(tie.fit(series_frame(std::vector<double>(12, 5.0))));
  EXPECT_EQ(*tie.selected_theta, 1.5);
  EXPECT_EQ(*tie.selected_alpha, 0.4);

  // With season length 4 the minimum is 8 rows: a shortest history of 8 scores in-sample.
  OptimizedThetaForecaster seasonal = ok(optimized_theta_forecaster_new({2.0}, {0.5}, ok(theta_additive_seasonality(4))));
  // Holding out even one of the 8 rows of "a" would leave fewer than two full cycles to fit on.
  // The 20 rows of "b" do not change that.
  ASSERT_TRUE(seasonal.fit(panel_frame({{"a", {1, 2, 3, 4, 1, 2, 3, 4}}, {"b", std::vector<double>(20, 1.0)}})));
  EXPECT_EQ(*seasonal.validation_window, 0u);
}

TEST(OptimizedTheta, SameChoiceOnAnyPool) {
  const ForecastFrame frame = testing::synthetic_panel(200, 40);
  testing::expect_same_on_any_pool([&] {
    // The model is built inside the lambda, so no fitted state passes from one run to the next.
    // The returned pair covers the validation scores and selection through the metadata, and the
    // forecasts themselves.
    OptimizedThetaForecaster model = ok(optimized_theta_forecaster_new(kDefaultThetaGrid, kDefaultThetaAlphaGrid, std::nullopt));
    EXPECT_TRUE(model.fit(frame));
    return std::pair(write_json(model.metadata()), ok(model.predict(28)));
  });
}

}  // namespace
}  // namespace velquarion
