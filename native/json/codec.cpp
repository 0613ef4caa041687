// The codecs made once for every unit (json/codec.h): the value tree's reader and whole-document
// parse, the scalars' value-tree readers, the common lists, maps and optional values, and the
// record readers' shared message text.
#include "json/codec.h"

#include "json/json.h"

namespace velquarion {

// Builds the JSON value tree from text and turns its nodes back into scalars. read_value_tree
// picks a case from the next character, and arrays and objects re-enter it through their element
// codecs, so the kUniqueKeys flag has to be passed on at each nesting level. Documents that refuse
// repeated keys enter through UniqueKeyDocument, which fixes the flag to true; plain ones enter
// through JsonCodec<JsonValue>. The first failure ends the read and travels outward as a
// JsonStatus.
JsonStatus JsonCodec<bool>::from_value(const JsonValue& v, bool& out) {
  if (!v.is_bool()) return std::unexpected(json_invalid_type(v.unexpected(), "a boolean"));
  out = v.as_bool();
  return {};
}

JsonStatus JsonCodec<double>::from_value(const JsonValue& v, double& out) {
  if (!v.is_number()) return std::unexpected(json_invalid_type(v.unexpected(), "f64"));
  out = v.as_f64();
  return {};
}

// The number is narrowed from the tree's 64-bit value, so digits beyond float precision are lost
// without an error.
JsonStatus JsonCodec<float>::from_value(const JsonValue& v, float& out) {
  if (!v.is_number()) return std::unexpected(json_invalid_type(v.unexpected(), "f32"));
  out = static_cast<float>(v.as_f64());
  return {};
}

JsonStatus JsonCodec<std::string>::from_value(const JsonValue& v, std::string& out) {
  if (!v.is_string()) return std::unexpected(json_invalid_type(v.unexpected(), "a string"));
  out = v.as_string();
  return {};
}

JsonStatus JsonCodec<JsonValue>::from_value(const JsonValue& v, JsonValue& out) {
  out = v;
  return {};
}

namespace {

// Declared ahead because the two unique-key helpers below call it and its definition calls them.
template <bool kUniqueKeys, class R>
JsonStatus read_value_tree(R& r, JsonValue& out);

// The element codec of the trees whose objects may not repeat a key.
struct UniqueKeyValueCodec {
  using value_type = JsonValue;
  template <class R>
  static JsonStatus read(R& r, JsonValue& out) {
    return read_value_tree<true>(r, out);
  }
};

template <class R>
JsonStatus read_unique_key_members(R& r, JsonValue::Object& out) {
  return r.read_container(std::string_view("a map"), nullptr, [&]() -> JsonStatus {
    bool first = true;
    for (;;) {
      bool more = false;
      std::string_view key;
      VQ_TRY_VOID(r.next_key(first, more, key));
      if (!more) return {};
      // The key goes in before its value is read, so {"a":1,"a":2} fails at the second "a", before
      // its colon. The view is copied because the map must own its keys.
      auto [member, inserted] = out.try_emplace(std::string(key));
      if (!inserted) return std::unexpected(json_duplicate_field(member->first));
      VQ_TRY_VOID(r.parse_colon());
      VQ_TRY_VOID(read_value_tree<true>(r, member->second));
    }
  });
}

template <bool kUniqueKeys, class R>
JsonStatus read_value_tree(R& r, JsonValue& out) {
  // The character is only looked at here; the cases that consume it call eat() themselves, and a
  // negative result means the input has ended.
  const int c = r.skip_whitespace();
  if (c < 0) return std::unexpected(r.peek_error("EOF while parsing a value"));
  switch (c) {
    case 'n':
      r.eat();
      VQ_TRY_VOID(r.parse_ident("ull"));
      out = JsonValue();
      return {};
    case 't':
    case 'f':
      r.eat();
      VQ_TRY_VOID(r.parse_ident(c == 't' ? "rue" : "alse"));
      out = JsonValue(c == 't');
      return {};
    case '"': {
      r.eat();
      std::string_view text;
      VQ_TRY_VOID(r.parse_string(text));
      out = JsonValue(text);
      return {};
    }
    case '[': {
      // The element codec carries the flag down: plain JsonCodec<JsonValue> here would let objects
      // inside an array repeat keys.
      JsonValue::Array items;
      using Element = std::conditional_t<kUniqueKeys, UniqueKeyValueCodec, JsonCodec<JsonValue>>;
      VQ_TRY_VOID(JsonListCodec<Element>::read(r, items));
      out = JsonValue(std::move(items));
      return {};
    }
    case '{': {
      JsonValue::Object members;
      if constexpr (kUniqueKeys) {
        VQ_TRY_VOID(read_unique_key_members(r, members));
      } else {
        VQ_TRY_VOID((JsonMapCodec<JsonValue::Object, JsonCodec<JsonValue>>::read(r, members)));
      }
      out = JsonValue(std::move(members));
      return {};
    }
    default:
      break;
  }
  // Nothing has been eaten yet, so read_number still sees the minus sign or first digit.
  if (c != '-' && !json_detail::is_digit(c)) return std::unexpected(r.peek_error("expected value"));
  JsonNumber number;
  VQ_TRY_VOID(r.read_number(number));
  // The kind is kept because integer codecs reading from the tree refuse a Float.
  switch (number.kind) {
    case JsonNumber::Kind::Unsigned: out = JsonValue(number.unsigned_value); break;
    case JsonNumber::Kind::Signed: out = JsonValue::negative(number.signed_value); break;
    case JsonNumber::Kind::Float: out = JsonValue(number.float_value); break;
  }
  return {};
}

// A whole document read through the unique-key tree reader.
struct UniqueKeyDocument {
  JsonValue value;
};

}  // namespace

// A codec is chosen by type, and JsonCodec<JsonValue> already keeps the later of repeated keys, so
// the stricter rule needs its own wrapper type.
template <>
struct JsonCodec<UniqueKeyDocument> {
  template <class R>
  static JsonStatus read(R& r, UniqueKeyDocument& out) {
    return read_value_tree<true>(r, out.value);
  }
};

template <class R>
JsonStatus JsonCodec<JsonValue>::read(R& r, JsonValue& out) {
  return read_value_tree<false>(r, out);
}

// The empty prefix turns the header's extern declarations into the actual instances, so this must
// follow the definition of JsonCodec<JsonValue>::read.
VQ_JSON_COMMON_CODECS_();

std::expected<JsonValue, JsonError> parse_json(std::string_view text) { return read_json<JsonValue>(text); }
std::expected<JsonValue, JsonError> parse_json_file(const std::filesystem::path& path) {
  return read_json_file<JsonValue>(path);
}
std::expected<JsonValue, JsonError> parse_json_file_unique_keys(const std::filesystem::path& path) {
  auto document = VQ_TRY(read_json_file<UniqueKeyDocument>(path));
  // The explicit move is needed: a returned member is not moved implicitly, and the whole tree
  // would be copied.
  return std::move(document.value);
}

namespace json_detail {
std::string elements_in_sequence(std::size_t count) { return std::to_string(count) + " elements in sequence"; }
}  // namespace json_detail

}  // namespace velquarion
