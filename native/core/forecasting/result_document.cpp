// Writing and reading the records document of a forecast result, and the struct form reader.
#include "core/forecasting/result_document.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>

#include <fmt/format.h>

#include "common/interrupt.h"
#include "common/memory.h"
#include "core/forecasting/result_json.h"
#include "json/json.h"

namespace velquarion {
namespace {

constexpr std::string_view kLowerPrefix = "prediction_lower_";
constexpr std::string_view kUpperPrefix = "prediction_upper_";
constexpr double kDistinctLevelGap = 1e-12;

CoreError missing(std::string_view key) { return core_invalid("forecast JSON missing {}", key); }

CoreError serialization_error(const JsonError& error) {
  if (error.interrupted()) return Interrupted{};
  return CoreError::make(CoreError::Kind::Serialization, "{}", error.display());
}

Result<const std::string*, CoreError> read_string(const JsonValue& record, std::string_view key) {
  const JsonValue* value = record.find(key);
  if (!value || !value->is_string()) return std::unexpected(missing(key));
  return &value->as_string();
}

// A whole decimal number as text: from_chars takes exponents and inf/nan too, which the range
// check then refuses.
std::optional<double> parse_decimal(std::string_view text) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

Result<double, CoreError> decode_suffix_level(std::string_view suffix) {
  std::optional<double> level;
  if (suffix.starts_with('p')) {
    if (const auto percent = parse_decimal(suffix.substr(1))) level = *percent / 100.0;
  } else {
    std::string text(suffix);
    for (char& c : text) c = c == '_' ? '.' : c;
    level = parse_decimal(text);
  }
  if (!level) return std::unexpected(core_invalid("forecast JSON interval suffix {} is invalid", suffix));
  if (!std::isfinite(*level) || !(*level > 0.0) || !(*level < 1.0)) {
    return std::unexpected(core_invalid("forecast JSON interval suffix {} must encode a level in (0, 1)", suffix));
  }
  return *level;
}

// One record: the prediction appended to `predictions`, its intervals to `intervals`.
Result<void, CoreError> read_record(const JsonValue& record, std::vector<ForecastPrediction>& predictions,
                                    std::vector<ForecastIntervalPrediction>& intervals) {
  if (!record.is_object()) return std::unexpected(missing("series_id"));
  ForecastPrediction prediction;
  prediction.series_id = *VQ_TRY(read_string(record, "series_id"));
  prediction.timestamp = VQ_TRY(parse_forecast_timestamp(*VQ_TRY(read_string(record, "timestamp"))));
  const JsonValue* horizon = record.find("horizon");
  if (!horizon || horizon->kind() != JsonValue::Kind::Unsigned) return std::unexpected(missing("horizon"));
  prediction.horizon = horizon->as_unsigned();
  prediction.model = *VQ_TRY(read_string(record, "model"));
  prediction.mean = VQ_TRY(read_forecast_json_number(record, "prediction"));

  std::set<std::string, std::less<>> suffixes;
  for (const auto& [key, value] : record.as_object()) {
    const std::string_view k = key;
    if (k.starts_with(kLowerPrefix) || k.starts_with(kUpperPrefix)) suffixes.emplace(k.substr(kLowerPrefix.size()));
  }
  std::vector<ForecastIntervalPrediction> own;
  for (const std::string& suffix : suffixes) {
    const std::string lower_key = fmt::format("{}{}", kLowerPrefix, suffix);
    const std::string upper_key = fmt::format("{}{}", kUpperPrefix, suffix);
    if (!record.find(lower_key) || !record.find(upper_key)) {
      return std::unexpected(core_invalid("forecast JSON interval {} must include both lower and upper bounds", suffix));
    }
    const double level = VQ_TRY(decode_suffix_level(suffix));
    const double lower = VQ_TRY(read_forecast_json_number(record, lower_key));
    const double upper = VQ_TRY(read_forecast_json_number(record, upper_key));
    own.push_back({prediction.series_id, prediction.timestamp, prediction.horizon, prediction.model, level, lower, upper});
  }
  extend_interval_rows(intervals, std::move(own));
  predictions.push_back(std::move(prediction));
  return {};
}

// A document its reader would refuse, or read back with fewer intervals, is not written. Six
// decimals and whole percentages do not hold every level: a suffix may encode 0 or 1 (p00, p100),
// in one record p90 and 0_9 would encode the same level twice, and two levels may round to one
// suffix. Intervals come sorted by row key, then level, so such levels of one row are neighbours.
Result<void, CoreError> check_suffixes_read_back(const ForecastResult& result) {
  const ForecastIntervalPrediction* previous = nullptr;
  std::string previous_suffix;
  double previous_level = 0.0;
  for (const ForecastIntervalPrediction& interval : result.intervals) {
    std::string suffix = interval_level_suffix(interval.level);
    const auto level = decode_suffix_level(suffix);
    if (!level) {
      return std::unexpected(core_invalid("forecast interval level {} is written as the suffix {}, which does not "
                                          "encode a level in (0, 1)", interval.level, suffix));
    }
    const bool same_row = previous && forecast_row_key(*previous) == forecast_row_key(interval);
    // Two levels of one row with one suffix would share their columns: the record keeps one pair.
    if (same_row && suffix == previous_suffix) {
      return std::unexpected(core_invalid(
          "forecast interval levels {} and {} of series {}, timestamp {}, horizon {}, model {} are both written as "
          "the suffix {}", previous->level, interval.level, interval.series_id, interval.timestamp, interval.horizon,
          interval.model, suffix));
    }
    if (same_row && suffix != previous_suffix && std::fabs(*level - previous_level) < kDistinctLevelGap) {
      return std::unexpected(core_invalid(
          "forecast interval levels {} and {} of series {}, timestamp {}, horizon {}, model {} are written as the "
          "suffixes {} and {}, which encode one level", previous->level, interval.level, interval.series_id,
          interval.timestamp, interval.horizon, interval.model, previous_suffix, suffix));
    }
    previous = &interval;
    previous_suffix = std::move(suffix);
    previous_level = *level;
  }
  return {};
}

}  // namespace

std::string interval_level_suffix(double level) {
  const double percent = level * 100.0;
  const double whole = std::round(percent);
  if (std::fabs(percent - whole) < 1e-9) return fmt::format("p{:02.0f}", whole);
  std::string text = fmt::format("{:.6f}", level);
  while (text.ends_with('0')) text.pop_back();
  if (text.ends_with('.')) text.pop_back();
  for (char& c : text) c = c == '.' ? '_' : c;
  return text;
}

std::vector<std::string> forecast_result_to_columns(const ForecastResult& result) {
  std::vector<std::string> columns = {"series_id", "timestamp", "horizon", "model", "prediction"};
  std::vector<double> levels;
  for (const auto& interval : result.intervals) levels.push_back(interval.level);
  std::sort(levels.begin(), levels.end());
  std::vector<double> kept;
  for (double level : levels) {
    if (kept.empty() || !(std::fabs(level - kept.back()) <= kDistinctLevelGap)) kept.push_back(level);
  }
  for (double level : kept) {
    const std::string suffix = interval_level_suffix(level);
    columns.push_back(fmt::format("{}{}", kLowerPrefix, suffix));
    columns.push_back(fmt::format("{}{}", kUpperPrefix, suffix));
  }
  if (!result.details.empty()) {
    for (const char* column : {"base_mean", "spatial_correction", "kriging_variance", "selected_neighbors",
                               "component_decomposition", "metadata"}) {
      columns.emplace_back(column);
    }
  }
  return columns;
}

namespace {

// A result's intervals and details by the key of the prediction they belong to.
struct RecordLookups {
  std::map<ForecastRowKey, std::vector<const ForecastIntervalPrediction*>> intervals_by_key;
  std::map<ForecastRowKey, const ForecastPredictionDetail*> detail_by_key;

