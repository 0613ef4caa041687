// The entry points of the JSON layer: write any declared or supported type as text or into a
// file, and read it back from text, from a file stream or from a parsed value tree. Every family
// that reads or writes JSON includes this header.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "json/codec.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/value.h"
#include "json/writer.h"

namespace velquarion {

// Writes `value` at the writer's current place (a member value or an array element).
template <class T>
void write_json_to(JsonWriter& writer, const T& value) {
  JsonCodec<T>::write(writer, value);
}

template <class T>
std::string write_json(const T& value, JsonStyle style = JsonStyle::Compact) {
  std::string out;
  JsonWriter writer(out, style);
  JsonCodec<T>::write(writer, value);
  return out;
}

// Writes the whole text into a temporary sibling of `path` and renames it over `path` (through a
// symbolic link, over the file it names), keeping the replaced file's permission bits. A write the
// user stopped fails with the Interrupted kind and replaces nothing.
template <class T>
JsonStatus write_json_file(const std::filesystem::path& path, const T& value, JsonStyle style = JsonStyle::Pretty) {
  auto sink = VQ_TRY(JsonFileSink::create(path));
  JsonWriter writer(sink, style);
  JsonCodec<T>::write(writer, value);
  // A stopped write holds a cut text: the file stays as it was and the temporary goes.
  if (writer.stopped()) return std::unexpected(JsonError(Interrupted{}));
  return sink.finish();
}

namespace json_detail {

template <class T, class Source>
std::expected<T, JsonError> read_document(JsonReader<Source>& reader) {
  T out{};
  JsonStatus status = JsonCodec<T>::read(reader, out);
  if (status) status = reader.end_document();
  if (const int e = reader.source().failure_errno(); e != 0) {
    return std::unexpected(JsonError::os(JsonError::Kind::Stream, e));
  }
  if (!status) return std::unexpected(reader.fix(std::move(status).error()));
  return out;
}

}  // namespace json_detail

// One document of type T in `text`, followed only by whitespace.
template <class T>
std::expected<T, JsonError> read_json(std::string_view text) {
  JsonReader<JsonTextSource> reader{JsonTextSource(text)};
  return json_detail::read_document<T>(reader);
}

// One document of type T read from the file as a stream. A file that cannot be opened gives an
// Open error, a failed read a Stream error, both carrying the system's text.
template <class T>
std::expected<T, JsonError> read_json_file(const std::filesystem::path& path) {
  auto source = VQ_TRY(JsonStreamSource::open(path));
  JsonReader<JsonStreamSource> reader{std::move(source)};
  return json_detail::read_document<T>(reader);
}

// A T from a parsed value tree; errors carry no position, but name the path of members and elements
// they arose in.
template <class T>
std::expected<T, JsonError> from_json_value(const JsonValue& value) {
  T out{};
  VQ_TRY_VOID(JsonCodec<T>::from_value(value, out));
  return out;
}

// The value form of a record: its value tree, whose objects hold their members in ascending byte
// order of the keys, so that written it lists them sorted (the canonical text fingerprints hash).
// Integers stay integers and reals reals; a non-finite real becomes null.
template <class T>
std::expected<JsonValue, JsonError> to_json_value(const T& value) {
  return read_json<JsonValue>(write_json(value));
}

// A whole document as a value tree (made once, in codec.cpp).
std::expected<JsonValue, JsonError> parse_json(std::string_view text);
std::expected<JsonValue, JsonError> parse_json_file(const std::filesystem::path& path);
// The same, refusing an object that repeats a key ("duplicate field `{}`"), for a tree read
// before a record that its other readers refuse with a repeated field.
std::expected<JsonValue, JsonError> parse_json_file_unique_keys(const std::filesystem::path& path);

}  // namespace velquarion
