// Declared records and enumerations. A record is one table of fields, an enumeration one table of
// variants; the writer (both styles) and the readers of all three sources are derived from the
// table, so the sources cannot drift apart.
//
//   struct Point { double x; std::optional<double> y; std::vector<std::string> tags; };
//   template <> struct JsonRecord<Point> {
//     static constexpr std::string_view name = "Point";
//     static constexpr auto fields = std::tuple{
//         json_field("x", &Point::x),
//         json_field("y", &Point::y).omit_when_absent(),
//         json_field("tags", &Point::tags).or_default().omit_when_empty()};
//   };
//
// Reading: an object (keys in any order, unknown keys skipped, a repeated known key refused on
// text, absent keys settled in field order: default, none for optional fields, else "missing
// field") or an array of the field values in order (a missing trailing element takes its default,
// else "invalid length"). `after_read(T&)`, when declared, checks the record after it is read.
//
// Enumerations: an `enum class` with a table of names (several names may select one value; the
// first is written), or a std::variant whose alternatives are declared as unit, newtype (one value
// carried) or struct (fields of the alternative's own JsonRecord, without a name) variants. A
// variant table that also declares `static constexpr std::string_view tag = "kind";` is tagged
// inside the object: {"kind": "<variant>", the variant's fields}, the tag found wherever it stands
// when read.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/codec.h"

namespace velquarion {

template <class T>
struct JsonRecord {};
template <class T>
struct JsonEnum {};

template <class T>
concept JsonDeclaredRecord = requires { JsonRecord<T>::fields; };
template <class T>
concept JsonDeclaredEnum = requires { JsonEnum<T>::variants; };

namespace json_detail {

struct NoDefault {};
struct ValueInitDefault {};
template <class V>
struct GivenDefault {
  V value;  // the default itself, or a function returning it
};

template <class M>
bool is_absent(const M& value) {
  if constexpr (requires { value.has_value(); }) {
    return !value.has_value();
  } else if constexpr (std::is_pointer_v<M> || requires { value.get(); }) {
    return value == nullptr;
  } else {
    return false;
  }
}

template <class Codec>
constexpr bool codec_is_nullable() {
  if constexpr (requires { Codec::nullable; }) {
    return Codec::nullable;
  } else {
    return false;
  }
}

}  // namespace json_detail

// One field of a record: its key, the member it fills, its codec, what an absent key gives, and
// when the writer leaves it out.
template <class T, class M, class Codec = JsonCodec<M>, class Default = json_detail::NoDefault>
struct JsonField {
  using record_type = T;
  using member_type = M;
  using codec = Codec;
  static constexpr bool has_default = !std::is_same_v<Default, json_detail::NoDefault>;
  static constexpr bool nullable = json_detail::codec_is_nullable<Codec>();

  std::string_view name;
  M T::*member;
  Default fallback{};
  bool omit_absent = false;
  bool omit_empty = false;

  // An absent key (or a missing trailing element of the array form) gives M{}.
  constexpr auto or_default() const {
    return JsonField<T, M, Codec, json_detail::ValueInitDefault>{name, member, {}, omit_absent, omit_empty};
  }
  // ... gives `value`, or what `value()` returns when it is a function (taken at the moment of
  // reading).
  template <class V>
  constexpr auto or_default(V value) const {
    return JsonField<T, M, Codec, json_detail::GivenDefault<V>>{name, member, {value}, omit_absent, omit_empty};
  }
  // The writer leaves the member out when the optional value is absent ...
  constexpr JsonField omit_when_absent() const {
    JsonField f = *this;
    f.omit_absent = true;
    return f;
  }
  // ... or when the list or map is empty.
  constexpr JsonField omit_when_empty() const {
    JsonField f = *this;
    f.omit_empty = true;
    return f;
  }
  // Written and read with another codec than the member type's own.
  template <class OtherCodec>
  constexpr auto with_codec() const {
    return JsonField<T, M, OtherCodec, Default>{name, member, fallback, omit_absent, omit_empty};
  }

