// The piecewise-linear seasonal samples and quantiles reports: layout and key order, which series,
// steps, samples and levels they cover, refusals in order, the stepping from the last training
// timestamp, and texts that depend on the seed but not on the thread count or the horizon asked.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "common/pool.h"
#include "core/forecasting/piecewise/posterior_reports.h"
#include "json/json.h"
#include "piecewise_support.h"

namespace velquarion {
namespace {

using namespace velquarion::testing;
constexpr std::int64_t kDay = 86400;

PiecewiseLinearSeasonalConfig sampled_config(std::uint64_t samples = 5) {
  PiecewiseLinearSeasonalConfig c = unpenalised_config();
  c.changepoints = 3;
  c.changepoint_l2_regularization = 0.05;
  c.uncertainty_samples = samples;
  // The levels run from high to low so that a report which sorted them would fail the quantile
  // tests.
  c.quantile_levels = {0.9, 0.1};
  return c;
}

ForecastFrame two_series() {
  // Series b is put in first, so finding a first in the reports shows that they order by series id
  // and not by input row. The three-day and four-day cycles keep the data off a straight line,
  // which leaves residuals to draw from.
  auto rows = piecewise_rows("b", 20, kDay, [](std::size_t i) { return 4.0 + 0.2 * double(i) + 0.3 * double(i % 3); });
  const auto a = piecewise_rows("a", 20, kDay, [](std::size_t i) { return 1.0 + 0.5 * double(i) - 0.4 * double(i % 4); });
  rows.insert(rows.end(), a.begin(), a.end());
  return piecewise_frame(std::move(rows));
}

JsonValue parsed(const std::string& text) { return *parse_json(text); }
// The result refers into the report passed in. Keep that report in a named variable, or copy what
// is needed within the same expression, as some tests below do.
const JsonValue::Array& records_of(const JsonValue& report) { return report.find("records")->as_array(); }

TEST(PiecewiseSamples, RecordsBySeriesStepAndSampleWithSortedKeys) {
  const auto forecaster = fitted_piecewise(sampled_config(3), two_series());
  const std::string text = ok(piecewise_samples_json_text(forecaster, 2));
  // The columns list has its own reading order, starting at series_id, while the keys inside each
  // record are sorted, which is why the first record opens with coefficient_draw.
  EXPECT_TRUE(text.starts_with(
      R"({"columns":["series_id","timestamp","horizon","sample","prediction","mean","residual_draw","coefficient_draw","trend_draw"],"model":"piecewise_linear_seasonal","records":[{"coefficient_draw":)"))
      << text.substr(0, 200);
  EXPECT_TRUE(text.ends_with(R"(],"sample_count":3})"));
  const auto report = parsed(text);
  const auto& records = records_of(report);
  ASSERT_EQ(records.size(), 2u * 2u * 3u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : records[0].as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"coefficient_draw", "horizon", "mean", "prediction", "residual_draw", "sample",
                                            "series_id", "timestamp", "trend_draw"}));
  const auto predicted = ok(forecaster.predict(2));
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    // Records nest as series, then step, then sample. Record 10, for example, is series b, horizon
    // (10 % 6) / 3 + 1 = 2, sample 10 % 3 = 1, and it matches prediction 10 / 3 = 3, the second
    // step of b.
    EXPECT_EQ(r.find("series_id")->as_string(), i < 6 ? "a" : "b");
    EXPECT_EQ(r.find("horizon")->as_unsigned(), (i % 6) / 3 + 1);
    EXPECT_EQ(r.find("sample")->as_unsigned(), i % 3);
    EXPECT_EQ(r.find("mean")->as_f64(), predicted.predictions[i / 3].mean);
    EXPECT_EQ(r.find("timestamp")->as_string(), format_record_timestamp(predicted.predictions[i / 3].timestamp));
  }
  // A longer horizon appends steps without changing the earlier ones.
  const auto longer = parsed(ok(piecewise_samples_json_text(forecaster, 3)));
  // Whole records are compared, draws included, so the random numbers of a step must not depend on
  // how many steps were asked for.
  EXPECT_EQ(records_of(longer)[0], records[0]);
  EXPECT_EQ(records_of(longer)[5], records[5]);
  // With three steps of three samples, series a fills records 0 to 8 and b starts at 9. With two
  // steps b started at 6.
  EXPECT_EQ(records_of(longer)[9], records[6]) << "series b starts after a's three steps";
}

