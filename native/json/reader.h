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

// Expected texts given as text or assembled only when a message needs them.
inline std::string_view expected_text(std::string_view text) { return text; }
inline std::string expected_text(const JsonExpected& expected) { return expected.text(); }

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
  JsonError error(std::string_view message) const;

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
  JsonError error(std::string_view message) const;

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
  JsonError error(std::string_view message) const;
  JsonError peek_error(std::string_view message) const;
  // Places an error made without a position where reading stands now.
  JsonError fix(JsonError error) const;

  // The rest of a literal whose first byte was consumed.
  JsonStatus parse_ident(std::string_view rest);
  // A string whose opening quote was consumed; `out` is valid until the next read.
  JsonStatus parse_string(std::string_view& out) { return source_.parse_string(scratch_, out); }

  // One nesting level for an array or object about to be entered (its bracket looked at).
  JsonStatus enter();
  void leave() { ++remaining_depth_; }

  // ---- arrays and objects, brackets handled by the caller (see read_container)
  // Before each element: whether one follows. `first` starts true.
  JsonStatus has_next_element(bool& first, bool& more);
  // Before each member: whether one follows, and its key (read, the colon not yet).
  JsonStatus next_key(bool& first, bool& more, std::string_view& key);
  JsonStatus parse_colon();
  // The colon and value of a member whose key names nothing, checked and dropped.
  JsonStatus skip_member_value();
  JsonStatus end_array();
  JsonStatus end_object();
  // After the top value of a document only whitespace may follow.
  JsonStatus end_document();

  // An array or object value: `on_array` runs after the opening bracket, `on_object` after the
  // opening brace (either may be null to refuse that form); the closing bracket is checked after
  // it even when it failed, and an unpositioned error takes the place reached. A stopped read
  // goes straight out: it needs no place, and the text's place costs a pass over the text.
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
      if (!stopped(result)) {
        JsonStatus end = end_array();
        if (result && !end) result = std::move(end);
      }
    } else if (c == '{' && !std::is_same_v<std::decay_t<OnObject>, std::nullptr_t>) {
      VQ_TRY_VOID(enter());
      eat();
      if constexpr (!std::is_same_v<std::decay_t<OnObject>, std::nullptr_t>) result = on_object();
      leave();
      if (!stopped(result)) {
        JsonStatus end = end_object();
        if (result && !end) result = std::move(end);
      }
    } else {
      return std::unexpected(peek_invalid_type(json_detail::expected_text(expected)));
    }
    if (!result) return std::unexpected(fix(std::move(result).error()));
    return result;
  }

  // The invalid-type error for the value that starts at the looked-at byte, which is read to
  // describe it (a malformed value gives its own syntax error instead).
  JsonError peek_invalid_type(std::string_view expected);

  // ---- numbers
  // Checks the grammar of a number starting at the looked-at byte and consumes it; `is_float`
  // tells whether it has a fraction or an exponent.
  JsonStatus scan_number(bool& is_float);
  // A number starting at the looked-at byte, classified as the reader holds it.
  JsonStatus read_number(JsonNumber& out);
  JsonStatus read_f64(double& out);
  JsonStatus read_f32(float& out);
  // An integer of type T, `expected` naming the type in messages ("u32", "usize", "i8"); made
  // for the standard integer types in reader.cpp.
  template <class T>
  JsonStatus read_integer(T& out, std::string_view expected);

  // ---- scalars
  JsonStatus read_bool(bool& out);
  // A string value, viewed until the next read.
  JsonStatus read_string_view(std::string_view& out, std::string_view expected = "a string");
  JsonStatus read_string(std::string& out);
  // null, the data of a variant without data given in the object form.
  JsonStatus read_unit();
  // Whether a null stands here (consumed); otherwise nothing is consumed but whitespace.
  JsonStatus read_null_if_present(bool& was_null);

  // One well-formed value of any kind and depth, dropped. Not counted against the nesting
  // allowance; iterative, so depth costs no stack.
  JsonStatus skip_value();

 private:
  JsonStatus parse_float_text(std::string_view text, double& out);
  // Counts one element or member and, every kItemsPerLook of them, looks for a stop: a few
  // microseconds of reading between looks, whatever the document's shape.
  JsonStatus count_item() {
    if (++items_since_look_ < kItemsPerLook) [[likely]] return {};
    items_since_look_ = 0;
    return look_for_stop();
  }
  JsonStatus look_for_stop();
  static bool stopped(const JsonStatus& status) { return !status && status.error().interrupted(); }

  static constexpr std::uint32_t kItemsPerLook = 256;

  Source source_;
  std::uint32_t items_since_look_ = 0;
  int remaining_depth_ = kNestingAllowance;
  std::string scratch_;
  std::string skip_stack_;
};

// The members are compiled once, in reader.cpp, for the two sources.
extern template class JsonReader<JsonTextSource>;
extern template class JsonReader<JsonStreamSource>;

}  // namespace velquarion
