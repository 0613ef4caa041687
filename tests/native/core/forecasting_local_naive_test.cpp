// The shared classical paths (observed-target frames, anchors, windows, cutoff, keys, predict
// ordering and sizing) and the naive family with its saved forms.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/forecasting/local/local_state_json.h"
#include "core/forecasting/local/naive.h"
#include "core/forecasting/panel.h"
#include "forecasting_local_support.h"

namespace velquarion {
namespace {

using testing::error_of;
using testing::kMissing;
using testing::means;
using testing::ok;
using testing::panel_frame;
using testing::series_frame;

TEST(ClassicalPanel, ObservedTargetFrames) {
  const ForecastFrame complete = series_frame({1, 2, 3});
  // With no gaps to drop, the frame comes back equal to the input, metadata included.
  EXPECT_EQ(ok(frame_with_observed_targets(complete, "naive")), complete);

  const ForecastFrame gappy = panel_frame({{"a", {1, kMissing, 3}}});
  const ForecastFrame observed = ok(frame_with_observed_targets(gappy, "naive"));
  EXPECT_EQ(observed.rows.size(), 2u);
  // Dropping the middle row leaves January 1 and 3, which is no longer a regular daily series, so
  // the frame must allow irregular spacing. No missing targets remain, so that permission is
  // withdrawn.
  EXPECT_TRUE(observed.metadata.allow_irregular);
  EXPECT_FALSE(observed.metadata.allow_missing_targets);

  // Series z is listed first and fails too, but b is reported: the smallest failing id wins, not
  // the first in the input.
  const ForecastFrame two_empty = panel_frame({{"z", {kMissing}}, {"b", {kMissing}}, {"a", {1.0}}});
  EXPECT_EQ(error_of(frame_with_observed_targets(two_empty, "naive")),
            "naive requires at least one observed target row for series b");
}

TEST(ClassicalPanel, DefaultMetadataFrames) {
  const ForecastFrame frame = series_frame({1, 2});
  const ForecastFrame rebuilt = ok(forecast_frame_with_default_metadata(frame.rows, ForecastFrequency::Daily));
  // series_frame passes default metadata, so rebuilding from the rows alone must give an equal
  // frame.
  EXPECT_EQ(rebuilt, frame);
  EXPECT_EQ(error_of(forecast_frame_with_default_metadata({frame.rows[0], frame.rows[0]}, ForecastFrequency::Daily)),
            "duplicate forecast timestamp 2024-01-01 00:00:00 for series s");
}

TEST(ClassicalPanel, AnchorsFollowTheLastAnchorRow) {
  const ForecastFrame frame = series_frame({1, 2});
  std::vector<ForecastRow> anchors = frame.rows;
  // The first row is appended again, so the last anchor row is not the latest in time. The anchor
  // must follow position in the list and become January 1, while the history still takes both
  // values from the frame.
  anchors.push_back(frame.rows.front());
  const FittedLocalState state = build_fitted_local_state(frame, anchors).value();
  EXPECT_EQ(state.anchor_timestamp_by_series.at("s"), frame.rows.front().timestamp);
  EXPECT_EQ(state.history_by_series.at("s").size(), 2u);
}

TEST(ClassicalPanel, ValidationWindows) {
  // The second series always has 200 rows, so the expected windows show that the shortest series
  // decides.
  const auto histories = [](std::size_t length) {
    return std::vector<SeriesHistory>{{"a", std::vector<double>(length, 1.0), {}}, {"b", std::vector<double>(200, 1.0), {}}};
  };
  // Two rows are all needed for training, which leaves a window of 0; a third row gives the first
  // holdout of 1.
  EXPECT_EQ(ok(panel_validation_window(histories(2), 2, "m")), 0u);
  EXPECT_EQ(ok(panel_validation_window(histories(3), 2, "m")), 1u);
  EXPECT_EQ(ok(panel_validation_window(histories(12), 2, "m")), 2u);
  // For 100 rows the panel rule gives 8 and the per-series rule below gives 12, so the two
  // functions can't be swapped for each other.
  EXPECT_EQ(ok(panel_validation_window(histories(100), 2, "m")), 8u);
  EXPECT_EQ(error_of(panel_validation_window(histories(1), 2, "optimized_theta")),
            "optimized_theta requires more than 2 rows per series for a real holdout; minimum history is 1");
  EXPECT_EQ(error_of(panel_validation_window({}, 2, "m")), "m requires at least one series for validation");

  // The arguments are the series id, its row count, the training minimum, the requested window and
  // the model name used in messages.
  EXPECT_EQ(ok(series_validation_window("s", 100, 2, std::nullopt, "m")), 12u);
  EXPECT_EQ(ok(series_validation_window("s", 20, 2, std::nullopt, "m")), 4u);
  EXPECT_EQ(ok(series_validation_window("s", 3, 2, std::nullopt, "m")), 1u);
  EXPECT_EQ(ok(series_validation_window("s", 2, 2, std::nullopt, "m")), 0u);
  const std::string holdout = "series s has {} rows; m requires at least 3 rows for 2 training observations and a real holdout";
  // The pattern is an ordinary run-time string, so fmt::runtime is needed to get past the
  // compile-time format check.
  EXPECT_EQ(error_of(series_validation_window("s", 0, 2, std::nullopt, "m")), fmt::format(fmt::runtime(holdout), 0));
  // Two rows give a window of 0 when none is requested, but asking for a window of 1 makes the
  // same length an error.
  EXPECT_EQ(error_of(series_validation_window("s", 2, 2, 1, "m")), fmt::format(fmt::runtime(holdout), 2));
  EXPECT_EQ(error_of(series_validation_window("s", 4, 2, 3, "auto_kalman")),
            "series s has 4 rows, so auto_kalman validation_window must be <= 2; got 3");
}

TEST(ClassicalPanel, CommonCutoffAndPredictionKey) {
  const ForecastFrame frame = panel_frame({{"a", {1, 2}}, {"b", {1, 2}}, {"c", {1, 2, 3}}});
  // The cutoff expected of the others is that of series a, January 2, so the longer series c is
  // the one refused.
  EXPECT_EQ(error_of(check_common_panel_cutoff(frame, "kriging")),
            "kriging requires a common panel cutoff timestamp; series c ends at 2024-01-03 00:00:00, expected "
            "2024-01-02 00:00:00");
  const std::string key = prediction_key("s1", *Timestamp::from_fields({2024, 1, 2, 3, 4, 5, 0}), 7);
  // The literals are split because a hexadecimal escape takes in as many hex digits as follow;
  // written together, \x1f would swallow the digits of the year.
  EXPECT_EQ(key, "s1\x1f" "2024-01-02T03:04:05\x1f" "7");
  // Two characters of id, 19 of timestamp, one of horizon and two separators make 24.
  EXPECT_EQ(key.size(), 24u);
}

TEST(NaiveFamily, WorkedExamples) {
  NaiveForecaster naive;
  ASSERT_TRUE(naive.fit(panel_frame({{"s", {1, 2, kMissing}}})));
  const ForecastResult forecast = ok(naive.predict(2));
  EXPECT_EQ(means(forecast), (std::vector<double>{2, 2}));
  // The missing third row is no source for the value, which stays at 2, but it still counts in
  // time: the frame ends on January 3, so forecasts start on January 4.
  EXPECT_EQ(forecast.predictions[0].timestamp, *Timestamp::from_date(2024, 1, 4));

  WindowAverageForecaster average = ok(window_average_forecaster_new(2));
  ASSERT_TRUE(average.fit(panel_frame({{"s", {1, kMissing, 3, 5}}})));
  // The window counts observed values and not days, so it averages 3 and 5 and passes over the
  // gap.
  EXPECT_EQ(means(ok(average.predict(1))), (std::vector<double>{4}));
  WindowAverageForecaster wide = ok(window_average_forecaster_new(4));
  // The panel has four rows but three observed targets, and the latter number is what must reach
  // the window of 4.
  EXPECT_EQ(error_of(wide.fit(panel_frame({{"s", {1, kMissing, 3, 5}}}))),
            "series s has 3 rows; window_average requires at least 4 rows for the requested averaging window");

  SeasonalNaiveForecaster seasonal = ok(new_seasonal_naive_settings(3));
  ASSERT_TRUE(seasonal.fit(series_frame({1, 2, 3, 4, 5, 6, 7})));
  // The last season 5, 6, 7 is repeated, and step 4 wraps around to 5 again.
  EXPECT_EQ(means(ok(seasonal.predict(5))), (std::vector<double>{5, 6, 7, 5, 6}));
  SeasonalNaiveForecaster long_season = ok(new_seasonal_naive_settings(8));
  EXPECT_EQ(error_of(long_season.fit(series_frame({1, 2, 3, 4, 5, 6, 7}))),
            "series s has 7 rows; seasonal_naive requires at least 8 rows for one complete requested season");

  SeasonalWindowAverageForecaster windows = ok(seasonal_window_average_forecaster_new(2, 2));
  ASSERT_TRUE(windows.fit(series_frame({1, 2, 3, 4, 5})));
  // Two seasons of length 2 cover 2, 3, 4, 5. The first position averages 2 and 4 to 3, the second
  // 3 and 5 to 4; the oldest value is not used.
  EXPECT_EQ(means(ok(windows.predict(2))), (std::vector<double>{3, 4}));
  // Each setting is valid alone, so construction succeeds and fit finds the overflow. In 64 bits
  // 2^32 × 2^32 would wrap to 0, and the one-row series would then seem long enough.
  SeasonalWindowAverageForecaster huge = ok(seasonal_window_average_forecaster_new(1ULL << 32, 1ULL << 32));
  EXPECT_EQ(error_of(huge.fit(series_frame({1}))), "seasonal window history requirement overflowed usize");
}

TEST(NaiveFamily, ChecksInOrder) {
  ForecastFrameMetadata irregular;
  irregular.allow_irregular = true;
  SeasonalNaiveForecaster seasonal = ok(new_seasonal_naive_settings(1));
  // The panel is both irregular and missing a target; the missing target is reported first.
  EXPECT_EQ(error_of(seasonal.fit(panel_frame({{"s", {1, kMissing}}}, irregular))),
            "seasonal_naive requires observed finite targets; drop missing target rows or use a model that supports "
            "allow_missing_targets");
  // The rows are in fact consecutive days. The metadata flag alone causes the refusal, and the
  // naive model below accepts the same panel.
  EXPECT_EQ(error_of(seasonal.fit(panel_frame({{"s", {1, 2}}}, irregular))),
            "seasonal_naive requires a regular ForecastFrame; use a regularized frame or a model that supports "
            "irregular history");
  NaiveForecaster naive;
  EXPECT_TRUE(naive.fit(panel_frame({{"s", {1, 2}}}, irregular)));

  EXPECT_EQ(error_of(new_seasonal_naive_settings(0)), "season_length must be positive");
  EXPECT_EQ(error_of(window_average_forecaster_new(0)), "window_size must be positive");
  EXPECT_EQ(error_of(seasonal_window_average_forecaster_new(2, 0)), "seasonal window_count must be positive");
}

TEST(NaiveFamily, PredictChecksOrderingAndSizing) {
  NaiveForecaster naive;
  EXPECT_EQ(error_of(naive.predict(0)), "forecast horizon must be positive");
  EXPECT_EQ(error_of(naive.predict(1)), "forecaster must be fitted before predict");

  // The ids differ in case and are out of order. Results follow byte order, with capitals before
  // small letters, and keep all steps of one series together.
  ASSERT_TRUE(naive.fit(panel_frame({{"b", {1}}, {"B", {2}}, {"a", {3}}})));
  std::vector<std::string> order;
  for (const ForecastPrediction& p : ok(naive.predict(2)).predictions) order.push_back(p.series_id);
  EXPECT_EQ(order, (std::vector<std::string>{"B", "B", "a", "a", "b", "b"}));

  EXPECT_EQ(error_of(naive.predict(kMaxForecastSteps + 1)), "forecast horizon is too large");
  // Under the step limit but past what memory can hold: refused before any allocation.
  EXPECT_EQ(error_of(naive.predict(kMaxForecastSteps)), "forecast timestamp overflow");

  NaiveForecaster empty;
  // A state without series passes the fitted check, so the empty forecast is caught only when the
  // result is checked.
  empty.fitted = FittedLocalState{};
  EXPECT_EQ(error_of(empty.predict(1)), "forecast result must contain at least one prediction");

  // A failed fit keeps the earlier state.
  const auto before = ok(naive.predict(1));
  EXPECT_FALSE(naive.fit(panel_frame({{"x", {kMissing}}})));
  EXPECT_EQ(ok(naive.predict(1)), before);
}

TEST(NaiveFamily, Metadata) {
  EXPECT_EQ(write_json(NaiveForecaster{}.metadata()), R"({"model":"naive"})");
  EXPECT_EQ(write_json(ok(new_seasonal_naive_settings(7)).metadata()), R"({"model":"seasonal_naive","season_length":7})");
  EXPECT_EQ(write_json(ok(seasonal_window_average_forecaster_new(2, 3)).metadata()),
            R"({"model":"seasonal_window_average","season_length":2,"window_count":3})");
}

TEST(NaiveRecords, ReadingCases) {
  // A missing fitted field counts as null, unknown fields are ignored, and an array is read as the
  // fields in order.
  for (const char* text : {R"({"fitted":null})", "{}", R"({"fitted":null,"extra":1})", "[null]"}) {
    EXPECT_FALSE(ok(naive_forecaster_from_json(text)).fitted.has_value()) << text;
  }
  // An empty object is accepted but an empty array is not, since the array form needs its one
  // element.
  EXPECT_NE(error_of(naive_forecaster_from_json("[]")).find("invalid length"), std::string::npos);
  EXPECT_NE(error_of(seasonal_naive_forecaster_from_json(R"({"fitted":null})")).find("missing field `season_length`"),
            std::string::npos);
  // For a negative and a fractional length only the refusal itself is checked, not its wording.
  EXPECT_NE(error_of(seasonal_naive_forecaster_from_json(R"({"season_length":-1,"fitted":null})")), "<no error>");
  EXPECT_NE(error_of(seasonal_naive_forecaster_from_json(R"({"season_length":1.5,"fitted":null})")), "<no error>");

  const SeasonalNaiveForecaster unfitted = ok(seasonal_naive_forecaster_from_json(R"({"season_length":7,"fitted":null})"));
  EXPECT_EQ(error_of(unfitted.predict(1)), "forecaster must be fitted before predict");
  EXPECT_EQ(seasonal_naive_forecaster_to_json(unfitted), R"({"season_length":7,"fitted":null})");
}

TEST(NaiveRecords, RoundTripsAndRefusesUnusableStates) {
  ForecastFrame frame = panel_frame({{"b", {1, 2, 3}}, {"a", {4, 5, 6}}});
  frame.rows[0].timestamp = *frame.rows[0].timestamp.plus_seconds(0);
  SeasonalNaiveForecaster seasonal = ok(new_seasonal_naive_settings(3));
  ASSERT_TRUE(seasonal.fit(frame));
  const std::string text = seasonal_naive_forecaster_to_json(seasonal);
  // rfind with position 0 tests for a prefix. Having season_length first also matters below, where
  // the first digit 3 in the text is replaced.
  EXPECT_EQ(text.rfind(R"({"season_length":3,"fitted":{"frame":)", 0), 0u);
  const SeasonalNaiveForecaster back = ok(seasonal_naive_forecaster_from_json(text));
  EXPECT_EQ(back, seasonal);
  // Writing the restored model again must give the same text, which is stricter than equality of
  // the objects.
  EXPECT_EQ(seasonal_naive_forecaster_to_json(back), text);

  NaiveForecaster naive;
  ASSERT_TRUE(naive.fit(frame));
  const std::string naive_text = naive_forecaster_to_json(naive);
  EXPECT_EQ(naive_forecaster_to_json(ok(naive_forecaster_from_json(naive_text))), naive_text);

  // The season is longer than the stored histories, or 0, or a history is empty.
  std::string too_long = text;
  // The first 3 is the season length. Raised to 4, it exceeds the three stored values of each
  // series, so the record could not supply a full season.
  too_long[too_long.find('3')] = '4';
  EXPECT_EQ(error_of(seasonal_naive_forecaster_from_json(too_long)).find("fewer than season_length 4") != std::string::npos, true);
  std::string zero = text;
  zero[zero.find('3')] = '0';
  EXPECT_NE(error_of(seasonal_naive_forecaster_from_json(zero)).find("season_length must be positive"), std::string::npos);
  const std::string empty_history = R"({"fitted":{"frame":{"rows":[],"frequency":"daily","metadata":{"timestamp_col":null,)"
                                    R"("target_col":null,"series_id_col":null,"static_covariates":[],)"
                                    R"("known_future_covariates":[],"historical_covariates":[]}},)"
                                    R"("history_by_series":{"a":[]},"anchor_timestamp_by_series":{}}})";
  // The naive forecast repeats the last value of a history, so a series without values must be
  // refused on reading.
  EXPECT_NE(error_of(naive_forecaster_from_json(empty_history)).find("history of series a must not be empty"),
            std::string::npos);
  std::string no_series = empty_history;
  // The replaced text is exactly eight characters long, which leaves the rest of the record valid
  // JSON with an empty map.
  no_series.replace(no_series.find(R"({"a":[]})"), 8, "{}");
  EXPECT_NE(error_of(naive_forecaster_from_json(no_series)).find("history_by_series must not be empty"), std::string::npos);
}

TEST(NaiveRecords, AnchorFractionsAreWritten) {
  FittedLocalState state;
  // Half a second is written with three digits as .500, while a single nanosecond takes all nine.
  // Dropping the fraction would change the anchor on the next read.
  state.anchor_timestamp_by_series["a"] = *Timestamp::from_raw(0, 500'000'000);
  state.anchor_timestamp_by_series["b"] = *Timestamp::from_raw(0, 1);
  const std::string text = write_json(state);
  EXPECT_NE(text.find(R"("a":"1970-01-01T00:00:00.500")"), std::string::npos);
  EXPECT_NE(text.find(R"("b":"1970-01-01T00:00:00.000000001")"), std::string::npos);
}

}  // namespace
}  // namespace velquarion
