// The JSON reader: its sources' string scanning over in-memory text and over a buffered file, and
// the reader's token, number and scalar reads, compiled here once for both sources.
#include "json/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/text.h"

namespace velquarion {
namespace json_detail {

// Checks the whole text as strict UTF-8. The first byte of a sequence sets its length and the
// range its second byte may take; later bytes only need the 10xxxxxx form. E0 80 80 fails because
// the second byte after E0 must be at least A0, and ED A0 80 fails because after ED it may be at
// most 9F.
bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;   // no overlong forms
      if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before p[1] and later bytes are read,
    // so the reads below stay inside the view.
    if (static_cast<std::size_t>(end - p) < length) return false;
    if (p[1] < low || p[1] > high) return false;
    for (std::size_t i = 2; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
    }
    p += length;
  }
  return true;
}

}  // namespace json_detail

namespace {

constexpr std::string_view kControlInString = "control character (\\u0000-\\u001F) found while parsing a string";

// Bytes from 0x80 up count as plain here. The scanners note them in a `high` flag and check the
// finished string once, as a run can end in the middle of a sequence when a buffer does.
bool is_plain_string_byte(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; }

void append_code_point(std::string& out, std::uint32_t code_point) { append_utf8(out, static_cast<char32_t>(code_point)); }

// The escape after a backslash (already consumed), appended to `out` decoded; `decode` false only
// checks it (values skipped under unknown keys).
template <class Source>
JsonStatus parse_escape(Source& source, std::string& out, bool decode) {
  // Reads all four digits even after a bad one, so an "invalid escape" is placed after the fourth
  // byte and an end of input among them is reported as such. For 00e9 the value goes 0, 0, 14,
  // then 14 * 16 + 9 = 233.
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
      // A skipped value needs only its four hex digits; the pairing of surrogates is looked at
      // only when the text is decoded.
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

}  // namespace

JsonPosition JsonTextSource::position_of(std::size_t index) const {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (begin_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {line, index - line_start};
}

// Expects the opening quote to be consumed already. A string without escapes is returned as a view
// into the input itself, with no copy; one with escapes is built in `scratch` and `out` views
// that, so such a view holds only until `scratch` is next changed. The caller must not keep either
// view longer than its storage.
JsonStatus JsonTextSource::parse_string(std::string& scratch, std::string_view& out) {
  const char* run = p_;
  bool copied = false;
  bool high = false;
  for (;;) {
    while (p_ < end_ && is_plain_string_byte(static_cast<unsigned char>(*p_))) {
      high |= static_cast<unsigned char>(*p_) >= 0x80;
      ++p_;
    }
    if (p_ == end_) return std::unexpected(error("EOF while parsing a string"));
    const char c = *p_;
    if (c == '"') {
      if (copied) {
        // `run` marks the first byte not yet copied. For a\nb the run "a" is copied at the
        // backslash, the escape adds a line feed, and the run "b" is added here at the closing
        // quote.
        scratch.append(run, p_);
        out = scratch;
      } else {
        out = std::string_view(run, static_cast<std::size_t>(p_ - run));
      }
      ++p_;
      // Only strings with a raw byte of 0x80 or more pay for this check. Decoded escapes need
      // none, since parse_escape lets no lone surrogate through. The quote is already passed, so
      // the error is placed after it.
      if (high && !json_detail::is_valid_utf8(out)) return std::unexpected(error("invalid unicode code point"));
      return {};
    }
    if (c == '\\') {
      // Cleared at the first escape only; a later escape must keep what the earlier runs and
      // escapes have put there.
      if (!copied) scratch.clear();
      copied = true;
      scratch.append(run, p_);
      ++p_;
      VQ_TRY_VOID(parse_escape(*this, scratch, true));
      // The escape's own bytes were appended in decoded form, so the next run has to start after
      // them.
      run = p_;
      continue;
    }
    // Steps over the control character first so that the error position counts it.
    ++p_;
    return std::unexpected(error(kControlInString));
  }
}

// Finds the closing quote while checking escapes and control characters, without copying the text
// or checking it as UTF-8. `unused` only satisfies the signature of parse_escape, which appends
// nothing when `decode` is false.
JsonStatus JsonTextSource::skip_string() {
  std::string unused;
  for (;;) {
    while (p_ < end_ && is_plain_string_byte(static_cast<unsigned char>(*p_))) ++p_;
    if (p_ == end_) return std::unexpected(error("EOF while parsing a string"));
    const char c = *p_++;
    if (c == '"') return {};
    if (c == '\\') {
      VQ_TRY_VOID(parse_escape(*this, unused, false));
      continue;
    }
    return std::unexpected(error(kControlInString));
  }
}

// On success the caller owns the descriptor and must close it; every failure after the open closes
// it here. The type is checked on the open descriptor and not on the path, so the file that was
// checked is the one that gets read.
std::expected<RegularFile, JsonError> open_regular_file(const std::filesystem::path& path) {
  // O_NONBLOCK lets the open of a named pipe with no writer return at once, so the type check
  // below can refuse it instead of the call waiting.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(JsonError::os(JsonError::Kind::Open, errno));
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    // Saved before the close, which may overwrite errno.
    const int failure = errno;
    ::close(fd);
    return std::unexpected(JsonError::os(JsonError::Kind::Open, failure));
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    // A directory keeps the failure its read would give.
    if (S_ISDIR(status.st_mode)) return std::unexpected(JsonError::os(JsonError::Kind::Stream, EISDIR));
    return std::unexpected(JsonError::file(JsonError::Kind::Target,
                                           fmt::format("refusing to read {}: not a regular file", path.string())));
  }
  return RegularFile{fd, static_cast<std::uint64_t>(status.st_size)};
}

std::expected<JsonStreamSource, JsonError> JsonStreamSource::open(const std::filesystem::path& path) {
  const RegularFile file = VQ_TRY(open_regular_file(path));
  // From here the source owns the descriptor and its destructor closes it.
  return JsonStreamSource(file.fd);
}

JsonStreamSource::JsonStreamSource(int fd) : fd_(fd), buffer_(new char[kBufferSize]) {}

// Takes over the descriptor and the buffer with the scan state unchanged. `pos_`, `len_` and
// `number_start_` are offsets and not pointers, so they stay right for the moved buffer.
JsonStreamSource::JsonStreamSource(JsonStreamSource&& other) noexcept
    : fd_(other.fd_),
      failure_errno_(other.failure_errno_),
      buffer_(other.buffer_),
      pos_(other.pos_),
      len_(other.len_),
      has_peek_(other.has_peek_),
      in_number_(other.in_number_),
      number_spilled_(other.number_spilled_),
      number_start_(other.number_start_),
      peeked_(other.peeked_),
      line_(other.line_),
      column_(other.column_),
      number_(std::move(other.number_)) {
  // Leaves the moved-from source with nothing to release; otherwise both destructors would close
  // the same descriptor and free the same buffer.
  other.fd_ = -1;
  other.buffer_ = nullptr;
}

JsonStreamSource::~JsonStreamSource() {
  if (fd_ >= 0) ::close(fd_);
  delete[] buffer_;
}

// Replaces the whole buffer with the next bytes of the file. False means either the end of the
// file or a failed read; only the second sets `failure_errno_`, which read_document looks at
// first, so that a read failure is not reported as a syntax error at the point where the bytes
// stopped.
bool JsonStreamSource::refill() {
  if (fd_ < 0 || failure_errno_ != 0) return false;
  // Refills happen only with no byte in look-ahead, so the number's bytes so far end the buffer.
  if (in_number_ && !number_spilled_) {
    // The read below overwrites the buffer, so the part of a number already scanned is saved
    // first. If the buffer ends in the "12" of 123.5, `number_` becomes "12". This happens once
    // per number: with `number_spilled_` set, later refills leave `number_` alone.
    number_.assign(buffer_ + number_start_, len_ - number_start_);
    number_spilled_ = true;
  }
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_, kBufferSize);
    if (n > 0) {
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
      return true;
    }
    // A read cut short by a signal before any byte arrived is repeated, not taken as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failure_errno_ = errno;
    ::close(fd_);
    // Marks the source as finished: later refills return false at once and the destructor does not
    // close the descriptor a second time.
    fd_ = -1;
    return false;
  }
}

