// The piecewise-linear seasonal metadata report and the shared JSON value builders: key set and
// order, readable enumerations and timestamps, the residual RMS, and null for non-finite numbers.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "core/forecasting/piecewise/metadata.h"
#include "json/json.h"
#include "json/value_builders.h"
#include "piecewise_support.h"

namespace velquarion {
namespace {

using namespace velquarion::testing;
constexpr std::int64_t kDay = 86400;

// The expected strings in this file contain no whitespace between tokens, so every comparison of
// text goes through the compact style.
std::string compact(const JsonValue& value) { return write_json(value, JsonStyle::Compact); }

TEST(PiecewiseMetadata, DefaultUnfittedForecasterListsEverySettingInKeyOrder) {
  const auto metadata = PiecewiseLinearSeasonalForecaster().metadata();
  const auto& members = metadata.as_object();
  // The exact count makes a setting that is added to or dropped from the report fail here, even if
  // no other check mentions its key. The members reference points into metadata, which has to stay
  // alive alongside it.
  ASSERT_EQ(members.size(), 51u);
  EXPECT_EQ(members.begin()->first, "auto_daily_seasonality");
  EXPECT_EQ(members.rbegin()->first, "yearly_l2_regularization");
  // An unset option is still listed, with null as its value, so a reader can tell "not set" from
  // "not reported". The residual RMS belongs here because nothing has been fitted yet.
  for (const char* key : {"residual_rmse", "cap", "cap_regressor", "floor_regressor", "event_mode",
                          "yearly_l2_regularization", "weekly_l2_regularization", "daily_l2_regularization"})
    EXPECT_TRUE(metadata.find(key)->is_null()) << key;
  EXPECT_EQ(metadata.find("model")->as_string(), "piecewise_linear_seasonal");
  EXPECT_EQ(metadata.find("growth")->as_string(), "linear");
  EXPECT_EQ(metadata.find("component_mode")->as_string(), "additive");
  EXPECT_EQ(metadata.find("fit_loss")->as_string(), "squared");
  EXPECT_EQ(metadata.find("trend_uncertainty_policy")->as_string(), "laplace");
  EXPECT_EQ(metadata.find("regressor_standardization")->as_string(), "auto");
  const std::string text = compact(metadata);
  EXPECT_TRUE(text.starts_with(R"({"auto_daily_seasonality":true,"auto_weekly_seasonality":true,)")) << text;
  // This seed is above the largest signed 64-bit integer, about 9.22e18, and has more digits than
  // a double can hold. Matching it in the text shows that it is written as an exact unsigned
  // integer.
  EXPECT_NE(text.find(R"("uncertainty_seed":14172296343723622691)"), std::string::npos);
  EXPECT_NE(text.find(R"("huber_delta":1.345,"interval_levels":[],"irls_iterations":5,)"), std::string::npos);
}

TEST(PiecewiseMetadata, NestedSettingsAreReadable) {
  PiecewiseLinearSeasonalConfig c;
  c.growth = PiecewiseGrowth::Logistic;
  c.cap = 50.0;
  c.event_mode = PiecewiseComponentMode::Multiplicative;
  // The time has a part beyond the whole second, yet the texts expected below end in 00:00:00, so
  // the report drops the fraction rather than rounding it up to the next second.
  const Timestamp fractional = *Timestamp::from_raw(piecewise_origin().raw_seconds() + 3 * kDay, 750'000'000);
  c.events = {{"sale", fractional, -1, 2}};
  c.changepoint_timestamps = {fractional};
  c.custom_seasonalities = {{"month", 30.5, 2, std::nullopt, std::nullopt, std::nullopt}};
  // The names are deliberately out of alphabetical order: a list setting keeps the caller's order,
  // ["x","b"], whereas object keys are sorted.
  c.extra_regressors = {"x", "b"};
  c.regressor_modes = {{"x", PiecewiseComponentMode::Multiplicative}};
  c.extra_regressor_monotonic_constraints = {{"x", -1}};
  // Step numbers become text keys and sort as text, so 10 comes before 2 in the expected object.
  c.trend_adjustments = {{2, 1.5}, {10, 2.0}};
  c.trend_adjustments_by_series = {{"a", {{3, 1.25}}}};
  c.future_regressors_by_series = {{"a", {{"x", {1.0, 2.0}}}}};
  const std::string text = compact(PiecewiseLinearSeasonalForecaster(c, std::nullopt).metadata());
  // Several parts span neighbouring keys, such as event_mode followed by events, so they check
  // that nothing is listed in between as well as the values themselves.
  for (const char* part : {
           R"("cap":50.0,)",
           R"("changepoint_timestamps":["2024-01-04T00:00:00"])",
           R"("custom_seasonalities":[{"condition_name":null,"fourier_order":2,"l2_regularization":null,"mode":null,"name":"month","period_days":30.5}])",
           R"("event_mode":"multiplicative","events":[{"lower_window":-1,"name":"sale","timestamp":"2024-01-04T00:00:00","upper_window":2}])",
           R"("extra_regressor_monotonic_constraints":{"x":-1},"extra_regressors":["x","b"])",
           R"("future_regressors_by_series":{"a":{"x":[1.0,2.0]}},"growth":"logistic")",
           R"("regressor_modes":{"x":"multiplicative"})",
           R"("trend_adjustments":{"10":2.0,"2":1.5},"trend_adjustments_by_series":{"a":{"3":1.25}})",
       })
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

TEST(PiecewiseMetadata, ResidualRmsPoolsEveryResidualOfEverySeries) {
  auto forecaster = fitted_piecewise(unpenalised_config(),
                                     piecewise_frame(piecewise_rows("a", 6, kDay, [](std::size_t i) { return double(i); })));
  // The fit only supplies a valid fitted state. Its residuals are overwritten with numbers whose
  // RMS can be worked out by hand.
  forecaster.fitted->series["a"].residuals = {3.0, 4.0};
  forecaster.fitted->series["b"] = forecaster.fitted->series["a"];
  forecaster.fitted->series["b"].residuals = {0.0};
  // The squares 9, 16 and 0 are pooled over three residuals, giving sqrt(25/3), about 2.89.
  // Averaging the RMS of each series would give about 1.77 instead, so this tells the two methods
  // apart.
  EXPECT_EQ(forecaster.metadata().find("residual_rmse")->as_float(), std::sqrt(25.0 / 3.0));
  for (auto& [id, series] : forecaster.fitted->series) series.residuals.clear();
  // A fitted model with no residuals reports 0.0, unlike the unfitted one, which reports null.
  EXPECT_EQ(forecaster.metadata().find("residual_rmse")->as_float(), 0.0);
  forecaster.fitted->series["a"].residuals = {std::nan("")};
  EXPECT_TRUE(forecaster.metadata().find("residual_rmse")->is_null());
}

TEST(JsonValueBuilders, NonFiniteNumbersBecomeNullAndIndexKeysSortAsText) {
  const double inf = std::numeric_limits<double>::infinity();
  // Negative zero is finite, so it stays a number and keeps its sign, while NaN and either
  // infinity have no JSON form and turn into null.
  EXPECT_EQ(compact(json_value_from_f64_slice(std::vector<double>{1.0, std::nan(""), -inf, -0.0})), "[1.0,null,null,-0.0]");
  // The infinite value turns into null but its key 10 stays, so no entry is lost.
  EXPECT_EQ(compact(json_value_from_index_f64_map({{2, 1.0}, {10, inf}, {0, 0.5}})), R"({"0":0.5,"10":null,"2":1.0})");
  // A series with an empty inner map is kept as {} instead of being skipped.
  EXPECT_EQ(compact(json_value_from_nested_index_f64_map({{"b", {{1, 1.0}}}, {"a", {}}})), R"({"a":{},"b":{"1":1.0}})");
  const std::vector<JsonValue> values = {JsonValue(1), JsonValue("x"), JsonValue(nullptr)};
  EXPECT_EQ(compact(json_value_from_value_vec(values)), R"([1,"x",null])");
}

}  // namespace
}  // namespace velquarion
