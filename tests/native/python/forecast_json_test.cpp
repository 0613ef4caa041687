// The forecasting functions' shared conversions, rows and records, and their lock-free chains.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/json.h"
#include "python/forecasting/forecast_calls.h"
#include "python/forecasting/forecast_json.h"

namespace velquarion::python {
namespace {

// Feeds small hand-written values to the JSON conversions and compares the exact text, so key
// order, number format and null handling are all pinned. Rows built as JSON objects come out with
// their keys sorted, while the records write their fields in a fixed order of their own. The last
// tests run the forecasting chains, on real filters and on a counting stub, to show when a
// forecast step is run or left out and when a chain returns an error.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::string text(const JsonValue& value) { return write_json(value); }

TEST(ForecastJsonValues, NumbersMatricesAndMaps) {
  // JSON has no NaN or infinity, so both become null and the array keeps its length and positions.
  const std::vector<double> values = {1.5, kNan, kInf, -0.5};
  EXPECT_EQ(text(f64_vec_to_json_array(values)), "[1.5,null,null,-0.5]");
  EXPECT_EQ(text(matrix2x2_to_json(Covariance2{1, 2, 3, 4})), "[[1.0,2.0],[3.0,4.0]]");
  // The pairs go in as c, a, b and come out sorted by key; the NaN weight keeps its key with a
  // null value.
  EXPECT_EQ(text(weights_to_json_object({{"c", 1.0}, {"a", kNan}, {"b", 2.0}})), R"({"a":null,"b":2.0,"c":1.0})");
  const std::vector<std::vector<double>> rows = {{1.0}, {}};
  EXPECT_EQ(text(f64_rows_to_json_array(rows)), "[[1.0],[]]");
}

TEST(ForecastJsonValues, NumbersFromJsonArray) {
  const auto parsed = read_json<JsonValue>(R"([1, -2, 0.5])");
  ASSERT_TRUE(parsed);
  // Integers and fractions both become doubles: 1 gives 1.0 and -2 gives -2.0.
  EXPECT_EQ(*numbers_from_json_array(parsed->as_array(), "theta_grid"), (std::vector<double>{1.0, -2.0, 0.5}));
  const auto mixed = read_json<JsonValue>(R"([1, "3"])");
  // One string among the numbers refuses the whole array, even though "3" reads like a number. The
  // error names the parameter passed as the second argument.
  const auto refused = numbers_from_json_array(mixed->as_array(), "theta_grid");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "invalid input: parameter theta_grid must contain only numbers");
  // Nothing to convert is a success with an empty vector, not an error.
  EXPECT_TRUE(numbers_from_json_array({}, "x")->empty());
}

TEST(ForecastJsonValues, SingleSeriesRowsAndMeans) {
  const std::vector<double> values = {3.0, 4.0, 5.0};
  const auto rows = single_series_rows_from_values(values, Timestamp{}, ForecastFrequency::Daily);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3U);
  // The start is the epoch and belongs to the first value, so the third daily row lies two days
  // later, on January 3.
  EXPECT_EQ(format_record_timestamp((*rows)[2].timestamp), "1970-01-03T00:00:00");
  for (const ForecastRow& row : *rows) EXPECT_EQ(row.series_id, "__single__");
  EXPECT_EQ((*rows)[1].target, 4.0);
  // A start so late that stepping on by weeks leaves the range of Timestamp; the conversion must
  // then return an error instead of a wrapped date.
  const auto late = Timestamp::from_date(262142, 12, 31);
  EXPECT_FALSE(single_series_rows_from_values(values, *late, ForecastFrequency::Weekly));
  const std::vector<ForecastPrediction> predictions = {{"a", {}, 1, "m", 2.5}, {"a", {}, 2, "m", -1.0}};
  EXPECT_EQ(prediction_means(predictions), (std::vector<double>{2.5, -1.0}));
}