  explicit RecordLookups(const ForecastResult& result) {
    for (const auto& interval : result.intervals) intervals_by_key[forecast_row_key(interval)].push_back(&interval);
    for (const auto& detail : result.details) detail_by_key[forecast_row_key(detail)] = &detail;
  }

  JsonValue record(const ForecastPrediction& prediction) const {
    JsonValue record = JsonValue::object();
    record.set("series_id", JsonValue(prediction.series_id));
    record.set("timestamp", JsonValue(format_forecast_timestamp(prediction.timestamp)));
    record.set("horizon", JsonValue(prediction.horizon));
    record.set("model", JsonValue(prediction.model));
    record.set("prediction", JsonValue(prediction.mean));
    const ForecastRowKey key = forecast_row_key(prediction);
    if (const auto found = intervals_by_key.find(key); found != intervals_by_key.end()) {
      for (const auto* interval : found->second) {
        const std::string suffix = interval_level_suffix(interval->level);
        record.set(fmt::format("{}{}", kLowerPrefix, suffix), JsonValue(interval->lower));
        record.set(fmt::format("{}{}", kUpperPrefix, suffix), JsonValue(interval->upper));
      }
    }
    if (const auto found = detail_by_key.find(key); found != detail_by_key.end()) {
      // The detail's own value holds exactly its present fields; its key members equal ours.
      JsonValue detail = serialize_forecast_prediction_detail(*found->second);
      for (auto& [name, value] : detail.as_object()) record.set(name, std::move(value));
    }
    return record;
  }
};

}  // namespace

std::vector<JsonValue> forecast_result_records(const ForecastResult& result) {
  const RecordLookups lookups(result);
  std::vector<JsonValue> records;
  records.reserve(result.predictions.size());
  for (const auto& prediction : result.predictions) records.push_back(lookups.record(prediction));
  return records;
}

JsonValue forecast_result_document(const ForecastResult& result) {
  JsonValue document = JsonValue::object();
  document.set("columns", strings_to_json_array(forecast_result_to_columns(result)));
  document.set("records", JsonValue(forecast_result_records(result)));
  return document;
}

namespace {

// The records document of a result: a value tree of five members a prediction, two an interval
// and up to ten a detail (a map node each, with its key and value, and the lookups by row key),
// then its indented text, a line a member, held up to twice while it grows and once more as the
// caller's str.
Result<void, CoreError> check_document_size(const ForecastResult& result) {
  std::size_t text_bytes = 0;
  for (const auto& p : result.predictions) text_bytes = std::max({text_bytes, p.series_id.size(), p.model.size()});
  constexpr std::size_t kMember = sizeof(JsonValue::Object::value_type) + 32 + 16 + 32 + 3 * (32 + kJsonNumberBytes);
  constexpr std::size_t kLookup = sizeof(ForecastRowKey) + 8 * sizeof(void*) + 32;
  ByteEstimate bytes;
  bytes.add(result.predictions.size(), sizeof(JsonValue) + 5 * kMember + 3 * 2 * text_bytes);
  bytes.add(result.intervals.size(), 2 * kMember + kLookup);
  bytes.add(result.details.size(), 10 * kMember + kLookup);
  if (bytes.fits()) return {};
  return std::unexpected(core_invalid("forecast result of {} predictions is too large to write as JSON",
                                      result.predictions.size()));
}

}  // namespace

// The document's text, written a record at a time with a look for a stop between blocks of records
// (a result of millions of rows takes seconds to write): the bytes of the whole document written at
// once, a record's lines indented to its depth in the records array.
Result<std::string, CoreError> forecast_result_to_json(const ForecastResult& result) {
  VQ_TRY_VOID(check_suffixes_read_back(result));
  VQ_TRY_VOID(check_document_size(result));
  constexpr std::size_t kRecordsPerCheck = 1024;
  constexpr std::string_view kRecordIndent = "    ";
  JsonValue head = JsonValue::object();
  head.set("columns", strings_to_json_array(forecast_result_to_columns(result)));
  head.set("records", JsonValue(JsonValue::Array{}));
  std::string out = write_json(head, JsonStyle::Pretty);
  if (result.predictions.empty()) return out;
  // "records" is the last member: its empty array ends the text, and the records go inside it.
  constexpr std::string_view kEmptyTail = "[]\n}";
  VQ_ASSERT(out.ends_with(kEmptyTail), "result document without its records last");
  out.resize(out.size() - kEmptyTail.size());
  out += "[\n";
  const RecordLookups lookups(result);
  for (std::size_t i = 0; i < result.predictions.size(); ++i) {
    if (i % kRecordsPerCheck == 0) VQ_TRY_VOID(check_interrupt());
    if (i > 0) out += ",\n";
    const std::string text = write_json(lookups.record(result.predictions[i]), JsonStyle::Pretty);
    out += kRecordIndent;
    for (const char c : text) {
      out += c;
      if (c == '\n') out += kRecordIndent;
    }
  }
  out += "\n  ]\n}";
  return out;
}

Result<ForecastResult, CoreError> forecast_result_from_json(std::string_view text) {
  auto document = parse_json(text);
  if (!document) return std::unexpected(serialization_error(document.error()));
  const JsonValue* records = document->is_object() ? document->find("records") : nullptr;
  if (!records || !records->is_array()) {
    auto lists = read_forecast_result_record(*document);
    if (!lists) return std::unexpected(serialization_error(lists.error()));
    return forecast_result_details(std::move(lists->predictions), std::move(lists->intervals),
                                   std::move(lists->details));
  }
  std::vector<ForecastPrediction> predictions;
  std::vector<ForecastIntervalPrediction> intervals;
  for (const JsonValue& record : records->as_array()) VQ_TRY_VOID(read_record(record, predictions, intervals));
  return forecast_result_attach_intervals(std::move(predictions), std::move(intervals));
}

Result<double, CoreError> read_forecast_json_number(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.is_object() ? object.find(key) : nullptr;
  if (!value || !value->is_number()) return std::unexpected(missing(key));
  const double number = value->as_f64();
  if (!std::isfinite(number)) return std::unexpected(core_invalid("forecast JSON {} must be finite", key));
  return number;
}

void extend_interval_rows(std::vector<ForecastIntervalPrediction>& rows, std::vector<ForecastIntervalPrediction> more) {
  rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

void json_map_put_optional_f64(JsonValue& object, std::string key, std::optional<double> value) {
  object.set(std::move(key), value && std::isfinite(*value) ? JsonValue(*value) : JsonValue());
}

void json_map_put_optional_json_value(JsonValue& object, std::string key, const std::optional<JsonValue>& value) {
  object.set(std::move(key), value ? *value : JsonValue());
}

JsonValue strings_to_json_array(std::span<const std::string> texts) {
  return JsonValue(JsonValue::Array(texts.begin(), texts.end()));
}

}  // namespace velquarion
