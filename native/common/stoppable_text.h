// The text helpers of text.h that look for a stop (interrupt.h) as they scan: a caller's text can
// run to hundreds of millions of characters.
#pragma once

#include <expected>
#include <string_view>

#include "common/interrupt.h"

namespace velquarion {

// trim_unicode_whitespace, looking by time between characters.
std::expected<std::string_view, Interrupted> stoppable_trim_unicode_whitespace(std::string_view text);

}  // namespace velquarion
