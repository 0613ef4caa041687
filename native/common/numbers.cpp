/*
 * Turns floating-point numbers into text and parses text back into numbers. Both output styles,
 * plain and JSON, split a finite nonzero magnitude into its shortest round-trip digits and a
 * decimal exponent, then lay those out. Sign, zero and non-finite values are dealt with before
 * that split. The parsers accept a text only when all of it is consumed, and return an empty
 * optional otherwise. No state is kept between calls.
 */
#include "common/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace velquarion {
namespace {

// The shortest round-trip digits of a finite nonzero value and the decimal exponent of the first.
struct Digits {
  char text[32];
  int count = 0;
  int exponent = 0;
};

template <class F>
Digits shortest_digits(F magnitude) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  (void)ec;
  Digits d;
  const char* p = buffer;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') d.text[d.count++] = *p;
  }
  if (p < end) {
    const char* q = p + 1;
    // from_chars takes a minus sign but no plus, so "+01" would otherwise leave the exponent at 0.
    if (q < end && *q == '+') ++q;
    std::from_chars(q, end, d.exponent);
  }
  return d;
}

// Writes digits d × 10^(exponent - count + 1) in positional notation.
void append_positional(std::string& out, const Digits& d, bool keep_point_zero) {
  // Digits "15" with exponent -3 become "0." then two zeros then "15": 0.0015.
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out.append(d.text, d.count);
    return;
  }
  const int integral = d.exponent + 1;
  // Digits "15" with exponent 3 need four integral places, so two zeros are appended: 1500, or
  // 1500.0 with keep_point_zero.
  if (d.count <= integral) {
    out.append(d.text, d.count);
    out.append(static_cast<std::size_t>(integral - d.count), '0');
    if (keep_point_zero) out += ".0";
  } else {
    out.append(d.text, integral);
    out.push_back('.');
    out.append(d.text + integral, d.count - integral);
  }
}

template <class F>
void append_json_float(std::string& out, F value, int min_exponent, int max_exponent,
                       ExponentPlus plus = ExponentPlus::Written) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (std::signbit(value)) out.push_back('-');
  const F magnitude = std::fabs(value);
  if (magnitude == 0) {
    out += "0.0";
    return;
  }
  const Digits d = shortest_digits(magnitude);
  // Both bounds are inclusive. With the double bounds -5 and 15, 1e15 is written
  // 1000000000000000.0 and 1e16 becomes 1e+16.
  if (d.exponent >= min_exponent && d.exponent <= max_exponent) {
    append_positional(out, d, true);
    return;
  }
  out.push_back(d.text[0]);
  if (d.count > 1) {
    out.push_back('.');
    out.append(d.text + 1, d.count - 1);
  }
  out.push_back('e');
  if (d.exponent < 0) {
    out.push_back('-');
  } else if (plus == ExponentPlus::Written) {
    out.push_back('+');
  }
  out += std::to_string(std::abs(d.exponent));
}

}  // namespace

void append_plain_f64(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  // Tests the sign bit because -0.0 < 0 is false; negative zero comes out as "-0".
  if (std::signbit(value)) out.push_back('-');
  const double magnitude = std::fabs(value);
  if (std::isinf(magnitude)) {
    out += "inf";
    return;
  }
  if (magnitude == 0) {
    out.push_back('0');
    return;
  }
  append_positional(out, shortest_digits(magnitude), false);
}

std::string format_plain_f64(double value) {
  std::string out;
  append_plain_f64(out, value);
  return out;
}

void append_json_f64(std::string& out, double value, ExponentPlus plus) {
  append_json_float(out, value, -5, 15, plus);
}

std::string format_json_f64(double value) {
  std::string out;
  append_json_f64(out, value);
  return out;
}

void append_json_f32(std::string& out, float value) { append_json_float(out, value, -6, 12); }

std::optional<double> parse_f64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  if (*first == '+') return std::nullopt;
  auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
  // An out-of-range number still sets end past its last character, so trailing text is refused
  // here before the range case is considered.
  if (end != last) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Decide by the value the C library rounds to: an overflow is refused, an underflow keeps its
    // correctly rounded subnormal or zero.
    std::string copy(text);
    // strtod needs a terminated string, which a string_view does not promise.
    const double rounded = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(rounded)) return std::nullopt;
    return rounded;
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

// Digits only: a sign, a space or a value above 2^64 - 1 gives nullopt.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace velquarion
