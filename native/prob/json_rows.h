// Number arrays, rows of them and number maps in the compact writer: the shapes the flow head's
// prediction and the diffusion scenarios write. Non-finite numbers become null.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/interrupt.h"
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

// The same for a result of millions of numbers: a look for a stop before each row.
inline InterruptStatus write_number_rows_until_stopped(JsonWriter& writer,
                                                       const std::vector<std::vector<double>>& rows) {
  writer.begin_array();
  for (const auto& row : rows) {
    VQ_TRY_VOID(check_interrupt());
    write_number_list(writer, row);
  }
  writer.end_array();
  return {};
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
