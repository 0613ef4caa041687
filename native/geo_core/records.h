// The geo core's input records: `TimeIndex` (UTC timestamps in the caller's order), `PanelIndex`
// (an entity id per panel row, optionally with their times) and `CoordinateMatrix` (x and y per
// row), with their checked constructors, the timestamp parser and the geo core's error helper.
// The split generators and the Python classes of the spatial side build and read them.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/errors.h"
#include "common/memory.h"
#include "core/forecasting/timestamp.h"

namespace velquarion {

template <class T>
using GeoResult = std::expected<T, GeoCoreError>;

template <class... Args>
GeoCoreError geo_invalid(fmt::format_string<Args...> format, Args&&... args) {
  return GeoCoreError::make(GeoCoreError::Kind::InvalidInput, format, std::forward<Args>(args)...);
}

struct TimeIndex {
  std::vector<Timestamp> timestamps;  // at least one; order and repeats are the caller's
  std::optional<std::string> frequency;
  std::string timezone = "UTC";  // a label only, never applied

  friend bool operator==(const TimeIndex&, const TimeIndex&) = default;
};

struct PanelIndex {
  std::vector<std::string> entity_ids;  // at least one, none empty
  std::optional<TimeIndex> time;        // as many timestamps as entity ids

  friend bool operator==(const PanelIndex&, const PanelIndex&) = default;
};

struct CoordinateMatrix {
  std::vector<double> x;  // at least one, all finite
  std::vector<double> y;  // as many as x, all finite
  std::optional<std::string> crs;
  std::optional<std::string> id_col;

  std::size_t size() const { return x.size(); }
  friend bool operator==(const CoordinateMatrix&, const CoordinateMatrix&) = default;
};

// A caller's timestamp text (RFC 3339 with an offset, "%Y-%m-%dT%H:%M:%S" or "%Y-%m-%d"), or
// "invalid timestamp {}" with the text as given.
GeoResult<Timestamp> parse_timestamp(std::string_view text);

GeoResult<TimeIndex> time_index_new(const std::vector<std::string>& timestamps, std::optional<std::string> frequency,
                                    std::optional<std::string> timezone);
// Each timestamp as 2024-01-05T00:00:00+00:00 (a fraction only when there is one).
// Looks for a stop between blocks of timestamps.
GeoResult<std::vector<std::string>> time_index_timestamps(const TimeIndex& index);
// The one check of a time index read from JSON: at least one timestamp.
GeoResult<TimeIndex> time_index_checked(TimeIndex index);

GeoResult<PanelIndex> panel_index_new(std::vector<std::string> entity_ids, std::optional<TimeIndex> time);

GeoResult<CoordinateMatrix> coordinate_matrix_new(std::vector<double> x, std::vector<double> y,
                                                  std::optional<std::string> crs, std::optional<std::string> id_col);

}  // namespace velquarion