// Consumes plain string bytes across as many refills as needed and returns whether one of them was
// 0x80 or more; a null `out` drops the bytes. It reads straight from the buffer without looking at
// `has_peek_`, so no byte may be held in look-ahead when it is called. Its callers start after the
// opening quote or after an escape, both fully consumed.
bool JsonStreamSource::take_plain_run(std::string* out) {
  bool high = false;
  for (;;) {
    if (pos_ == len_ && !refill()) return high;
    const char* start = buffer_ + pos_;
    const char* p = start;
    const char* const end = buffer_ + len_;
    while (p < end && is_plain_string_byte(static_cast<unsigned char>(*p))) {
      high |= static_cast<unsigned char>(*p) >= 0x80;
      ++p;
    }
    // Plain string bytes hold no line feed, so only the column moves.
    const auto count = static_cast<std::size_t>(p - start);
    if (out != nullptr) out->append(start, count);
    column_ += count;
    pos_ += count;
    // The byte that ended the run is left in the buffer for the caller's next(), which tells a
    // quote, a backslash and a control character apart.
    if (p < end) return high;
  }
}

// Unlike the in-memory source this one copies every string into `scratch`, because a refill
// overwrites the buffer a view would point into. `out` therefore holds only until `scratch`
// changes.
JsonStatus JsonStreamSource::parse_string(std::string& scratch, std::string_view& out) {
  scratch.clear();
  bool high = false;
  for (;;) {
    high |= take_plain_run(&scratch);
    const int c = next();
    if (c < 0) return std::unexpected(error("EOF while parsing a string"));
    if (c == '"') break;
    if (c == '\\') {
      VQ_TRY_VOID(parse_escape(*this, scratch, true));
      continue;
    }
    return std::unexpected(error(kControlInString));
  }
  out = scratch;
  // Checked on the joined text, since a multi-byte character may have been split between two
  // buffers.
  if (high && !json_detail::is_valid_utf8(out)) return std::unexpected(error("invalid unicode code point"));
  return {};
}

