// Competition scores: the pooled MASE scale, sMAPE / MASE / OWA with and without a baseline, the
// RMSSE scale, WRMSSE and its level average, ordered weights; each with its checks in their order,
// and the refusals of scales and scores that overflow on finite inputs.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/pool.h"
#include "core/forecasting/competition.h"
#include "forecasting_local_support.h"
#include "test_support.h"

namespace velquarion {
namespace {

using testing::error_of;
using testing::ok;

using Series = std::vector<std::vector<double>>;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(MaseScale, PooledOverSeriesLongerThanTheSeasonality) {
  // The differences at a distance of 1 are 1 and 2, and their mean is 1.5.
  EXPECT_DOUBLE_EQ(ok(mase_scale(Series{{1, 2, 4}}, 1)), 1.5);
  // Pooled: (1 + 2 + 10) / 3 terms, not the mean of the per-series scales; [7] is too short and ignored.
  EXPECT_DOUBLE_EQ(ok(mase_scale(Series{{1, 2, 4}, {7}, {0, 10}}, 1)), 13.0 / 3.0);

  // Three values with a seasonality of 3 are refused because a series must be longer than the
  // seasonality, not just as long. In the last row the two values are finite, but their difference
  // of 2e308 is not.
  const struct {
    Series series;
    std::uint64_t seasonality;
    const char* message;
  } failures[] = {
      {{{1, 2}}, 0, "competition seasonality must be positive"},
      {{}, 1, "competition MASE requires training series"},
      {{{1, 2, 4}, {kNan}}, 1, "M-competition training values must be finite"},  // also in a too-short series
      {{{1, 2, 4}}, 3, "M-competition MASE requires more training rows than the seasonality"},
      {{{5, 5, 5}}, 1, "M-competition MASE scale is zero"},
      {{{-1e308, 1e308}}, 1, "M-competition MASE scale is not finite"},
  };
  // The expected message doubles as the failure label, since the rows have no names of their own.
  for (const auto& c : failures) EXPECT_EQ(error_of(mase_scale(c.series, c.seasonality)), c.message) << c.message;
}

TEST(CompetitionMetrics, ScoresAndBaselineRatios) {
  const Series training{{1, 2, 4}};  // scale 1.5
  const std::vector<double> actuals{2.0, 4.0};
  const std::vector<double> forecasts{3.0, 1.0};
  const auto plain = ok(competition_forecast_metrics(training, actuals, forecasts, 1, std::nullopt));
  // Each pair adds 2|a − f| / (|a| + |f|): 2/5 for 2 against 3, and 6/5 for 4 against 1. The mean
  // is 0.8, so the score is a fraction and not a percentage.
  EXPECT_DOUBLE_EQ(plain.smape, (2.0 / 5.0 + 6.0 / 5.0) / 2.0);
  // The absolute errors are 1 and 3, their mean is 2, and dividing by the scale of 1.5 gives about
  // 1.33.
  EXPECT_DOUBLE_EQ(plain.mase, 2.0 / 1.5);
  // Without a baseline the ratios and the OWA stay empty, so a caller can tell "not compared" from
  // a ratio of zero.
  EXPECT_FALSE(plain.smape_ratio_to_baseline || plain.mase_ratio_to_baseline || plain.owa);

  const auto scored = ok(competition_forecast_metrics(training, actuals, forecasts, 1, CompetitionBaseline{0.4, 2.0}));
  EXPECT_DOUBLE_EQ(*scored.smape_ratio_to_baseline, plain.smape / 0.4);
  EXPECT_DOUBLE_EQ(*scored.mase_ratio_to_baseline, plain.mase / 2.0);
  // In numbers, 0.8 / 0.4 = 2 and 1.333 / 2 = 0.667, and the OWA is their plain average, 1.333.
  EXPECT_DOUBLE_EQ(*scored.owa, 0.5 * (plain.smape / 0.4 + plain.mase / 2.0));

  // A zero baseline divides by 1e-12; −0.0 is accepted.
  const auto zero = ok(competition_forecast_metrics(training, actuals, forecasts, 1, CompetitionBaseline{0.0, -0.0}));
  // The small divisor keeps the ratio finite, here 0.8 / 1e-12 = 8e11, where a true division by
  // zero would give infinity.
  EXPECT_EQ(*zero.smape_ratio_to_baseline, plain.smape / 1e-12);
  // No pair with |a| + |f| > 0: sMAPE 0.
  const auto zeros = ok(competition_forecast_metrics(training, std::vector<double>{0, 0}, std::vector<double>{0, 0}, 1,
                                                     std::nullopt));
  // Both sides of the pair are zero, so the usual quotient would be 0 / 0. It counts as no error
  // and does not turn the score into NaN.
  EXPECT_EQ(zeros.smape, 0.0);
  EXPECT_EQ(zeros.mase, 0.0);
  // Values near the top of the range keep an exact sMAPE.
  const auto huge = ok(competition_forecast_metrics(Series{{0, 1e300}}, std::vector<double>{1e308},
                                                    std::vector<double>{1.5e308}, 1, std::nullopt));
  // The sum |a| + |f| is 2.5e308 and overflows if formed directly, which would make the score 0.
  // The true value is 2 × 0.5 / 2.5 = 0.4.
  EXPECT_DOUBLE_EQ(huge.smape, 0.4);
  // A mean error of 2e308, past the range, over a scale of 1.5: the MASE is taken from the halves.
  const auto far = ok(competition_forecast_metrics(Series{{1, 2, 4}}, std::vector<double>{-1e308},
                                                   std::vector<double>{1e308}, 1, std::nullopt));
  // The final value of about 1.33e308 does fit in a double. Only the intermediate error overflows,
  // so testing that error for infinity and refusing it would be too strict.
  EXPECT_DOUBLE_EQ(far.mase, 2.0 * (1e308 / 1.5));
}

TEST(CompetitionMetrics, ChecksInOrder) {
  const Series training{{1, 2, 4}};
  const std::vector<double> one{1.0};
  // The early rows carry later faults as well, which is what pins the order: the first has no data
  // at all and still reports the seasonality. Training is looked at only after the actuals and
  // forecasts pass, and the baseline only after the scale. The final row has a MASE of 1e-3 /
  // 1e-300 = 1e297, still finite, and only dividing that by 1e-12 overflows.
  const struct {
    Series training;
    std::vector<double> actuals;
    std::vector<double> forecasts;
    std::uint64_t seasonality;
    std::optional<CompetitionBaseline> baseline;
    const char* message;
  } cases[] = {
      {{}, {}, {}, 0, std::nullopt, "competition seasonality must be positive"},
      {{}, {}, {}, 1, std::nullopt, "competition metrics require at least one actual value"},
      {{}, {1.0}, {1.0, 2.0}, 1, std::nullopt, "competition actual and forecast lengths must match"},
      {{}, {kNan}, {1.0}, 1, std::nullopt, "competition actual and forecast values must be finite"},
      {{}, {1.0}, {kInf}, 1, std::nullopt, "competition actual and forecast values must be finite"},
      {{}, {1.0}, {1.0}, 1, std::nullopt, "competition MASE requires training series"},
      {{{3, 3}}, {1.0}, {1.0}, 1, std::nullopt, "M-competition MASE scale is zero"},
      {training, {1.0}, {2.0}, 1, CompetitionBaseline{-1.0, 1.0}, "competition baseline metrics must be finite and non-negative"},
      {training, {1.0}, {2.0}, 1, CompetitionBaseline{1.0, kInf}, "competition baseline metrics must be finite and non-negative"},
      // Overflow on finite inputs: the mean absolute error, then a ratio to a zero baseline.
      {{{0, 1}}, {-1e308}, {1e308}, 1, std::nullopt, "competition MASE is not finite"},
      {{{0, 1e-300}}, {0.0}, {1e-3}, 1, CompetitionBaseline{1.0, 0.0}, "competition ratios to the baseline are not finite"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(competition_forecast_metrics(c.training, c.actuals, c.forecasts, c.seasonality, c.baseline)),
              c.message);
  }
}

TEST(SeasonalDifferenceScale, MeanSquaredDifference) {
  // The squared differences are 1 and 4, with a mean of 2.5. This scale squares its differences,
  // while the MASE scale above takes absolute ones.
  EXPECT_DOUBLE_EQ(ok(seasonal_difference_scale(std::vector<double>{1, 2, 4}, 1)), 2.5);
  // The difference of 1e200 is finite but its square is not, so a finite history can still have no
  // usable scale. A history exactly as long as the period is refused too.
  const struct {
    std::vector<double> values;
    std::uint64_t period;
    const char* message;
  } failures[] = {
      {{1, 2}, 0, "RMSSE seasonal_period must be positive"},
      {{1, 2, 4}, 3, "RMSSE training history must be longer than seasonal_period"},
      {{1, kNan, 4}, 1, "RMSSE training values must be finite"},
      {{5, 5, 5}, 1, "RMSSE scale is zero"},
      {{0, 1e200}, 1, "RMSSE scale is not finite"},
  };
  for (const auto& c : failures) EXPECT_EQ(error_of(seasonal_difference_scale(c.values, c.period)), c.message);
}

// The fixed history 1, 2, 4 has a scale of 2.5 at period 1, and the default forecast misses by 1.
// Unless a test passes other values, the series has a squared error of 1 and an RMSSE of √(1 /
// 2.5).
WrmsseSeries wseries(std::string id, double weight, std::vector<double> actual = {5.0},
                     std::vector<double> forecast = {4.0}) {
  return {std::move(id), {1.0, 2.0, 4.0}, std::move(actual), std::move(forecast), weight};
}

TEST(Wrmsse, WeightsScalesAndContributions) {
  const auto one = ok(wrmsse(std::vector<WrmsseSeries>{wseries("a", 2.0)}, 1));
  ASSERT_EQ(one.series.size(), 1u);
  // With one series the weight of 2 becomes a share of 1, so the contribution equals the RMSSE.
  EXPECT_EQ(one.series[0], (SeriesWrmsseRow{"a", 2.0, 1.0, 2.5, std::sqrt(1.0 / 2.5), std::sqrt(1.0 / 2.5)}));
  EXPECT_EQ(one.wrmsse, 0.6324555320336759);

  // Weights 1 and 3 become shares of 1/4 and 3/4. Series b misses by 0 and 2, so its mean squared
  // error is 2. The total is 0.25 × 0.632 + 0.75 × 0.894, about 0.829.
  const auto two = ok(wrmsse(std::vector<WrmsseSeries>{wseries("a", 1.0), wseries("b", 3.0, {5.0, 5.0}, {5.0, 3.0})}, 1));
  EXPECT_EQ(two.series[0].normalized_weight, 0.25);
  EXPECT_EQ(two.series[1].normalized_weight, 0.75);
  EXPECT_DOUBLE_EQ(two.series[1].rmsse, std::sqrt(2.0 / 2.5));
  // Exact equality holds because the total is the sum of the reported contributions, not a
  // separately computed figure.
  EXPECT_EQ(two.wrmsse, two.series[0].contribution + two.series[1].contribution);
}

TEST(Wrmsse, ChecksInOrder) {
  // The id, the values and the weight of this series are all valid, so the row reaches the check
  // on its history.
  WrmsseSeries short_history = wseries("a", 1.0);
  short_history.training = {1.0};
  WrmsseSeries huge_error = wseries("big", 1.0, {-1e308}, {1e308});
  // An id made of spaces and tabs counts as empty, yet ' a' is a valid id and is quoted with its
  // space. A single weight of 0 passes the check on each weight and fails only on the total.
  const struct {
    std::vector<WrmsseSeries> series;
    std::uint64_t period;
    const char* message;
  } cases[] = {
      {{}, 1, "WRMSSE requires at least one series"},
      {{wseries("a", 1.0)}, 0, "WRMSSE seasonal_period must be positive"},
      {{wseries(" \t", 1.0)}, 1, "WRMSSE series ids must be non-empty"},
      {{wseries("a", 1.0, {}, {})}, 1, "WRMSSE actual values must contain at least one horizon"},
      {{wseries(" a", 1.0, {1.0}, {1.0, 2.0})}, 1, "WRMSSE actual and forecast lengths differ for series ' a'"},
      {{wseries("a", 1.0, {kNan}, {1.0})}, 1, "WRMSSE actual and forecast values must be finite"},
      {{wseries("a", -1.0)}, 1, "WRMSSE weights must be finite and non-negative"},
      {{short_history}, 1, "RMSSE training history must be longer than seasonal_period"},
      {{wseries("a", 0.0)}, 1, "WRMSSE weights must sum to a positive value"},
      {{huge_error}, 1, "WRMSSE scaled error is not finite for series 'big'"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(wrmsse(c.series, c.period)), c.message);
  // Negative zero is not less than zero, so it passes as a weight of nothing. The other series
  // supplies the positive total.
  EXPECT_TRUE(wrmsse(std::vector<WrmsseSeries>{wseries("a", -0.0), wseries("b", 1.0)}, 1).has_value());
  // Weights whose total passes the float range keep their shares.
  const auto huge = ok(wrmsse(std::vector<WrmsseSeries>{wseries("a", 1e308), wseries("b", 1e308), wseries("c", 0.0)}, 1));
  // The plain sum of 2e308 is infinite, and dividing by it would turn each share into 0.
  EXPECT_EQ(huge.series[0].normalized_weight, 0.5);
  EXPECT_EQ(huge.series[1].normalized_weight, 0.5);
  EXPECT_EQ(huge.series[2].normalized_weight, 0.0);
}

TEST(Wrmsse, FirstFailingSeriesInInputOrderOnAnyPool) {
  std::vector<WrmsseSeries> series;
  for (int i = 0; i < 200; ++i) series.push_back(wseries(std::string("s").append(std::to_string(i)), 1.0));
  // Two series are broken in different ways. Series 40 has to win although 150 is set first here,
  // and a pool that reported whichever failure finished first could give either message.
  series[150].weight = -1.0;
  series[40].actual = {};
  testing::expect_same_on_any_pool([&] { return error_of(wrmsse(series, 1)); });
  // Agreement between pools would also hold if series 150 were always reported, so the expected
  // message is stated as well.
  EXPECT_EQ(error_of(wrmsse(series, 1)), "WRMSSE actual values must contain at least one horizon");
}

TEST(AggregateEqualLevelWrmsse, EqualWeights) {
  const auto out = ok(aggregate_equal_level_wrmsse(std::vector<std::pair<std::string, double>>{{"total", 0.5}, {" ", 1.5}}));
  // Two levels get a weight of 1/2 each, so the contributions are 0.25 and 0.75. A level name of
  // one space is accepted here, while a blank series id is refused by wrmsse above; only a truly
  // empty name fails.
  EXPECT_EQ(out.levels, (std::vector<LevelWrmsseRow>{{"total", 0.5, 0.5, 0.25}, {" ", 0.5, 1.5, 0.75}}));
  EXPECT_EQ(out.wrmsse, 1.0);
  using Levels = std::vector<std::pair<std::string, double>>;
  EXPECT_EQ(error_of(aggregate_equal_level_wrmsse(Levels{})), "aggregate WRMSSE requires at least one hierarchy level");
  EXPECT_EQ(error_of(aggregate_equal_level_wrmsse(Levels{{"a", 1.0}, {"", 1.0}})), "hierarchy level names must be non-empty");
  for (double bad : {-1.0, kNan, kInf}) {
    EXPECT_EQ(error_of(aggregate_equal_level_wrmsse(Levels{{"a", bad}})),
              "hierarchy level WRMSSE values must be finite and non-negative");
  }
  // As with the series weights, negative zero counts as non-negative.
  EXPECT_TRUE(aggregate_equal_level_wrmsse(Levels{{"a", -0.0}}).has_value());
  // Eleven contributions of the largest float over 11 sum past the top in order, not exactly.
  const double top = std::numeric_limits<double>::max();
  // The mean of equal values can never exceed them, so the result must be the largest double
  // itself and not infinity.
  EXPECT_EQ(ok(aggregate_equal_level_wrmsse(Levels(11, {"a", top}))).wrmsse, top);
}

TEST(OrderedNonnegativeWeights, ClampedOrFlat) {
  using Raw = std::vector<std::pair<std::string, double>>;
  using Out = std::vector<std::pair<std::string, double>>;
  const std::vector<std::string> ids{"a", "b", "c"};
  // The output follows the order of the ids, not of the raw weights. The negative weight for b
  // becomes 0, and c, which has no entry, also gets 0.
  EXPECT_EQ(ok(ordered_nonnegative_weights(ids, Raw{{"a", 2.0}, {"b", -1.0}})), (Out{{"a", 2.0}, {"b", 0.0}, {"c", 0.0}}));
  // Once clamped, no weight is positive, so all ids get 1. Leaving them at 0 would give a caller
  // nothing to divide by. An empty list of weights ends the same way.
  EXPECT_EQ(ok(ordered_nonnegative_weights(ids, Raw{{"a", -1.0}})), (Out{{"a", 1.0}, {"b", 1.0}, {"c", 1.0}}));
  EXPECT_EQ(ok(ordered_nonnegative_weights(ids, Raw{})), (Out{{"a", 1.0}, {"b", 1.0}, {"c", 1.0}}));
  // The later entry of an id wins; ids without a listed place are allowed; weights are not divided.
  EXPECT_EQ(ok(ordered_nonnegative_weights(ids, Raw{{"c", 5.0}, {"z", 9.0}, {"c", 3.0}})),
            (Out{{"a", 0.0}, {"b", 0.0}, {"c", 3.0}}));

  EXPECT_EQ(error_of(ordered_nonnegative_weights({}, Raw{})), "ordered weights require at least one id");
  // Raw entries are checked even when no listed id uses them: the blank id is refused, while an
  // unknown but non-blank one such as z above is ignored.
  EXPECT_EQ(error_of(ordered_nonnegative_weights(ids, Raw{{"a", 1.0}, {" ", 1.0}})), "ordered weight ids must be non-empty");
  EXPECT_EQ(error_of(ordered_nonnegative_weights(ids, Raw{{"a", kInf}})), "ordered weights must be finite");
}

}  // namespace
}  // namespace velquarion
