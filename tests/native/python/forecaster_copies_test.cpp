// The boxed copies of the classical forecaster objects: same forecasts as the original, nothing
// shared with it, and the model name of their kind.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "python/forecasting/statistical_forecasters.h"

namespace velquarion::python {
namespace {

// Fits a forecaster on a short daily series, boxes a copy behind the Forecaster interface, then
// changes the original and checks that the copy still gives the first forecast. One template does
// this for each class in the list, and a separate test covers a box made before a fit. Dates run
// from January 1, 2024, one day per value, so a series can have at most 31 values.
ForecastFrame series_frame(const std::vector<double>& values) {
  ForecastFrame frame;
  for (std::size_t i = 0; i < values.size(); ++i) {
    frame.rows.push_back(new_forecast_row("s", *Timestamp::from_date(2024, 1, static_cast<std::uint32_t>(i + 1)), {},
                                          values[i]));
  }
  return frame;
}

// The expected forecast is taken before boxing, and the copy is asked only after the original has
// been refitted and then replaced. A copy that shared fitted state with it would fail the last
// comparison.
template <class C>
void expect_independent_copy(typename C::Native model, std::string_view name) {
  ASSERT_TRUE(model.fit(series_frame({1, 2, 4, 3, 5, 6, 5, 7, 8, 9})));
  const ForecastResult expected = *model.predict(3);
  std::unique_ptr<Forecaster> copy = box_forecaster_copy<C>(model);
  EXPECT_EQ(copy->name(), name);
  ASSERT_TRUE(model.fit(series_frame({9, 1, 8, 2, 7, 3, 6})));
  // The refit must really change the forecast; if both series gave the same one, the check on the
  // copy would prove nothing.
  EXPECT_NE(*model.predict(3), expected);
  // Assigning a fresh value drops the original's fitted state, so a copy that merely pointed into
  // it would be caught too.
  model = typename C::Native{};
  EXPECT_EQ(*copy->predict(3), expected);
}

TEST(ForecasterCopies, PredictAsTheOriginalAndShareNothing) {
  expect_independent_copy<NaiveForecasterClass>(NaiveForecaster{}, "naive");
  expect_independent_copy<SeasonalNaiveForecasterClass>(*new_seasonal_naive_settings(2), "seasonal_naive");
  expect_independent_copy<ThetaForecasterClass>(*theta_forecaster_new(2.0, 0.2, std::nullopt), "theta");
  expect_independent_copy<OptimizedThetaForecasterClass>(
      *optimized_theta_forecaster_new(kDefaultThetaGrid, kDefaultThetaAlphaGrid, std::nullopt), "optimized_theta");
  expect_independent_copy<ETSForecasterClass>(clone_ets_forecaster(*ets_forecaster_new(0.5, 0.1, {}, {})), "ets");
  expect_independent_copy<ArimaForecasterClass>(clone_arima_forecaster(*arima_forecaster_new(1, 0, 0)), "arima");
  expect_independent_copy<AutoARIMAForecasterClass>(clone_auto_arima_forecaster(*auto_arima_config(2, 1, 1)),
                                                    "auto_arima");
}

TEST(ForecasterCopies, UnfittedStaysUnfitted) {
  const std::unique_ptr<Forecaster> copy = box_forecaster_copy<ETSForecasterClass>(ETSForecaster{});
  // Boxing succeeds without a fit, and the copy reports the missing fit only when asked to
  // predict.
  EXPECT_EQ(copy->predict(1).error().display(), "invalid input: forecaster must be fitted before predict");
}

}  // namespace
}  // namespace velquarion::python
