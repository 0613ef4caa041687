// The row lists of tree growth: dataset row numbers whose storage is not zeroed when a list grows,
// since every entry is written before it is read. Used by the partition, the node requests and the
// split candidates.
#pragma once

#include <cstddef>
#include <vector>

#include "common/uninitialized_allocator.h"

namespace velquarion {

using RowList = std::vector<std::size_t, UninitializedAllocator<std::size_t>>;

}  // namespace velquarion
