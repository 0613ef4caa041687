// Text helpers used by messages across the library: the debug quoting of a text and UTF-8
// decoding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velquarion {

// The debug form of a text, as messages show a caller's text: in double quotes, with a backslash
// before backslashes and double quotes, \t \r \n \0 for those characters, and \u{hex} (lower case)
// for other control characters and characters that are not printable. Single quotes and printable
// characters beyond ASCII stand as they are. Invalid UTF-8 bytes show as U+FFFD.
std::string debug_quote(std::string_view text);
void append_debug_quoted(std::string& out, std::string_view text);

// The debug form of a caller's text that may be long: the whole text when it has at most
// kQuotedPrefixBytes bytes, else the debug form of its first kQuotedPrefixBytes bytes (cut back to
// a character boundary) followed by "... ({n} bytes)", so a message never echoes a long input.
inline constexpr std::size_t kQuotedPrefixBytes = 64;
std::string debug_quote_prefix(std::string_view text);

// Whether a code point is printed as itself in the debug form.
bool is_printable_code_point(char32_t c);

// Decodes one UTF-8 code point at `pos`, advancing it; an invalid sequence yields U+FFFD and
// advances one byte.
char32_t decode_utf8(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);

// ASCII lower-casing, leaving other bytes unchanged.
std::string ascii_lowercase(std::string_view text);

// Trims leading and trailing Unicode white space.
std::string_view trim_unicode_whitespace(std::string_view text);
bool is_unicode_whitespace(char32_t c);

}  // namespace velquarion
