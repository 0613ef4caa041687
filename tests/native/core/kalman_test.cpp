// The Kalman filters: worked small series, check order and messages, covariance repair, smoother
// ends, diagnostics of degenerate series, and the forecast rows with their variance repair.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/utilities/kalman.h"

namespace velquarion {
namespace {

// Pins the numeric behaviour and the error texts of the local level and local linear trend filters
// on series small enough to work by hand. Expected values are mostly compared exactly, because the
// inputs make the arithmetic reproducible, and tolerances appear where a fit is only approximate.
// Failures go through message_of, which turns a refused result into its text, so inputs with two
// faults also fix which check runs first. The later tests feed hand-made covariances to the repair
// step and to the forecast rows, which must clamp rounding noise but refuse real negatives.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A result that unexpectedly succeeds records a failure and yields an empty string, so error() is
// never read on a success and the test carries on.
template <class T>
std::string message_of(const Result<T, CoreError>& r) {
  EXPECT_FALSE(r.has_value());
  return r ? "" : r.error().message();
}

TEST(LocalLevelKalman, OneAndTwoValues) {
  // A single value leaves nothing to predict: it becomes the level itself, with the observation
  // variance 2.0 as its variance, and no estimate is produced.
  const auto one = local_level_kalman_filter(std::vector<double>{3.0}, 0.5, 2.0);
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->estimates.empty());
  ASSERT_EQ(one->smoothed_states.size(), 1u);
  EXPECT_EQ(one->smoothed_states[0].level, 3.0);
  EXPECT_EQ(one->smoothed_states[0].variance, 2.0);
  EXPECT_EQ(one->final_state.level, 3.0);
  EXPECT_EQ(one->final_state.variance, 2.0);
  const auto& d = one->diagnostics;
  EXPECT_EQ(d.log_likelihood, 0.0);
  // The log-likelihood is 0 here, so the 4.0 is purely the penalty of 2 for each of two
  // parameters.
  EXPECT_EQ(d.aic, 4.0);
  // With no innovations these measures have no value, and NaN keeps that apart from a perfect
  // score of 0.
  for (double v : {d.bic, d.mse, d.rmse, d.mae, d.mean_standardized_innovation, d.max_abs_standardized_innovation})
    EXPECT_TRUE(std::isnan(v));