TEST(PiecewiseSamples, NoSamplesVisitsNoSeriesAndFlatGrowthDrawsNoTrend) {
  auto c = sampled_config(0);
  c.extra_regressors = {"x"};
  // One future value is given for x but four steps are requested below. Predicting therefore
  // fails, and a samples report that visited the series would run into the same shortage.
  c.future_regressors = {{"x", {1.0}}};
  auto frame_rows = piecewise_rows("a", 12, kDay, [](std::size_t i) { return double(i); },
                                   [](std::size_t i) { return CovariateMap{{"x", double(i % 2)}}; });
  const auto none = fitted_piecewise(c, piecewise_frame(frame_rows));
  ASSERT_NE(error_of(none.predict(4)), "<no error>") << "the short regressor list fails a prediction";
  // With zero samples the report still succeeds and keeps its full layout, with an empty records
  // list and a sample_count of 0.
  EXPECT_EQ(ok(piecewise_samples_json_text(none, 4)),
            R"({"columns":["series_id","timestamp","horizon","sample","prediction","mean","residual_draw","coefficient_draw","trend_draw"],"model":"piecewise_linear_seasonal","records":[],"sample_count":0})");

  auto flat = sampled_config(4);
  flat.growth = PiecewiseGrowth::Flat;
  const auto report = parsed(ok(piecewise_samples_json_text(fitted_piecewise(flat, two_series()), 3)));
  // Flat growth has no slope to vary, so the trend draw must be exactly zero in every record, not
  // merely small.
  for (const auto& r : records_of(report)) EXPECT_EQ(r.find("trend_draw")->as_f64(), 0.0);
  const auto linear = parsed(ok(piecewise_samples_json_text(fitted_piecewise(sampled_config(4), two_series()), 3)));
  // The linear model is the counterpart that shows the zeros above come from the growth setting.
  // Only the last record, at the furthest step, is checked, since a single trend draw may be zero
  // under linear growth too.
  EXPECT_NE(records_of(linear).back().find("trend_draw")->as_f64(), 0.0);
}

TEST(PiecewiseQuantiles, LevelsKeepTheirOrderAndWithoutSamplesHaveNoTrendTerm) {
  auto c = sampled_config(0);
  // Zero samples remove the trend term and a zero scale removes the coefficient term, leaving only
  // the residual spread around the mean.
  c.coefficient_uncertainty_scale = 0.0;
  const auto forecaster = fitted_piecewise(c, two_series());
  const std::string text = ok(piecewise_quantiles_json_text(forecaster, 2, std::nullopt));
  EXPECT_TRUE(text.starts_with(
      R"({"columns":["series_id","timestamp","horizon","quantile","prediction","mean"],"model":"piecewise_linear_seasonal","quantile_levels":[0.9,0.1],"records":[{"horizon":1,"mean":)"))
      << text.substr(0, 200);
  const auto report = parsed(text);
  const auto& records = records_of(report);
  ASSERT_EQ(records.size(), 2u * 2u * 2u);
  const double rms = piecewise_residual_rms(forecaster.fitted->series.at("a").residuals);
  // The first four records all belong to series a, two steps of two levels each, so the residual
  // RMS of a alone applies. Record 3 is step 2 at level 0.1.
  for (std::size_t i = 0; i < 4; ++i) {
    const double q = i % 2 == 0 ? 0.9 : 0.1;
    EXPECT_EQ(records[i].find("quantile")->as_f64(), q);
    const double mean = records[i].find("mean")->as_f64();
    // The offset is the normal quantile times the RMS, about +1.28 RMS at 0.9 and -1.28 RMS at
    // 0.1, and it is the same at both steps.
    EXPECT_DOUBLE_EQ(records[i].find("prediction")->as_f64(), mean + inverse_normal_cdf(q) * rms);
  }
  // An explicit empty list is not the same as std::nullopt: it yields no records, while
  // std::nullopt falls back to the levels in the config.
  EXPECT_EQ(ok(piecewise_quantiles_json_text(forecaster, 1, std::vector<double>{})),
            R"({"columns":["series_id","timestamp","horizon","quantile","prediction","mean"],"model":"piecewise_linear_seasonal","quantile_levels":[],"records":[]})");
}

