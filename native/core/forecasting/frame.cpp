// Forecast frame rows, queries, grouping and description (see frame.h).
#include "core/forecasting/frame.h"

#include <utility>

#include "json/json.h"

namespace velquarion {

ForecastRow new_forecast_row(std::string series_id, Timestamp timestamp, CovariateMap covariates, double target) {
  // Rows given without an id and rows given "__single__" outright end up with the same id, so they
  // later group and sort as one series.
  if (series_id.empty()) series_id = kSingleSeriesId;
  // The braces follow the member order of ForecastRow, target before covariates, which is the
  // reverse of the parameter order.
  return ForecastRow{std::move(series_id), timestamp, target, std::move(covariates)};
}

ForecastRow new_single_series_row(Timestamp timestamp, double target) {
  return ForecastRow{std::string(kSingleSeriesId), timestamp, target, {}};
}

std::vector<std::string> series_ids_of_frame(const ForecastFrame& frame) {
  std::vector<std::string> ids;
  for (const ForecastRow& row : frame.rows) {
    // Comparing with the last id alone avoids a set, but relies on equal ids being adjacent: rows
    // a, a, b, a give a, b, a.
    if (ids.empty() || ids.back() != row.series_id) ids.push_back(row.series_id);
  }
  return ids;
}

bool has_named_series(const ForecastFrame& frame) {
  for (const std::string& id : series_ids_of_frame(frame)) {
    if (id != kSingleSeriesId) return true;
  }
  return false;
}

// The pointers borrow from `rows` and dangle once that storage is freed or reallocated. The scan
// covers every row, so scattered rows of a series are found too; an unknown id gives an empty
// list.
std::vector<const ForecastRow*> collect_rows_for_series(std::span<const ForecastRow> rows, std::string_view series_id) {
  std::vector<const ForecastRow*> selected;
  for (const ForecastRow& row : rows) {
    if (row.series_id == series_id) selected.push_back(&row);
  }
  return selected;
}

std::vector<const ForecastRow*> series_rows(const ForecastFrame& frame, std::string_view series_id) {
  return collect_rows_for_series(frame.rows, series_id);
}

std::map<std::string, std::vector<ForecastRow>> group_rows_by_series(std::span<const ForecastRow> rows) {
  std::map<std::string, std::vector<ForecastRow>> groups;
  // A group is created by its first row, so no group is ever empty, and empty input gives an empty
  // map. Rows are copied with their covariates, so the groups do not depend on the input's
  // lifetime.
  for (const ForecastRow& row : rows) groups[row.series_id].push_back(row);
  return groups;
}

// Gives callers holding a const frame a copy to hand over, as the expert bank's fit does for its
// training frame.
ForecastFrameMetadata clone_forecast_frame_metadata(const ForecastFrameMetadata& metadata) { return metadata; }

namespace {

// A present but empty name stays a text, distinct from an absent one.
JsonValue optional_text(const std::optional<std::string>& text) { return text ? JsonValue(*text) : JsonValue(); }

JsonValue text_list(const std::vector<std::string>& texts) {
  JsonValue::Array items;
  items.reserve(texts.size());
  for (const std::string& text : texts) items.emplace_back(text);
  return JsonValue(std::move(items));
}

}  // namespace

JsonValue forecast_frame_metadata_value(const ForecastFrame& frame) {
  const ForecastFrameMetadata& m = frame.metadata;
  JsonValue description = JsonValue::object();
  description.set("timestamp_col", optional_text(m.timestamp_col));
  description.set("target_col", optional_text(m.target_col));
  description.set("series_id_col", optional_text(m.series_id_col));
  description.set("frequency", JsonValue(frequency_word(frame.frequency)));
  // True for a single series too when it is named: one series "a" counts as a panel.
  description.set("is_panel", JsonValue(has_named_series(frame)));
  description.set("n_rows", JsonValue(static_cast<std::uint64_t>(frame.rows.size())));
  description.set("series_ids", text_list(series_ids_of_frame(frame)));
  description.set("static_covariates", text_list(m.static_covariates));
  description.set("known_future_covariates", text_list(m.known_future_covariates));
  description.set("historical_covariates", text_list(m.historical_covariates));
  description.set("allow_irregular", JsonValue(m.allow_irregular));
  description.set("allow_missing_targets", JsonValue(m.allow_missing_targets));
  description.set("allow_missing_covariates", JsonValue(m.allow_missing_covariates));
  return description;
}

std::string forecast_frame_metadata_json(const ForecastFrame& frame) {
  return write_json(forecast_frame_metadata_value(frame), JsonStyle::Pretty);
}

}  // namespace velquarion
