// The target-transform wrappers over a scripted inner forecaster (what it was fitted on, what it
// returns) and over the horizon forecasters behind the Forecaster interface: the scaling and
// log1p mappings of predictions, intervals and details, refusals, metadata, and failed refits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "core/forecasting/direct/forecaster_objects.h"
#include "core/forecasting/target_transform/row_transforms.h"
#include "core/forecasting/target_transform/target_transforms.h"
#include "horizon_fixtures.h"
#include "test_support.h"

namespace velquarion {
namespace {

using testing::day;
using testing::error_of;
using testing::frame_of;
using testing::keys_of;
using testing::lag_features;
using testing::ok;
using testing::series_rows;
using testing::small_booster;
using testing::wave_panel;

// Records the frames it is fitted on and answers every predict with `result` (model "inner").
struct ScriptedForecaster final : Forecaster {
  Result<void, CoreError> fit(const ForecastFrame& frame) override {
    // The failure comes before the clear, so a refused fit leaves the targets recorded by the last
    // successful one.
    if (fail_fit) return std::unexpected(core_invalid("inner fit failed"));
    // Clearing first means the list holds the targets of one fit only, in the row order of the
    // frame that the wrapper passed down.
    fitted_targets.clear();
    for (const auto& row : frame.rows) fitted_targets.push_back(row.target);
    return {};
  }
  // The horizon is ignored and the answer does not depend on the fit, so any change between two
  // predictions of a wrapper comes from the wrapper's own state or from an edit to result.
  Result<ForecastResult, CoreError> predict(std::uint64_t) const override { return result; }
  std::string_view name() const override { return "inner"; }
  JsonValue metadata() const override { return JsonValue::Object{{"model", JsonValue("inner")}}; }

