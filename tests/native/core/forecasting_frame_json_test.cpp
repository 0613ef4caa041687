// The JSON forms of frames, metadata and rows: byte-for-byte round trips in both forms, defaults
// of absent keys and short arrays, and the reader's texts with their positions.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/forecasting/frame_json.h"
#include "test_support.h"

namespace velquarion {
namespace {

using testing::ok;

// Gives the reader's result as one comparable string: the error's display() text, which carries
// the " at line L column C" ending the tests expect, or "<no error>" when the text was accepted. A
// text that unexpectedly reads well therefore shows up as a plain string difference.
template <class T>
std::string read_error(std::string_view text) {
  const auto result = read_json<T>(text);
  // error() may only be called when there is no value, so has_value() decides first.
  return result.has_value() ? "<no error>" : result.error().display();
}

// Reads the text and writes it again, so it suits only input already in the writer's own form: its
// key order, no spaces, and 5.0 rather than 5. Input in another accepted form has to be compared
// with a separately written expectation.
template <class T>
void expect_round_trip(const std::string& text) {
  const T value = ok(read_json<T>(text));
  EXPECT_EQ(write_json(value), text);
}

TEST(ForecastFrameJson, RoundTripsByteForByte) {
  // Each value here has a spelling that is easily lost: the escaped quote in the series id, the
  // trailing zero of .250, the plus sign in 1e+16 and the sign of -0.0.
  const std::string row = R"({"series_id":"s\"1","timestamp":"2024-03-01T06:30:00.250","target":5.0,)"
                          R"("covariates":{"a":1e+16,"b":-0.0}})";
  expect_round_trip<ForecastRow>(row);
  const std::string metadata = R"({"timestamp_col":"ds","target_col":null,"series_id_col":"id",)"
                               R"("static_covariates":["a"],"known_future_covariates":[],"historical_covariates":["b"],)"
                               R"("allow_irregular":true,"allow_missing_targets":false,"allow_missing_covariates":true})";
  expect_round_trip<ForecastFrameMetadata>(metadata);
  // The same row appears twice on purpose. Reading does not refuse a repeated series and
  // timestamp, although building a frame from input rows does.
  const std::string frame = R"({"rows":[)" + row + "," + row + R"(],"frequency":"weekly","metadata":)" + metadata + "}";
  expect_round_trip<ForecastFrame>(frame);
  const std::string empty = R"({"rows":[],"frequency":"daily","metadata":{"timestamp_col":null,"target_col":null,)"
                            R"("series_id_col":null,"static_covariates":[],"known_future_covariates":[],)"
                            R"("historical_covariates":[],"allow_irregular":false,"allow_missing_targets":false,)"
                            R"("allow_missing_covariates":false}})";
  expect_round_trip<ForecastFrame>(empty);
  // Null is a value only when an optional frame is asked for; a plain ForecastRow refuses it, as
  // ReaderTexts shows.
  EXPECT_EQ(ok(read_json<std::optional<ForecastFrame>>("null")), std::nullopt);

