// Exponential smoothing and its automatic search: the worked paths, damping, the checks in their
// order, the grid order and choice, and independence of the pool size.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/forecasting/local/ets.h"
#include "forecasting_local_support.h"

namespace velquarion {
namespace {

using testing::error_of;
using testing::means;
using testing::ok;
using testing::panel_frame;
using testing::series_frame;

// Both series are fitted without error, so the smoothing weights never move the state and the
// paths can be read off directly. In the first, the level starts at 1 and the trend at 3 − 1 = 2;
// the second fitted value is 1 + 2 = 3, and the forecast goes on from 3 in steps of 2.
TEST(Ets, WorkedPaths) {
  ETSForecaster line = ok(ets_forecaster_new(0.5, 0.1, std::nullopt, std::nullopt));
  ASSERT_TRUE(line.fit(series_frame({1, 3})));
  EXPECT_EQ(*ets_fitted_values_for_series(line, "s"), (std::vector<double>{1, 3}));
  EXPECT_EQ(*ets_residuals_for_series(line, "s"), (std::vector<double>{0, 0}));
  EXPECT_EQ(means(ok(line.predict(3))), (std::vector<double>{5, 7, 9}));

  ETSForecaster periodic = ok(ets_forecaster_new(0.3, 0.2, 0.4, 2));
  // The season length is 2. The mean is 2, the two positions lie 1 below and 1 above it, and both
  // cycles have the same mean, so the trend is 0. The forecast repeats the cycle from its first
  // position.
  ASSERT_TRUE(periodic.fit(series_frame({1, 3, 1, 3})));
  EXPECT_EQ(*ets_residuals_for_series(periodic, "s"), (std::vector<double>{0, 0, 0, 0}));
  EXPECT_EQ(*ets_level_values_for_series(periodic, "s"), (std::vector<double>{2, 2, 2, 2}));
  EXPECT_EQ(*ets_trend_values_for_series(periodic, "s"), (std::vector<double>{0, 0, 0, 0}));
  EXPECT_EQ(*ets_seasonal_values_for_series(periodic, "s"), (std::vector<double>{-1, 1, -1, 1}));
  EXPECT_EQ(means(ok(periodic.predict(4))), (std::vector<double>{1, 3, 1, 3}));

  // The accessors return a null pointer for an unknown series as well as for an unfitted model, so
  // callers must test the pointer before reading through it.
  EXPECT_EQ(ets_fitted_values_for_series(periodic, "other"), nullptr);
  EXPECT_EQ(ets_fitted_values_for_series(ok(ets_forecaster_new(0.5, 0.1, std::nullopt, std::nullopt)), "s"), nullptr);
}

TEST(Ets, DampingAndZeroWeights) {
  // With damping 0.5 the trend contributes (1 − 0.5ʰ)·b at step h.
  FittedEtsSeries series;
  // The state is filled in by hand and no fit is run, so only the forecast formula is under test.
  series.observation_count = 2;
  series.level = 10.0;
  series.trend = 2.0;
  series.damping_phi = 0.5;
  // The trend adds 2·0.5 = 1, then 2·0.75 = 1.5, then 2·0.875 = 1.75 to the level of 10. The
  // forecast levels off towards 12 and does not grow without bound.
  EXPECT_EQ(ets_forecast_steps(series, 3), (std::vector<double>{11.0, 11.5, 11.75}));

  // beta 0 with φ 1: the trend stays; gamma 0: the indices keep their initial values.
  const FittedEtsSeries flat = ok(fit_ets_series("s", std::vector<double>{1, 2, 3, 5}, {}, {0.5, 0.0, std::nullopt, 1.0}, std::nullopt));
  // The trend starts as 2 − 1 = 1. The last jump, from 3 to 5, would raise it if beta were above
  // 0.
  EXPECT_EQ(flat.trend_values, (std::vector<double>{1, 1, 1, 1}));
  const FittedEtsSeries fixed = ok(fit_ets_series("s", std::vector<double>{1, 3, 2, 5}, {}, {0.5, 0.1, 0.0, 1.0}, 2));
  // The positions average (1 + 2) / 2 = 1.5 and (3 + 5) / 2 = 4 around an overall mean of 2.75,
  // which gives −1.25 and 1.25.
  EXPECT_EQ(*fixed.seasonal_state, (std::vector<double>{-1.25, 1.25}));
}

TEST(Ets, ChecksInOrder) {
  // The first case breaks both alpha and beta and must report alpha. The last two cover the
  // pairing rule: gamma and season_length must be given together or not at all.
  const struct {
    double alpha, beta;
    std::optional<double> gamma;
    std::optional<std::uint64_t> season;
    const char* message;
  } cases[] = {
      {0.0, 5.0, std::nullopt, std::nullopt, "alpha must be finite and in (0, 1]"},
      {0.5, -1.0, std::nullopt, std::nullopt, "beta must be finite and in [0, 1]"},
      {0.5, 0.1, 2.0, 2, "gamma must be finite and in [0, 1]"},
      {0.5, 0.1, 0.2, 1, "ETS season_length must be greater than 1"},
      {0.5, 0.1, 0.2, std::nullopt, "ETS gamma requires season_length"},
      {0.5, 0.1, std::nullopt, 2, "ETS season_length requires gamma"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(ets_forecaster_new(c.alpha, c.beta, c.gamma, c.season)), c.message);
  // The constructor function takes no damping value, so this range is checked through the
  // validator itself.
  EXPECT_EQ(error_of(validate_ets_parameters(0.5, 0.1, std::nullopt, std::nullopt, 0.0)),
            "damping_phi must be finite and in (0, 1]");
  // The bounds are tested as written: a subnormal alpha is still above 0, and a beta of negative
  // zero equals 0, so both are accepted.
  EXPECT_TRUE(ets_forecaster_new(1e-310, -0.0, std::nullopt, std::nullopt));

  // Two cycles of length 3 need 6 rows, so 5 rows are refused and 6 are enough.
  ETSForecaster seasonal = ok(ets_forecaster_new(0.5, 0.1, 0.1, 3));
  EXPECT_EQ(error_of(seasonal.fit(series_frame({1, 2, 3, 4, 5}))),
            "series s requires at least two full seasonal cycles for ETS seasonality");
  EXPECT_TRUE(seasonal.fit(series_frame({1, 2, 3, 4, 5, 6})));
  ETSForecaster huge = ok(ets_forecaster_new(0.5, 0.1, 0.1, (1ULL << 63) + 3));
  EXPECT_EQ(error_of(huge.fit(series_frame({1, 2, 3}))),
            "series s requires at least two full seasonal cycles for ETS seasonality");
  ETSForecaster unchecked = ok(ets_forecaster_new(0.5, 0.1, std::nullopt, std::nullopt));
  // The field can be changed after construction, so fit validates the parameters again and does
  // not rely on the check made when the model was built.
  unchecked.season_length = 0;
  EXPECT_EQ(error_of(unchecked.fit(series_frame({1, 2, 3}))), "ETS season_length must be greater than 1");
  EXPECT_EQ(error_of(ok(ets_forecaster_new(0.5, 0.1, std::nullopt, std::nullopt)).fit(series_frame({1}))),
            "series s requires at least two rows for ETS forecasting");

  EXPECT_EQ(write_json(ok(ets_forecaster_new(0.5, 0.1, std::nullopt, std::nullopt)).metadata()),
            R"({"alpha":0.5,"beta":0.1,"damping_phi":1.0,"gamma":null,"model":"ets","season_length":null})");
}

TEST(AutoEts, GridWindowsAndChoice) {
  EXPECT_EQ(error_of(auto_ets_default_config(1)), "ETS season_length must be greater than 1");
  // The beta, gamma and damping grids are all empty, and beta is named because it is the first of
  // them.
  EXPECT_EQ(error_of(auto_ets_forecaster_new(std::nullopt, {0.5}, {}, {}, {})), "auto_ets beta_grid must not be empty");
  // Grid values are checked when the forecaster is built, so a bad candidate is refused before any
  // data is seen.
  EXPECT_EQ(error_of(auto_ets_forecaster_new(std::nullopt, {0.5}, {0.1}, {std::nullopt}, {1.5})),
            "damping_phi must be finite and in (0, 1]");

  AutoEtsForecaster model = ok(auto_ets_default_config(std::nullopt));
  EXPECT_EQ(error_of(model.predict(0)), "forecaster must be fitted before predict");
  // Two rows are the least that ETS can fit, so a history of 2 has none to spare and the window is
  // 0. Three rows spare one, and 12 rows give 2.
  for (const auto& [length, window] : {std::pair(2, 0), std::pair(3, 1), std::pair(12, 2)}) {
    ASSERT_TRUE(model.fit(testing::synthetic_panel(2, length)));
    EXPECT_EQ(*model.validation_window, static_cast<std::uint64_t>(window));
  }
  ASSERT_EQ(model.validation_scores.size(), 150u);
  // Damping varies fastest: index 1 is the second damping value, and index 5 is the first entry
  // with the next beta, so there are five damping values. Code that indexes into the scores
  // depends on this order.
  EXPECT_EQ(model.validation_scores[1].damping_phi, 0.9);
  EXPECT_EQ(model.validation_scores[5].beta, 0.05);
  EXPECT_FALSE(model.validation_scores[0].gamma.has_value());
  for (const ForecastPrediction& p : ok(model.predict(2)).predictions) EXPECT_EQ(p.model, "auto_ets");

  AutoEtsForecaster seasonal = ok(auto_ets_default_config(12));
  EXPECT_EQ(error_of(seasonal.fit(testing::synthetic_panel(1, 23))),
            "auto_ets requires more than 24 rows per series for a real holdout; minimum history is 23");
  ASSERT_TRUE(seasonal.fit(testing::synthetic_panel(1, 24)));
  // Two full cycles of 12 use all 24 rows, so nothing is held out. The search still scores its
  // whole grid.
  EXPECT_EQ(*seasonal.validation_window, 0u);
  // This is six times the 150 candidates of the search without a season, where gamma had no value
  // to vary.
  EXPECT_EQ(seasonal.validation_scores.size(), 900u);

  // A flat series scores 0 everywhere: the smallest alpha, beta and damping win.
  AutoEtsForecaster tie = ok(auto_ets_forecaster_new(std::nullopt, {0.8, 0.2}, {0.4, 0.1}, {std::nullopt}, {1.0, 0.9}));
  ASSERT_TRUE(tie.fit(series_frame(std::vector<double>(12, 0.0))));
  // The grids are listed largest first. A tie broken by position would pick 0.8, 0.4 and 1.0, so
  // this result shows that the values themselves decide.
  EXPECT_EQ(*tie.selected_parameters, (EtsParameters{0.2, 0.1, std::nullopt, 0.9}));
}

TEST(AutoEts, SameChoiceOnAnyPool) {
  const ForecastFrame frame = testing::synthetic_panel(200, 30);
  // A new model is built for each run, and both the metadata text and the 28-step forecast are
  // compared, so the choice and the numbers must agree whatever the pool.
  testing::expect_same_on_any_pool([&] {
    AutoEtsForecaster model = ok(auto_ets_default_config(7));
    EXPECT_TRUE(model.fit(frame));
    return std::pair(write_json(model.metadata()), ok(model.predict(28)));
  });
}

}  // namespace
}  // namespace velquarion