  M make_default() const {
    if constexpr (std::is_same_v<Default, json_detail::ValueInitDefault>) {
      return M{};
    } else if constexpr (requires { fallback.value(); }) {
      return M(fallback.value());
    } else {
      return M(fallback.value);
    }
  }
  bool omitted(const M& value) const {
    if (omit_absent && json_detail::is_absent(value)) return true;
    if constexpr (requires { value.empty(); }) {
      if (omit_empty && value.empty()) return true;
    }
    return false;
  }
};

template <class T, class M>
constexpr JsonField<T, M> json_field(std::string_view name, M T::*member) {
  return {name, member};
}

namespace json_detail {

template <class T>
constexpr std::size_t field_count = std::tuple_size_v<std::decay_t<decltype(JsonRecord<T>::fields)>>;

template <class T, std::size_t I>
constexpr const auto& field_at() {
  return std::get<I>(JsonRecord<T>::fields);
}

// Calls f(index, field) for each field in order while it returns true; returns whether all did.
template <class T, class F>
bool each_field_while(F&& f) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (f(std::integral_constant<std::size_t, I>{}, field_at<T, I>()) && ...);
  }(std::make_index_sequence<field_count<T>>{});
}

// The entries of a record inside an object the caller has opened.
template <class T>
void write_record_entries(JsonWriter& w, const T& value) {
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              const auto& member = value.*field.member;
              if (field.omitted(member)) return;
              w.key(field.name);
              std::decay_t<decltype(field)>::codec::write(w, member);
            }(),
            ...);
      },
      JsonRecord<T>::fields);
}

template <class T>
void write_record_members(JsonWriter& w, const T& value) {
  w.begin_object();
  write_record_entries(w, value);
  w.end_object();
}

// Whether an array form longer than the record is refused as "invalid length {n}, expected {N}
// elements in sequence" (a record declaring `static constexpr bool long_arrays_in_sequence = true`,
// the neural records) rather than by the reader's own rule ("trailing characters" in text,
// "fewer elements in array" in a value tree).
template <class T>
constexpr bool long_arrays_in_sequence() {
  if constexpr (requires { JsonRecord<T>::long_arrays_in_sequence; }) {
    return JsonRecord<T>::long_arrays_in_sequence;
  } else {
    return false;
  }
}

// Whether an array form is counted before its elements are read (a record declaring
// `static constexpr bool counted_arrays = true`), so that a short array is refused as too short
// even where an element would have failed first in a place that belongs to another field.
template <class T>
constexpr bool counted_arrays() {
  if constexpr (requires { JsonRecord<T>::counted_arrays; }) {
    return JsonRecord<T>::counted_arrays;
  } else {
    return false;
  }
}

// The elements of a text array, up to `limit`, skipped; the reader is put back where it stood
// unless the array is shorter, then it is left at the closing bracket.
template <class R>
JsonStatus count_elements_up_to(R& r, std::size_t limit, std::size_t& count) {
  const auto place = r.source().mark();
  bool first = true;
  count = 0;
  while (count < limit) {
    bool more = false;
    VQ_TRY_VOID(r.has_next_element(first, more));
    if (!more) return {};
    VQ_TRY_VOID(r.skip_value());
    ++count;
  }
  r.source().rewind(place);
  return {};
}

std::string elements_in_sequence(std::size_t count);

// After the last expected element of a text array: the elements that follow are counted and
// refused as one invalid length.
template <class R>
JsonStatus refuse_extra_elements(R& r, bool& first, std::size_t expected) {
  bool more = false;
  VQ_TRY_VOID(r.has_next_element(first, more));
  if (!more) return {};
  std::size_t total = expected;
  while (more) {
    VQ_TRY_VOID(r.skip_value());
    ++total;
    VQ_TRY_VOID(r.has_next_element(first, more));
  }
  return std::unexpected(json_invalid_length(total, elements_in_sequence(expected)));
}

template <class T>
JsonStatus after_read(T& out) {
  if constexpr (requires { JsonRecord<T>::after_read(out); }) {
    return JsonRecord<T>::after_read(out);
  } else {
    return {};
  }
}

// After an object's last member: defaults and absences in field order, the first missing required
// field reported.
template <class T, std::size_t N>
JsonStatus settle_absent_fields(T& out, const std::bitset<N>& seen) {
  JsonStatus status;
  each_field_while<T>([&](auto index, const auto& field) {
    if (seen[index]) return true;
    using Field = std::decay_t<decltype(field)>;
    if constexpr (Field::has_default) {
      out.*field.member = field.make_default();
    } else if constexpr (Field::nullable) {
      out.*field.member = typename Field::member_type{};
    } else {
      status = std::unexpected(json_missing_field(field.name));
      return false;
    }
    return true;
  });
  VQ_TRY_VOID(std::move(status));
  return after_read(out);
}

