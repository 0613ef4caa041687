// The JSON forms of the forecast frame records, nested in the saved states of forecasters that
// keep their training frame: compact objects with every key in declared order, read back from an
// object or an array of the values. A frame read back is not validated again (it is used as it
// was stored), except that a missing value (null) stands only where its metadata allows one.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>

#include <fmt/format.h>

#include "core/forecasting/frame.h"
#include "core/forecasting/time_json.h"
#include "json/json.h"

namespace velquarion {

// A target or covariate of a frame row: a number, or null for a missing value (not-a-number),
// the form the writer gives it. Whether the frame may hold a missing value there is its
// metadata's to say (checked after reading the frame).
struct ForecastValueCodec {
  using value_type = double;
  static void write(JsonWriter& w, double value) { w.f64_value(value); }
  template <class R>
  static JsonStatus read(R& r, double& out) {
    bool was_null = false;
    VQ_TRY_VOID(r.read_null_if_present(was_null));
    if (!was_null) return r.read_f64(out);
    out = std::numeric_limits<double>::quiet_NaN();
    return {};
  }
  static JsonStatus from_value(const JsonValue& v, double& out) {
    if (!v.is_null()) return JsonCodec<double>::from_value(v, out);
    out = std::numeric_limits<double>::quiet_NaN();
    return {};
  }
};

// Whether a row value can be written and read back: a finite number, or a missing one (null)
// where the frame's metadata allows it.
inline bool forecast_value_saveable(double value, bool missing_allowed) {
  return std::isfinite(value) || (missing_allowed && std::isnan(value));
}

template <>
struct JsonRecord<ForecastRow> {
  static constexpr std::string_view name = "ForecastRow";
  static constexpr auto fields = std::tuple{
      json_field("series_id", &ForecastRow::series_id),
      json_field("timestamp", &ForecastRow::timestamp),
      json_field("target", &ForecastRow::target).with_codec<ForecastValueCodec>(),
      json_field("covariates", &ForecastRow::covariates)
          .with_codec<JsonMapCodec<CovariateMap, ForecastValueCodec>>()
          .or_default(),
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
  // A missing target or covariate only where the metadata allows one, as frame validation has it.
  static JsonStatus after_read(ForecastFrame& frame) {
    for (std::size_t i = 0; i < frame.rows.size(); ++i) {
      const ForecastRow& row = frame.rows[i];
      if (!forecast_value_saveable(row.target, frame.metadata.allow_missing_targets))
        return std::unexpected(JsonError::custom(
            fmt::format("rows[{}].target is null (missing), but allow_missing_targets is false", i)));
      for (const auto& [name, value] : row.covariates)
        if (!forecast_value_saveable(value, frame.metadata.allow_missing_covariates))
          return std::unexpected(JsonError::custom(
              fmt::format("rows[{}].covariates.{} is null (missing), but allow_missing_covariates is false", i, name)));
    }
    return {};
  }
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
