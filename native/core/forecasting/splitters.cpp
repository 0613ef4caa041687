// The rolling-origin splitter and its row queries. Origin arithmetic stays within [0, n]: an origin
// E is valid while E ≤ n − H (n > H is checked first), so no sum of caller counts can wrap.
#include "core/forecasting/splitters.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/memory.h"
#include "common/pool.h"
#include "common/stoppable_sort.h"

namespace velquarion {
namespace {

const ForecastRow& row_at(const ForecastFrame& frame, std::uint64_t index) {
  VQ_ASSERT(index < frame.rows.size(), "row index {} outside a frame of {} rows", index, frame.rows.size());
  return frame.rows[index];
}

// The frame's rows as maximal runs of strictly increasing timestamps (one run per series of a
// validated frame). Within a run the rows of a timestamp window are one range found by binary
// search, and runs in row order yield ascending positions, whatever order the rows have.
class AscendingRuns {
 public:
  explicit AscendingRuns(const ForecastFrame& frame) : rows_(frame.rows) {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (i == 0 || !(rows_[i - 1].timestamp < rows_[i].timestamp)) starts_.push_back(i);
    }
    starts_.push_back(rows_.size());
  }

  std::vector<std::uint64_t> rows_between(const Timestamp& first, const Timestamp& last) const {
    std::vector<std::uint64_t> indices;
    const auto before = [](const ForecastRow& row, const Timestamp& t) { return row.timestamp < t; };
    const auto after = [](const Timestamp& t, const ForecastRow& row) { return t < row.timestamp; };
    for (std::size_t r = 0; r + 1 < starts_.size(); ++r) {
      const auto begin = rows_.begin() + static_cast<std::ptrdiff_t>(starts_[r]);
      const auto end = rows_.begin() + static_cast<std::ptrdiff_t>(starts_[r + 1]);
      const auto low = std::lower_bound(begin, end, first, before);
      const auto high = std::upper_bound(low, end, last, after);
      for (auto it = low; it < high; ++it) indices.push_back(static_cast<std::uint64_t>(it - rows_.begin()));
    }
    return indices;
  }

 private:
  std::span<const ForecastRow> rows_;
  std::vector<std::size_t> starts_;  // run r is [starts_[r], starts_[r + 1])
};

ForecastFold build_fold(const RollingOriginSplitter& splitter, const ForecastFrame& frame, const AscendingRuns& runs,
                        std::span<const Timestamp> timestamps, std::uint64_t origin, std::size_t position) {
  const std::uint64_t horizon = splitter.horizon;
  const std::uint64_t length = splitter.max_train_size ? std::min(*splitter.max_train_size, origin) : origin;
  const std::uint64_t start = origin - length;
  ForecastFold fold;
  fold.fold_id = fmt::format("fold_{:04}", position);
  fold.train_indices = runs.rows_between(timestamps[start], timestamps[origin - 1]);
  fold.validation_indices = runs.rows_between(timestamps[origin], timestamps[origin + horizon - 1]);
  fold.train_start = timestamps[start];
  fold.train_end = timestamps[origin - 1];
  fold.validation_start = timestamps[origin];
  fold.validation_end = timestamps[origin + horizon - 1];
  fold.horizon = horizon;
  fold.step = splitter.step;
  fold.metadata = ForecastFoldMetadata{
      .origin_timestamp = fold.train_end,
      .train_size = fold.train_indices.size(),
      .validation_size = fold.validation_indices.size(),
      .train_timestamp_count = length,
      .validation_timestamp_count = horizon,
      .series_count = sorted_series_id_set(frame, fold.validation_indices).size(),
  };
  return fold;
}

}  // namespace

std::string_view forecast_window_name(ForecastWindow window) {
  return window == ForecastWindow::Sliding ? "sliding" : "expanding";
}

Result<RollingOriginSplitter, CoreError> rolling_origin_splitter_new(std::uint64_t horizon, std::uint64_t step,
                                                                     std::uint64_t min_train_size,
                                                                     std::optional<std::uint64_t> max_train_size,
                                                                     std::optional<std::uint64_t> n_splits,
                                                                     ForecastWindow window) {
  if (horizon == 0) return std::unexpected(core_invalid("forecast horizon must be positive"));
  if (step == 0) return std::unexpected(core_invalid("rolling-origin step must be positive"));
  if (min_train_size == 0) return std::unexpected(core_invalid("min_train_size must be positive"));
  if (max_train_size && *max_train_size < min_train_size) {
    return std::unexpected(core_invalid("max_train_size must be greater than or equal to min_train_size"));
  }
  if (!max_train_size && window == ForecastWindow::Sliding) {
    return std::unexpected(core_invalid("sliding forecast windows require max_train_size"));
  }
  if (n_splits && *n_splits == 0) return std::unexpected(core_invalid("n_splits must be positive when provided"));
  return RollingOriginSplitter{horizon, step, min_train_size, max_train_size, n_splits, window};
}

Result<RollingOriginSplitter, CoreError> rolling_origin_splitter_sliding(std::uint64_t horizon,
                                                                         std::uint64_t min_train_size,
                                                                         std::uint64_t max_train_size) {
  return rolling_origin_splitter_new(horizon, 1, min_train_size, max_train_size, std::nullopt, ForecastWindow::Sliding);
}

Result<RollingOriginSplitter, CoreError> rolling_origin_splitter_expanding(std::uint64_t horizon,
                                                                           std::uint64_t min_train_size) {
  return rolling_origin_splitter_new(horizon, 1, min_train_size, std::nullopt, std::nullopt, ForecastWindow::Expanding);
}