// The members of an object whose opening brace is consumed; `first` false when a member before
// them was already read by the caller (an internal tag, named `reserved`: met again, it is a
// duplicate).
template <class T, class R>
JsonStatus read_record_object(R& r, T& out, bool first = true, std::string_view reserved = {}) {
  constexpr std::size_t N = field_count<T>;
  std::bitset<N> seen;
  for (;;) {
    bool more = false;
    std::string_view key;
    VQ_TRY_VOID(r.next_key(first, more, key));
    if (!more) break;
    if (!reserved.empty() && key == reserved) return std::unexpected(json_duplicate_field(reserved));
    JsonStatus status;
    const bool known = !each_field_while<T>([&](auto index, const auto& field) {
      if (key != field.name) return true;
      if (seen[index]) {
        status = std::unexpected(json_duplicate_field(field.name));
      } else {
        seen[index] = true;
        status = r.parse_colon();
        if (status) status = std::decay_t<decltype(field)>::codec::read(r, out.*field.member);
      }
      return false;
    });
    if (!known) status = r.skip_member_value();
    VQ_TRY_VOID(std::move(status));
  }
  return settle_absent_fields(out, seen);
}

template <class T, class R>
JsonStatus read_record_array(R& r, T& out, const JsonExpected& what) {
  if constexpr (counted_arrays<T>() && R::kRewindable) {
    std::size_t count = 0;
    VQ_TRY_VOID(count_elements_up_to(r, field_count<T>, count));
    if (count < field_count<T>) return std::unexpected(json_invalid_length(count, what.with_elements(field_count<T>)));
  }
  bool first = true;
  JsonStatus status;
  each_field_while<T>([&](auto index, const auto& field) {
    bool more = false;
    status = r.has_next_element(first, more);
    if (!status) return false;
    if (more) {
      status = std::decay_t<decltype(field)>::codec::read(r, out.*field.member);
      return status.has_value();
    }
    if constexpr (std::decay_t<decltype(field)>::has_default) {
      out.*field.member = field.make_default();
      return true;
    } else {
      status = std::unexpected(json_invalid_length(index, what.with_elements(field_count<T>)));
      return false;
    }
  });
  VQ_TRY_VOID(std::move(status));
  if constexpr (long_arrays_in_sequence<T>()) VQ_TRY_VOID(refuse_extra_elements(r, first, field_count<T>));
  return after_read(out);
}

// A record from text in either form; `what` names it in messages ("struct Model",
// "struct variant Node::Leaf").
template <class T, class R>
JsonStatus read_record(R& r, T& out, const JsonExpected& what) {
  return r.read_container(
      what, [&] { return read_record_array(r, out, what); }, [&] { return read_record_object(r, out); });
}

// The members of an object value, or the (key, value) pairs of an object held in text order
// (where a key may repeat); keys naming no field are skipped.
template <class T, class Members>
JsonStatus record_object_from_value(const Members& members, T& out) {
  constexpr std::size_t N = field_count<T>;
  std::bitset<N> seen;
  for (const auto& [key, member] : members) {
    JsonStatus status;
    each_field_while<T>([&](auto index, const auto& field) {
      if (key != field.name) return true;
      if (seen[index]) {
        status = std::unexpected(json_duplicate_field(field.name));
      } else {
        seen[index] = true;
        status = in_member(std::decay_t<decltype(field)>::codec::from_value(member, out.*field.member), field.name);
      }
      return false;
    });
    VQ_TRY_VOID(std::move(status));
  }
  return settle_absent_fields(out, seen);
}

// A record from a value tree. Struct-variant bodies (`is_variant_body`) accept only an object.
template <class T>
JsonStatus record_from_value(const JsonValue& v, T& out, const JsonExpected& what, bool is_variant_body) {
  if (v.is_object()) return record_object_from_value(v.as_object(), out);
  if (!v.is_array() || is_variant_body) {
    return std::unexpected(json_invalid_type(v.unexpected(), is_variant_body ? std::string("struct variant") : what.text()));
  }
  const auto& items = v.as_array();
  if constexpr (counted_arrays<T>()) {
    if (items.size() < field_count<T>) {
      return std::unexpected(json_invalid_length(items.size(), what.with_elements(field_count<T>)));
    }
  }
  JsonStatus status;
  each_field_while<T>([&](auto index, const auto& field) {
    if (index < items.size()) {
      status = in_member(std::decay_t<decltype(field)>::codec::from_value(items[index], out.*field.member), field.name);
      return status.has_value();
    }
    if constexpr (std::decay_t<decltype(field)>::has_default) {
      out.*field.member = field.make_default();
      return true;
    } else {
      status = std::unexpected(json_invalid_length(index, what.with_elements(field_count<T>)));
      return false;
    }
  });
  VQ_TRY_VOID(std::move(status));
  if (items.size() > field_count<T>) {
    if constexpr (long_arrays_in_sequence<T>()) {
      return std::unexpected(json_invalid_length(items.size(), elements_in_sequence(field_count<T>)));
    } else {
      return std::unexpected(json_invalid_length(items.size(), "fewer elements in array"));
    }
  }
  return after_read(out);
}

}  // namespace json_detail

