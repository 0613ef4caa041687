// The forecast prediction element of the backtest documents: member order, string escapes, the
// timestamp text and the number forms of the mean.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/forecasting/result_json.h"

namespace velquarion {
namespace {

// Pins the exact text of one forecast prediction in JSON, since the output is compared as a string
// and not parsed. Calendar fields with defaults at the start of 1970 become a timestamp, which is
// either written as part of a whole element or formatted alone. The tests then look at the full
// text, at fragments of it, or at the mean cut from its end.
struct Civil {
  std::int64_t year = 1970;
  std::uint32_t month = 1, day = 1, hour = 0, minute = 0, second = 0, nanosecond = 0;
};

Timestamp timestamp_of(const Civil& c) {
  // The result is dereferenced without a check, so the fields must form a valid time.
  return *Timestamp::from_fields({c.year, c.month, c.day, c.hour, c.minute, c.second, c.nanosecond});
}

std::string element(std::string series_id, Civil timestamp, std::uint64_t horizon, std::string model, double mean) {
  std::string out;
  write_forecast_prediction_json({std::move(series_id), timestamp_of(timestamp), horizon, std::move(model), mean}, out);
  return out;
}

std::string mean_text(double mean) {
  const std::string text = element("s", {}, 1, "m", mean);
  // The 7 is the length of the key with its quotes and colon. The mean has to stay the last
  // member, because the final character dropped below is taken to be the closing brace.
  const auto at = text.find("\"mean\":") + 7;
  return text.substr(at, text.size() - at - 1);
}

std::string timestamp_text(Civil timestamp) { return format_record_timestamp(timestamp_of(timestamp)); }

TEST(ForecastPredictionJson, MembersInOrderWithoutWhiteSpace) {
  const Civil noon{2024, 3, 9, 12, 0, 0, 0};
  EXPECT_EQ(element("store_1", noon, 1, "naive", 2.0),
            R"({"series_id":"store_1","timestamp":"2024-03-09T12:00:00","horizon":1,"model":"naive","mean":2.0})");
  // The largest 64-bit horizon must be written as an integer; passing through a double would round
  // it to 18446744073709551616. Empty strings stay as members.
  EXPECT_EQ(element("", noon, 18446744073709551615ULL, "", 0.5),
            R"({"series_id":"","timestamp":"2024-03-09T12:00:00","horizon":18446744073709551615,)"
            R"("model":"","mean":0.5})");
}

TEST(ForecastPredictionJson, EscapesControlCharactersQuotesAndBackslashes) {
  const std::string text = element("a\"b\\c\nd\x01", {}, 1, "\xc3\xa9/\t", 1.0);
  EXPECT_NE(text.find(R"("series_id":"a\"b\\c\nd\u0001")"), std::string::npos) << text;
  EXPECT_NE(text.find("\"model\":\"\xc3\xa9/\\t\""), std::string::npos) << text;
}

TEST(ForecastPredictionJson, MeanForms) {
  const struct {
    double mean;
    const char* text;
  } cases[] = {
      {2.0, "2.0"},
      {0.1, "0.1"},
      {12.5, "12.5"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e-7, "1.5e-7"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  // Whole numbers keep ".0". The switch to an exponent lies between 1e15 and 1e16 and between 1e-5
  // and 1e-6. Negative zero keeps its sign, and non-finite values become null because JSON has no
  // number for them.
  for (const auto& c : cases) EXPECT_EQ(mean_text(c.mean), c.text) << c.text;
}

TEST(ForecastPredictionJson, TimestampFractionsAndYears) {
  EXPECT_EQ(timestamp_text({2024, 1, 1, 0, 0, 0, 0}), "2024-01-01T00:00:00");
  // Fractions are written in groups of three digits, as few as hold the value: half a second takes
  // 3 digits, 1,000 ns takes 6 and 1 ns takes 9.
  EXPECT_EQ(timestamp_text({2024, 1, 1, 0, 0, 0, 500'000'000}), "2024-01-01T00:00:00.500");
  EXPECT_EQ(timestamp_text({2024, 1, 1, 0, 0, 0, 1'000}), "2024-01-01T00:00:00.000001");
  EXPECT_EQ(timestamp_text({2024, 1, 1, 0, 0, 0, 1}), "2024-01-01T00:00:00.000000001");
  // A leap second survives as 60 and does not roll over into the next year.
  EXPECT_EQ(timestamp_text({2016, 12, 31, 23, 59, 60, 0}), "2016-12-31T23:59:60");
  // Years beyond four digits carry a plus sign, and shorter ones are padded to four digits after
  // the sign.
  EXPECT_EQ(timestamp_text({10000, 1, 1, 0, 0, 0, 0}), "+10000-01-01T00:00:00");
  EXPECT_EQ(timestamp_text({-1, 1, 1, 0, 0, 0, 0}), "-0001-01-01T00:00:00");
  EXPECT_EQ(timestamp_text({5, 1, 1, 0, 0, 0, 0}), "0005-01-01T00:00:00");
}

}  // namespace
}  // namespace velquarion
