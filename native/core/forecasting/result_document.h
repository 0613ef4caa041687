// The documents of a forecast result: its flat column list, the records document (one object per
// point forecast with its interval bounds and detail fields beside it) as indented JSON, and the
// reader that rebuilds a checked result from a records document or the struct form. Also the small
// JSON-building operations the record and metadata writers share. Used by the Python result class.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "core/forecasting/result.h"
#include "json/value.h"

namespace velquarion {

// p and the whole percentage with at least two digits when the level is one (0.05 → p05), else
// the level with six decimals, trailing zeros and point stripped, points as underscores (0_975).
std::string interval_level_suffix(double level);

// "series_id", "timestamp", "horizon", "model", "prediction", the lower and upper column of each
// distinct level, then the six detail columns when the result has details.
std::vector<std::string> forecast_result_to_columns(const ForecastResult& result);

// One object per prediction, in prediction order.
std::vector<JsonValue> forecast_result_records(const ForecastResult& result);

// {"columns": [...], "records": [...]}.
JsonValue forecast_result_document(const ForecastResult& result);

// The records document as indented text (two spaces per level, keys in byte order).
Result<std::string, CoreError> forecast_result_to_json(const ForecastResult& result);

// A records document (an object whose "records" is an array) or else the struct form, checked by
// the result constructors. Records documents carry no details back.
Result<ForecastResult, CoreError> forecast_result_from_json(std::string_view text);

// The finite number under `key` of an object (an integer widened to 64-bit float).
Result<double, CoreError> read_forecast_json_number(const JsonValue& object, std::string_view key);

void extend_interval_rows(std::vector<ForecastIntervalPrediction>& rows, std::vector<ForecastIntervalPrediction> more);

// Set `key` of an object under construction, replacing what it held: the number, or null when absent
// or not finite; a copy of the value, or null when absent.
void json_map_put_optional_f64(JsonValue& object, std::string key, std::optional<double> value);
void json_map_put_optional_json_value(JsonValue& object, std::string key, const std::optional<JsonValue>& value);

JsonValue strings_to_json_array(std::span<const std::string> texts);

}  // namespace velquarion
