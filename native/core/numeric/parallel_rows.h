// Row loops of the boosting fits and objectives over the work-stealing pool, in fixed chunks of
// rows so that sums and first-failure searches give the same result on any number of threads.
#pragma once

#include <cstddef>

#include "common/pool.h"

namespace velquarion {

// The fixed chunk of every row loop of the booster: sums are taken in row order inside a chunk and
// the chunk sums added in chunk order, so a fit does not depend on the thread count.
inline constexpr std::size_t kBoosterRowChunk = 8192;

// body(begin, end) over the row chunks, in parallel.
template <class Body>
void for_row_chunks(std::size_t rows, Body&& body) {
  parallel_for_chunks(rows, kBoosterRowChunk, std::forward<Body>(body));
}

// Whether pred(i) holds for every i; chunks stop scanning once another chunk has failed.
template <class Pred>
bool rows_all_of(std::size_t rows, Pred&& pred) {
  std::atomic<bool> failed{false};
  for_row_chunks(rows, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (failed.load(std::memory_order_relaxed)) return;
      if (!pred(i)) {
        failed.store(true, std::memory_order_relaxed);
        return;
      }
    }
  });
  return !failed.load();
}

// Σ term(i) over [0, rows): each chunk in row order, the chunk sums in chunk order.
template <class Term>
double sum_rows(std::size_t rows, Term&& term) {
  return parallel_reduce_chunks(
      rows, kBoosterRowChunk, 0.0,
      [&](std::size_t begin, std::size_t end) {
        double sum = 0.0;
        for (std::size_t i = begin; i < end; ++i) sum += term(i);
        return sum;
      },
      [](double total, double chunk) { return total + chunk; });
}

}  // namespace velquarion
