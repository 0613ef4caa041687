// Rolling-origin splits: the worked fold layouts, settings and split failures in their order,
// counts near the top of the 64-bit range, fold numbering, thread independence and the fold texts.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/pool.h"
#include "core/forecasting/fold_json.h"
#include "core/forecasting/splitters.h"
#include "forecasting_frames.h"
#include "test_support.h"

namespace velquarion {
namespace {

using testing::day;
using testing::day_range;
using testing::daily_panel;
using testing::error_of;
using testing::ok;

// Adding even 1 to this value wraps to 0. The overflow cases below pass it in turn as horizon,
// step, min_train, max_train and n_splits.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The window is Expanding even when max_train is given, so the cases with a limit show max_train
// capping a window that otherwise grows from the first timestamp.
RollingOriginSplitter splitter(std::uint64_t horizon, std::uint64_t step, std::uint64_t min_train,
                               std::optional<std::uint64_t> max_train = std::nullopt,
                               std::optional<std::uint64_t> n_splits = std::nullopt) {
  return ok(rolling_origin_splitter_new(horizon, step, min_train, max_train, n_splits, ForecastWindow::Expanding));
}

// (first training day, last training day, first validation day, last validation day) per fold.
std::vector<std::vector<int>> windows(const std::vector<ForecastFold>& folds) {
  std::vector<std::vector<int>> out;
  // Integer division turns the difference from day(0) into a whole day number: 259200 seconds
  // become 3. A fraction of a day would be cut off, which is harmless for daily panels.
  const auto number = [](const Timestamp& t) { return static_cast<int>((t - day(0)).seconds / 86400); };
  for (const auto& f : folds) {
    out.push_back({number(f.train_start), number(f.train_end), number(f.validation_start), number(f.validation_end)});
  }
  return out;
}

TEST(RollingOriginSplit, WorkedLayoutsOfTenTimestamps) {
  const ForecastFrame frame = daily_panel({{"s", day_range(0, 10)}});
  // With horizon 2 and min_train 3, the training length runs from 3 to 8 days and 2 days must
  // remain after it, so ten timestamps give 10 - 2 - 3 + 1 = 6 folds.
  const auto expanding = ok(rolling_origin_split(splitter(2, 1, 3), frame));
  ASSERT_EQ(expanding.size(), 6u);
  EXPECT_EQ(expanding.front().fold_id, "fold_0000");
  EXPECT_EQ(expanding.back().fold_id, "fold_0005");
  EXPECT_EQ(windows(expanding).front(), (std::vector<int>{0, 2, 3, 4}));
  EXPECT_EQ(windows(expanding).back(), (std::vector<int>{0, 7, 8, 9}));
  EXPECT_EQ(expanding.front().train_indices, (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(expanding.front().validation_indices, (std::vector<std::uint64_t>{3, 4}));

  // The cap of 4 does not touch fold 0, which has only 3 days to train on. Fold 2 would train on
  // days 0 to 4, so its start moves to day 1 while its validation days stay 5 and 6.
  const auto limited = ok(rolling_origin_split(splitter(2, 1, 3, 4), frame));
  std::vector<std::uint64_t> lengths;
  for (const auto& f : limited) lengths.push_back(f.metadata.train_timestamp_count);
  EXPECT_EQ(lengths, (std::vector<std::uint64_t>{3, 4, 4, 4, 4, 4}));
  EXPECT_EQ(windows(limited)[2], (std::vector<int>{1, 4, 5, 6}));

  // n_splits keeps the latest folds, not the earliest, and numbers them again from fold_0000. The
  // two kept here are folds 4 and 5 of the full split, with training that ends on days 6 and 7.
  const auto last_two = ok(rolling_origin_split(splitter(2, 1, 3, std::nullopt, 2), frame));
  ASSERT_EQ(last_two.size(), 2u);
  EXPECT_EQ(last_two[0].fold_id, "fold_0000");
  EXPECT_EQ(last_two[1].fold_id, "fold_0001");
  EXPECT_EQ(last_two[0].metadata.origin_timestamp, day(6));
  EXPECT_EQ(last_two[1].train_end, day(7));
  EXPECT_EQ(last_two[1].train_indices, expanding[5].train_indices);

  // The step moves the end of training: day 2, then day 6. The next end would be day 10, past the
  // last timestamp, so there are two folds and day 9 is in neither.
  const auto stepped = ok(rolling_origin_split(splitter(2, 4, 3), frame));
  EXPECT_EQ(windows(stepped), (std::vector<std::vector<int>>{{0, 2, 3, 4}, {0, 6, 7, 8}}));
}

// Each settings row but the last also breaks a later rule, so its message pins the order of the
// checks. For instance, n_splits is 0 in all six rows but is reported only in the last, where the
// rest is valid.
TEST(RollingOriginSplit, SettingsAndSplitFailuresInOrder) {
  const struct {
    std::uint64_t horizon, step, min_train;
    std::optional<std::uint64_t> max_train, n_splits;
    ForecastWindow window;
    const char* message;
  } settings[] = {
      {0, 0, 0, 1, 0, ForecastWindow::Sliding, "forecast horizon must be positive"},
      {1, 0, 0, 1, 0, ForecastWindow::Sliding, "rolling-origin step must be positive"},
      {1, 1, 0, 1, 0, ForecastWindow::Sliding, "min_train_size must be positive"},
      {1, 1, 5, 3, 0, ForecastWindow::Sliding, "max_train_size must be greater than or equal to min_train_size"},
      {1, 1, 5, std::nullopt, 0, ForecastWindow::Sliding, "sliding forecast windows require max_train_size"},
      {1, 1, 5, std::nullopt, 0, ForecastWindow::Expanding, "n_splits must be positive when provided"},
  };
  for (const auto& c : settings) {
    EXPECT_EQ(error_of(rolling_origin_splitter_new(c.horizon, c.step, c.min_train, c.max_train, c.n_splits, c.window)),
              c.message);
  }
  EXPECT_EQ(ok(rolling_origin_splitter_sliding(2, 3, 4)).window, ForecastWindow::Sliding);
  EXPECT_EQ(ok(rolling_origin_splitter_expanding(2, 3)).max_train_size, std::nullopt);

  const ForecastFrame three = daily_panel({{"s", day_range(0, 3)}});
  // The count of timestamps must exceed the horizon, since at least one has to be left for
  // training; 3 against a horizon of 3 is therefore refused.
  EXPECT_EQ(error_of(rolling_origin_split(splitter(3, 1, 1), three)),
            "rolling-origin split requires more than 3 distinct timestamps for horizon 3, got 3");
  // This gets past the first check, as 3 is more than 2, but min_train 2 plus horizon 2 needs 4
  // timestamps, so no fold fits and the second message appears.
  EXPECT_EQ(error_of(rolling_origin_split(splitter(2, 1, 2), three)),
            "rolling-origin split produced no folds: 3 timestamps cannot satisfy min_train_size 2 and horizon 2");
  // Counts near 2^64 must not wrap into a window past the timestamps.
  EXPECT_EQ(error_of(rolling_origin_split(splitter(kMax, 1, 1), three)),
            fmt::format("rolling-origin split requires more than {0} distinct timestamps for horizon {0}, got 3", kMax));
  // Here min_train plus horizon is 2^64, which wraps to 0 in 64 bits. A check on the plain sum
  // would find room for a fold.
  EXPECT_EQ(error_of(rolling_origin_split(splitter(1, 1, kMax), three)),
            fmt::format("rolling-origin split produced no folds: 3 timestamps cannot satisfy min_train_size {} and horizon 1", kMax));
  // The first fold trains on day 0 and validates day 1. Adding the step to a training length of 1
  // would wrap to 0 and start over, so the split has to stop after one fold. A limit of kMax folds
  // simply keeps that one.
  const auto huge_step = ok(rolling_origin_split(splitter(1, kMax, 1, kMax, kMax), three));
  EXPECT_EQ(windows(huge_step), (std::vector<std::vector<int>>{{0, 0, 1, 1}}));
}

TEST(RollingOriginSplit, SeriesThatEndEarlyAndFiveDigitIds) {
  // Series a holds rows 0 to 5 and series b rows 6 to 10, one day fewer. The last fold validates
  // day 5, where only a has a row.
  const ForecastFrame panel = daily_panel({{"a", day_range(0, 6)}, {"b", day_range(0, 5)}});
  const auto folds = ok(rolling_origin_split(splitter(1, 1, 3), panel));
  ASSERT_EQ(folds.size(), 3u);
  EXPECT_EQ(folds[2].validation_indices, (std::vector<std::uint64_t>{5}));
  EXPECT_EQ(folds[2].metadata.validation_size, 1u);
  // Both series have training rows in this fold, yet the count is 1, so series_count follows the
  // validation rows.
  EXPECT_EQ(folds[2].metadata.series_count, 1u);
  EXPECT_EQ(folds[1].metadata.series_count, 2u);
  EXPECT_EQ(folds[1].train_indices, (std::vector<std::uint64_t>{0, 1, 2, 3, 6, 7, 8, 9}));

  // One training day, one validation day and step 1 give 10,002 folds from 10,003 timestamps. The
  // cap of 1 also keeps every training index list at a single row.
  const ForecastFrame long_series = daily_panel({{"s", day_range(0, 10'003)}});
  const auto many = ok(rolling_origin_split(splitter(1, 1, 1, 1), long_series));
  ASSERT_EQ(many.size(), 10'002u);
  EXPECT_EQ(many[9'999].fold_id, "fold_9999");
  // Four digits are a minimum width, not a limit. From here on, sorting ids as text no longer
  // follows fold order, because fold_10000 sorts before fold_9999.
  EXPECT_EQ(many[10'000].fold_id, "fold_10000");
}

TEST(RollingOriginSplit, WindowRowsOfAnyRowOrder) {
  // A frame read back from JSON is not validated again: rows in any order still give every row of
  // the window, ascending.
  ForecastFrame shuffled;
  // Odd days go to series a and even days to b. Day 2 occurs twice and day 4 three times, so the
  // window must keep repeated rows, while the distinct timestamps come to the seven days 0 to 6.
  for (int d : {3, 1, 2, 2, 5, 4, 0, 4, 4, 6}) shuffled.rows.push_back(new_forecast_row(d % 2 ? "a" : "b", day(d), {}, d));
  const auto window = rows_in_timestamp_window(shuffled, day(2), day(4));
  EXPECT_EQ(window, (std::vector<std::uint64_t>{0, 2, 3, 5, 7, 8}));
  EXPECT_EQ(distinct_frame_timestamps(shuffled).value().size(), 7u);
  EXPECT_EQ(sorted_series_id_set(shuffled, window), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(distinct_timestamps_of_rows(shuffled, window), (std::vector<Timestamp>{day(2), day(3), day(4)}));
}

TEST(RollingOriginSplit, SameFoldsOnOneAndEightThreads) {
  std::vector<std::pair<std::string, std::vector<int>>> series;
  // First and last days vary from series to series, so folds near both ends of the panel do not
  // contain the same set of series.
  for (int s = 0; s < 30; ++s) series.push_back({std::string("s").append(std::to_string(s)), day_range(s % 4, 60 - s % 7)});
  const ForecastFrame frame = daily_panel(series);
  ThreadPool one(1), eight(8);
  const auto sequential = one.install([&] { return ok(rolling_origin_split(splitter(5, 2, 10, 20), frame)); });
  const auto parallel = eight.install([&] { return ok(rolling_origin_split(splitter(5, 2, 10, 20), frame)); });
  // Whole folds are compared in order, including ids and index lists, so results collected in the
  // order the threads finish would show up here.
  EXPECT_EQ(sequential, parallel);
  const auto kept = ok(rolling_origin_split(splitter(5, 2, 10, 20, 3), frame));
  ASSERT_EQ(kept.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    ForecastFold expected = sequential[sequential.size() - 3 + i];
    // The id is the one field that may differ, because the kept folds are numbered from fold_0000
    // again. Copying it lets the comparison cover all the other fields.
    expected.fold_id = kept[i].fold_id;
    EXPECT_EQ(kept[i], expected) << "the kept folds are the last folds of the full split";
  }
}

TEST(ForecastFoldText, ExactTextAndNestedMetadata) {
  ForecastFold fold;
  fold.fold_id = "fold_0002";
  fold.train_indices = {0, 1, 2};
  fold.train_start = day(0);
  fold.train_end = day(2);
  // The half second makes this time print with .500, while the whole-second times beside it print
  // no fraction.
  fold.validation_start = Timestamp::from_fields({2024, 1, 4, 0, 0, 0, 500'000'000}).value();
  fold.validation_end = day(4);
  fold.horizon = 2;
  fold.step = 1;
  // The values are positional, in the order of the keys in the expected text. The empty
  // validation_indices of this fold must be written as [], not left out.
  fold.metadata = {day(2), 3, 0, 3, 2, 0};
  std::string text;
  write_forecast_fold_json(fold, text);
  const std::string metadata =
      R"({"origin_timestamp":"2024-01-03T00:00:00","train_size":3,"validation_size":0,)"
      R"("train_timestamp_count":3,"validation_timestamp_count":2,"series_count":0})";
  EXPECT_EQ(text, R"({"fold_id":"fold_0002","train_indices":[0,1,2],"validation_indices":[],)"
                  R"("train_start":"2024-01-01T00:00:00","train_end":"2024-01-03T00:00:00",)"
                  R"("validation_start":"2024-01-04T00:00:00.500","validation_end":"2024-01-05T00:00:00",)"
                  R"("horizon":2,"step":1,"metadata":)" + metadata + "}");
  // The standalone writer must give the same text as the object nested in the fold, so a change to
  // one form has to reach the other.
  std::string alone;
  write_forecast_fold_metadata_json(fold.metadata, alone);
  EXPECT_EQ(alone, metadata);
}

}  // namespace
}  // namespace velquarion
