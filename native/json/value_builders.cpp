// The shared list and map conversions to JSON values.
#include "json/value_builders.h"

#include <cmath>

#include "common/interrupt.h"

namespace velquarion {
namespace {

// Once per this many entries a builder looks for a stop; a stopped call's value is cut short, and
// the call fails on its way out (python/gil.h), so no cut value is kept.
constexpr std::size_t kEntriesPerLook = 1024;
// True only at indexes 1023, 2047 and so on, and only if `check_interrupt` returns false there.
// The modulo test comes first, so a list of 1023 entries or fewer never makes the call.
bool stopped_at(std::size_t index) { return index % kEntriesPerLook == kEntriesPerLook - 1 && !check_interrupt(); }

template <class Map, class Convert>
JsonValue object_of(const Map& values, Convert&& convert) {
  // Starting from an object rather than a default value matters twice: `set` requires one, and an
  // empty map comes out as an empty object instead of null.
  JsonValue out = JsonValue::object();
  std::size_t index = 0;
  for (const auto& [key, value] : values) {
    // The look comes before the conversion, so a stop at index 1023 leaves the 1023 entries
    // already added and returns them as a normal object.
    if (stopped_at(index++)) break;
    out.set(std::string(key), convert(value));
  }
  return out;
}

template <class T, class Convert>
JsonValue array_of(std::span<const T> values, Convert&& convert) {
  JsonValue::Array out;
  // Reserving the full length means the array never reallocates while it fills; a stop merely
  // leaves it shorter.
  out.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (stopped_at(i)) break;
    out.push_back(convert(values[i]));
  }
  return JsonValue(std::move(out));
}

// A named function, because an overloaded constructor cannot itself be passed as `convert`.
JsonValue text_value(const std::string& text) { return JsonValue(text); }

}  // namespace

// nullptr picks the nullptr_t constructor, not the const char* one, so NaN and both infinities
// become Null.
JsonValue json_value_from_f64(double value) { return std::isfinite(value) ? JsonValue(value) : JsonValue(nullptr); }

JsonValue json_value_deep_copy(const JsonValue& value) {
  using Kind = JsonValue::Kind;
  switch (value.kind()) {
    case Kind::Float: return json_value_from_f64(value.as_float());
    // The integer constructor chooses the kind again by sign: a Signed 5, which `negative(5)` can
    // make, becomes Unsigned 5, while -5 stays Signed.
    case Kind::Signed: return JsonValue(value.as_signed());
    // Arrays and objects recurse through the shared builders, so the number rules reach every
    // depth, and the call stack grows with the nesting.
    case Kind::Array: return json_value_from_value_vec(value.as_array());
    case Kind::Object: return object_of(value.as_object(), json_value_deep_copy);
    // Null, bool, unsigned and string values need no adjusting, so the plain copy is enough.
    default: return value;
  }
}

JsonValue json_value_from_value_vec(std::span<const JsonValue> values) { return array_of(values, json_value_deep_copy); }

JsonValue json_value_from_f64_slice(std::span<const double> values) { return array_of(values, json_value_from_f64); }

JsonValue json_value_from_text_list(std::span<const std::string> values) { return array_of(values, text_value); }

JsonValue json_value_from_u64_list(std::span<const std::uint64_t> values) {
  return array_of(values, [](std::uint64_t v) { return JsonValue(v); });
}

JsonValue json_value_from_i32_list(std::span<const std::int32_t> values) {
  // The sign decides the kind of each element: -3 is held as Signed and 3 as Unsigned, so one list
  // can mix the two.
  return array_of(values, [](std::int32_t v) { return JsonValue(v); });
}

JsonValue json_value_from_f64_rows(std::span<const std::vector<double>> rows) {
  // Each row is converted on its own, so rows may differ in length and an empty row stays as an
  // empty array.
  return array_of(rows, [](const std::vector<double>& row) { return json_value_from_f64_slice(row); });
}