JsonStatus JsonStreamSource::skip_string() {
  std::string unused;
  for (;;) {
    take_plain_run(nullptr);
    const int c = next();
    if (c < 0) return std::unexpected(error("EOF while parsing a string"));
    if (c == '"') return {};
    if (c == '\\') {
      VQ_TRY_VOID(parse_escape(*this, unused, false));
      continue;
    }
    return std::unexpected(error(kControlInString));
  }
}

JsonError JsonTextSource::error(std::string_view message) const {
  const JsonPosition at = position();
  return JsonError::at(std::string(message), at.line, at.column);
}

JsonError JsonStreamSource::error(std::string_view message) const {
  return JsonError::at(std::string(message), line_, column_);
}

// Places the error after the last consumed byte. Use it when the offending byte was taken with
// next(), and peek_error() when it was only looked at.
template <class Source>
JsonError JsonReader<Source>::error(std::string_view message) const {
  return source_.error(message);
}

template <class Source>
JsonError JsonReader<Source>::peek_error(std::string_view message) const {
  const JsonPosition at = source_.peek_position();
  return JsonError::at(std::string(message), at.line, at.column);
}

// Gives a position to data errors that were made without one, such as a wrong type found by a
// codec. An error that already has a position keeps it, so calling this again on the way out does
// no harm.
template <class Source>
JsonError JsonReader<Source>::fix(JsonError error) const {
  if (error.kind() == JsonError::Kind::Data && !error.has_position()) {
    const JsonPosition at = source_.position();
    error.set_position(at.line, at.column);
  }
  return error;
}

