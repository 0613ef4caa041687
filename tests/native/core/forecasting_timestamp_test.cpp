// The forecasting date-time and frequency: calendar conversions, order and exact differences, the
// text forms, the caller parser, the strict record reader with its JSON positions, and advancing
// by frequency steps.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "core/forecasting/frequency.h"
#include "core/forecasting/time_json.h"
#include "core/forecasting/timestamp.h"
#include "test_support.h"

namespace velquarion {
namespace {

using testing::error_of;
using testing::ok;

Timestamp at(std::int64_t y, std::uint32_t mo, std::uint32_t d, std::uint32_t h = 0, std::uint32_t mi = 0,
             std::uint32_t s = 0, std::uint32_t ns = 0) {
  const auto t = Timestamp::from_fields({y, mo, d, h, mi, s, ns});
  // Throwing stops a test with mistyped fields at once, where reading an empty result would be
  // undefined behaviour.
  if (!t) throw std::runtime_error("bad test timestamp");
  return *t;
}

TEST(ForecastTimestamp, CivilDaysRoundTripAcrossErasAndLeapYears) {
  // These fixed points matter because the loop below only checks that the two conversions undo
  // each other; the same mistake in both would pass it.
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  // The values sit at calendar edges: -719468 is 0000-03-01, 59 is 1970-03-01, 11016 is the leap
  // day of 2000 and 2932896 is 9999-12-31. The large ones test years far outside four digits.
  for (const std::int64_t days : {-1000000000LL, -719468LL, -1LL, 0LL, 59LL, 11016LL, 2932896LL, 95000000LL}) {
    const CivilDate date = civil_from_days(days);
    EXPECT_EQ(days_from_civil(date.year, date.month, date.day), days) << days;
  }
  EXPECT_EQ(days_in_month(2024, 2), 29u);
  // 1900 is divisible by 100 but not by 400, so it has no leap day, unlike 2000 on the next line.
  EXPECT_EQ(days_in_month(1900, 2), 28u);
  EXPECT_EQ(days_in_month(2000, 2), 29u);
  EXPECT_EQ(days_in_month(-4, 2), 29u);  // proleptic: year -4 is a leap year
}

TEST(ForecastTimestamp, FieldsOrderAndExactDifferences) {
  const Timestamp leap = at(2016, 12, 31, 23, 59, 60);
  EXPECT_TRUE(leap.is_leap_second());
  EXPECT_EQ(leap.fields().second, 60u);
  // The leap second sorts after the last nanosecond of second 59 and before the following
  // midnight, so second 60 is a time of its own and not another name for 00:00:00.
  EXPECT_LT(at(2016, 12, 31, 23, 59, 59, 999'999'999), leap);
  EXPECT_LT(leap, at(2017, 1, 1));
  EXPECT_LT(at(2024, 3, 1, 13, 0, 0, 1), at(2024, 3, 1, 13, 0, 1));
  EXPECT_EQ(at(2024, 3, 2) - at(2024, 3, 1), (TimeDelta{86400, 0}));
  // The difference is minus a quarter of a second. The nanoseconds stay non-negative and the
  // seconds round down, so it is held as -1 s plus 750,000,000 ns.
  EXPECT_EQ(at(2024, 3, 1) - at(2024, 3, 1, 0, 0, 0, 250'000'000), (TimeDelta{-1, 750'000'000}));
  EXPECT_EQ(format_time_delta(TimeDelta{172800, 0}), "TimeDelta { secs: 172800, nanos: 0 }");
  // Fields that do not form a real time are refused, not carried over: 29 February 2023 does not
  // become 1 March, and hour 24 does not become the next midnight.
  EXPECT_FALSE(Timestamp::from_fields({2023, 2, 29}));
  EXPECT_FALSE(Timestamp::from_fields({2024, 3, 1, 24}));
  EXPECT_FALSE(Timestamp::from_fields({Timestamp::kMaxYear + 1, 1, 1}));
  EXPECT_FALSE(Timestamp::from_raw(0, 1'000'000'000));  // a leap second only on second 59
}

TEST(ForecastTimestamp, RecordAndDisplayForms) {
  // A fraction is written with 3, 6 or 9 digits, whichever is the shortest that holds it exactly,
  // and not at all when it is zero. Years are padded to four digits and carry a sign when negative
  // or above 9999.
  const struct {
    Timestamp t;
    const char* record;
  } cases[] = {
      {at(2024, 3, 1, 13), "2024-03-01T13:00:00"},
      {at(2024, 3, 1, 13, 0, 0, 250'000'000), "2024-03-01T13:00:00.250"},
      {at(2024, 1, 1, 0, 0, 0, 1'000), "2024-01-01T00:00:00.000001"},
      {at(2024, 1, 1, 0, 0, 0, 1), "2024-01-01T00:00:00.000000001"},
      {at(2016, 12, 31, 23, 59, 60, 500'000'000), "2016-12-31T23:59:60.500"},
      {at(10000, 1, 1), "+10000-01-01T00:00:00"},
      {at(-1, 1, 1), "-0001-01-01T00:00:00"},
      {at(5, 1, 1), "0005-01-01T00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_record_timestamp(c.t), c.record);
  EXPECT_EQ(format_display_timestamp(at(2024, 3, 1, 13, 0, 0, 250'000'000)), "2024-03-01 13:00:00.250");
  // This form leaves the fraction out altogether, so two times within the same second can give the
  // same text.
  EXPECT_EQ(format_timestamp(at(2024, 3, 1, 13, 0, 0, 250'000'000), TimestampForm::RecordWholeSeconds),
            "2024-03-01T13:00:00");
  // Formatting a timestamp directly gives the display form, with a space where the record form has
  // T. Error messages that embed a timestamp show it this way.
  EXPECT_EQ(fmt::format("at {}", at(2024, 3, 1, 13)), "at 2024-03-01 13:00:00");
}

TEST(ForecastTimestamp, CallerForms) {
  // An offset is applied and then forgotten: 05:00 at +02:00 is stored as 03:00, and 00:30 at
  // +01:00 falls back to 23:30 on 29 February. A date alone means midnight, outer whitespace is
  // ignored, and digits after the ninth decimal are dropped.
  const struct {
    const char* text;
    Timestamp expected;
  } accepted[] = {
      {"2024-03-01 05:30:15", at(2024, 3, 1, 5, 30, 15)},
      {"2024-03-01T05:30:15", at(2024, 3, 1, 5, 30, 15)},
      {"2024-03-01T05:30", at(2024, 3, 1, 5, 30)},
      {"2024-01-05T06:30", at(2024, 1, 5, 6, 30)},
      {"2024-03-01 05:30", at(2024, 3, 1, 5, 30)},
      {"  2024-03-01 \n", at(2024, 3, 1)},
      {"2024-01-05", at(2024, 1, 5)},
      {"2024-03-01 05:30:15.250", at(2024, 3, 1, 5, 30, 15, 250'000'000)},
      {"2024-03-01t05:30:15", at(2024, 3, 1, 5, 30, 15)},
      {"2024-03-01T05:00:00+02:00", at(2024, 3, 1, 3)},
      {"2024-03-01 01:00:00.5-02:30", at(2024, 3, 1, 3, 30, 0, 500'000'000)},
      {"2024-03-01T00:30:00+01:00", at(2024, 2, 29, 23, 30)},
      {"2024-03-01T05:00:00Z", at(2024, 3, 1, 5)},
      {"2024-03-01T00:00:00.1234567891", at(2024, 3, 1, 0, 0, 0, 123'456'789)},
  };
  for (const auto& c : accepted) EXPECT_EQ(ok(parse_forecast_timestamp(c.text)), c.expected) << c.text;

  // Several of these are one step away from an accepted form: a lower-case t without seconds, an
  // offset without its colon, a space before Z, and a five-digit year without a sign.
  for (const char* text : {"2024-02-30", "2024-03-01t05:30", "2024-03-01T05", "2024-03-01T05:30:15+0200",
                           "2024-03-01T05:30:15 Z", "2024/03/01", "20245-01-01", "+99999999999999999999-01-01",
                           "2024-03-01T24:00:00", "tomorrow"}) {
    EXPECT_EQ(error_of(parse_forecast_timestamp(text)), fmt::format("forecast timestamp \"{}\" is not parseable", text))
        << text;
  }
  // Text that is blank after trimming has its own message, separate from text that cannot be
  // parsed.
  EXPECT_EQ(error_of(parse_forecast_timestamp(" \t ")), "forecast timestamp must not be empty");
  // The message quotes the caller's text untrimmed, with the newline escaped, so the error stays
  // on one line.
  EXPECT_EQ(error_of(parse_forecast_timestamp(" x\n")), "forecast timestamp \" x\\n\" is not parseable");
}

// This reader is looser than the caller parser about spacing and padding, but stricter about
// shape: it needs an upper-case T and the seconds, and takes no offset. Accepted text is written
// back in the padded form, so reading and writing need not reproduce the input.
TEST(ForecastTimestamp, StrictRecordReader) {
  const struct {
    const char* text;
    const char* written_back;
  } accepted[] = {
      {"2024-3-1T6:5:0", "2024-03-01T06:05:00"},
      {"2024-03-01T00:00:00.5", "2024-03-01T00:00:00.500"},
      {"2024-03-01T00:00:00.1234567891", "2024-03-01T00:00:00.123456789"},
      {"2016-12-31T23:59:60", "2016-12-31T23:59:60"},
      {" 2024 - 03 -01 T 06: 05 :00 ", "2024-03-01T06:05:00"},
      {"+10000-01-01T00:00:00", "+10000-01-01T00:00:00"},
      {"-0001-01-01T00:00:00", "-0001-01-01T00:00:00"},
  };
  for (const auto& c : accepted) {
    const auto t = read_record_timestamp(c.text);
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_EQ(format_record_timestamp(*t), c.written_back);
  }
  using E = TimestampTextError;
  // The error kind depends on where reading stops. A missing part is a premature end, text after a
  // complete time is trailing input, and well-formed numbers that make no real time are out of
  // range, including a year too long for 64 bits. Second 61 fails although 60 is accepted.
  const struct {
    const char* text;
    E error;
  } refused[] = {
      {"2024-03-01 00:00:00", E::InvalidCharacters},
      {"2024-03-01t00:00:00", E::InvalidCharacters},
      {"2024-03-01", E::PrematureEnd},
      {"2024-03-01T00:00", E::PrematureEnd},
      {"2024-03-01T00:00:00.", E::PrematureEnd},
      {"2024-03-01T00:00:00 .5", E::TrailingInput},
      {"2024-03-01T00:00:00Z", E::TrailingInput},
      {"2024-03-01T00:00:00+01:00", E::TrailingInput},
      {"2023-02-29T00:00:00", E::OutOfRange},
      {"2024-03-01T24:00:00", E::OutOfRange},
      {"2024-13-01T00:00:00", E::OutOfRange},
      {"2024-03-01T00:00:61", E::OutOfRange},
      {"+300000-01-01T00:00:00", E::OutOfRange},
      {"-99999999999999999999999-01-01T00:00:00", E::OutOfRange},
      {"20240-01-01T00:00:00", E::InvalidCharacters},
      {"", E::PrematureEnd},
  };
  for (const auto& c : refused) {
    const auto t = read_record_timestamp(c.text);
    // This must stop the test, because reading the error of a result that holds a value is
    // undefined.
    ASSERT_FALSE(t.has_value()) << c.text;
    EXPECT_EQ(t.error(), c.error) << c.text;
  }
}

TEST(ForecastTimestamp, JsonStringsWithPositions) {
  EXPECT_EQ(write_json(at(2024, 3, 1, 6, 30, 0, 250'000'000)), "\"2024-03-01T06:30:00.250\"");
  EXPECT_EQ(ok(read_json<Timestamp>("\"2024-03-01T06:30:00\"")), at(2024, 3, 1, 6, 30));
  // The column is that of the closing quote, not of the character at fault: ten characters and two
  // quotes make 12. In the next case the line starts with a space, so the 22 characters end at
  // column 23.
  EXPECT_EQ(read_json<Timestamp>("\"2024-03-01\"").error().display(), "premature end of input at line 1 column 12");
  EXPECT_EQ(read_json<Timestamp>("\n \"2024-03-01T00:00:00Z\"").error().display(), "trailing input at line 2 column 23");
  EXPECT_EQ(read_json<Timestamp>("null").error().display(),
            "invalid type: null, expected a formatted date and time string at line 1 column 4");
  // A value that is already parsed has no place in a text, so the message carries no line or
  // column.
  EXPECT_EQ(from_json_value<Timestamp>(JsonValue("2024-03-01T24:00:00")).error().display(), "input is out of range");
}

TEST(ForecastFrequency, CodesWordsAndJson) {
  // Both cases are accepted for the single letters only. The words must be lower case, and nothing
  // is trimmed, as the refused list below shows.
  const struct {
    const char* code;
    ForecastFrequency frequency;
  } codes[] = {{"H", ForecastFrequency::Hourly}, {"h", ForecastFrequency::Hourly}, {"hour", ForecastFrequency::Hourly},
               {"hourly", ForecastFrequency::Hourly}, {"D", ForecastFrequency::Daily}, {"d", ForecastFrequency::Daily},
               {"day", ForecastFrequency::Daily}, {"daily", ForecastFrequency::Daily}, {"W", ForecastFrequency::Weekly},
               {"w", ForecastFrequency::Weekly}, {"week", ForecastFrequency::Weekly},
               {"weekly", ForecastFrequency::Weekly}};
  for (const auto& c : codes) EXPECT_EQ(ok(parse_forecast_frequency(c.code)), c.frequency) << c.code;
  for (const char* text : {"Hourly", "HOURLY", " hourly", "Daily", "", "M"}) {
    EXPECT_EQ(error_of(parse_forecast_frequency(text)),
              fmt::format("unsupported forecast frequency \"{}\"; expected H, D, or W", text));
  }
  EXPECT_EQ(frequency_step_seconds(ForecastFrequency::Weekly), 604800);
  EXPECT_EQ(write_json(ForecastFrequency::Daily), "\"daily\"");
  // A variant may also be written as an object with one key whose value is null; any other value,
  // such as 1, is refused.
  EXPECT_EQ(ok(read_json<ForecastFrequency>(R"({"daily": null})")), ForecastFrequency::Daily);
  // The JSON reader names just the three lower-case words as valid, so the short codes belong to
  // the caller parser.
  EXPECT_EQ(read_json<ForecastFrequency>("\"Daily\"").error().message(),
            "unknown variant `Daily`, expected one of `hourly`, `daily`, `weekly`");
  EXPECT_EQ(read_json<ForecastFrequency>("3").error().message(), "expected value");
  EXPECT_EQ(read_json<ForecastFrequency>(R"({"daily": 1})").error().message(), "invalid type: integer `1`, expected unit");
}

TEST(ForecastFrequency, AdvanceTimestamp) {
  EXPECT_EQ(ok(advance_timestamp(ForecastFrequency::Hourly, at(2024, 3, 10, 23), 2)), at(2024, 3, 11, 1));
  // A step is a fixed number of seconds, which keeps the time of day. Two days after 28 February
  // 2024 is 1 March, because the leap day takes the first step.
  EXPECT_EQ(ok(advance_timestamp(ForecastFrequency::Daily, at(2024, 2, 28, 12, 30), 2)), at(2024, 3, 1, 12, 30));
  EXPECT_EQ(ok(advance_timestamp(ForecastFrequency::Weekly, at(2024, 1, 1), 1)), at(2024, 1, 8));
  // Zero steps return the same time, and the nanoseconds are carried over unchanged here and in
  // the next case.
  EXPECT_EQ(ok(advance_timestamp(ForecastFrequency::Daily, at(2024, 1, 1, 0, 0, 0, 7), 0)), at(2024, 1, 1, 0, 0, 0, 7));
  EXPECT_EQ(ok(advance_timestamp(ForecastFrequency::Hourly, at(2024, 1, 1, 0, 0, 0, 250), 3)),
            at(2024, 1, 1, 3, 0, 0, 250));
  // The largest step count is itself allowed; one more is refused as too large, whatever date it
  // would reach.
  EXPECT_TRUE(advance_timestamp(ForecastFrequency::Hourly, at(2024, 1, 1), kMaxForecastSteps).has_value());
  EXPECT_EQ(error_of(advance_timestamp(ForecastFrequency::Hourly, at(2024, 1, 1), kMaxForecastSteps + 1)),
            "forecast horizon is too large");
  // The count is within the limit, but weekly steps go 168 times as far as hourly ones and leave
  // the range of dates. That is a different error from a count that is too large.
  EXPECT_EQ(error_of(advance_timestamp(ForecastFrequency::Weekly, at(2024, 1, 1), kMaxForecastSteps)),
            "forecast timestamp overflow");
  EXPECT_EQ(error_of(advance_timestamp(ForecastFrequency::Daily, at(Timestamp::kMaxYear, 12, 31), 1)),
            "forecast timestamp overflow");
}

}  // namespace
}  // namespace velquarion