namespace {

// The origins a split of `n` distinct timestamps keeps: the first is `first`, one every step, `kept`
// of them; a frame that gives none is refused.
struct KeptOrigins {
  std::uint64_t first = 0;
  std::uint64_t kept = 0;
};

Result<KeptOrigins, CoreError> kept_origins(const RollingOriginSplitter& splitter, std::uint64_t n) {
  const std::uint64_t h = splitter.horizon, m = splitter.min_train_size, s = splitter.step;
  if (n <= h) {
    return std::unexpected(
        core_invalid("rolling-origin split requires more than {} distinct timestamps for horizon {}, got {}", h, h, n));
  }
  // Origins m, m + s, … up to n − h; `total` of them, of which the last `kept` are built.
  const std::uint64_t last_origin = n - h;
  const std::uint64_t total = m > last_origin ? 0 : (last_origin - m) / s + 1;
  const std::uint64_t kept = splitter.n_splits ? std::min(total, *splitter.n_splits) : total;
  if (kept == 0) {
    return std::unexpected(core_invalid(
        "rolling-origin split produced no folds: {} timestamps cannot satisfy min_train_size {} and horizon {}", n, m, h));
  }
  return KeptOrigins{m + (total - kept) * s, kept};
}

// The row positions the kept folds hold together, from the rows of each distinct timestamp: the
// folds' indices are summed before any is made, so a split that could not be held is refused whole.
Result<unsigned __int128, CoreError> held_row_indices(const RollingOriginSplitter& splitter, const ForecastFrame& frame,
                                                     std::span<const Timestamp> timestamps, KeptOrigins origins) {
  // rows_before[t]: the rows whose timestamp precedes timestamps[t].
  std::vector<std::uint64_t> rows_before(timestamps.size() + 1, 0);
  PacedLook look;
  for (const ForecastRow& row : frame.rows) {
    VQ_TRY_VOID(look());
    ++rows_before[static_cast<std::size_t>(std::lower_bound(timestamps.begin(), timestamps.end(), row.timestamp) -
                                           timestamps.begin()) + 1];
  }
  for (std::size_t t = 1; t < rows_before.size(); ++t) rows_before[t] += rows_before[t - 1];
  unsigned __int128 held = 0;
  for (std::uint64_t k = 0; k < origins.kept; ++k) {
    const std::uint64_t origin = origins.first + k * splitter.step;
    const std::uint64_t start = splitter.max_train_size ? origin - std::min(*splitter.max_train_size, origin) : 0;
    held += rows_before[origin + splitter.horizon] - rows_before[start];
  }
  return held;
}

}  // namespace

Result<std::uint64_t, CoreError> rolling_origin_fold_count(const RollingOriginSplitter& splitter,
                                                           const ForecastFrame& frame) {
  return VQ_TRY(kept_origins(splitter, VQ_TRY(distinct_frame_timestamps(frame)).size())).kept;
}

Result<std::vector<ForecastFold>, CoreError> rolling_origin_split(const RollingOriginSplitter& splitter,
                                                                  const ForecastFrame& frame) {
  const std::vector<Timestamp> timestamps = VQ_TRY(distinct_frame_timestamps(frame));
  const KeptOrigins origins = VQ_TRY(kept_origins(splitter, timestamps.size()));
  const unsigned __int128 indices = VQ_TRY(held_row_indices(splitter, frame, timestamps, origins));
  if (!ByteEstimate().add(indices, sizeof(std::uint64_t)).add(origins.kept, sizeof(ForecastFold)).fits()) {
    return std::unexpected(
        core_invalid("rolling-origin split of {} folds would hold {} row indices, more than memory holds", origins.kept,
                     static_cast<std::uint64_t>(indices)));
  }
  const AscendingRuns runs(frame);
  // Hundreds of folds, each copying up to the whole frame's row indices: a look per fold.
  return VQ_TRY(parallel_map_until_stopped(origins.kept, [&](std::size_t position) {
    return build_fold(splitter, frame, runs, timestamps, origins.first + position * splitter.step, position);
  }));
}

Result<std::vector<Timestamp>, CoreError> distinct_frame_timestamps(const ForecastFrame& frame) {
  std::vector<Timestamp> timestamps;
  timestamps.reserve(frame.rows.size());
  for (const auto& row : frame.rows) timestamps.push_back(row.timestamp);
  VQ_TRY_VOID(stoppable_stable_sort(timestamps));
  timestamps.erase(std::unique(timestamps.begin(), timestamps.end()), timestamps.end());
  return timestamps;
}

std::vector<std::uint64_t> rows_in_timestamp_window(const ForecastFrame& frame, const Timestamp& first,
                                                    const Timestamp& last) {
  return AscendingRuns(frame).rows_between(first, last);
}

std::vector<std::string> sorted_series_id_set(const ForecastFrame& frame, std::span<const std::uint64_t> indices) {
  std::vector<std::string_view> ids;
  ids.reserve(indices.size());
  for (std::uint64_t index : indices) {
    const std::string& id = row_at(frame, index).series_id;
    if (ids.empty() || ids.back() != id) ids.push_back(id);  // a frame keeps a series' rows together
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return {ids.begin(), ids.end()};
}

std::vector<Timestamp> distinct_timestamps_of_rows(const ForecastFrame& frame, std::span<const std::uint64_t> indices) {
  std::vector<Timestamp> timestamps;
  timestamps.reserve(indices.size());
  for (std::uint64_t index : indices) timestamps.push_back(row_at(frame, index).timestamp);
  std::sort(timestamps.begin(), timestamps.end());
  timestamps.erase(std::unique(timestamps.begin(), timestamps.end()), timestamps.end());
  return timestamps;
}

}  // namespace velquarion
