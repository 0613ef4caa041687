// Small conversions from lists and maps to JSON values, one per value shape, shared by every
// report and metadata object built as a value tree (forecaster metadata, component, quantile and
// kriging reports, booster settings). A float that is not finite becomes null; object keys come
// out in byte order like every value-tree object. A keyed field of an object under construction
// is `object.set(key, builder(value))`, which replaces an entry with the same key.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "json/value.h"

namespace velquarion {

// The number, or null when it is not finite.
JsonValue json_value_from_f64(double value);

// A copy that shares nothing with `value` and holds the value tree's number rules whatever the
// source held: a float that is not finite becomes null, a signed integer at or above zero an
// unsigned one.
JsonValue json_value_deep_copy(const JsonValue& value);

// Lists, element by element in order.
JsonValue json_value_from_value_vec(std::span<const JsonValue> values);  // deep copies
JsonValue json_value_from_f64_slice(std::span<const double> values);
JsonValue json_value_from_text_list(std::span<const std::string> values);
JsonValue json_value_from_u64_list(std::span<const std::uint64_t> values);
JsonValue json_value_from_i32_list(std::span<const std::int32_t> values);
JsonValue json_value_from_f64_rows(std::span<const std::vector<double>> rows);
// [period, order], the period null when not finite.
JsonValue json_value_from_period_order(const std::pair<double, std::uint64_t>& period_order);

// Keys are the integers in decimal ("10" sorts before "2").
JsonValue json_value_from_index_f64_map(const std::map<std::uint64_t, double>& values);

// Maps keyed by text.
JsonValue json_value_from_text_f64_map(const std::map<std::string, double>& values);
JsonValue json_value_from_text_u64_map(const std::map<std::string, std::uint64_t>& values);
JsonValue json_value_from_text_text_map(const std::map<std::string, std::string>& values);
JsonValue json_value_from_text_optional_text_map(const std::map<std::string, std::optional<std::string>>& values);
JsonValue json_value_from_text_i8_map(const std::map<std::string, std::int8_t>& values);
JsonValue json_value_from_text_f64_list_map(const std::map<std::string, std::vector<double>>& values);
JsonValue json_value_from_text_f64_rows_map(const std::map<std::string, std::vector<std::vector<double>>>& values);
JsonValue json_value_from_text_list_map(const std::map<std::string, std::vector<std::string>>& values);
JsonValue json_value_from_text_i32_list_map(const std::map<std::string, std::vector<std::int32_t>>& values);
JsonValue json_value_from_text_value_list_map(const std::map<std::string, std::vector<JsonValue>>& values);
JsonValue json_value_from_text_period_order_map(
    const std::map<std::string, std::pair<double, std::uint64_t>>& values);
JsonValue json_value_from_nested_text_f64_map(const std::map<std::string, std::map<std::string, double>>& values);
JsonValue json_value_from_nested_f64_list_map(
    const std::map<std::string, std::map<std::string, std::vector<double>>>& values);
JsonValue json_value_from_nested_index_f64_map(const std::map<std::string, std::map<std::uint64_t, double>>& values);

}  // namespace velquarion
