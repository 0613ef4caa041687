// The JSON reader: a pull cursor over a file stream or over in-memory text, with the syntax rules,
// the messages and the positions of every record reader of the library. Codecs (json/codec.h,
// json/record.h) read typed values through it; hand-written readers use its token operations.
//
// Positions. The line counts from 1 and the column is the number of bytes of that line read so
// far. The stream source counts a byte it has only looked at as read; the text source does not,
// so an error raised while a byte is held in look-ahead shows a column one lower on text.
// Errors made without a position (type, length and field errors) take the place where the
// enclosing typed read stopped (`fix`).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/numbers.h"
#include "json/error.h"

namespace velquarion {

struct JsonPosition {
  std::size_t line;
  std::size_t column;
};

// A number as the reader holds it: an integer without minus sign that fits 64 bits, a negative
// integer that fits 64 signed bits, or a float (fraction, exponent, -0, or an integer beyond both).
struct JsonNumber {
  enum class Kind { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0.0;

  JsonUnexpected unexpected() const {
    switch (kind) {
      case Kind::Unsigned: return JsonUnexpected::of_unsigned(unsigned_value);
      case Kind::Signed: return JsonUnexpected::of_signed(signed_value);
      case Kind::Float: break;
    }
    return JsonUnexpected::of_float(float_value);
  }
};

namespace json_detail {

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_space(int c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_valid_utf8(std::string_view text);
void append_code_point(std::string& out, std::uint32_t code_point);

// The escape after a backslash (already consumed), appended to `out` decoded; `decode` false only
// checks it (values skipped under unknown keys).
template <class Source>
JsonStatus parse_escape(Source& source, std::string& out, bool decode) {
  auto hex4 = [&](std::uint32_t& value) -> JsonStatus {
    value = 0;
    bool valid = true;
    for (int i = 0; i < 4; ++i) {
      const int c = source.next();
      if (c < 0) return std::unexpected(source.error("EOF while parsing a string"));
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) valid = false;
      value = value * 16 + static_cast<std::uint32_t>(std::max(digit, 0));
    }
    if (!valid) return std::unexpected(source.error("invalid escape"));
    return {};
  };
  const int c = source.next();
  char plain = 0;
  switch (c) {
    case -1: return std::unexpected(source.error("EOF while parsing a string"));
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': {
      std::uint32_t unit = 0;
      VQ_TRY_VOID(hex4(unit));
      if (!decode) return {};
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        return std::unexpected(source.error("lone leading surrogate in hex escape"));
      }
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        for (const int expected : {'\\', 'u'}) {
          const int next = source.peek();
          if (next < 0) return std::unexpected(source.error("EOF while parsing a string"));
          source.eat();
          if (next != expected) return std::unexpected(source.error("unexpected end of hex escape"));
        }
        std::uint32_t low = 0;
        VQ_TRY_VOID(hex4(low));
        if (low < 0xDC00 || low > 0xDFFF) {
          return std::unexpected(source.error("lone leading surrogate in hex escape"));
        }
        unit = 0x10000 + (((unit - 0xD800) << 10) | (low - 0xDC00));
      }
      append_code_point(out, unit);
      return {};
    }
    default: return std::unexpected(source.error("invalid escape"));
  }
  if (decode) out.push_back(plain);
  return {};
}

// Expected texts given as text or assembled only when a message needs them.
inline std::string_view expected_text(std::string_view text) { return text; }
inline std::string expected_text(const JsonExpected& expected) { return expected.text(); }

inline constexpr std::string_view kControlInString = "control character (\\u0000-\\u001F) found while parsing a string";

}  // namespace json_detail

