// The forecasting date-time (see timestamp.h): calendar arithmetic, text forms and the two text
// readers, parsed by hand over fixed patterns.
#include "core/forecasting/timestamp.h"

#include <iterator>

#include "common/text.h"
#include "core/forecasting/text_cursor.h"

namespace velquarion {

namespace {

// Converts between calendar fields, a count of seconds since 1970 with a nanosecond part, and
// text. Both text readers scan into DateTimeFields and leave the final check to from_fields, since
// only there is the day compared with the length of its month. Writing runs the other way:
// fields() splits the count and append_timestamp prints the result. The leap second encoding is
// shared by from_fields, from_raw, fields() and plus_seconds, so a change to one of them must be
// made in all four.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  // C++ division truncates toward zero, so an inexact negative quotient is lowered by one. For -1
  // / 86400 that turns 0 into -1, which puts the second before 1970 on the previous day.
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The year limits restated in seconds, for from_raw, which never sees a year. The upper bound is
// the last second of December 31, not its midnight.
const std::int64_t kMinSeconds = days_from_civil(Timestamp::kMinYear, 1, 1) * kSecondsPerDay;
const std::int64_t kMaxSeconds = days_from_civil(Timestamp::kMaxYear, 12, 31) * kSecondsPerDay + kSecondsPerDay - 1;

// Flooring keeps the remainder in 0..59 before 1970 too: -1 gives -1 + 60 = 59, matching 23:59:59.
bool is_leap_slot(std::int64_t seconds) { return seconds - floor_div(seconds, 60) * 60 == 59; }

// The lenient caller forms; nullopt when the whole text matches none.
std::optional<Timestamp> parse_caller_form(std::string_view text) {
  TextCursor c(text);
  const YearScan year = c.year(4);
  if (!year.year || year.too_large || !c.eat_if('-')) return std::nullopt;
  const auto month = c.digits(1, 2);
  if (!month || !c.eat_if('-')) return std::nullopt;
  const auto day = c.digits(1, 2);
  if (!day) return std::nullopt;
  DateTimeFields f{*year.year, static_cast<std::uint32_t>(*month), static_cast<std::uint32_t>(*day)};
  // The time fields still hold their zero defaults, so a bare date becomes midnight.
  if (c.at_end()) return Timestamp::from_fields(f);
  const char separator = c.peek();
  if (separator != ' ' && separator != 'T' && separator != 't') return std::nullopt;
  c.eat();
  const auto hour = c.digits(1, 2);
  if (!hour || !c.eat_if(':')) return std::nullopt;
  const auto minute = c.digits(1, 2);
  if (!minute) return std::nullopt;
  f.hour = static_cast<std::uint32_t>(*hour);
  f.minute = static_cast<std::uint32_t>(*minute);
  // Without seconds, only a blank or an upper-case T is accepted: "2024-03-01T13:00" parses and
  // "2024-03-01t13:00" does not. An offset is not possible here either, because the next character
  // must be a colon.
  if (c.at_end()) return separator == 't' ? std::nullopt : Timestamp::from_fields(f);
  if (!c.eat_if(':')) return std::nullopt;
  const auto second = c.digits(1, 2);
  if (!second) return std::nullopt;
  f.second = static_cast<std::uint32_t>(*second);
  if (c.eat_if('.')) {
    const auto nanos = c.fraction();
    if (!nanos) return std::nullopt;
    f.nanosecond = *nanos;
  }
  if (c.at_end()) return Timestamp::from_fields(f);
  // The offset form: the local time less the offset is the instant in UTC.
  const auto offset_seconds = c.zone_offset(1);
  if (!offset_seconds || !c.at_end()) return std::nullopt;
  // The local time must itself be representable before it is shifted, so a local year just past
  // kMaxYear fails even if its UTC instant would be in range.
  const auto local = Timestamp::from_fields(f);
  if (!local) return std::nullopt;
  return local->plus_seconds(-*offset_seconds);
}

}  // namespace

// Counts years from March, so that a leap day falls at the end of its year; January and February
// belong to the year before. For 1970-01-01: y = 1969, era = 4, year_of_era = 369, day_of_year =
// 306, day_of_era = 135080, and 4 * 146097 + 135080 - 719468 = 0. Month and day are not checked
// here.
std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day) {
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t year_of_era = y - era * 400;
  const std::int64_t m = month;
  // The integer division reproduces the uneven month lengths from March on: March starts at day 0,
  // April at 31, May at 61.
  const std::int64_t day_of_year = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + static_cast<std::int64_t>(day) - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t day_of_era = z - era * 146097;
  // Takes out the leap days before dividing by 365. On the last day of an era, 146096 - 100 + 4 -
  // 1 = 145999 gives year 399; without the last term it would give 400, a year outside the era.
  const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Inverts the month formula of days_from_civil: day_of_year 306 gives mp = 10, hence month 1 and
  // day 1, and the year goes up by one below.
  const std::int64_t mp = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<std::uint32_t>(day_of_year - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<std::uint32_t>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

bool is_leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::uint32_t days_in_month(std::int64_t year, std::uint32_t month) {
  static constexpr std::uint32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Keeps the table index in bounds.
  if (month < 1 || month > 12) return 0;
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

std::optional<Timestamp> Timestamp::from_fields(const DateTimeFields& f) {
  // Bounding the year first keeps the day and second arithmetic below far from overflow.
  if (f.year < kMinYear || f.year > kMaxYear) return std::nullopt;
  if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > days_in_month(f.year, f.month)) return std::nullopt;
  if (f.hour > 23 || f.minute > 59 || f.second > 60 || f.nanosecond >= kNanosPerSecond) return std::nullopt;
  // Second 60 is accepted after any minute, not just 23:59. 23:59:60.5 is stored as second 86399
  // of the day with 1,500,000,000 nanoseconds.
  const bool leap = f.second == 60;
  const std::int64_t second_of_day = f.hour * 3600 + f.minute * 60 + (leap ? 59 : f.second);
  const std::int64_t seconds = days_from_civil(f.year, f.month, f.day) * kSecondsPerDay + second_of_day;
  return Timestamp(seconds, f.nanosecond + (leap ? kNanosPerSecond : 0));
}

std::optional<Timestamp> Timestamp::from_date(std::int64_t year, std::uint32_t month, std::uint32_t day) {
  return from_fields({year, month, day});
}

std::optional<Timestamp> Timestamp::from_raw(std::int64_t seconds, std::uint32_t nanoseconds) {
  if (seconds < kMinSeconds || seconds > kMaxSeconds || nanoseconds >= 2 * kNanosPerSecond) return std::nullopt;
  if (nanoseconds >= kNanosPerSecond && !is_leap_slot(seconds)) return std::nullopt;
  return Timestamp(seconds, nanoseconds);
}

DateTimeFields Timestamp::fields() const {
  const std::int64_t days = floor_div(seconds_, kSecondsPerDay);
  const auto second_of_day = static_cast<std::uint32_t>(seconds_ - days * kSecondsPerDay);
  const CivilDate date = civil_from_days(days);
  DateTimeFields f{date.year, date.month, date.day, second_of_day / 3600, second_of_day / 60 % 60,
                   second_of_day % 60, nanoseconds_};
  if (is_leap_second()) {
    f.second = 60;
    f.nanosecond -= kNanosPerSecond;
  }
  return f;
}

TimeDelta operator-(const Timestamp& later, const Timestamp& earlier) {
  std::int64_t seconds = later.seconds_ - earlier.seconds_;
  std::int64_t nanos = static_cast<std::int64_t>(later.nanoseconds_) - static_cast<std::int64_t>(earlier.nanoseconds_);
  // The nanosecond difference can reach almost two seconds either way because of leap seconds,
  // hence loops and not a single step. 10.0 s minus 10.25 s becomes -1 s and 750,000,000 ns.
  while (nanos < 0) {
    nanos += kNanosPerSecond;
    --seconds;
  }
  while (nanos >= kNanosPerSecond) {
    nanos -= kNanosPerSecond;
    ++seconds;
  }
  return {seconds, static_cast<std::uint32_t>(nanos)};
}

// A leap second moved by whole minutes lands on a second 59 and stays one: 23:59:60.5 plus 60
// gives 00:00:60.5, while plus 1 gives 00:00:01.5. Offsets made of hours and minutes therefore
// preserve it.
std::optional<Timestamp> Timestamp::plus_seconds(std::int64_t seconds) const {
  std::int64_t sum = 0;
  // The range is tested only in from_raw, after the sum exists, so overflow has to be caught here.
  if (__builtin_add_overflow(seconds_, seconds, &sum)) return std::nullopt;
  std::uint32_t nanos = nanoseconds_;
  // A leap second moved off second 59 of a minute becomes the start of the following second.
  if (nanos >= kNanosPerSecond && !is_leap_slot(sum)) {
    nanos -= kNanosPerSecond;
    if (__builtin_add_overflow(sum, 1, &sum)) return std::nullopt;
  }
  return from_raw(sum, nanos);
}

void append_timestamp(std::string& out, const Timestamp& timestamp, TimestampForm form) {
  const DateTimeFields t = timestamp.fields();
  auto it = std::back_inserter(out);
  if (t.year >= 0 && t.year <= 9999) {
    fmt::format_to(it, "{:04}", t.year);
  } else {
    // The sign is written apart from the number because a width of 4 would count it: year -1 must
    // read -0001, not -001.
    fmt::format_to(it, "{}{:04}", t.year < 0 ? '-' : '+', t.year < 0 ? -t.year : t.year);
  }
  fmt::format_to(it, "-{:02}-{:02}{}{:02}:{:02}:{:02}", t.month, t.day, form == TimestampForm::Display ? ' ' : 'T',
                 t.hour, t.minute, t.second);
  // RecordWholeSeconds cuts the fraction off without rounding.
  if (t.nanosecond == 0 || form == TimestampForm::RecordWholeSeconds) return;
  // The coarsest unit is tested first, since a multiple of a million is also one of a thousand.
  // 500,000,000 ns prints .500 and 500,000 ns prints .000500.
  if (t.nanosecond % 1'000'000 == 0) {
    fmt::format_to(it, ".{:03}", t.nanosecond / 1'000'000);
  } else if (t.nanosecond % 1'000 == 0) {
    fmt::format_to(it, ".{:06}", t.nanosecond / 1'000);
  } else {
    fmt::format_to(it, ".{:09}", t.nanosecond);
  }
}

std::string format_timestamp(const Timestamp& timestamp, TimestampForm form) {
  std::string out;
  append_timestamp(out, timestamp, form);
  return out;
}

std::string format_time_delta(const TimeDelta& delta) {
  return fmt::format("TimeDelta {{ secs: {}, nanos: {} }}", delta.seconds, delta.nanoseconds);
}

std::expected<Timestamp, CoreError> parse_forecast_timestamp(std::string_view text) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  if (trimmed.empty()) return std::unexpected(core_invalid("forecast timestamp must not be empty"));
  if (auto timestamp = parse_caller_form(trimmed)) return *timestamp;
  // Quotes the text as given, before trimming. A well-formed but impossible date ends here too.
  return std::unexpected(core_invalid("forecast timestamp {} is not parseable", debug_quote_prefix(text)));
}

std::string_view timestamp_text_error_message(TimestampTextError error) {
  switch (error) {
    case TimestampTextError::PrematureEnd: return "premature end of input";
    case TimestampTextError::InvalidCharacters: return "input contains invalid characters";
    case TimestampTextError::TrailingInput: return "trailing input";
    case TimestampTextError::OutOfRange: return "input is out of range";
  }
  return {};
}

std::expected<Timestamp, TimestampTextError> read_record_timestamp(std::string_view text) {
  using E = TimestampTextError;
  TextCursor c(text);
  // Judges by where the cursor stands when called, so it must run before anything more is
  // consumed.
  auto missing = [&] { return std::unexpected(c.at_end() ? E::PrematureEnd : E::InvalidCharacters); };
  auto separator = [&](char expected) -> std::expected<void, E> {
    c.skip_blanks();
    if (c.eat_if(expected)) return {};
    return missing();
  };
  // A field of one or two digits in [low, high], white space allowed before it and after it.
  auto field = [&](std::uint32_t low, std::uint32_t high, bool blanks_after = true) -> std::expected<std::uint32_t, E> {
    c.skip_blanks();
    const auto value = c.digits(1, 2);
    if (!value) return missing();
    // Checked at once, so month 13 is reported as OutOfRange whatever follows it.
    if (*value < low || *value > high) return std::unexpected(E::OutOfRange);
    if (blanks_after) c.skip_blanks();
    return static_cast<std::uint32_t>(*value);
  };

  c.skip_blanks();
  const YearScan year = c.year(4);
  if (!year.year) return missing();
  if (year.too_large) return std::unexpected(E::OutOfRange);
  DateTimeFields f;
  f.year = *year.year;
  VQ_TRY_VOID(separator('-'));
  f.month = VQ_TRY(field(1, 12));
  VQ_TRY_VOID(separator('-'));
  f.day = VQ_TRY(field(1, 31));
  VQ_TRY_VOID(separator('T'));
  f.hour = VQ_TRY(field(0, 23));
  VQ_TRY_VOID(separator(':'));
  f.minute = VQ_TRY(field(0, 59));
  VQ_TRY_VOID(separator(':'));
  // Blanks are left unread after the seconds so that a fraction must follow directly; "05 .5" ends
  // as TrailingInput.
  f.second = VQ_TRY(field(0, 60, false));
  if (c.eat_if('.')) {
    const auto nanos = c.fraction();
    if (!nanos) return missing();
    f.nanosecond = *nanos;
  }
  c.skip_blanks();
  if (!c.at_end()) return std::unexpected(E::TrailingInput);
  // April 31 passes the field limits and is refused only here, after the trailing input check.
  const auto timestamp = Timestamp::from_fields(f);
  if (!timestamp) return std::unexpected(E::OutOfRange);
  return *timestamp;
}

}  // namespace velquarion

fmt::format_context::iterator fmt::formatter<velquarion::Timestamp>::format(const velquarion::Timestamp& timestamp,
                                                                          fmt::format_context& ctx) const {
  // Going through the string_view formatter lets width and alignment specifiers work on
  // timestamps.
  return fmt::formatter<std::string_view>::format(
      velquarion::format_timestamp(timestamp, velquarion::TimestampForm::Display), ctx);
}
