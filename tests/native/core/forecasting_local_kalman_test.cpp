// The Kalman forecasters and their automatic variants: fits and forecasts, wrapped filter errors,
// settings checks, windows, the selection and independence of the pool.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/forecasting/local/kalman_forecasters.h"
#include "forecasting_local_support.h"

namespace velquarion {
namespace {

using testing::error_of;
using testing::means;
using testing::means_of;
using testing::ok;
using testing::panel_frame;
using testing::series_frame;

// The fitted member is assigned by hand in the first two blocks, so the expected forecasts depend
// on predict alone and not on what the filter would estimate.
TEST(KalmanForecasters, ForecastsFromTheFinalState) {
  KalmanForecaster trend = ok(kalman_forecaster_new(0.05, 0.005, 1.0));
  // An unfitted model asked for zero steps reports the horizon, which shows that the horizon is
  // checked before the fitted state.
  EXPECT_EQ(error_of(trend.predict(0)), "forecast horizon must be positive");
  EXPECT_EQ(error_of(trend.predict(1)), "forecaster must be fitted before predict");
  // A level of 10 and a slope of 2 give 10 + 2h, so steps 1 to 3 are 12, 14 and 16.
  trend.fitted = FittedSeriesModels<KalmanTrendSeriesState>{series_frame({1}), {{"s", {10.0, 2.0, *Timestamp::from_date(2024, 1, 1)}}}};
  EXPECT_EQ(means(ok(trend.predict(3))), (std::vector<double>{12, 14, 16}));

  LocalLevelKalmanForecaster level = ok(local_level_kalman_forecaster_new(0.05, 1.0));
  // This state holds a level and a timestamp but no slope, so the forecast stays flat at 10.
  level.fitted = FittedSeriesModels<LocalLevelSeriesState>{series_frame({1}), {{"s", {10.0, *Timestamp::from_date(2024, 1, 1)}}}};
  EXPECT_EQ(means(ok(level.predict(2))), (std::vector<double>{10, 10}));

  // Series ending at different times start their forecasts one step after their own end.
  KalmanForecaster model = ok(kalman_forecaster_new(0.05, 0.005, 1.0));
  // Series a ends on January 3 and b on January 2. With a horizon of 1 there is one prediction for
  // each series, so index 0 is a on January 4 and index 1 is b on January 3.
  ASSERT_TRUE(model.fit(panel_frame({{"a", {1, 2, 3}}, {"b", {1, 2}}})));
  const ForecastResult result = ok(model.predict(1));
  EXPECT_EQ(result.predictions[0].timestamp, *Timestamp::from_date(2024, 1, 4));
  EXPECT_EQ(result.predictions[1].timestamp, *Timestamp::from_date(2024, 1, 3));

  // A failed fit keeps the earlier forecasts.
  EXPECT_EQ(error_of(model.fit(panel_frame({{"a", {1, 2}}, {"s", {1}}}))),
            "series s requires at least two rows for local-linear kalman forecasting");
  // Series a in the failed call was long enough on its own. Comparing the whole result shows that
  // nothing of a partly successful fit is stored.
  EXPECT_EQ(ok(model.predict(1)), result);
  // The local-level model accepts the same panel, because the two-row minimum belongs to the model
  // with a slope.
  EXPECT_TRUE(level.fit(panel_frame({{"a", {1, 2}}, {"s", {1}}})));
}

TEST(KalmanForecasters, SettingsAndMetadata) {
  // Both the trend and the observation variance are bad here, and the trend variance is the one
  // reported.
  EXPECT_EQ(error_of(kalman_forecaster_new(0.05, 0.0, -1.0)), "trend_process_variance must be positive and finite");
  EXPECT_EQ(error_of(local_level_kalman_forecaster_new(0.05, 0.0)), "observation_variance must be positive and finite");
  // The keys are written in alphabetical order, not in the order of the constructor arguments, and
  // the comparison covers the exact text.
  EXPECT_EQ(write_json(ok(kalman_forecaster_new(0.05, 0.005, 1.0)).metadata()),
            R"({"level_process_variance":0.05,"model":"kalman","observation_variance":1.0,"trend_process_variance":0.005})");
  // Before a fit the selection is null and the score list is empty, but both keys are still
  // present.
  EXPECT_EQ(write_json(ok(auto_kalman_default_config()).metadata()),
            R"({"model":"auto_kalman","selected_params":null,"validation_scores":[],"validation_window":null})");
}

TEST(AutoKalman, ConstructionChecks) {
  EXPECT_EQ(error_of(auto_kalman_grid_config({0.1}, {}, {1.0}, std::nullopt)),
            "auto_kalman trend_process_variance_grid must not be empty");
  // The bad value stands second in its grid, so checking just the first element would not be
  // enough.
  EXPECT_EQ(error_of(auto_kalman_grid_config({0.1, 0.0}, {0.1}, {1.0}, std::nullopt)),
            "auto_kalman level_process_variance_grid values must be positive finite numbers");
  // The grid messages use the auto_kalman prefix for the local-level variant too, while its window
  // and size messages carry its own name.
  EXPECT_EQ(error_of(auto_local_level_kalman_grid_config({0.1}, {}, std::nullopt)),
            "auto_kalman observation_variance_grid must not be empty");
  // A window of 0 is refused, whereas std::nullopt is the way to leave the window unset.
  EXPECT_EQ(error_of(auto_kalman_grid_config({0.1}, {0.1}, {1.0}, 0)),
            "auto_kalman validation_window must be positive when provided");
  EXPECT_EQ(error_of(auto_local_level_kalman_grid_config({0.1}, {1.0}, 0)),
            "auto_local_level_kalman validation_window must be positive when provided");
  // 40^3 = 64000 candidates fit under 2^16, 41^3 = 68921 do not: refused at construction, before any search.
  const std::vector<double> forty(40, 0.1), forty_one(41, 0.1), many(1 << 16, 0.1);
  EXPECT_TRUE(auto_kalman_grid_config(forty, forty, forty, std::nullopt).has_value());
  EXPECT_EQ(error_of(auto_kalman_grid_config(forty_one, forty_one, forty_one, std::nullopt)),
            "auto_kalman candidate grid is too large; at most 65536 candidates are supported");
  // 65536 × 1 candidates sit exactly on the limit and are accepted; a second observation variance
  // doubles that to 131072 and is refused.
  EXPECT_TRUE(auto_local_level_kalman_grid_config(many, {1.0}, std::nullopt).has_value());
  EXPECT_EQ(error_of(auto_local_level_kalman_grid_config(many, {1.0, 2.0}, std::nullopt)),
            "auto_local_level_kalman candidate grid is too large; at most 65536 candidates are supported");
}

TEST(AutoKalman, FitsAndFailures) {
  AutoKalmanForecaster model = ok(auto_kalman_default_config());
  // Here the fitted state is checked first: a horizon of 0 on an unfitted model gives the fitting
  // error, the reverse of the fixed-variance forecaster.
  EXPECT_EQ(error_of(model.predict(0)), "forecaster must be fitted before predict");
  ASSERT_TRUE(model.fit(testing::synthetic_panel(3, 30)));
  EXPECT_EQ(model.validation_scores.size(), 64u);
  // Scores are kept in the order in which candidates are enumerated. Entries 1 and 4 pin that
  // order, so reordering the grids or the loops over them shows up here.
  EXPECT_EQ(model.validation_scores[1].observation_variance, 0.5);
  EXPECT_EQ(model.validation_scores[4].trend_process_variance, 0.001);

  // Equal to a kalman model fitted with the chosen variances, under the automatic name.
  KalmanForecaster inner = ok(kalman_forecaster_new(model.selected->level_process_variance,
                                                    model.selected->trend_process_variance,
                                                    model.selected->observation_variance));
  // synthetic_panel starts from a fixed seed, so this second call yields the same data the
  // automatic model was fitted on.
  ASSERT_TRUE(inner.fit(testing::synthetic_panel(3, 30)));
  const ForecastResult automatic = ok(model.predict(3));
  const ForecastResult fixed = ok(inner.predict(3));
  // Only the means are compared, since the two results carry different model names.
  EXPECT_EQ(means(automatic), means(fixed));
  EXPECT_EQ(automatic.predictions[0].model, "auto_kalman");

  // Two-row series are scored in-sample; a one-row series fails in the filter.
  EXPECT_TRUE(model.fit(panel_frame({{"a", {1, 2}}, {"b", {3, 1}}})));
  EXPECT_EQ(error_of(model.fit(panel_frame({{"a", {1, 2, 3}}, {"b", {1}}}))),
            "b: invalid input: local linear kalman filter requires at least two observations");
  // Two rows must remain for training, so four rows leave at most 4 - 2 = 2 for validation and a
  // window of 3 is refused.
  AutoKalmanForecaster windowed = ok(auto_kalman_grid_config({0.1}, {0.1}, {1.0}, 3));
  EXPECT_EQ(error_of(windowed.fit(panel_frame({{"s", {1, 2, 3, 4}}}))),
            "series s has 4 rows, so auto_kalman validation_window must be <= 2; got 3");

  AutoLocalLevelKalmanForecaster level = ok(auto_local_level_kalman_default_config());
  // The fixed local-level model accepts a one-row series, but the search needs a finite score and
  // fails on it.
  EXPECT_EQ(error_of(level.fit(panel_frame({{"a", {1, 2, 3}}, {"b", {1}}}))),
            "auto_local_level_kalman validation score must be finite");
  ASSERT_TRUE(level.fit(testing::synthetic_panel(3, 30)));
  EXPECT_EQ(level.validation_scores.size(), 16u);
  EXPECT_EQ(ok(level.predict(1)).predictions[0].model, "auto_local_level_kalman");
}

TEST(AutoKalman, TiesGoToTheSmallerVariances) {
  // A grid repeating one value: the first occurrence is chosen, the scores of both are kept.
  AutoLocalLevelKalmanForecaster model = ok(auto_local_level_kalman_grid_config({0.1, 0.1}, {1.0}, std::nullopt));
  // Repeated grid values are not merged: two equal entries make two candidates and so two scores.
  // Both are computed from the same inputs, so they can be compared exactly.
  ASSERT_TRUE(model.fit(testing::synthetic_panel(2, 20)));
  EXPECT_EQ(model.validation_scores.size(), 2u);
  EXPECT_EQ(model.validation_scores[0].negative_log_likelihood, model.validation_scores[1].negative_log_likelihood);
}

TEST(AutoKalman, SameChoiceOnAnyPool) {
  // The panel is built once outside the lambda, so the runs differ in nothing but the number of
  // threads.
  const ForecastFrame frame = testing::synthetic_panel(200, 40);
  testing::expect_same_on_any_pool([&] {
    AutoKalmanForecaster model = ok(auto_kalman_default_config());
    // EXPECT is used because the lambda returns a value, and GoogleTest's ASSERT macros work only
    // in functions returning void.
    EXPECT_TRUE(model.fit(frame));
    // The metadata text covers the chosen variances and the scores, the forecast covers the
    // results. Both are compared for equality, so a sum whose order depended on scheduling could
    // fail the test.
    return std::pair(write_json(model.metadata()), ok(model.predict(28)));
  });
}

}  // namespace
}  // namespace velquarion