// In-memory text: the whole document and a byte index; positions are computed from the index
// when an error is made.
class JsonTextSource {
 public:
  explicit JsonTextSource(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  int peek() const { return p_ < end_ ? static_cast<unsigned char>(*p_) : -1; }
  void eat() { ++p_; }
  int next() { return p_ < end_ ? static_cast<unsigned char>(*p_++) : -1; }
  int skip_whitespace() {
    while (p_ < end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (!json_detail::is_space(c)) return c;
      ++p_;
    }
    return -1;
  }
  JsonPosition position() const { return position_of(static_cast<std::size_t>(p_ - begin_)); }
  JsonPosition peek_position() const {
    return position_of(std::min(static_cast<std::size_t>(p_ - begin_) + 1, static_cast<std::size_t>(end_ - begin_)));
  }
  JsonError error(std::string_view message) const {
    const JsonPosition at = position();
    return JsonError::at(std::string(message), at.line, at.column);
  }

  // Number texts are views of the document.
  void begin_number() { number_start_ = p_; }
  std::string_view number_text() const { return {number_start_, static_cast<std::size_t>(p_ - number_start_)}; }

  // The string after its opening quote, up to and including the closing quote. `out` views the
  // document when the string has no escapes, else `scratch`; it is valid until the next read.
  JsonStatus parse_string(std::string& scratch, std::string_view& out);
  JsonStatus skip_string();

  int failure_errno() const { return 0; }

  // A place in the text to come back to (a look ahead, then the real read).
  const char* mark() const { return p_; }
  void rewind(const char* place) { p_ = place; }

 private:
  JsonPosition position_of(std::size_t index) const;

  const char* begin_;
  const char* p_;
  const char* end_;
  const char* number_start_ = nullptr;
};

// A regular file opened for reading and the size its descriptor reported. Opening never blocks
// (a FIFO without a writer would wait forever) and anything but a regular file is refused: a
// directory as "Is a directory", a device, pipe or socket as not a regular file, so that no reader
// of the library waits on a pipe or reads an endless device. The caller closes `fd`.
struct RegularFile {
  int fd = -1;
  std::uint64_t size = 0;
};
std::expected<RegularFile, JsonError> open_regular_file(const std::filesystem::path& path);

// A file read through an 8192-byte buffer with one byte of look-ahead, counting lines and
// columns as bytes arrive. A failed read of the file ends the input; the reader's caller reports
// the file failure in place of whatever error followed.
class JsonStreamSource {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  static std::expected<JsonStreamSource, JsonError> open(const std::filesystem::path& path);
  JsonStreamSource(JsonStreamSource&& other) noexcept;
  JsonStreamSource(const JsonStreamSource&) = delete;
  JsonStreamSource& operator=(const JsonStreamSource&) = delete;
  ~JsonStreamSource();

  int peek() {
    if (!has_peek_) {
      const int c = fetch();
      if (c < 0) return -1;
      peeked_ = static_cast<unsigned char>(c);
      has_peek_ = true;
    }
    return peeked_;
  }
  void eat() {
    has_peek_ = false;
    if (number_spilled_) number_.push_back(static_cast<char>(peeked_));
  }
  int next() {
    int c;
    if (has_peek_) {
      has_peek_ = false;
      c = peeked_;
    } else {
      c = fetch();
      if (c < 0) return -1;
    }
    if (number_spilled_) number_.push_back(static_cast<char>(c));
    return c;
  }
  int skip_whitespace() {
    for (;;) {
      const int c = peek();
      if (!json_detail::is_space(c)) return c;
      has_peek_ = false;
    }
  }
  JsonPosition position() const { return {line_, column_}; }
  JsonPosition peek_position() const { return position(); }
  JsonError error(std::string_view message) const { return JsonError::at(std::string(message), line_, column_); }

  // A number text is viewed in the buffer; only one that straddles a refill is copied.
  void begin_number() {
    in_number_ = true;
    number_spilled_ = false;
    number_start_ = pos_ - (has_peek_ ? 1 : 0);
  }
  std::string_view number_text() {
    in_number_ = false;
    if (number_spilled_) {
      number_spilled_ = false;
      return number_;
    }
    return {buffer_ + number_start_, pos_ - (has_peek_ ? 1 : 0) - number_start_};
  }

  JsonStatus parse_string(std::string& scratch, std::string_view& out);
  JsonStatus skip_string();

  int failure_errno() const { return failure_errno_; }

 private:
  explicit JsonStreamSource(int fd);
  bool refill();
  int fetch() {
    if (pos_ == len_ && !refill()) return -1;
    const auto c = static_cast<unsigned char>(buffer_[pos_++]);
    if (c == '\n') {
      ++line_;
      column_ = 0;
    } else {
      ++column_;
    }
    return c;
  }
  // Consumes string bytes up to a quote, a backslash or a control byte, appending them to `out`
  // when given; returns whether any byte had the high bit set.
  bool take_plain_run(std::string* out);

  int fd_;
  int failure_errno_ = 0;
  char* buffer_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool has_peek_ = false;
  bool in_number_ = false;
  bool number_spilled_ = false;
  std::size_t number_start_ = 0;
  unsigned char peeked_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 0;
  std::string number_;
};

template <class T>
struct JsonCodec;

template <class Source>
class JsonReader {
 public:
  static constexpr int kNestingAllowance = 128;

