// Number and text forms used by messages and JSON.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "common/numbers.h"
#include "common/text.h"

namespace velquarion {
namespace {

// Both sides of each switch between plain and exponent form are covered: 1e-5 stays plain and 1e-6
// does not, 1e15 stays plain and 1e16 does not. A whole number keeps ".0", negative zero keeps its
// sign, and NaN and infinity become null because JSON has no number for them.
TEST(JsonFloat, ShortestFormsAndExponentBounds) {
  const std::pair<double, const char*> cases[] = {
      {100.0, "100.0"},        {0.05, "0.05"},      {0.00001, "0.00001"},  // lowest plain exponent
      {1e-6, "1e-6"},          {1e-8, "1e-8"},      {1.5e-7, "1.5e-7"},
      {1e16, "1e+16"},         {1e15, "1000000000000000.0"},  // highest plain exponent
      {0.0, "0.0"},            {-0.0, "-0.0"},      {1.0 / 3.0, "0.3333333333333333"},
      {2.5e123, "2.5e+123"},   {-1.5, "-1.5"},      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (auto [value, expected] : cases) EXPECT_EQ(format_json_f64(value), expected) << value;
}

// Formatting must work on the float itself: 0.025f widened to double would need the digits
// 0.02500000037252903. The bounds differ from the double ones too, since 1e-6f is still plain here
// and 1.5e13f already takes an exponent.
TEST(JsonFloat, SinglePrecisionUsesItsOwnDigitsAndBounds) {
  const std::pair<float, const char*> cases[] = {
      {0.025f, "0.025"}, {1e-6f, "0.000001"}, {1e-7f, "1e-7"}, {1.5e13f, "1.5e+13"}, {1e12f, "1000000000000.0"},
  };
  for (auto [value, expected] : cases) {
    std::string out;
    append_json_f32(out, value);
    EXPECT_EQ(out, expected);
  }
}

TEST(PlainFloat, MessagesNeverUseExponents) {
  const std::pair<double, const char*> cases[] = {
      {1e-8, "0.00000001"}, {3.0, "3"}, {1e16, "10000000000000000"}, {-2.5, "-2.5"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"}, {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"}, {0.1, "0.1"},
  };
  for (auto [value, expected] : cases) EXPECT_EQ(format_plain_f64(value), expected);
}

TEST(ParseFloat, UnderflowReadsAsZeroOverflowIsRefused) {
  EXPECT_EQ(parse_f64("1e-400"), 0.0);
  // Negative zero compares equal to 0.0, so only the sign bit shows that the minus survived the
  // underflow.
  EXPECT_TRUE(std::signbit(*parse_f64("-1e-400")));
  // Both literals round to the smallest subnormal double, so the text must land on that value and
  // not on zero.
  EXPECT_EQ(parse_f64("4.9e-324"), 5e-324);
  EXPECT_EQ(parse_f64("1e400"), std::nullopt);
  EXPECT_EQ(parse_f64("0.1"), 0.1);
  // A valid number followed by other characters is refused as a whole; the leading 1.5 is not
  // returned.
  EXPECT_EQ(parse_f64("1.5x"), std::nullopt);
  EXPECT_EQ(parse_f64(""), std::nullopt);
}

TEST(DebugQuote, EscapesAsMessagesShowThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"gpu", "\"gpu\""},
      {" cpu", "\" cpu\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\t\r\n", "\"\\t\\r\\n\""},
      {"it's", "\"it's\""},
      {"\x01\x7f", "\"\\u{1}\\u{7f}\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},    // printable beyond ASCII stands as it is
      {"\xe2\x80\x8b", "\"\\u{200b}\""},    // zero-width space is not printable
      {"\xff", "\"\xef\xbf\xbd\""},  // invalid UTF-8 shows as the replacement character
  };
  for (auto [text, expected] : cases) EXPECT_EQ(debug_quote(text), expected) << text;
  // The explicit length keeps the NUL inside the view; built from the bare literal, the view would
  // end after "a".
  EXPECT_EQ(debug_quote(std::string_view("a\0b", 3)), "\"a\\0b\"");
}

TEST(DebugQuote, ALongTextIsQuotedByItsFirstBytesAndItsLength) {
  const std::string sixty_four(64, 'D');
  EXPECT_EQ(debug_quote_prefix(sixty_four), debug_quote(sixty_four));
  // The count after the dots is the full text in bytes, 100000000 + 1, not the 64 bytes shown. A
  // text of exactly 64 bytes, as above, gets no suffix.
  EXPECT_EQ(debug_quote_prefix(std::string(100000000, '1') + "D"),
            "\"" + std::string(64, '1') + "\"... (100000001 bytes)");
  // The cut falls back to the start of a character: 63 bytes, then a two-byte one across the 64th.
  EXPECT_EQ(debug_quote_prefix(std::string(63, 'a') + "\xc3\xa9" + "zz"),
            "\"" + std::string(63, 'a') + "\"... (67 bytes)");
}

// The ideographic space takes three bytes and the no-break space two, so trimming has to match
// whole characters. The space between x and y stays, and a text of nothing but whitespace becomes
// empty.
TEST(Trim, UnicodeWhitespaceOnBothEnds) {
  EXPECT_EQ(trim_unicode_whitespace("\xe3\x80\x80 x y\t\n"), "x y");
  EXPECT_EQ(trim_unicode_whitespace(" \xc2\xa0 "), "");
  EXPECT_EQ(trim_unicode_whitespace("\xc3\xa9"), "\xc3\xa9");
}

}  // namespace
}  // namespace velquarion
