// Sorting many rows of the forecasting core: a parallel sort of small keys under a total order
// (chunks sorted on the pool, then merged pairwise; a total order makes the result independent of
// the split), and the parallel move of rows into a sorted order. Used by frame construction and
// result assembly.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "common/pool.h"

namespace velquarion {

// Sorts `keys` by `less`, which must be a total order (ties broken by an index).
template <class Key, class Less>
void parallel_sort_keys(std::vector<Key>& keys, Less less) {
  constexpr std::size_t kChunk = 1 << 16;
  const std::size_t n = keys.size();
  if (n <= kChunk) {
    std::sort(keys.begin(), keys.end(), less);
    return;
  }
  parallel_for_chunks(n, kChunk, [&](std::size_t begin, std::size_t end) {
    std::sort(keys.begin() + static_cast<std::ptrdiff_t>(begin), keys.begin() + static_cast<std::ptrdiff_t>(end), less);
  });
  std::vector<Key> buffer(n);
  for (std::size_t width = kChunk; width < n; width *= 2) {
    const std::size_t pairs = (n + 2 * width - 1) / (2 * width);
    parallel_for(pairs, [&](std::size_t p) {
      const auto first = keys.begin() + static_cast<std::ptrdiff_t>(p * 2 * width);
      const auto middle = keys.begin() + static_cast<std::ptrdiff_t>(std::min(n, p * 2 * width + width));
      const auto last = keys.begin() + static_cast<std::ptrdiff_t>(std::min(n, (p + 1) * 2 * width));
      std::merge(first, middle, middle, last, buffer.begin() + (first - keys.begin()), less);
    });
    keys.swap(buffer);
  }
}

// Moves rows into the order of `order` (a permutation of their indices).
template <class Row>
void permute_rows(std::vector<Row>& rows, const std::vector<std::size_t>& order) {
  std::vector<Row> sorted(rows.size());
  parallel_for_chunks(rows.size(), 1 << 14, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) sorted[k] = std::move(rows[order[k]]);
  });
  rows = std::move(sorted);
}

}  // namespace velquarion
