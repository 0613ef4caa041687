// The RFC 3339 forms of the forecasting date-time (see timestamp_rfc3339.h), scanned by hand.
#include "core/forecasting/timestamp_rfc3339.h"

#include <cstdint>

#include "core/forecasting/text_cursor.h"

namespace velquarion {
namespace {

// Reads and writes timestamps as UTC text around a Timestamp that itself has no zone. Writing
// appends a fixed suffix to the record form without shifting the time. Reading comes in two kinds:
// parse_utc_timestamp_text tries three patterns and answers failure with nullopt alone, while
// read_rfc3339_timestamp makes a single pass and names the problem that stopped it. Text with a
// zone ends in at_offset in both, which validates the local fields and then subtracts the offset.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The UTC instant of a local time at `offset_seconds` east of UTC.
std::optional<Timestamp> at_offset(const DateTimeFields& fields, std::int64_t offset_seconds) {
  const auto local = Timestamp::from_fields(fields);
  if (!local) return std::nullopt;
  // 2024-01-01 00:30 at 3600 becomes 2023-12-31 23:30.
  return local->plus_seconds(-offset_seconds);
}

std::int64_t signed_offset(char sign, std::uint32_t hours, std::uint32_t minutes) {
  const auto seconds = static_cast<std::int64_t>(hours) * 3600 + static_cast<std::int64_t>(minutes) * 60;
  // The sign covers the minutes as well: '-', 5 and 30 give -19800. Any character but '-' counts
  // as plus, so the caller checks it first.
  return sign == '-' ? -seconds : seconds;
}

// Form 1: the date and time digits at fixed positions, then an optional fraction and the zone.
std::optional<Timestamp> parse_fixed_rfc3339(std::string_view text) {
  // 19 is the length of the date and time up to the seconds; the zone is still required below.
  if (text.size() < 19) return std::nullopt;
  TextCursor s(text);
  DateTimeFields f;
  const auto year = s.digits(4, 4);
  if (!year || !s.eat_if('-')) return std::nullopt;
  const auto month = s.digits(2, 2);
  if (!month || !s.eat_if('-')) return std::nullopt;
  const auto day = s.digits(2, 2);
  if (!day) return std::nullopt;
  if (!s.eat_if('T') && !s.eat_if('t') && !s.eat_if(' ')) return std::nullopt;
  const auto hour = s.digits(2, 2);
  if (!hour || !s.eat_if(':')) return std::nullopt;
  const auto minute = s.digits(2, 2);
  if (!minute || !s.eat_if(':')) return std::nullopt;
  const auto second = s.digits(2, 2);
  if (!second) return std::nullopt;
  // Only digit counts have been checked so far; a month of 13 is refused by from_fields inside
  // at_offset.
  f = {*year, *month, *day, *hour, *minute, *second, 0};
  if (s.eat_if('.')) {
    const auto nanos = s.fraction();
    if (!nanos) return std::nullopt;
    f.nanosecond = *nanos;
  }
  const auto offset = s.zone_offset(2);
  // "2024-01-05T00:00:00" fails here for want of a zone and is left to parse_zone_free.
  if (!offset || !s.at_end()) return std::nullopt;
  return at_offset(f, *offset);
}

// Forms 2 and 3: "%Y-%m-%dT%H:%M:%S" and "%Y-%m-%d", without a zone.
std::optional<Timestamp> parse_zone_free(std::string_view text, bool with_time) {
  TextCursor s(text);
  const YearScan year = s.year(TextCursor::kAnyDigits);
  if (!year.year || year.too_large || !s.eat_if('-')) return std::nullopt;
  const auto month = s.digits(1, 2);
  if (!month || !s.eat_if('-')) return std::nullopt;
  const auto day = s.digits(1, 2);
  if (!day) return std::nullopt;
  DateTimeFields f{*year.year, *month, *day};
  if (with_time) {
    if (!s.eat_if('T')) return std::nullopt;
    const auto hour = s.digits(1, 2);
    if (!hour || !s.eat_if(':')) return std::nullopt;
    const auto minute = s.digits(1, 2);
    if (!minute || !s.eat_if(':')) return std::nullopt;
    const auto second = s.digits(1, 2);
    if (!second) return std::nullopt;
    f.hour = *hour;
    f.minute = *minute;
    f.second = *second;
  }
  // Also refuses a fraction: "2024-01-05T00:00:00.5" has no zone for form 1 and leaves ".5" unread
  // here, so no form takes it.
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
  // The forms exclude one another by zone and time part, so an impossible date such as 2024-02-30
  // fails its own form and then the rest.
  if (auto t = parse_fixed_rfc3339(text)) return t;
  if (auto t = parse_zone_free(text, true)) return t;
  return parse_zone_free(text, false);
}

std::expected<Timestamp, TimestampTextError> read_rfc3339_timestamp(std::string_view text) {
  using E = TimestampTextError;
  TextCursor s(text);
  auto missing = [&] { return std::unexpected(s.at_end() ? E::PrematureEnd : E::InvalidCharacters); };
  // Has no lower bound: month 0 or day 0 passes and becomes OutOfRange in the final conversion,
  // provided the rest of the text is well formed.
  auto field = [&](std::uint32_t high) -> std::expected<std::uint32_t, E> {
    const auto value = s.digits(1, 2);
    if (!value) return missing();
    if (*value > high) return std::unexpected(E::OutOfRange);
    return *value;
  };
  auto separator = [&](char c) -> std::expected<void, E> {
    if (s.eat_if(c)) return {};
    return missing();
  };

  const YearScan year = s.year(TextCursor::kAnyDigits);
  if (!year.year) return missing();
  if (year.too_large) return std::unexpected(E::OutOfRange);
  DateTimeFields f;
  f.year = *year.year;
  VQ_TRY_VOID(separator('-'));
  f.month = VQ_TRY(field(12));
  VQ_TRY_VOID(separator('-'));
  f.day = VQ_TRY(field(31));
  if (!s.eat_if('T') && !s.eat_if('t') && !s.eat_if(' ')) return missing();
  f.hour = VQ_TRY(field(23));
  VQ_TRY_VOID(separator(':'));
  f.minute = VQ_TRY(field(59));
  VQ_TRY_VOID(separator(':'));
  f.second = VQ_TRY(field(60));
  if (s.eat_if('.')) {
    const auto nanos = s.fraction();
    if (!nanos) return missing();
    f.nanosecond = *nanos;
  }
  // Must precede the peek, which needs a character to look at.
  if (s.at_end()) return std::unexpected(E::PrematureEnd);
  std::int64_t offset = 0;
  const char zone = s.peek();
  if (zone == 'Z' || zone == 'z') {
    s.eat();
  } else if (ascii_lower(zone) == 'u') {
    // The first letter has not been consumed, so the loop covers all three. "UT" fails with
    // PrematureEnd and "UTX" with InvalidCharacters.
    for (const char expected : {'u', 't', 'c'}) {
      if (s.at_end()) return std::unexpected(E::PrematureEnd);
      if (ascii_lower(s.peek()) != expected) return std::unexpected(E::InvalidCharacters);
      s.eat();
    }
  } else if (zone == '+' || zone == '-') {
    s.eat();
    const auto hours = s.digits(2, 2);
    if (!hours) return missing();
    // The result is ignored because the colon is optional: "+0530" and "+05:30" both give 19800.
    s.eat_if(':');
    const auto minutes = s.digits(2, 2);
    if (!minutes) return missing();
    if (*hours > 23 || *minutes > 59) return std::unexpected(E::OutOfRange);
    offset = signed_offset(zone, *hours, *minutes);
  } else {
    return std::unexpected(E::InvalidCharacters);
  }
  if (!s.at_end()) return std::unexpected(E::TrailingInput);
  const auto timestamp = at_offset(f, offset);
  // Covers both a date that does not exist and an instant pushed past the year range by its
  // offset.
  if (!timestamp) return std::unexpected(E::OutOfRange);
  return *timestamp;
}

}  // namespace velquarion
