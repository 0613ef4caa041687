// The piecewise-linear seasonal component reports: forecast records that agree with predict bit for
// bit, decompositions that add up, event offset keys, empty groups as -0.0, history movements and
// missing targets, the refusals in order, and texts that do not depend on the thread count.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "common/pool.h"
#include "core/forecasting/piecewise/components.h"
#include "json/json.h"
#include "piecewise_support.h"

namespace velquarion {
namespace {

using namespace velquarion::testing;
// Builds two synthetic daily series, fits them with changepoints, weekly terms, an event, a
// regressor and a residual shock, and checks the JSON component reports made from the fitted
// forecaster. component_config and component_frame belong together: the rows end on day 29, and
// the second event and the future regressor values lie just past that end. Reports are kept in
// locals and read through at and number. Later tests damage a fitted copy to reach refusals and
// compare texts produced under two pool sizes.
constexpr std::int64_t kDay = 86400;

// Two series with an event, weekly terms, a regressor and a residual shock.
PiecewiseLinearSeasonalConfig component_config() {
  PiecewiseLinearSeasonalConfig c = unpenalised_config();
  c.changepoints = 2;
  c.weekly_fourier_order = 3;
  // Training covers days 0 to 29, so horizon 1 is day 30. The first sale gives the three offset
  // columns their training rows; the second, on day 31 with a window of -1 to 1, reaches horizons
  // 1 to 3 but not horizon 4.
  c.events = {{"sale", *piecewise_origin().plus_seconds(10 * kDay), -1, 1},
              {"sale", *piecewise_origin().plus_seconds(31 * kDay), -1, 1}};
  c.extra_regressors = {"x"};
  // There are exactly four future values: horizon 4 works and horizon 5 is refused in
  // RefusalsInOrder, so a longer list would break that test.
  c.future_regressors = {{"x", {1.0, 0.5, 2.0, 1.5}}};
  // The key is the horizon counted from 1, so the first step of both series gets a doubled trend.
  c.trend_adjustments = {{1, 2.0}};
  c.residual_shock_window = 1;
  c.residual_shock_scale = 0.5;
  return c;
}

ForecastFrame component_frame() {
  auto rows = piecewise_rows("b", 30, kDay, [](std::size_t i) { return 5.0 + 0.3 * double(i) + double(i % 7 == 2); },
                             [](std::size_t i) { return CovariateMap{{"x", double(i % 3)}}; });
  const auto a = piecewise_rows("a", 30, kDay, [](std::size_t i) { return 2.0 - 0.1 * double(i) + 0.4 * double(i % 5); },
                                [](std::size_t i) { return CovariateMap{{"x", 0.5 * double(i % 4)}}; });
  // Series b goes in ahead of a, so finding a in record 0 and b in record 4 shows that the report
  // follows the series id and not the input order.
  rows.insert(rows.end(), a.begin(), a.end());
  return piecewise_frame(std::move(rows));
}

// The reference points into the object, so the report must outlive it. A missing key throws with
// its name, which ends the test with a readable cause.
const JsonValue& at(const JsonValue& object, const char* key) {
  const JsonValue* value = object.find(key);
  if (value == nullptr) throw std::runtime_error(std::string("missing key ") + key);
  return *value;
}
double number(const JsonValue& object, const char* key) { return at(object, key).as_f64(); }

TEST(PiecewiseComponents, ForecastRecordsAgreeWithPredictAndAddUp) {
  const auto forecaster = fitted_piecewise(component_config(), component_frame());
  const auto report = ok(piecewise_components_json(forecaster, 4));
  EXPECT_EQ(at(report, "mode").as_string(), "piecewise_linear_seasonal");
  EXPECT_EQ(at(report, "columns").as_array().size(), 11u);
  const auto& records = at(report, "records").as_array();
  const auto predicted = ok(forecaster.predict(4));
  ASSERT_EQ(records.size(), predicted.predictions.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    const auto& p = predicted.predictions[i];
    EXPECT_EQ(at(r, "series_id").as_string(), p.series_id);
    EXPECT_EQ(at(r, "horizon").as_unsigned(), p.horizon);
    EXPECT_EQ(number(r, "prediction"), p.mean) << "the same point forecast, bit for bit";
    const auto& components = at(r, "components");
    // The total and its parts are rounded separately, so they need not match to the last bit,
    // unlike the point forecast above.
    EXPECT_NEAR(number(r, "linear_predictor"), number(components, "trend_linear") + number(components, "non_trend_total"),
                1e-9);
    EXPECT_NEAR(number(r, "trend_linear"), number(components, "trend_linear"), 1e-9);
    EXPECT_NE(number(components, "changepoint_delta"), 0.0);
    EXPECT_EQ(at(r, "component_scale").as_string(), "prediction");
    const double multiplier = p.horizon == 1 ? 2.0 : 1.0;
    EXPECT_EQ(number(r, "trend_adjustment_multiplier"), multiplier);
    EXPECT_EQ(number(r, "adjusted_trend"), multiplier * number(r, "trend"));
    EXPECT_EQ(number(r, "trend_adjustment"), number(r, "adjusted_trend") - number(r, "trend"));
    EXPECT_NE(number(r, "residual_shock"), 0.0);
    // Groups without columns are an empty sum, -0.0; the seasonal total is the weekly terms alone.
    EXPECT_TRUE(std::signbit(number(components, "yearly")) && number(components, "yearly") == 0.0);
    // -0.0 == 0.0 is true, so only signbit can tell an empty group from a positive zero.
    EXPECT_TRUE(std::signbit(number(components, "daily")));
    // -0.0 is the start value that leaves any sum unchanged; +0.0 would turn a -0.0 term into
    // +0.0.
    EXPECT_EQ(number(components, "seasonal_total"), -0.0 + number(components, "weekly"));
    EXPECT_EQ(number(components, "regressor_total"), -0.0 + number(at(components, "regressors"), "x"));
  }
  EXPECT_EQ(at(records[0], "series_id").as_string(), "a");
  EXPECT_EQ(at(records[4], "series_id").as_string(), "b");
}

TEST(PiecewiseComponents, EventOffsetsAreSignedKeysInByteOrder) {
  const auto forecaster = fitted_piecewise(component_config(), component_frame());
  const auto history = ok(piecewise_history_components_json(forecaster));
  // Day 9 lies one day before the first sale.
  const auto& components = at(at(history, "records").as_array()[9], "components");
  const auto& offsets = at(components, "event_window_offsets").as_object();
  std::vector<std::string> keys;
  double sum = 0.0;
  for (const auto& [key, value] : offsets) {
    keys.push_back(key);
    sum += value.as_f64();
  }
  // The byte of '+' is 0x2B and that of '-' is 0x2D, so +0 and +1 sort before -1. The two sale
  // events share these three keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"sale[+0]", "sale[+1]", "sale[-1]"}));
  EXPECT_NE(offsets.at("sale[-1]").as_f64(), 0.0);
  EXPECT_EQ(offsets.at("sale[+0]").as_f64(), 0.0);
  EXPECT_DOUBLE_EQ(number(at(components, "events"), "sale"), sum);
  EXPECT_EQ(number(components, "event_total"), -0.0 + number(at(components, "events"), "sale"));
  // The search runs over the whole text, string values included, so a field rendered with a space
  // would fail here too.
  EXPECT_EQ(write_json(history, JsonStyle::Compact).find(' '), std::string::npos);
}

TEST(PiecewiseComponents, HistoryMovementsAndMissingTargets) {
  ForecastFrameMetadata metadata;
  metadata.allow_missing_targets = true;
  auto rows = piecewise_rows("a", 8, kDay, [](std::size_t i) { return i == 3 ? std::nan("") : 1.0 + double(i); });
  const auto forecaster = fitted_piecewise(unpenalised_config(), piecewise_frame(rows, ForecastFrequency::Daily, metadata));
  const auto report = ok(piecewise_history_components_json(forecaster));
  EXPECT_EQ(at(report, "columns").as_array().size(), 14u);
  const auto& records = at(report, "records").as_array();
  ASSERT_EQ(records.size(), 8u) << "the history frame keeps the missing-target row";
  EXPECT_TRUE(at(records[0], "trend_movement").is_null());
  EXPECT_TRUE(at(records[0], "fitted_movement").is_null());
  EXPECT_TRUE(at(records[1], "trend_movement").is_number());
  EXPECT_DOUBLE_EQ(number(records[1], "fitted_movement"), number(records[1], "fitted") - number(records[0], "fitted"));
  EXPECT_EQ(at(records[3], "index").as_unsigned(), 3u);
  // The value tree carries a real NaN, while the text below shows null, because JSON has no NaN.
  EXPECT_TRUE(std::isnan(number(records[3], "actual")));
  const std::string text = ok(piecewise_history_components_json_text(forecaster));
  EXPECT_NE(text.find(R"("actual":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("residual":null)"), std::string::npos);
  EXPECT_TRUE(at(records[3], "fitted").is_number());
  EXPECT_DOUBLE_EQ(number(records[2], "residual"), 3.0 - number(records[2], "fitted"));
  EXPECT_EQ(number(records[2], "trend_adjustment_multiplier"), 1.0);
  EXPECT_EQ(number(records[2], "adjusted_trend"), number(records[2], "trend"));
}

TEST(PiecewiseComponents, RefusalsInOrder) {
  const PiecewiseLinearSeasonalForecaster unfitted;
  // Both the horizon and the missing fit could be refused here; the horizon is reported.
  EXPECT_EQ(error_of(piecewise_components_json(unfitted, 0)), "forecast horizon must be positive");
  EXPECT_EQ(error_of(piecewise_components_json_text(unfitted, 1)), "forecaster must be fitted before predict");
  EXPECT_EQ(error_of(piecewise_history_components_json_text(unfitted)), "forecaster must be fitted before predict");

  auto forecaster = fitted_piecewise(component_config(), component_frame());
  EXPECT_EQ(error_of(piecewise_components_json(forecaster, 5)),
            "piecewise seasonal future extra regressor x has fewer than 5 values");
  // 2^40 steps also exceed the four regressor values, so this message shows that the size limit
  // comes before the regressor lookup.
  EXPECT_EQ(error_of(piecewise_components_json(forecaster, std::uint64_t{1} << 40)), "forecast horizon is too large");
  auto stale = forecaster;
  stale.fitted->series["a"].coefficients.pop_back();
  EXPECT_EQ(error_of(piecewise_components_json(stale, 1)),
            "piecewise seasonal prediction received mismatched feature dimensions");
  stale.fitted->series.erase("a");
  // With both states gone, the message names a, the first in id order.
  stale.fitted->series.erase("b");
  EXPECT_EQ(error_of(piecewise_history_components_json(stale)), "missing fitted piecewise linear seasonal state for series a");
}

TEST(PiecewiseComponents, TextsDoNotDependOnTheThreadCount) {
  const auto forecaster = fitted_piecewise(component_config(), component_frame());
  // install runs the closure inside the given pool. Whole strings are compared, so a changed
  // record order or a different last digit would show.
  ThreadPool one(1), eight(8);
  const auto forecast = [&] { return ok(piecewise_components_json_text(forecaster, 3)); };
  const auto history = [&] { return ok(piecewise_history_components_json_text(forecaster)); };
  EXPECT_EQ(one.install(forecast), eight.install(forecast));
  EXPECT_EQ(one.install(history), eight.install(history));
}

}  // namespace
}  // namespace velquarion
