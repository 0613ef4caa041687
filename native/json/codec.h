// Codecs: how one C++ type is written as JSON and read back from each source. A codec is a class
// with
//   using value_type = T;
//   static void write(JsonWriter&, const T&);
//   template <class Reader> static JsonStatus read(Reader&, T& out);     // file stream or text
//   static JsonStatus from_value(const JsonValue&, T& out);              // parsed value tree
// JsonCodec<T> is the codec a type uses by default; this file defines it for booleans, integers,
// floats, strings, lists, optional values, owned boxes, maps keyed by text, tuples and JsonValue.
// Records and enumerations get theirs from their declarations (json/record.h); a type that needs
// special rules specialises JsonCodec itself, and a field can name another codec (with_codec).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/error.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace velquarion {

template <class T>
struct JsonCodec;

namespace json_detail {

// A list read from a value tree reserves at most 1 MiB before its first element.
inline constexpr std::size_t kReserveBytes = 1 << 20;

// The conversions from a value tree look for a stop once per this many elements or members of
// one array or object (the reader counts its own, json/reader.h).
inline constexpr std::size_t kItemsPerLook = 1024;
inline JsonStatus look_for_stop_at(std::size_t index) {
  if (index % kItemsPerLook != kItemsPerLook - 1) [[likely]] return {};
  VQ_TRY_VOID(check_interrupt());
  return {};
}

template <class T>
constexpr std::string_view integer_type_name() {
  if constexpr (std::is_signed_v<T>) {
    switch (sizeof(T)) {
      case 1: return "i8";
      case 2: return "i16";
      case 4: return "i32";
      default: return "i64";
    }
  } else {
    switch (sizeof(T)) {
      case 1: return "u8";
      case 2: return "u16";
      case 4: return "u32";
      default: return "usize";
    }
  }
}

template <class T>
inline constexpr bool is_vector_of_bool = false;
template <class A>
inline constexpr bool is_vector_of_bool<std::vector<bool, A>> = true;

// A value-tree conversion's failure inside member `key` or element `index`, with that step added
// to its path, so the message names the field it failed in.
inline JsonStatus in_member(JsonStatus status, std::string_view key) {
  if (!status) status.error().enter_key(key);
  return status;
}
inline JsonStatus in_element(JsonStatus status, std::size_t index) {
  if (!status) status.error().enter_index(index);
  return status;
}

}  // namespace json_detail

template <class T>
concept JsonTupleLike = requires { std::tuple_size<T>::value; } && !std::is_empty_v<T>;

// Integers. `Name` points at the type's name in messages; 64-bit unsigned values default to
// "usize" (counts and indices), JsonU64Codec names them "u64".
template <class T, const std::string_view* Name>
struct JsonIntegerCodec {
  using value_type = T;
  static void write(JsonWriter& w, T value) {
    if constexpr (std::is_signed_v<T>) {
      w.signed_value(value);
    } else {
      w.unsigned_value(value);
    }
  }
  template <class R>
  static JsonStatus read(R& r, T& out) {
    return r.read_integer(out, *Name);
  }
  static JsonStatus from_value(const JsonValue& v, T& out);
};

template <class T, const std::string_view* Name>
JsonStatus JsonIntegerCodec<T, Name>::from_value(const JsonValue& v, T& out) {
  switch (v.kind()) {
    case JsonValue::Kind::Unsigned:
      if (v.as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        out = static_cast<T>(v.as_unsigned());
        return {};
      }
      return std::unexpected(json_invalid_value(v.unexpected(), *Name));
    case JsonValue::Kind::Signed:
      if constexpr (std::is_signed_v<T>) {
        if (v.as_signed() >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
          out = static_cast<T>(v.as_signed());
          return {};
        }
      }
      return std::unexpected(json_invalid_value(v.unexpected(), *Name));
    default:
      return std::unexpected(json_invalid_type(v.unexpected(), *Name));
  }
}

namespace json_detail {
template <class T>
inline constexpr std::string_view integer_name_v = integer_type_name<T>();
inline constexpr std::string_view kU64Name = "u64";
}  // namespace json_detail

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
struct JsonCodec<T> : JsonIntegerCodec<T, &json_detail::integer_name_v<T>> {};

using JsonU64Codec = JsonIntegerCodec<std::uint64_t, &json_detail::kU64Name>;

template <>
struct JsonCodec<bool> {
  using value_type = bool;
  static void write(JsonWriter& w, bool value) { w.bool_value(value); }
  template <class R>
  static JsonStatus read(R& r, bool& out) {
    return r.read_bool(out);
  }
  static JsonStatus from_value(const JsonValue& v, bool& out);
};