TEST(ForecastJsonRows, KalmanEstimateRows) {
  LocalLevelKalmanEstimate row;
  row.step = 3;
  row.prior_level = 7.0;
  row.innovation = 2.0;
  row.innovation_variance = 4.0;
  const JsonValue object = local_level_estimate_to_json(row);
  // The innovation divided by the square root of its variance: 2 / sqrt(4) = 1.
  EXPECT_EQ(object.find("standardized_innovation")->as_float(), 1.0);
  EXPECT_EQ(object.find("innovation")->as_float(), 2.0);
  // The innovation is reported a second time as the residual, and the prior level as the fitted
  // value.
  EXPECT_EQ(object.find("residual")->as_float(), 2.0);
  EXPECT_EQ(object.find("fitted")->as_float(), 7.0);
  EXPECT_EQ(object.find("step")->as_unsigned(), 3U);
  // With zero variance the division has no meaning, so the field turns null but its key stays.
  row.innovation_variance = 0.0;
  EXPECT_TRUE(local_level_estimate_to_json(row).find("standardized_innovation")->is_null());
  const std::string trend = text(local_linear_trend_estimate_to_json(LocalLinearTrendKalmanEstimate{}));
  // Forty characters reach just past the covariance matrix into the next key, enough to show the
  // nested rows and the sorted start without pinning the rest.
  EXPECT_EQ(trend.substr(0, 40), R"({"covariance":[[0.0,0.0],[0.0,0.0]],"fit)");
  // The initializer runs step, mean, variance, lower, upper; the text has the same values in key
  // order.
  EXPECT_EQ(text(kalman_forecast_row_to_json({1, 2.0, 3.0, 0.5, 3.5})),
            R"({"lower":0.5,"mean":2.0,"step":1,"upper":3.5,"variance":3.0})");
}

TEST(ForecastJsonRows, RankingRows) {
  PortfolioDecision decision{"x", PortfolioSide::Short, 0.5, 0.1, 0.2};
  EXPECT_EQ(text(portfolio_decision_to_json(decision)),
            R"({"actual_return":0.1,"predicted_return":0.2,"series_id":"x","side":"short","weight":0.5})");
  EXPECT_EQ(std::get<1>(portfolio_decision_tuple(decision)), "short");
  decision.side = PortfolioSide::Long;
  EXPECT_EQ(std::get<1>(portfolio_decision_tuple(decision)), "long");
  // The missing prediction is NaN and must show as null, while the two buckets, 2 observed and 1
  // predicted, differ so that a swap would be noticed.
  const RankScoredAsset asset{"s", 0.1, kNan, 2, 1, {0.5, 0.5}, 0.25};
  EXPECT_EQ(text(scored_asset_to_json(asset)),
            R"({"actual_return":0.1,"observed_rank_bucket":2,"predicted_rank_bucket":1,"predicted_return":null,)"
            R"("rank_probabilities":[0.5,0.5],"rps":0.25,"series_id":"s"})");
}

TEST(ForecastJsonRecords, FieldOrderAndNulls) {
  // Smape comes before mase, so this record is not sorted by key. The three empty optionals are
  // written as null rather than dropped.
  EXPECT_EQ(competition_metrics_to_json({0.5, 1.0, {}, {}, {}}),
            R"({"smape":0.5,"mase":1.0,"smape_ratio_to_baseline":null,"mase_ratio_to_baseline":null,"owa":null})");
  RankProbabilityCalibration calibration{{{0.25, 0.75}}, 0.5, {"dirichlet", 2, 10, 1.0, 0.5, "none"}};
  EXPECT_EQ(calibrated_rank_probabilities_to_json(calibration),
            R"({"probabilities":[[0.25,0.75]],"shrinkage":0.5,"metadata":{"method":"dirichlet","bucket_count":2,)"
            R"("validation_support":10,"dirichlet_prior":1.0,"shrinkage_to_confusion":0.5,"fallback":"none"}})");
  EXPECT_EQ(categorical_strategy_to_json(CategoricalStrategy::Partition), R"("Partition")");
  // Here the outer record holds sorted rows. The contribution is the level weight times the error:
  // 0.5 * 1.0 = 0.5.
  EXPECT_EQ(level_wrmsse_breakdown_to_json({{{"total", 0.5, 1.0, 0.5}}, 0.5}),
            R"({"levels":[{"contribution":0.5,"level":"total","level_weight":0.5,"wrmsse":1.0}],"wrmsse":0.5})");
  // The contribution uses the normalized weight, not the raw one: 0.5 * 3.0 = 1.5. The distinct
  // numbers make swapped fields visible.
  EXPECT_EQ(wrmsse_breakdown_to_json({{{"a", 1.0, 0.5, 2.0, 3.0, 1.5}}, 1.5}),
            R"({"series":[{"contribution":1.5,"normalized_weight":0.5,"rmsse":3.0,"scale":2.0,"series_id":"a",)"
            R"("weight":1.0}],"wrmsse":1.5})");
}

