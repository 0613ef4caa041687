// The JSON forms of the forecast frame records, nested in the saved states of forecasters that
// keep their training frame: compact objects with every key in declared order, read back from an
// object or an array of the values. A frame read back is not validated again (it is used as it
// was stored).
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "core/forecasting/frame.h"
#include "core/forecasting/time_json.h"
#include "json/json.h"

namespace velquarion {

template <>
struct JsonRecord<ForecastRow> {
  static constexpr std::string_view name = "ForecastRow";
  static constexpr auto fields = std::tuple{
      json_field("series_id", &ForecastRow::series_id),
      json_field("timestamp", &ForecastRow::timestamp),
      json_field("target", &ForecastRow::target),
      json_field("covariates", &ForecastRow::covariates).or_default(),
  };
};

template <>
struct JsonRecord<ForecastFrameMetadata> {
  static constexpr std::string_view name = "ForecastFrameMetadata";
  static constexpr auto fields = std::tuple{
      json_field("timestamp_col", &ForecastFrameMetadata::timestamp_col),
      json_field("target_col", &ForecastFrameMetadata::target_col),
      json_field("series_id_col", &ForecastFrameMetadata::series_id_col),
      json_field("static_covariates", &ForecastFrameMetadata::static_covariates),
      json_field("known_future_covariates", &ForecastFrameMetadata::known_future_covariates),
      json_field("historical_covariates", &ForecastFrameMetadata::historical_covariates),
      json_field("allow_irregular", &ForecastFrameMetadata::allow_irregular).or_default(),
      json_field("allow_missing_targets", &ForecastFrameMetadata::allow_missing_targets).or_default(),
      json_field("allow_missing_covariates", &ForecastFrameMetadata::allow_missing_covariates).or_default(),
  };
};

template <>
struct JsonRecord<ForecastFrame> {
  static constexpr std::string_view name = "ForecastFrame";
  static constexpr auto fields = std::tuple{
      json_field("rows", &ForecastFrame::rows),
      json_field("frequency", &ForecastFrame::frequency),
      json_field("metadata", &ForecastFrame::metadata),
  };
};

// Appends the compact JSON text of a record.
template <class T>
void append_compact_json(std::string& out, const T& value) {
  JsonWriter writer(out, JsonStyle::Compact);
  write_json_to(writer, value);
}
inline void write_forecast_row_json(std::string& out, const ForecastRow& row) { append_compact_json(out, row); }
inline void write_forecast_frame_json(std::string& out, const ForecastFrame& frame) { append_compact_json(out, frame); }
inline void write_forecast_frame_metadata_json(std::string& out, const ForecastFrameMetadata& metadata) {
  append_compact_json(out, metadata);
}

}  // namespace velquarion