  explicit JsonReader(Source source) : source_(std::move(source)) {}

  Source& source() { return source_; }

  // Text sources can return to a marked place; a file stream cannot.
  static constexpr bool kRewindable = requires(Source& s) { s.rewind(s.mark()); };

  // A typed value through its codec, and the colon and value of an object member.
  template <class T>
  JsonStatus read(T& out) {
    return JsonCodec<T>::read(*this, out);
  }
  template <class T>
  JsonStatus read_member_value(T& out) {
    VQ_TRY_VOID(parse_colon());
    return JsonCodec<T>::read(*this, out);
  }

  // ---- tokens
  int peek() { return source_.peek(); }
  void eat() { source_.eat(); }
  int next() { return source_.next(); }
  // Skips space, tab, line feed and carriage return; returns the byte that follows, or -1.
  int skip_whitespace() { return source_.skip_whitespace(); }

  // An error at the next unread byte, and one that counts the looked-at byte as read.
  JsonError error(std::string_view message) const { return source_.error(message); }
  JsonError peek_error(std::string_view message) const {
    const JsonPosition at = source_.peek_position();
    return JsonError::at(std::string(message), at.line, at.column);
  }
  // Places an error made without a position where reading stands now.
  JsonError fix(JsonError error) const {
    if (error.kind() == JsonError::Kind::Data && !error.has_position()) {
      const JsonPosition at = source_.position();
      error.set_position(at.line, at.column);
    }
    return error;
  }

  // The rest of a literal whose first byte was consumed.
  JsonStatus parse_ident(std::string_view rest) {
    for (const char expected : rest) {
      const int c = next();
      if (c < 0) return std::unexpected(error("EOF while parsing a value"));
      if (c != static_cast<unsigned char>(expected)) return std::unexpected(error("expected ident"));
    }
    return {};
  }
  // A string whose opening quote was consumed; `out` is valid until the next read.
  JsonStatus parse_string(std::string_view& out) { return source_.parse_string(scratch_, out); }

  // One nesting level for an array or object about to be entered (its bracket looked at).
  JsonStatus enter() {
    if (--remaining_depth_ == 0) return std::unexpected(peek_error("recursion limit exceeded"));
    return {};
  }
  void leave() { ++remaining_depth_; }

  // ---- arrays and objects, brackets handled by the caller (see read_container)
  // Before each element: whether one follows. `first` starts true.
  JsonStatus has_next_element(bool& first, bool& more) {
    int c = skip_whitespace();
    if (c < 0) return std::unexpected(peek_error("EOF while parsing a list"));
    if (c == ']') {
      more = false;
      return {};
    }
    if (first) {
      first = false;
    } else if (c == ',') {
      eat();
      c = skip_whitespace();
      if (c == ']') return std::unexpected(peek_error("trailing comma"));
      if (c < 0) return std::unexpected(peek_error("EOF while parsing a value"));
    } else {
      return std::unexpected(peek_error("expected `,` or `]`"));
    }
    more = true;
    return {};
  }
  // Before each member: whether one follows, and its key (read, the colon not yet).
  JsonStatus next_key(bool& first, bool& more, std::string_view& key) {
    int c = skip_whitespace();
    if (c == '}') {
      more = false;
      return {};
    }
    if (c == ',' && !first) {
      eat();
      c = skip_whitespace();
    } else if (c < 0) {
      return std::unexpected(peek_error("EOF while parsing an object"));
    } else if (first) {
      first = false;
    } else {
      return std::unexpected(peek_error("expected `,` or `}`"));
    }
    if (c == '"') {
      eat();
      VQ_TRY_VOID(parse_string(key));
      more = true;
      return {};
    }
    if (c == '}') return std::unexpected(peek_error("trailing comma"));
    if (c < 0) return std::unexpected(peek_error("EOF while parsing a value"));
    return std::unexpected(peek_error("key must be a string"));
  }
  JsonStatus parse_colon() {
    const int c = skip_whitespace();
    if (c == ':') {
      eat();
      return {};
    }
    if (c < 0) return std::unexpected(peek_error("EOF while parsing an object"));
    return std::unexpected(peek_error("expected `:`"));
  }
  // The colon and value of a member whose key names nothing, checked and dropped.
  JsonStatus skip_member_value() {
    VQ_TRY_VOID(parse_colon());
    return skip_value();
  }
  JsonStatus end_array() {
    int c = skip_whitespace();
    if (c == ']') {
      eat();
      return {};
    }
    if (c == ',') {
      eat();
      c = skip_whitespace();
      return std::unexpected(peek_error(c == ']' ? "trailing comma" : "trailing characters"));
    }
    if (c < 0) return std::unexpected(peek_error("EOF while parsing a list"));
    return std::unexpected(peek_error("trailing characters"));
  }
  JsonStatus end_object() {
    const int c = skip_whitespace();
    if (c == '}') {
      eat();
      return {};
    }
    if (c == ',') return std::unexpected(peek_error("trailing comma"));
    if (c < 0) return std::unexpected(peek_error("EOF while parsing an object"));
    return std::unexpected(peek_error("trailing characters"));
  }
  // After the top value of a document only whitespace may follow.
  JsonStatus end_document() {
    if (skip_whitespace() >= 0) return std::unexpected(peek_error("trailing characters"));
    return {};
  }

