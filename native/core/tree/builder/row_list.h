// The row lists of tree growth: dataset row numbers, 32 bits wide since the row streams of the
// partition and the histogram accumulation are a large part of a fit's memory traffic, with storage
// that is not zeroed when a list grows, since every entry is written before it is read. Used by the
// partition, the node requests and the split candidates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <new>
#include <vector>

#include <sys/mman.h>

#include "common/uninitialized_allocator.h"
#include "core/data/dataset.h"

namespace velquarion {

using RowIndex = std::uint32_t;

// UninitializedAllocator, with buffers of 128 KiB or more mapped from the system and unmapped when
// freed. The allocator would otherwise keep a freed large buffer's pages in its heap (its threshold
// for mapping rises with every large block freed, to 16 MB once a loop's gradient pairs of a million
// rows are freed), and the lists and histograms of a fit's nodes, made and freed tree after tree on
// every thread, would hold more and more memory.
template <class T>
struct RowListAllocator : UninitializedAllocator<T> {
  static constexpr std::size_t kMappedBytes = std::size_t{1} << 17;
  template <class U>
  struct rebind {
    using other = RowListAllocator<U>;
  };
  RowListAllocator() = default;
  template <class U>
  RowListAllocator(const RowListAllocator<U>&) noexcept {}
  T* allocate(std::size_t count) {
    if (count * sizeof(T) < kMappedBytes) return UninitializedAllocator<T>::allocate(count);
    void* pages = mmap(nullptr, count * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(pages);
  }
  void deallocate(T* p, std::size_t count) noexcept {
    if (count * sizeof(T) < kMappedBytes) return UninitializedAllocator<T>::deallocate(p, count);
    munmap(p, count * sizeof(T));
  }
  friend bool operator==(const RowListAllocator&, const RowListAllocator&) noexcept { return true; }
};

// A buffer of tree growth (row lists, histograms, their chunk sums) with that allocator.
template <class T>
using MappedBuffer = std::vector<T, RowListAllocator<T>>;

using RowList = MappedBuffer<RowIndex>;
using RowSpan = std::span<const RowIndex>;

static_assert(kMaxDatasetRows <= std::numeric_limits<RowIndex>::max(), "every dataset row number fits a RowIndex");

}  // namespace velquarion
