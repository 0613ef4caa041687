// The intermittent-demand methods (worked levels, checks, losses, the one-call forecast) and the
// fixed-method and selection forecasters over frames.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/forecasting/intermittent/forecasters.h"
#include "core/forecasting/intermittent/methods.h"
#include "forecasting_local_support.h"

namespace velquarion {
namespace {

using testing::error_of;
using testing::means;
using testing::ok;
using testing::panel_frame;
using testing::series_frame;

// The empty first field leaves the validation window unset. Window and objective matter for
// selection; these tests vary the smoothing weights and the bucket size.
IntermittentDemandConfig weights(double alpha, double beta = 0.1, std::uint64_t bucket = 7) {
  return {std::nullopt, alpha, beta, bucket, ForecastObjective::Wape};
}

// A horizon of 1 is enough to read the level, since the forecast repeats it for later steps.
double level_of(IntermittentMethod method, std::vector<double> values, const IntermittentDemandConfig& config) {
  return ok(intermittent_method_forecast(method, values, 1, config))[0];
}

TEST(IntermittentMethods, WorkedLevels) {
  const std::vector<double> demand{0, 0, 3, 0, 2};
  // Demand sizes 3 and 2 smooth to 0.9 * 3 + 0.1 * 2 = 2.9. The gaps, 3 and then 2 periods, smooth
  // to 2.9 as well, so the ratio is 1.
  EXPECT_DOUBLE_EQ(level_of(IntermittentMethod::Croston, demand, weights(0.1)), 1.0);
  // SBA scales the Croston level by 1 - alpha / 2, here 0.95.
  EXPECT_DOUBLE_EQ(level_of(IntermittentMethod::Sba, demand, weights(0.1)), 0.95);
  // The demand probability starts at zero and moves by beta each period: 0, 0, 0.1, 0.09, 0.181.
  // It multiplies the smoothed size 2.9.
  EXPECT_DOUBLE_EQ(level_of(IntermittentMethod::Tsb, demand, weights(0.1, 0.1)), 2.9 * 0.181);
  // One demand leaves nothing to smooth: size 5 over a gap of 4 periods.
  EXPECT_DOUBLE_EQ(level_of(IntermittentMethod::Croston, {0, 0, 0, 5}, weights(0.1)), 1.25);
  // Seven values hold two whole buckets of 3, and the oldest value is left out: {0, 0, 2} and {0,
  // 1, 0} sum to 2 and 1. These smooth to 1.9 per bucket, or 1.9 / 3 per period.
  EXPECT_DOUBLE_EQ(level_of(IntermittentMethod::Adida, {1, 0, 0, 2, 0, 1, 0}, weights(0.1, 0.1, 3)), 1.9 / 3.0);
  EXPECT_EQ(error_of(intermittent_method_forecast(IntermittentMethod::Adida, std::vector<double>{1, 2}, 1, weights(0.1, 0.1, 3))),
            "ADIDA requires at least one complete bucket of 3 observations; got 2");
  // Without any demand there is no size or gap to divide, yet each method must return zeros.
  // Bucket size 1 gives ADIDA its complete buckets.
  for (IntermittentMethod method : {IntermittentMethod::Croston, IntermittentMethod::Sba, IntermittentMethod::Tsb,
                                    IntermittentMethod::Adida}) {
    EXPECT_EQ(ok(intermittent_method_forecast(method, std::vector<double>{0, 0, 0}, 2, weights(0.1, 0.1, 1))),
              (std::vector<double>{0, 0}));
  }
  // The Zero method skips the checks the others make: horizon 0, alpha 0, a negative value and a
  // NaN all pass.
  EXPECT_EQ(ok(intermittent_method_forecast(IntermittentMethod::Zero, std::vector<double>{-1, std::nan("")}, 0, weights(0.0))),
            std::vector<double>{});
}

TEST(IntermittentMethods, ChecksInOrder) {
  const auto error = [](IntermittentMethod method, std::vector<double> values, std::uint64_t horizon, double alpha, double beta) {
    return error_of(intermittent_method_forecast(method, values, horizon, weights(alpha, beta)));
  };
  // Horizon comes first, then alpha, then the empty input; each call mends the fault reported by
  // the one before.
  EXPECT_EQ(error(IntermittentMethod::Croston, {}, 0, 0.0, 0.0), "intermittent forecast horizon must be positive");
  EXPECT_EQ(error(IntermittentMethod::Croston, {}, 1, 0.0, 0.0), "alpha must be in (0, 1]");
  EXPECT_EQ(error(IntermittentMethod::Croston, {}, 1, 1.0, 0.0), "intermittent forecast requires at least one observation");
  // Beta is checked ahead of the empty input for TSB, whereas the Croston call above passes with
  // beta 0.
  EXPECT_EQ(error(IntermittentMethod::Tsb, {}, 1, 1.0, 5.0), "beta must be in (0, 1]");
  // One scan tests every observation for both faults, so the earlier index decides the message;
  // the next call swaps the two values.
  EXPECT_EQ(error(IntermittentMethod::Croston, {1, -1, std::nan("")}, 1, 0.5, 0.1),
            "intermittent observation at index 1 must be non-negative");
  EXPECT_EQ(error(IntermittentMethod::Croston, {1, std::nan(""), -1}, 1, 0.5, 0.1),
            "intermittent observation at index 1 must be finite");
  // A horizon far beyond memory is refused as input, not as an allocation fault.
  EXPECT_EQ(error(IntermittentMethod::Croston, {1}, std::numeric_limits<std::uint64_t>::max(), 0.5, 0.1),
            "intermittent forecast horizon 18446744073709551615 is too large");
}

TEST(IntermittentMethods, LossesAndOneCallForecast) {
  const std::vector<double> zeros{0, 0};
  const std::vector<double> halves{0.5, 0.5};
  // Actual demand sums to zero, which would leave WAPE dividing by zero; the loss stays finite at
  // 1.
  EXPECT_EQ(intermittent_validation_loss(zeros, halves, ForecastObjective::Wape), 1.0);
  // Both errors are 1 in size, so the root of their mean square is 1.
  EXPECT_EQ(intermittent_validation_loss(std::vector<double>{1, 3}, std::vector<double>{2, 2}, ForecastObjective::Rmse), 1.0);
  // WAPE is 2 / 4 = 0.5, and RMSE 1 over the mean demand 2 is also 0.5; the loss is their average.
  EXPECT_EQ(intermittent_validation_loss(std::vector<double>{1, 3}, std::vector<double>{2, 2}, ForecastObjective::RmseWape),
            (0.5 + 0.5) * 0.5);

  // Unlike intermittent_method_forecast, which returns zeros for such input, the one-call forecast
  // refuses a series without demand.
  EXPECT_EQ(error_of(intermittent_demand_forecast_values(zeros, 1, IntermittentMethod::Croston, 0.1, 0.1)),
            "intermittent demand forecast requires at least one non-zero observation");
  EXPECT_EQ(error_of(intermittent_demand_forecast_values(zeros, 1, IntermittentMethod::Tsb, 0.1, 0.1)),
            "TSB forecast requires at least one non-zero observation");
  // Here beta is checked for Croston too, and before the search for a non-zero value.
  EXPECT_EQ(error_of(intermittent_demand_forecast_values(zeros, 1, IntermittentMethod::Croston, 0.1, 2.0)), "beta must be in (0, 1]");
  // Finiteness is tested over the whole input first, so the NaN at index 1 is reported although
  // index 0 is negative.
  EXPECT_EQ(error_of(intermittent_demand_forecast_values(std::vector<double>{-1, std::nan("")}, 1, IntermittentMethod::Sba, 0.1, 0.1)),
            "intermittent demand observation at index 1 must be finite");
  EXPECT_EQ(ok(intermittent_demand_forecast_values(std::vector<double>{0, 0, 3, 0, 2}, 2, IntermittentMethod::Croston, 0.1, 0.1)),
            (std::vector<double>{1.0, 1.0}));
}

TEST(IntermittentForecasters, FixedMethods) {
  FixedIntermittentForecaster croston = ok(croston_forecaster_new(0.1));
  // The horizon is checked before the fitted state, so an unfitted model still reports a zero
  // horizon.
  EXPECT_EQ(error_of(intermittent_levels_predict(croston, 0)), "forecast horizon must be positive");
  EXPECT_EQ(error_of(intermittent_levels_predict(croston, 1)), "croston forecaster must be fitted");
  // Predictions come series by series, each with its steps in order, and an all-zero series is
  // fitted with level 0.
  ASSERT_TRUE(intermittent_levels_fit(croston, panel_frame({{"a", {0, 0, 3, 0, 2}}, {"z", {0, 0, 0}}})));
  EXPECT_EQ(means(ok(intermittent_levels_predict(croston, 2))), (std::vector<double>{1.0, 1.0, 0.0, 0.0}));

  FixedIntermittentForecaster sba = ok(sba_forecaster_new(0.1));
  ASSERT_TRUE(intermittent_levels_fit(sba, series_frame({0, 0, 3, 0, 2})));
  EXPECT_DOUBLE_EQ(means(ok(intermittent_levels_predict(sba, 1)))[0], 0.95);
  EXPECT_EQ(ok(intermittent_levels_predict(sba, 1)).predictions[0].model, "sba");

  const FixedIntermittentForecaster tsb = ok(tsb_forecaster_new(0.2, 0.2));
  EXPECT_EQ(write_json(intermittent_levels_metadata(tsb)), R"({"alpha":0.2,"beta":0.2,"model":"tsb","series_count":null})");
  EXPECT_EQ(error_of(tsb_forecaster_new(0.2, 0.0)), "beta must be in (0, 1]");

  // The row number counts across the whole frame: series a holds rows 0 and 1, so the second row
  // of b is row 3.
  EXPECT_EQ(error_of(intermittent_levels_fit(croston, panel_frame({{"a", {1, 2}}, {"b", {0, -1}}}))),
            "intermittent demand target at row 3 must be non-negative");
  // A failed fit must leave the earlier levels in place; these are still those of series a and z.
  EXPECT_EQ(means(ok(intermittent_levels_predict(croston, 1))), (std::vector<double>{1.0, 0.0}));
}

TEST(IntermittentForecasters, SelectsPerSeries) {
  IntermittentDemandConfig config{std::nullopt, 0.2, 0.2, 7, ForecastObjective::Rmse};
  IntermittentDemandForecaster model = ok(intermittent_demand_forecaster_new(config));
  EXPECT_EQ(write_json(model.metadata()),
            R"({"adida_bucket_size":7,"alpha":0.2,"beta":0.2,"model":"intermittent_demand","objective":"rmse",)"
            R"("series":null,"validation_window":null})");
  EXPECT_EQ(error_of(model.predict(1)), "intermittent demand forecaster must be fitted");
  ASSERT_TRUE(model.fit(panel_frame({{"a", {0, 0, 0, 0, 0, 0, 0, 0, 0, 4}}, {"b", std::vector<double>(40, 0.0)}})));
  // The window is shared and follows the shortest series: 10 rows give 2, although 40 rows alone
  // would give 8.
  EXPECT_EQ(*model.validation_window, 2u);
  const IntermittentSeriesSelection& a = model.fitted->series.at("a");
  // Holding out the last two rows of a leaves eight zeros, from which all methods forecast 0. The
  // tie goes to Zero.
  EXPECT_EQ(a.method, IntermittentMethod::Zero);
  EXPECT_EQ(a.level, 0.0);
  // The held-out values are 0 and 4 against forecasts of 0: sqrt((0 + 16) / 2).
  EXPECT_DOUBLE_EQ(a.validation_loss, std::sqrt(8.0));
  EXPECT_EQ(model.fitted->series.at("b").zero_fraction, 1.0);

  // adida with bucket 1 forecasts what croston forecasts: the tie goes to croston.
  IntermittentDemandForecaster buckets = ok(intermittent_demand_forecaster_new({std::nullopt, 0.2, 0.2, 1, ForecastObjective::Wape}));
  ASSERT_TRUE(buckets.fit(series_frame({0, 3, 0, 0, 2, 0, 1, 0, 4, 0, 0, 2})));
  EXPECT_NE(buckets.fitted->series.at("s").method, IntermittentMethod::Adida);

  // The default window is a fifth of the length rounded down, but at least 1: 4 gives 1, 12 gives
  // 2, 40 gives 8.
  const auto window_of = [](std::size_t length) {
    IntermittentDemandForecaster m = ok(intermittent_demand_forecaster_new({}));
    EXPECT_TRUE(m.fit(series_frame(std::vector<double>(length, 1.0))));
    return *m.validation_window;
  };
  EXPECT_EQ(window_of(4), 1u);
  EXPECT_EQ(window_of(12), 2u);
  EXPECT_EQ(window_of(40), 8u);

  // A window of 4 on 4 rows would leave nothing to train on, so the longest allowed here is 3.
  IntermittentDemandForecaster too_wide = ok(intermittent_demand_forecaster_new({4, 0.2, 0.2, 7, ForecastObjective::Wape}));
  EXPECT_EQ(error_of(too_wide.fit(series_frame({1, 2, 3, 4}))),
            "intermittent demand validation_window must be smaller than every series history; minimum history is 4, got 4");
  EXPECT_EQ(error_of(intermittent_demand_forecaster_new({0, 0.2, 0.2, 7, ForecastObjective::Wape})),
            "intermittent demand validation_window must be positive");
  EXPECT_EQ(error_of(intermittent_demand_forecaster_new({std::nullopt, 0.2, 0.2, 0, ForecastObjective::Wape})),
            "intermittent demand ADIDA bucket_size must be positive");
  // With one row the window of 4 is too wide as well, but the two-row minimum is tested first.
  EXPECT_EQ(error_of(too_wide.fit(series_frame({1}))),
            "intermittent demand selection requires at least two rows per series for a real holdout");

  // This model still holds the two-series fit from above, so the first three predictions belong to
  // series a, whose ten rows end on 10 January. Horizons count from 1.
  const ForecastResult result = ok(model.predict(3));
  EXPECT_EQ(result.predictions[0].timestamp, *Timestamp::from_date(2024, 1, 11));
  EXPECT_EQ(result.predictions[2].horizon, 3u);
}

}  // namespace
}  // namespace velquarion