  bool fail_fit = false;
  std::vector<double> fitted_targets;
  ForecastResult result;
};

// The interval is one unit either side of the mean at level 0.8, and there are no detail rows;
// tests that need details add them.
ForecastResult inner_result(const std::string& series, double mean) {
  ForecastResult r;
  r.predictions.push_back(ForecastPrediction{series, day(2024, 2, 1), 1, "inner", mean});
  r.intervals.push_back(ForecastIntervalPrediction{series, day(2024, 2, 1), 1, "inner", 0.8, mean - 1.0, mean + 1.0});
  return r;
}

// The scaler owns the forecaster, and inner is a plain pointer to the same object so that a test
// can read or change it later. It is valid only while the scaler lives.
struct Scaled {
  ScriptedForecaster* inner;
  LocalStandardScalerForecaster scaler;
};

Scaled scaler_over(ForecastResult result, double min_scale = 1e-6) {
  auto inner = std::make_unique<ScriptedForecaster>();
  inner->result = std::move(result);
  // The pointer has to be taken before the move on the next line, which leaves the unique_ptr
  // empty.
  auto* raw = inner.get();
  return Scaled{raw, LocalStandardScalerForecaster(std::move(inner), "scaled_lag", min_scale)};
}

TEST(LocalStandardScaler, ScalesEachSeriesAndMapsBack) {
  auto [inner, scaler] = scaler_over(inner_result("a", 2.0));
  ok(scaler.fit(frame_of({series_rows("a", {1.0, 3.0}), series_rows("b", {5.0, 5.0, 5.0})})));
  // Series a has mean 2 and a scale of 1, the deviation divided by n; dividing by n - 1 would give
  // about 0.707 instead of 1 here. Series b has no spread, so each of its targets becomes 0
  // divided by min_scale.
  EXPECT_EQ(inner->fitted_targets, (std::vector<double>{-1.0, 1.0, 0.0, 0.0, 0.0})) << "b is constant: scale min_scale";
  const auto result = ok(scaler.predict(1));
  // Predictions go back through scale and mean: 2 * 1 + 2 = 4. The interval ends 1 and 3 take the
  // same path and become 3 and 5.
  EXPECT_EQ(result.predictions[0].mean, 2.0 * 1.0 + 2.0);
  EXPECT_EQ(result.predictions[0].model, "scaled_lag");
  EXPECT_EQ(result.intervals[0].lower, 2.0 + 1.0 * 1.0);
  EXPECT_EQ(result.intervals[0].upper, 2.0 + 1.0 * 3.0);
  EXPECT_EQ(result.intervals[0].model, "scaled_lag");

  // The large min_scale of 0.5 makes the fallback visible: an inner mean of 3 comes back as 5 +
  // 0.5 * 3 = 6.5.
  auto [constant_inner, constant] = scaler_over(inner_result("b", 3.0), 0.5);
  ok(constant.fit(frame_of({series_rows("b", {5.0})})));
  EXPECT_EQ(ok(constant.predict(1)).predictions[0].mean, 5.0 + 0.5 * 3.0) << "a one-row series uses min_scale";
}

TEST(LocalStandardScaler, DetailsAndRefusals) {
  ForecastResult with_detail = inner_result("a", 1.0);
  ForecastPredictionDetail detail{"a", day(2024, 2, 1), 1, "inner", 1.0, 0.5, 0.25, {"n1"}, JsonValue(7.0), std::nullopt};
  with_detail.details.push_back(detail);
  auto [inner, scaler] = scaler_over(with_detail);
  ok(scaler.fit(frame_of({series_rows("a", {1.0, 5.0})})));  // mean 3, scale 2
  const auto mapped = ok(scaler.predict(1)).details.at(0);
  // Each detail field maps back in its own way. The base mean is scaled and shifted, 1 * 2 + 3 =
  // 5; the correction is a difference, so it is only scaled, 0.5 * 2 = 1; the variance takes the
  // squared scale, 0.25 * 4 = 1.
  EXPECT_EQ(mapped.base_mean, 1.0 * 2.0 + 3.0);
  EXPECT_EQ(mapped.spatial_correction, 1.0);
  EXPECT_EQ(mapped.kriging_variance, 1.0);
  EXPECT_EQ(mapped.selected_neighbors, (std::vector<std::string>{"n1"}));
  EXPECT_EQ(keys_of(*mapped.component_decomposition), (std::vector<std::string>{"scale", "target_transform", "value"}));
  EXPECT_EQ(mapped.metadata->find("inner_model")->as_string(), "inner");
  // The inner detail carried no metadata, and the key is still there with null, so a reader can
  // look it up without testing for it first.
  EXPECT_TRUE(mapped.metadata->find("inner_metadata")->is_null());

  // The inner forecaster answers for series z, which was not in the fitted frame. Without
  // statistics there is no way to map the value back, so the prediction fails as a whole.
  auto [other_inner, other] = scaler_over(inner_result("z", 1.0));
  ok(other.fit(frame_of({series_rows("a", {1.0, 2.0})})));
  EXPECT_EQ(error_of(other.predict(1)), "missing local scale stats for series z");

  // The two kinds of non-finite target fail with different messages. Infinity is reported through
  // the statistics it spoils, while NaN counts as a missing target and is refused under the
  // forecaster's name.
  auto [nan_inner, nan_scaler] = scaler_over(inner_result("a", 1.0));
  ForecastFrame infinite = frame_of({series_rows("a", {1.0, 2.0})});
  infinite.rows[1].target = std::numeric_limits<double>::infinity();
  EXPECT_EQ(error_of(nan_scaler.fit(infinite)), "local standard scaler produced non-finite stats");
  infinite.rows[1].target = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(error_of(nan_scaler.fit(infinite)),
            "scaled_lag requires observed finite targets; drop missing target rows or use a model that supports "
            "allow_missing_targets");
}

// The new statistics may replace the old ones only after the inner fit succeeds. The first fit has
// mean 3 and scale 2, so 1.5 maps to 6; had the failed refit left its mean 30 and scale 20 behind,
// the same value would map to 60.
TEST(LocalStandardScaler, FailedRefitKeepsTheStatistics) {
  auto [inner, scaler] = scaler_over(inner_result("a", 1.5));
  ok(scaler.fit(frame_of({series_rows("a", {1.0, 5.0})})));
  const auto before = ok(scaler.predict(1));
  inner->fail_fit = true;
  EXPECT_EQ(error_of(scaler.fit(frame_of({series_rows("a", {10.0, 50.0})}))), "inner fit failed");
  EXPECT_EQ(ok(scaler.predict(1)), before);
}

TEST(LocalStandardScaler, Metadata) {
  auto [inner, scaler] = scaler_over(inner_result("a", 1.0));
  const auto unfitted = scaler.metadata();
  EXPECT_EQ(keys_of(unfitted), (std::vector<std::string>{"inner", "model", "target_transform"}));
  // This points into unfitted, which must therefore stay alive while transform is used.
  const auto* transform = unfitted.find("target_transform");
  EXPECT_EQ(keys_of(*transform), (std::vector<std::string>{"min_scale", "series_count", "stats", "transform"}));
  EXPECT_EQ(transform->find("series_count")->as_unsigned(), 0u);
  EXPECT_TRUE(transform->find("stats")->as_object().empty());
  ok(scaler.fit(frame_of({series_rows("a", {1.0, 5.0})})));
  // The value is copied out because metadata() returns a temporary; a pointer kept from find would
  // dangle after this line.
  const auto stats = *scaler.metadata().find("target_transform")->find("stats")->find("a");
  EXPECT_EQ(stats.find("mean")->as_float(), 3.0);
  EXPECT_EQ(stats.find("scale")->as_float(), 2.0);
}

TEST(Log1pTransform, FitsOnLog1pAndClampsBack) {
  auto inner = std::make_unique<ScriptedForecaster>();
  auto* raw = inner.get();
  ForecastResult result = inner_result("a", -3.0);
  result.details.push_back(
      ForecastPredictionDetail{"a", day(2024, 2, 1), 1, "inner", 1.0, 0.5, 0.2, {}, std::nullopt, std::nullopt});
  raw->result = result;
  Log1pTransformForecaster log1p(std::move(inner), "log1p_scaled_lag");
  // log1p is defined for -0.5, but the rule is that targets must not be negative, so the fit is
  // refused before the inner forecaster sees any rows.
  EXPECT_EQ(error_of(log1p.fit(frame_of({series_rows("a", {1.0, -0.5})}))),
            "log1p target transform requires nonnegative targets");
  ok(log1p.fit(frame_of({series_rows("a", {0.0, -0.0, 3.0})})));
  // Equality treats 0.0 and -0.0 as the same, so this line cannot show that the sign survives; the
  // signbit check in the row test does.
  EXPECT_EQ(raw->fitted_targets, (std::vector<double>{0.0, -0.0, std::log1p(3.0)}));
  const auto mapped = ok(log1p.predict(1));
  EXPECT_EQ(mapped.predictions[0].mean, 0.0) << "expm1(-3) clamps to 0";
  // The inner upper end is -2, and expm1(-2) is about -0.86, so the interval end is clamped to 0
  // just like the mean.
  EXPECT_EQ(mapped.intervals[0].upper, std::expm1(-2.0) > 0 ? std::expm1(-2.0) : 0.0);
  const auto& d = mapped.details[0];
  EXPECT_DOUBLE_EQ(*d.base_mean, std::expm1(1.0));
  // The inverse is not linear, so the correction is the difference between two mapped values:
  // expm1(1.5) - expm1(1.0), about 1.76, and not expm1(0.5), about 0.65.
  EXPECT_DOUBLE_EQ(*d.spatial_correction, std::expm1(1.5) - std::expm1(1.0));
  // The variance is on the log scale and is not mapped back: the field is left empty, and the
  // inner number is kept in the metadata.
  EXPECT_FALSE(d.kriging_variance);
  EXPECT_EQ(d.metadata->find("inner_kriging_variance")->as_float(), 0.2);
  EXPECT_EQ(d.model, "log1p_scaled_lag");

  // Editing the scripted result takes effect without a refit. Without the base mean the difference
  // above cannot be formed, so the prediction fails and names the series and the time.
  raw->result.details[0].base_mean.reset();
  EXPECT_EQ(error_of(log1p.predict(1)),
            "cannot invert log1p spatial correction without base_mean for series a at 2024-02-01 00:00:00");
  EXPECT_EQ(keys_of(*log1p.metadata().find("target_transform")), (std::vector<std::string>{"inverse", "transform"}));
}

TEST(Log1pRows, TargetsMapAndTheFirstNegativeRowFails) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double target;
    double expected;
  };
  // The 1e-300 case needs log1p itself: 1 + 1e-300 rounds to 1, so a plain log would return 0.
  // Infinity is not negative and passes through.
  for (const Case& c : {Case{0.0, 0.0}, Case{1.0, std::log(2.0)}, Case{std::exp(1.0) - 1.0, 1.0}, Case{inf, inf},
                        Case{1e-300, 1e-300}}) {
    const auto row = ok(log1p_transform_row_step(new_forecast_row("a", day(2024, 1, 1), {}, c.target)));
    EXPECT_DOUBLE_EQ(row.target, c.expected) << c.target;
  }
  const auto negative_zero = ok(log1p_transform_row_step(new_forecast_row("a", day(2024, 1, 1), {}, -0.0)));
  EXPECT_TRUE(std::signbit(negative_zero.target));
  // NaN passes the sign check and stays NaN; the row step does not treat a missing target as an
  // error.
  EXPECT_TRUE(std::isnan(ok(log1p_transform_row_step(new_forecast_row("a", day(2024, 1, 1), {}, std::nan("")))).target));

