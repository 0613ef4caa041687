// The error of the JSON layer: a reader or writer failure with its message and, for failures found
// in text, the line and column; or a failure of the file behind a reader or writer. Every record
// reader and writer of the library reports through it; each family turns it into its own error
// (the display text of a reader failure is what the user sees).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "common/interrupt.h"

namespace velquarion {

class JsonError {
 public:
  enum class Kind {
    Data,    // the JSON text or value does not hold the expected record
    Open,    // the file could not be opened or created, or the written file not moved into place
    Stream,  // reading from or writing to an open file failed
    Target,  // the file to replace or read is not a regular file (a device, directory, pipe or socket)
    Interrupted,  // the user stopped the call (common/interrupt.h); every family maps it to its own
  };

  // A read or write the user stopped, so that `VQ_TRY_VOID(check_interrupt())` reads like any step.
  JsonError(Interrupted) : JsonError(Kind::Interrupted, "interrupted by the user", 0, 0) {}

  // A data error without a position yet; the reader attaches the place where it stopped.
  static JsonError custom(std::string message) { return JsonError(Kind::Data, std::move(message), 0, 0); }
  static JsonError at(std::string message, std::size_t line, std::size_t column) {
    return JsonError(Kind::Data, std::move(message), line, column);
  }
  static JsonError file(Kind kind, std::string message) { return JsonError(kind, std::move(message), 0, 0); }
  // A file failure carrying the system's text for `errnum`.
  static JsonError os(Kind kind, int errnum);

  Kind kind() const { return kind_; }
  bool interrupted() const { return kind_ == Kind::Interrupted; }
  const std::string& message() const { return message_; }
  bool has_position() const { return line_ != 0; }
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  void set_position(std::size_t line, std::size_t column) {
    line_ = line;
    column_ = column;
  }
  // Where in a value tree an unpositioned error arose, built from the inside out as the
  // conversion returns through each member (`key`) and element (`index`).
  const std::string& path() const { return path_; }
  void enter_key(std::string_view key);
  void enter_index(std::size_t index);
  // "{message} at line {line} column {column}" when positioned, "{message} at {path}" when it
  // arose inside a value tree, else the message alone.
  std::string display() const;

  friend bool operator==(const JsonError&, const JsonError&) = default;

 private:
  JsonError(Kind kind, std::string message, std::size_t line, std::size_t column)
      : kind_(kind), message_(std::move(message)), line_(line), column_(column) {}

  Kind kind_;
  std::string message_;
  std::size_t line_;
  std::size_t column_;
  std::string path_;
};

using JsonStatus = std::expected<void, JsonError>;

// The system's description of an error number followed by " (os error {})".
std::string os_error_text(int errnum);

// A value as messages describe what was found where something else was expected.
struct JsonUnexpected {
  enum class Kind { Null, Bool, Unsigned, Signed, Float, String, Sequence, Map, UnitVariant };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0.0;
  std::string_view text = {};

  static JsonUnexpected of(Kind kind) {
    JsonUnexpected u;
    u.kind = kind;
    return u;
  }
  static JsonUnexpected null() { return of(Kind::Null); }
  static JsonUnexpected of_bool(bool b) {
    JsonUnexpected u = of(Kind::Bool);
    u.boolean = b;
    return u;
  }
  static JsonUnexpected of_unsigned(std::uint64_t v) {
    JsonUnexpected u = of(Kind::Unsigned);
    u.unsigned_value = v;
    return u;
  }
  static JsonUnexpected of_signed(std::int64_t v) {
    JsonUnexpected u = of(Kind::Signed);
    u.signed_value = v;
    return u;
  }
  static JsonUnexpected of_float(double v) {
    JsonUnexpected u = of(Kind::Float);
    u.float_value = v;
    return u;
  }
  static JsonUnexpected of_string(std::string_view s) {
    JsonUnexpected u = of(Kind::String);
    u.text = s;
    return u;
  }
  static JsonUnexpected sequence() { return of(Kind::Sequence); }
  static JsonUnexpected map() { return of(Kind::Map); }
  static JsonUnexpected unit_variant() { return of(Kind::UnitVariant); }
};

// "null", "boolean `true`", "integer `5`", "floating point `2.5`", "string \"x\"", "sequence", "map",
// "unit variant".
std::string describe_unexpected(const JsonUnexpected& found);

// The composed messages, unpositioned.
JsonError json_invalid_type(const JsonUnexpected& found, std::string_view expected);
JsonError json_invalid_value(const JsonUnexpected& found, std::string_view expected);
JsonError json_invalid_length(std::size_t length, std::string_view expected);
JsonError json_missing_field(std::string_view field);
JsonError json_duplicate_field(std::string_view field);
// "unknown variant `{}`, expected {}" with the names in backquotes: one alone, two joined by " or ",
// more after "one of " separated by ", ".
JsonError json_unknown_variant(std::string_view name, std::span<const std::string_view> names);

// The expected text of a record or variant, assembled only when a message needs it:
// "struct Model", "struct variant Node::Leaf".
struct JsonExpected {
  std::string_view prefix;
  std::string_view name;
  std::string_view separator = {};
  std::string_view variant = {};

  std::string text() const;
  // The array-form text: "struct Model with 11 elements", "struct Tree with 1 element".
  std::string with_elements(std::size_t count) const;
};

}  // namespace velquarion
