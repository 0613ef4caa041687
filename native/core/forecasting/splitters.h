// Rolling-origin splitting: the splitter settings, the fold record with its metadata, the split of a
// frame into folds at origins shared by all series, and the row and timestamp queries the backtests
// reuse. Used by the backtests, the fold records and the Python splitter and fold classes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "core/forecasting/frame.h"
#include "core/forecasting/timestamp.h"

namespace velquarion {

// Only checked against max_train_size and reported: the training window follows max_train_size.
enum class ForecastWindow { Expanding, Sliding };

// "expanding" or "sliding".
std::string_view forecast_window_name(ForecastWindow window);

struct RollingOriginSplitter {
  std::uint64_t horizon = 1;  // distinct timestamps per validation window
  std::uint64_t step = 1;     // distinct timestamps between origins
  std::uint64_t min_train_size = 1;
  std::optional<std::uint64_t> max_train_size;
  std::optional<std::uint64_t> n_splits;  // keep only the last n_splits folds
  ForecastWindow window = ForecastWindow::Expanding;

  friend bool operator==(const RollingOriginSplitter&, const RollingOriginSplitter&) = default;
};

struct ForecastFoldMetadata {
  Timestamp origin_timestamp;  // the last training timestamp
  std::uint64_t train_size = 0;
  std::uint64_t validation_size = 0;
  std::uint64_t train_timestamp_count = 0;
  std::uint64_t validation_timestamp_count = 0;
  std::uint64_t series_count = 0;  // distinct series among the validation rows

  friend bool operator==(const ForecastFoldMetadata&, const ForecastFoldMetadata&) = default;
};

struct ForecastFold {
  std::string fold_id;  // "fold_" and the position, at least four digits
  std::vector<std::uint64_t> train_indices;
  std::vector<std::uint64_t> validation_indices;
  Timestamp train_start;
  Timestamp train_end;
  Timestamp validation_start;
  Timestamp validation_end;
  std::uint64_t horizon = 0;
  std::uint64_t step = 0;
  ForecastFoldMetadata metadata;

  friend bool operator==(const ForecastFold&, const ForecastFold&) = default;
};

Result<RollingOriginSplitter, CoreError> rolling_origin_splitter_new(std::uint64_t horizon, std::uint64_t step,
                                                                     std::uint64_t min_train_size,
                                                                     std::optional<std::uint64_t> max_train_size,
                                                                     std::optional<std::uint64_t> n_splits,
                                                                     ForecastWindow window);
Result<RollingOriginSplitter, CoreError> rolling_origin_splitter_sliding(std::uint64_t horizon,
                                                                         std::uint64_t min_train_size,
                                                                         std::uint64_t max_train_size);
Result<RollingOriginSplitter, CoreError> rolling_origin_splitter_expanding(std::uint64_t horizon,
                                                                           std::uint64_t min_train_size);

// The folds in ascending order of origin. Only the kept origins are built, on the pool.
Result<std::vector<ForecastFold>, CoreError> rolling_origin_split(const RollingOriginSplitter& splitter,
                                                                  const ForecastFrame& frame);

// The number of folds rolling_origin_split gives, from the timestamps alone; a frame it refuses is
// refused alike.
Result<std::uint64_t, CoreError> rolling_origin_fold_count(const RollingOriginSplitter& splitter,
                                                           const ForecastFrame& frame);

// The ascending distinct timestamps of all rows, sorted where a stop can end the call.
Result<std::vector<Timestamp>, CoreError> distinct_frame_timestamps(const ForecastFrame& frame);

// Ascending positions of the rows whose timestamp lies in the run of distinct frame timestamps
// from `first` to `last`: every frame timestamp between them belongs to the run, so membership is
// a range test, answered per stretch of ascending rows (a series) by binary search.
std::vector<std::uint64_t> rows_in_timestamp_window(const ForecastFrame& frame, const Timestamp& first,
                                                    const Timestamp& last);

// The distinct series ids of the rows at `indices`, ascending by bytes.
std::vector<std::string> sorted_series_id_set(const ForecastFrame& frame, std::span<const std::uint64_t> indices);

// The ascending distinct timestamps of the rows at `indices`.
std::vector<Timestamp> distinct_timestamps_of_rows(const ForecastFrame& frame, std::span<const std::uint64_t> indices);

}  // namespace velquarion
