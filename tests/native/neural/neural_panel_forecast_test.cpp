// Forecast rows and point forecasts: errors in their order, horizons past n_forecasts, quantile
// rows, known future covariates and the trend rules of the state.
#include <gtest/gtest.h>

#include <cmath>

#include "neural/forecasting/neural_panel_fit.h"
#include "neural/forecasting/neural_panel_forecast.h"
#include "neural_panel_frames.h"

namespace velquarion {
namespace {

using testing::neural_day;
using testing::neural_panel_frame;
using testing::new_forecaster;
using testing::small_config;

// EXPECT is used because gtest's ASSERT macros return without a value and cannot appear in a
// function that returns one. After a failed fit the caller therefore still receives a forecaster,
// but an unfitted one.
NeuralPanelForecaster fitted(NeuralPanelConfig config, const ForecastFrame& frame) {
  NeuralPanelForecaster f = new_forecaster(std::move(config));
  EXPECT_TRUE(neural_panel_fit(f, frame).has_value());
  return f;
}

// Predict checks the horizon before the fitted state, whereas neural_panel_forecast_rows accepts a
// horizon of 0 and returns empty rows once the forecaster is fitted. That is why the same horizon
// gives different errors on the unfitted one.
TEST(NeuralPanelForecast, ErrorsInTheirOrder) {
  const NeuralPanelForecaster unfitted = new_forecaster(small_config());
  EXPECT_EQ(neural_panel_predict(unfitted, 0).error().display(), "invalid input: forecast horizon must be positive");
  EXPECT_EQ(neural_panel_predict(unfitted, 2).error().message(), "NeuralPanelForecaster must be fit before predict");
  EXPECT_EQ(neural_panel_forecast_rows(unfitted, 0, nullptr).error().message(),
            "NeuralPanelForecaster must be fit before predict");
  NeuralPanelForecaster f = fitted(small_config(), neural_panel_frame(2, 10));
  // This is 2^31, one more than the largest signed 32-bit integer.
  EXPECT_EQ(neural_panel_forecast_rows(f, 2147483648ull, nullptr).error().message(), "forecast horizon is too large");
  EXPECT_TRUE(neural_panel_forecast_rows(f, 0, nullptr).value().at("s1").empty());
  // Losing the last row of one series must fail the whole forecast and name that series, not
  // silently leave it out.
  f.last_rows.erase("s1");
  EXPECT_EQ(neural_panel_predict(f, 2).error().message(), "missing fitted timestamp tail for series 's1'");

  NeuralPanelConfig config = small_config();
  config.future_regressors["price"] = NeuralPanelComponentMode::Additive;
  // The price changes from row to row, so the fit keeps no static value for it and a forecast
  // needs the future values from the caller.
  const auto price = [](std::size_t, std::size_t r) { return CovariateMap{{"price", static_cast<double>(r)}}; };
  const NeuralPanelForecaster g = fitted(config, neural_panel_frame(1, 10, price));
  EXPECT_EQ(neural_panel_predict(g, 2).error().message(),
            "future regressor 'price' requires known future covariates for prediction");
  // Entries are keyed by series and timestamp. The history covers days 0 to 9, so two steps need
  // days 10 and 11; the entry for an unknown series is ignored.
  KnownFutureCovariates known{{{"s0", neural_day(10)}, {{"price", 10.0}}}, {{"s0", neural_day(11)}, {{"price", 11.0}}},
                              {{"other", neural_day(10)}, {{"price", 1e9}}}};
  const ForecastResult forecast = neural_panel_predict_known_future(g, 2, known).value();
  ASSERT_EQ(forecast.predictions.size(), 2u);
  EXPECT_EQ(forecast.predictions[1].timestamp, neural_day(11));
  EXPECT_EQ(forecast.predictions[1].model, "neural_panel");
  // With day 11 gone the second step has no price, and the call fails as a whole instead of
  // returning the first step alone.
  known.erase({"s0", neural_day(11)});
  EXPECT_FALSE(neural_panel_predict_known_future(g, 2, known).has_value());
}

TEST(NeuralPanelForecast, StepsPastNForecastsCarryTheLastNetworkOutput) {
  NeuralPanelConfig config = small_config();
  config.trend = NeuralPanelTrendMode::Off;  // a flat trend isolates the network contribution
  const NeuralPanelForecaster f = fitted(config, neural_panel_frame(2, 12));
  const auto rows = neural_panel_forecast_rows(f, 5, nullptr).value();
  const auto& s0 = rows.at("s0");
  ASSERT_EQ(s0.size(), 5u);
  // With n_forecasts = 2 the network gives separate values for steps 0 and 1. Steps 2 to 4 reuse
  // the value of step 1.
  EXPECT_NE(s0[0][0], s0[1][0]);
  EXPECT_EQ(s0[1][0], s0[2][0]);
  EXPECT_EQ(s0[1][0], s0[4][0]);
  // Predicting twice gives the same bits.
  EXPECT_EQ(neural_panel_predict(f, 5).value(), neural_panel_predict(f, 5).value());
}

TEST(NeuralPanelForecast, QuantileRows) {
  NeuralPanelForecaster f = new_forecaster([] {
    NeuralPanelConfig c;
    c.quantiles = {0.1, 0.3, 0.9};
    return c;
  }());
  // Outputs and offsets are parallel lists. The level 0.3 is left out and the offset of 0.9 is
  // NaN, so both reach the fallback, while 0.1 uses its offset times the scale: 20 - 2 × 0.5 = 19.
  f.quantile_output_order = {0.5, 0.1, 0.9};
  f.quantile_residual_diffs = {0.0, -2.0, NAN};
  // 0.1 from its offset; 0.3 not among the outputs and 0.9 non-finite: 10% of max(|point|, 1).
  EXPECT_EQ(quantile_row_from_point(f, 20.0, 0.5), (std::vector<double>{19.0, 20.0 - 0.1 * 20.0 * 0.2, 20.0,
                                                                         20.0 + 0.1 * 20.0 * 0.4}));
  // The point 0.5 is below 1, so the fallback width is based on 1 and the result is 0.5 - 0.02 =
  // 0.48. Without that floor, the quantiles would collapse onto a point near 0.
  EXPECT_EQ(quantile_row_from_point(f, 0.5, 1.0)[1], 0.5 - 0.1 * 1.0 * 0.2);

  NeuralPanelConfig config = small_config();
  config.quantiles = {0.1, 0.9};
  const NeuralPanelForecaster g = fitted(config, neural_panel_frame(2, 15));
  const QuantileForecastRows forecast = neural_panel_forecast_rows(g, 4, nullptr).value();
  for (const auto& [id, rows] : forecast) {
    // The rows follow the ascending quantile levels, so a sorted row means that no quantile
    // crosses another.
    for (const auto& row : rows) EXPECT_TRUE(std::ranges::is_sorted(row)) << id;
  }
}

TEST(NeuralPanelForecast, TrendOfTheState) {
  NeuralPanelForecaster f = new_forecaster(small_config());
  f.global_trend_coefficients = {1.0, 2.0, 4.0};
  f.trend_changepoints = {0.5};
  f.series_lengths = {{"a", 5}, {"short", 1}};
  f.local_trend_coefficients = {{"a", {0.5, 0.0, 0.0, 8.0}}};
  // t = 3 / 4: 1.5 + 2 × 0.75 + 4 × 0.25; the fourth local entry has no basis column.
  EXPECT_EQ(neural_panel_trend_value(f, "a", 3), 1.5 + 1.5 + 1.0);
  // A series of length 1, like an unknown one, has no time span to divide by. Its time counts as
  // 0, which leaves the level 1.0 whatever the step.
  EXPECT_EQ(neural_panel_trend_value(f, "short", 9), 1.0);
  EXPECT_EQ(neural_panel_trend_value(f, "none", 9), 1.0);
  // Switching the trend off drops the slope and the changepoint terms but keeps the level.
  f.config.trend = NeuralPanelTrendMode::Off;
  EXPECT_EQ(neural_panel_trend_value(f, "a", 3), 1.0);  // trend_mode Global ignores the local entry
  for (auto mode : {NeuralPanelGlobalLocalMode::Local, NeuralPanelGlobalLocalMode::Glocal}) {
    f.config.trend_mode = mode;
    // Both modes add the local level, 1.0 + 0.5, even while the trend is off.
    EXPECT_EQ(neural_panel_trend_value(f, "a", 3), 1.5);
  }
  // With no coefficients the stored global_level takes over, and the series without a local entry
  // adds nothing to it.
  f.global_trend_coefficients.clear();
  f.global_level = 7.0;
  EXPECT_EQ(neural_panel_trend_value(f, "none", 0), 7.0);
}

TEST(NeuralPanelForecast, FeatureWeightByMode) {
  NeuralPanelForecaster f = new_forecaster(small_config());
  using Mode = NeuralPanelGlobalLocalMode;
  for (auto [name, mode] : {std::pair{"g", Mode::Global}, {"l", Mode::Local}, {"b", Mode::Glocal}, {"n", Mode::Glocal}}) {
    FutureFeatureSpec feature_spec{.kind = FutureFeatureSpec::Kind::Regressor, .name = name, .basis = {}, .condition_name = {}};
    feature_spec.global_local_mode = mode;
    f.future_feature_specs.push_back(feature_spec);
  }
  // The position wins over the name, so g weighs 1.0 and its 100.0 in the map is never used.
  // Features at positions 2 and 3 lie past the end of this vector and are looked up by name.
  f.feature_weight_values = {1.0, 2.0};  // by position for the first two
  f.feature_weights = {{"b", 3.0}, {"g", 100.0}};
  f.local_feature_weights = {{"a", {{"l", 20.0}, {"b", 30.0}}}};
  EXPECT_EQ(neural_panel_feature_weight(f, "a", 0), 1.0);
  // A Local feature takes its series weight alone, 20, and ignores the global 2.0. A Glocal one
  // adds both, 3 + 30 = 33, and one with no weight anywhere gives 0.
  EXPECT_EQ(neural_panel_feature_weight(f, "a", 1), 20.0);
  EXPECT_EQ(neural_panel_feature_weight(f, "a", 2), 33.0);
  EXPECT_EQ(neural_panel_feature_weight(f, "a", 3), 0.0);
  // Local weights follow the same rule: once position 2 holds 5.0, it replaces the named 30.0, and
  // the sum becomes 3 + 5 = 8.
  f.local_feature_weight_values = {{"a", {0.0, 0.0, 5.0}}};
  EXPECT_EQ(neural_panel_feature_weight(f, "a", 2), 8.0);
}

}  // namespace
}  // namespace velquarion
