// Whether a count of values can be held at all: the size checks behind the clear refusals of
// requests whose results could never be allocated, shared by every family.
#pragma once

#include <cstddef>

namespace velquarion {

// Whether `count` values of `width` bytes fit in this machine's physical memory (or under the
// process's address-space limit, when that is lower); sizes beyond it
// are refused with a message instead of an allocation that cannot succeed (or that would surface
// late, as the out-of-memory killer).
bool values_fit_in_memory(unsigned __int128 count, std::size_t width);

}  // namespace velquarion
