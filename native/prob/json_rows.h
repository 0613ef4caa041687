// Number arrays, rows of them and number maps in the compact writer: the shapes the flow head's
// prediction and the diffusion scenarios write. Non-finite numbers become null.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "json/writer.h"

namespace velquarion::prob {

inline void write_number_list(JsonWriter& writer, const std::vector<double>& values) {
  writer.begin_array();
  for (double v : values) writer.f64_value(v);
  writer.end_array();
}

inline void write_number_rows(JsonWriter& writer, const std::vector<std::vector<double>>& rows) {
  writer.begin_array();
  for (const auto& row : rows) write_number_list(writer, row);
  writer.end_array();
}

inline void write_number_map(JsonWriter& writer, const std::map<std::string, double>& values) {
  writer.begin_object();
  for (const auto& [key, value] : values) {
    writer.key(key);
    writer.f64_value(value);
  }
  writer.end_object();
}

}  // namespace velquarion::prob
