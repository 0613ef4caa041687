// The JSON reader's sources: string scanning over in-memory text and over a buffered file.
#include "json/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/text.h"

namespace velquarion {
namespace json_detail {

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
    if (static_cast<std::size_t>(end - p) < length) return false;
    if (p[1] < low || p[1] > high) return false;
    for (std::size_t i = 2; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
    }
    p += length;
  }
  return true;
}

void append_code_point(std::string& out, std::uint32_t code_point) { append_utf8(out, static_cast<char32_t>(code_point)); }

}  // namespace json_detail

namespace {

bool is_plain_string_byte(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; }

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
        scratch.append(run, p_);
        out = scratch;
      } else {
        out = std::string_view(run, static_cast<std::size_t>(p_ - run));
      }
      ++p_;
      if (high && !json_detail::is_valid_utf8(out)) return std::unexpected(error("invalid unicode code point"));
      return {};
    }
    if (c == '\\') {
      if (!copied) scratch.clear();
      copied = true;
      scratch.append(run, p_);
      ++p_;
      VQ_TRY_VOID(json_detail::parse_escape(*this, scratch, true));
      run = p_;
      continue;
    }
    ++p_;
    return std::unexpected(error(json_detail::kControlInString));
  }
}

JsonStatus JsonTextSource::skip_string() {
  std::string unused;
  for (;;) {
    while (p_ < end_ && is_plain_string_byte(static_cast<unsigned char>(*p_))) ++p_;
    if (p_ == end_) return std::unexpected(error("EOF while parsing a string"));
    const char c = *p_++;
    if (c == '"') return {};
    if (c == '\\') {
      VQ_TRY_VOID(json_detail::parse_escape(*this, unused, false));
      continue;
    }
    return std::unexpected(error(json_detail::kControlInString));
  }
}

std::expected<RegularFile, JsonError> open_regular_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(JsonError::os(JsonError::Kind::Open, errno));
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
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
  return JsonStreamSource(file.fd);
}

JsonStreamSource::JsonStreamSource(int fd) : fd_(fd), buffer_(new char[kBufferSize]) {}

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
  other.fd_ = -1;
  other.buffer_ = nullptr;
}

JsonStreamSource::~JsonStreamSource() {
  if (fd_ >= 0) ::close(fd_);
  delete[] buffer_;
}

bool JsonStreamSource::refill() {
  if (fd_ < 0 || failure_errno_ != 0) return false;
  // Refills happen only with no byte in look-ahead, so the number's bytes so far end the buffer.
  if (in_number_ && !number_spilled_) {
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
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failure_errno_ = errno;
    ::close(fd_);
    fd_ = -1;
    return false;
  }
}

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
    if (p < end) return high;
  }
}

JsonStatus JsonStreamSource::parse_string(std::string& scratch, std::string_view& out) {
  scratch.clear();
  bool high = false;
  for (;;) {
    high |= take_plain_run(&scratch);
    const int c = next();
    if (c < 0) return std::unexpected(error("EOF while parsing a string"));
    if (c == '"') break;
    if (c == '\\') {
      VQ_TRY_VOID(json_detail::parse_escape(*this, scratch, true));
      continue;
    }
    return std::unexpected(error(json_detail::kControlInString));
  }
  out = scratch;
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
      VQ_TRY_VOID(json_detail::parse_escape(*this, unused, false));
      continue;
    }
    return std::unexpected(error(json_detail::kControlInString));
  }
}

}  // namespace velquarion