// The codec derived from a record's table. A type whose Part needs special rules specialises
// JsonCodec<T> by hand and may reuse this one for the parts that follow the table.
//
// Its reader and writer are defined out of the class, so not inline: a record whose header
// declares VQ_JSON_EXTERN_RECORD takes them from the one unit that declares VQ_JSON_INSTANTIATE_RECORD
// instead of compiling them again in every unit that reads or writes it.
template <class T>
struct JsonRecordCodec {
  using value_type = T;
  static JsonExpected what() { return {"struct ", JsonRecord<T>::name}; }
  static void write(JsonWriter& w, const T& value);
  template <class R>
  static JsonStatus read(R& r, T& out);
  static JsonStatus from_value(const JsonValue& v, T& out);
};

template <class T>
void JsonRecordCodec<T>::write(JsonWriter& w, const T& value) {
  json_detail::write_record_members(w, value);
}
template <class T>
template <class R>
JsonStatus JsonRecordCodec<T>::read(R& r, T& out) {
  return json_detail::read_record(r, out, what());
}
template <class T>
JsonStatus JsonRecordCodec<T>::from_value(const JsonValue& v, T& out) {
  return json_detail::record_from_value(v, out, what(), false);
}

template <class T>
  requires JsonDeclaredRecord<T>
struct JsonCodec<T> : JsonRecordCodec<T> {};

// A fixed-size tuple whose longer arrays are refused as "invalid length {n}, expected {N}
// elements in sequence" (the neural records' rule); shorter ones and other values as the tuple
// codec refuses them.
template <class T>
struct JsonSequenceTupleCodec {
  using value_type = T;
  static constexpr std::size_t N = std::tuple_size_v<T>;
  static void write(JsonWriter& w, const T& value) { JsonCodec<T>::write(w, value); }
  template <class R>
  static JsonStatus read(R& r, T& out) {
    return r.read_container(
        expected(),
        [&]() -> JsonStatus {
          bool first = true;
          JsonStatus status;
          [&]<std::size_t... I>(std::index_sequence<I...>) {
            (void)(([&] {
               bool more = false;
               status = r.has_next_element(first, more);
               if (status && !more) status = std::unexpected(json_invalid_length(I, expected()));
               if (status) status = JsonCodec<std::tuple_element_t<I, T>>::read(r, std::get<I>(out));
               return status.has_value();
             }()) && ...);
          }(std::make_index_sequence<N>{});
          VQ_TRY_VOID(std::move(status));
          return json_detail::refuse_extra_elements(r, first, N);
        },
        nullptr);
  }
  static JsonStatus from_value(const JsonValue& v, T& out) {
    if (v.is_array() && v.as_array().size() > N) {
      const auto& items = v.as_array();
      VQ_TRY_VOID(JsonCodec<T>::from_value(JsonValue(JsonValue::Array(items.begin(), items.begin() + N)), out));
      return std::unexpected(json_invalid_length(items.size(), json_detail::elements_in_sequence(N)));
    }
    return JsonCodec<T>::from_value(v, out);
  }

 private:
  static std::string_view expected() {
    static const std::string text = "a tuple of size " + std::to_string(N);
    return text;
  }
};

// ---- enumerations

// One name of an `enum class` value.
template <class E>
struct JsonVariantName {
  std::string_view name;
  E value;
};
template <class E>
constexpr JsonVariantName<E> json_variant_name(std::string_view name, E value) {
  return {name, value};
}

// The variants of a std::variant enumeration, each naming its alternative.
enum class JsonVariantKind { Unit, Newtype, Struct };
template <class Alt, JsonVariantKind K, class Codec = void>
struct JsonVariant {
  using alternative = Alt;
  using codec = Codec;  // the carried value's codec (newtype variants)
  static constexpr JsonVariantKind kind = K;
  std::string_view name;
};
template <class Alt>
constexpr JsonVariant<Alt, JsonVariantKind::Unit> json_unit_variant(std::string_view name) {
  return {name};
}
template <class Alt, class Codec = JsonCodec<Alt>>
constexpr JsonVariant<Alt, JsonVariantKind::Newtype, Codec> json_newtype_variant(std::string_view name) {
  return {name};
}
template <class Alt>
constexpr JsonVariant<Alt, JsonVariantKind::Struct> json_struct_variant(std::string_view name) {
  return {name};
}

