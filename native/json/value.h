// The JSON value tree: a whole document held in memory. Integers keep their exact unsigned or
// negative 64-bit value; objects hold one value per key, in ascending byte order of the keys (a
// repeated key keeps its later value when parsed). Used for documents built key by key (metadata,
// reports, fingerprints), for documents parsed whole before their records are read (the booster
// weights file), and for JSON objects held as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/error.h"
#include "json/error.h"
#include "json/writer.h"

namespace velquarion {

class JsonValue {
 public:
  using Array = std::vector<JsonValue>;
  using Object = std::map<std::string, JsonValue, std::less<>>;
  // Unsigned holds every integer written without a minus sign that fits 64 bits, Signed the
  // negative ones that fit 64 signed bits; every other number is a Float.
  enum class Kind { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

  JsonValue() = default;
  JsonValue(std::nullptr_t) {}
  JsonValue(bool value) : data_(value) {}
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
  JsonValue(I value) {
    if constexpr (std::is_signed_v<I>) {
      if (value < 0) {
        data_ = static_cast<std::int64_t>(value);
        return;
      }
    }
    data_ = static_cast<std::uint64_t>(value);
  }
  JsonValue(double value) : data_(value) {}
  JsonValue(std::string text) : data_(std::move(text)) {}
  JsonValue(std::string_view text) : data_(std::string(text)) {}
  JsonValue(const char* text) : data_(std::string(text)) {}
  JsonValue(Array items) : data_(std::move(items)) {}
  JsonValue(Object members) : data_(std::move(members)) {}
  // Copies, moves and destruction walk the whole tree: compiled once, in value.cpp.
  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept;
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept;
  ~JsonValue();

  // A value of the exact kind, for parsed numbers whose kind matters.
  static JsonValue negative(std::int64_t value) {
    JsonValue v;
    v.data_ = value;
    return v;
  }
  static JsonValue array() { return JsonValue(Array{}); }
  static JsonValue object() { return JsonValue(Object{}); }

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::Unsigned || kind() == Kind::Signed || kind() == Kind::Float; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  bool as_bool() const { return get<bool>(); }
  std::uint64_t as_unsigned() const { return get<std::uint64_t>(); }
  std::int64_t as_signed() const { return get<std::int64_t>(); }
  double as_float() const { return get<double>(); }
  // Any number as the nearest 64-bit float.
  double as_f64() const;
  const std::string& as_string() const { return get<std::string>(); }
  std::string& as_string() { return get<std::string>(); }
  const Array& as_array() const { return get<Array>(); }
  Array& as_array() { return get<Array>(); }
  const Object& as_object() const { return get<Object>(); }
  Object& as_object() { return get<Object>(); }

  // Object members: the value under `key`, or nullptr; `set` inserts or replaces.
  const JsonValue* find(std::string_view key) const;
  JsonValue& set(std::string key, JsonValue value);
  // Array elements.
  JsonValue& push_back(JsonValue value);

  // How messages describe this value when it is not what was expected.
  JsonUnexpected unexpected() const;

  friend bool operator==(const JsonValue&, const JsonValue&) = default;

 private:
  template <class T>
  const T& get() const {
    VQ_ASSERT(std::holds_alternative<T>(data_), "JSON value of kind {} used as another kind", data_.index());
    return std::get<T>(data_);
  }
  template <class T>
  T& get() {
    VQ_ASSERT(std::holds_alternative<T>(data_), "JSON value of kind {} used as another kind", data_.index());
    return std::get<T>(data_);
  }

  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data_;
};

// Writes the value: object members in key order, floats that are not finite as null.
void write_json_value(JsonWriter& writer, const JsonValue& value);

}  // namespace velquarion