  // An array or object value: `on_array` runs after the opening bracket, `on_object` after the
  // opening brace (either may be null to refuse that form); the closing bracket is checked after
  // it even when it failed, and an unpositioned error takes the place reached.
  template <class Expected, class OnArray, class OnObject>
  JsonStatus read_container(const Expected& expected, OnArray&& on_array, OnObject&& on_object) {
    const int c = skip_whitespace();
    if (c < 0) return std::unexpected(peek_error("EOF while parsing a value"));
    JsonStatus result;
    if (c == '[' && !std::is_same_v<std::decay_t<OnArray>, std::nullptr_t>) {
      VQ_TRY_VOID(enter());
      eat();
      if constexpr (!std::is_same_v<std::decay_t<OnArray>, std::nullptr_t>) result = on_array();
      leave();
      JsonStatus end = end_array();
      if (result && !end) result = std::move(end);
    } else if (c == '{' && !std::is_same_v<std::decay_t<OnObject>, std::nullptr_t>) {
      VQ_TRY_VOID(enter());
      eat();
      if constexpr (!std::is_same_v<std::decay_t<OnObject>, std::nullptr_t>) result = on_object();
      leave();
      JsonStatus end = end_object();
      if (result && !end) result = std::move(end);
    } else {
      return std::unexpected(peek_invalid_type(json_detail::expected_text(expected)));
    }
    if (!result) return std::unexpected(fix(std::move(result).error()));
    return result;
  }

  // The invalid-type error for the value that starts at the looked-at byte, which is read to
  // describe it (a malformed value gives its own syntax error instead).
  JsonError peek_invalid_type(std::string_view expected) {
    JsonUnexpected found;
    switch (peek()) {
      case 'n':
        eat();
        if (auto s = parse_ident("ull"); !s) return std::move(s).error();
        found = JsonUnexpected::null();
        break;
      case 't':
        eat();
        if (auto s = parse_ident("rue"); !s) return std::move(s).error();
        found = JsonUnexpected::of_bool(true);
        break;
      case 'f':
        eat();
        if (auto s = parse_ident("alse"); !s) return std::move(s).error();
        found = JsonUnexpected::of_bool(false);
        break;
      case '-':
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
        JsonNumber number;
        if (auto s = read_number(number); !s) return std::move(s).error();
        found = number.unexpected();
        break;
      }
      case '"': {
        eat();
        std::string_view text;
        if (auto s = parse_string(text); !s) return std::move(s).error();
        return fix(json_invalid_type(JsonUnexpected::of_string(text), expected));
      }
      case '[': found = JsonUnexpected::sequence(); break;
      case '{': found = JsonUnexpected::map(); break;
      default: return peek_error("expected value");
    }
    return fix(json_invalid_type(found, expected));
  }

