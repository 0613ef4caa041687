// Pinball loss, interval coverage and width, and their input checks in order.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "core/forecasting/probabilistic.h"
#include "test_support.h"

namespace velquarion {
namespace {

using testing::error_of;
using testing::ok;
using V = std::vector<double>;

// Checks scores for quantile and interval forecasts on lists small enough to work out by hand. The
// scoring functions validate first and average afterwards, and return a result that holds either
// the number or an error. The failure table gives inputs that often break several rules, so its
// messages fix the order of the checks. The quantile helpers are covered last: level validation,
// repair of crossing values, and the row that combines both lists.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ProbabilisticScores, WorkedValues) {
  // The forecast is 2 too low, which costs 0.9 × 2 = 1.8. Being 2 too high in the next line costs
  // (1 − 0.9) × 2 = 0.2.
  EXPECT_DOUBLE_EQ(ok(pinball_loss(V{10}, V{8}, 0.9)), 1.8) << "under-prediction costs q per unit";
  EXPECT_DOUBLE_EQ(ok(pinball_loss(V{10}, V{12}, 0.9)), 0.2) << "over-prediction costs 1 - q per unit";
  EXPECT_DOUBLE_EQ(ok(pinball_loss(V{1, 3}, V{2, 2}, 0.5)), 0.5);
  // The arguments are actual, lower, upper. The 1 lies in [1, 1], while 2 is below [3, 4] and 3 is
  // above [0, 2], so one of three is covered.
  EXPECT_DOUBLE_EQ(ok(interval_coverage(V{1, 2, 3}, V{1, 3, 0}, V{1, 4, 2})), 1.0 / 3.0) << "a bound counts as covered";
  // The widths are 2 and 0; equal bounds are valid and count in the mean.
  EXPECT_DOUBLE_EQ(ok(mean_interval_width(V{0, 1}, V{2, 1})), 1.0);
}

TEST(ProbabilisticScores, FirstFailureInStepOrder) {
  // The calls run while the table is being built, and the loop below merely compares their stored
  // results. For the pinball loss the order is level, finite values in each list, equal length,
  // then non-empty.
  const struct {
    Result<double, CoreError> result;
    const char* message;
    const char* why;
  } cases[] = {
      {pinball_loss(V{}, V{1}, 0.0), "quantile must be finite and in (0, 1)", "the level before the lists"},
      {pinball_loss(V{}, V{}, 1.0), "quantile must be finite and in (0, 1)", "1 is outside"},
      {pinball_loss(V{}, V{}, kNan), "quantile must be finite and in (0, 1)", "NaN level"},
      {pinball_loss(V{kInf}, V{1, 2}, 0.5), "actual must contain only finite values", "finiteness before length"},
      {pinball_loss(V{1}, V{kNan}, 0.5), "prediction must contain only finite values", "second list named"},
      {pinball_loss(V{1}, V{1, 2}, 0.5), "actual and prediction must have the same length", "lengths"},
      {pinball_loss(V{}, V{}, 0.5), "actual and prediction must contain at least one value", "both empty"},
      {interval_coverage(V{1}, V{0}, V{kNan}), "upper must contain only finite values", "upper checked second"},
      {interval_coverage(V{1, 2}, V{0, 3}, V{2, 1}), "lower bounds must be less than or equal to upper bounds", ""},
      {mean_interval_width(V{2}, V{1}), "lower bounds must be less than or equal to upper bounds", "crossed bounds"},
      {mean_interval_width(V{0, kInf}, V{1, 1}), "lower must contain only finite values", "width names lower"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.result), c.message) << c.why;
}

TEST(QuantileLevels, ChecksAndRows) {
  ok(validate_quantile_levels(V{0.1, 0.5, 0.9}));
  EXPECT_EQ(error_of(validate_quantile_levels(V{})), "quantiles must contain at least one level");
  EXPECT_EQ(error_of(validate_quantile_levels(V{0.5, 0.5})), "quantiles must be strictly increasing");
  // 1.0 does increase on 0.5, so the range check is what refuses it.
  EXPECT_EQ(error_of(validate_quantile_levels(V{0.5, 1.0})), "quantile must be finite and in (0, 1)");
  EXPECT_EQ(error_of(validate_quantile_levels(V{0.5, 0.4, 1.0})), "quantiles must be strictly increasing")
      << "the first failing level decides";
  // A running maximum lifts 1 and 2 to the 3 before them and keeps 5. Sorting would give 1, 2, 3,
  // 5 and move values to other levels.
  EXPECT_EQ(ok(non_decreasing_quantile_values(V{3, 1, 2, 5})), (V{3, 3, 3, 5}));
  EXPECT_EQ(error_of(non_decreasing_quantile_values(V{})), "values must contain at least one quantile prediction");
  EXPECT_EQ(error_of(non_decreasing_quantile_values(V{1, kNan})), "values must contain only finite values");
  EXPECT_EQ(error_of(quantile_prediction_row(V{0.1, 0.5, 0.9}, V{1, 2})), "quantiles and values must have the same length");
  // The lengths differ too, 2 against 3, but the infinite value is reported first.
  EXPECT_EQ(error_of(quantile_prediction_row(V{0.1, 0.5}, V{1, kInf, 3})), "values must contain only finite values");
  EXPECT_EQ(ok(quantile_prediction_row(V{0.1, 0.9}, V{1, 2})), (QuantilePredictionRow{V{0.1, 0.9}, V{1, 2}}));
}

}  // namespace
}  // namespace velquarion
