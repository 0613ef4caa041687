// The shared parts of the classical forecasters (see panel.h).
#include "core/forecasting/panel.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <utility>

#include <fmt/format.h>

#include "common/error.h"
#include "common/interrupt.h"
#include "common/memory.h"
#include "core/forecasting/frame_construction.h"

namespace velquarion {

// Groups and checks a panel's rows so that forecasters fitted per series can share the work. Rows
// are gathered by series id in frame order, so the last row seen sets a series' cutoff. Several of
// the walks look for a stop as they go, and refused input comes back as a CoreError, not an
// exception. The window and grid helpers serve the choice of parameters on a holdout, and the size
// helpers bound the prediction list before it is filled.
Result<ForecastFrame, CoreError> frame_with_observed_targets(const ForecastFrame& frame, std::string_view model) {
  const bool any_missing = std::any_of(frame.rows.begin(), frame.rows.end(), [](const ForecastRow& row) { return std::isnan(row.target); });
  // This path keeps the metadata as it was; only a frame that loses rows below is marked
  // irregular.
  if (!any_missing) return copy_forecast_frame(frame);
  std::map<std::string_view, std::size_t> all_rows;
  std::map<std::string_view, std::size_t> observed_rows;
  std::vector<ForecastRow> rows;
  rows.reserve(frame.rows.size());
  PacedLook look;
  for (const ForecastRow& row : frame.rows) {
    VQ_TRY_VOID(look());
    ++all_rows[row.series_id];
    if (std::isfinite(row.target)) {
      ++observed_rows[row.series_id];
      rows.push_back(row);
    }
  }
  // A series whose targets are all missing would otherwise vanish from the result without notice.
  // The map's order makes the error name the first such id in byte order.
  for (const auto& [id, count] : all_rows) {
    if (!observed_rows.contains(id)) {
      return std::unexpected(core_invalid("{} requires at least one observed target row for series {}", model, id));
    }
  }
  ForecastFrameMetadata metadata = frame.metadata;
  // Dropped rows can leave gaps in time, so the new frame must allow them; require_regular_frame
  // will then refuse it.
  metadata.allow_irregular = true;
  metadata.allow_missing_targets = false;
  return validate_forecast_frame(std::move(rows), frame.frequency, std::move(metadata));
}

Result<ForecastFrame, CoreError> copy_forecast_frame(const ForecastFrame& frame) {
  return ForecastFrame{VQ_TRY(paced_copy(std::span<const ForecastRow>(frame.rows))), frame.frequency, frame.metadata};
}

// Anchors come from their own rows, so a series' anchor timestamp may differ from that of its last
// history row.
Result<FittedLocalState, CoreError> build_fitted_local_state(ForecastFrame history_frame,
                                                             std::span<const ForecastRow> anchor_rows) {
  FittedLocalState state;
  std::vector<ForecastRow>* current = nullptr;
  const std::string* current_id = nullptr;
  PacedLook look;
  for (const ForecastRow& row : history_frame.rows) {
    VQ_TRY_VOID(look());
    // The map is searched only when the id changes. A series whose rows resume later finds its
    // existing entry and appends to it.
    if (current_id == nullptr || *current_id != row.series_id) {
      auto it = state.history_by_series.try_emplace(row.series_id).first;
      current = &it->second;
      current_id = &it->first;
    }
    current->push_back(row);
  }
  // With several anchor rows for one series, the last one wins.
  for (const ForecastRow& row : anchor_rows) state.anchor_timestamp_by_series.insert_or_assign(row.series_id, row.timestamp);
  // The frame is moved only after the loop has copied its rows into the per-series lists.
  state.frame = std::move(history_frame);
  return state;
}

Result<ForecastFrame, CoreError> forecast_frame_with_default_metadata(std::vector<ForecastRow> rows,
                                                                     ForecastFrequency frequency) {
  return validate_forecast_frame(std::move(rows), frequency, ForecastFrameMetadata{});
}

Result<void, CoreError> require_observed_targets(const ForecastFrame& frame, std::string_view model) {
  for (const ForecastRow& row : frame.rows) {
    if (std::isnan(row.target)) {
      return std::unexpected(core_invalid(
          "{} requires observed finite targets; drop missing target rows or use a model that supports "
          "allow_missing_targets",
          model));
    }
  }
  return {};
}

// Tests the metadata flag, not the timestamps: evenly spaced rows are still refused when the flag
// is set.
Result<void, CoreError> require_regular_frame(const ForecastFrame& frame, std::string_view model) {
  if (frame.metadata.allow_irregular) {
    return std::unexpected(core_invalid(
        "{} requires a regular ForecastFrame; use a regularized frame or a model that supports irregular history",
        model));
  }
  return {};
}

// When a frame breaks both rules, the missing targets are the error reported.
Result<void, CoreError> require_observed_regular_frame(const ForecastFrame& frame, std::string_view model) {
  VQ_TRY_VOID(require_observed_targets(frame, model));
  return require_regular_frame(frame, model);
}

CoreError minimum_history_error(std::string_view series_id, std::size_t rows, std::string_view model,
                                std::uint64_t required, std::string_view requirement) {
  return core_invalid("series {} has {} rows; {} requires at least {} rows for {}", series_id, rows, model, required,
                      requirement);
}

Result<void, CoreError> check_common_panel_cutoff(const ForecastFrame& frame, std::string_view model) {
  // Each series' cutoff is the timestamp of its last row in frame order, found in one pass (a scan
  // of the rows per series would be quadratic in the panel).
  std::map<std::string_view, Timestamp> last;
  PacedLook look;
  for (const ForecastRow& row : frame.rows) {
    VQ_TRY_VOID(look());
    last.insert_or_assign(row.series_id, row.timestamp);
  }
  std::optional<Timestamp> expected;
  // The first id sets the expected cutoff and the others must equal it: with ends 10, 10 and 9,
  // the third series is the one reported.
  for (const std::string& id : series_ids_of_frame(frame)) {
    const Timestamp cutoff = last.at(id);
    if (!expected) {
      expected = cutoff;
    } else if (cutoff != *expected) {
      return std::unexpected(core_invalid("{} requires a common panel cutoff timestamp; series {} ends at {}, expected {}",
                                          model, id, cutoff, *expected));
    }
  }
  return {};
}

// Returns one history per series, sorted by id whatever the frame's order; targets keep their
// frame order and missing ones stay in as NaN.
Result<std::vector<SeriesHistory>, CoreError> series_histories(const ForecastFrame& frame) {
  std::map<std::string_view, std::size_t> index;
  std::vector<SeriesHistory> histories;
  SeriesHistory* current = nullptr;
  PacedLook look;
  for (const ForecastRow& row : frame.rows) {
    VQ_TRY_VOID(look());
    if (current == nullptr || current->series_id != row.series_id) {
      // The index stores positions, since pointers into the vector would dangle when it grows. Its
      // keys view the frame's ids, not those in the growing vector.
      auto [it, inserted] = index.try_emplace(row.series_id, histories.size());
      if (inserted) histories.push_back({row.series_id, {}, row.timestamp});
      // Taken after the push_back, which may have moved the elements; it stays valid until the
      // next new series is added.
      current = &histories[it->second];
    }
    current->targets.push_back(row.target);
    current->last_timestamp = row.timestamp;
  }
  // Sorting makes the positions in the index stale, so it must come after the last lookup. Ids are
  // unique here, so an unstable sort still gives one order.
  std::sort(histories.begin(), histories.end(),
            [](const SeriesHistory& a, const SeriesHistory& b) { return a.series_id < b.series_id; });
  return histories;
}

// One window for the whole panel, set by its shortest series. With a minimum of 10 rows, a
// shortest series of 30 gives min(20, 6) = 6, and one of 50 gives min(40, 8) = 8.
Result<std::uint64_t, CoreError> panel_validation_window(std::span<const SeriesHistory> histories,
                                                         std::uint64_t minimum_rows, std::string_view model) {
  if (histories.empty()) return std::unexpected(core_invalid("{} requires at least one series for validation", model));
  std::uint64_t shortest = std::numeric_limits<std::uint64_t>::max();
  for (const SeriesHistory& history : histories) shortest = std::min<std::uint64_t>(shortest, history.targets.size());
  if (shortest < minimum_rows) {
    return std::unexpected(core_invalid("{} requires more than {} rows per series for a real holdout; minimum history is {}",
                                        model, minimum_rows, shortest));
  }
  // Exactly the minimum is a success with window 0, meaning no row can be held out; callers must
  // handle it.
  if (shortest == minimum_rows) return 0;
  // Below 5 rows the division would give 0, so the cap is set to 1.
  const std::uint64_t cap = shortest < 5 ? 1 : std::min<std::uint64_t>(shortest / 5, 8);
  return std::min(shortest - minimum_rows, cap);
}

// The window of a single series, with a cap of 12 unless the caller asks for a size. With 26
// training rows needed, 30 rows give min(4, 6) = 4; a request of 5 is refused, not shortened.
Result<std::uint64_t, CoreError> series_validation_window(std::string_view series_id, std::uint64_t rows,
                                                          std::uint64_t minimum_training_rows,
                                                          std::optional<std::uint64_t> requested,
                                                          std::string_view model) {
  if (rows > minimum_training_rows) {
    const std::uint64_t available = rows - minimum_training_rows;
    if (!requested) {
      const std::uint64_t cap = rows < 5 ? 1 : std::min<std::uint64_t>(rows / 5, 12);
      return std::min(available, cap);
    }
    if (*requested <= available) return *requested;
    return std::unexpected(core_invalid("series {} has {} rows, so {} validation_window must be <= {}; got {}", series_id,
                                        rows, model, available, *requested));
  }
  // Without a request, a series too short for a holdout gets window 0, even below the training
  // minimum, where panel_validation_window fails. An explicit request or an empty series is an
  // error.
  if (!requested && rows >= 1) return 0;
  return std::unexpected(
      core_invalid("series {} has {} rows; {} requires at least {} rows for {} training observations and a real holdout",
                   series_id, rows, model, minimum_training_rows + 1, minimum_training_rows));
}

// The control character between the fields keeps them apart, so an id ending in digits cannot run
// into the timestamp.
std::string prediction_key(std::string_view series_id, const Timestamp& timestamp, std::uint64_t horizon) {
  return fmt::format("{}\x1f{}\x1f{}", series_id, format_timestamp(timestamp, TimestampForm::RecordWholeSeconds), horizon);
}

// Returns the index of the lexicographically smallest key: of {0.5, 2}, {0.5, 1} and {0.7, 0} it
// picks index 1. Ties keep the earlier point, so grid order matters. An empty list also yields 0,
// so callers must pass at least one key.
std::size_t select_grid_point(std::span<const std::vector<double>> keys) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < keys.size(); ++i) {
    const auto order = std::lexicographical_compare_three_way(keys[i].begin(), keys[i].end(), keys[best].begin(),
                                                              keys[best].end(), [](double a, double b) {
                                                                return a <=> b;
                                                              });
    // A NaN makes the order unordered if the comparison reaches it; an earlier differing element
    // decides first.
    if (order == std::partial_ordering::unordered) fault("theta grid scores are finite");
    if (order == std::partial_ordering::less) best = i;
  }
  return best;
}

