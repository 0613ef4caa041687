// Forecast result documents: level suffixes, columns, the records document text, every reader
// failure in its order, and the round trip of predictions and intervals.
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/forecasting/result_document.h"
#include "json/json.h"
#include "forecasting_frames.h"
#include "test_support.h"

namespace velquarion {
namespace {

using testing::day;
using testing::error_of;
using testing::ok;
using Texts = std::vector<std::string>;

// The model is fixed to "naive", so rows in these tests are told apart by series, timestamp and
// horizon.
ForecastPrediction prediction(std::string series, Timestamp t, std::uint64_t horizon, double mean) {
  return {std::move(series), t, horizon, "naive", mean};
}

// Copies the four identity fields from p, because an interval is accepted just when a prediction
// has the same series, timestamp, horizon and model.
ForecastIntervalPrediction interval(const ForecastPrediction& p, double level, double lower, double upper) {
  return {p.series_id, p.timestamp, p.horizon, p.model, level, lower, upper};
}

TEST(ForecastResultDocument, LevelSuffixes) {
  const struct {
    double level;
    const char* suffix;
  } cases[] = {{0.8, "p80"}, {0.95, "p95"}, {0.05, "p05"}, {0.01, "p01"}, {0.29, "p29"},
               {0.975, "0_975"}, {0.123456789, "0_123457"}, {0.1234567, "0_123457"}, {0.5000004, "0_5"}};
  for (const auto& c : cases) EXPECT_EQ(interval_level_suffix(c.level), c.suffix) << c.level;
}

TEST(ForecastResultDocument, ColumnsAndRecordsText) {
  const auto p1 = prediction("a", day(1), 1, 2.5);
  const auto p2 = prediction("b", day(1), 1, -1);
  const auto plain = ok(forecast_result_from_predictions({p1}));
  // Without intervals or details the table has just the five base columns, and the record has
  // exactly as many members.
  EXPECT_EQ(forecast_result_to_columns(plain), (Texts{"series_id", "timestamp", "horizon", "model", "prediction"}));
  EXPECT_EQ(forecast_result_records(plain)[0].as_object().size(), 5u);

  // The six empty braces leave the optional members unset; two of them are filled next, to show
  // how a partly filled detail is written.
  ForecastPredictionDetail detail{p2.series_id, p2.timestamp, p2.horizon, p2.model, {}, {}, {}, {}, {}, {}};
  detail.base_mean = 0.5;
  detail.selected_neighbors = {"n1"};
  // The 0.95 interval is passed before the 0.8 one, yet the p80 columns come first, because
  // assembly sorts by level. One detail is enough to bring in the whole group of six detail
  // columns, although it sets just two of them.
  const auto full = ok(forecast_result_details({p1, p2}, {interval(p1, 0.95, 1, 4), interval(p1, 0.8, 2, 3)}, {detail}));
  EXPECT_EQ(forecast_result_to_columns(full),
            (Texts{"series_id", "timestamp", "horizon", "model", "prediction", "prediction_lower_p80",
                   "prediction_upper_p80", "prediction_lower_p95", "prediction_upper_p95", "base_mean",
                   "spatial_correction", "kriging_variance", "selected_neighbors", "component_decomposition",
                   "metadata"}));
  // Columns describe the whole table, while a record leaves out what it does not have: series a
  // has no detail members, series b has no bounds. Record members are in alphabetical order,
  // unlike the columns. Whole means keep a decimal, as in -1.0, while the horizon stays an
  // integer.
  const std::string expected = R"({
  "columns": [
    "series_id",
    "timestamp",
    "horizon",
    "model",
    "prediction",
    "prediction_lower_p80",
    "prediction_upper_p80",
    "prediction_lower_p95",
    "prediction_upper_p95",
    "base_mean",
    "spatial_correction",
    "kriging_variance",
    "selected_neighbors",
    "component_decomposition",
    "metadata"
  ],
  "records": [
    {
      "horizon": 1,
      "model": "naive",
      "prediction": 2.5,
      "prediction_lower_p80": 2.0,
      "prediction_lower_p95": 1.0,
      "prediction_upper_p80": 3.0,
      "prediction_upper_p95": 4.0,
      "series_id": "a",
      "timestamp": "2024-01-02T00:00:00"
    },
    {
      "base_mean": 0.5,
      "horizon": 1,
      "model": "naive",
      "prediction": -1.0,
      "selected_neighbors": [
        "n1"
      ],
      "series_id": "b",
      "timestamp": "2024-01-02T00:00:00"
    }
  ]
})";
  EXPECT_EQ(ok(forecast_result_to_json(full)), expected);
}

