// The piecewise-linear seasonal configuration check: every rule in order with its exact message.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/forecasting/piecewise/config.h"
#include "core/forecasting/piecewise/forecaster.h"
#include "test_support.h"

namespace velquarion {
namespace {

using testing::error_of;
using Config = PiecewiseLinearSeasonalConfig;
// Runs a table of small edits through checked_piecewise_config and compares the outcome with the
// expected text. Each row starts from a default Config, changes a few fields and names either the
// message of the refusal or "" for a pass. The loop at the end applies the edit, runs the check
// and looks at both the bare message and its displayed form. No forecaster is fitted here, so
// these rules depend on the configuration alone and not on training rows.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The date is dereferenced without a check, so d must be a real day of January 2024, from 1 to 31.
Timestamp day(int d) { return *Timestamp::from_date(2024, 1, static_cast<std::uint32_t>(d)); }

// A row has to set up whatever its rule depends on, because everything else stays at the default.
// The row for a bad event penalty value, for example, first configures the event sale; without it,
// the check would stop earlier with "does not match a configured event".
struct Case {
  // Printed when a row fails. It tells apart rows that expect the same text, such as the two that
  // refuse a changepoint_range outside (0, 1].
  const char* label;
  // Changes the config in place. The lambdas in the table capture nothing, so a row does not
  // depend on the rows before it.
  std::function<void(Config&)> edit;
  const char* message;  // "" when the configuration passes
};

// The order of the rules is pinned by rows that break two of them at once. A NaN changepoint_range
// wins over a zero huber_delta, and a bad weekly penalty wins over a bad daily one. The second
// seasonality named m also has period -1.0 and order 0, yet the repeated name is reported. The
// regressor list x, "", x yields the empty name and not the repeat. Moving a rule in the checker
// can therefore change a message even though the same configurations are still refused.
TEST(PiecewiseConfig, EveryRuleInOrder) {
  // Several rows sit on an edge. A penalty of -0.0 passes because it is not below zero, and
  // 1000000 samples pass while 1000001 do not. Changepoints on days 3, 2, 3 are refused, so
  // repeats are found even when they are not neighbours. Interval levels 0.8 and 0.8 + 1e-13 count
  // as equal, so uniqueness has a tolerance, while 0.9 before 0.8 is fine. An event name may occur
  // twice. A cap of -5.0 passes under the default growth, whereas logistic growth refuses a cap of
  // 0.0.
  const std::vector<Case> cases = {
      {"defaults", [](Config&) {}, ""},
      {"range 0", [](Config& c) { c.changepoint_range = 0.0; }, "changepoint_range must be finite and in (0, 1]"},
      {"range above 1", [](Config& c) { c.changepoint_range = 1.0000001; }, "changepoint_range must be finite and in (0, 1]"},
      {"range before delta", [](Config& c) { c.changepoint_range = kNaN; c.huber_delta = 0.0; },
       "changepoint_range must be finite and in (0, 1]"},
      {"cp l2", [](Config& c) { c.changepoint_l2_regularization = kNaN; },
       "changepoint_l2_regularization must be a finite nonnegative value"},
      {"negative zero passes", [](Config& c) { c.changepoint_l2_regularization = -0.0; }, ""},
      {"cp l1", [](Config& c) { c.changepoint_l1_regularization = -1.0; },
       "changepoint_l1_regularization must be a finite nonnegative value"},
      {"huber delta under squared", [](Config& c) { c.huber_delta = 0.0; }, "huber_delta must be a finite positive value"},
      {"seasonality l2", [](Config& c) { c.seasonality_l2_regularization = -1.0; },
       "seasonality_l2_regularization must be a finite nonnegative value"},
      {"weekly before daily", [](Config& c) { c.weekly_l2_regularization = kNaN; c.daily_l2_regularization = -1.0; },
       "weekly_l2_regularization must be a finite nonnegative value"},
      {"yearly", [](Config& c) { c.yearly_l2_regularization = -1.0; }, "yearly_l2_regularization must be a finite nonnegative value"},
      {"daily", [](Config& c) { c.daily_l2_regularization = INFINITY; }, "daily_l2_regularization must be a finite nonnegative value"},
      {"event l2", [](Config& c) { c.event_l2_regularization = -1.0; }, "event_l2_regularization must be a finite nonnegative value"},
      {"regressor l2", [](Config& c) { c.regressor_l2_regularization = -1.0; },
       "regressor_l2_regularization must be a finite nonnegative value"},
      {"trend scale", [](Config& c) { c.trend_uncertainty_scale = -1.0; }, "trend_uncertainty_scale must be a finite nonnegative value"},
      {"coef scale", [](Config& c) { c.coefficient_uncertainty_scale = kNaN; },
       "coefficient_uncertainty_scale must be a finite nonnegative value"},
      {"changepoints repeat", [](Config& c) { c.changepoint_timestamps = {day(3), day(2), day(3)}; },
       "changepoint_timestamps must be unique"},
      {"seasonality empty name", [](Config& c) { c.custom_seasonalities = {{"", 3.0, 1, {}, {}, {}}}; },
       "custom seasonality names must not be empty"},
      {"seasonality repeat", [](Config& c) { c.custom_seasonalities = {{"m", 30.0, 1, {}, {}, {}}, {"m", -1.0, 0, {}, {}, {}}}; },
       "custom seasonality names must be unique: custom_seasonalities holds \"m\" twice"},
      {"seasonality period", [](Config& c) { c.custom_seasonalities = {{"m", 0.0, 1, {}, {}, {}}}; },
       "custom seasonality m period_days must be a positive finite value"},
      {"seasonality order", [](Config& c) { c.custom_seasonalities = {{"m", 30.0, 0, {}, {}, {}}}; },
       "custom seasonality m fourier_order must be positive"},
      {"seasonality condition", [](Config& c) { c.custom_seasonalities = {{"m", 30.0, 1, std::nullopt, "", std::nullopt}}; },
       "custom seasonality m condition_name must not be empty"},
      {"seasonality l2", [](Config& c) { c.custom_seasonalities = {{"m", 30.0, 1, std::nullopt, std::nullopt, -1.0}}; },
       "custom seasonality m l2_regularization must be a finite nonnegative value"},
      {"event name", [](Config& c) { c.events = {{"", day(1), 0, 0}}; }, "piecewise seasonal event names must not be empty"},
      {"event window", [](Config& c) { c.events = {{"sale", day(1), 0, 0}, {"fest", day(2), 2, -1}}; },
       "piecewise seasonal event fest lower_window must be <= upper_window"},
      {"same event name twice", [](Config& c) { c.events = {{"sale", day(1), 0, 0}, {"sale", day(5), -1, 1}}; }, ""},
      {"regressor empty before repeat", [](Config& c) { c.extra_regressors = {"x", "", "x"}; },
       "extra regressor names must not be empty"},
      {"regressor repeat", [](Config& c) { c.extra_regressors = {"x", "x"}; }, "extra regressor names must be unique"},
      {"mode empty", [](Config& c) { c.regressor_modes = {{"", PiecewiseComponentMode::Additive}}; },
       "regressor mode names must not be empty"},
      {"mode unknown", [](Config& c) { c.regressor_modes = {{"z", PiecewiseComponentMode::Additive}}; },
       "regressor mode z does not match an extra regressor"},
      {"constraint empty", [](Config& c) { c.extra_regressor_monotonic_constraints = {{"", 1}}; },
       "extra regressor monotonic constraint names must not be empty"},
      {"constraint smaller key first", [](Config& c) {
         // Only b is a known regressor, so the constraint on a has no match, while the constraint
         // on b has a match but an invalid value.
         c.extra_regressors = {"b"};
         // The keys are visited in ascending order and each entry is checked in full before the
         // next. Entry a fails on its name before the value 2 of b is seen. If values were checked
         // for the whole map first, the message would be the one about -1, 0, or 1.
         c.extra_regressor_monotonic_constraints = {{"a", 1}, {"b", 2}};
       }, "extra regressor monotonic constraint a does not match an extra regressor"},
      {"constraint value", [](Config& c) { c.extra_regressors = {"b"}; c.extra_regressor_monotonic_constraints = {{"b", 2}}; },
       "extra regressor monotonic constraints must be -1, 0, or 1"},
      {"future empty", [](Config& c) { c.future_regressors = {{"", {1.0}}}; }, "future regressor names must not be empty"},
      {"future finite", [](Config& c) { c.future_regressors = {{"x", {1.0, kNaN}}}; }, "future regressor x values must be finite"},
      {"per-series id", [](Config& c) { c.future_regressors_by_series = {{"", {}}}; },
       "future regressor series ids must not be empty"},
      {"per-series name", [](Config& c) { c.future_regressors_by_series = {{"a", {{"", {}}}}}; },
       "per-series future regressor names must not be empty"},
      {"per-series finite", [](Config& c) { c.future_regressors_by_series = {{"a", {{"x", {INFINITY}}}}}; },
       "per-series future regressor x for series a values must be finite"},
      {"adjust key", [](Config& c) { c.trend_adjustments = {{0, 1.1}}; }, "trend_adjustments horizon keys must be positive"},
      {"adjust value", [](Config& c) { c.trend_adjustments = {{1, 0.0}}; },
       "trend_adjustments multipliers must be positive finite values"},
      {"adjust series id", [](Config& c) { c.trend_adjustments_by_series = {{"", {}}}; },
       "trend adjustment series ids must not be empty"},
      {"adjust series value", [](Config& c) { c.trend_adjustments_by_series = {{"a", {{2, kNaN}}}}; },
       "trend_adjustments_by_series[a] multipliers must be positive finite values"},
      {"shock scale", [](Config& c) { c.residual_shock_scale = -1.0; }, "residual_shock_scale must be a finite nonnegative value"},
      {"shock decay", [](Config& c) { c.residual_shock_decay = 1.5; }, "residual_shock_decay must be finite and in [0, 1]"},
      {"event l2 name", [](Config& c) { c.event_l2_regularization_by_name = {{"", 1.0}}; },
       "event l2 regularization names must not be empty"},
      {"event l2 unknown", [](Config& c) { c.event_l2_regularization_by_name = {{"sale", 1.0}}; },
       "event l2 regularization sale does not match a configured event"},
      {"event l2 value", [](Config& c) { c.events = {{"sale", day(1), 0, 0}}; c.event_l2_regularization_by_name = {{"sale", -1.0}}; },
       "event l2 regularization sale must be a finite nonnegative value"},
      {"regressor l2 name", [](Config& c) { c.regressor_l2_regularization_by_name = {{"", 1.0}}; },
       "regressor l2 regularization names must not be empty"},
      {"regressor l2 unknown", [](Config& c) { c.regressor_l2_regularization_by_name = {{"x", 1.0}}; },
       "regressor l2 regularization x does not match an extra regressor"},
      {"regressor l2 value", [](Config& c) { c.extra_regressors = {"x"}; c.regressor_l2_regularization_by_name = {{"x", kNaN}}; },
       "regressor l2 regularization x must be a finite nonnegative value"},
      {"levels range", [](Config& c) { c.interval_levels = {0.8, 1.0}; }, "prediction interval levels must be finite and in (0, 1)"},
      {"levels unique", [](Config& c) { c.interval_levels = {0.8, 0.8 + 1e-13}; }, "prediction interval levels must be unique"},
      {"levels any order", [](Config& c) { c.interval_levels = {0.9, 0.8}; }, ""},
      {"quantiles range", [](Config& c) { c.quantile_levels = {0.0}; }, "quantile levels must be finite and in (0, 1)"},
      {"quantiles unique", [](Config& c) { c.quantile_levels = {0.5, 0.5}; }, "quantile levels must be unique"},
      {"samples at the bound", [](Config& c) { c.uncertainty_samples = 1000000; }, ""},
      {"samples past the bound", [](Config& c) { c.uncertainty_samples = 1000001; },
       "uncertainty_samples must be at most 1000000"},
      {"floor", [](Config& c) { c.floor = kNaN; }, "piecewise seasonal floor must be finite"},
      {"cap regressor", [](Config& c) { c.cap_regressor = ""; }, "cap_regressor must not be empty"},
      {"floor regressor", [](Config& c) { c.floor_regressor = ""; }, "floor_regressor must not be empty"},
      {"logistic without cap", [](Config& c) { c.growth = PiecewiseGrowth::Logistic; },
       "logistic piecewise seasonal growth requires cap or cap_regressor"},
      {"logistic cap at floor", [](Config& c) { c.growth = PiecewiseGrowth::Logistic; c.cap = 0.0; },
       "logistic piecewise seasonal cap must be finite and greater than floor"},
      {"logistic cap regressor only", [](Config& c) { c.growth = PiecewiseGrowth::Logistic; c.cap_regressor = "k"; }, ""},
      {"linear cap below floor", [](Config& c) { c.cap = -5.0; }, ""},
  };
  for (const auto& test : cases) {
    // A fresh Config in every pass keeps one row's edit from leaking into the next.
    Config config;
    test.edit(config);
    // On success the result holds a forecaster that is ready for fit; here only success or the
    // error matters.
    const auto checked = checked_piecewise_config(config);
    // The std::string makes this a comparison of contents. Comparing the const char* with ""
    // directly would compare addresses.
    if (std::string(test.message).empty()) {
      // The streamed operands are evaluated only when the expectation fails, so error_of is called
      // here just for a result that does hold an error.
      EXPECT_TRUE(checked.has_value()) << test.label << ": " << error_of(checked);
    } else {
      // EXPECT_EQ does not stop the test, so one run lists each row whose text differs, with its
      // label.
      EXPECT_EQ(error_of(checked), test.message) << test.label;
      // error_of gives the bare message; display puts the error category in front. Checking both
      // pins the category of each refusal as well as its wording.
      EXPECT_EQ(checked.error().display(), std::string("invalid input: ") + test.message);
    }
  }
}

}  // namespace
}  // namespace velquarion