namespace json_detail {

template <class... A>
std::variant<A...>& as_variant(std::variant<A...>& v) {
  return v;
}
template <class... A>
const std::variant<A...>& as_variant(const std::variant<A...>& v) {
  return v;
}

// The std::variant of an enumeration: the type itself (or its std::variant base), or what its
// declaration's `get` returns.
template <class T>
decltype(auto) variant_of(T& value) {
  if constexpr (requires { JsonEnum<std::remove_const_t<T>>::get(value); }) {
    return JsonEnum<std::remove_const_t<T>>::get(value);
  } else {
    return as_variant(value);
  }
}

template <class T>
constexpr auto variant_names() {
  if constexpr (std::is_enum_v<T>) {
    constexpr auto& table = JsonEnum<T>::variants;
    std::array<std::string_view, std::size(table)> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = table[i].name;
    return names;
  } else {
    return std::apply([](const auto&... v) { return std::array<std::string_view, sizeof...(v)>{v.name...}; },
                      JsonEnum<T>::variants);
  }
}

template <class T>
inline constexpr auto variant_names_v = variant_names<T>();

template <class T>
int find_variant(std::string_view name) {
  const auto& names = variant_names_v<T>;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

template <class T>
JsonError unknown_variant(std::string_view name) {
  return json_unknown_variant(name, variant_names_v<T>);
}

inline JsonError unit_variant_where(JsonVariantKind kind) {
  return json_invalid_type(JsonUnexpected::unit_variant(),
                           kind == JsonVariantKind::Struct ? "struct variant" : "newtype variant");
}

// Calls f(variant) with the variant declaration at `index`.
template <class T, class F>
decltype(auto) with_variant(std::size_t index, F&& f) {
  using Result = decltype(f(std::get<0>(JsonEnum<T>::variants)));
  constexpr std::size_t N = std::tuple_size_v<std::decay_t<decltype(JsonEnum<T>::variants)>>;
  if constexpr (std::is_void_v<Result>) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((index == I && (f(std::get<I>(JsonEnum<T>::variants)), true)) || ...);
    }(std::make_index_sequence<N>{});
  } else {
    Result result{};
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((index == I && (result = f(std::get<I>(JsonEnum<T>::variants)), true)) || ...);
    }(std::make_index_sequence<N>{});
    return result;
  }
}

template <class T>
JsonVariantKind kind_of_variant(std::size_t index) {
  if constexpr (std::is_enum_v<T>) {
    return JsonVariantKind::Unit;
  } else {
    return with_variant<T>(index, [](const auto& v) { return std::decay_t<decltype(v)>::kind; });
  }
}

template <class T>
void set_unit_variant(T& out, std::size_t index) {
  if constexpr (std::is_enum_v<T>) {
    out = JsonEnum<T>::variants[index].value;
  } else {
    with_variant<T>(index, [&](const auto& v) {
      using V = std::decay_t<decltype(v)>;
      if constexpr (V::kind == JsonVariantKind::Unit) variant_of(out).template emplace<typename V::alternative>();
    });
  }
}

template <class T>
JsonExpected struct_variant_what(std::string_view variant) {
  return {"struct variant ", JsonEnum<T>::name, "::", variant};
}

// The data after the key of the one-member object form.
template <class T, class R>
JsonStatus read_variant_data(R& r, T& out, std::size_t index) {
  if constexpr (std::is_enum_v<T>) {
    VQ_TRY_VOID(r.read_unit());
    out = JsonEnum<T>::variants[index].value;
    return {};
  } else {
    return with_variant<T>(index, [&](const auto& v) -> JsonStatus {
      using V = std::decay_t<decltype(v)>;
      using Alt = typename V::alternative;
      if constexpr (V::kind == JsonVariantKind::Unit) {
        VQ_TRY_VOID(r.read_unit());
        variant_of(out).template emplace<Alt>();
        return {};
      } else if constexpr (V::kind == JsonVariantKind::Newtype) {
        return V::codec::read(r, variant_of(out).template emplace<Alt>());
      } else {
        return read_record(r, variant_of(out).template emplace<Alt>(), struct_variant_what<T>(v.name));
      }
    });
  }
}