TEST(ForecastResultDocument, RoundTripKeepsPredictionsAndIntervals) {
  // A quarter of a second, to check that fractional seconds survive the text form.
  const Timestamp fractional = Timestamp::from_fields({2024, 3, 1, 13, 0, 0, 250'000'000}).value();
  // These means strain number formatting: one third needs enough digits to read back as the same
  // double, and 1e300 has a very large exponent.
  const auto p1 = prediction("a", fractional, 1, 1.0 / 3.0);
  const auto p2 = prediction("a", day(9), 2, 1e300);
  const auto p3 = prediction("b", day(9), 1, -0.0);
  // These levels fit their suffixes without loss. 0.123456 uses exactly six decimals, 0.9 and 0.05
  // are whole percentages, and 0.975 becomes 0_975.
  const std::vector<ForecastIntervalPrediction> intervals = {
      interval(p1, 0.123456, -1, 1), interval(p1, 0.9, 0, 2), interval(p2, 0.05, 1e299, 1e301),
      interval(p2, 0.975, 0, 2e300)};
  // The predictions go in reversed. Both sides of the comparison have been through assembly, so
  // they are in the same canonical order.
  const auto original = ok(forecast_result_attach_intervals({p3, p2, p1}, intervals));
  const auto back = ok(forecast_result_from_json(ok(forecast_result_to_json(original))));
  EXPECT_EQ(back.predictions, original.predictions);
  EXPECT_EQ(back.intervals, original.intervals);
  EXPECT_TRUE(back.details.empty());
  // The reader takes the level from the column name, so a seventh decimal is lost: 0.1234567 is
  // written as 0_123457 and returns as 0.123457.
  const auto rounded = ok(forecast_result_from_json(ok(forecast_result_to_json(
      ok(forecast_result_attach_intervals({p1}, {interval(p1, 0.1234567, 0, 1)}))))));
  EXPECT_EQ(rounded.intervals[0].level, 0.123457);
}

// Levels the suffixes cannot hold: the writer refuses what its reader would refuse.
TEST(ForecastResultDocument, WriterRefusesDocumentsThatDoNotReadBack) {
  const auto p1 = prediction("a", day(1), 1, 2.0);
  const auto p2 = prediction("b", day(1), 1, 3.0);
  // Attaching the intervals must succeed here, as each level lies inside (0, 1). The errors below
  // therefore come from the writer.
  const auto written = [&](std::vector<ForecastIntervalPrediction> intervals) {
    return forecast_result_to_json(ok(forecast_result_attach_intervals({p1, p2}, std::move(intervals))));
  };
  // These levels are valid, but rounding pushes their suffix to 0 or 1. 1e-7 has nothing left
  // after six decimals, and 0.9999999999 rounds up to 1. The two closest to the ends count as
  // whole percentages instead and give p00 and p100.
  const struct {
    double level;
    const char* message;
  } unreadable[] = {
      {5e-324, "forecast interval level 5e-324 is written as the suffix p00, which does not encode a level in (0, 1)"},
      {1e-7, "forecast interval level 1e-07 is written as the suffix 0, which does not encode a level in (0, 1)"},
      {0.9999999999, "forecast interval level 0.9999999999 is written as the suffix 1, which does not encode a "
                     "level in (0, 1)"},
      {0.999999999999, "forecast interval level 0.999999999999 is written as the suffix p100, which does not encode a "
                       "level in (0, 1)"},
  };
  for (const auto& c : unreadable) EXPECT_EQ(error_of(written({interval(p1, c.level, 1, 3)})), c.message) << c.level;
  // The suffixes differ as texts, but p90 and 0_9 both read as 0.9. Reading the document back
  // would then find the same level twice for one prediction.
  EXPECT_EQ(error_of(written({interval(p1, 0.9, 1, 3), interval(p1, 0.90000001, 1, 3)})),
            "forecast interval levels 0.9 and 0.90000001 of series a, timestamp 2024-01-02 00:00:00, horizon 1, "
            "model naive are written as the suffixes p90 and 0_9, which encode one level");
  // Two levels that round to one suffix would share one pair of columns, the record keeping one.
  EXPECT_EQ(error_of(written({interval(p1, 0.1234567, 1, 3), interval(p1, 0.1234568, 0, 4)})),
            "forecast interval levels 0.1234567 and 0.1234568 of series a, timestamp 2024-01-02 00:00:00, horizon 1, "
            "model naive are both written as the suffix 0_123457");
  // Apart, the two levels are written and read back at the suffixes' level.
  const auto apart = ok(forecast_result_from_json(ok(written({interval(p1, 0.9, 1, 3), interval(p2, 0.90000001, 1, 3)}))));
  // The clash is judged per prediction. Here each level belongs to a different series, so both are
  // written, and the second returns as 0.9 in place of 0.90000001.
  ASSERT_EQ(apart.intervals.size(), 2u);
  EXPECT_EQ(apart.intervals[1].level, 0.9);
}

