// The fold texts: a fold and its metadata as compact JSON objects, members in declared order and
// timestamps in the record form. Written only (the Python fold's `to_json` and `metadata_json`,
// and the "fold" member of the backtest documents); nothing reads them back.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "core/forecasting/frame_json.h"
#include "core/forecasting/splitters.h"
#include "core/forecasting/time_json.h"
#include "json/json.h"

namespace velquarion {

template <>
struct JsonRecord<ForecastFoldMetadata> {
  static constexpr std::string_view name = "ForecastFoldMetadata";
  static constexpr auto fields = std::tuple{
      json_field("origin_timestamp", &ForecastFoldMetadata::origin_timestamp),
      json_field("train_size", &ForecastFoldMetadata::train_size),
      json_field("validation_size", &ForecastFoldMetadata::validation_size),
      json_field("train_timestamp_count", &ForecastFoldMetadata::train_timestamp_count),
      json_field("validation_timestamp_count", &ForecastFoldMetadata::validation_timestamp_count),
      json_field("series_count", &ForecastFoldMetadata::series_count),
  };
};

template <>
struct JsonRecord<ForecastFold> {
  static constexpr std::string_view name = "ForecastFold";
  static constexpr auto fields = std::tuple{
      json_field("fold_id", &ForecastFold::fold_id),
      json_field("train_indices", &ForecastFold::train_indices),
      json_field("validation_indices", &ForecastFold::validation_indices),
      json_field("train_start", &ForecastFold::train_start),
      json_field("train_end", &ForecastFold::train_end),
      json_field("validation_start", &ForecastFold::validation_start),
      json_field("validation_end", &ForecastFold::validation_end),
      json_field("horizon", &ForecastFold::horizon),
      json_field("step", &ForecastFold::step),
      json_field("metadata", &ForecastFold::metadata),
  };
};

inline void write_forecast_fold_json(const ForecastFold& fold, std::string& out) { append_compact_json(out, fold); }
inline void write_forecast_fold_metadata_json(const ForecastFoldMetadata& metadata, std::string& out) {
  append_compact_json(out, metadata);
}

}  // namespace velquarion