// Matches the rest of a literal whose first letter the caller has consumed. For null the caller
// passes "ull": the input "nul" ends in the EOF error and "nulx" in "expected ident".
template <class Source>
JsonStatus JsonReader<Source>::parse_ident(std::string_view rest) {
  for (const char expected : rest) {
    const int c = next();
    if (c < 0) return std::unexpected(error("EOF while parsing a value"));
    if (c != static_cast<unsigned char>(expected)) return std::unexpected(error("expected ident"));
  }
  return {};
}

template <class Source>
JsonStatus JsonReader<Source>::enter() {
  // The count is lowered before the test, so a budget of N admits N - 1 nested levels and refuses
  // the Nth.
  if (--remaining_depth_ == 0) return std::unexpected(peek_error("recursion limit exceeded"));
  return {};
}

// Turns an interrupt into a failed status, so that a stopped read leaves through the same path as
// any other error.
template <class Source>
JsonStatus JsonReader<Source>::look_for_stop() {
  VQ_TRY_VOID(check_interrupt());
  return {};
}

// Moves to the start of the next element. For [1,2] it stops at 1, then passes the comma and stops
// at 2, then sets `more` to false at the bracket. The bracket itself is left for end_array(). The
// caller starts with `first` true and must read the whole element between calls.
template <class Source>
JsonStatus JsonReader<Source>::has_next_element(bool& first, bool& more) {
  VQ_TRY_VOID(count_item());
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
    // A comma promises another element, so [1,] is refused here.
    if (c == ']') return std::unexpected(peek_error("trailing comma"));
    if (c < 0) return std::unexpected(peek_error("EOF while parsing a value"));
  } else {
    return std::unexpected(peek_error("expected `,` or `]`"));
  }
  more = true;
  return {};
}

// Reads the key and stops before the colon, which parse_colon() or skip_member_value() takes; the
// closing brace is left for end_object(). `key` views either the input or the reader's shared
// string storage, so it must be used before the next string is read.
template <class Source>
JsonStatus JsonReader<Source>::next_key(bool& first, bool& more, std::string_view& key) {
  VQ_TRY_VOID(count_item());
  int c = skip_whitespace();
  if (c == '}') {
    more = false;
    return {};
  }
  // A comma before the first key is not taken as a separator: {, falls through to "key must be a
  // string".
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

template <class Source>
JsonStatus JsonReader<Source>::parse_colon() {
  const int c = skip_whitespace();
  if (c == ':') {
    eat();
    return {};
  }
  if (c < 0) return std::unexpected(peek_error("EOF while parsing an object"));
  return std::unexpected(peek_error("expected `:`"));
}

template <class Source>
JsonStatus JsonReader<Source>::skip_member_value() {
  VQ_TRY_VOID(parse_colon());
  return skip_value();
}

// Consumes the bracket that has_next_element() left in place. It also catches a caller that stops
// before the list ends: with two elements read from [1,2,3] it meets the comma, sees the 3 behind
// it and reports "trailing characters".
template <class Source>
JsonStatus JsonReader<Source>::end_array() {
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

template <class Source>
JsonStatus JsonReader<Source>::end_object() {
  const int c = skip_whitespace();
  if (c == '}') {
    eat();
    return {};
  }
  if (c == ',') return std::unexpected(peek_error("trailing comma"));
  if (c < 0) return std::unexpected(peek_error("EOF while parsing an object"));
  return std::unexpected(peek_error("trailing characters"));
}

// Refuses anything but whitespace after the document, so {} {} fails at the second brace.
template <class Source>
JsonStatus JsonReader<Source>::end_document() {
  if (skip_whitespace() >= 0) return std::unexpected(peek_error("trailing characters"));
  return {};
}

// Builds the "wrong type" error for the value at the cursor. A scalar is read in full first, so
// the message can name what was found and a malformed token is reported as a syntax error instead.
// For a list or an object only the opening bracket is looked at.
template <class Source>
JsonError JsonReader<Source>::peek_invalid_type(std::string_view expected) {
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
      // Built here and not after the switch, as `text` is a view local to this case.
      return fix(json_invalid_type(JsonUnexpected::of_string(text), expected));
    }
    case '[': found = JsonUnexpected::sequence(); break;
    case '{': found = JsonUnexpected::map(); break;
    default: return peek_error("expected value");
  }
  return fix(json_invalid_type(found, expected));
}