  ForecastRow unnamed = new_forecast_row("a", day(2024, 1, 2), {{"x", 2.5}}, 3.0);
  unnamed.series_id.clear();  // as a caller's row may arrive
  const auto rows = ok(build_log1p_transformed_row_list(std::vector<ForecastRow>{unnamed, unnamed}));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].series_id, "__single__");
  EXPECT_EQ(rows[1].covariates, unnamed.covariates);
  EXPECT_EQ(rows[1].timestamp, unnamed.timestamp);
  // The second row is negative by the smallest of margins, and one such row makes the whole list
  // fail even though the row before it is valid.
  const std::vector<ForecastRow> bad = {unnamed, new_forecast_row("a", day(2024, 1, 3), {}, -1e-300)};
  EXPECT_EQ(error_of(build_log1p_transformed_row_list(bad)), "log1p target transform requires nonnegative targets");
}

TEST(ForecasterObjects, HorizonForecastersFitHorizonOneThroughTheInterface) {
  auto direct = std::make_unique<DirectForecasterObject>(
      ok(build_direct_forecaster_config(lag_features({1, 2}), small_booster(), "cpu")));
  auto scaled = std::make_unique<LocalStandardScalerForecaster>(std::move(direct), "log1p_scaled_lag_transformed", 1e-6);
  // Fitting runs from the outside in: log1p on the targets, then standardising per series, then
  // the direct forecaster. Predictions come back in the reverse order, and the outermost wrapper's
  // model name is the one that remains.
  Log1pTransformForecaster chain(std::move(scaled), "log1p_scaled_lag");
  ok(chain.fit(wave_panel(2, 30)));
  const auto result = ok(chain.predict(1));
  ASSERT_EQ(result.predictions.size(), 2u);
  for (const auto& p : result.predictions) EXPECT_EQ(p.model, "log1p_scaled_lag");
  // The interface's fit takes no horizon, so the model is fitted for one step. Asking for two
  // fails inside the innermost forecaster, and both wrappers pass the error on unchanged.
  EXPECT_EQ(error_of(chain.predict(2)), "direct forecaster was fitted for 1 horizons but 2 were requested");

  RectifiedForecasterObject rectified(ok(build_rectified_recursive_config(lag_features({1, 2}), small_booster(), "cpu")));
  ok(rectified.fit(wave_panel(2, 30)));
  EXPECT_EQ(rectified.forecaster.fitted->models.size(), 1u);
  EXPECT_EQ(rectified.name(), "velquarion_rectified_recursive");
  EXPECT_EQ(rectified.metadata().find("fitted_horizon")->as_unsigned(), 1u);
}

}  // namespace
}  // namespace velquarion
