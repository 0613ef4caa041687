// Number texts: shortest round-trip formatting of floats in the forms that messages and JSON use,
// and correctly rounded parsing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velquarion {

// A float as messages insert it: plain decimal, no exponent, fewest digits that read back to the
// same value; integral values without a point ("3"), NaN, inf, -inf.
std::string format_plain_f64(double value);
void append_plain_f64(std::string& out, double value);

// Whether a positive exponent carries its plus sign: the booster's records write "1e+16", the geo
// core's records (whose text is hashed) "1e16".
enum class ExponentPlus { Written, Omitted };

// A finite float as JSON writes it: shortest round-trip digits, plain when the decimal exponent of
// the first significant digit lies in [-5, 15] (integral values keep ".0"), otherwise scientific
// with a signed exponent ("1e-8", "1e+16"). Non-finite values are written as null.
void append_json_f64(std::string& out, double value, ExponentPlus plus = ExponentPlus::Written);
std::string format_json_f64(double value);

// A 32-bit float in the same form, from its own shortest digits; plain for exponents in [-6, 12].
void append_json_f32(std::string& out, float value);

// Parses a decimal float text (the whole text, no surrounding blanks), correctly rounded. A value
// too small to represent reads as a (signed) zero; a value too large gives nullopt.
std::optional<double> parse_f64(std::string_view text);
std::optional<std::uint64_t> parse_u64(std::string_view text);
std::optional<std::int64_t> parse_i64(std::string_view text);

}  // namespace velquarion
