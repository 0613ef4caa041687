// Message texts of the JSON layer.
#include "json/error.h"

#include <cstring>

#include <fmt/format.h>

#include "common/numbers.h"
#include "common/text.h"

namespace velquarion {

// Composes the JSON layer's error texts and records where a failure arose. The json_* functions
// make Data errors without a place; a reader can then set line and column, while a value-tree
// conversion adds path steps on its way out. display() combines message and place only when the
// text is asked for. File failures take their wording from the system through os_error_text.
JsonError JsonError::os(Kind kind, int errnum) { return file(kind, os_error_text(errnum)); }

// A line and column win over a path, so an error that has both shows only the position.
std::string JsonError::display() const {
  if (has_position()) return fmt::format("{} at line {} column {}", message_, line_, column_);
  if (!path_.empty()) return fmt::format("{} at {}", message_, path_);
  return message_;
}

// Steps are put in front because the innermost one arrives first: key b, index 2, then key a gives
// "b", "[2].b", "a[2].b". The dot is left out before a bracket.
void JsonError::enter_key(std::string_view key) {
  const bool joined = !path_.empty() && path_.front() != '[';
  path_.insert(0, joined ? fmt::format("{}.", key) : std::string(key));
}

void JsonError::enter_index(std::size_t index) {
  const bool joined = !path_.empty() && path_.front() != '[';
  path_.insert(0, fmt::format("[{}]{}", index, joined ? "." : ""));
}

namespace {

// strerror_r is the XSI form (an int status) on macOS and the GNU form (the text) on glibc.
[[maybe_unused]] const char* strerror_text(int status, const char* buffer) {
  return status == 0 ? buffer : "Unknown error";
}
// The GNU form may return text that is not in the buffer, so the returned pointer is the one to
// use.
[[maybe_unused]] const char* strerror_text(const char* text, const char*) { return text; }

}  // namespace

std::string os_error_text(int errnum) {
  char buffer[256] = {};
  // Overload resolution on strerror_r's return type picks the matching helper, leaving the other
  // unused. The text may point into the local buffer, so it is formatted before returning.
  const char* text = strerror_text(strerror_r(errnum, buffer, sizeof buffer), buffer);
  return fmt::format("{} (os error {})", text, errnum);
}

std::string describe_unexpected(const JsonUnexpected& found) {
  using Kind = JsonUnexpected::Kind;
  switch (found.kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return found.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned:
      return fmt::format("integer `{}`", found.unsigned_value);
    case Kind::Signed:
      return fmt::format("integer `{}`", found.signed_value);
    case Kind::Float:
      return fmt::format("floating point `{}`", format_json_f64(found.float_value));
    case Kind::String:
      return "string " + debug_quote_prefix(found.text);
    case Kind::Sequence:
      return "sequence";
    case Kind::Map:
      return "map";
    case Kind::UnitVariant:
      return "unit variant";
  }
  // Reached only if kind holds none of the enumerators; the switch has no default.
  return {};
}

JsonError json_invalid_type(const JsonUnexpected& found, std::string_view expected) {
  return JsonError::custom(fmt::format("invalid type: {}, expected {}", describe_unexpected(found), expected));
}

// For the right sort of value outside its range: 300 read from a tree as u8 gives "invalid value:
// integer `300`, expected u8".
JsonError json_invalid_value(const JsonUnexpected& found, std::string_view expected) {
  return JsonError::custom(fmt::format("invalid value: {}, expected {}", describe_unexpected(found), expected));
}

// The length is the count found: two items for a three-item tuple give "invalid length 2, expected
// a tuple of size 3".
JsonError json_invalid_length(std::size_t length, std::string_view expected) {
  return JsonError::custom(fmt::format("invalid length {}, expected {}", length, expected));
}

JsonError json_missing_field(std::string_view field) {
  return JsonError::custom(fmt::format("missing field `{}`", field));
}

JsonError json_duplicate_field(std::string_view field) {
  return JsonError::custom(fmt::format("duplicate field `{}`", field));
}

JsonError json_unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string message = fmt::format("unknown variant `{}`, ", name);
  if (names.empty()) {
    message += "there are no variants";
  } else if (names.size() == 1) {
    message += fmt::format("expected `{}`", names[0]);
  } else if (names.size() == 2) {
    message += fmt::format("expected `{}` or `{}`", names[0], names[1]);
  } else {
    message += "expected one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) message += ", ";
      message += fmt::format("`{}`", names[i]);
    }
  }
  return JsonError::custom(std::move(message));
}

// The parts are joined without spaces, so prefix must end in its own: "struct " and "Model". A
// plain record leaves separator and variant empty.
std::string JsonExpected::text() const {
  std::string out;
  out.reserve(prefix.size() + name.size() + separator.size() + variant.size());
  out.append(prefix).append(name).append(separator).append(variant);
  return out;
}

std::string JsonExpected::with_elements(std::size_t count) const {
  return fmt::format("{} with {} element{}", text(), count, count == 1 ? "" : "s");
}

}  // namespace velquarion
