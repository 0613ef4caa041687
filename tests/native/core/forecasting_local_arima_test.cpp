// ARIMA and automatic ARIMA: the worked orders, the "cannot support" texts, the polynomial tests,
// the refusal of non-finite fits, the candidate list and ranking, and independence of the pool.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/forecasting/local/arima.h"
#include "forecasting_local_support.h"

namespace velquarion {
namespace {

using testing::error_of;
using testing::means;
using testing::ok;
using testing::panel_frame;
using testing::series_frame;

// The orders are small enough to check by hand. (0,0,0) forecasts the mean, (1 + 2 + 6) / 3 = 3,
// for each step and also as each fitted value.
TEST(Arima, WorkedOrders) {
  ArimaForecaster constant = ok(arima_forecaster_new(0, 0, 0));
  ASSERT_TRUE(constant.fit(series_frame({1, 2, 6})));
  EXPECT_EQ(means(ok(constant.predict(2))), (std::vector<double>{3, 3}));
  EXPECT_EQ(constant.fitted->series.at("s").fitted_values, (std::vector<double>{3, 3, 3}));

  ArimaForecaster walk = ok(arima_forecaster_new(0, 1, 0));
  // The differences are 1, 2 and 3. Their mean, 2, is the drift added at each step after the last
  // value, 7.
  ASSERT_TRUE(walk.fit(series_frame({1, 2, 4, 7})));
  EXPECT_EQ(means(ok(walk.predict(3))), (std::vector<double>{9, 11, 13}));  // 7 + h · 2

  // One regression row, kept solvable by the ridge.
  EXPECT_TRUE(ok(arima_forecaster_new(1, 0, 0)).fit(series_frame({1, 2})));
  // Two lags use up both rows and leave no regression row, while one lag leaves one. The message
  // names the largest order that the history can carry, so the caller knows what to ask for.
  EXPECT_EQ(error_of(ok(arima_forecaster_new(2, 0, 0)).fit(series_frame({1, 2}))),
            "series s has 2 rows, which cannot support requested ARIMA(2,0,0); maximum supported order is ARIMA(1,0,0)");
  // Differencing two rows once leaves one value, and differencing them twice leaves none, so d is
  // lowered to 1 in the suggestion.
  EXPECT_EQ(error_of(ok(arima_forecaster_new(0, 2, 0)).fit(series_frame({1, 2}))),
            "series s has 2 rows, which cannot support requested ARIMA(0,2,0); maximum supported order is ARIMA(0,1,0)");

  // An MA fit runs its passes and forecasts finite values.
  ArimaForecaster arma = ok(arima_forecaster_new(1, 1, 1));
  ASSERT_TRUE(arma.fit(testing::synthetic_panel(2, 60)));
  for (double mean : means(ok(arma.predict(5)))) EXPECT_TRUE(std::isfinite(mean));
}

TEST(Arima, OrderChecksAndPolynomials) {
  // All three orders are too large here, and p is reported. Each following call brings one more
  // order down to its limit, which proves the sequence p, d, q and shows that the limits 8 and 2
  // are themselves accepted.
  EXPECT_EQ(error_of(arima_forecaster_new(9, 3, 9)), "ARIMA p must be <= 8");
  EXPECT_EQ(error_of(arima_forecaster_new(8, 3, 9)), "ARIMA d must be <= 2");
  EXPECT_EQ(error_of(arima_forecaster_new(8, 2, 9)), "ARIMA q must be <= 8");
  EXPECT_EQ(write_json(ok(arima_forecaster_new(1, 0, 2)).metadata()), R"({"d":0,"model":"arima","p":1,"q":2})");

  // With no AR terms there is nothing to violate stationarity, so an empty list passes. A
  // coefficient of 0.5 puts the root at 2, outside the unit circle; 1.0 puts it exactly on the
  // circle, which counts as not stationary.
  EXPECT_TRUE(ar_coefficients_are_stationary(std::vector<double>{}));
  EXPECT_TRUE(ar_coefficients_are_stationary(std::vector<double>{0.5}));
  EXPECT_FALSE(ar_coefficients_are_stationary(std::vector<double>{1.0}));
  // NaN makes ordered comparisons false, so a check written only as "reject if too large" would
  // let it through.
  EXPECT_FALSE(ar_coefficients_are_stationary(std::vector<double>{std::nan("")}));
  EXPECT_TRUE(is_invertible_ma(std::vector<double>{0.5}));
  // The boundary is excluded for MA terms too: a coefficient of −1 puts the root on the unit
  // circle.
  EXPECT_FALSE(is_invertible_ma(std::vector<double>{-1.0}));
}

TEST(Arima, RefusesNonFiniteFitsAndKeepsTheEarlierState) {
  ArimaForecaster model = ok(arima_forecaster_new(1, 0, 0));
  ASSERT_TRUE(model.fit(series_frame({1, 2, 3, 5})));
  const ForecastResult before = ok(model.predict(2));
  const double big = std::numeric_limits<double>::max();
  // Series a can be fitted, but products of values near the largest double overflow to infinity in
  // series b. One bad series must fail the whole fit, and the result for series a must not replace
  // the earlier state.
  EXPECT_EQ(error_of(model.fit(panel_frame({{"a", {1, 2, 3}}, {"b", {big, -big, big, -big}}}))),
            "fitted ARIMA(1,0,0) for series b has non-finite coefficients or fitted values");
  EXPECT_EQ(ok(model.predict(2)), before);
}

TEST(AutoArima, CandidatesAndWindows) {
  EXPECT_EQ(error_of(auto_arima_config(9, 0, 0)), "max_p must be <= 8 for auto_arima");
  EXPECT_EQ(error_of(auto_arima_config(8, 3, 9)), "max_d must be <= 2 for auto_arima");
  EXPECT_EQ(error_of(auto_arima_config(8, 2, 9)), "max_q must be <= 8 for auto_arima");

  // Training length 3: p and q at most 2 − d′, so p = 2 and p = 3 coincide.
  const auto short_candidates = auto_arima_candidates(3, 0, 0, 3);
  // The orders left are p = 0, 1 and 2. Trying p = 2 twice would only repeat work and put a
  // duplicate in the score list.
  EXPECT_EQ(short_candidates.size(), 3u);

  AutoARIMAForecaster model = ok(auto_arima_config(1, 1, 1));
  EXPECT_EQ(write_json(model.metadata()),
            R"({"max_d":1,"max_p":1,"max_q":1,"model":"auto_arima","selected_order":null,"validation_scores":[]})");
  // The fitted state is checked before the horizon here, the reverse of lag_plus_predict, so a
  // horizon of 0 still reports the missing fit.
  EXPECT_EQ(error_of(model.predict(0)), "forecaster must be fitted before predict");
  EXPECT_EQ(error_of(model.fit(panel_frame({{"a", {1}}, {"b", {1, 2, 3}}}))),
            "auto_arima requires at least two rows per series for a real holdout");
  ASSERT_TRUE(model.fit(testing::synthetic_panel(3, 50)));
  std::vector<std::string> orders;
  for (const AutoArimaCandidateScore& s : model.validation_scores) orders.push_back(fmt::format("{}{}{}", s.p, s.d, s.q));
  // Scores stay in candidate order and are not sorted by error. The digits read p, d, q; d varies
  // slowest, then p, then q. Code that ranks the candidates must not assume that the first score
  // is the best.
  EXPECT_EQ(orders, (std::vector<std::string>{"000", "001", "100", "101", "010", "011", "110", "111"}));

  // The selection is the best stable candidate that fits.
  const AutoArimaCandidateScore* best = nullptr;
  for (const AutoArimaCandidateScore& s : model.validation_scores) {
    // Unstable candidates are skipped however low their error is. The strict comparison keeps the
    // earlier candidate on equal errors, so ties follow the candidate order checked above.
    if (s.stable && (best == nullptr || s.mse < best->mse)) best = &s;
  }
  ASSERT_NE(best, nullptr);
  EXPECT_EQ(*model.selected_order, (ArimaOrder{best->p, best->d, best->q}));
  // The label is that of the search, not "arima", even though the chosen order is a plain ARIMA.
  for (const ForecastPrediction& p : ok(model.predict(3)).predictions) EXPECT_EQ(p.model, "auto_arima");
}

TEST(AutoArima, SameChoiceOnAnyPool) {
  const ForecastFrame frame = testing::synthetic_panel(200, 40);
  // The lambda builds a new model for each run, so no state carries over between pools. The
  // metadata text includes the selected order and the validation scores, so a difference in any
  // score counts as a failure even when the same order wins.
  testing::expect_same_on_any_pool([&] {
    AutoARIMAForecaster model = ok(auto_arima_config(3, 1, 2));
    EXPECT_TRUE(model.fit(frame));
    return std::pair(write_json(model.metadata()), ok(model.predict(28)));
  });
}

}  // namespace
}  // namespace velquarion
