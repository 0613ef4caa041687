// The record forms of forecast results: the struct form that ForecastResult.from_json reads from
// an already parsed document (a repeated key keeps its last value), the compact prediction element
// of the backtest documents, and the JSON value of a detail row with only its present members.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "core/forecasting/result.h"
#include "core/forecasting/time_json.h"
#include "json/json.h"

namespace velquarion {

// The four key fields every result row opens with.
template <class Row>
constexpr auto forecast_row_key_fields() {
  return std::tuple{
      json_field("series_id", &Row::series_id),
      json_field("timestamp", &Row::timestamp),
      json_field("horizon", &Row::horizon).template with_codec<JsonU64Codec>(),
      json_field("model", &Row::model),
  };
}

template <>
struct JsonRecord<ForecastPrediction> {
  static constexpr std::string_view name = "ForecastPrediction";
  static constexpr auto fields = std::tuple_cat(forecast_row_key_fields<ForecastPrediction>(), std::tuple{
      json_field("mean", &ForecastPrediction::mean),
  });
};

template <>
struct JsonRecord<ForecastIntervalPrediction> {
  static constexpr std::string_view name = "ForecastIntervalPrediction";
  static constexpr auto fields = std::tuple_cat(forecast_row_key_fields<ForecastIntervalPrediction>(), std::tuple{
      json_field("level", &ForecastIntervalPrediction::level),
      json_field("lower", &ForecastIntervalPrediction::lower),
      json_field("upper", &ForecastIntervalPrediction::upper),
  });
};

// The array form may end after the four key fields.
template <>
struct JsonRecord<ForecastPredictionDetail> {
  static constexpr std::string_view name = "ForecastPredictionDetail";
  static constexpr auto fields = std::tuple_cat(forecast_row_key_fields<ForecastPredictionDetail>(), std::tuple{
      json_field("base_mean", &ForecastPredictionDetail::base_mean).or_default().omit_when_absent(),
      json_field("spatial_correction", &ForecastPredictionDetail::spatial_correction).or_default().omit_when_absent(),
      json_field("kriging_variance", &ForecastPredictionDetail::kriging_variance).or_default().omit_when_absent(),
      json_field("selected_neighbors", &ForecastPredictionDetail::selected_neighbors).or_default().omit_when_empty(),
      json_field("component_decomposition", &ForecastPredictionDetail::component_decomposition)
          .or_default()
          .omit_when_absent(),
      json_field("metadata", &ForecastPredictionDetail::metadata).or_default().omit_when_absent(),
  });
};

// The array form may end after the predictions.
template <>
struct JsonRecord<ForecastResult> {
  static constexpr std::string_view name = "ForecastResult";
  static constexpr auto fields = std::tuple{
      json_field("predictions", &ForecastResult::predictions),
      json_field("intervals", &ForecastResult::intervals).or_default(),
      json_field("details", &ForecastResult::details).or_default(),
  };
};

// The three lists of a result in document order, unchecked (forecast_result_details checks them).
inline std::expected<ForecastResult, JsonError> read_forecast_result_record(const JsonValue& document) {
  return from_json_value<ForecastResult>(document);
}

// {"series_id":…,"timestamp":…,"horizon":…,"model":…,"mean":…}, a mean that is not finite as null.
inline void write_forecast_prediction_json(const ForecastPrediction& prediction, std::string& out) {
  JsonWriter writer(out, JsonStyle::Compact);
  write_json_to(writer, prediction);
}

// The detail as an object value: the four key members, then each optional number, the neighbour
// list and the two JSON values only when present (a number that is not finite as null).
JsonValue serialize_forecast_prediction_detail(const ForecastPredictionDetail& detail);

}  // namespace velquarion
