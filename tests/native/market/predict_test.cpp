// Prediction: its refusals in order, the structural recursion and the heads' widening on a
// hand-made state, the software device against the CPU; the holdout plan and the multiplier.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "market/predict.h"
#include "support.h"

namespace velquarion {
namespace {

using testing::display_of;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::string kPrefix = "invalid graph temporal frame: ";

// Several calls break more than one rule, and the message that comes out shows which check runs
// first. An unfitted model asked for horizon 0, for instance, reports the missing fit.
TEST(MarketPredict, RefusalsInOrder) {
  const auto unfitted = market_forecaster_new({}).value();
  EXPECT_EQ(display_of(market_predict(unfitted, 0, std::nullopt)), "model must be fit before prediction");
  auto f = testing::hand_forecaster();
  f.calendar_width = 1;
  // The lambda holds the forecaster by reference, so later edits to its backend, history and
  // timestamps take effect in the next call.
  const auto refused = [&](std::uint64_t horizon, std::optional<GeoStRows> calendar) {
    return display_of(market_predict(f, horizon, calendar));
  };
  EXPECT_EQ(refused(0, GeoStRows{{kNaN}}), kPrefix + "forecast horizon must be positive");
  // The calendar is absent here too, so the size refusal comes before the calendar refusal and
  // before anything is sized by the horizon.
  EXPECT_EQ(refused(1ULL << 62, std::nullopt), kPrefix + "forecast horizon is too large");
  EXPECT_EQ(refused(~0ULL, std::nullopt), kPrefix + "forecast horizon is too large");
  const std::string calendar_message = kPrefix + "future calendar must provide finite features for every forecast step";
  EXPECT_EQ(refused(2, GeoStRows{{1.0}}), calendar_message);
  EXPECT_EQ(refused(2, GeoStRows{{1.0}, {1.0, 2.0}}), calendar_message);
  EXPECT_EQ(refused(2, GeoStRows{{1.0}, {kNaN}}), calendar_message);
  // An absent calendar has a message of its own, distinct from one that is short, ragged or not
  // finite.
  EXPECT_EQ(refused(2, std::nullopt), kPrefix + "future calendar is required because calendar features were fitted");
  EXPECT_EQ(refused(2, GeoStRows{{1.0}, {2.0}, {kNaN, kNaN}}), "<no error>") << "rows past the horizon are not read";
  f.config.backend = "gpu";
  EXPECT_TRUE(refused(1, GeoStRows{{1.0}}).starts_with(kPrefix + "invalid market head backend: unknown compute backend"));
  // An empty secondary history counts as not fitted. The backend is still the unknown "gpu", so
  // this check also comes ahead of resolving the backend.
  f.secondary_history.clear();
  EXPECT_EQ(refused(1, GeoStRows{{1.0}}), "model must be fit before prediction");
  f = testing::hand_forecaster();
  // The fresh state has calendar width 0. A calendar may still be passed, but its rows must then
  // be empty, which is why the single 0.0 below is refused.
  EXPECT_EQ(refused(1, GeoStRows{{}}), "<no error>");
  EXPECT_EQ(refused(1, GeoStRows{{0.0}}), calendar_message);
  // Steps past the last representable timestamp are refused, not wrapped to negative times.
  f.timestamps.back() = std::numeric_limits<std::int64_t>::max() - 2;
  // Two steps from the maximum less 2 land exactly on the maximum and are allowed; a third step
  // would pass it.
  EXPECT_EQ(refused(2, GeoStRows{{}, {}}), "<no error>");
  EXPECT_EQ(refused(3, GeoStRows{{}, {}, {}}), kPrefix + "forecast timestamp overflow");
  f.timestamps.back() = std::numeric_limits<std::int64_t>::min() + 1;
  EXPECT_EQ(display_of(market_predict(f, 1, GeoStRows{{}})), "<no error>");
}

TEST(MarketPredict, StructuralRecursionAndHeads) {
  auto f = testing::hand_forecaster();
  const auto rows = market_predict(f, 2, std::nullopt).value();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].lane_id, "A");
  // The last fitted stamp is 11 and steps are 1 apart. Rows run through the lanes within each
  // step: A and B at 12, then A and B at 13.
  EXPECT_EQ(rows[0].timestamp, 12);
  EXPECT_EQ(rows[3].horizon, 2u);
  // A from 3.0: 1 + 0.5 (3 − 1); B from its mean.
  EXPECT_DOUBLE_EQ(rows[0].primary, std::exp(2.0));
  EXPECT_DOUBLE_EQ(rows[0].primary_lower, std::exp(2.0 - 0.2));
  EXPECT_DOUBLE_EQ(rows[0].primary_upper, std::exp(2.0 + 0.2));
  EXPECT_DOUBLE_EQ(rows[1].primary, std::exp(2.0));
  // A's secondary takes B's deviation 0.5 through the relationship at weight 0.5 × 1.
  EXPECT_DOUBLE_EQ(rows[0].secondary, std::exp(0.5 + 0.4 * 0.25) - 1.0);
  // Secondary values are modelled as log(1 + x), so 1 is taken off after the exponential.
  EXPECT_DOUBLE_EQ(rows[1].secondary, std::exp(0.75) - 1.0);
  // The second step starts from the first forecast, not from the observation: 1 + 0.5 (2 − 1) =
  // 1.5.
  EXPECT_DOUBLE_EQ(rows[2].primary, std::exp(1.5));
  // A secondary state below 0 in log space is floored at 0.
  f.secondary_means = {-3.0, -3.0};
  f.secondary_history = {{0.0, 0.0}, {-3.0, -3.0}};
  EXPECT_EQ(market_predict(f, 1, std::nullopt).value()[1].secondary, 0.0);

