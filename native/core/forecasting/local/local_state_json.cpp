// The checks after reading a fitted local state or a seasonal naive forecaster, and the text
// entry points (see local_state_json.h).
#include "core/forecasting/local/local_state_json.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/forecasting/frame_construction.h"

namespace velquarion {

namespace {

template <class T>
Result<T, CoreError> read_model(std::string_view text) {
  auto model = read_json<T>(text);
  if (!model && model.error().interrupted()) return std::unexpected(Interrupted{});
  if (!model) return std::unexpected(CoreError::make(CoreError::Kind::Serialization, "{}", model.error().display()));
  return std::move(*model);
}

JsonStatus refuse(std::string text) { return std::unexpected(JsonError::custom(std::move(text))); }

// Equal rows, a missing covariate (not-a-number) matching a missing one.
bool same_row(const ForecastRow& a, const ForecastRow& b) {
  const auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
  return a.series_id == b.series_id && a.timestamp == b.timestamp && same(a.target, b.target) &&
         std::ranges::equal(a.covariates, b.covariates, [&](const auto& x, const auto& y) {
           return x.first == y.first && same(x.second, y.second);
         });
}

}  // namespace

// The state a fit builds: the frame's rows ascending by series and timestamp, each series' history
// exactly its rows of the frame, and one anchor per series, not before its last row (the naive fit
// anchors on rows whose target was dropped; the others on the history itself).
JsonStatus JsonRecord<FittedLocalState>::after_read(FittedLocalState& state) {
  // A fit always keeps at least one series; a state without any could only forecast nothing.
  if (state.history_by_series.empty()) return refuse("history_by_series must not be empty");
  for (const auto& [id, rows] : state.history_by_series) {
    if (rows.empty()) return refuse(fmt::format("history of series {} must not be empty", id));
  }
  const std::vector<ForecastRow>& rows = state.frame.rows;
  // Both fits keep only observed targets (the naive fit drops the missing ones).
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (std::isnan(rows[r].target)) return refuse(fmt::format("frame.rows[{}].target must not be missing", r));
  }
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const bool ascending = rows[r - 1].series_id != rows[r].series_id ? rows[r - 1].series_id < rows[r].series_id
                                                                      : rows[r - 1].timestamp < rows[r].timestamp;
    if (!ascending) {
      return refuse(fmt::format("frame.rows must ascend by series id and timestamp, each once; row {} does not", r));
    }
  }
  // A fit keeps a regular frame's spacing and marks the frame irregular where it drops rows, so a
  // regular frame whose rows are not one step apart (its frequency edited, say) is no fit's state.
  if (!state.frame.metadata.allow_irregular) {
    if (auto spaced = check_forecast_row_spacing(rows, state.frame.frequency); !spaced) {
      return refuse(fmt::format("frame.rows do not match frame.frequency while allow_irregular is false: {}",
                                spaced.error().message()));
    }
  }
  auto history = state.history_by_series.begin();
  for (std::size_t begin = 0; begin < rows.size();) {
    const std::string& id = rows[begin].series_id;
    std::size_t end = begin;
    while (end < rows.size() && rows[end].series_id == id) ++end;
    if (history == state.history_by_series.end() || history->first != id) {
      if (history != state.history_by_series.end() && history->first < id) break;
      return refuse(fmt::format("history_by_series lacks series {} of the frame", id));
    }
    if (!std::equal(rows.begin() + static_cast<std::ptrdiff_t>(begin), rows.begin() + static_cast<std::ptrdiff_t>(end),
                    history->second.begin(), history->second.end(), same_row)) {
      return refuse(fmt::format("history_by_series holds other rows than the frame for series {}", id));
    }
    ++history;
    begin = end;
  }
  if (history != state.history_by_series.end()) {
    return refuse(fmt::format("history_by_series names series {}, which the frame does not hold", history->first));
  }
  for (const auto& [id, series_rows] : state.history_by_series) {
    const auto anchor = state.anchor_timestamp_by_series.find(id);
    if (anchor == state.anchor_timestamp_by_series.end()) {
      return refuse(fmt::format("anchor_timestamp_by_series lacks series {} of the frame", id));
    }
    if (anchor->second < series_rows.back().timestamp) {
      return refuse(fmt::format("anchor_timestamp_by_series: the anchor of series {} is before its last row", id));
    }
  }
  if (state.anchor_timestamp_by_series.size() != state.history_by_series.size()) {
    for (const auto& [id, timestamp] : state.anchor_timestamp_by_series) {
      if (!state.history_by_series.contains(id)) {
        return refuse(fmt::format("anchor_timestamp_by_series names series {}, which the frame does not hold", id));
      }
    }
  }
  return {};
}

JsonStatus JsonRecord<SeasonalNaiveForecaster>::after_read(SeasonalNaiveForecaster& model) {
  if (model.season_length == 0) return refuse("season_length must be positive");
  if (!model.fitted) return {};
  // Its fit refuses a frame built with allow_irregular and drops no rows, so it never holds one.
  if (model.fitted->frame.metadata.allow_irregular) {
    return refuse("frame.metadata.allow_irregular is true, but a seasonal naive fit holds only regular frames");
  }
  for (const auto& [id, rows] : model.fitted->history_by_series) {
    if (rows.size() < model.season_length) {
      return refuse(fmt::format("history of series {} has {} rows, fewer than season_length {}", id, rows.size(),
                                model.season_length));
    }
    // Its fit anchors each series on the history's own last row.
    if (model.fitted->anchor_timestamp_by_series.at(id) != rows.back().timestamp) {
      return refuse(fmt::format("anchor_timestamp_by_series: the anchor of series {} is not its last row's", id));
    }
  }
  return {};
}

std::string naive_forecaster_to_json(const NaiveForecaster& model) { return write_json(model); }
std::string seasonal_naive_forecaster_to_json(const SeasonalNaiveForecaster& model) { return write_json(model); }

Result<NaiveForecaster, CoreError> naive_forecaster_from_json(std::string_view text) {
  return read_model<NaiveForecaster>(text);
}
Result<SeasonalNaiveForecaster, CoreError> seasonal_naive_forecaster_from_json(std::string_view text) {
  return read_model<SeasonalNaiveForecaster>(text);
}

}  // namespace velquarion