  // ---- numbers
  // Checks the grammar of a number starting at the looked-at byte and consumes it; `is_float`
  // tells whether it has a fraction or an exponent.
  JsonStatus scan_number(bool& is_float) {
    is_float = false;
    if (peek() == '-') eat();
    int c = next();
    if (c < 0) return std::unexpected(error("EOF while parsing a value"));
    if (c == '0') {
      if (json_detail::is_digit(peek())) return std::unexpected(peek_error("invalid number"));
    } else if (json_detail::is_digit(c)) {
      while (json_detail::is_digit(peek())) eat();
    } else {
      return std::unexpected(error("invalid number"));
    }
    c = peek();
    if (c == '.') {
      eat();
      is_float = true;
      c = peek();
      if (!json_detail::is_digit(c)) {
        return std::unexpected(peek_error(c < 0 ? "EOF while parsing a value" : "invalid number"));
      }
      while (json_detail::is_digit(peek())) eat();
      c = peek();
    }
    if (c == 'e' || c == 'E') {
      eat();
      is_float = true;
      c = peek();
      if (c == '+' || c == '-') eat();
      c = next();
      if (c < 0) return std::unexpected(error("EOF while parsing a value"));
      if (!json_detail::is_digit(c)) return std::unexpected(error("invalid number"));
      while (json_detail::is_digit(peek())) eat();
    }
    return {};
  }
  // A number starting at the looked-at byte, classified as the reader holds it.
  JsonStatus read_number(JsonNumber& out) {
    source_.begin_number();
    bool is_float = false;
    JsonStatus scanned = scan_number(is_float);
    const std::string_view text = source_.number_text();
    VQ_TRY_VOID(std::move(scanned));
    const bool negative = text.front() == '-';
    if (!is_float) {
      std::uint64_t magnitude = 0;
      bool overflow = false;
      for (const char d : text.substr(negative ? 1 : 0)) {
        overflow |= __builtin_mul_overflow(magnitude, 10u, &magnitude);
        overflow |= __builtin_add_overflow(magnitude, static_cast<std::uint64_t>(d - '0'), &magnitude);
      }
      if (!overflow) {
        if (!negative) {
          out.kind = JsonNumber::Kind::Unsigned;
          out.unsigned_value = magnitude;
          return {};
        }
        if (magnitude == 0) {
          out.kind = JsonNumber::Kind::Float;
          out.float_value = -0.0;
          return {};
        }
        if (magnitude <= (std::uint64_t{1} << 63)) {
          out.kind = JsonNumber::Kind::Signed;
          out.signed_value = static_cast<std::int64_t>(0 - magnitude);
          return {};
        }
      }
    }
    out.kind = JsonNumber::Kind::Float;
    return parse_float_text(text, out.float_value);
  }
  JsonStatus read_f64(double& out) {
    const int c = skip_whitespace();
    if (c < 0) return std::unexpected(peek_error("EOF while parsing a value"));
    if (c != '-' && !json_detail::is_digit(c)) return std::unexpected(peek_invalid_type("f64"));
    source_.begin_number();
    bool is_float = false;
    JsonStatus scanned = scan_number(is_float);
    const std::string_view text = source_.number_text();
    VQ_TRY_VOID(std::move(scanned));
    return parse_float_text(text, out);
  }
  JsonStatus read_f32(float& out) {
    double wide = 0.0;
    const int c = skip_whitespace();
    if (c >= 0 && c != '-' && !json_detail::is_digit(c)) return std::unexpected(peek_invalid_type("f32"));
    VQ_TRY_VOID(read_f64(wide));
    out = static_cast<float>(wide);
    return {};
  }
  // An integer of type T, `expected` naming the type in messages ("u32", "usize", "i8").
  template <class T>
  JsonStatus read_integer(T& out, std::string_view expected) {
    const int c = skip_whitespace();
    if (c < 0) return std::unexpected(peek_error("EOF while parsing a value"));
    if (c != '-' && !json_detail::is_digit(c)) return std::unexpected(peek_invalid_type(expected));
    JsonNumber number;
    VQ_TRY_VOID(read_number(number));
    switch (number.kind) {
      case JsonNumber::Kind::Unsigned:
        if (number.unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
          out = static_cast<T>(number.unsigned_value);
          return {};
        }
        break;
      case JsonNumber::Kind::Signed:
        if constexpr (std::is_signed_v<T>) {
          if (number.signed_value >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
            out = static_cast<T>(number.signed_value);
            return {};
          }
        }
        break;
      case JsonNumber::Kind::Float:
        return std::unexpected(fix(json_invalid_type(number.unexpected(), expected)));
    }
    return std::unexpected(fix(json_invalid_value(number.unexpected(), expected)));
  }