  // Heads: the Huber intercept moves the point; with levels [0.5, 0.95] only the upper bound may widen.
  f = testing::hand_forecaster();
  f.config.quantile_levels = {0.5, 0.95};
  // Index 0 of each weight row is the intercept. The quantile rows follow the order of the levels,
  // so −5 belongs to 0.5 and 1 to 0.95.
  f.joint_heads = JointMarketHeads{.primary_huber = {0.1, 0, 0, 0, 0, 0},
                                         .secondary_huber = {0, 0, 0, 0, 0, 0},
                                         .primary_quantiles = {{-5, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}},
                                         .secondary_quantiles = {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}}};
  const auto headed = market_predict(f, 1, std::nullopt).value();
  EXPECT_DOUBLE_EQ(headed[0].primary, std::exp(2.1));
  // The −5 at level 0.5 leaves the lower radius at 0.2, while the intercept 1 at level 0.95 raises
  // the upper radius from 0.2 to 1.0.
  EXPECT_DOUBLE_EQ(headed[0].primary_lower, std::exp(2.1 - 0.2));
  EXPECT_DOUBLE_EQ(headed[0].primary_upper, std::exp(2.1 + 1.0));
  EXPECT_EQ(market_forecast_rows_json({headed[1]}).value(),
            R"([{"lane_id":"B","timestamp":12,"horizon":1,"primary":)" + write_json(headed[1].primary) +
                R"(,"primary_lower":)" + write_json(headed[1].primary_lower) + R"(,"primary_upper":)" +
                write_json(headed[1].primary_upper) + R"(,"secondary":)" + write_json(headed[1].secondary) + "}]");
}