template <class T, class R>
JsonStatus read_variant_object(R& r, T& out) {
  const int c = r.skip_whitespace();
  if (c < 0) return std::unexpected(r.peek_error("EOF while parsing an object"));
  if (c == '}') return std::unexpected(r.peek_error("expected value"));
  if (c != '"') return std::unexpected(r.peek_error("key must be a string"));
  r.eat();
  std::string_view name;
  VQ_TRY_VOID(r.parse_string(name));
  const int index = find_variant<T>(name);
  if (index < 0) return std::unexpected(r.fix(unknown_variant<T>(name)));
  VQ_TRY_VOID(r.parse_colon());
  return read_variant_data(r, out, static_cast<std::size_t>(index));
}

// An enumeration from text: the name as a string, or a one-member object holding the data (null
// for a variant without data).
template <class T, class R>
JsonStatus read_enumeration(R& r, T& out) {
  int c = r.skip_whitespace();
  if (c < 0) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (c == '"') {
    r.eat();
    std::string_view name;
    VQ_TRY_VOID(r.parse_string(name));
    const int index = find_variant<T>(name);
    if (index < 0) return std::unexpected(r.fix(unknown_variant<T>(name)));
    const JsonVariantKind kind = kind_of_variant<T>(static_cast<std::size_t>(index));
    if (kind != JsonVariantKind::Unit) return std::unexpected(unit_variant_where(kind));
    set_unit_variant(out, static_cast<std::size_t>(index));
    return {};
  }
  if (c != '{') return std::unexpected(r.peek_error("expected value"));
  VQ_TRY_VOID(r.enter());
  r.eat();
  JsonStatus status = read_variant_object(r, out);
  r.leave();
  VQ_TRY_VOID(std::move(status));
  c = r.skip_whitespace();
  if (c == '}') {
    r.eat();
    return {};
  }
  return std::unexpected(r.error(c < 0 ? "EOF while parsing an object" : "expected value"));
}

template <class T>
JsonStatus variant_data_from_value(const JsonValue& data, T& out, std::size_t index) {
  if constexpr (std::is_enum_v<T>) {
    if (!data.is_null()) return std::unexpected(json_invalid_type(data.unexpected(), "unit"));
    out = JsonEnum<T>::variants[index].value;
    return {};
  } else {
    return with_variant<T>(index, [&](const auto& v) -> JsonStatus {
      using V = std::decay_t<decltype(v)>;
      using Alt = typename V::alternative;
      if constexpr (V::kind == JsonVariantKind::Unit) {
        if (!data.is_null()) return std::unexpected(json_invalid_type(data.unexpected(), "unit"));
        variant_of(out).template emplace<Alt>();
        return {};
      } else if constexpr (V::kind == JsonVariantKind::Newtype) {
        return V::codec::from_value(data, variant_of(out).template emplace<Alt>());
      } else {
        return record_from_value(data, variant_of(out).template emplace<Alt>(), struct_variant_what<T>(v.name), true);
      }
    });
  }
}

template <class T>
JsonStatus enumeration_from_value(const JsonValue& v, T& out) {
  if (v.is_string()) {
    const int index = find_variant<T>(v.as_string());
    if (index < 0) return std::unexpected(unknown_variant<T>(v.as_string()));
    const JsonVariantKind kind = kind_of_variant<T>(static_cast<std::size_t>(index));
    if (kind != JsonVariantKind::Unit) return std::unexpected(unit_variant_where(kind));
    set_unit_variant(out, static_cast<std::size_t>(index));
    return {};
  }
  if (!v.is_object()) return std::unexpected(json_invalid_type(v.unexpected(), "string or map"));
  const auto& members = v.as_object();
  if (members.size() != 1) {
    return std::unexpected(json_invalid_value(JsonUnexpected::map(), "map with a single key"));
  }
  const auto& [name, data] = *members.begin();
  const int index = find_variant<T>(name);
  if (index < 0) return std::unexpected(unknown_variant<T>(name));
  return in_member(variant_data_from_value(data, out, static_cast<std::size_t>(index)), name);
}

template <class T>
void write_enumeration(JsonWriter& w, const T& value) {
  if constexpr (std::is_enum_v<T>) {
    for (const auto& v : JsonEnum<T>::variants) {
      if (v.value == value) {
        w.string_value(v.name);
        return;
      }
    }
    fault("JSON writer: {} value {} has no name", JsonEnum<T>::name, static_cast<long long>(value));
  } else {
    const auto& held = variant_of(value);
    // The first declaration of the held alternative names it (later ones are second names).
    const bool written = std::apply(
        [&](const auto&... v) {
          return ([&](const auto& variant) {
            using V = std::decay_t<decltype(variant)>;
            using Alt = typename V::alternative;
            if (!std::holds_alternative<Alt>(held)) return false;
            if constexpr (V::kind == JsonVariantKind::Unit) {
              w.string_value(variant.name);
            } else {
              w.begin_object();
              w.key(variant.name);
              if constexpr (V::kind == JsonVariantKind::Newtype) {
                V::codec::write(w, std::get<Alt>(held));
              } else {
                write_record_members(w, std::get<Alt>(held));
              }
              w.end_object();
            }
            return true;
          }(v) || ...);
        },
        JsonEnum<T>::variants);
    VQ_ASSERT(written, "JSON writer: {} holds an undeclared alternative", JsonEnum<T>::name);
  }
}

