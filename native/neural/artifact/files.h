// The two file procedures of every neural artifact, written once over the record type: a save
// writes the indented text through the JSON layer's atomic writer (a temporary sibling renamed over
// the target, so a failed save leaves the old file) after refusing a record that holds a number it
// would write as null; a load reads and parses the whole record, Io for the file, Json for the text.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/errors.h"
#include "json/json.h"

namespace velquarion {

namespace artifact_detail {

template <class T>
inline constexpr bool is_vector = false;
template <class T, class A>
inline constexpr bool is_vector<std::vector<T, A>> = true;
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <class T>
inline constexpr bool is_variant = false;
template <class... A>
inline constexpr bool is_variant<std::variant<A...>> = true;

template <class T>
bool find_non_finite(const T& value, std::string_view member, std::optional<std::string_view>& found) {
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isfinite(value)) return false;
    found = member;
    return true;
  } else if constexpr (is_vector<T>) {
    if constexpr (!std::is_same_v<typename T::value_type, bool>) {
      for (const auto& item : value) {
        if (find_non_finite(item, member, found)) return true;
      }
    }
    return false;
  } else if constexpr (is_optional<T>) {
    return value.has_value() && find_non_finite(*value, member, found);
  } else if constexpr (is_variant<T>) {
    return std::visit([&](const auto& held) { return find_non_finite(held, member, found); }, value);
  } else if constexpr (JsonDeclaredRecord<T>) {
    return !json_detail::each_field_while<T>(
        [&](auto, const auto& field) { return !find_non_finite(value.*field.member, field.name, found); });
  } else {
    return false;
  }
}

}  // namespace artifact_detail

// The key of the innermost member holding the first non-finite number, in written order.
template <class T>
std::optional<std::string_view> first_non_finite_member(const T& record) {
  std::optional<std::string_view> found;
  artifact_detail::find_non_finite(record, std::string_view(), found);
  return found;
}

// A reader failure is the Json kind, a file failure the Io kind.
inline NeuralError neural_json_failure(const JsonError& error) {
  const auto kind = error.kind() == JsonError::Kind::Data ? NeuralError::Kind::Json : NeuralError::Kind::Io;
  return NeuralError(kind, error.display());
}

template <class Record>
Result<void, NeuralError> save_artifact_file(const std::string& path, const Record& record) {
  if (auto member = first_non_finite_member(record)) {
    return std::unexpected(NeuralError::make(NeuralError::Kind::Json, "member `{}` holds a non-finite number", *member));
  }
  auto written = write_json_file(path, record, JsonStyle::Pretty);
  if (!written) return std::unexpected(NeuralError(NeuralError::Kind::Io, written.error().display()));
  return {};
}

template <class Record>
Result<Record, NeuralError> load_artifact_record(const std::string& path) {
  auto record = read_json_file<Record>(path);
  if (!record) return std::unexpected(neural_json_failure(record.error()));
  return *std::move(record);
}

// One record parsed from text followed only by whitespace.
template <class Record>
Result<Record, NeuralError> read_artifact_record(std::string_view text) {
  auto record = read_json<Record>(text);
  if (!record) return std::unexpected(neural_json_failure(record.error()));
  return *std::move(record);
}

}  // namespace velquarion