  // ---- scalars
  JsonStatus read_bool(bool& out) {
    const int c = skip_whitespace();
    if (c < 0) return std::unexpected(peek_error("EOF while parsing a value"));
    if (c == 't' || c == 'f') {
      eat();
      VQ_TRY_VOID(parse_ident(c == 't' ? "rue" : "alse"));
      out = c == 't';
      return {};
    }
    return std::unexpected(peek_invalid_type("a boolean"));
  }
  // A string value, viewed until the next read.
  JsonStatus read_string_view(std::string_view& out, std::string_view expected = "a string") {
    const int c = skip_whitespace();
    if (c < 0) return std::unexpected(peek_error("EOF while parsing a value"));
    if (c != '"') return std::unexpected(peek_invalid_type(expected));
    eat();
    return parse_string(out);
  }
  JsonStatus read_string(std::string& out) {
    std::string_view text;
    VQ_TRY_VOID(read_string_view(text));
    out.assign(text);
    return {};
  }
  // null, the data of a variant without data given in the object form.
  JsonStatus read_unit() {
    const int c = skip_whitespace();
    if (c < 0) return std::unexpected(peek_error("EOF while parsing a value"));
    if (c == 'n') {
      eat();
      return parse_ident("ull");
    }
    return std::unexpected(peek_invalid_type("unit"));
  }
  // Whether a null stands here (consumed); otherwise nothing is consumed but whitespace.
  JsonStatus read_null_if_present(bool& was_null) {
    was_null = false;
    if (skip_whitespace() == 'n') {
      eat();
      VQ_TRY_VOID(parse_ident("ull"));
      was_null = true;
    }
    return {};
  }

  // One well-formed value of any kind and depth, dropped. Not counted against the nesting
  // allowance; iterative, so depth costs no stack.
  JsonStatus skip_value();

 private:
  JsonStatus parse_float_text(std::string_view text, double& out) {
    const auto value = parse_f64(text);
    if (!value) return std::unexpected(error("number out of range"));
    out = *value;
    return {};
  }

  Source source_;
  int remaining_depth_ = kNestingAllowance;
  std::string scratch_;
  std::string skip_stack_;
};

template <class Source>
JsonStatus JsonReader<Source>::skip_value() {
  // Mirrors the syntax of a parse: separators, keys and closing brackets are checked while
  // `skip_stack_` holds the open brackets.
  skip_stack_.clear();
  for (;;) {
    int c = skip_whitespace();
    if (c < 0) return std::unexpected(peek_error("EOF while parsing a value"));
    char opened = 0;
    switch (c) {
      case 'n': eat(); VQ_TRY_VOID(parse_ident("ull")); break;
      case 't': eat(); VQ_TRY_VOID(parse_ident("rue")); break;
      case 'f': eat(); VQ_TRY_VOID(parse_ident("alse")); break;
      case '-':
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
        bool is_float = false;
        VQ_TRY_VOID(scan_number(is_float));
        break;
      }
      case '"': eat(); VQ_TRY_VOID(source_.skip_string()); break;
      case '[':
      case '{':
        eat();
        opened = static_cast<char>(c);
        break;
      default: return std::unexpected(peek_error("expected value"));
    }
    // After a value (or an opening bracket): close what ends here, then find the next item.
    bool accept_comma = opened == 0;
    char frame = opened;
    if (opened == 0) {
      if (skip_stack_.empty()) return {};
      frame = skip_stack_.back();
      skip_stack_.pop_back();
    }
    for (;;) {
      c = skip_whitespace();
      if (c == ',' && accept_comma) {
        eat();
        break;
      }
      const bool closes = (c == ']' && frame == '[') || (c == '}' && frame == '{');
      if (!closes) {
        if (c < 0) return std::unexpected(peek_error(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object"));
        if (accept_comma) return std::unexpected(peek_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
        break;
      }
      eat();
      if (skip_stack_.empty()) return {};
      frame = skip_stack_.back();
      skip_stack_.pop_back();
      accept_comma = true;
    }
    if (frame == '{') {
      c = skip_whitespace();
      if (c < 0) return std::unexpected(peek_error("EOF while parsing an object"));
      if (c != '"') return std::unexpected(peek_error("key must be a string"));
      eat();
      VQ_TRY_VOID(source_.skip_string());
      c = skip_whitespace();
      if (c < 0) return std::unexpected(peek_error("EOF while parsing an object"));
      if (c != ':') return std::unexpected(peek_error("expected `:`"));
      eat();
    }
    skip_stack_.push_back(frame);
  }
}

}  // namespace velquarion