// 64-bit floats: any number, integers converted to the nearest float; written null when not finite.
template <>
struct JsonCodec<double> {
  using value_type = double;
  static void write(JsonWriter& w, double value) { w.f64_value(value); }
  template <class R>
  static JsonStatus read(R& r, double& out) {
    return r.read_f64(out);
  }
  static JsonStatus from_value(const JsonValue& v, double& out);
};

template <>
struct JsonCodec<float> {
  using value_type = float;
  static void write(JsonWriter& w, float value) { w.f32_value(value); }
  template <class R>
  static JsonStatus read(R& r, float& out) {
    return r.read_f32(out);
  }
  static JsonStatus from_value(const JsonValue& v, float& out);
};

template <>
struct JsonCodec<std::string> {
  using value_type = std::string;
  static void write(JsonWriter& w, const std::string& value) { w.string_value(value); }
  template <class R>
  static JsonStatus read(R& r, std::string& out) {
    return r.read_string(out);
  }
  static JsonStatus from_value(const JsonValue& v, std::string& out);
};

// Any JSON value, held as it is (objects keep the later of a repeated key). Its reader is made for
// both sources in codec.cpp.
template <>
struct JsonCodec<JsonValue> {
  using value_type = JsonValue;
  static void write(JsonWriter& w, const JsonValue& value) { write_json_value(w, value); }
  template <class R>
  static JsonStatus read(R& r, JsonValue& out);
  static JsonStatus from_value(const JsonValue& v, JsonValue& out);
};

// Lists: a JSON array read element by element with the element codec.
template <class Element, class List = std::vector<typename Element::value_type>>
struct JsonListCodec {
  using value_type = List;
  static void write(JsonWriter& w, const List& list);
  template <class R>
  static JsonStatus read(R& r, List& out);
  static JsonStatus from_value(const JsonValue& v, List& out);
};

// Defined out of the class (so not inline), for the instances made once below.
template <class Element, class List>
void JsonListCodec<Element, List>::write(JsonWriter& w, const List& list) {
  w.begin_array();
  // A stopped writer keeps no text: the rest of the list is not even formatted.
  for (const auto& item : list) {
    if (w.stopped()) [[unlikely]] break;
    Element::write(w, item);
  }
  w.end_array();
}
template <class Element, class List>
template <class R>
JsonStatus JsonListCodec<Element, List>::read(R& r, List& out) {
  out.clear();
  return r.read_container(
      std::string_view("a sequence"),
      [&]() -> JsonStatus {
        bool first = true;
        for (;;) {
          bool more = false;
          VQ_TRY_VOID(r.has_next_element(first, more));
          if (!more) return {};
          if constexpr (json_detail::is_vector_of_bool<List>) {
            bool item = false;
            VQ_TRY_VOID(Element::read(r, item));
            out.push_back(item);
          } else {
            VQ_TRY_VOID(Element::read(r, out.emplace_back()));
          }
        }
      },
      nullptr);
}
template <class Element, class List>
JsonStatus JsonListCodec<Element, List>::from_value(const JsonValue& v, List& out) {
  out.clear();
  if (!v.is_array()) return std::unexpected(json_invalid_type(v.unexpected(), "a sequence"));
  const auto& items = v.as_array();
  using Item = typename List::value_type;
  out.reserve(std::min(items.size(), json_detail::kReserveBytes / std::max<std::size_t>(sizeof(Item), 1)));
  for (std::size_t index = 0; index < items.size(); ++index) {
    VQ_TRY_VOID(json_detail::look_for_stop_at(index));
    if constexpr (json_detail::is_vector_of_bool<List>) {
      bool b = false;
      VQ_TRY_VOID(json_detail::in_element(Element::from_value(items[index], b), index));
      out.push_back(b);
    } else {
      VQ_TRY_VOID(json_detail::in_element(Element::from_value(items[index], out.emplace_back()), index));
    }
  }
  return {};
}

template <class T, class A>
struct JsonCodec<std::vector<T, A>> : JsonListCodec<JsonCodec<T>, std::vector<T, A>> {};

// Optional values: null (or, in a record's object form, an absent key) reads as none; none is
// written as null unless the field is left out when absent.
template <class Inner>
struct JsonOptionalCodec {
  using value_type = std::optional<typename Inner::value_type>;
  static constexpr bool nullable = true;
  static void write(JsonWriter& w, const value_type& value);
  template <class R>
  static JsonStatus read(R& r, value_type& out);
  static JsonStatus from_value(const JsonValue& v, value_type& out);
};

