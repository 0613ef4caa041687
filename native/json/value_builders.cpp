// The shared list and map conversions to JSON values.
#include "json/value_builders.h"

#include <cmath>

namespace velquarion {
namespace {

template <class Map, class Convert>
JsonValue object_of(const Map& values, Convert&& convert) {
  JsonValue out = JsonValue::object();
  for (const auto& [key, value] : values) out.set(std::string(key), convert(value));
  return out;
}

}  // namespace

JsonValue json_value_from_f64(double value) { return std::isfinite(value) ? JsonValue(value) : JsonValue(nullptr); }

JsonValue json_value_from_value_vec(std::span<const JsonValue> values) {
  return JsonValue(JsonValue::Array(values.begin(), values.end()));
}

JsonValue json_value_from_f64_slice(std::span<const double> values) {
  JsonValue::Array out;
  out.reserve(values.size());
  for (const double v : values) out.push_back(json_value_from_f64(v));
  return JsonValue(std::move(out));
}

JsonValue json_value_from_text_list(std::span<const std::string> values) {
  JsonValue::Array out;
  out.reserve(values.size());
  for (const auto& v : values) out.emplace_back(v);
  return JsonValue(std::move(out));
}

JsonValue json_value_from_index_f64_map(const std::map<std::uint64_t, double>& values) {
  JsonValue out = JsonValue::object();
  for (const auto& [index, value] : values) out.set(std::to_string(index), json_value_from_f64(value));
  return out;
}

JsonValue json_value_from_text_f64_map(const std::map<std::string, double>& values) {
  return object_of(values, json_value_from_f64);
}

JsonValue json_value_from_text_text_map(const std::map<std::string, std::string>& values) {
  return object_of(values, [](const std::string& v) { return JsonValue(v); });
}

JsonValue json_value_from_text_i8_map(const std::map<std::string, std::int8_t>& values) {
  return object_of(values, [](std::int8_t v) { return JsonValue(static_cast<std::int64_t>(v)); });
}

JsonValue json_value_from_text_f64_list_map(const std::map<std::string, std::vector<double>>& values) {
  return object_of(values, [](const std::vector<double>& v) { return json_value_from_f64_slice(v); });
}

JsonValue json_value_from_nested_f64_list_map(
    const std::map<std::string, std::map<std::string, std::vector<double>>>& values) {
  return object_of(values, json_value_from_text_f64_list_map);
}

JsonValue json_value_from_nested_index_f64_map(const std::map<std::string, std::map<std::uint64_t, double>>& values) {
  return object_of(values, json_value_from_index_f64_map);
}

}  // namespace velquarion
