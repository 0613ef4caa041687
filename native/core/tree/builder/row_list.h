// The row lists of tree growth: dataset row numbers, 32 bits wide since the row streams of the
// partition and the histogram accumulation are a large part of a fit's memory traffic, with storage
// that is not zeroed when a list grows, since every entry is written before it is read. Used by the
// partition, the node requests and the split candidates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "common/uninitialized_allocator.h"
#include "core/data/dataset.h"

namespace velquarion {

using RowIndex = std::uint32_t;

// Lists, histograms and chunk sums of 128 KiB or more are mapped from the system and unmapped when
// freed: made and freed node after node on every thread, they would otherwise hold more and more of
// the allocator's heap.
template <class T>
using RowListAllocator = MappedAllocator<T>;

// A buffer of tree growth (row lists, histograms, their chunk sums) with that allocator.
template <class T>
using MappedBuffer = std::vector<T, RowListAllocator<T>>;

using RowList = MappedBuffer<RowIndex>;
using RowSpan = std::span<const RowIndex>;

static_assert(kMaxDatasetRows <= std::numeric_limits<RowIndex>::max(), "every dataset row number fits a RowIndex");

}  // namespace velquarion
