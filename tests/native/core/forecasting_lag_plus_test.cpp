// The lag-plus forecaster: settings and fit refusals in order, the holdout window rule, shrinkage,
// seasonal buckets, the metadata before and after a fit, and a failed refit that changes nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/forecasting/lag_plus/lag_plus.h"
#include "horizon_fixtures.h"
#include "test_support.h"

namespace velquarion {
namespace {

using testing::day;
using testing::error_of;
using testing::frame_of;
using testing::keys_of;
using testing::lag_features;
using testing::ok;
using testing::series_rows;
using testing::small_booster;
using testing::wave;
using testing::wave_panel;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The helper leaves validation_window, shrinkage_strength and seasonal_bucket_period at their
// defaults, so a test that changes one of them shows the effect of that setting alone. The default
// strength is 4.0, as the metadata test confirms, and the worked shrinkage numbers below depend on
// it.
LagPlusConfig settings(LagFeatureConfig features = lag_features({1, 2})) {
  LagPlusConfig c;
  c.booster_config = small_booster();
  c.feature_config = std::move(features);
  c.backend = "cpu";
  return c;
}

LagPlusForecaster lag_plus(LagPlusConfig config = settings()) { return ok(build_lag_plus_config(std::move(config))); }

// Each of the first two bad configurations breaks the setting under test and also the one checked
// after it. The expected text therefore proves the order: window first, then strength, then
// period. Reordering the checks in the builder would change which message comes back.
TEST(LagPlusSettings, RefusalsInOrder) {
  auto zero_window = settings();
  zero_window.validation_window = 0;
  zero_window.shrinkage_strength = -1.0;
  EXPECT_EQ(error_of(build_lag_plus_config(zero_window)), "LagPlus validation_window must be positive");
  auto negative = settings();
  negative.shrinkage_strength = -1.0;
  negative.seasonal_bucket_period = 0;
  EXPECT_EQ(error_of(build_lag_plus_config(negative)), "LagPlus shrinkage_strength must be finite and non-negative");
  auto infinite = settings();
  // Infinity passes a plain "not below zero" comparison, so it needs the finiteness half of the
  // check.
  infinite.shrinkage_strength = std::numeric_limits<double>::infinity();
  EXPECT_EQ(error_of(build_lag_plus_config(infinite)), "LagPlus shrinkage_strength must be finite and non-negative");
  auto zero_period = settings();
  // Negative zero compares equal to zero and counts as non-negative. The strength check lets it
  // through, and the period error is the one reported.
  zero_period.shrinkage_strength = -0.0;
  zero_period.seasonal_bucket_period = 0;
  EXPECT_EQ(error_of(build_lag_plus_config(zero_period)), "LagPlus seasonal_bucket_period must be positive");
  // An empty lag list and an unknown backend are both left for the base builder to refuse. Only
  // the failure is asserted, so the wording of that error can change without touching this test.
  auto bad_base = settings(lag_features({}));
  bad_base.backend = "nope";
  EXPECT_FALSE(build_lag_plus_config(bad_base).has_value()) << "the base builder's error passes through";
}

TEST(LagPlusFit, RefusalsInOrder) {
  auto f = lag_plus();
  auto nan_frame = wave_panel(1, 10);
  // One NaN in an otherwise valid panel is enough to refuse the whole fit.
  nan_frame.rows[2].target = kNaN;
  EXPECT_EQ(error_of(lag_plus_fit(f, nan_frame)),
            "lag_plus requires observed finite targets; drop missing target rows or use a model that supports "
            "allow_missing_targets");
  auto irregular = wave_panel(1, 10);
  irregular.metadata.allow_irregular = true;
  EXPECT_EQ(error_of(lag_plus_fit(f, irregular)),
            "lag_plus requires a regular ForecastFrame; use a regularized frame or a model that supports irregular "
            "history");
  EXPECT_EQ(error_of(lag_plus_fit(f, ForecastFrame{})), "LagPlus requires at least one series for validation");
  // Series b has a single row, which cannot supply both a training row and a holdout row. The long
  // series a does not make up for it, because the rule applies to each series.
  EXPECT_EQ(error_of(lag_plus_fit(f, frame_of({series_rows("a", wave(10, 0)), series_rows("b", {1.0})}))),
            "LagPlus requires at least two rows per series for a real holdout");
  auto windowed = settings();
  // The window must be strictly smaller than the shortest history. Series b has 4 rows, so a
  // window of 4 would hold out all of them and leave nothing to train on. The 10 rows of series a
  // do not help.
  windowed.validation_window = 4;
  auto w = lag_plus(windowed);
  EXPECT_EQ(error_of(lag_plus_fit(w, frame_of({series_rows("a", wave(10, 0)), series_rows("b", wave(4, 1))}))),
            "LagPlus validation_window must be smaller than every series history; minimum history is 4, got 4");
  // None of the refused fits above may leave partial state in f.
  EXPECT_FALSE(f.fitted);
  // The horizon is checked before the fitted state: an unfitted forecaster asked for 0 steps
  // reports the horizon, and asked for 1 step it reports the missing fit.
  EXPECT_EQ(error_of(lag_plus_predict(f, 0)), "forecast horizon must be positive");
  EXPECT_EQ(error_of(lag_plus_predict(f, 1)), "LagPlus must be fitted");
}

// With no window configured, fit derives one from the shortest series. The expected values match a
// fifth of that length, rounded down and kept between 1 and 8: 4 rows give 0, raised to 1; 45 give
// 9, cut to 8; 12 give 2. The 12-row series in the first frame has no influence. Refitting the
// same forecaster replaces the earlier window.
TEST(LagPlusFit, HoldoutWindowFromTheShortestSeries) {
  auto f = lag_plus(settings(lag_features({1})));
  ok(lag_plus_fit(f, frame_of({series_rows("a", wave(4, 0)), series_rows("b", wave(12, 1))})));
  EXPECT_EQ(f.fitted->validation_window, 1u);
  ok(lag_plus_fit(f, wave_panel(2, 45)));
  EXPECT_EQ(f.fitted->validation_window, 8u);
  ok(lag_plus_fit(f, wave_panel(2, 12)));
  EXPECT_EQ(f.fitted->validation_window, 2u);
}

// Nine rows give a holdout of one row, hence a single residual r. Shrinkage divides the sum of
// residuals by their count plus the strength, here 1 + 4 = 5, so the step correction is r/5. The
// series correction shrinks what is left in the same way: (r − r/5)/5 = 0.16r. Step 1 therefore
// moves by 0.36r in total and step 2 by 0.16r.
TEST(LagPlusFit, SingleResidualShrinksToAFifth) {
  const auto targets = wave(9, 0.0);
  auto f = lag_plus(settings(lag_features({1})));
  ok(lag_plus_fit(f, frame_of({series_rows("a", targets)})));
  // Replay the temporary base: fitted on the first 8 rows, forecasting the last one.
  auto base = ok(build_lag_model_config(lag_features({1}), small_booster(), LagTargetMode::level(), std::nullopt, "cpu"));
  std::vector<double> head(targets.begin(), targets.end() - 1);
  ok(lag_forecaster_fit(base, frame_of({series_rows("a", head)})));
  const double residual = targets.back() - ok(lag_forecaster_predict(base, 1)).predictions[0].mean;
  // With a zero residual every correction would be zero and the equalities below would hold
  // without testing anything.
  ASSERT_NE(residual, 0.0);
  ASSERT_TRUE(f.fitted->enabled);
  EXPECT_DOUBLE_EQ(f.fitted->corrections.at(1), residual / 5.0);
  EXPECT_DOUBLE_EQ(f.fitted->series_corrections.at("a"), (residual - residual / 5.0) / 5.0);
  const auto forecast = ok(lag_plus_predict(f, 2));
  // Predicting from f.base directly gives the uncorrected forecast, so the differences below come
  // from the corrections alone.
  const auto plain = ok(lag_forecaster_predict(f.base, 2));
  // This comparison is exact, so the order of the additions matters: base mean, then step
  // correction, then series correction. Grouping the two corrections first could round differently
  // in the last bit.
  EXPECT_EQ(forecast.predictions[0].mean, plain.predictions[0].mean + residual / 5.0 + f.fitted->series_corrections.at("a"));
  EXPECT_EQ(forecast.predictions[1].mean, plain.predictions[1].mean + f.fitted->series_corrections.at("a"))
      << "step 2 has no correction of its own";
  // Predictions carry the name of the wrapper, not that of the base model which produced the
  // means.
  EXPECT_EQ(forecast.predictions[0].model, "lag_plus");
  EXPECT_TRUE(forecast.intervals.empty());
}

TEST(LagPlusFit, ExactHoldoutTiesKeepTheCorrectionsAndZeroActualsScoreZero) {
  auto f = lag_plus(settings(lag_features({1})));
  // Every actual is zero, so the WAPE denominator, the sum of absolute actuals, is zero too. The
  // score must come out as 0 and not as NaN, which would also spoil the comparison of the two
  // objectives.
  ok(lag_plus_fit(f, frame_of({series_rows("zero", std::vector<double>(20, 0.0))})));
  EXPECT_TRUE(f.fitted->enabled) << "equal objectives keep the corrections";
  EXPECT_EQ(f.fitted->base_wape, 0.0);
  EXPECT_EQ(f.fitted->corrected_wape, 0.0);
  EXPECT_EQ(f.fitted->base_rmse, 0.0);
  EXPECT_EQ(f.fitted->base_objective, 0.0) << "normalised RMSE of an exact forecast is 0";
}

// The bucket is the day number modulo the period, with 1 January of year 1 as day 1. The time of
// day plays no part: 23:00 falls in the same bucket as midnight, and dates 7 days apart share a
// bucket for period 7.
TEST(LagPlusBuckets, CalendarDateModuloPeriod) {
  const Timestamp midnight = day(2024, 1, 1);
  const Timestamp late = *midnight.plus_seconds(23 * 3600);
  EXPECT_EQ(lag_plus_seasonal_bucket(midnight, 7), lag_plus_seasonal_bucket(late, 7));
  EXPECT_EQ(lag_plus_seasonal_bucket(midnight, 7), lag_plus_seasonal_bucket(day(2024, 1, 8), 7));
  EXPECT_NE(lag_plus_seasonal_bucket(midnight, 7), lag_plus_seasonal_bucket(day(2024, 1, 2), 7));
  EXPECT_EQ(lag_plus_seasonal_bucket(day(1, 1, 1), 7), 1u) << "day 1";
  EXPECT_EQ(lag_plus_seasonal_bucket(day(0, 12, 31), 7), 0u) << "day 0";
  // The C++ remainder of −1 by 7 is −1, which is no valid bucket. Adding the period gives 6, so
  // buckets stay within 0 to period − 1 before day 0 as well.
  EXPECT_EQ(lag_plus_seasonal_bucket(day(0, 12, 30), 7), 6u) << "day -1, made non-negative";
  // The low 32 bits of 2^40 are all zero, so narrowing the period to 32 bits would turn it into a
  // modulo by zero.
  const std::uint64_t huge = std::uint64_t{1} << 40;
  EXPECT_EQ(lag_plus_seasonal_bucket(day(1, 1, 3), huge), 3u) << "periods past 32 bits";
  EXPECT_EQ(lag_plus_seasonal_bucket(day(0, 12, 30), huge), huge - 1);
}

TEST(LagPlusMetadata, BeforeAndAfterFit) {
  auto f = lag_plus();
  const auto unfitted = lag_plus_metadata(f);
  // The same keys are expected before and after a fit, so a reader can look up any of them without
  // knowing the state. The vectors are compared element by element, which makes the sorted order
  // part of the check.
  const std::vector<std::string> all_keys = {
      "backend",          "base_metadata",  "base_model",      "base_objective",       "base_rmse",
      "base_wape",        "corrected_objective", "corrected_rmse", "corrected_wape", "corrections",
      "enabled",          "model",          "objective",       "seasonal_bucket_period", "seasonal_corrections",
      "series_corrections", "shrinkage_strength", "validation_window"};
  EXPECT_EQ(keys_of(unfitted), all_keys);
  // Before a fit, results are null and not zero or empty. The last two names are optional
  // settings, null here because the configuration leaves them unset.
  for (const char* key : {"base_objective", "base_rmse", "base_wape", "corrected_objective", "corrected_rmse",
                          "corrected_wape", "corrections", "enabled", "objective", "seasonal_corrections",
                          "series_corrections", "validation_window", "seasonal_bucket_period"}) {
    EXPECT_TRUE(unfitted.find(key)->is_null()) << key;
  }
  EXPECT_EQ(unfitted.find("backend")->as_string(), "cpu");
  EXPECT_EQ(unfitted.find("shrinkage_strength")->as_float(), 4.0);
  EXPECT_TRUE(unfitted.find("base_metadata")->is_object());

  ok(lag_plus_fit(f, wave_panel(3, 30)));
  const auto fitted = lag_plus_metadata(f);
  EXPECT_EQ(keys_of(fitted), all_keys);
  // After a fit without a period the seasonal corrections are an empty object, while before the
  // fit the key was null. That tells "fitted, nothing to correct" apart from "not fitted".
  EXPECT_TRUE(fitted.find("seasonal_corrections")->as_object().empty()) << "no period";
  EXPECT_TRUE(fitted.find("seasonal_bucket_period")->is_null());
  EXPECT_EQ(fitted.find("objective")->as_string(), "rmse_wape");
  // The key now holds the window that fit derived, 30 / 5 = 6, although the configuration still
  // sets none.
  EXPECT_EQ(fitted.find("validation_window")->as_unsigned(), 6u);
}

// Fit works in two stages, a holdout fit that yields the corrections and a refit of the base on
// all rows. The second stage is made to fail here, when new corrections have already been
// computed, and neither half of the old state may be replaced.
TEST(LagPlusFit, FailedRefitKeepsBaseAndCorrections) {
  LagFeatureConfig features = lag_features({1});
  features.covariate_features = {"price"};
  auto f = lag_plus(settings(features));
  std::vector<CovariateMap> prices(20, CovariateMap{{"price", 2.0}});
  ok(lag_plus_fit(f, frame_of({series_rows("a", wave(20, 0), day(2024, 1, 1), ForecastFrequency::Daily, prices)})));
  const auto before = ok(lag_plus_predict(f, 3));
  // Two holdout rows lack the covariate (a row falls back to the one before): the holdout fit succeeds, the refit on the whole frame fails.
  prices[17].clear();
  // Clearing row 17 alone would not be enough, as it can fall back to row 16. Row 18 falls back to
  // row 17, which is empty too, so the price is really missing there. With 20 rows the window is
  // 4, so both rows lie in the holdout, rows 16 to 19.
  prices[18].clear();
  // The targets differ from those of the first fit, so new state leaking into f would show up in
  // the forecast.
  EXPECT_EQ(error_of(lag_plus_fit(f, frame_of({series_rows("a", wave(20, 5), day(2024, 1, 1), ForecastFrequency::Daily,
                                                          prices)}))),
            "missing covariate price for series a");
  // A forecast combines the base with the corrections, so equality here covers both.
  EXPECT_EQ(ok(lag_plus_predict(f, 3)), before);
}

}  // namespace
}  // namespace velquarion
