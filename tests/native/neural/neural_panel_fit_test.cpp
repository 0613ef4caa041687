// The fit's stages, its determinism and backend agreement, and the faults it must not have: no
// half-installed state after a failure, no non-finite state reported as success, no NaN
// covariate flowing into the state.
#include <gtest/gtest.h>

#include <cmath>

#include "neural/forecasting/neural_panel_fit.h"
#include "neural/forecasting/neural_panel_forecast.h"
#include "neural_panel_frames.h"

namespace velquarion {
namespace {

using testing::neural_panel_frame;
using testing::new_forecaster;
using testing::small_config;

// The configuration turns on both networks, local trends, seasonality and a future regressor, so
// that one fit has to fill nearly every field of the state. Exact equality is used where a value
// follows from a formula, and sizes or signs where it depends on the training.
TEST(NeuralPanelFit, StagesFillTheState) {
  NeuralPanelConfig config = small_config();
  config.quantiles = {0.1, 0.9};
  config.weekly_fourier_order = 1;
  config.future_regressors["price"] = NeuralPanelComponentMode::Additive;
  config.lagged_regressors["x"] = 2;
  config.trend_mode = NeuralPanelGlobalLocalMode::Local;
  config.seasonality_global_local = NeuralPanelGlobalLocalMode::Glocal;
  // The price stays at 3.0 in s0 but follows the row number in s1, so only s0 may end up with a
  // static value. The cosine gives x a different value in each row, which makes the order of its
  // tail visible.
  const auto rows = [](std::size_t s, std::size_t r) {
    return CovariateMap{{"price", s == 0 ? 3.0 : static_cast<double>(r)}, {"x", std::cos(static_cast<double>(r))}};
  };
  const ForecastFrame frame = neural_panel_frame(2, 20, rows);
  NeuralPanelForecaster f = new_forecaster(config);
  ASSERT_TRUE(neural_panel_fit(f, frame).has_value());
  EXPECT_TRUE(f.is_fitted());
  EXPECT_EQ(f.series_ids, (std::vector<std::string>{"s0", "s1"}));
  EXPECT_EQ(f.series_lengths.at("s1"), 20u);
  // Two changepoints cut the first 0.8 of the scaled time into three equal parts, at about 0.267
  // and 0.533. The last fifth of the history gets none.
  EXPECT_EQ(f.trend_changepoints, (std::vector<double>{0.8 / 3.0, 2.0 * 0.8 / 3.0}));
  // The four coefficients are the level, the slope and one slope change for each of the two
  // changepoints.
  EXPECT_EQ(f.global_trend_coefficients.size(), 4u);
  EXPECT_EQ(f.global_level, f.global_trend_coefficients[0]);
  EXPECT_EQ(f.local_levels.size(), 2u);
  // Constant only in s0.
  EXPECT_EQ(f.static_future_covariates, (std::map<std::string, CovariateMap>{{"s0", {{"price", 3.0}}}}));
  // The tail holds as many targets as n_lags, here 3, which is what the autoregressive network
  // needs as input for the first forecast step.
  EXPECT_EQ(f.target_tails.at("s0").size(), 3u);
  // With 20 rows and 2 lags the tail covers rows 18 and 19, oldest first.
  EXPECT_EQ(f.lagged_covariate_tails.at("s1").at("x"), (std::vector<double>{std::cos(18.0), std::cos(19.0)}));
  EXPECT_EQ(f.last_rows.at("s1"), frame.rows.back());
  EXPECT_EQ(f.fitted_rows.at("s0").size(), 20u);
  EXPECT_EQ(f.train_cutoff, "2024-01-20 00:00:00");
  // The expected weights here and in the next two lines contain nothing from the frame: they come
  // from a fixed formula, not from the data. The operations are repeated as written so that the
  // doubles match exactly.
  EXPECT_EQ(f.ar_weights[1], std::sin(2.0 * 1.0 * 0.013) * 0.01 / 3.0);
  EXPECT_EQ(f.covariate_weights.at("x"), std::sin(0.019) * 0.01);
  EXPECT_EQ(f.future_regressor_weights.at("price"), std::sin(0.023) * 0.01);
  // Weekly order 1 contributes a sine and a cosine column, and price adds the third.
  EXPECT_EQ(f.feature_weight_values.size(), 3u);
  // Glocal seasonality needs weights per series beside the shared ones, and both vectors use the
  // same feature positions.
  EXPECT_EQ(f.local_feature_weight_values.at("s1").size(), 3u);
  // The networks are dereferenced below, so a missing one must end the test here.
  ASSERT_TRUE(f.ar_net && f.covar_net);
  EXPECT_EQ(f.ar_net->output_width, 6u);  // Q 3 × 2 steps
  EXPECT_EQ(f.covar_net->input_width, 2u);
  // The median leads the network's outputs and the other levels follow in ascending order. This
  // differs from the sorted config.quantiles, so an index into one list must not be used for the
  // other.
  EXPECT_EQ(f.quantile_output_order, (std::vector<double>{0.5, 0.1, 0.9}));
  ASSERT_EQ(f.quantile_residual_diffs.size(), 3u);
  // The offsets follow the output order. The median's offset from itself is 0, a lower quantile
  // may not lie above it, and an upper one may not lie below it.
  EXPECT_EQ(f.quantile_residual_diffs[0], 0.0);
  EXPECT_LE(f.quantile_residual_diffs[1], 0.0);
  EXPECT_GE(f.quantile_residual_diffs[2], 0.0);
}

TEST(NeuralPanelFit, EdgeConfigurations) {
  const ForecastFrame frame = neural_panel_frame(2, 12);
  {
    // Without lags there is no autoregressive network, and without lagged regressors no covariate
    // network. Zero changepoints leave just the level and the slope, hence two coefficients.
    NeuralPanelConfig config = small_config();
    config.n_lags = 0;
    config.n_changepoints = 0;
    NeuralPanelForecaster f = new_forecaster(config);
    ASSERT_TRUE(neural_panel_fit(f, frame).has_value());
    EXPECT_FALSE(f.ar_net || f.covar_net);
    EXPECT_TRUE(f.ar_weights.empty());
    EXPECT_EQ(f.global_trend_coefficients.size(), 2u);
    EXPECT_EQ(f.quantile_residual_diffs, std::vector<double>{0.0});
    // The series keeps an entry even when it has no lagged covariates, so a lookup by series id
    // still succeeds and finds an empty map.
    EXPECT_TRUE(f.lagged_covariate_tails.at("s0").empty());
    EXPECT_TRUE(f.local_trend_coefficients.empty() && f.local_levels.empty());
  }
  {
    // A constant panel: scale 1e-12, all standardised targets 0, everything finite.
    std::vector<ForecastRow> rows;
    for (int d = 0; d < 8; ++d) rows.push_back(new_forecast_row("c", testing::neural_day(d), {}, 4.0));
    const ForecastFrame flat = validate_forecast_frame(std::move(rows), ForecastFrequency::Daily, {}).value();
    NeuralPanelForecaster f = new_forecaster(small_config());
    ASSERT_TRUE(neural_panel_fit(f, flat).has_value());
    // A constant panel has no spread, and dividing by it would give NaN. The floor of 1e-12 keeps
    // the division defined, so (4 - 4) / 1e-12 is 0.
    EXPECT_EQ(f.scaler->scale, 1e-12);
    const ForecastResult forecast = neural_panel_predict(f, 3).value();
    for (const auto& row : forecast.predictions) EXPECT_EQ(row.mean, 4.0);
  }
  {
    // newer_sample_weight gives the newest samples no weight: with one sample per series the fit
    // still succeeds, and a ramp runs 1 .. 0.
    EXPECT_EQ(neural_panel_ramp(true, 0, 5), 1.0);
    EXPECT_EQ(neural_panel_ramp(true, 4, 5), 0.0);
    // A length of 1 has no distance between first and last sample to divide by. The ramp must
    // still return 1.0, or the only sample would have no influence.
    EXPECT_EQ(neural_panel_ramp(true, 0, 1), 1.0);
    EXPECT_EQ(neural_panel_ramp(false, 4, 5), 1.0);
    NeuralPanelConfig config = small_config();
    config.newer_sample_weight = true;
    // The two configurations differ in the flag alone, so different trend coefficients show that
    // the weights really reach the trend fit.
    NeuralPanelForecaster weighted = new_forecaster(config);
    NeuralPanelForecaster plain = new_forecaster(small_config());
    ASSERT_TRUE(neural_panel_fit(weighted, frame).has_value());
    ASSERT_TRUE(neural_panel_fit(plain, frame).has_value());
    EXPECT_NE(weighted.global_trend_coefficients, plain.global_trend_coefficients);
  }
}

// A window spans n_lags + n_forecasts = 3 + 2 = 5 rows, so 4 rows per series yield no window and 5
// yield exactly one. The same forecaster is used for both calls, which shows that a failure leaves
// it usable.
TEST(NeuralPanelFit, TooFewRowsFailsNamingTheSeriesAndChangesNothing) {
  NeuralPanelForecaster f = new_forecaster(small_config());
  const NeuralPanelForecaster before = f;
  EXPECT_EQ(neural_panel_fit(f, neural_panel_frame(2, 4)).error().display(),
            "invalid input: invalid argument: series 's0' needs at least 5 rows for n_lags=3 and n_forecasts=2");
  EXPECT_EQ(f, before);
  ASSERT_TRUE(neural_panel_fit(f, neural_panel_frame(2, 5)).has_value());  // exactly w rows: one window each
}

// Two fits on the same backend must give equal states. Across backends only the forecasts are
// compared, within a tolerance, because floating-point rounding may differ between them.
TEST(NeuralPanelFit, DeterministicAndBackendsAgree) {
  NeuralPanelConfig config = small_config();
  config.n_changepoints = 0;
  config.weekly_fourier_order = 2;
  const ForecastFrame frame = neural_panel_frame(3, 30);
  NeuralPanelForecaster a = new_forecaster(config), b = new_forecaster(config);
  ASSERT_TRUE(neural_panel_fit(a, frame).has_value());
  ASSERT_TRUE(neural_panel_fit(b, frame).has_value());
  EXPECT_EQ(a, b);
  config.backend = default_backend_selection();
  NeuralPanelForecaster device = new_forecaster(config);
  ASSERT_TRUE(neural_panel_fit(device, frame).has_value());
  const auto cpu_forecast = neural_panel_predict(a, 4).value();
  const auto device_forecast = neural_panel_predict(device, 4).value();
  ASSERT_EQ(cpu_forecast.predictions.size(), device_forecast.predictions.size());
  for (std::size_t i = 0; i < cpu_forecast.predictions.size(); ++i) {
    const double expected = cpu_forecast.predictions[i].mean;
    // The tolerance is relative for large means and absolute for small ones: 0.05 at a mean of
    // 500, and 1e-4 at a mean of 0.2, where a purely relative bound would be needlessly tight.
    EXPECT_NEAR(device_forecast.predictions[i].mean, expected, 1e-4 * std::max(1.0, std::abs(expected)));
  }
}

TEST(NeuralPanelFit, FailedRefitLeavesForecastsBitIdentical) {
  NeuralPanelForecaster f = new_forecaster(small_config());
  ASSERT_TRUE(neural_panel_fit(f, neural_panel_frame(2, 12)).has_value());
  const ForecastResult forecast = neural_panel_predict(f, 3).value();
  // A refit on another frame whose network training fails after the scaler and trend stages.
  f.config.learning_rate = 1e300;
  // The copy is made after the learning rate was changed, so any difference found later must come
  // from the failed fit.
  const NeuralPanelForecaster before = f;
  // This frame has three series of 15 rows instead of two of 12, so a scaler, trend or series list
  // installed too early would show up in the comparison.
  EXPECT_FALSE(neural_panel_fit(f, neural_panel_frame(3, 15)).has_value());
  EXPECT_EQ(f, before);
  EXPECT_EQ(neural_panel_predict(f, 3).value(), forecast);
  // Targets whose spread overflows the plain sums are scaled without overflow; the training at that
  // learning rate still fails, after the scaler stage, and replaces nothing.
  std::vector<ForecastRow> rows;
  // Alternating between -1e308 and 1e308 gives a spread of 2e308, beyond the largest double of
  // about 1.8e308.
  for (int d = 0; d < 12; ++d) rows.push_back(new_forecast_row("s0", testing::neural_day(d), {}, d % 2 ? 1e308 : -1e308));
  const ForecastFrame huge = validate_forecast_frame(std::move(rows), ForecastFrequency::Daily, {}).value();
  EXPECT_FALSE(neural_panel_fit(f, huge).has_value());
  EXPECT_EQ(f, before);
}

// The rate 1e300 is finite and positive, so the configuration checks let it through. The training
// must then notice that the weights exceed the 32-bit float maximum of about 3.4e38 and fail,
// leaving the forecaster unfitted.
TEST(NeuralPanelFit, DivergentTrainingFailsInsteadOfStoringNonFiniteNetworks) {
  NeuralPanelConfig config = small_config();
  config.learning_rate = 1e300;
  config.epochs = 5;
  NeuralPanelForecaster f = new_forecaster(config);
  const auto result = neural_panel_fit(f, neural_panel_frame(2, 12));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(),
            "invalid input: ar_net training produced weights past the 32-bit float range the network runs in; "
            "lower learning_rate");
  EXPECT_FALSE(f.is_fitted());
}

TEST(NeuralPanelFit, MissingCovariatesNeverEnterTheState) {
  NeuralPanelConfig config = small_config();
  config.future_regressors["price"] = NeuralPanelComponentMode::Additive;
  const auto nan_price = [](std::size_t, std::size_t r) {
    // Rows count from 2024-01-01, so the gap in row 6 is the 2024-01-07 named in the expected
    // message.
    return CovariateMap{{"price", r == 6 ? NAN : 1.0}};
  };
  NeuralPanelForecaster f = new_forecaster(config);
  EXPECT_EQ(neural_panel_fit(f, neural_panel_frame(1, 12, nan_price, true)).error().display(),
            "invalid input: invalid argument: invalid input: invalid argument: missing required covariate 'price' "
            "for series s0 at 2024-01-07 00:00:00");
  EXPECT_FALSE(f.is_fitted());

  // Events and lagged tails read a NaN as 0.0, never as a static value, and row copies drop it.
  config.future_regressors.clear();
  config.events["holiday"] = {1};
  config.lagged_regressors["x"] = 1;
  // The gaps are placed on purpose: the event is missing in row 3, inside the history, and x in
  // row 11, the last row, which is the only one in a tail of one lag.
  const auto gaps = [](std::size_t, std::size_t r) {
    return CovariateMap{{"event:holiday:1", r == 3 ? NAN : 0.0}, {"x", r == 11 ? NAN : 2.0}};
  };
  NeuralPanelForecaster g = new_forecaster(config);
  ASSERT_TRUE(neural_panel_fit(g, neural_panel_frame(1, 12, gaps, true)).has_value());
  // The NaN of row 11 is stored as 0.0 in the tail. The preceding value 2.0 is not carried
  // forward.
  EXPECT_EQ(g.lagged_covariate_tails.at("s0").at("x"), std::vector<double>{0.0});
  // In the row copies just the missing entry is dropped: row 11 loses x but keeps its event, and
  // row 3 the reverse.
  EXPECT_EQ(g.last_rows.at("s0").covariates, (CovariateMap{{"event:holiday:1", 0.0}}));
  EXPECT_EQ(g.fitted_rows.at("s0")[3].covariates, (CovariateMap{{"x", 2.0}}));
  EXPECT_TRUE(g.static_future_covariates.empty());
  EXPECT_TRUE(std::isfinite(g.feature_weight_values.empty() ? 0.0 : g.feature_weight_values[0]));
}

}  // namespace
}  // namespace velquarion