TEST(ForecastCalls, KalmanChainsForecastOnlyForPositiveHorizon) {
  const std::vector<double> values = {1.0, 2.0, 3.0, 4.0};
  // Horizon 0 is accepted: the filter still runs over the values and only the two forecast lists
  // stay empty.
  const auto none = kalman_filter_chain(values, {0.05, 0.005, 1.0}, 0, 1.96);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->forecast.empty());
  EXPECT_TRUE(none->forecast_distribution.empty());
  EXPECT_FALSE(none->filter.estimates.empty());
  const auto two = local_level_kalman_filter_chain(values, 0.05, 1.0, 2, 1.96);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->forecast.size(), 2U);
  EXPECT_EQ(two->forecast_distribution.size(), 2U);
  EXPECT_FALSE(local_level_kalman_filter_chain(values, -1.0, 1.0, 2, 1.96));
}

// Has just the fit and predict that series_forecast_chain calls. The flag makes fit refuse, and
// the counter shows whether predict was reached.
struct CountingModel {
  bool fails = false;
  int predicts = 0;
  Result<void, CoreError> fit(const ForecastFrame&) {
    if (fails) return std::unexpected(core_invalid("refused"));
    return {};
  }
  Result<ForecastResult, CoreError> predict(std::uint64_t) {
    ++predicts;
    return ForecastResult{};
  }
};

TEST(ForecastCalls, SeriesForecastNeverPredictsAfterAFailedFit) {
  CountingModel model{true};
  EXPECT_FALSE(series_forecast_chain(model, ForecastFrame{}, 3));
  EXPECT_EQ(model.predicts, 0);
  // The same model is used again, so the count of 1 below belongs to this second call alone.
  model.fails = false;
  EXPECT_TRUE(series_forecast_chain(model, ForecastFrame{}, 3));
  EXPECT_EQ(model.predicts, 1);
}

TEST(ForecastCalls, ReconciliationDocumentKeysInByteOrder) {
  auto hierarchy = build_hierarchy({{"total", std::nullopt}, {"a", "total"}, {"b", "total"}});
  ASSERT_TRUE(hierarchy);
  // One row per node in the order total, a, b, with one column for the single step. As 3 = 1 + 2
  // already adds up, the bottom-up method must return these values unchanged.
  const ForecastMatrix base = {{3.0}, {1.0}, {2.0}};
  const auto document = hierarchy_reconcile_json(*hierarchy, BottomUpReconciliation{}, std::string("cpu"), base);
  ASSERT_TRUE(document) << document.error().display();
  EXPECT_EQ(document->substr(0, 51), R"({"backend_requested":"cpu","backend_selected":"cpu")");
  EXPECT_NE(document->find(R"("values":[[3.0],[1.0],[2.0]])"), std::string::npos);
  // One row for three nodes does not fit the hierarchy and must be an error.
  EXPECT_FALSE(hierarchy_reconcile_json(*hierarchy, BottomUpReconciliation{}, std::string("cpu"), {{1.0}}));
}

}  // namespace
}  // namespace velquarion::python