template <class Inner>
void JsonOptionalCodec<Inner>::write(JsonWriter& w, const value_type& value) {
  if (value) {
    Inner::write(w, *value);
  } else {
    w.null_value();
  }
}
template <class Inner>
template <class R>
JsonStatus JsonOptionalCodec<Inner>::read(R& r, value_type& out) {
  bool was_null = false;
  VQ_TRY_VOID(r.read_null_if_present(was_null));
  if (was_null) {
    out.reset();
    return {};
  }
  return Inner::read(r, out.emplace());
}
template <class Inner>
JsonStatus JsonOptionalCodec<Inner>::from_value(const JsonValue& v, value_type& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  return Inner::from_value(v, out.emplace());
}

template <class T>
struct JsonCodec<std::optional<T>> : JsonOptionalCodec<JsonCodec<T>> {};

// An owned value in its own allocation (a tree node's children); never null when written.
template <class Inner>
struct JsonBoxCodec {
  using Item = typename Inner::value_type;
  using value_type = std::unique_ptr<Item>;
  static void write(JsonWriter& w, const value_type& value) {
    VQ_ASSERT(value != nullptr, "JSON writer: empty box");
    Inner::write(w, *value);
  }
  template <class R>
  static JsonStatus read(R& r, value_type& out) {
    out = std::make_unique<Item>();
    return Inner::read(r, *out);
  }
  static JsonStatus from_value(const JsonValue& v, value_type& out) {
    out = std::make_unique<Item>();
    return Inner::from_value(v, *out);
  }
};

template <class T>
struct JsonCodec<std::unique_ptr<T>> : JsonBoxCodec<JsonCodec<T>> {};

// Maps keyed by text: a JSON object in the map's key order; a repeated key keeps its later value.
template <class Map, class Inner>
struct JsonMapCodec {
  using value_type = Map;
  static void write(JsonWriter& w, const Map& map);
  template <class R>
  static JsonStatus read(R& r, Map& out);
  static JsonStatus from_value(const JsonValue& v, Map& out);
};

template <class Map, class Inner>
void JsonMapCodec<Map, Inner>::write(JsonWriter& w, const Map& map) {
  w.begin_object();
  for (const auto& [key, value] : map) {
    if (w.stopped()) [[unlikely]] break;
    w.key(key);
    Inner::write(w, value);
  }
  w.end_object();
}
template <class Map, class Inner>
template <class R>
JsonStatus JsonMapCodec<Map, Inner>::read(R& r, Map& out) {
  out.clear();
  return r.read_container(std::string_view("a map"), nullptr, [&]() -> JsonStatus {
    bool first = true;
    for (;;) {
      bool more = false;
      std::string_view key_view;
      VQ_TRY_VOID(r.next_key(first, more, key_view));
      if (!more) return {};
      std::string key(key_view);
      VQ_TRY_VOID(r.parse_colon());
      typename Map::mapped_type value{};
      VQ_TRY_VOID(Inner::read(r, value));
      out.insert_or_assign(std::move(key), std::move(value));
    }
  });
}
template <class Map, class Inner>
JsonStatus JsonMapCodec<Map, Inner>::from_value(const JsonValue& v, Map& out) {
  out.clear();
  if (!v.is_object()) return std::unexpected(json_invalid_type(v.unexpected(), "a map"));
  std::size_t index = 0;
  for (const auto& [key, member] : v.as_object()) {
    VQ_TRY_VOID(json_detail::look_for_stop_at(index++));
    typename Map::mapped_type value{};
    VQ_TRY_VOID(json_detail::in_member(Inner::from_value(member, value), key));
    out.insert_or_assign(key, std::move(value));
  }
  return {};
}

template <class V, class C, class A>
struct JsonCodec<std::map<std::string, V, C, A>>
    : JsonMapCodec<std::map<std::string, V, C, A>, JsonCodec<V>> {};

// Fixed-size tuples (std::array, std::pair, std::tuple): a JSON array of exactly that many items,
// expected text "a tuple of size N".
template <class T>
  requires JsonTupleLike<T>
struct JsonCodec<T> {
  using value_type = T;
  static constexpr std::size_t N = std::tuple_size_v<T>;