// JSON has no NaN or infinity, so these become null, and a reader cannot tell them from an absent
// optional value.
JsonValue json_number(double value) { return std::isfinite(value) ? JsonValue(value) : JsonValue(nullptr); }
JsonValue json_optional_number(const std::optional<double>& value) {
  return value ? json_number(*value) : JsonValue(nullptr);
}
JsonValue json_optional_count(const std::optional<std::uint64_t>& value) {
  return value ? JsonValue(*value) : JsonValue(nullptr);
}

namespace panel_detail {

namespace {
CoreError prediction_list_too_large(std::size_t series, std::uint64_t horizon) {
  return core_invalid("forecast of {} steps for {} series is too large to hold in memory", horizon, series);
}
}  // namespace

Result<void, CoreError> check_prediction_size(std::size_t series, std::uint64_t horizon, std::size_t text_bytes) {
  // The product is taken in 128 bits because 64 could wrap: 2^33 series by 2^33 steps would come
  // out as 4 and pass the check.
  const unsigned __int128 cells = static_cast<unsigned __int128>(series) * horizon;
  // A series' steps may be computed ahead as one value each (the state-space and ARIMA paths).
  if (forecast_result_bytes(cells, 0, 0, text_bytes).add(cells, sizeof(double)).fits()) return {};
  return std::unexpected(prediction_list_too_large(series, horizon));
}

Result<void, CoreError> size_prediction_list(std::vector<ForecastPrediction>& out, std::size_t series,
                                             std::uint64_t horizon) {
  const auto too_large = [&] { return prediction_list_too_large(series, horizon); };
  // Dividing the limit avoids the overflow that multiplying could cause, and the zero test guards
  // the division. Past this line the product fits the 64-bit type used below.
  if (series != 0 && horizon > out.max_size() / series) return std::unexpected(too_large());
  if (!values_fit_in_memory(static_cast<unsigned __int128>(series) * horizon, sizeof(ForecastPrediction)))
    return std::unexpected(too_large());
  const auto total = static_cast<std::size_t>(series * horizon);
  try {
    // Constructing the rows is the long part of a large forecast's sizing: it goes a block at a
    // time, with a check for Ctrl-C between blocks.
    out.reserve(total);
    // Since the space is reserved, these resizes do not move rows already built. A total of 150000
    // grows to 65536, 131072, then 150000. A stop between blocks leaves the list partly sized.
    while (out.size() < total) {
      VQ_TRY_VOID(check_interrupt());
      out.resize(std::min(total, out.size() + (std::size_t{1} << 16)));
    }
  } catch (const std::bad_alloc&) {
    // The allocator can still refuse a size that passed the estimate; the caller then gets the
    // same error as for the earlier checks.
    return std::unexpected(too_large());
  } catch (const std::length_error&) {
    return std::unexpected(too_large());
  }
  return {};
}

}  // namespace panel_detail

}  // namespace velquarion
