// The model files of the graph forecasters: the pretty record written atomically as one text, and
// a whole file read back as UTF-8 text and then as the record. File failures are the Io kind.
#pragma once

#include <string>
#include <utility>

#include "geo_st/graph_backend.h"
#include "json/text_file.h"
#include "json/writer.h"

namespace velquarion {

template <class T, class ToJson>
GeoStResult<void> save_graph_record_file(const std::string& path, const T& model, ToJson to_json) {
  std::string text = VQ_TRY(to_json(model, JsonStyle::Pretty));
  auto written = write_text_file(path, std::move(text));
  if (!written) return std::unexpected(GeoStError(GeoStError::Kind::Io, std::move(written).error()));
  return {};
}

template <class FromJson>
auto load_graph_record_file(const std::string& path, FromJson from_json) -> decltype(from_json(std::string_view{})) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(GeoStError(GeoStError::Kind::Io, std::move(text).error()));
  return from_json(*text);
}

}  // namespace velquarion