// Checks the number grammar and consumes exactly the number, leaving the byte after it unread.
// `is_float` becomes true for a fraction or an exponent, so 1.0 and 1e2 count as floats although
// their values are whole.
template <class Source>
JsonStatus JsonReader<Source>::scan_number(bool& is_float) {
  is_float = false;
  if (peek() == '-') eat();
  int c = next();
  if (c < 0) return std::unexpected(error("EOF while parsing a value"));
  if (c == '0') {
    // A leading zero must stand alone: 0 and 0.5 pass, 01 does not.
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

// Sorts a number into the narrowest of three kinds: unsigned, negative signed, or float. Whole
// numbers that fit neither integer kind become floats, so 18446744073709551616, one above the
// unsigned maximum, is read as a float and not refused.
template <class Source>
JsonStatus JsonReader<Source>::read_number(JsonNumber& out) {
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
      // The flag is sticky: once a step has wrapped, `magnitude` is meaningless and is not used.
      overflow |= __builtin_mul_overflow(magnitude, 10u, &magnitude);
      overflow |= __builtin_add_overflow(magnitude, static_cast<std::uint64_t>(d - '0'), &magnitude);
    }
    if (!overflow) {
      if (!negative) {
        out.kind = JsonNumber::Kind::Unsigned;
        out.unsigned_value = magnitude;
        return {};
      }
      // An integer cannot hold the sign of -0, so it is kept as the float -0.0. As a result
      // read_integer() refuses -0 as a wrong type.
      if (magnitude == 0) {
        out.kind = JsonNumber::Kind::Float;
        out.float_value = -0.0;
        return {};
      }
      // The bound is 2^63 and not 2^63 - 1 because the lowest signed value has that magnitude.
      // Negating in unsigned arithmetic avoids the signed overflow that -9223372036854775808 would
      // otherwise cause.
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

// Parses the number's own text even when it has no fraction, so a long whole number does not pass
// through an integer kind first.
template <class Source>
JsonStatus JsonReader<Source>::read_f64(double& out) {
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

template <class Source>
JsonStatus JsonReader<Source>::read_f32(float& out) {
  double wide = 0.0;
  const int c = skip_whitespace();
  // Tested here so that a wrong type is reported as "f32"; left to read_f64() it would say "f64".
  // An end of input is passed on, as its message is the same.
  if (c >= 0 && c != '-' && !json_detail::is_digit(c)) return std::unexpected(peek_invalid_type("f32"));
  VQ_TRY_VOID(read_f64(wide));
  out = static_cast<float>(wide);
  return {};
}

// Accepts only whole numbers written without fraction or exponent that fit T. For an 8-bit
// unsigned T, 300 and -5 are invalid values, while 5.0 is an invalid type. `out` is left unchanged
// on failure.
template <class Source>
template <class T>
JsonStatus JsonReader<Source>::read_integer(T& out, std::string_view expected) {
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

template <class Source>
JsonStatus JsonReader<Source>::read_bool(bool& out) {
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

// The view in `out` holds only until the next string is read; read_string() copies it for callers
// that keep the text.
template <class Source>
JsonStatus JsonReader<Source>::read_string_view(std::string_view& out, std::string_view expected) {
  const int c = skip_whitespace();
  if (c < 0) return std::unexpected(peek_error("EOF while parsing a value"));
  if (c != '"') return std::unexpected(peek_invalid_type(expected));
  eat();
  return parse_string(out);
}

template <class Source>
JsonStatus JsonReader<Source>::read_string(std::string& out) {
  std::string_view text;
  VQ_TRY_VOID(read_string_view(text));
  out.assign(text);
  return {};
}

template <class Source>
JsonStatus JsonReader<Source>::read_unit() {
  const int c = skip_whitespace();
  if (c < 0) return std::unexpected(peek_error("EOF while parsing a value"));
  if (c == 'n') {
    eat();
    return parse_ident("ull");
  }
  return std::unexpected(peek_invalid_type("unit"));
}

// Consumes a null if one is there and otherwise only whitespace, so the caller can go on to read
// the value from its first byte. An end of input is not an error here; the value's own read
// reports it.
template <class Source>
JsonStatus JsonReader<Source>::read_null_if_present(bool& was_null) {
  was_null = false;
  if (skip_whitespace() == 'n') {
    eat();
    VQ_TRY_VOID(parse_ident("ull"));
    was_null = true;
  }
  return {};
}

template <class Source>
JsonStatus JsonReader<Source>::skip_value() {
  // Mirrors the syntax of a parse: separators, keys and closing brackets are checked while
  // `skip_stack_` holds the open brackets.
  skip_stack_.clear();
  for (;;) {
    // Each pass handles one scalar or one opening bracket. In {"a":[1,2]} the passes take the
    // brace with its key, the bracket, 1 and 2; after 2 the inner loop closes both brackets and
    // returns. The explicit stack means deep nesting uses no call depth.
    VQ_TRY_VOID(count_item());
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
    // `frame` is the innermost open bracket, held outside the stack while its separator or end is
    // looked for. It is pushed back at the bottom of the loop if another item follows.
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
        // Reached right after an opening bracket with something other than its closing one: the
        // first item starts here, with no comma before it.
        break;
      }
      eat();
      if (skip_stack_.empty()) return {};
      frame = skip_stack_.back();
      skip_stack_.pop_back();
      // The container just closed is itself a finished value in its parent, so a comma may now
      // follow.
      accept_comma = true;
    }
    // In an object the next item is a key and its colon, both passed here so that the next pass
    // always starts at a value. A trailing comma as in {"a":1,} fails here, while [1,] fails at
    // the start of the next pass.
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

// The text has already passed scan_number(), so a failed conversion is reported as a matter of
// range and not of syntax.
template <class Source>
JsonStatus JsonReader<Source>::parse_float_text(std::string_view text, double& out) {
  const auto value = parse_f64(text);
  if (!value) return std::unexpected(error("number out of range"));
  out = *value;
  return {};
}

// The member templates are defined in this file and not in the header, so a reader over another
// source type needs its own line here to link.
template class JsonReader<JsonTextSource>;
template class JsonReader<JsonStreamSource>;

// The integer reads of every type a codec may name.
#define VQ_JSON_READ_INTEGER_(Source, T) template JsonStatus JsonReader<Source>::read_integer(T&, std::string_view)
// Instantiating the class does not instantiate read_integer(), which is a template of its own. The
// list names the built-in types and not aliases such as std::uint64_t, which stand for different
// ones of them on different platforms; naming both would instantiate one type twice.
#define VQ_JSON_READ_INTEGERS_(Source)           \
  VQ_JSON_READ_INTEGER_(Source, signed char);    \
  VQ_JSON_READ_INTEGER_(Source, unsigned char);  \
  VQ_JSON_READ_INTEGER_(Source, short);          \
  VQ_JSON_READ_INTEGER_(Source, unsigned short); \
  VQ_JSON_READ_INTEGER_(Source, int);            \
  VQ_JSON_READ_INTEGER_(Source, unsigned);       \
  VQ_JSON_READ_INTEGER_(Source, long);           \
  VQ_JSON_READ_INTEGER_(Source, unsigned long);  \
  VQ_JSON_READ_INTEGER_(Source, long long);      \
  VQ_JSON_READ_INTEGER_(Source, unsigned long long)
VQ_JSON_READ_INTEGERS_(JsonTextSource);
VQ_JSON_READ_INTEGERS_(JsonStreamSource);
#undef VQ_JSON_READ_INTEGERS_
#undef VQ_JSON_READ_INTEGER_

}  // namespace velquarion