// ---- enumerations tagged inside the object: {"<tag>": "<variant>", fields of the variant...}

template <class T>
JsonExpected tagged_what() {
  return {"internally tagged enum ", JsonEnum<T>::name};
}

inline constexpr std::string_view kVariantIdentifier = "variant identifier";

template <class T>
void write_tagged_enumeration(JsonWriter& w, const T& value) {
  const auto& held = variant_of(value);
  const bool written = std::apply(
      [&](const auto&... v) {
        return ([&](const auto& variant) {
          using Alt = typename std::decay_t<decltype(variant)>::alternative;
          if (!std::holds_alternative<Alt>(held)) return false;
          w.begin_object();
          w.key(JsonEnum<T>::tag);
          w.string_value(variant.name);
          write_record_entries(w, std::get<Alt>(held));
          w.end_object();
          return true;
        }(v) || ...);
      },
      JsonEnum<T>::variants);
  VQ_ASSERT(written, "JSON writer: {} holds an undeclared alternative", JsonEnum<T>::name);
}

// The variant named `name` made the held alternative and filled by `fill(alternative)`.
template <class T, class Fill>
JsonStatus fill_tagged_variant(std::string_view name, T& out, Fill&& fill) {
  const int index = find_variant<T>(name);
  if (index < 0) return std::unexpected(unknown_variant<T>(name));
  return with_variant<T>(static_cast<std::size_t>(index), [&](const auto& v) -> JsonStatus {
    using V = std::decay_t<decltype(v)>;
    static_assert(V::kind == JsonVariantKind::Struct, "a tagged enumeration has struct variants only");
    return fill(variant_of(out).template emplace<typename V::alternative>());
  });
}

template <class T, class Members>
JsonStatus tagged_from_members(const Members& members, T& out) {
  const JsonValue* tag = nullptr;
  for (const auto& [key, member] : members) {
    if (key == JsonEnum<T>::tag) {
      tag = &member;
      break;
    }
  }
  if (tag == nullptr) return std::unexpected(json_missing_field(JsonEnum<T>::tag));
  if (!tag->is_string()) return std::unexpected(json_invalid_type(tag->unexpected(), kVariantIdentifier));
  return fill_tagged_variant(tag->as_string(), out, [&](auto& alternative) {
    return record_object_from_value(members, alternative);
  });
}

// The array form: the tag, then the variant record's array form (the tag element not counted).
template <class T>
JsonStatus tagged_from_array(std::string_view name, const JsonValue& rest, T& out) {
  return fill_tagged_variant(name, out, [&](auto& alternative) {
    using Alt = std::decay_t<decltype(alternative)>;
    return record_from_value(rest, alternative, JsonRecordCodec<Alt>::what(), false);
  });
}

// The tag is looked up wherever it stands; a second tag is a duplicate. Standing first, as
// written, the rest is read straight into the variant; otherwise the members are held as values
// until the tag is found, and a failure in them takes the place of the closing brace. An array
// holds the tag first and the variant's fields after it.
template <class T, class R>
JsonStatus read_tagged_enumeration(R& r, T& out) {
  constexpr std::string_view tag = JsonEnum<T>::tag;
  return r.read_container(
      tagged_what<T>(),
      [&]() -> JsonStatus {
        bool first = true;
        bool more = false;
        VQ_TRY_VOID(r.has_next_element(first, more));
        if (!more) return std::unexpected(json_missing_field(tag));
        std::string_view view;
        VQ_TRY_VOID(r.read_string_view(view, kVariantIdentifier));
        const std::string name(view);
        if (find_variant<T>(name) < 0) return std::unexpected(unknown_variant<T>(name));
        JsonValue::Array rest;
        for (;;) {
          VQ_TRY_VOID(r.has_next_element(first, more));
          if (!more) break;
          VQ_TRY_VOID(JsonCodec<JsonValue>::read(r, rest.emplace_back()));
        }
        return tagged_from_array(name, JsonValue(std::move(rest)), out);
      },
      [&]() -> JsonStatus {
        bool first = true;
        bool more = false;
        std::string_view key;
        VQ_TRY_VOID(r.next_key(first, more, key));
        if (more && key == tag) {
          VQ_TRY_VOID(r.parse_colon());
          std::string_view name;
          VQ_TRY_VOID(r.read_string_view(name, kVariantIdentifier));
          return fill_tagged_variant(name, out,
                                     [&](auto& alternative) { return read_record_object(r, alternative, false, tag); });
        }
        std::vector<std::pair<std::string, JsonValue>> members;
        bool tag_seen = false;
        while (more) {
          if (key == tag) {
            if (tag_seen) return std::unexpected(json_duplicate_field(tag));
            tag_seen = true;
          }
          auto& member = members.emplace_back(std::string(key), JsonValue());
          VQ_TRY_VOID(r.parse_colon());
          VQ_TRY_VOID(JsonCodec<JsonValue>::read(r, member.second));
          VQ_TRY_VOID(r.next_key(first, more, key));
        }
        return tagged_from_members(members, out);
      });
}

