// The RFC 3339 forms of the forecasting date-time (see timestamp_rfc3339.h), scanned by hand.
#include "core/forecasting/timestamp_rfc3339.h"

#include <cstdint>

namespace velquarion {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A left-to-right scan of one text.
class Scan {
 public:
  explicit Scan(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  void eat() { ++pos_; }
  bool take(char c) {
    if (peek() != c || at_end()) return false;
    ++pos_;
    return true;
  }
  // Between `min` and `max` digits as a number; nullopt with fewer than `min`.
  std::optional<std::uint32_t> number(std::size_t min, std::size_t max) {
    std::uint32_t value = 0;
    std::size_t count = 0;
    while (count < max && !at_end() && is_digit(text_[pos_])) {
      value = value * 10 + static_cast<std::uint32_t>(text_[pos_++] - '0');
      ++count;
    }
    if (count < min) return std::nullopt;
    return value;
  }
  // The digits after a fraction's point as nanoseconds: digits past the ninth are read and dropped.
  std::optional<std::uint32_t> fraction() {
    std::uint32_t nanos = 0;
    std::size_t count = 0;
    while (!at_end() && is_digit(text_[pos_])) {
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text_[pos_] - '0');
      ++pos_;
      ++count;
    }
    if (count == 0) return std::nullopt;
    for (std::size_t i = count; i < 9; ++i) nanos *= 10;
    return nanos;
  }
  // A year: an optional sign and digits; `too_large` past the representable range (never wrapped).
  std::optional<std::int64_t> year(bool& too_large) {
    const bool negative = peek() == '-';
    if (peek() == '+' || peek() == '-') eat();
    std::int64_t magnitude = 0;
    std::size_t count = 0;
    while (!at_end() && is_digit(text_[pos_])) {
      if (magnitude <= Timestamp::kMaxYear + 1) magnitude = magnitude * 10 + (text_[pos_] - '0');
      ++pos_;
      ++count;
    }
    if (count == 0) return std::nullopt;
    too_large = magnitude > Timestamp::kMaxYear + 1;
    return negative ? -magnitude : magnitude;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// The UTC instant of a local time at `offset_seconds` east of UTC.
std::optional<Timestamp> at_offset(const DateTimeFields& fields, std::int64_t offset_seconds) {
  const auto local = Timestamp::from_fields(fields);
  if (!local) return std::nullopt;
  return local->plus_seconds(-offset_seconds);
}

std::int64_t signed_offset(char sign, std::uint32_t hours, std::uint32_t minutes) {
  const auto seconds = static_cast<std::int64_t>(hours) * 3600 + static_cast<std::int64_t>(minutes) * 60;
  return sign == '-' ? -seconds : seconds;
}

// Form 1: the date and time digits at fixed positions, then an optional fraction and the zone.
std::optional<Timestamp> parse_fixed_rfc3339(std::string_view text) {
  if (text.size() < 19) return std::nullopt;
  Scan s(text);
  DateTimeFields f;
  const auto year = s.number(4, 4);
  if (!year || !s.take('-')) return std::nullopt;
  const auto month = s.number(2, 2);
  if (!month || !s.take('-')) return std::nullopt;
  const auto day = s.number(2, 2);
  if (!day) return std::nullopt;
  if (!s.take('T') && !s.take('t') && !s.take(' ')) return std::nullopt;
  const auto hour = s.number(2, 2);
  if (!hour || !s.take(':')) return std::nullopt;
  const auto minute = s.number(2, 2);
  if (!minute || !s.take(':')) return std::nullopt;
  const auto second = s.number(2, 2);
  if (!second) return std::nullopt;
  f = {*year, *month, *day, *hour, *minute, *second, 0};
  if (s.take('.')) {
    const auto nanos = s.fraction();
    if (!nanos) return std::nullopt;
    f.nanosecond = *nanos;
  }
  std::int64_t offset = 0;
  if (!s.take('Z') && !s.take('z')) {
    const char sign = s.peek();
    if (sign != '+' && sign != '-') return std::nullopt;
    s.eat();
    const auto hours = s.number(2, 2);
    if (!hours || *hours > 23 || !s.take(':')) return std::nullopt;
    const auto minutes = s.number(2, 2);
    if (!minutes || *minutes > 59) return std::nullopt;
    offset = signed_offset(sign, *hours, *minutes);
  }
  if (!s.at_end()) return std::nullopt;
  return at_offset(f, offset);
}

// Forms 2 and 3: "%Y-%m-%dT%H:%M:%S" and "%Y-%m-%d", without a zone.
std::optional<Timestamp> parse_zone_free(std::string_view text, bool with_time) {
  Scan s(text);
  bool too_large = false;
  const auto year = s.year(too_large);
  if (!year || too_large || !s.take('-')) return std::nullopt;
  const auto month = s.number(1, 2);
  if (!month || !s.take('-')) return std::nullopt;
  const auto day = s.number(1, 2);
  if (!day) return std::nullopt;
  DateTimeFields f{*year, *month, *day};
  if (with_time) {
    if (!s.take('T')) return std::nullopt;
    const auto hour = s.number(1, 2);
    if (!hour || !s.take(':')) return std::nullopt;
    const auto minute = s.number(1, 2);
    if (!minute || !s.take(':')) return std::nullopt;
    const auto second = s.number(1, 2);
    if (!second) return std::nullopt;
    f.hour = *hour;
    f.minute = *minute;
    f.second = *second;
  }
  if (!s.at_end()) return std::nullopt;
  return Timestamp::from_fields(f);
}

}  // namespace

void append_rfc3339_timestamp(std::string& out, const Timestamp& timestamp, UtcSuffix suffix) {
  append_timestamp(out, timestamp, TimestampForm::Record);
  out += suffix == UtcSuffix::Z ? "Z" : "+00:00";
}

std::string format_rfc3339_timestamp(const Timestamp& timestamp, UtcSuffix suffix) {
  std::string out;
  append_rfc3339_timestamp(out, timestamp, suffix);
  return out;
}

std::optional<Timestamp> parse_utc_timestamp_text(std::string_view text) {
  if (auto t = parse_fixed_rfc3339(text)) return t;
  if (auto t = parse_zone_free(text, true)) return t;
  return parse_zone_free(text, false);
}

std::expected<Timestamp, TimestampTextError> read_rfc3339_timestamp(std::string_view text) {
  using E = TimestampTextError;
  Scan s(text);
  auto missing = [&] { return std::unexpected(s.at_end() ? E::PrematureEnd : E::InvalidCharacters); };
  auto field = [&](std::uint32_t high) -> std::expected<std::uint32_t, E> {
    const auto value = s.number(1, 2);
    if (!value) return missing();
    if (*value > high) return std::unexpected(E::OutOfRange);
    return *value;
  };
  auto separator = [&](char c) -> std::expected<void, E> {
    if (s.take(c)) return {};
    return missing();
  };

  bool too_large = false;
  const auto year = s.year(too_large);
  if (!year) return missing();
  if (too_large) return std::unexpected(E::OutOfRange);
  DateTimeFields f;
  f.year = *year;
  VQ_TRY_VOID(separator('-'));
  f.month = VQ_TRY(field(12));
  VQ_TRY_VOID(separator('-'));
  f.day = VQ_TRY(field(31));
  if (!s.take('T') && !s.take('t') && !s.take(' ')) return missing();
  f.hour = VQ_TRY(field(23));
  VQ_TRY_VOID(separator(':'));
  f.minute = VQ_TRY(field(59));
  VQ_TRY_VOID(separator(':'));
  f.second = VQ_TRY(field(60));
  if (s.take('.')) {
    const auto nanos = s.fraction();
    if (!nanos) return missing();
    f.nanosecond = *nanos;
  }
  if (s.at_end()) return std::unexpected(E::PrematureEnd);
  std::int64_t offset = 0;
  const char zone = s.peek();
  if (zone == 'Z' || zone == 'z') {
    s.eat();
  } else if (ascii_lower(zone) == 'u') {
    for (const char expected : {'u', 't', 'c'}) {
      if (s.at_end()) return std::unexpected(E::PrematureEnd);
      if (ascii_lower(s.peek()) != expected) return std::unexpected(E::InvalidCharacters);
      s.eat();
    }
  } else if (zone == '+' || zone == '-') {
    s.eat();
    const auto hours = s.number(2, 2);
    if (!hours) return missing();
    s.take(':');
    const auto minutes = s.number(2, 2);
    if (!minutes) return missing();
    if (*hours > 23 || *minutes > 59) return std::unexpected(E::OutOfRange);
    offset = signed_offset(zone, *hours, *minutes);
  } else {
    return std::unexpected(E::InvalidCharacters);
  }
  if (!s.at_end()) return std::unexpected(E::TrailingInput);
  const auto timestamp = at_offset(f, offset);
  if (!timestamp) return std::unexpected(E::OutOfRange);
  return *timestamp;
}

}  // namespace velquarion
