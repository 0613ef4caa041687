// Small conversions from lists and maps to JSON values, one per value type, shared by every
// report and metadata object built as a value tree (forecaster metadata, component and kriging
// reports, booster settings). A float that is not finite becomes null; object keys come out in
// byte order like every value-tree object.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "json/value.h"

namespace velquarion {

// The number, or null when it is not finite.
JsonValue json_value_from_f64(double value);

JsonValue json_value_from_value_vec(std::span<const JsonValue> values);
JsonValue json_value_from_f64_slice(std::span<const double> values);
JsonValue json_value_from_text_list(std::span<const std::string> values);
// Keys are the integers in decimal ("10" sorts before "2").
JsonValue json_value_from_index_f64_map(const std::map<std::uint64_t, double>& values);

JsonValue json_value_from_text_f64_map(const std::map<std::string, double>& values);
JsonValue json_value_from_text_text_map(const std::map<std::string, std::string>& values);
JsonValue json_value_from_text_i8_map(const std::map<std::string, std::int8_t>& values);
JsonValue json_value_from_text_f64_list_map(const std::map<std::string, std::vector<double>>& values);
JsonValue json_value_from_nested_f64_list_map(
    const std::map<std::string, std::map<std::string, std::vector<double>>>& values);
JsonValue json_value_from_nested_index_f64_map(const std::map<std::string, std::map<std::uint64_t, double>>& values);

}  // namespace velquarion