JsonValue json_value_from_period_order(const std::pair<double, std::uint64_t>& period_order) {
  JsonValue::Array out;
  out.reserve(2);
  out.push_back(json_value_from_f64(period_order.first));
  // The order is built in place as an Unsigned and keeps its exact value, unlike the period, which
  // is a float: (NaN, 3) gives [null, 3].
  out.emplace_back(period_order.second);
  return JsonValue(std::move(out));
}

JsonValue json_value_from_index_f64_map(const std::map<std::uint64_t, double>& values) {
  JsonValue out = JsonValue::object();
  // The loop is written out because `object_of` makes its keys with `std::string(key)`, which does
  // not accept an integer. Distinct integers have distinct decimal texts, so no entry replaces
  // another.
  for (const auto& [index, value] : values) out.set(std::to_string(index), json_value_from_f64(value));
  return out;
}

JsonValue json_value_from_text_f64_map(const std::map<std::string, double>& values) {
  return object_of(values, json_value_from_f64);
}

JsonValue json_value_from_text_u64_map(const std::map<std::string, std::uint64_t>& values) {
  return object_of(values, [](std::uint64_t v) { return JsonValue(v); });
}

JsonValue json_value_from_text_text_map(const std::map<std::string, std::string>& values) {
  return object_of(values, text_value);
}

JsonValue json_value_from_text_optional_text_map(const std::map<std::string, std::optional<std::string>>& values) {
  // A key without a text is kept with a null value, not dropped, so the object has the same keys
  // as the map.
  return object_of(values, [](const std::optional<std::string>& v) { return v ? JsonValue(*v) : JsonValue(nullptr); });
}

JsonValue json_value_from_text_i8_map(const std::map<std::string, std::int8_t>& values) {
  // The constructor still sorts by sign after widening: -1 becomes Signed, 0 and 1 Unsigned.
  return object_of(values, [](std::int8_t v) { return JsonValue(static_cast<std::int64_t>(v)); });
}

JsonValue json_value_from_text_f64_list_map(const std::map<std::string, std::vector<double>>& values) {
  return object_of(values, [](const std::vector<double>& v) { return json_value_from_f64_slice(v); });
}

JsonValue json_value_from_text_f64_rows_map(const std::map<std::string, std::vector<std::vector<double>>>& values) {
  return object_of(values, [](const std::vector<std::vector<double>>& v) { return json_value_from_f64_rows(v); });
}

JsonValue json_value_from_text_list_map(const std::map<std::string, std::vector<std::string>>& values) {
  return object_of(values, [](const std::vector<std::string>& v) { return json_value_from_text_list(v); });
}

JsonValue json_value_from_text_i32_list_map(const std::map<std::string, std::vector<std::int32_t>>& values) {
  return object_of(values, [](const std::vector<std::int32_t>& v) { return json_value_from_i32_list(v); });
}

JsonValue json_value_from_text_value_list_map(const std::map<std::string, std::vector<JsonValue>>& values) {
  // The held values are deep-copied, so their numbers are normalized too, not merely carried over.
  return object_of(values, [](const std::vector<JsonValue>& v) { return json_value_from_value_vec(v); });
}

JsonValue json_value_from_text_period_order_map(
    const std::map<std::string, std::pair<double, std::uint64_t>>& values) {
  return object_of(values, json_value_from_period_order);
}

JsonValue json_value_from_nested_text_f64_map(const std::map<std::string, std::map<std::string, double>>& values) {
  // Inner and outer maps count their entries separately: with 2000 inner maps of 10 entries, the
  // one look for a stop is the outer one, at index 1023.
  return object_of(values, json_value_from_text_f64_map);
}

JsonValue json_value_from_nested_f64_list_map(
    const std::map<std::string, std::map<std::string, std::vector<double>>>& values) {
  return object_of(values, json_value_from_text_f64_list_map);
}

JsonValue json_value_from_nested_index_f64_map(const std::map<std::string, std::map<std::uint64_t, double>>& values) {
  // Inner keys change order on the way: indexes 2 and 10 come out as "10", then "2".
  return object_of(values, json_value_from_index_f64_map);
}

}  // namespace velquarion