  // Both variances are exact in binary, so the sums below are too: prior variance 2.5, innovation
  // variance 4.5, gain 2.5 / 4.5. The innovation is 4 - 1 = 3, which gives the 9.0 in the
  // likelihood.
  const double q = 0.5, r = 2.0;
  const auto two = local_level_kalman_filter(std::vector<double>{1.0, 4.0}, q, r);
  ASSERT_TRUE(two);
  const auto& e = two->estimates.at(0);
  EXPECT_EQ(e.step, 1u);
  EXPECT_EQ(e.prior_variance, r + q);
  EXPECT_EQ(e.innovation_variance, q + 2 * r);
  EXPECT_EQ(e.gain, (r + q) / (q + 2 * r));
  EXPECT_EQ(e.log_likelihood, -0.5 * (1.8378770664093453 + std::log(q + 2 * r) + 9.0 / (q + 2 * r)));
  // The last smoothed state is the last filtered one; smoothing shrinks the earlier variance.
  EXPECT_EQ(two->smoothed_states[1].level, e.level);
  EXPECT_EQ(two->final_state.variance, e.variance);
  EXPECT_LT(two->smoothed_states[0].variance, r);
}

TEST(LocalLinearTrendKalman, TwoValuesAndSmoother) {
  const LocalLinearTrendKalmanConfig config{0.3, 0.1, 2.0};
  EXPECT_EQ(message_of(local_linear_trend_kalman_filter(std::vector<double>{1.0}, config)),
            "local linear kalman filter requires at least two observations");
  const auto two = local_linear_trend_kalman_filter(std::vector<double>{1.0, 2.0}, config);
  ASSERT_TRUE(two);
  // The expected entries are those of a starting covariance with 2 on both diagonal places and 0
  // elsewhere, moved one step by adding the trend to the level: 2 + 2 + 0.3 = 4.3 for the level
  // and 2 + 0.1 for the trend. Adding the observation variance to 4.3 gives the innovation
  // variance 6.3.
  const auto& p = two->estimates.at(0).prior_covariance;
  EXPECT_EQ(p.c00, 2 * 2.0 + 0.3);
  EXPECT_EQ(p.c01, 2.0);
  EXPECT_EQ(p.c10, 2.0);
  EXPECT_EQ(p.c11, 2.0 + 0.1);
  EXPECT_EQ(two->estimates[0].innovation_variance, 0.3 + 3 * 2.0);

  std::vector<double> series;
  // A line of slope 0.5 with a sine ripple, so the smoothed trend in the middle of the series has
  // a known value to come near.
  for (int t = 0; t < 40; ++t) series.push_back(0.5 * t + std::sin(1.3 * t));
  const auto fit = local_linear_trend_kalman_filter(series, config);
  ASSERT_TRUE(fit);
  const auto& last = fit->smoothed_states.back();
  EXPECT_EQ(last.level, fit->estimates.back().level);
  EXPECT_EQ(fit->final_state.trend, fit->estimates.back().trend);
  EXPECT_EQ(fit->final_covariance.c01, fit->estimates.back().covariance.c01);
  for (const auto& s : fit->smoothed_states) {
    // Exact equality is intended: the smoother has to return covariances whose two off-diagonal
    // entries are identical, not merely close.
    EXPECT_EQ(s.covariance.c01, s.covariance.c10);
    EXPECT_GE(s.covariance.c00, 0.0);
  }
  EXPECT_NEAR(fit->smoothed_states[20].trend, 0.5, 0.3);
  // The first of the 40 values starts the state and is not scored.
  EXPECT_EQ(fit->diagnostics.fitted_count, 39u);
}

TEST(Kalman, CheckOrderAndMessages) {
  // Two faults at once: the zero variance is reported before the NaN observation is looked at.
  EXPECT_EQ(message_of(local_level_kalman_filter(std::vector<double>{kNaN}, 1.0, 0.0)),
            "observation_variance must be positive and finite");
  EXPECT_EQ(message_of(local_level_kalman_filter({}, 1.0, 1.0)),
            "local level kalman filter requires at least one observation");
  EXPECT_EQ(message_of(local_level_kalman_filter(std::vector<double>{kNaN, 1}, 1.0, 1.0)),
            "kalman observation at index 0 must be finite");
  EXPECT_EQ(message_of(local_linear_trend_kalman_filter(std::vector<double>{1, 2, 3, kNaN}, {1, 1, 1})),
            "kalman observation at index 3 must be finite");
  // Negative zero is not greater than zero, so it is refused like any other non-positive variance.
  EXPECT_EQ(message_of(kalman_config_from_values(1, -0.0, 1)), "trend_process_variance must be positive and finite");
  // Huge variances overflow the innovation variance.
  EXPECT_EQ(message_of(local_level_kalman_filter(std::vector<double>{1, 2}, 1.7e308, 1.7e308)),
            "local level kalman innovation variance is not positive");
}

TEST(Kalman, ConstantSeriesDiagnostics) {
  // Every innovation is exactly 0 on a constant series, so the error measures can be compared
  // without a tolerance.
  const auto fit = local_level_kalman_filter(std::vector<double>(10, 5.0), 0.1, 1.0);
  ASSERT_TRUE(fit);
  EXPECT_EQ(fit->diagnostics.mse, 0.0);
  EXPECT_EQ(fit->diagnostics.mae, 0.0);
  EXPECT_EQ(fit->diagnostics.max_abs_standardized_innovation, 0.0);
  // Ten values give nine innovations, and it is the nine that enters the logarithm.
  EXPECT_EQ(fit->diagnostics.bic, 2.0 * std::log(9.0) - 2.0 * fit->log_likelihood);
}

TEST(Kalman, CovarianceRepair) {
  // A difference of 1e-15 between the off-diagonal entries counts as rounding: both become their
  // mean. The 0.5 against 0.4 in the table below is too far apart and is refused.
  const auto averaged = validate_covariance({1, 0.5, 0.5 + 1e-15, 1}, "m");
  ASSERT_TRUE(averaged);
  EXPECT_EQ(averaged->c01, (0.5 + (0.5 + 1e-15)) / 2);
  EXPECT_EQ(averaged->c01, averaged->c10);
  // A diagonal entry of -1e-20 is raised to 0, while -0.5 below is an error.
  EXPECT_EQ(validate_covariance({-1e-20, 0, 0, 1}, "m")->c00, 0.0);
  struct Case {
    Covariance2 m;
    const char* message;
  };
  // In the last case each entry is acceptable alone, but the determinant is 1 - 4 = -3.
  const Case cases[] = {
      {{1, kNaN, 0, 1}, "m must be finite"},
      {{1, 0.5, 0.4, 1}, "m must be symmetric"},
      {{-0.5, 0, 0, 1}, "m is negative (-0.5); covariance inputs are invalid or numerically unstable"},
      {{1, 2, 2, 1}, "m must be positive semidefinite"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(validate_covariance(c.m, "m")), c.message);
}

TEST(KalmanForecast, PointForecastsAndChecks) {
  // The first forecast is already one step ahead: 10 + 2 = 12, not 10.
  EXPECT_EQ(*kalman_forecast(3, 10, 2), (std::vector<double>{12, 14, 16}));
  EXPECT_EQ(*local_level_kalman_forecast(2, 10), (std::vector<double>{10, 10}));
  EXPECT_EQ(message_of(kalman_forecast(0, 1, 1)), "kalman forecast horizon must be positive");
  EXPECT_EQ(message_of(local_level_kalman_forecast(0, 1)), "local level kalman forecast horizon must be positive");
  EXPECT_EQ(message_of(local_level_kalman_forecast(1, kNaN)), "local level kalman final level must be finite");
  EXPECT_EQ(message_of(kalman_forecast(1, 1, kNaN)), "kalman forecast state must be finite");
  // A horizon that cannot be allocated is refused before anything is sized.
  const std::size_t huge = std::numeric_limits<std::size_t>::max();
  for (const auto& message : {message_of(kalman_forecast(huge, 1, 1)), message_of(local_level_kalman_forecast(huge, 1)),
                              message_of(kalman_forecast_with_intervals({}, {1, 1, 1}, huge, 0, 0, 1)),
                              message_of(local_level_kalman_forecast_with_intervals(huge, 0, 0, 1, 1, 1))}) {
    EXPECT_EQ(message, "kalman forecast horizon 18446744073709551615 exceeds the largest supported horizon 16777216");
  }
}

TEST(KalmanForecast, IntervalRows) {
  const LocalLinearTrendKalmanConfig ones{1, 1, 1};
  // Starting from no uncertainty, the level variance grows 1, 3, 8 because the trend's own
  // variance feeds into it; the observation variance adds 1 to each, giving 2, 4, 9. At step 2 the
  // centre is 2 and the half-width is 2 * sqrt(4) = 4, hence -2 and 6.
  const auto rows = kalman_forecast_with_intervals({0, 0, 0, 0}, ones, 3, 0.0, 1.0, 2.0);
  ASSERT_TRUE(rows);
  EXPECT_EQ((*rows)[0].variance, 2.0);
  EXPECT_EQ((*rows)[1].variance, 4.0);
  EXPECT_EQ((*rows)[1].lower, -2.0);
  EXPECT_EQ((*rows)[1].upper, 6.0);
  EXPECT_EQ((*rows)[2].variance, 9.0);
  EXPECT_EQ((*rows)[2].step, 3u);
  // The state variance is judged before the observation variance is added: -2 + 1 = -1 is refused,
  // although adding 1 more would hide it as 0.
  EXPECT_EQ(message_of(build_kalman_trend_forecast_rows(1, 0, 0, {-2, 0, 0, 0}, 1, 1, 1, 1)),
            "kalman forecast state variance is negative (-1); covariance inputs are invalid or numerically unstable");
  // Here 1 - 2 * 0.5000000000000001 is about -2e-16, which is rounding noise. It becomes 0, so
  // just the observation variance 0.5 remains.
  const auto clamped = build_kalman_trend_forecast_rows(1, 0, 0, {1, -0.5000000000000001, -0.5000000000000001, 0}, 1e-300, 1, 0.5, 1);
  ASSERT_TRUE(clamped);
  EXPECT_EQ((*clamped)[0].variance, 0.5);

  // The variances are 1.75, 2.0 and 2.25. An interval_z of negative zero is accepted, and both
  // bounds then fall on the level.
  const auto level = local_level_kalman_forecast_with_intervals(3, 5.0, 0.5, 0.25, 1.0, -0.0);
  ASSERT_TRUE(level);
  for (std::size_t h = 0; h < 3; ++h) {
    EXPECT_EQ((*level)[h].variance, static_cast<double>(h + 1) * 0.25 + 0.5 + 1.0);
    EXPECT_EQ((*level)[h].lower, 5.0);
    EXPECT_EQ((*level)[h].upper, 5.0);
  }
  EXPECT_EQ(message_of(local_level_kalman_forecast_with_intervals(3, 5.0, 0.5, 0.25, 1.0, -1.0)),
            "kalman forecast interval_z must be finite and non-negative");
  EXPECT_EQ(message_of(local_level_kalman_forecast_with_intervals(3, 5.0, -0.5, 0.25, 1.0, 1.0)),
            "local level kalman final state must be finite with non-negative variance");
  EXPECT_EQ(message_of(kalman_forecast_with_intervals({1, 0, 0, 1}, ones, 2, kNaN, 0, 1)),
            "kalman final state must be finite");
  EXPECT_EQ(message_of(kalman_forecast_with_intervals({1, 2, 2, 1}, ones, 2, 0, 0, 1)),
            "kalman final covariance must be positive semidefinite");
}

}  // namespace
}  // namespace velquarion
