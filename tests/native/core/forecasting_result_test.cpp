// Forecast result assembly: the checks in their order with exact texts, canonical order, duplicate
// rules, owners found by field identity, and the record forms of results, predictions and details.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/forecasting/horizon_predictions.h"
#include "core/forecasting/result.h"
#include "core/forecasting/result_json.h"
#include "test_support.h"

namespace velquarion {
namespace {

using testing::error_of;
using testing::ok;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Days of March 2024. The result is dereferenced unchecked, so d must be between 1 and 31.
Timestamp day(std::uint32_t d) { return *Timestamp::from_date(2024, 3, d); }

// The defaults give a valid row, so a test spells out just the field it wants to vary.
ForecastPrediction prediction(std::string series, std::uint32_t d, std::uint64_t horizon = 1, std::string model = "m",
                              double mean = 1.0) {
  return {std::move(series), day(d), horizon, std::move(model), mean};
}

// Horizon and model come after the bounds, so a case that changes the model has to pass both
// bounds too. The default range 0 to 2 is valid and the default identity matches that of
// prediction().
ForecastIntervalPrediction interval(std::string series, std::uint32_t d, double level, double lower = 0.0,
                                    double upper = 2.0, std::uint64_t horizon = 1, std::string model = "m") {
  return {std::move(series), day(d), horizon, std::move(model), level, lower, upper};
}

// Leaves the optional members unset, which is a valid detail for a prediction with the same
// identity.
ForecastPredictionDetail detail(std::string series, std::uint32_t d, std::uint64_t horizon = 1, std::string model = "m") {
  ForecastPredictionDetail out;
  out.series_id = std::move(series);
  out.timestamp = day(d);
  out.horizon = horizon;
  out.model = std::move(model);
  return out;
}

// Joins the identity of each row into one string, so a wrong order shows up as a readable
// difference. Every entry ends in a space, including the last, and the expected text must too.
std::string keys(const ForecastResult& result) {
  std::string out;
  for (const auto& p : result.predictions) out += fmt::format("{}/{}/{}/{} ", p.series_id, p.timestamp.fields().day, p.horizon, p.model);
  return out;
}

TEST(ForecastResultAssembly, CanonicalOrder) {
  // Series names sort by character, so B comes before a, and s10 before s9 because 1 is less than
  // 9. Within s10 the timestamp outranks the horizon: day 1 with horizon 2 comes before day 2 with
  // horizon 1. Rows equal in all of these are ordered by model, arima before ets.
  const auto result = ok(forecast_result_from_predictions(
      {prediction("s9", 1), prediction("s10", 2), prediction("s10", 1, 2), prediction("s10", 1, 1, "ets"),
       prediction("s10", 1, 1, "arima"), prediction("a", 1), prediction("B", 1), prediction("ab", 1)}));
  EXPECT_EQ(keys(result), "B/1/1/m a/1/1/m ab/1/1/m s10/1/1/arima s10/1/1/ets s10/1/2/m s10/2/1/m s9/1/1/m ");

  // Passed as 0.95, 0.8, 0.5 and expected back in rising order. The 0.5 interval has equal bounds,
  // which shows that a zero-width interval is accepted.
  const auto with_intervals = ok(forecast_result_attach_intervals(
      {prediction("s", 1)}, {interval("s", 1, 0.95), interval("s", 1, 0.8), interval("s", 1, 0.5, 1.0, 1.0)}));
  ASSERT_EQ(with_intervals.intervals.size(), 3u);
  EXPECT_EQ(with_intervals.intervals[0].level, 0.5);
  EXPECT_EQ(with_intervals.intervals[1].level, 0.8);
  // Levels 1e-9 apart count as two intervals. A difference of 1e-13 is treated as a duplicate in
  // the next test, so the tolerance lies between the two.
  EXPECT_TRUE(ok(forecast_result_attach_intervals({prediction("s", 1)}, {interval("s", 1, 0.9), interval("s", 1, 0.9 + 1e-9)}))
                  .intervals.size() == 2);
}

TEST(ForecastResultAssembly, ChecksInTheirOrder) {
  // A single valid prediction that the interval and detail cases attach to, so an error comes from
  // the attached part.
  const std::vector<ForecastPrediction> one = {prediction("s", 1)};
  const auto with_intervals = [&](std::vector<ForecastIntervalPrediction> intervals) {
    return error_of(forecast_result_attach_intervals(one, std::move(intervals)));
  };
  const auto with_details = [&](std::vector<ForecastPredictionDetail> details) {
    return error_of(forecast_result_details(one, {}, std::move(details)));
  };
  // The interval and the detail have no owner either, but the empty prediction list is reported
  // first.
  EXPECT_EQ(error_of(forecast_result_details({}, {interval("s", 1, 0.5)}, {detail("s", 1)})),
            "forecast result must contain at least one prediction");
  EXPECT_EQ(error_of(forecast_result_from_predictions({prediction("s", 1, 0)})), "forecast horizon values must be positive");
  for (const double mean : {kNaN, kInf, -kInf}) {
    EXPECT_EQ(error_of(forecast_result_from_predictions({prediction("s", 1, 1, "m", mean)})),
              "forecast means must be finite");
  }
  // The means differ, yet the rows are duplicates: identity is series, timestamp, horizon and
  // model, without the value.
  EXPECT_EQ(error_of(forecast_result_from_predictions({prediction("s", 1, 1, "m", 1.0), prediction("s", 1, 1, "m", 2.0)})),
            "duplicate forecast prediction for series s, timestamp 2024-03-01 00:00:00, horizon 1, model m");
  // A different horizon is enough to make two rows distinct, even at the same timestamp.
  EXPECT_TRUE(forecast_result_from_predictions({prediction("s", 1, 1), prediction("s", 1, 2)}).has_value());
  // A unit separator inside the texts does not make two rows one.
  EXPECT_TRUE(forecast_result_from_predictions({{"a\x1f" "b", day(1), 1, "c", 1.0}, {"a", day(1), 1, "b\x1f" "c", 1.0}})
                  .has_value());
  // Horizon 0 would also match no prediction. The field checks come before the search for an
  // owner, so the horizon is what gets reported.
  EXPECT_EQ(with_intervals({interval("s", 1, 0.5, 0.0, 1.0, 0)}), "forecast interval horizon values must be positive");
  // The range is open at both ends, so 0 and 1 are refused along with NaN and infinity.
  for (const double level : {0.0, 1.0, -0.5, kNaN, kInf}) {
    EXPECT_EQ(with_intervals({interval("s", 1, level)}), "forecast interval levels must be finite and in (0, 1)");
  }
  EXPECT_EQ(with_intervals({interval("s", 1, 0.5, kNaN)}), "forecast interval bounds must be finite");
  EXPECT_EQ(with_intervals({interval("s", 1, 0.5, 3.0, 2.0)}), "forecast interval lower bounds must not exceed upper bounds");
  // Just the model differs here, and that already leaves the interval without an owner.
  EXPECT_EQ(with_intervals({interval("s", 1, 0.5, 0.0, 2.0, 1, "other")}),
            "forecast interval has no matching prediction for series s, timestamp 2024-03-01 00:00:00, horizon 1, model "
            "other");
  // The two levels differ by 1e-13 and count as one. The message prints the larger level, in
  // enough digits to tell it from 0.9.
  EXPECT_EQ(with_intervals({interval("s", 1, 0.9), interval("s", 1, 0.9 + 1e-13)}),
            "duplicate forecast interval level 0.9000000000001 for series s, timestamp 2024-03-01 00:00:00, horizon 1, "
            "model m");

  // Starts from a valid detail and applies one change, so the error can be traced to the members
  // that set() touched.
  auto bad = [](auto set) {
    ForecastPredictionDetail d = detail("s", 1);
    set(d);
    return d;
  };
  EXPECT_EQ(with_details({detail("s", 1, 0)}), "forecast detail horizon values must be positive");
  // Two members are invalid at once, and the spatial correction is reported before the variance.
  EXPECT_EQ(with_details({bad([](auto& d) { d.spatial_correction = kNaN; d.kriging_variance = kInf; })}),
            "forecast detail spatial_correction values must be finite");
  // Even a tiny negative variance is refused; there is no rounding to zero.
  EXPECT_EQ(with_details({bad([](auto& d) { d.kriging_variance = -1e-300; })}),
            "forecast detail kriging_variance values must be nonnegative");
  // Negative zero passes because -0.0 is not less than zero. "<no error>" is the text these cases
  // expect from error_of when the call succeeds.
  EXPECT_EQ(with_details({bad([](auto& d) { d.kriging_variance = -0.0; })}), "<no error>");
  EXPECT_EQ(with_details({detail("s", 2)}),
            "forecast detail has no matching prediction for series s, timestamp 2024-03-02 00:00:00, horizon 1, model m");
  EXPECT_EQ(with_details({detail("s", 1), detail("s", 1)}),
            "duplicate forecast detail for series s, timestamp 2024-03-01 00:00:00, horizon 1, model m");
  // The same detail on its own is accepted, so the error above comes from the repetition.
  EXPECT_EQ(with_details({detail("s", 1)}), "<no error>");
}

TEST(ForecastResultAssembly, TheFirstBadIntervalInInputOrderWinsAcrossChunks) {
  std::vector<ForecastPrediction> predictions;
  std::vector<ForecastIntervalPrediction> intervals;
  // Builds 20000 matching pairs, one per horizon, so that faults can be placed far apart. Index i
  // holds horizon i + 1.
  for (std::uint64_t h = 1; h <= 20000; ++h) {
    predictions.push_back(prediction("s", 1, h));
    intervals.push_back(interval("s", 1, 0.5, 0.0, 2.0, h));
  }
  // The earlier interval fails a late check, the search for its owner, and the later one fails an
  // early check, its level. Input position decides, so index 3000 is reported, with horizon 3001.
  // Work split over chunks must therefore keep the lowest failing index and not the first failure
  // found.
  auto unowned_then_bad_level = intervals;
  unowned_then_bad_level[3000].model = "other";
  unowned_then_bad_level[9000].level = 2.0;
  EXPECT_EQ(error_of(forecast_result_attach_intervals(predictions, unowned_then_bad_level)),
            "forecast interval has no matching prediction for series s, timestamp 2024-03-01 00:00:00, horizon 3001, "
            "model other");
  // The faults are swapped: the bad level at 9000 now precedes the unowned interval at 15000, so
  // the level error wins. Together the two cases rule out a fixed ranking of the checks.
  auto bad_level_then_unowned = intervals;
  bad_level_then_unowned[15000].model = "other";
  bad_level_then_unowned[9000].level = 2.0;
  EXPECT_EQ(error_of(forecast_result_attach_intervals(predictions, bad_level_then_unowned)),
            "forecast interval levels must be finite and in (0, 1)");
  // The unchanged list passes, so the errors above come from the edited entries.
  EXPECT_EQ(ok(forecast_result_attach_intervals(predictions, intervals)).intervals.size(), 20000u);
}

TEST(ForecastResultJson, StructFormFromParsedValue) {
  // Goes through a parsed JSON value, so the errors tested here are about shape and type and not
  // about JSON syntax.
  const auto read = [](std::string_view text) { return read_forecast_result_record(ok(parse_json(text))); };
  // Structs may be objects or positional arrays. A repeated member keeps its last value, so the
  // mean is 4, and unknown members such as x are ignored. The second detail has horizon 2, for
  // which there is no prediction, and is still read: this reader does not match details to
  // predictions.
  const auto lists = ok(read(
      R"({"predictions":[{"series_id":"s","timestamp":"2024-03-01T00:00:00","horizon":1,"model":"m","mean":3,"mean":4,"x":[]}],)"
      R"("details":[["s","2024-03-01T00:00:00",1,"m"],{"series_id":"s","timestamp":"2024-03-01T00:00:00","horizon":2,)"
      R"("model":"m","base_mean":null,"component_decomposition":null,"metadata":{"a":[1,[2]]}}],"other":1})"));
  ASSERT_EQ(lists.predictions.size(), 1u);
  EXPECT_EQ(lists.predictions[0].mean, 4.0);
  EXPECT_TRUE(lists.intervals.empty());
  ASSERT_EQ(lists.details.size(), 2u);
  // Four elements are enough for a detail in array form, and the remaining members stay unset.
  EXPECT_EQ(lists.details[0], detail("s", 1));
  // An explicit null leaves an optional member unset, the same as leaving it out.
  EXPECT_FALSE(lists.details[1].base_mean);
  EXPECT_FALSE(lists.details[1].component_decomposition);
  EXPECT_EQ(write_json(*lists.details[1].metadata), R"({"a":[1,[2]]})");
  // The outer array is the result and the inner one its empty predictions list. Reading accepts
  // this, whereas assembly refuses a result without predictions, as the next check shows.
  EXPECT_EQ(ok(read(R"([[]])")), ForecastResult{});
  EXPECT_EQ(error_of(forecast_result_details({}, {}, {})), "forecast result must contain at least one prediction");

  // Faults inside a list name their place, such as predictions[0].horizon. Types are strict: 1.0
  // is no integer, and a timestamp needs the T between date and time. Predictions need all five
  // elements, while a detail may stop after its four identity fields, so three is too short. The
  // neighbour list must be a list, so null is refused there.
  const struct {
    std::string_view text;
    const char* message;
  } refused[] = {
      {R"({"records":{}})", "missing field `predictions`"},
      {R"([[],[],[],[]])", "invalid length 4, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct ForecastResult"},
      {R"({"predictions":null})", "invalid type: null, expected a sequence at predictions"},
      {R"({"predictions":[["s","2024-03-01T00:00:00",1.0,"m",1]]})", "invalid type: floating point `1.0`, expected u64 at predictions[0].horizon"},
      {R"({"predictions":[["s","2024-03-01T00:00:00",-1,"m",1]]})", "invalid value: integer `-1`, expected u64 at predictions[0].horizon"},
      {R"({"predictions":[["s","2024-03-01T00:00:00",1,"m",null]]})", "invalid type: null, expected f64 at predictions[0].mean"},
      {R"({"predictions":[["s","2024-03-01 00:00:00",1,"m",1]]})", "input contains invalid characters at predictions[0].timestamp"},
      {R"({"predictions":[["s","2024-03-01T00:00:00",1,"m"]]})",
       "invalid length 4, expected struct ForecastPrediction with 5 elements at predictions[0]"},
      {R"({"predictions":[],"details":[{"series_id":"s","timestamp":"2024-03-01T00:00:00","horizon":1,"model":"m",)"
       R"("selected_neighbors":null}]})",
       "invalid type: null, expected a sequence at details[0].selected_neighbors"},
      {R"({"predictions":[],"details":[["s","2024-03-01T00:00:00",1]]})",
       "invalid length 3, expected struct ForecastPredictionDetail with 10 elements at details[0]"},
  };
  for (const auto& c : refused) {
    const auto result = read(c.text);
    // Stops the test if a case is unexpectedly accepted, because there is no error to read after
    // that.
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error().display(), c.message) << c.text;
  }
}

TEST(ForecastResultJson, DetailValueHoldsOnlyPresentMembers) {
  // Unset members are left out of the record instead of being written as null.
  EXPECT_EQ(write_json(serialize_forecast_prediction_detail(detail("s", 1))),
            R"({"horizon":1,"model":"m","series_id":"s","timestamp":"2024-03-01T00:00:00"})");
  ForecastPredictionDetail full = detail("s", 1);
  full.base_mean = 1.5;
  // Assembly would refuse this value, but the detail is serialized directly. A member that is set
  // to infinity keeps its key and is written as null, so null here differs from absence.
  full.kriging_variance = kInf;
  full.selected_neighbors = {"n2", "n1"};
  // An empty object counts as present and is written as {}. The neighbours likewise keep their
  // given order, n2 before n1.
  full.metadata = JsonValue::object();
  EXPECT_EQ(write_json(serialize_forecast_prediction_detail(full)),
            R"({"base_mean":1.5,"horizon":1,"kriging_variance":null,"metadata":{},"model":"m",)"
            R"("selected_neighbors":["n2","n1"],"series_id":"s","timestamp":"2024-03-01T00:00:00"})");
}

}  // namespace
}  // namespace velquarion