  static void write(JsonWriter& w, const T& value) {
    w.begin_array();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (JsonCodec<std::tuple_element_t<I, T>>::write(w, std::get<I>(value)), ...);
    }(std::make_index_sequence<N>{});
    w.end_array();
  }
  template <class R>
  static JsonStatus read(R& r, T& out) {
    return r.read_container(
        expected(),
        [&]() -> JsonStatus {
          bool first = true;
          JsonStatus status;
          [&]<std::size_t... I>(std::index_sequence<I...>) {
            (void)(read_item<I>(r, out, first, status) && ...);
          }(std::make_index_sequence<N>{});
          return status;
        },
        nullptr);
  }
  static JsonStatus from_value(const JsonValue& v, T& out) {
    if (!v.is_array()) return std::unexpected(json_invalid_type(v.unexpected(), expected()));
    const auto& items = v.as_array();
    JsonStatus status;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)(item_from_value<I>(items, out, status) && ...);
    }(std::make_index_sequence<N>{});
    VQ_TRY_VOID(std::move(status));
    if (items.size() > N) return std::unexpected(json_invalid_length(items.size(), "fewer elements in array"));
    return {};
  }

 private:
  static std::string_view expected() {
    static const std::string text = "a tuple of size " + std::to_string(N);
    return text;
  }
  template <std::size_t I, class R>
  static bool read_item(R& r, T& out, bool& first, JsonStatus& status) {
    bool more = false;
    status = r.has_next_element(first, more);
    if (!status) return false;
    if (!more) {
      status = std::unexpected(json_invalid_length(I, expected()));
      return false;
    }
    status = JsonCodec<std::tuple_element_t<I, T>>::read(r, std::get<I>(out));
    return status.has_value();
  }
  template <std::size_t I>
  static bool item_from_value(const JsonValue::Array& items, T& out, JsonStatus& status) {
    if (I >= items.size()) {
      status = std::unexpected(json_invalid_length(I, expected()));
      return false;
    }
    status = json_detail::in_element(JsonCodec<std::tuple_element_t<I, T>>::from_value(items[I], std::get<I>(out)), I);
    return status.has_value();
  }
};

// The codecs most units use, made once in codec.cpp: the value tree and the lists, maps and
// optional values of numbers and texts. Each instance names its writer, its value-tree reader and its
// readers of text and of a file stream.
#define VQ_JSON_COMMON_CODEC_(prefix, ...)                                                           \
  prefix template struct __VA_ARGS__;                                                                \
  prefix template JsonStatus __VA_ARGS__::read(JsonReader<JsonTextSource>&, __VA_ARGS__::value_type&); \
  prefix template JsonStatus __VA_ARGS__::read(JsonReader<JsonStreamSource>&, __VA_ARGS__::value_type&)
#define VQ_JSON_COMMON_CODECS_(prefix)                                                          \
  prefix template JsonStatus JsonCodec<JsonValue>::read(JsonReader<JsonTextSource>&, JsonValue&); \
  prefix template JsonStatus JsonCodec<JsonValue>::read(JsonReader<JsonStreamSource>&, JsonValue&); \
  VQ_JSON_COMMON_CODEC_(prefix, JsonListCodec<JsonCodec<JsonValue>>);                           \
  VQ_JSON_COMMON_CODEC_(prefix, JsonMapCodec<JsonValue::Object, JsonCodec<JsonValue>>);         \
  VQ_JSON_COMMON_CODEC_(prefix, JsonListCodec<JsonCodec<double>>);                              \
  VQ_JSON_COMMON_CODEC_(prefix, JsonListCodec<JsonCodec<float>>);                               \
  VQ_JSON_COMMON_CODEC_(prefix, JsonListCodec<JsonCodec<std::string>>);                         \
  VQ_JSON_COMMON_CODEC_(prefix, JsonListCodec<JsonCodec<std::uint64_t>>);                       \
  VQ_JSON_COMMON_CODEC_(prefix, JsonListCodec<JsonCodec<std::uint32_t>>);                       \
  VQ_JSON_COMMON_CODEC_(prefix, JsonListCodec<JsonCodec<std::vector<double>>>);                 \
  VQ_JSON_COMMON_CODEC_(prefix, JsonListCodec<JsonCodec<std::vector<float>>>);                  \
  VQ_JSON_COMMON_CODEC_(prefix, JsonListCodec<JsonCodec<std::vector<std::string>>>);            \
  VQ_JSON_COMMON_CODEC_(prefix, JsonMapCodec<std::map<std::string, double>, JsonCodec<double>>); \
  VQ_JSON_COMMON_CODEC_(prefix, JsonMapCodec<std::map<std::string, double, std::less<>>, JsonCodec<double>>); \
  VQ_JSON_COMMON_CODEC_(prefix, JsonOptionalCodec<JsonCodec<double>>);                          \
  VQ_JSON_COMMON_CODEC_(prefix, JsonOptionalCodec<JsonCodec<std::string>>);                     \
  VQ_JSON_COMMON_CODEC_(prefix, JsonIntegerCodec<std::uint32_t, &json_detail::integer_name_v<std::uint32_t>>); \
  VQ_JSON_COMMON_CODEC_(prefix, JsonIntegerCodec<std::uint64_t, &json_detail::integer_name_v<std::uint64_t>>)
VQ_JSON_COMMON_CODECS_(extern);

}  // namespace velquarion
