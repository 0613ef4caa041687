// The checked constructors of the geo core's input records (see records.h).
#include "geo_core/records.h"

#include <algorithm>
#include <cmath>

#include "common/interrupt.h"

#include "core/forecasting/timestamp_rfc3339.h"

namespace velquarion {

// Checks the arguments first and moves them into a record last, so a caller gets either a record
// that keeps its rules or an error. The structs enforce nothing themselves, so code that fills one
// directly, as the JSON reader does, has to pass it through here. Text timestamps go through
// parse_timestamp in time_index_new, while time_index_checked takes parsed ones and only repeats
// the non-empty check.
GeoResult<Timestamp> parse_timestamp(std::string_view text) {
  if (auto timestamp = parse_utc_timestamp_text(text)) return *timestamp;
  return std::unexpected(geo_invalid("invalid timestamp {}", text));
}

GeoResult<TimeIndex> time_index_new(const std::vector<std::string>& timestamps, std::optional<std::string> frequency,
                                    std::optional<std::string> timezone) {
  if (timestamps.empty()) return std::unexpected(geo_invalid("timestamps must not be empty"));
  TimeIndex index;
  index.timestamps.reserve(timestamps.size());
  // The first text that does not parse ends the call with its error; no partial index is returned.
  for (const std::string& text : timestamps) index.timestamps.push_back(VQ_TRY(parse_timestamp(text)));
  index.frequency = std::move(frequency);
  index.timezone = timezone ? std::move(*timezone) : std::string("UTC");
  return index;
}

GeoResult<std::vector<std::string>> time_index_timestamps(const TimeIndex& index) {
  std::vector<std::string> texts;
  texts.reserve(index.timestamps.size());
  for (const Timestamp& t : index.timestamps) {
    // Runs before the 4096th, 8192nd and so on, so an index of 4095 timestamps or fewer never
    // looks for a stop.
    if (texts.size() % 4096 == 4095) VQ_TRY_VOID(check_interrupt());
    // Ends in +00:00, unlike the JSON form's Z, so the two texts are not interchangeable.
    texts.push_back(format_rfc3339_timestamp(t, UtcSuffix::NumericOffset));
  }
  return texts;
}

GeoResult<TimeIndex> time_index_checked(TimeIndex index) {
  if (index.timestamps.empty()) return std::unexpected(geo_invalid("timestamps must not be empty"));
  return index;
}

GeoResult<PanelIndex> panel_index_new(std::vector<std::string> entity_ids, std::optional<TimeIndex> time) {
  const bool any_empty = std::ranges::any_of(entity_ids, [](const std::string& id) { return id.empty(); });
  // any_of is false for an empty list, so that case needs its own test.
  if (entity_ids.empty() || any_empty) return std::unexpected(geo_invalid("entity ids must be non-empty"));
  if (time && time->timestamps.size() != entity_ids.size()) {
    return std::unexpected(geo_invalid("time length must match entity ids"));
  }
  return PanelIndex{std::move(entity_ids), std::move(time)};
}

GeoResult<CoordinateMatrix> coordinate_matrix_new(std::vector<double> x, std::vector<double> y,
                                                  std::optional<std::string> crs, std::optional<std::string> id_col) {
  if (x.empty() || x.size() != y.size()) {
    return std::unexpected(geo_invalid("x and y must have the same positive length"));
  }
  auto finite = [](double v) { return std::isfinite(v); };
  // Rejects NaN as well as both infinities.
  if (!std::ranges::all_of(x, finite) || !std::ranges::all_of(y, finite)) {
    return std::unexpected(geo_invalid("coordinates must be finite"));
  }
  return CoordinateMatrix{std::move(x), std::move(y), std::move(crs), std::move(id_col)};
}

}  // namespace velquarion