  // The array forms read the same records.
  const auto from_array = ok(read_json<ForecastFrame>(
      R"([[["s","2024-03-01T00:00:00",1]],{"daily":null},[null,null,null,[],[],[]]])"));
  // The written form fills in what the short arrays left out. The three-element row gains empty
  // covariates, the six-element metadata gains three false flags, the frequency given as
  // {"daily":null} comes out as a plain string, and the integer 1 becomes 1.0.
  EXPECT_EQ(write_json(from_array),
            R"({"rows":[{"series_id":"s","timestamp":"2024-03-01T00:00:00","target":1.0,"covariates":{}}],)"
            R"("frequency":"daily","metadata":{"timestamp_col":null,"target_col":null,"series_id_col":null,)"
            R"("static_covariates":[],"known_future_covariates":[],"historical_covariates":[],"allow_irregular":false,)"
            R"("allow_missing_targets":false,"allow_missing_covariates":false}})");
}

TEST(ForecastFrameJson, AbsentKeysNonFiniteValuesAndRepeats) {
  // Only the three lists are given, so the column names must default to null and the flags to
  // false.
  const auto metadata = ok(read_json<ForecastFrameMetadata>(
      R"({"static_covariates":[],"known_future_covariates":[],"historical_covariates":[]})"));
  EXPECT_EQ(metadata, ForecastFrameMetadata{});
  // The unpadded 2024-3-1T6:5:0 is accepted and written back padded. The repeated covariate "b"
  // keeps its last value, 3, and the keys come out sorted, so "a" precedes "b".
  const auto row = ok(read_json<ForecastRow>(R"({"series_id":"s","timestamp":"2024-3-1T6:5:0","target":5,)"
                                             R"("covariates":{"b":1,"a":2,"b":3}})"));
  EXPECT_EQ(write_json(row), R"({"series_id":"s","timestamp":"2024-03-01T06:05:00","target":5.0,)"
                             R"("covariates":{"a":2.0,"b":3.0}})");
  ForecastRow missing = row;
  missing.target = std::numeric_limits<double>::quiet_NaN();
  // Infinity and NaN are both written as null, so the difference is lost: the infinite "x" reads
  // back as NaN below.
  missing.covariates = {{"x", std::numeric_limits<double>::infinity()}};
  const std::string written = write_json(missing);
  EXPECT_EQ(written, R"({"series_id":"s","timestamp":"2024-03-01T06:05:00","target":null,"covariates":{"x":null}})");
  // Null reads back as a missing value (not-a-number), which a frame holds only where its
  // metadata allows one; the other null of a row is refused as before.
  const auto back = ok(read_json<ForecastRow>(written));
  EXPECT_TRUE(std::isnan(back.target) && std::isnan(back.covariates.at("x")));
  // Column 17 is the last letter of null: the brace takes column 1, the key 2 to 12, the colon 13
  // and null 14 to 17.
  EXPECT_EQ(read_error<ForecastRow>(R"({"series_id":null})"), "invalid type: null, expected a string at line 1 column 17");
  EXPECT_EQ(ok(read_json<ForecastRow>(R"(["s","2024-03-01T00:00:00",1.5])")).covariates, CovariateMap{});
  // Builds a frame around one row text, with the metadata in array form: allow_irregular is fixed
  // at false and the last two elements are the flags for missing targets and missing covariates,
  // in that order.
  const auto frame_with = [](const std::string& row, bool targets, bool covariates) {
    return R"({"rows":[)" + row + R"(],"frequency":"daily","metadata":[null,null,null,[],[],[],false,)" +
           (targets ? "true," : "false,") + (covariates ? "true" : "false") + "]}";
  };
  const std::string missing_covariate = R"(["s","2024-03-01T00:00:00",1,{"x":null}])";
  const std::string missing_target = R"(["s","2024-03-01T00:00:00",null,{"x":1}])";
  const auto allowed = ok(read_json<ForecastFrame>(frame_with(written, true, true)));
  // NaN never equals itself, so the frame is compared through its text. It is written once first
  // because frame_with uses the array form of the metadata, which the writer does not produce.
  expect_round_trip<ForecastFrame>(write_json(allowed));
  // Each flag admits its own kind of null and no other: this pair passes with just the matching
  // flag on, and the next two checks swap the flags and fail.
  ok(read_json<ForecastFrame>(frame_with(missing_covariate, false, true)));
  ok(read_json<ForecastFrame>(frame_with(missing_target, true, false)));
  // Column 125 is the closing brace of the frame, not the null itself. The flags stand after the
  // rows in the text, so the rule can be judged only once both have been read.
  EXPECT_EQ(read_error<ForecastFrame>(frame_with(missing_target, false, true)),
            "rows[0].target is null (missing), but allow_missing_targets is false at line 1 column 125");
  EXPECT_EQ(read_error<ForecastFrame>(frame_with(missing_covariate, true, false)),
            "rows[0].covariates.x is null (missing), but allow_missing_covariates is false at line 1 column 125");
}

// Columns count from 1. A missing field or a short array is reported at the closing bracket, a
// repeated key at the end of its second name (column 28), and an extra element at that element
// (column 33). A bad timestamp is reported one past its closing quote: the 21 characters from
// column 6 end at 26, so the error says 27.
TEST(ForecastFrameJson, ReaderTexts) {
  const struct {
    std::string_view text;
    std::string message;
  } rows[] = {
      {R"({"series_id":"s","timestamp":"2024-03-01T00:00:00"})", "missing field `target` at line 1 column 51"},
      {R"(["s","2024-03-01T00:00:00"])", "invalid length 2, expected struct ForecastRow with 4 elements at line 1 column 27"},
      {R"(["s","2024-03-01T00:00:00",1,{},2])", "trailing characters at line 1 column 33"},
      {"null", "invalid type: null, expected struct ForecastRow at line 1 column 4"},
      {R"({"series_id":"s","series_id":"t"})", "duplicate field `series_id` at line 1 column 28"},
      {R"(["s","2024-03-01 00:00:00",1])", "input contains invalid characters at line 1 column 27"},
      {R"(["s","2024-03-01",1])", "premature end of input at line 1 column 18"},
      {R"(["s","2024-03-01T00:00:00Z",1])", "trailing input at line 1 column 28"},
      {R"(["s","2023-02-29T00:00:00",1])", "input is out of range at line 1 column 27"},
      {R"(["s","2024-03-01T24:00:00",1])", "input is out of range at line 1 column 27"},
  };
  for (const auto& c : rows) EXPECT_EQ(read_error<ForecastRow>(c.text), c.message) << c.text;
  // Five elements stop before the last list. Six are enough, since the three flags may be left
  // out, even though the message names the full nine.
  EXPECT_EQ(read_error<ForecastFrameMetadata>("[null,null,null,[],[]]"),
            "invalid length 5, expected struct ForecastFrameMetadata with 9 elements at line 1 column 22");
  EXPECT_EQ(read_error<ForecastFrameMetadata>("true"),
            "invalid type: boolean `true`, expected struct ForecastFrameMetadata at line 1 column 4");
  EXPECT_EQ(read_error<ForecastFrame>("[[],\"daily\"]"),
            "invalid length 2, expected struct ForecastFrame with 3 elements at line 1 column 12");
  // Frequency names are case-sensitive; column 11 is the closing quote of "Daily".
  EXPECT_EQ(read_error<ForecastFrame>(R"([[],"Daily",[]])"),
            "unknown variant `Daily`, expected one of `hourly`, `daily`, `weekly` at line 1 column 11");
  EXPECT_EQ(read_error<ForecastFrame>(R"([[],7,[]])"), "expected value at line 1 column 5");
}

TEST(ForecastFrameJson, UnvalidatedFramesReadAsStored) {
  const auto frame = ok(read_json<ForecastFrame>(
      R"({"rows":[["b","2024-03-02T00:00:00",1],["a","2024-03-01T00:00:00",2],["a","2024-03-01T00:00:00",3]],)"
      R"("frequency":"daily","metadata":[null,null,null,[],[],[]],"extra":{"any":[1,2]}})"));
  // The rows are out of order and two share a series and time, yet all three stay as stored, and
  // the unknown key "extra" is skipped.
  EXPECT_EQ(frame.rows.size(), 3u);
  EXPECT_EQ(frame.rows[0].series_id, "b");
  // Ids come in order of first appearance with repeats removed, so "b" stays first; nothing sorts
  // them here.
  EXPECT_EQ(series_ids_of_frame(frame), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(series_rows(frame, "a").size(), 2u);

  const auto empty = ok(read_json<ForecastFrame>(R"([[],"hourly",[null,null,null,[],[],[]]])"));
  // Validation refuses a frame without rows, but reading one succeeds, so the description and the
  // grouping must cope with zero rows.
  const JsonValue description = forecast_frame_metadata_value(empty);
  EXPECT_EQ(description.find("n_rows")->as_unsigned(), 0u);
  EXPECT_FALSE(description.find("is_panel")->as_bool());
  EXPECT_TRUE(description.find("series_ids")->as_array().empty());
  EXPECT_TRUE(group_rows_by_series(empty.rows).empty());
}

}  // namespace
}  // namespace velquarion