template <class T>
JsonStatus tagged_enumeration_from_value(const JsonValue& v, T& out) {
  if (v.is_array()) {
    const auto& items = v.as_array();
    if (items.empty()) return std::unexpected(json_missing_field(JsonEnum<T>::tag));
    if (!items[0].is_string()) return std::unexpected(json_invalid_type(items[0].unexpected(), kVariantIdentifier));
    return tagged_from_array(items[0].as_string(), JsonValue(JsonValue::Array(items.begin() + 1, items.end())), out);
  }
  if (!v.is_object()) return std::unexpected(json_invalid_type(v.unexpected(), tagged_what<T>().text()));
  return tagged_from_members(v.as_object(), out);
}

}  // namespace json_detail

template <class T>
concept JsonTaggedEnum = requires { JsonEnum<T>::tag; };

// The codec derived from an enumeration's table; a table with a `tag` writes each variant as one
// object led by the tag entry.
// Defined out of the class like the record codec (VQ_JSON_EXTERN_ENUM, VQ_JSON_INSTANTIATE_ENUM).
template <class T>
struct JsonEnumCodec {
  using value_type = T;
  static void write(JsonWriter& w, const T& value);
  template <class R>
  static JsonStatus read(R& r, T& out);
  static JsonStatus from_value(const JsonValue& v, T& out);
};

template <class T>
void JsonEnumCodec<T>::write(JsonWriter& w, const T& value) {
  if constexpr (JsonTaggedEnum<T>) {
    json_detail::write_tagged_enumeration(w, value);
  } else {
    json_detail::write_enumeration(w, value);
  }
}
template <class T>
template <class R>
JsonStatus JsonEnumCodec<T>::read(R& r, T& out) {
  if constexpr (JsonTaggedEnum<T>) {
    return json_detail::read_tagged_enumeration(r, out);
  } else {
    return json_detail::read_enumeration(r, out);
  }
}
template <class T>
JsonStatus JsonEnumCodec<T>::from_value(const JsonValue& v, T& out) {
  if constexpr (JsonTaggedEnum<T>) {
    return json_detail::tagged_enumeration_from_value(v, out);
  } else {
    return json_detail::enumeration_from_value(v, out);
  }
}

template <class T>
  requires JsonDeclaredEnum<T>
struct JsonCodec<T> : JsonEnumCodec<T> {};

}  // namespace velquarion

// In the header after a table, inside namespace velquarion: every unit calls the codec made once
// by the matching VQ_JSON_INSTANTIATE_* in one .cpp of the record's library (its writer, its
// value-tree reader and its readers of text and of a file stream).
#define VQ_JSON_CODEC_INSTANCES_(prefix, Codec, T)                                       \
  prefix template struct Codec<T>;                                                       \
  prefix template JsonStatus Codec<T>::read(JsonReader<JsonTextSource>&, T&);            \
  prefix template JsonStatus Codec<T>::read(JsonReader<JsonStreamSource>&, T&)
#define VQ_JSON_EXTERN_RECORD(T) VQ_JSON_CODEC_INSTANCES_(extern, JsonRecordCodec, T)
#define VQ_JSON_EXTERN_ENUM(T) VQ_JSON_CODEC_INSTANCES_(extern, JsonEnumCodec, T)
#define VQ_JSON_INSTANTIATE_RECORD(T) VQ_JSON_CODEC_INSTANCES_(, JsonRecordCodec, T)
#define VQ_JSON_INSTANTIATE_ENUM(T) VQ_JSON_CODEC_INSTANCES_(, JsonEnumCodec, T)
