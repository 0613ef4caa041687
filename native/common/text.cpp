/*
 * Turns text into its debug-quoted form, decodes and encodes UTF-8, and trims Unicode white space.
 * Quoting and trimming both read through decode_utf8, which moves the caller's position forward on
 * valid and invalid input alike, so their loops end on any bytes. Quoting passes each decoded code
 * point through an escape switch, then the printable test, and encodes the survivors again. Both
 * trims share one template and differ in the look they hand it; their result is a view into the
 * caller's text, which must outlive it.
 */
#include "common/text.h"

#include <algorithm>
#include <array>
#include <optional>
#include <fmt/format.h>

#include "common/stoppable_text.h"

namespace velquarion {
namespace {

// Both ends are included, so a single code point has first equal to last.
struct Range {
  char32_t first, last;
};

// Code points escaped in the debug form beyond the control characters: format characters,
// separators other than the space, combining marks that extend a grapheme, private use and
// non-characters. Sorted and disjoint.
constexpr std::array kNotPrintable = std::to_array<Range>({
    {0x00A0, 0x00A0}, {0x00AD, 0x00AD}, {0x0300, 0x036F}, {0x0483, 0x0489},
    {0x0591, 0x05BD}, {0x0600, 0x0605}, {0x061C, 0x061C}, {0x064B, 0x065F},
    {0x06DD, 0x06DD}, {0x070F, 0x070F}, {0x1680, 0x1680}, {0x180E, 0x180E},
    {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x2000, 0x200F}, {0x2028, 0x202F},
    {0x205F, 0x2064}, {0x2066, 0x206F}, {0x20D0, 0x20FF}, {0x3000, 0x3000},
    {0xD800, 0xF8FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB}, {0xFFFE, 0xFFFF}, {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
});

}  // namespace

std::string debug_quote_prefix(std::string_view text) {
  if (text.size() <= kQuotedPrefixBytes) return debug_quote(text);
  // The text is longer than the limit here, so text[cut] is in range. With a three-byte character
  // at bytes 63 to 65, text[64] is a continuation byte and cut becomes 63.
  std::size_t cut = kQuotedPrefixBytes;
  // Back to the start of a character: continuation bytes are 10xxxxxx.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string out = debug_quote(text.substr(0, cut));
  // The count is of the whole text, not of the part shown.
  out += fmt::format("... ({} bytes)", text.size());
  return out;
}

bool is_printable_code_point(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
  if (c < 0x7F) return true;
  // Finds the first range starting after c, so the one before it is the only one that can hold c.
  // For 0x0301 that is 0x0300 to 0x036F, hence not printable; 0x0370 lies past its end and is
  // printable.
  auto it = std::upper_bound(kNotPrintable.begin(), kNotPrintable.end(), c,
                             [](char32_t v, const Range& r) { return v < r.first; });
  if (it == kNotPrintable.begin()) return true;
  --it;
  return c > it->last;
}

// Requires pos < text.size(), as the first byte is read unchecked. For E2 82 AC the lead byte
// gives 2, and the two continuation bytes make it 0x82, then 0x20AC.
char32_t decode_utf8(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int length = 0;
  char32_t c = 0;
  char32_t minimum = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, c = b0 & 0x1F, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, c = b0 & 0x0F, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, c = b0 & 0x07, minimum = 0x10000;
  } else {
    ++pos;
    return 0xFFFD;
  }
  // Must precede the loop below, which reads up to pos + length - 1.
  if (pos + length > text.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (int i = 1; i < length; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      // Only the lead byte is consumed, so E2 41 yields U+FFFD and then 'A'.
      ++pos;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below the minimum 0x80), values beyond Unicode and
  // surrogates.
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += length;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void append_debug_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = decode_utf8(text, pos);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (is_printable_code_point(c)) {
          // U+FFFD counts as printable, so one invalid byte becomes three bytes of output.
          append_utf8(out, c);
        } else {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        }
    }
  }
  out.push_back('"');
}

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_debug_quoted(out, text);
  return out;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

namespace {

// The trim, with `look()` before each character it reads; nothing once a look fails.
template <class Look>
std::optional<std::string_view> trim_looking(std::string_view text, Look&& look) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    if (!look()) return std::nullopt;
    // Decoding moves a copy, so begin stays put when the character is not white space.
    std::size_t next = begin;
    if (!is_unicode_whitespace(decode_utf8(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    if (!look()) return std::nullopt;
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t probe = start;
    // The decoded character must reach exactly to end. In 'a', 20, 80 the stray 80 leads back to
    // the space, but probe stops one byte short, so nothing is trimmed.
    if (!is_unicode_whitespace(decode_utf8(text, probe)) || probe != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  // This look never fails, so the optional always holds a value.
  return *trim_looking(text, [] { return true; });
}

std::expected<std::string_view, Interrupted> stoppable_trim_unicode_whitespace(std::string_view text) {
  PacedLook look;
  // The look is captured by reference, so one pacing state serves both the leading and the
  // trailing scan.
  auto trimmed = trim_looking(text, [&] { return look().has_value(); });
  if (!trimmed) return std::unexpected(Interrupted{});
  return *trimmed;
}

}  // namespace velquarion
