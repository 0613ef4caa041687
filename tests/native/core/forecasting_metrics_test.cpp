// Forecast accuracy metrics: the one-to-one join and its failures in their order, the six measures
// with their zero rules, the overflow-free sMAPE term, and the pooled seasonal scale of MASE.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/forecasting/metrics.h"
#include "test_support.h"

namespace velquarion {
namespace {

using testing::error_of;
using testing::ok;

// Checks the accuracy metrics from the join of forecasts with actuals up to the scaled error MASE.
// The small builders turn pairs of day and value into predictions and actuals that share a series,
// a horizon of 1 and a day in March 2024, so a test controls matching through the day and series
// alone. The evaluation joins both lists on series, timestamp and horizon, then averages over the
// pairs, and training actuals come into play when a seasonality is given. Failing inputs are told
// apart by their message.
Timestamp day(std::uint32_t d) { return *Timestamp::from_date(2024, 3, d); }

ForecastResult forecast_of(std::vector<std::pair<std::uint32_t, double>> means, std::string series = "s",
                           std::string model = "m") {
  ForecastResult result;
  for (const auto& [d, mean] : means) result.predictions.push_back({series, day(d), 1, model, mean});
  return result;
}

std::vector<ForecastActual> actuals_of(std::vector<std::pair<std::uint32_t, double>> values, std::string series = "s") {
  std::vector<ForecastActual> out;
  for (const auto& [d, value] : values) out.push_back({series, day(d), 1, value});
  return out;
}

TEST(ForecastMetrics, SixMeasures) {
  // The errors, forecast minus actual, are 1 and −3. That gives MAE 4 / 2, a mean square of 10 / 2
  // and a bias of −2 / 2. The normalized RMSE divides by the mean actual, 3, and WAPE by the
  // summed actuals, 6. No seasonality is passed, so MASE stays empty.
  const auto m = ok(evaluate_forecast_metrics(forecast_of({{1, 3.0}, {2, 1.0}}), actuals_of({{1, 2.0}, {2, 4.0}}), {},
                                              std::nullopt));
  EXPECT_DOUBLE_EQ(m.mae, 2.0);
  EXPECT_DOUBLE_EQ(m.rmse, std::sqrt(5.0));
  EXPECT_DOUBLE_EQ(m.normalized_rmse, std::sqrt(5.0) / 3.0);
  EXPECT_DOUBLE_EQ(m.wape, 4.0 / 6.0);
  EXPECT_DOUBLE_EQ(m.smape, (2.0 / 5.0 + 6.0 / 5.0) / 2.0);
  EXPECT_DOUBLE_EQ(m.bias, -1.0);
  EXPECT_FALSE(m.mase);

  const auto exact_zero = ok(evaluate_forecast_metrics(forecast_of({{1, 0.0}}), actuals_of({{1, 0.0}}), {}, std::nullopt));
  EXPECT_EQ(exact_zero, ForecastMetricSet{});
  const auto off_zero = ok(evaluate_forecast_metrics(forecast_of({{1, 0.5}, {2, 0.0}}), actuals_of({{1, 0.0}, {2, 0.0}}),
                                                     {}, std::nullopt));
  // With actuals of zero the normalizing divisor is held at 1e-12, so the result is huge but
  // finite. WAPE follows another rule and becomes 0 even though the absolute error is 0.5.
  EXPECT_EQ(off_zero.normalized_rmse, off_zero.rmse / 1e-12);
  EXPECT_EQ(off_zero.wape, 0.0);
  EXPECT_EQ(off_zero.smape, 2.0);  // the pair 0 and 0 is not counted
}

TEST(ForecastMetrics, SymmetricTermWithoutOverflow) {
  // The plain denominator 1.5e308 + 1e308 exceeds the double range and would turn the term into 0.
  // The true value is 2 × 0.5 / 2.5 = 0.4. In the next line the difference overflows as well.
  EXPECT_DOUBLE_EQ(symmetric_absolute_percentage_term(1.5e308, 1e308), 0.4);
  EXPECT_DOUBLE_EQ(symmetric_absolute_percentage_term(1.7e308, -1.7e308), 2.0);
  EXPECT_DOUBLE_EQ(symmetric_absolute_percentage_term(-1e308, 0.0), 2.0);  // only the doubled error overflows
  // Exact equality is intended: for ordinary values the guard against overflow must give the same
  // bits as the plain formula.
  for (const auto& [f, a] : std::vector<std::pair<double, double>>{{0.1, 0.3}, {3.0, 7.0}, {-2.5, 1e-300}}) {
    EXPECT_EQ(symmetric_absolute_percentage_term(f, a), 2.0 * std::abs(f - a) / (std::abs(f) + std::abs(a)));
  }
  const auto m = ok(evaluate_forecast_metrics(forecast_of({{1, 1.5e308}}), actuals_of({{1, 1e308}}), {}, std::nullopt));
  EXPECT_DOUBLE_EQ(m.smape, 0.4);
}

TEST(ForecastMetrics, JoinFailuresInTheirOrder) {
  ForecastResult two_models = forecast_of({{1, 1.0}});
  // The model is not part of the join key, so this second prediction collides with the first
  // although its model differs.
  two_models.predictions.push_back({"s", day(1), 1, "other", 2.0});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* why;
    ForecastResult forecast;
    std::vector<ForecastActual> actuals;
    const char* message;
  } cases[] = {
      {"no actuals before anything else", two_models, {}, "forecast metrics require at least one actual value"},
      {"two models for one key", two_models, actuals_of({{1, 1.0}}),
       "duplicate forecast for series s, timestamp 2024-03-01 00:00:00, horizon 1"},
      {"a non-finite value before a later duplicate", forecast_of({{1, 1.0}, {2, 1.0}}),
       actuals_of({{1, 1.0}, {2, nan}, {1, 1.0}}), "actual forecast values must be finite"},
      {"a duplicate actual", forecast_of({{1, 1.0}, {2, 1.0}}), actuals_of({{1, 1.0}, {1, 2.0}}),
       "duplicate actual for series s, timestamp 2024-03-01 00:00:00, horizon 1"},
      {"an actual without forecast", forecast_of({{1, 1.0}}), actuals_of({{1, 1.0}, {3, 1.0}}),
       "missing forecast for series s, timestamp 2024-03-03 00:00:00, horizon 1"},
      {"the first unmatched prediction in result order", forecast_of({{1, 1.0}, {2, 1.0}, {3, 1.0}, {4, 1.0}}),
       actuals_of({{4, 1.0}, {1, 1.0}}), "forecast has no matching actual for series s, timestamp 2024-03-02 00:00:00, horizon 1"},
  };
  // Several rows break two rules at once to fix the order. Actuals are scanned one by one, so the
  // NaN in second place is reported before the duplicate in third. In the last row days 2 and 3
  // are both unmatched, and day 2 comes first in the result.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(evaluate_forecast_metrics(c.forecast, c.actuals, {}, std::nullopt)), c.message) << c.why;
  }
}

