// The radix sort of one array of 64-bit order keys at a time, each pass cut into pieces over the
// pool so that every thread works on the one array: the binning's edges sort a column's keys alone,
// the exact splitter's presort each key with its row beside it. Sorting one column over all threads
// holds one column's buffers, where a column a thread would hold as many as there are threads.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/pool.h"

namespace velquarion {

// The bits of a finite double as an unsigned key in the same order (−0 just below +0), and back.
inline std::uint64_t order_key(double x) {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

inline double key_value(std::uint64_t key) {
  return std::bit_cast<double>((key >> 63) != 0 ? key & ~(std::uint64_t{1} << 63) : ~key);
}

// The pieces a parallel pass over `n` entries is cut into: at least 65,536 entries each, as many
// as the pool has threads where there are enough.
struct SortPieces {
  std::size_t piece = 0;
  std::size_t count = 0;
};

namespace key_sort_detail {
// The entries a piece of a parallel radix pass covers, at the least.
inline constexpr std::size_t kSortPiece = std::size_t{1} << 16;
}  // namespace key_sort_detail

inline SortPieces sort_pieces(std::size_t n) {
  const std::size_t threads = std::max<std::size_t>(current_thread_count(), 1);
  const std::size_t piece = std::max(key_sort_detail::kSortPiece, (n + threads - 1) / threads);
  return {piece, (n + piece - 1) / piece};
}

namespace key_sort_detail {

// Where rows travel with their keys, or nothing where the keys go alone. Where `numbered`, `rows`
// holds nothing yet and the i-th key's row is i: the first pass writes them.
template <bool kRows>
struct Rows {
  std::uint32_t* rows = nullptr;
  std::uint32_t* other = nullptr;
  bool numbered = false;
};

// Sorts keys[0, n) ascending by least-significant-digit radix passes of 11-bit digits, with
// `other` (n keys) as the second buffer, the rows moving with their keys. One pass counts every
// digit and a digit whose values are all alike is skipped. Each pass is stable.
template <bool kRows>
void radix_sort_keys(std::uint64_t* keys, std::uint64_t* other, Rows<kRows> rows, std::size_t n) {
  constexpr unsigned kBits = 11;
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  constexpr unsigned kDigits = (64 + kBits - 1) / kBits;
  // 32-bit counts (the rows fit in 32 bits) cannot alias the 64-bit keys, so they stay in registers.
  std::vector<std::uint32_t> counts(kDigits * kBuckets, 0);
  for (std::size_t i = 0; i < n; ++i) {
    for (unsigned d = 0; d < kDigits; ++d) ++counts[d * kBuckets + ((keys[i] >> (d * kBits)) & (kBuckets - 1))];
  }
  std::uint64_t* from = keys;
  std::uint64_t* to = other;
  std::uint32_t* rows_from = rows.rows;
  std::uint32_t* rows_to = rows.other;
  for (unsigned d = 0; d < kDigits; ++d) {
    std::uint32_t* count = counts.data() + d * kBuckets;
    if (std::any_of(count, count + kBuckets, [n](std::uint32_t c) { return c == n; })) continue;
    std::uint32_t offset = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) offset += std::exchange(count[b], offset);
    const unsigned shift = d * kBits;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t at = count[(from[i] >> shift) & (kBuckets - 1)]++;
      to[at] = from[i];
      if constexpr (kRows) rows_to[at] = rows_from[i];
    }
    std::swap(from, to);
    if constexpr (kRows) std::swap(rows_from, rows_to);
  }
  if (from != keys) {
    std::copy(from, from + n, keys);
    if constexpr (kRows) std::copy(rows_from, rows_from + n, rows.rows);
  }
}

// Sorts a short run in place, stably (by insertion where rows travel with the keys).
template <bool kRows>
void sort_short_run(std::uint64_t* keys, Rows<kRows> rows, std::size_t n) {
  if constexpr (kRows) {
    for (std::size_t i = 1; i < n; ++i) {
      const std::uint64_t key = keys[i];
      const std::uint32_t row = rows.rows[i];
      std::size_t j = i;
      for (; j > 0 && keys[j - 1] > key; --j) {
        keys[j] = keys[j - 1];
        rows.rows[j] = rows.rows[j - 1];
      }
      keys[j] = key;
      rows.rows[j] = row;
    }
  } else {
    std::sort(keys, keys + n);
  }
}

// Radix passes over memory bound the sort, so they order the keys by their high bits only (sign,
// exponent and the leading mantissa bits: three passes, not six); keys that share those bits lie
// together, and each such run, rarely more than a few keys for measured values, is then sorted
// where it lies. Every pass keeps the order of equal digits, and so does a run's sort.
template <bool kRows>
std::pair<std::uint64_t*, Rows<kRows>> sort_keys(std::uint64_t* keys, std::uint64_t* other, Rows<kRows> rows,
                                                 std::size_t n) {
  constexpr unsigned kLowBits = 33;
  constexpr unsigned kBits = 11;
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  constexpr std::array<unsigned, 3> kShifts = {kLowBits, kLowBits + kBits, kLowBits + 2 * kBits};
  static_assert(kLowBits + 3 * kBits >= 64);
  const auto [piece, pieces] = sort_pieces(n);
  const auto number_rows = [&] {
    if constexpr (kRows) {
      if (!rows.numbered) return;
      parallel_for(pieces, [&](std::size_t p) {
        for (std::size_t i = p * piece, end = std::min(n, i + piece); i < end; ++i) rows.rows[i] = static_cast<std::uint32_t>(i);
      });
      rows.numbered = false;
    }
  };
  if (n < 2) {
    number_rows();
    return {keys, rows};
  }
  const auto range = [&](std::size_t p) { return std::pair{p * piece, std::min(n, (p + 1) * piece)}; };
  // Per piece and bucket: first the count of the piece's keys in the bucket, then where they go.
  std::vector<std::uint32_t> counts(pieces * kBuckets);
  for (const unsigned shift : kShifts) {
    std::fill(counts.begin(), counts.end(), 0);
    parallel_for(pieces, [&](std::size_t p) {
      std::uint32_t* count = counts.data() + p * kBuckets;
      const auto [begin, end] = range(p);
      for (std::size_t i = begin; i < end; ++i) ++count[(keys[i] >> shift) & (kBuckets - 1)];
    });
    // A digit that all keys share leaves their order as it is.
    bool alike = false;
    std::uint32_t offset = 0;
    for (std::size_t b = 0; b < kBuckets && !alike; ++b) {
      const std::uint32_t before = offset;
      for (std::size_t p = 0; p < pieces; ++p) offset += std::exchange(counts[p * kBuckets + b], offset);
      alike = offset - before == n;
    }
    if (alike) continue;
    parallel_for(pieces, [&](std::size_t p) {
      std::uint32_t* place = counts.data() + p * kBuckets;
      const auto [begin, end] = range(p);
      for (std::size_t i = begin; i < end; ++i) {
        const std::uint32_t at = place[(keys[i] >> shift) & (kBuckets - 1)]++;
        other[at] = keys[i];
        if constexpr (kRows) rows.other[at] = rows.numbered ? static_cast<std::uint32_t>(i) : rows.rows[i];
      }
    });
    std::swap(keys, other);
    if constexpr (kRows) {
      std::swap(rows.rows, rows.other);
      rows.numbered = false;
    }
  }
  number_rows();
  // A piece sorts the runs that start in it, its start moved on to the start of a run.
  const auto run_start = [&](std::size_t at) {
    while (at > 0 && at < n && keys[at] >> kLowBits == keys[at - 1] >> kLowBits) ++at;
    return at;
  };
  parallel_for(pieces, [&](std::size_t p) {
    const auto [first, last] = range(p);
    const std::size_t stop = run_start(last);
    for (std::size_t begin = run_start(first); begin < stop;) {
      const std::uint64_t high = keys[begin] >> kLowBits;
      std::size_t end = begin + 1;
      while (end < n && keys[end] >> kLowBits == high) ++end;
      Rows<kRows> run;
      if constexpr (kRows) run = {rows.rows + begin, rows.other + begin, false};
      if (end - begin > 32) {
        radix_sort_keys(keys + begin, other + begin, run, end - begin);
      } else if (end - begin > 1) {
        sort_short_run(keys + begin, run, end - begin);
      }
      begin = end;
    }
  });
  return {keys, rows};
}

}  // namespace key_sort_detail

// Sorts keys[0, n) ascending with `other` (n keys) as the second buffer; returns where the sorted
// keys lie (one of the two).
inline const std::uint64_t* sort_order_keys(std::uint64_t* keys, std::uint64_t* other, std::size_t n) {
  return key_sort_detail::sort_keys<false>(keys, other, {}, n).first;
}

// Where a sort with rows left its keys and their rows.
struct SortedKeyRows {
  const std::uint64_t* keys;
  const std::uint32_t* rows;
};

// As sort_order_keys, moving rows[i] with keys[i] (`other_rows`, n entries, their second buffer);
// where `numbered`, rows[i] is taken to be i without being read (the first pass writes the rows).
// Stable: equal keys keep the order their rows were given in, so that neither the pieces nor the
// thread count change the result.
inline SortedKeyRows sort_order_keys_with_rows(std::uint64_t* keys, std::uint64_t* other, std::uint32_t* rows,
                                               std::uint32_t* other_rows, std::size_t n, bool numbered = false) {
  const auto [sorted, moved] = key_sort_detail::sort_keys<true>(keys, other, {rows, other_rows, numbered}, n);
  return {sorted, moved.rows};
}

}  // namespace velquarion
