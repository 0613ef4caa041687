// The JSON value of a forecast detail row (see result_json.h).
#include "core/forecasting/result_json.h"

#include <cmath>

namespace velquarion {

// Builds the object field by field and skips what the row lacks, so RecordLookups::record can
// merge every member into a prediction's record without adding empty ones.
JsonValue serialize_forecast_prediction_detail(const ForecastPredictionDetail& detail) {
  JsonValue object = JsonValue::object();
  object.set("series_id", JsonValue(detail.series_id));
  json_value_field_display(object, "timestamp", detail.timestamp);
  object.set("horizon", JsonValue(detail.horizon));
  object.set("model", JsonValue(detail.model));
  const std::pair<const char*, const std::optional<double>*> numbers[] = {
      {"base_mean", &detail.base_mean},
      {"spatial_correction", &detail.spatial_correction},
      {"kriging_variance", &detail.kriging_variance},
  };
  for (const auto& [key, value] : numbers) {
    // `*value` is the optional itself, so this tests presence, not the number: a base_mean of 0.0
    // is written, a NaN becomes null, an unset one adds no member.
    if (*value) object.set(key, std::isfinite(**value) ? JsonValue(**value) : JsonValue());
  }
  if (!detail.selected_neighbors.empty()) {
    JsonValue::Array neighbors(detail.selected_neighbors.begin(), detail.selected_neighbors.end());
    object.set("selected_neighbors", JsonValue(std::move(neighbors)));
  }
  // Presence decides here too: an optional holding a JSON null still sets its member.
  if (detail.component_decomposition) object.set("component_decomposition", *detail.component_decomposition);
  if (detail.metadata) object.set("metadata", *detail.metadata);
  return object;
}

}  // namespace velquarion