TEST(ForecastMetrics, SeasonalScale) {
  // The single error is 7 − 2 = 5, so each MASE below is 5 divided by the scale taken from the
  // training rows.
  const ForecastResult forecast = forecast_of({{10, 7.0}});
  const auto actual = actuals_of({{10, 2.0}});
  const auto mase = [&](std::vector<ForecastActual> training, std::optional<std::uint64_t> season) {
    return evaluate_forecast_metrics(forecast, actual, training, season);
  };
  // The lag-1 differences are 2 and 3, with a mean of 2.5.
  EXPECT_EQ(*ok(mase(actuals_of({{1, 1.0}, {2, 3.0}, {3, 6.0}}), 1)).mase, 5.0 / 2.5);
  // Out of timestamp order, a second short series and another long one pooled in.
  auto pooled = actuals_of({{3, 6.0}, {1, 1.0}, {2, 3.0}});
  for (const auto& a : actuals_of({{1, 100.0}}, "short")) pooled.push_back(a);
  for (const auto& a : actuals_of({{1, 0.0}, {2, 4.0}}, "a")) pooled.push_back(a);
  // The rows of "s" must be sorted by time first: taken as listed, 6, 1, 3 would give differences
  // 5 and 2. "short" has one row and adds no difference, without failing the call. Differences are
  // pooled over the series, not averaged per series.
  EXPECT_EQ(*ok(mase(pooled, 1)).mase, 5.0 / ((4.0 + 2.0 + 3.0) / 3.0));

  const double inf = std::numeric_limits<double>::infinity();
  // Without a seasonality the training rows are not examined, so the infinity goes unreported.
  EXPECT_FALSE(ok(mase(actuals_of({{1, inf}}), std::nullopt)).mase);
  EXPECT_EQ(error_of(mase(actuals_of({{1, 1.0}, {2, 3.0}}), 0)), "MASE seasonality must be positive");
  EXPECT_EQ(error_of(mase({}, 1)), "MASE requires training actuals");
  EXPECT_EQ(error_of(mase(actuals_of({{1, 1.0}, {2, inf}}), 1)), "training actual values must be finite");
  // Two rows at lag 2 leave no pair to compare; at least season + 1 rows are needed.
  EXPECT_EQ(error_of(mase(actuals_of({{1, 1.0}, {2, 3.0}}), 2)), "MASE requires more training rows than the seasonality");
  EXPECT_EQ(error_of(mase(actuals_of({{1, 4.0}, {2, 4.0}, {3, 4.0}}), 1)), "MASE scale must be non-zero");
  // A difference past the float range among others averages to a finite scale; alone it does not.
  EXPECT_EQ(*ok(mase(actuals_of({{1, 1e308}, {2, -1e308}, {3, 0.0}}), 1)).mase, 5.0 / 1.5e308);
  // The one difference is 2e308, past the double maximum of about 1.8e308. Above, the differences
  // 2e308 and 1e308 average to 1.5e308, which fits.
  EXPECT_EQ(error_of(mase(actuals_of({{1, 1e308}, {2, -1e308}}), 1)),
            "MASE scale is not finite: the training actuals' differences overflow");
  // Comparing the row count with season + 1 would wrap to 0 here and accept the input.
  EXPECT_EQ(error_of(mase(actuals_of({{1, 1.0}, {2, 3.0}}), std::numeric_limits<std::uint64_t>::max())),
            "MASE requires more training rows than the seasonality");
}

}  // namespace
}  // namespace velquarion