TEST(PiecewiseReports, RefusalsInOrder) {
  const PiecewiseLinearSeasonalForecaster unfitted(sampled_config(), std::nullopt);
  const auto nan = std::nan("");
  // Most calls in this test break more than one rule at once, and the message shows which check
  // runs first. Here the horizon is zero and the model is unfitted, and the horizon wins.
  EXPECT_EQ(error_of(piecewise_samples_json_text(unfitted, 0)), "forecast horizon must be positive");
  EXPECT_EQ(error_of(piecewise_samples_json_text(unfitted, 1)), "forecaster must be fitted before predict");
  EXPECT_EQ(error_of(piecewise_quantiles_json_text(unfitted, 0, std::vector<double>{nan})),
            "forecast horizon must be positive");
  // The bounds 0 and 1 are refused because the normal quantile is infinite there. The last list
  // shows that one bad level after a good one is enough.
  for (const auto& levels : {std::vector<double>{0.0}, std::vector<double>{1.0}, std::vector<double>{0.2, nan}})
    EXPECT_EQ(error_of(piecewise_quantiles_json_text(unfitted, 1, levels)), "quantile levels must be finite and in (0, 1)");
  EXPECT_EQ(error_of(piecewise_quantiles_json_text(unfitted, 1, std::vector<double>{0.5, 0.5})),
            "quantile levels must be unique");
  // The levels from the config pass, so the check for a fitted model is finally reached.
  EXPECT_EQ(error_of(piecewise_quantiles_json_text(unfitted, 1, std::nullopt)), "forecaster must be fitted before predict");

  auto forecaster = fitted_piecewise(sampled_config(), two_series());
  EXPECT_EQ(error_of(piecewise_samples_json_text(forecaster, std::uint64_t{1} << 40)), "forecast horizon is too large");
  EXPECT_EQ(error_of(piecewise_quantiles_json_text(forecaster, std::uint64_t{1} << 40, std::nullopt)),
            "forecast horizon is too large");
  // The setting is changed after fitting, so the reports have to check the sample count themselves
  // and cannot rely on the fit having done so.
  forecaster.config.uncertainty_samples = kPiecewiseMaxUncertaintySamples + 1;
  EXPECT_EQ(error_of(piecewise_samples_json_text(forecaster, 1)), "uncertainty_samples must be at most 1000000");
  EXPECT_EQ(error_of(piecewise_quantiles_json_text(forecaster, 1, std::nullopt)),
            "uncertainty_samples must be at most 1000000");
  // Each count within its bound, their product far beyond any memory: refused before any text.
  forecaster.config.uncertainty_samples = kPiecewiseMaxUncertaintySamples;
  // The product is 2 x 1000000 x 1000000, or 2e12 records. The quick refusal matters to the test
  // itself, which could not finish if the report were started.
  EXPECT_EQ(error_of(piecewise_samples_json_text(forecaster, 1000000)),
            "piecewise linear seasonal samples report of 2 series x 1000000 steps x 1000000 records per step is too "
            "large to build");
}

TEST(PiecewiseReports, StepFromTheLastTrainingTimestampNotTheAnchor) {
  auto forecaster = fitted_piecewise(sampled_config(1), two_series());
  const Timestamp last = forecaster.fitted->series.at("a").last_timestamp;
  // Only the anchor of a moves, five days past its last training row, so the two possible starting
  // points give different dates.
  forecaster.fitted->anchor_timestamp_by_series["a"] = *last.plus_seconds(5 * kDay);
  // The record is copied out while the temporary report still exists. Binding a reference here
  // would leave it dangling after this statement.
  const auto first_sample = records_of(parsed(ok(piecewise_samples_json_text(forecaster, 1))))[0];
  const auto first_quantile = records_of(parsed(ok(piecewise_quantiles_json_text(forecaster, 1, std::nullopt))))[0];
  const std::string next_day = format_record_timestamp(*last.plus_seconds(kDay));
  EXPECT_EQ(first_sample.find("timestamp")->as_string(), next_day);
  EXPECT_EQ(first_quantile.find("timestamp")->as_string(), next_day);
  // Prediction does start from the anchor, so its first step falls 5 + 1 = 6 days after the last
  // training row, while both reports say one day.
  EXPECT_EQ(ok(forecaster.predict(1)).predictions[0].timestamp, *last.plus_seconds(6 * kDay));
}

TEST(PiecewiseReports, TextsDependOnTheSeedOnly) {
  auto forecaster = fitted_piecewise(sampled_config(50), two_series());
  ThreadPool one(1), eight(8);
  // Both lambdas capture the forecaster by reference, so a call made after the seed changes below
  // uses the new seed without a new fit.
  const auto samples = [&] { return ok(piecewise_samples_json_text(forecaster, 4)); };
  const auto quantiles = [&] { return ok(piecewise_quantiles_json_text(forecaster, 4, std::nullopt)); };
  // The same text must come from a pool of one thread, a pool of eight and a plain call outside
  // both, so the draws cannot depend on which thread does the work or in what order.
  const std::string reference = one.install(samples);
  EXPECT_EQ(reference, eight.install(samples));
  EXPECT_EQ(reference, samples());
  EXPECT_EQ(one.install(quantiles), eight.install(quantiles));

  forecaster.config.uncertainty_seed += 1;
  const auto before = records_of(parsed(reference));
  const auto after = records_of(parsed(samples()));
  ASSERT_EQ(before.size(), after.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_NE(before[i].find("residual_draw")->as_f64(), after[i].find("residual_draw")->as_f64()) << i;
    EXPECT_NE(before[i].find("coefficient_draw")->as_f64(), after[i].find("coefficient_draw")->as_f64()) << i;
    // A trend draw of exactly zero can come up again under the new seed, so only the nonzero ones
    // are required to change.
    if (before[i].find("trend_draw")->as_f64() != 0.0) {
      EXPECT_NE(before[i].find("trend_draw")->as_f64(), after[i].find("trend_draw")->as_f64()) << i;
    }
  }
}

}  // namespace
}  // namespace velquarion
