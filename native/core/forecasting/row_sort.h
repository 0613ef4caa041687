// Parallel passes over many rows of the forecasting core: a sort of small keys under a total order
// (chunks sorted on the pool, then merged pairwise; a total order makes the result independent of
// the split), the move of rows into a sorted order, and a fallible pass that finds the lowest
// failing row. Used by frame construction, result assembly and the metrics join; the sort also by
// the nearest-neighbour GP's search for repeated points (geostats/nngp.cpp).
#pragma once

#include <algorithm>
#include <atomic>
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

// The lowest i in [0, n) for which `fails(i)` is true, or n. `fails` runs on the pool in chunks
// (it may write row i's result) and is skipped for rows past a known failure; the caller makes
// the lowest failure's error again from its row.
template <class Fails>
std::size_t first_failing_row(std::size_t n, std::size_t chunk, Fails&& fails) {
  std::atomic<std::size_t> first_failure{n};
  parallel_for_chunks(n, chunk, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (i > first_failure.load(std::memory_order_relaxed)) return;
      if (!fails(i)) continue;
      std::size_t seen = first_failure.load(std::memory_order_relaxed);
      while (i < seen && !first_failure.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
      }
      return;
    }
  });
  return first_failure.load();
}

}  // namespace velquarion