namespace velquarion {
namespace {

TEST(ForecastHorizonPredictions, StepsAfterTheLastTimestamp) {
  // The five nanoseconds must carry over into each forecast timestamp, so steps are added to the
  // exact last time and not to a rounded hour.
  const Timestamp last = *Timestamp::from_fields({2024, 3, 1, 6, 0, 0, 5});
  const auto trend = testing::ok(trend_horizon_predictions("s", "llt", ForecastFrequency::Hourly, last, 10.0, 0.5, 3));
  ASSERT_EQ(trend.size(), 3u);
  for (std::uint64_t h = 1; h <= 3; ++h) {
    EXPECT_EQ(trend[h - 1].horizon, h);
    EXPECT_EQ(trend[h - 1].timestamp, *last.plus_seconds(3600 * static_cast<std::int64_t>(h)));
    // The trend grows by the slope per step from the last level: 10.5, 11.0 and 11.5. These values
    // are exact in binary, which allows an exact comparison.
    EXPECT_EQ(trend[h - 1].mean, static_cast<double>(h) * 0.5 + 10.0);
  }
  // A horizon of zero gives an empty list and no error.
  EXPECT_TRUE(testing::ok(level_horizon_predictions("s", "ll", ForecastFrequency::Daily, last, 1.0, 0)).empty());
  // The number of listed means sets the horizon, so two values give two steps, and the second lies
  // two weeks after the last timestamp.
  const std::vector<double> means = {4.0, 5.0};
  const auto listed = testing::ok(listed_horizon_predictions("s", "arima", ForecastFrequency::Weekly, last, means));
  EXPECT_EQ(listed[1].mean, 5.0);
  EXPECT_EQ(listed[1].timestamp, *last.plus_seconds(2 * 604800));
  // The same 2^40 steps fail in two ways. Hourly steps are refused for the size of the horizon,
  // while weekly steps reach 168 times as far and are refused because the timestamp overflows.
  EXPECT_EQ(testing::error_of(level_horizon_predictions("s", "ll", ForecastFrequency::Hourly, last, 1.0, 1ULL << 40)),
            "forecast horizon is too large");
  EXPECT_EQ(testing::error_of(level_horizon_predictions("s", "ll", ForecastFrequency::Weekly, last, 1.0, 1ULL << 40)),
            "forecast timestamp overflow");
}

}  // namespace
}  // namespace velquarion
