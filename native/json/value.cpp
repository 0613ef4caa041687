// The JSON value tree.
#include "json/value.h"

namespace velquarion {

JsonValue::JsonValue(const JsonValue& other) = default;
// A moved-from value keeps its kind, because the variant still holds the same alternative: an
// array moved into a new value stays an array, now empty, and does not become null.
JsonValue::JsonValue(JsonValue&& other) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue& other) = default;
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept = default;
JsonValue::~JsonValue() = default;

double JsonValue::as_f64() const {
  // Integers above 2^53 may round: 9007199254740993 comes back as 9007199254740992.
  switch (kind()) {
    case Kind::Unsigned: return static_cast<double>(std::get<std::uint64_t>(data_));
    case Kind::Signed: return static_cast<double>(std::get<std::int64_t>(data_));
    // A Float passes through unchanged; a kind that is no number, null and bool included, fails
    // the check in `get`.
    default: return get<double>();
  }
}

const JsonValue* JsonValue::find(std::string_view key) const {
  const Object& members = as_object();
  auto it = members.find(key);
  // nullptr means the key is absent; a member stored as null still gives a pointer, to a Null
  // value.
  return it == members.end() ? nullptr : &it->second;
}

JsonValue& JsonValue::set(std::string key, JsonValue value) {
  // The value must already be an object: a default-constructed one is Null and is not converted.
  // The returned reference survives later `set` calls, since map nodes do not move.
  return as_object().insert_or_assign(std::move(key), std::move(value)).first->second;
}

// The returned reference holds only until the array grows again, which may move its elements.
JsonValue& JsonValue::push_back(JsonValue value) { return as_array().emplace_back(std::move(value)); }

JsonUnexpected JsonValue::unexpected() const {
  switch (kind()) {
    case Kind::Null: return JsonUnexpected::null();
    case Kind::Bool: return JsonUnexpected::of_bool(std::get<bool>(data_));
    case Kind::Unsigned: return JsonUnexpected::of_unsigned(std::get<std::uint64_t>(data_));
    case Kind::Signed: return JsonUnexpected::of_signed(std::get<std::int64_t>(data_));
    case Kind::Float: return JsonUnexpected::of_float(std::get<double>(data_));
    case Kind::String: return JsonUnexpected::of_string(std::get<std::string>(data_));
    case Kind::Array: return JsonUnexpected::sequence();
    case Kind::Object: return JsonUnexpected::map();
  }
  // Reached only when the kind matches no enumerator, as with a variant left valueless by an
  // exception.
  return JsonUnexpected::null();
}

void write_json_value(JsonWriter& writer, const JsonValue& value) {
  using Kind = JsonValue::Kind;
  switch (value.kind()) {
    case Kind::Null: writer.null_value(); return;
    case Kind::Bool: writer.bool_value(value.as_bool()); return;
    case Kind::Unsigned: writer.unsigned_value(value.as_unsigned()); return;
    case Kind::Signed: writer.signed_value(value.as_signed()); return;
    case Kind::Float: writer.f64_value(value.as_float()); return;
    case Kind::String: writer.string_value(value.as_string()); return;
    case Kind::Array:
      writer.begin_array();
      for (const JsonValue& item : value.as_array()) {
        // Breaking out still reaches `end_array`, so the writer's nesting stays balanced after a
        // stop.
        if (writer.stopped()) [[unlikely]] break;
        write_json_value(writer, item);
      }
      writer.end_array();
      return;
    case Kind::Object:
      writer.begin_object();
      for (const auto& [key, member] : value.as_object()) {
        // The key goes first: the writer asserts that a value directly inside an object follows
        // one.
        writer.key(key);
        write_json_value(writer, member);
      }
      writer.end_object();
      return;
  }
}

}  // namespace velquarion