TEST(ForecastResultDocument, ReaderFailuresInOrder) {
  // Holds the four identity fields in valid form, so that cases built on it fail at the prediction
  // or at the bounds that follow.
  const std::string head = R"("series_id":"a","timestamp":"2024-01-01","horizon":1,"model":"m")";
  // The cases walk through a record in reading order: series, timestamp, horizon, model,
  // prediction, then bounds. A member of the wrong type is reported as missing, which is why 1.0
  // and 1e0 fail as horizons. In the last records case a valid first row does not hide the fault
  // in the second.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"records":[]})", "forecast result must contain at least one prediction"},
      {R"({"records":[5]})", "forecast JSON missing series_id"},
      {R"({"records":[{"series_id":1}]})", "forecast JSON missing series_id"},
      {R"({"records":[{"series_id":"a","timestamp":"soon"}]})", "forecast timestamp \"soon\" is not parseable"},
      {R"({"records":[{"series_id":"a","timestamp":"2024-01-01","horizon":1.0}]})", "forecast JSON missing horizon"},
      {R"({"records":[{"series_id":"a","timestamp":"2024-01-01","horizon":-1}]})", "forecast JSON missing horizon"},
      {R"({"records":[{"series_id":"a","timestamp":"2024-01-01","horizon":1e0}]})", "forecast JSON missing horizon"},
      {R"({"records":[{"series_id":"a","timestamp":"2024-01-01","horizon":1}]})", "forecast JSON missing model"},
      {"{\"records\":[{" + head + R"(,"prediction":null}]})", "forecast JSON missing prediction"},
      {"{\"records\":[{" + head + R"(,"prediction":"1"}]})", "forecast JSON missing prediction"},
      {"{\"records\":[{" + head + R"(,"prediction":1,"prediction_lower_p90":0}]})",
       "forecast JSON interval p90 must include both lower and upper bounds"},
      {"{\"records\":[{" + head + R"(,"prediction":1,"prediction_lower_abc":0,"prediction_upper_abc":1}]})",
       "forecast JSON interval suffix abc is invalid"},
      {"{\"records\":[{" + head + R"(,"prediction":1,"prediction_lower_150":0,"prediction_upper_150":1}]})",
       "forecast JSON interval suffix 150 must encode a level in (0, 1)"},
      {"{\"records\":[{" + head + R"(,"prediction":1,"prediction_lower_p90":0,"prediction_upper_p90":null}]})",
       "forecast JSON missing prediction_upper_p90"},
      {"{\"records\":[{" + head +
           R"(,"prediction":1,"prediction_lower_p90":0,"prediction_upper_p90":2,"prediction_lower_0_9":0,"prediction_upper_0_9":2}]})",
       "duplicate forecast interval level 0.9 for series a, timestamp 2024-01-01 00:00:00, horizon 1, model m"},
      {"{\"records\":[{" + head + R"(,"prediction":1},{"series_id":"b"}]})", "forecast JSON missing timestamp"},
      {R"({"predictions":[]})", "forecast result must contain at least one prediction"},
  };
  // The input text is added to the failure message because several cases share one error text.
  for (const auto& c : cases) EXPECT_EQ(error_of(forecast_result_from_json(c.text)), c.message) << c.text;

  // Broken JSON is compared by kind and not by text, so the parser's wording can change without
  // breaking this test.
  const auto syntax = forecast_result_from_json("{");
  ASSERT_FALSE(syntax.has_value());
  EXPECT_EQ(syntax.error().kind(), CoreError::Kind::Serialization);
  // An object under "records" does not select the records form. The text is then read as the
  // struct form, whose first complaint is the absent predictions list.
  const auto no_predictions = forecast_result_from_json(R"({"records":{}})");
  ASSERT_FALSE(no_predictions.has_value());
  EXPECT_EQ(no_predictions.error().kind(), CoreError::Kind::Serialization) << "read as the struct form";
  EXPECT_EQ(no_predictions.error().message(), "missing field `predictions`");
  // The struct form ignores the unknown member x and accepts the integer 2 as a mean.
  const auto from_struct = ok(forecast_result_from_json(
      R"({"predictions":[{"series_id":"a","timestamp":"2024-01-01T00:00:00","horizon":1,"model":"m","mean":2}],"x":1})"));
  EXPECT_EQ(from_struct.predictions.size(), 1u);
  // The text reader refuses numbers beyond the float range, so only a built value reaches this check.
  JsonValue record = JsonValue::object();
  // Infinity is set directly on the value, which reaches the finite check without going through
  // the text reader.
  record.set("prediction", JsonValue(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(error_of(read_forecast_json_number(record, "prediction")), "forecast JSON prediction must be finite");
}

TEST(ForecastResultDocument, JsonBuilders) {
  JsonValue object = JsonValue::object();
  // A number that is absent and one that is infinite both end up as null, so the key is present in
  // either case.
  json_map_put_optional_f64(object, "a", 1.5);
  json_map_put_optional_f64(object, "b", std::nullopt);
  json_map_put_optional_f64(object, "c", std::numeric_limits<double>::infinity());
  json_map_put_optional_json_value(object, "d", JsonValue("x"));
  // Writing an empty value to an existing key replaces it: "a" held 1.5 and ends as null.
  json_map_put_optional_json_value(object, "a", std::nullopt);
  EXPECT_EQ(write_json(object), R"({"a":null,"b":null,"c":null,"d":"x"})");
  // The list keeps its given order, z before a, with no sorting.
  EXPECT_EQ(write_json(strings_to_json_array(Texts{"z", "a"})), R"(["z","a"])");
}

}  // namespace
}  // namespace velquarion