TEST(MarketPredict, SoftwareDeviceAgreesWithCpu) {
  // 480 lanes × 7 weights × 5 heads = 16800 multiply-adds per step: the device path.
  MarketPanelFrame frame = testing::market_frame(480, 16, 12, 2);
  MarketStructureConfig config;
  // Without neural epochs there are no embeddings, so a head has 6 weights plus 1 for the calendar
  // feature, the 7 counted above.
  config.neural_epochs = 0;
  config.head_epochs = 3;
  config.calibrate_intervals = false;
  auto cpu = market_forecaster_new(config).value();
  ASSERT_TRUE(market_fit(cpu, frame));
  // Copying after the fit gives both forecasters the same learned state, so only the backend used
  // for prediction differs.
  auto device = cpu;
  device.config.backend = "metal";
  const GeoStRows calendar(4, std::vector<double>{1.0});
  const auto expected = market_predict(cpu, 4, calendar).value();
  const auto got = market_predict(device, 4, calendar).value();
  ASSERT_EQ(got.size(), expected.size());
  // Exact equality would mean that the device path had not been taken, and the tolerances below
  // would then prove nothing.
  EXPECT_NE(got, expected) << "the heads ran in 32 bits";
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].primary, expected[i].primary, 1e-4 * expected[i].primary) << i;
    EXPECT_NEAR(got[i].primary_upper, expected[i].primary_upper, 1e-4 * expected[i].primary_upper) << i;
    // Adding 1 keeps the tolerance from shrinking to nothing when the secondary forecast is close
    // to 0.
    EXPECT_NEAR(got[i].secondary, expected[i].secondary, 1e-4 * (1.0 + expected[i].secondary)) << i;
  }
  // Below the threshold the device backend keeps the 64-bit path: the same bits.
  MarketPanelFrame small = testing::market_frame(6, 16, 2, 2);
  ASSERT_TRUE(market_fit(cpu, small));
  // The copy brings over the new fit and also the "cpu" backend, so the device name has to be set
  // again.
  device = cpu;
  device.config.backend = "metal";
  EXPECT_EQ(market_predict(device, 4, calendar).value(), market_predict(cpu, 4, calendar).value());
}

TEST(MarketCalibration, HoldoutPlanAndMultiplier) {
  const auto plan = market_holdout_plan(40, 7);
  EXPECT_EQ(plan.length, 7u);
  // The cuts end one holdout before the last row and step back by its length: 40 − 7 = 33, then 26
  // and 19.
  EXPECT_EQ(plan.cuts, (std::vector<std::size_t>{19, 26, 33}));
  EXPECT_TRUE(market_holdout_plan(3, 1).cuts.empty()) << "2v + 1 reaches T";
  EXPECT_EQ(market_holdout_plan(3, 1).length, 1u);
  EXPECT_EQ(market_holdout_plan(9, 1).cuts, (std::vector<std::size_t>{6, 7, 8}));
  // Here the cuts are 2 apart and end 2 rows before the end, so the holdout is shorter than the
  // horizon of 3.
  EXPECT_EQ(market_holdout_plan(10, 3).cuts, (std::vector<std::size_t>{4, 6, 8}));

  struct Case {
    std::vector<double> scores;
    double multiplier;
  };
  const std::vector<Case> cases = {
      {{5, 5, 5, 5, 5, 5, 5}, 1.0},                            // fewer than 8 scores
      {{0.1, 0.9, 0.5, 0.3, 0.2, 0.7, 0.8, 0.4, 0.6}, 1.0},    // all below 1
      {{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 10.0},                 // k = min(9, ⌈9.9⌉ − 1)
      {{kNaN, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 1.0},                // NaN sorts last and is taken
  };
  for (const auto& c : cases) EXPECT_EQ(interval_multiplier_from_scores(c.scores), c.multiplier);
  std::vector<double> twenty;
  for (int i = 20; i >= 1; --i) twenty.push_back(i);
  // The scores go in descending, so the result depends on sorting them. With 20 scores the index
  // is ⌈0.9 × 21⌉ − 1 = 18, which holds 19 in ascending order.
  EXPECT_EQ(interval_multiplier_from_scores(twenty), 19.0);

  MarketStructureConfig config;
  // Three rows at horizon 1 give a plan without cuts, so there is nothing to score and the
  // multiplier stays at 1.
  EXPECT_EQ(calibrate_interval_multiplier(testing::market_frame(3, 3, 1, 1), config).value(), 1.0);
  // Nearly every held-out primary value missing: fewer than 8 scores.
  MarketPanelFrame sparse = testing::market_frame(2, 40, 1, 7);
  // Row 19 is the first cut for 40 rows at horizon 7. From there on only the second lane is
  // observed, at rows 20 and 30, which leaves two scores.
  for (std::size_t t = 19; t < 40; ++t) sparse.primary[t] = {kNaN, t % 10 == 0 ? 5.0 : kNaN};
  // The number of scores decides the result, not the quality of the fit, so very short training is
  // enough.
  config.neural_epochs = 0;
  config.head_epochs = 2;
  EXPECT_EQ(calibrate_interval_multiplier(sparse, config).value(), 1.0);
}

}  // namespace
}  // namespace velquarion
