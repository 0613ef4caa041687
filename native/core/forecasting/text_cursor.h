// A left-to-right read position over a date-time text with the small scans its readers share:
// the caller and record forms of timestamp.cpp and the RFC 3339 forms of timestamp_rfc3339.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "core/forecasting/timestamp.h"

namespace velquarion {

struct YearScan {
  std::optional<std::int64_t> year;
  bool too_large = false;
};

class TextCursor {
 public:
  // No limit on a signed or unsigned year's digits.
  static constexpr std::size_t kAnyDigits = std::numeric_limits<std::size_t>::max();

  explicit TextCursor(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  void eat() { ++pos_; }
  bool eat_if(char c) {
    if (at_end() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  void skip_blanks() {
    while (!at_end() && (text_[pos_] == ' ' || (text_[pos_] >= '\t' && text_[pos_] <= '\r'))) ++pos_;
  }
  // Between `min` and `max` digits (at most nine) as a number; nullopt with fewer than `min`.
  std::optional<std::uint32_t> digits(std::size_t min, std::size_t max) {
    std::uint32_t value = 0;
    std::size_t count = 0;
    while (count < max && at_digit()) {
      value = value * 10 + static_cast<std::uint32_t>(text_[pos_] - '0');
      ++pos_;
      ++count;
    }
    if (count < min) return std::nullopt;
    return value;
  }
  // A fraction's digits after the point: the first nine give the nanoseconds, the rest are read
  // and dropped; nullopt without a digit.
  std::optional<std::uint32_t> fraction() {
    std::uint32_t nanos = 0;
    std::size_t count = 0;
    while (at_digit()) {
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text_[pos_] - '0');
      ++pos_;
      ++count;
    }
    if (count == 0) return std::nullopt;
    for (std::size_t i = count; i < 9; ++i) nanos *= 10;
    return nanos;
  }
  // A zone: "Z" or "z" (0), or a sign, hours, ':' and minutes of `min_digits` to two digits each
  // (hours at most 23, minutes at most 59), as seconds east of UTC; nullopt otherwise.
  std::optional<std::int64_t> zone_offset(std::size_t min_digits) {
    if (eat_if('Z') || eat_if('z')) return 0;
    const char sign = peek();
    if (sign != '+' && sign != '-') return std::nullopt;
    eat();
    const auto hours = digits(min_digits, 2);
    if (!hours || *hours > 23 || !eat_if(':')) return std::nullopt;
    const auto minutes = digits(min_digits, 2);
    if (!minutes || *minutes > 59) return std::nullopt;
    const std::int64_t seconds = std::int64_t{*hours} * 3600 + std::int64_t{*minutes} * 60;
    return sign == '-' ? -seconds : seconds;
  }
  // A year: a sign and any number of digits, or up to `unsigned_digits` digits without a sign.
  // Magnitudes past the representable range are reported as such (`too_large`), never wrapped.
  YearScan year(std::size_t unsigned_digits) {
    const bool negative = peek() == '-';
    const bool signed_year = peek() == '+' || negative;
    if (signed_year) eat();
    YearScan scan;
    std::int64_t magnitude = 0;
    std::size_t count = 0;
    while (at_digit() && (signed_year || count < unsigned_digits)) {
      if (magnitude <= Timestamp::kMaxYear + 1) magnitude = magnitude * 10 + (text_[pos_] - '0');
      ++pos_;
      ++count;
    }
    if (count == 0) return scan;
    scan.too_large = magnitude > Timestamp::kMaxYear + 1;
    scan.year = negative ? -magnitude : magnitude;
    return scan;
  }

 private:
  bool at_digit() const { return !at_end() && text_[pos_] >= '0' && text_[pos_] <= '9'; }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace velquarion
