// Forecast frames: validation in its fixed order with its exact texts, sorting, spacing, the
// sample-weight merge, the queries and the frame description.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/forecasting/frame.h"
#include "core/forecasting/frame_construction.h"
#include "test_support.h"

namespace velquarion {
namespace {

using testing::error_of;
using testing::ok;

// NaN stands for a missing value, which the metadata flags can allow. Infinity is refused whatever
// the flags say, so the two need separate cases.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Keeps the timestamp as text, so that parsing it is part of what each test runs.
ForecastInputRowWithCovariates input(std::string series, std::string timestamp, double target, CovariateMap covariates = {}) {
  return {std::move(series), std::move(timestamp), target, std::move(covariates)};
}

// Runs the whole construction at a daily step: the metadata lists, parsing, row values, sorting,
// duplicates and spacing. With default metadata, missing values and gaps are refused.
std::expected<ForecastFrame, CoreError> daily(std::vector<ForecastInputRowWithCovariates> rows,
                                              ForecastFrameMetadata metadata = {}) {
  return forecast_frame_from_rows_and_covariates(std::move(rows), ForecastFrequency::Daily, std::move(metadata));
}

// Flattens each row to "series@time", so one comparison checks both the sort by series and the
// sort by time within a series.
std::vector<std::string> keys(const ForecastFrame& frame) {
  std::vector<std::string> out;
  for (const ForecastRow& row : frame.rows) out.push_back(row.series_id + "@" + format_display_timestamp(row.timestamp));
  return out;
}

TEST(ForecastFrameValidation, ChecksInTheirOrderWithExactTexts) {
  // Each metadata value below breaks exactly one list rule, so the message shows which check
  // spoke.
  ForecastFrameMetadata duplicate_static;
  duplicate_static.static_covariates = {"a", "a"};
  ForecastFrameMetadata two_roles;
  two_roles.static_covariates = {"a"};
  two_roles.known_future_covariates = {"b", "a"};
  ForecastFrameMetadata empty_historical;
  empty_historical.historical_covariates = {""};
  // Both flags are on here, which lets the infinity cases show that the flags excuse NaN only.
  ForecastFrameMetadata allow_missing;
  allow_missing.allow_missing_targets = true;
  allow_missing.allow_missing_covariates = true;
  // A single row can neither repeat a timestamp nor leave a gap, so only the list and value checks
  // can fail.
  const auto one = [](double target, CovariateMap covariates = {}) {
    return std::vector{input("s", "2024-01-01", target, std::move(covariates))};
  };
  // Several cases hold two faults to pin down which check comes first. An empty frame is reported
  // before bad lists, bad lists before bad row values, and row values before duplicates. Row
  // values are checked in input order, before sorting: the NaN on 3 January is reported although
  // the infinity on 1 January would sort ahead of it.
  const struct {
    const char* why;
    std::vector<ForecastInputRowWithCovariates> rows;
    ForecastFrameMetadata metadata;
    const char* message;
  } cases[] = {
      {"no rows, even with bad lists", {}, duplicate_static, "forecast frame must contain at least one row"},
      {"a name twice in one list", one(1.0), duplicate_static, "static_covariates must not contain duplicate column names"},
      {"a name in two lists", one(1.0), two_roles, "forecast covariate columns must belong to only one role"},
      {"an empty name", one(1.0), empty_historical, "historical_covariates must not contain empty column names"},
      {"a bad list before a bad row", one(kInf), duplicate_static,
       "static_covariates must not contain duplicate column names"},
      {"infinite target even when missing ones are allowed", one(kInf), allow_missing,
       "forecast targets must not be infinite"},
      {"missing target", one(kNaN), {}, "forecast targets must be finite unless allow_missing_targets is enabled"},
      {"empty covariate name", one(1.0, {{"", 1.0}}), {}, "forecast covariate names must not be empty"},
      {"infinite covariate even when missing ones are allowed", one(1.0, {{"x", -kInf}}), allow_missing,
       "forecast covariate x for series s at 2024-01-01 00:00:00 must not be infinite"},
      {"missing covariate", one(1.0, {{"x", kNaN}}), {},
       "forecast covariate x for series s at 2024-01-01 00:00:00 must be finite unless allow_missing_covariates is "
       "enabled"},
      {"the earlier bad row wins",
       {input("s", "2024-01-03", kNaN), input("s", "2024-01-01", kInf)},
       {},
       "forecast targets must be finite unless allow_missing_targets is enabled"},
      {"a row value before a duplicate",
       {input("s", "2024-01-01", 1.0), input("s", "2024-01-01", 2.0), input("t", "2024-01-01", kNaN)},
       {},
       "forecast targets must be finite unless allow_missing_targets is enabled"},
      {"a duplicate before an irregularity",
       {input("a", "2024-01-01", 1.0), input("a", "2024-01-05", 1.0), input("b", "2024-01-01 00:00:00", 1.0),
        input("b", "2024-01-01T00:00", 2.0)},
       {},
       "duplicate forecast timestamp 2024-01-01 00:00:00 for series b"},
      {"a missing day",
       {input("s", "2024-01-02", 1.0), input("s", "2024-01-01", 1.0), input("s", "2024-01-04", 1.0)},
       {},
       "irregular forecast frequency for series s between 2024-01-02 00:00:00 and 2024-01-04 00:00:00; expected "
       "TimeDelta { secs: 86400, nanos: 0 }, observed TimeDelta { secs: 172800, nanos: 0 }"},
      {"one second off",
       {input("s", "2024-01-01 00:00:00", 1.0), input("s", "2024-01-02 00:00:01", 1.0)},
       {},
       "irregular forecast frequency for series s between 2024-01-01 00:00:00 and 2024-01-02 00:00:01; expected "
       "TimeDelta { secs: 86400, nanos: 0 }, observed TimeDelta { secs: 86401, nanos: 0 }"},
      {"a bad timestamp", {input("s", "2024-01-01", 1.0), input("s", "soon", 1.0)}, {},
       "forecast timestamp \"soon\" is not parseable"},
  };
  // Duplicates are looked for in every series before any spacing is: series a has a four-day gap
  // and sorts first, yet the repeat in b is reported, and its two spellings of midnight count as
  // one time. In the missing-day case the rows sort to days 1, 2 and 4, so the first bad step is 2
  // to 4, that is 172800 seconds against 86400.
  for (const auto& c : cases) EXPECT_EQ(error_of(daily(c.rows, c.metadata)), c.message) << c.why;
}

TEST(ForecastFrameValidation, ParallelParsingReportsTheFirstBadTimestampInInputOrder) {
  std::vector<ForecastInputRowWithCovariates> rows;
  // All rows share one series and day, which would be refused as duplicates, but parsing comes
  // first and so its error is the one seen.
  for (int i = 0; i < 20000; ++i) rows.push_back(input("s", "2024-01-01", 1.0));
  // The two bad rows lie 12000 apart, so with the work split up the later one may well be met
  // first. The answer must still be the lowest input index, 5000, so that the message does not
  // depend on timing.
  rows[17000].timestamp = "late";
  rows[5000].timestamp = "early";
  EXPECT_EQ(error_of(daily(std::move(rows))), "forecast timestamp \"early\" is not parseable");
}

TEST(ForecastFrameValidation, SortsAndRelaxesAsAllowed) {
  const auto frame = ok(daily({input("s9", "2024-01-02", 1.0), input("s10", "2024-01-02", 2.0),
                               input("s9", "2024-01-01", 3.0), input("s10", "2024-01-01", 4.0)}));
  // Series sort as text, not as numbers: "s10" comes before "s9" because '1' is less than '9'.
  EXPECT_EQ(keys(frame), (std::vector<std::string>{"s10@2024-01-01 00:00:00", "s10@2024-01-02 00:00:00",
                                                   "s9@2024-01-01 00:00:00", "s9@2024-01-02 00:00:00"}));
  // The target travels with its row: 4.0 was the last input row and is first after sorting.
  EXPECT_EQ(frame.rows[0].target, 4.0);

  // With both flags on, a missing target and the jump from day 1 to day 4 pass together.
  ForecastFrameMetadata relaxed;
  relaxed.allow_irregular = true;
  relaxed.allow_missing_targets = true;
  EXPECT_TRUE(daily({input("s", "2024-01-01", kNaN), input("s", "2024-01-04", 1.0)}, relaxed).has_value());
  // Only the distance between neighbouring rows is checked, so a lone row need not fall on
  // midnight.
  EXPECT_TRUE(daily({input("s", "2024-01-01 13:00:01", 1.0)}).has_value());

  const auto single = ok(forecast_frame_from_rows({{"", "2024-01-01", 1.0}, {"", "2024-01-02", 2.0}},
                                                  ForecastFrequency::Daily, {}));
  // An empty series id is replaced by the placeholder "__single__", which has_named_series does
  // not count as a name.
  EXPECT_EQ(single.rows[0].series_id, "__single__");
  EXPECT_EQ(series_ids_of_frame(single), std::vector<std::string>{"__single__"});
  EXPECT_FALSE(has_named_series(single));
  EXPECT_TRUE(has_named_series(ok(daily({input("store", "2024-01-01", 1.0)}))));
}

TEST(ForecastFrameValidation, SampleWeightsMergeRowsOfOneSeriesAndTime) {
  const double y1 = 2.0;
  const double y2 = 10.0;
  const std::vector<double> weights = {1.0, 3.0, 1.0};
  // The first two rows name the same moment in different spellings. They have to be merged after
  // parsing and before the duplicate check, which would otherwise refuse them.
  const auto frame = ok(forecast_frame_from_rows_with_sample_weights(
      {input("s", "2024-01-01", y1, {{"x", 4.0}, {"w", 0.0}}), input("s", "2024-01-01T00:00:00", y2, {{"w", 0.0}}),
       input("s", "2024-01-02", 5.0)},
      weights, std::string("w"), ForecastFrequency::Daily, {}));
  ASSERT_EQ(frame.rows.size(), 2u);
  // The merged target is (2 × 1 + 10 × 3) / 4 = 8, the mean weighted by 1 and 3.
  EXPECT_EQ(frame.rows[0].target, (0.0 + y1 * 1.0 + y2 * 3.0) / 4.0);
  // The second row has no "x", yet its weight 3 still counts in the divisor, so a covariate absent
  // from a row acts as 0 in the mean. The weight column "w" is not averaged: it takes the total
  // weight, 1 + 3 = 4, in place of the zeros given.
  EXPECT_EQ(frame.rows[0].covariates, (CovariateMap{{"w", 4.0}, {"x", 1.0}}));  // x: 4 × 1 over the total 4
  // The third row carries no "w", so none is added to it, although a weight column is named.
  EXPECT_TRUE(frame.rows[1].covariates.empty());

  const auto half = ok(forecast_frame_from_rows_with_sample_weights(
      {input("s", "2024-01-01", 1.0, {{"x", 6.0}}), input("s", "2024-01-01", 1.0)}, std::vector{1.0, 1.0},
      std::string("weight"), ForecastFrequency::Daily, {}));
  EXPECT_EQ(half.rows[0].covariates, (CovariateMap{{"x", 3.0}}));  // no "weight": no row carries it

  // Gives just the error text, without a weight column, so these cases differ only in weights and
  // rows.
  const auto weighted = [](std::vector<double> weights, std::vector<ForecastInputRowWithCovariates> rows) {
    return error_of(forecast_frame_from_rows_with_sample_weights(std::move(rows), weights, std::nullopt,
                                                                 ForecastFrequency::Daily, {}));
  };
  for (const double bad : {0.0, -1.0, kNaN, kInf}) {
    EXPECT_EQ(weighted({1.0, bad}, {input("s", "2024-01-01", 1.0), input("s", "2024-01-02", 1.0)}),
              "forecast sample weights must be positive finite values");
  }
  // The length check comes before parsing: the bad timestamp "never" is in the rows but is not
  // reported.
  EXPECT_EQ(weighted({1.0}, {input("s", "never", 1.0), input("s", "2024-01-02", 1.0)}),
            "forecast sample weights length must match rows length");
  // With matching lengths the timestamp is reported before the zero weight. The order is thus
  // length, timestamps, weight values.
  EXPECT_EQ(weighted({1.0, 0.0}, {input("s", "never", 1.0), input("s", "2024-01-02", 1.0)}),
            "forecast timestamp \"never\" is not parseable");
  // Weights whose total overflows still give the weighted means.
  const auto huge = ok(forecast_frame_from_rows_with_sample_weights(
      {input("s", "2024-01-01", 2.0, {{"x", 1e308}}), input("s", "2024-01-01", 6.0, {{"x", 1e308}})},
      std::vector{1e308, 1e308}, std::nullopt, ForecastFrequency::Daily, {}));
  // The total 1e308 + 1e308 overflows to infinity, and so do the weighted sums, so dividing one by
  // the other would give NaN. Equal weights must still give (2 + 6) / 2 = 4.
  EXPECT_EQ(huge.rows[0].target, 4.0);
  EXPECT_EQ(huge.rows[0].covariates, (CovariateMap{{"x", 1e308}}));
  // Products that overflow to both infinities sum to NaN, yet the weighted mean is 0.
  const auto opposed = ok(forecast_frame_from_rows_with_sample_weights(
      {input("s", "2024-01-01", 1e308, {{"x", -1e308}}), input("s", "2024-01-01", -1e308, {{"x", 1e308}})},
      std::vector{2.0, 2.0}, std::nullopt, ForecastFrequency::Daily, {}));
  // The products are 2e308 and -2e308, each beyond the range of a double, while the true mean of
  // two opposite values under equal weights is 0.
  EXPECT_EQ(opposed.rows[0].target, 0.0);
  EXPECT_EQ(opposed.rows[0].covariates, (CovariateMap{{"x", 0.0}}));
  // 5e-324 is the smallest positive double, so it meets the rule "positive and finite".
  EXPECT_EQ(weighted({5e-324, 1.0}, {input("s", "2024-01-01", 1.0), input("s", "2024-01-02", 1.0)}), "<no error>");
}

TEST(ForecastFrameQueries, SeriesRowsAndGroups) {
  const auto frame = ok(daily({input("b", "2024-01-01", 1.0), input("a", "2024-01-01", 2.0),
                               input("b", "2024-01-02", 3.0)}));
  // The ids come out sorted here because construction sorted the rows, not because the query does;
  // an unsorted frame gives them in order of first appearance.
  EXPECT_EQ(series_ids_of_frame(frame), (std::vector<std::string>{"a", "b"}));
  const auto b_rows = series_rows(frame, "b");
  ASSERT_EQ(b_rows.size(), 2u);
  EXPECT_EQ(b_rows[1]->target, 3.0);
  // An unknown series gives an empty list rather than an error, and so does a frame without rows.
  EXPECT_TRUE(series_rows(frame, "c").empty());
  EXPECT_TRUE(series_rows(ForecastFrame{}, "a").empty());
  EXPECT_TRUE(series_ids_of_frame(ForecastFrame{}).empty());

  // These rows skip validation on purpose: the two "y" rows are split by an "x" row and run
  // backwards in time.
  const std::vector<ForecastRow> interleaved = {
      new_forecast_row("y", *Timestamp::from_date(2024, 1, 2), {}, 1.0),
      new_forecast_row("x", *Timestamp::from_date(2024, 1, 1), {}, 2.0),
      new_forecast_row("y", *Timestamp::from_date(2024, 1, 1), {}, 3.0),
  };
  // Groups are ordered by series id, so "x" is first although "y" was met first. Within a group
  // the input order stays: the "y" row of 2 January (target 1.0) remains ahead of that of 1
  // January (3.0).
  const auto groups = group_rows_by_series(interleaved);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups.begin()->first, "x");
  EXPECT_EQ(groups.at("y")[0].target, 1.0);
  EXPECT_EQ(groups.at("y")[1].target, 3.0);
  EXPECT_EQ(new_forecast_row("", {}, {}, 1.0).series_id, "__single__");
  // Only a truly empty id gets the placeholder; a single space is kept as it is.
  EXPECT_EQ(new_forecast_row(" ", {}, {}, 1.0).series_id, " ");
}

TEST(ForecastFrameQueries, DescriptionPrettyText) {
  ForecastFrameMetadata metadata;
  metadata.target_col = "y";
  // Deliberately not in alphabetical order: the description must sort its keys but keep the
  // columns inside a list as given.
  metadata.known_future_covariates = {"promo", "price"};
  const auto frame = ok(daily({input("b", "2024-01-01", 1.0), input("a", "2024-01-01", 2.0)}, metadata));
  // The text is compared whole, so the two-space indent, the key order, the one-line form of empty
  // lists and the nulls for unset columns are all fixed. The series ids show the sorted row order,
  // "a" before "b", not the input order.
  EXPECT_EQ(forecast_frame_metadata_json(frame),
            "{\n"
            "  \"allow_irregular\": false,\n"
            "  \"allow_missing_covariates\": false,\n"
            "  \"allow_missing_targets\": false,\n"
            "  \"frequency\": \"daily\",\n"
            "  \"historical_covariates\": [],\n"
            "  \"is_panel\": true,\n"
            "  \"known_future_covariates\": [\n"
            "    \"promo\",\n"
            "    \"price\"\n"
            "  ],\n"
            "  \"n_rows\": 2,\n"
            "  \"series_id_col\": null,\n"
            "  \"series_ids\": [\n"
            "    \"a\",\n"
            "    \"b\"\n"
            "  ],\n"
            "  \"static_covariates\": [],\n"
            "  \"target_col\": \"y\",\n"
            "  \"timestamp_col\": null\n"
            "}");
  const auto single = ok(forecast_frame_from_rows({{"", "2024-01-01", 1.0}}, ForecastFrequency::Hourly, {}));
  const JsonValue description = forecast_frame_metadata_value(single);
  // All thirteen keys are present even when nothing was set: unset columns appear as null and
  // empty lists as [].
  EXPECT_EQ(description.as_object().size(), 13u);
  EXPECT_FALSE(description.find("is_panel")->as_bool());
  EXPECT_EQ(description.find("frequency")->as_string(), "hourly");
}

}  // namespace
}  // namespace velquarion
