// The date-time of forecasting: a naive calendar date and time of day to the nanosecond, without a
// time zone, shared by frames, results, folds and the geo core. Holds its calendar conversions,
// exact differences, the text forms (record, display) and the two readers of text: the lenient
// parser of caller input and the strict reader of the JSON records.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/errors.h"

namespace velquarion {

inline constexpr std::int64_t kSecondsPerDay = 86400;
inline constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

// Days since 1970-01-01 of a proleptic Gregorian date, and back; valid for every date whose year
// fits comfortably in 64 bits (callers bound the year first).
std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day);
struct CivilDate {
  std::int64_t year = 1970;
  std::uint32_t month = 1;  // 1..12
  std::uint32_t day = 1;    // 1..31
};
CivilDate civil_from_days(std::int64_t days);
bool is_leap_year(std::int64_t year);
std::uint32_t days_in_month(std::int64_t year, std::uint32_t month);

// The broken-down fields of a timestamp; second 60 is a leap second.
struct DateTimeFields {
  std::int64_t year = 1970;
  std::uint32_t month = 1;
  std::uint32_t day = 1;
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  std::uint32_t second = 0;      // 0..60
  std::uint32_t nanosecond = 0;  // 0..999'999'999
};

// An exact signed duration: whole seconds and a nanosecond part in [0, 1e9).
struct TimeDelta {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  friend auto operator<=>(const TimeDelta&, const TimeDelta&) = default;
};

// A naive date-time. `seconds` counts from 1970-01-01 00:00:00 as days × 86400 plus the second of
// the day; a leap second is second 59 of its minute with `nanoseconds` of 1e9 or more, so the
// plain (seconds, nanoseconds) order is time order and a leap second sorts between :59 and the
// next minute.
class Timestamp {
 public:
  // Years outside this range are not representable.
  static constexpr std::int64_t kMinYear = -262143;
  static constexpr std::int64_t kMaxYear = 262142;

  constexpr Timestamp() = default;

  // Fails (nullopt) on an impossible date or time, a year out of range, or second 60 paired with
  // a nanosecond beyond 999'999'999.
  static std::optional<Timestamp> from_fields(const DateTimeFields& fields);
  // Midnight of a date; nullopt as above.
  static std::optional<Timestamp> from_date(std::int64_t year, std::uint32_t month, std::uint32_t day);
  // From the raw representation; nullopt when outside the representable range or when the
  // nanoseconds say leap second off second 59 of a minute.
  static std::optional<Timestamp> from_raw(std::int64_t seconds, std::uint32_t nanoseconds);

  std::int64_t raw_seconds() const { return seconds_; }
  std::uint32_t raw_nanoseconds() const { return nanoseconds_; }
  DateTimeFields fields() const;
  bool is_leap_second() const { return nanoseconds_ >= kNanosPerSecond; }

  // `later` − `earlier`, exact.
  friend TimeDelta operator-(const Timestamp& later, const Timestamp& earlier);
  // The timestamp `seconds` whole seconds later (negative: earlier); nullopt past the range.
  std::optional<Timestamp> plus_seconds(std::int64_t seconds) const;

  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;

 private:
  constexpr Timestamp(std::int64_t seconds, std::uint32_t nanoseconds) : seconds_(seconds), nanoseconds_(nanoseconds) {}

  std::int64_t seconds_ = 0;
  std::uint32_t nanoseconds_ = 0;
};

// Text forms. The record form (JSON records, result timestamps, row keys) is
// "2024-03-01T13:00:00"; the display form (messages) has a blank in place of the T. Both add
// ".mmm", ".uuuuuu" or ".nnnnnnnnn" (the fewest digits that hold the fraction) only when there
// is one; years outside 0..9999 carry a sign and at least four digits (-0001, +10000).
enum class TimestampForm { Record, Display, RecordWholeSeconds };
void append_timestamp(std::string& out, const Timestamp& timestamp, TimestampForm form);
std::string format_timestamp(const Timestamp& timestamp, TimestampForm form);
inline std::string format_record_timestamp(const Timestamp& t) { return format_timestamp(t, TimestampForm::Record); }
inline std::string format_display_timestamp(const Timestamp& t) { return format_timestamp(t, TimestampForm::Display); }

// "TimeDelta { secs: 86400, nanos: 0 }", as the irregular-spacing message shows differences.
std::string format_time_delta(const TimeDelta& delta);

// Caller input, trimmed of Unicode white space, in the first of these forms that matches the
// whole text: "Y-m-d H:M:S", "Y-m-dTH:M:S", "Y-m-d H:M", "Y-m-dTH:M", "Y-m-d" (midnight), the ISO
// form "Y-m-d{T|t| }H:M:S[.fraction]", then that form with a mandatory offset (Z, z or ±HH:MM),
// converted to UTC and kept without it. Fields take one or two digits, the year an optional sign
// and digits; second 60 is a leap second; fraction digits past the ninth are dropped. Fails with
// "forecast timestamp must not be empty" or "forecast timestamp {:?} is not parseable".
std::expected<Timestamp, CoreError> parse_forecast_timestamp(std::string_view text);

// The strict record form of the JSON records: white space only before and after each number and
// at the end, T in upper case, seconds required, an optional fraction directly after them, no
// zone. Failures name the first problem met.
enum class TimestampTextError { PrematureEnd, InvalidCharacters, TrailingInput, OutOfRange };
std::string_view timestamp_text_error_message(TimestampTextError error);
std::expected<Timestamp, TimestampTextError> read_record_timestamp(std::string_view text);

}  // namespace velquarion

// Timestamps in messages: `{}` writes the display form.
template <>
struct fmt::formatter<velquarion::Timestamp> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const velquarion::Timestamp& timestamp, fmt::format_context& ctx) const;
};
