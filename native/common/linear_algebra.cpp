// The dense solvers of linear_algebra.h. Loops follow the documented orders exactly: callers' results
// are compared bit for bit across thread counts and against worked values.
#include "common/linear_algebra.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "common/cpu.h"
#include "common/pool.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velquarion::linalg {
namespace {

constexpr double kSmallestNormal = std::numeric_limits<double>::min();
constexpr double kTwoPowMinus45 = 0x1p-45;
// Multiply-adds per parallel chunk of a Gauss-Jordan column step.
constexpr std::size_t kEliminationChunkWork = 1 << 15;

bool sizes_match(std::size_t span_size, std::size_t rows, std::size_t columns) {
  if (columns != 0 && rows > std::numeric_limits<std::size_t>::max() / columns) return false;
  return span_size == rows * columns;
}

void swap_rows(std::span<double> values, std::size_t width, std::size_t a, std::size_t b) {
  if (a == b) return;
  std::swap_ranges(values.begin() + a * width, values.begin() + (a + 1) * width, values.begin() + b * width);
}

// IEEE total order of non-negative magnitudes: their bit patterns order as unsigned integers, and a
// NaN magnitude (sign cleared) lies above infinity.
std::uint64_t magnitude_order(double magnitude) { return std::bit_cast<std::uint64_t>(magnitude); }

// Among count entries column[k * stride], the offset k of the pivot.
std::size_t choose_pivot(const double* column, std::size_t stride, std::size_t count, PivotChoice choice) {
  std::size_t best = 0;
  double best_abs = std::fabs(column[0]);
  for (std::size_t k = 1; k < count; ++k) {
    const double candidate = std::fabs(column[k * stride]);
    bool take = false;
    switch (choice) {
      case PivotChoice::FirstLargest:
        take = candidate > best_abs;
        break;
      case PivotChoice::LastLargest:
        take = !(best_abs > candidate);
        break;
      case PivotChoice::TotalOrderLast:
        take = magnitude_order(candidate) >= magnitude_order(best_abs);
        break;
    }
    if (take) {
      best = k;
      best_abs = candidate;
    }
  }
  return best;
}

bool is_small(double value, const GaussJordanPolicy& policy) {
  const double magnitude = std::fabs(value);
  return policy.threshold_inclusive ? magnitude <= policy.threshold : magnitude < policy.threshold;
}

// ----- Elimination in panels -----
//
// The column-by-column elimination gives entry (i, j) the updates a[i][j] -= a[c][j] · f[i][c] for
// c = 0, 1, ... in order, f[i][c] = a[i][c] / a[c][c] taken when column c is eliminated. Done in
// panels, column c's updates reach the columns right of its panel later, but still in c order and
// with the same operands, so every entry gets the same operations and the bits do not change.

// Columns of one panel: its updates reach the trailing columns in one pass. A panel is itself
// eliminated in halves down to columns of kLeafWidth, each half's updates reaching the other half as
// one block.
constexpr std::size_t kPanelWidth = 64;
constexpr std::size_t kLeafWidth = 8;
// Trailing columns per parallel chunk of a panel's update, and rows per pass of its tiles.
constexpr std::size_t kTrailingChunkColumns = 32;
// Trailing columns of one thread's update between two looks for a stop: as many as make about
// kSerialChunkWork multiply-adds (a few milliseconds), within these bounds.
constexpr std::size_t kSerialChunkColumns = 512;
constexpr std::size_t kSerialChunkWork = std::size_t{1} << 24;
constexpr std::size_t kRowBlock = 96;
// Trailing entries × panel columns worth spreading over the pool.
constexpr std::size_t kParallelTrailingWork = 1 << 17;
// Rows of one vector tile.
constexpr std::size_t kTileRows = 6;

// The trailing rows lie a whole row apart, too far for the hardware to see a stream: the entries of
// the tile two tiles down (R rows, up to `width` columns from j0, short of j_end) are asked for
// ahead, so that a tile's loads wait on cache rather than on memory (a quarter of the update's time
// without it).
template <std::size_t R, std::size_t width>
inline void prefetch_tile_rows(const double* a, std::size_t ld, std::size_t i0, std::size_t r1, std::size_t j0,
                               std::size_t j_end) {
  const std::size_t last = std::min(j0 + width, j_end) - 1;
  for (std::size_t r = i0 + 2 * R; r < std::min(r1, i0 + 3 * R); ++r) {
    for (std::size_t c = j0; c < last; c += 8) __builtin_prefetch(a + r * ld + c, 1, 3);
    __builtin_prefetch(a + r * ld + last, 1, 3);
  }
}

// A panel's row interchanges: row c was swapped with row rows[c - p0], for c in [p0, p1) in order.
// The panel's own columns swap when each pivot is chosen; every other column takes the same swaps
// later, before it is next read or updated, which leaves every entry with the same operations.
struct PanelPivots {
  std::size_t p0 = 0, p1 = 0;
  std::size_t rows[kPanelWidth] = {};
};

void apply_pivots(double* a, std::size_t n, const PanelPivots& pivots, std::size_t j_begin, std::size_t j_end) {
  if (j_begin >= j_end) return;
  for (std::size_t c = pivots.p0; c < pivots.p1; ++c) {
    const std::size_t r = pivots.rows[c - pivots.p0];
    if (r != c) std::swap_ranges(a + c * n + j_begin, a + c * n + j_end, a + r * n + j_begin);
  }
}

// Rows [i_begin, i_end), columns [j_begin, j_end) of a matrix of row stride `ld`: the updates of
// columns [c_begin, c_end), whose factors row i holds at columns c.
void apply_updates_scalar(double* a, std::size_t ld, std::size_t c_begin, std::size_t c_end, std::size_t i_begin,
                          std::size_t i_end, std::size_t j_begin, std::size_t j_end) {
  for (std::size_t i = i_begin; i < i_end; ++i) {
    double* row = a + i * ld;
    for (std::size_t c = c_begin; c < c_end; ++c) {
      const double f = row[c];
      const double* u = a + c * ld;
      for (std::size_t j = j_begin; j < j_end; ++j) row[j] -= u[j] * f;
    }
  }
}
#if defined(__x86_64__)
// R rows × up to 16 columns from j0 (lanes outside the masks are neither read nor written), held
// in registers through all the updates; a multiply then a subtraction, as in the scalar loop. The
// rows are unrolled by index sequence, so that the compiler keeps every accumulator in a register.
template <std::size_t... r>
__attribute__((target("avx512f"), always_inline)) inline void update_tile_avx512(
    std::index_sequence<r...>, double* a, std::size_t ld, std::size_t c_begin, std::size_t c_end, std::size_t i0,
    std::size_t j0, __mmask8 m0, __mmask8 m1) {
  constexpr std::size_t R = sizeof...(r);
  double* rows[R] = {(a + (i0 + r) * ld)...};
  __m512d lo[R] = {_mm512_maskz_loadu_pd(m0, rows[r] + j0)...};
  __m512d hi[R] = {_mm512_maskz_loadu_pd(m1, rows[r] + j0 + 8)...};
  for (std::size_t c = c_begin; c < c_end; ++c) {
    const double* u = a + c * ld + j0;
    const __m512d u0 = _mm512_maskz_loadu_pd(m0, u);
    const __m512d u1 = _mm512_maskz_loadu_pd(m1, u + 8);
    ((lo[r] = _mm512_sub_pd(lo[r], _mm512_mul_pd(u0, _mm512_set1_pd(rows[r][c])))), ...);
    ((hi[r] = _mm512_sub_pd(hi[r], _mm512_mul_pd(u1, _mm512_set1_pd(rows[r][c])))), ...);
  }
  (_mm512_mask_storeu_pd(rows[r] + j0, m0, lo[r]), ...);
  (_mm512_mask_storeu_pd(rows[r] + j0 + 8, m1, hi[r]), ...);
}

template <std::size_t R>
__attribute__((target("avx512f"), noinline)) void update_tile_rows_avx512(double* a, std::size_t ld,
                                                                         std::size_t c_begin, std::size_t c_end,
                                                                         std::size_t i0, std::size_t j0, __mmask8 m0,
                                                                         __mmask8 m1) {
  update_tile_avx512(std::make_index_sequence<R>{}, a, ld, c_begin, c_end, i0, j0, m0, m1);
}

template <std::size_t R>
__attribute__((target("avx512f"))) void update_rows_avx512(double* a, std::size_t ld, std::size_t c_begin,
                                                           std::size_t c_end, std::size_t i0, std::size_t j0,
                                                           __mmask8 m0, __mmask8 m1, std::size_t rows) {
  if constexpr (R > 0) {
    if (rows == R) return update_tile_rows_avx512<R>(a, ld, c_begin, c_end, i0, j0, m0, m1);
    return update_rows_avx512<R - 1>(a, ld, c_begin, c_end, i0, j0, m0, m1, rows);
  }
}

__attribute__((target("avx512f"))) void block_update_avx512(double* a, std::size_t ld, std::size_t rows,
                                                            std::size_t p0, std::size_t p1, std::size_t j_begin,
                                                            std::size_t j_end) {
  const auto masks = [&](std::size_t j0) {
    const std::size_t width = std::min<std::size_t>(16, j_end - j0);
    return std::pair{static_cast<__mmask8>(width >= 8 ? 0xff : (1u << width) - 1),
                     static_cast<__mmask8>(width <= 8 ? 0 : width == 16 ? 0xff : (1u << (width - 8)) - 1)};
  };
  // The block's own rows in groups of tile rows: the updates of the columns left of the group on the
  // whole group, then the triangle inside it, so each entry still takes its columns in order.
  for (std::size_t j0 = j_begin; j0 < j_end; j0 += 16) {
    const auto [m0, m1] = masks(j0);
    std::size_t g = p0;
    for (; g + kTileRows <= p1; g += kTileRows) {
      if (g > p0) update_tile_rows_avx512<kTileRows>(a, ld, p0, g, g, j0, m0, m1);
      for (std::size_t i = g + 1; i < g + kTileRows; ++i) update_tile_rows_avx512<1>(a, ld, g, i, i, j0, m0, m1);
    }
    for (std::size_t i = g; i < p1; ++i) update_tile_rows_avx512<1>(a, ld, p0, i, i, j0, m0, m1);
  }
  for (std::size_t r0 = p1; r0 < rows; r0 += kRowBlock) {
    const std::size_t r1 = std::min(rows, r0 + kRowBlock);
    for (std::size_t j0 = j_begin; j0 < j_end; j0 += 16) {
      const auto [m0, m1] = masks(j0);
      std::size_t i0 = r0;
      for (; i0 + kTileRows <= r1; i0 += kTileRows) {
        prefetch_tile_rows<kTileRows, 16>(a, ld, i0, r1, j0, j_end);
        update_tile_rows_avx512<kTileRows>(a, ld, p0, p1, i0, j0, m0, m1);
      }
      if (i0 < r1) update_rows_avx512<kTileRows - 1>(a, ld, p0, p1, i0, j0, m0, m1, r1 - i0);
    }
  }
}

// The AVX2 forms: 4 lanes a vector and 16 registers, so tiles of 4 rows × 8 columns (with 6 rows
// the compiler keeps some of the tile on the stack). A lane mask marks the columns of a partial
// tile; a whole tile loads and stores without one.
constexpr std::size_t kAvx2TileRows = 4;

struct Avx2Columns {
  bool whole;
  __m256i m0, m1;
};

__attribute__((target("avx2"))) inline Avx2Columns avx2_columns(std::size_t width) {
  const __m256i w = _mm256_set1_epi64x(static_cast<long long>(width));
  return {width >= 8, _mm256_cmpgt_epi64(w, _mm256_setr_epi64x(0, 1, 2, 3)),
          _mm256_cmpgt_epi64(w, _mm256_setr_epi64x(4, 5, 6, 7))};
}

template <bool Whole>
__attribute__((target("avx2"), always_inline)) inline __m256d load_avx2(const double* p, __m256i mask) {
  if constexpr (Whole) return _mm256_loadu_pd(p);
  return _mm256_maskload_pd(p, mask);
}

template <bool Whole>
__attribute__((target("avx2"), always_inline)) inline void store_avx2(double* p, __m256i mask, __m256d v) {
  if constexpr (Whole) return _mm256_storeu_pd(p, v);
  _mm256_maskstore_pd(p, mask, v);
}

// acc - x · f: the product rounded before the subtraction, as in the scalar loops.
__attribute__((target("avx2"), always_inline)) inline __m256d subtract_product_avx2(__m256d acc, __m256d x,
                                                                                   __m256d f) {
  return _mm256_sub_pd(acc, _mm256_mul_pd(x, f));
}

template <bool Whole, std::size_t... r>
__attribute__((target("avx2"), always_inline)) inline void update_tile_avx2(std::index_sequence<r...>, double* a,
                                                                          std::size_t ld, std::size_t c_begin,
                                                                          std::size_t c_end, std::size_t i0,
                                                                          std::size_t j0, const Avx2Columns& cols) {
  constexpr std::size_t R = sizeof...(r);
  const __m256i m0 = cols.m0, m1 = cols.m1;
  double* rows[R] = {(a + (i0 + r) * ld)...};
  __m256d lo[R] = {load_avx2<Whole>(rows[r] + j0, m0)...};
  __m256d hi[R] = {load_avx2<Whole>(rows[r] + j0 + 4, m1)...};
  for (std::size_t c = c_begin; c < c_end; ++c) {
    const double* u = a + c * ld + j0;
    const __m256d u0 = load_avx2<Whole>(u, m0);
    const __m256d u1 = load_avx2<Whole>(u + 4, m1);
    ((lo[r] = subtract_product_avx2(lo[r], u0, _mm256_broadcast_sd(rows[r] + c))), ...);
    ((hi[r] = subtract_product_avx2(hi[r], u1, _mm256_broadcast_sd(rows[r] + c))), ...);
  }
  (store_avx2<Whole>(rows[r] + j0, m0, lo[r]), ...);
  (store_avx2<Whole>(rows[r] + j0 + 4, m1, hi[r]), ...);
}

template <std::size_t R>
__attribute__((target("avx2"), noinline)) void update_tile_rows_avx2(double* a, std::size_t ld, std::size_t c_begin,
                                                                     std::size_t c_end, std::size_t i0,
                                                                     std::size_t j0, const Avx2Columns& cols) {
  if (cols.whole) return update_tile_avx2<true>(std::make_index_sequence<R>{}, a, ld, c_begin, c_end, i0, j0, cols);
  update_tile_avx2<false>(std::make_index_sequence<R>{}, a, ld, c_begin, c_end, i0, j0, cols);
}

template <std::size_t R>
__attribute__((target("avx2"))) void update_rows_avx2(double* a, std::size_t ld, std::size_t c_begin,
                                                      std::size_t c_end, std::size_t i0, std::size_t j0,
                                                      const Avx2Columns& cols, std::size_t rows) {
  if constexpr (R > 0) {
    if (rows == R) return update_tile_rows_avx2<R>(a, ld, c_begin, c_end, i0, j0, cols);
    return update_rows_avx2<R - 1>(a, ld, c_begin, c_end, i0, j0, cols, rows);
  }
}

// block_update_avx512's order, 8 columns at a time.
__attribute__((target("avx2"))) void block_update_avx2(double* a, std::size_t ld, std::size_t rows, std::size_t p0,
                                                       std::size_t p1, std::size_t j_begin, std::size_t j_end) {
  for (std::size_t j0 = j_begin; j0 < j_end; j0 += 8) {
    const Avx2Columns cols = avx2_columns(j_end - j0);
    std::size_t g = p0;
    for (; g + kAvx2TileRows <= p1; g += kAvx2TileRows) {
      if (g > p0) update_tile_rows_avx2<kAvx2TileRows>(a, ld, p0, g, g, j0, cols);
      for (std::size_t i = g + 1; i < g + kAvx2TileRows; ++i) update_tile_rows_avx2<1>(a, ld, g, i, i, j0, cols);
    }
    for (std::size_t i = g; i < p1; ++i) update_tile_rows_avx2<1>(a, ld, p0, i, i, j0, cols);
  }
  for (std::size_t r0 = p1; r0 < rows; r0 += kRowBlock) {
    const std::size_t r1 = std::min(rows, r0 + kRowBlock);
    for (std::size_t j0 = j_begin; j0 < j_end; j0 += 8) {
      const Avx2Columns cols = avx2_columns(j_end - j0);
      std::size_t i0 = r0;
      for (; i0 + kAvx2TileRows <= r1; i0 += kAvx2TileRows) {
        prefetch_tile_rows<kAvx2TileRows, 8>(a, ld, i0, r1, j0, j_end);
        update_tile_rows_avx2<kAvx2TileRows>(a, ld, p0, p1, i0, j0, cols);
      }
      if (i0 < r1) update_rows_avx2<kAvx2TileRows - 1>(a, ld, p0, p1, i0, j0, cols, r1 - i0);
    }
  }
}
#endif

// The updates of columns [p0, p1), already eliminated, on columns [j_begin, j_end) right of them, in
// the first `rows` rows of stride `ld`: the block's own rows first (row i takes columns p0..i-1,
// from rows already final), then every row below it.
void block_update(double* a, std::size_t ld, std::size_t rows, std::size_t p0, std::size_t p1, std::size_t j_begin,
                  std::size_t j_end) {
#if defined(__x86_64__)
  if (processor_has_avx512()) return block_update_avx512(a, ld, rows, p0, p1, j_begin, j_end);
  if (processor_has_avx2()) return block_update_avx2(a, ld, rows, p0, p1, j_begin, j_end);
#endif
  for (std::size_t i = p0 + 1; i < p1; ++i) apply_updates_scalar(a, ld, p0, i, i, i + 1, j_begin, j_end);
  apply_updates_scalar(a, ld, p0, p1, p1, rows, j_begin, j_end);
}

// Whether every entry of the m x m `matrix` is finite; false as well once the call was asked to stop,
// which the caller tells apart by looking again.
bool all_rows_finite(std::span<const double> matrix, std::size_t m) {
  for (std::size_t r = 0; r < m; ++r) {
    if (!check_interrupt()) return false;
    for (std::size_t c = 0; c < m; ++c)
      if (!std::isfinite(matrix[r * m + c])) return false;
  }
  return true;
}

// One panel, copied out into a strip of `rows` rows and `ld` columns whose row and column 0 are the
// matrix's row and column `origin`: eliminates the strip's columns [c0, c1), whose entries have every
// update from the columns left of c0, and records their row interchanges. `pivot(c, column, stride)`
// sees the entries of column c from row c down (column[k * stride] for row c + k) and returns the
// row to swap into row c, or nothing to stop; `factor_ok(f)` vets each factor, which is kept in
// place of the entry it eliminates.
template <class Pivot, class FactorOk>
bool eliminate_columns(double* a, std::size_t ld, std::size_t rows, std::size_t origin, std::size_t c0,
                       std::size_t c1, Pivot& pivot, FactorOk& factor_ok, PanelPivots& pivots) {
  if (c1 - c0 > kLeafWidth) {
    const std::size_t mid = c0 + (c1 - c0 + 1) / 2;
    if (!eliminate_columns(a, ld, rows, origin, c0, mid, pivot, factor_ok, pivots)) return false;
    block_update(a, ld, rows, c0, mid, mid, c1);
    return eliminate_columns(a, ld, rows, origin, mid, c1, pivot, factor_ok, pivots);
  }
  for (std::size_t c = c0; c < c1; ++c) {
    const std::optional<std::size_t> chosen = pivot(origin + c, a + c * ld + c, ld);
    if (!chosen) return false;
    const std::size_t r = *chosen - origin;
    if (r != c) std::swap_ranges(a + c * ld, a + (c + 1) * ld, a + r * ld);
    pivots.rows[origin + c - pivots.p0] = *chosen;
    const double* top = a + c * ld;
    for (std::size_t i = c + 1; i < rows; ++i) {
      double* row = a + i * ld;
      const double f = row[c] / top[c];
      if (!factor_ok(f)) return false;
      row[c] = f;
      for (std::size_t j = c + 1; j < c1; ++j) row[j] -= top[j] * f;
    }
  }
  return true;
}

// Column-by-column elimination in panels. Each panel is eliminated in a strip of its own (rows
// contiguous, so its column passes stay in cache), its row interchanges reaching the other columns
// afterwards. With `parallel`, a large trailing update runs on the pool: one task updates the next
// panel's columns and eliminates that panel while the others update the columns beyond it in chunks,
// so the eliminations, which cannot be split, overlap the updates; the waiting caller runs only
// these tasks.
template <class Pivot, class FactorOk>
bool eliminate_in_panels(double* a, std::size_t n, bool parallel, Pivot&& pivot, FactorOk&& factor_ok) {
  if (n == 0) return true;
  std::vector<double> strip(n * std::min(n, kPanelWidth));
  const auto eliminate_panel = [&](std::size_t p0, std::size_t p1, PanelPivots& pivots) {
    const std::size_t width = p1 - p0, rows = n - p0;
    for (std::size_t k = 0; k < rows; ++k) std::copy_n(a + (p0 + k) * n + p0, width, strip.data() + k * width);
    pivots.p0 = p0;
    pivots.p1 = p1;
    if (!eliminate_columns(strip.data(), width, rows, p0, 0, width, pivot, factor_ok, pivots)) return false;
    for (std::size_t k = 0; k < rows; ++k) std::copy_n(strip.data() + k * width, width, a + (p0 + k) * n + p0);
    return true;
  };
  PanelPivots pivots[2];
  std::size_t current = 0;
  if (!eliminate_panel(0, std::min(n, kPanelWidth), pivots[current])) return false;
  for (std::size_t p0 = 0;; p0 += kPanelWidth) {
    // The caller tells a stop from a failed pivot by checking again.
    if (!check_interrupt()) return false;
    const std::size_t p1 = std::min(n, p0 + kPanelWidth);
    const PanelPivots& done = pivots[current];
    PanelPivots& next = pivots[current ^ 1];
    const std::size_t trailing = n - p1;
    if (trailing == 0) {
      apply_pivots(a, n, done, 0, p0);
      return true;
    }
    const std::size_t p2 = std::min(n, p1 + kPanelWidth);
    if (!parallel || trailing * (n - p0) * (p1 - p0) < kParallelTrailingWork) {
      apply_pivots(a, n, done, 0, p0);
      apply_pivots(a, n, done, p1, n);
      // A large system's trailing update is a second or more of one thread's work: it goes in
      // column chunks with a look between (each column's updates are its own, so the bits stay).
      const std::size_t chunk =
          std::clamp(kSerialChunkWork / (trailing * (p1 - p0)), kTrailingChunkColumns, kSerialChunkColumns);
      for (std::size_t j0 = p1; j0 < n; j0 += chunk) {
        if (j0 > p1 && !check_interrupt()) return false;
        block_update(a, n, n, p0, p1, j0, std::min(n, j0 + chunk));
      }
      if (!eliminate_panel(p1, p2, next)) return false;
    } else {
      bool next_ok = false;
      // The workers' chunks look too: the caller may be inside one task for the whole update.
      std::atomic<bool> stopped{false};
      const std::size_t beyond = n - p2;
      const std::size_t chunks = (beyond + kTrailingChunkColumns - 1) / kTrailingChunkColumns;
      tbb::this_task_arena::isolate([&] {
        join(
            [&] {
              apply_pivots(a, n, done, p1, p2);
              block_update(a, n, n, p0, p1, p1, p2);
              next_ok = eliminate_panel(p1, p2, next);
            },
            [&] {
              parallel_for_chunks(chunks + 1, 1, [&](std::size_t t, std::size_t) {
                if (t == 0) return apply_pivots(a, n, done, 0, p0);
                if (stopped.load(std::memory_order_relaxed) || !check_interrupt()) {
                  stopped.store(true, std::memory_order_relaxed);
                  return;
                }
                const std::size_t j0 = p2 + (t - 1) * kTrailingChunkColumns;
                const std::size_t j1 = std::min(n, j0 + kTrailingChunkColumns);
                apply_pivots(a, n, done, j0, j1);
                block_update(a, n, n, p0, p1, j0, j1);
              });
            });
      });
      if (!next_ok || stopped.load()) return false;
    }
    current ^= 1;
  }
}
}  // namespace

LinalgResult<LuFactors> lu_factor_scaled(std::vector<double> matrix, std::size_t m, bool parallel_rows) {
  if (!sizes_match(matrix.size(), m, m)) return std::unexpected(LinearAlgebraFailure::Shape);
  // A system of thousands of rows takes a tenth of a second to read through: each pass over it looks
  // for a stop once a row.
  if (!all_rows_finite(matrix, m)) return std::unexpected(check_interrupt() ? LinearAlgebraFailure::NotFinite
                                                                            : LinearAlgebraFailure::Stopped);
  LuFactors lu;
  lu.size = m;
  lu.permutation.resize(m);
  for (std::size_t r = 0; r < m; ++r) lu.permutation[r] = r;
  std::vector<double> scale(m, 0.0);
  for (std::size_t r = 0; r < m; ++r) {
    if (!check_interrupt()) return std::unexpected(LinearAlgebraFailure::Stopped);
    for (std::size_t c = 0; c < m; ++c) scale[r] = std::max(scale[r], std::fabs(matrix[r * m + c]));
    if (scale[r] == 0.0) return std::unexpected(LinearAlgebraFailure::Singular);
  }
  LinearAlgebraFailure failure = LinearAlgebraFailure::Singular;
  const bool factored = eliminate_in_panels(
      matrix.data(), m, parallel_rows,
      [&](std::size_t j, const double* column, std::size_t stride) -> std::optional<std::size_t> {
        failure = LinearAlgebraFailure::Singular;
        std::size_t k = 0;
        double best = std::fabs(column[0]) / scale[j];
        for (std::size_t r = 1; r < m - j; ++r) {
          const double ratio = std::fabs(column[r * stride]) / scale[j + r];
          if (!(best > ratio)) {
            k = r;
            best = ratio;
          }
        }
        const std::size_t pivot = j + k;
        const double p = column[k * stride];
        if (!std::isfinite(p) || !(std::fabs(p) > std::max(scale[pivot], kSmallestNormal) * kTwoPowMinus45))
          return std::nullopt;
        std::swap(lu.permutation[j], lu.permutation[pivot]);
        std::swap(scale[j], scale[pivot]);
        failure = LinearAlgebraFailure::NotFinite;  // until the next pivot, only a factor can stop it
        return pivot;
      },
      [&](double f) { return std::isfinite(f); });
  if (!factored) return std::unexpected(check_interrupt() ? failure : LinearAlgebraFailure::Stopped);
  if (!all_rows_finite(matrix, m)) return std::unexpected(check_interrupt() ? LinearAlgebraFailure::NotFinite
                                                                            : LinearAlgebraFailure::Stopped);
  lu.factors = std::move(matrix);
  return lu;
}

namespace {

// ----- Substitution of many right-hand sides -----
//
// Both passes run in blocks of kSubstitutionBlock factor rows, as matrix products. The forward pass
// gives entry (i, t) y[i][t] -= L[i][k] · y[k][t] for k = 0 .. i-1 in order, as the plain loops do.
// The back pass takes its blocks from the last: a block's own rows are finished first (row i takes
// k = i+1 .. the block's end in order, then a division by U[i][i]), then its updates reach every row
// above it, k in order within the block. So row i takes the blocks below its own from the last one
// up, each block's columns in order, then its own block's, then the division. The order depends on
// the size alone (a system of one block keeps the plain loops' order), never on the vector path,
// the thread count or how the right-hand sides are batched; each product is rounded before its
// subtraction on every path.
//
// The right-hand sides are copied, permuted, into panels: m rows of kPanelVectors vectors each,
// contiguous. A block's updates reach the other rows in tiles of kUpdateRows rows, the tile of the
// factors (kUpdateRows by the block's columns) staying in cache across every panel of the batch, in
// register tiles of a few rows by two vectors: each step of a tile reads two vectors of the block's
// rows and one factor a row for independent accumulators, so the multipliers are kept busy from L1.

constexpr std::size_t kPanelVectors = 4;
constexpr std::size_t kSubstitutionBlock = 64;
constexpr std::size_t kUpdateRows = 128;
// Panels taken through a block's own rows together in the back pass, sharing each row of the factors.
constexpr std::size_t kBackPanels = 2;

template <std::size_t W>
struct LaneVector {
  typedef double type __attribute__((vector_size(W * sizeof(double))));
};

// W doubles a vector; a register tile is `rows` rows of two vectors: twelve accumulators in AVX2's
// sixteen registers beside the two vectors of the block's row, the factor and one product (four
// rows ran 4 % slower); the plain path's 16-byte vectors keep four.
template <std::size_t W>
struct PanelShape {
  static constexpr std::size_t lanes = kPanelVectors * W;
  static constexpr std::size_t rows = W >= 4 ? 6 : 4;
};

// Rows [i0, i0 + R) of a panel, its vectors [v0, v0 + 2), held in registers through the updates of
// factor columns [k0, k1); with Triangle (k1 = i0, the rows above final), then the triangle inside
// the group from the rows just finished.
template <std::size_t W, std::size_t R, bool Triangle>
[[gnu::always_inline]] inline void update_tile(const double* a, std::size_t m, double* panel, std::size_t i0,
                                               std::size_t k0, std::size_t k1, std::size_t v0) {
  using V = typename LaneVector<W>::type;
  constexpr std::size_t P = PanelShape<W>::lanes;
  const double* f = a + i0 * m;
  double* y = panel + v0 * W;
  V acc[R][2];
#pragma GCC unroll 8
  for (std::size_t r = 0; r < R; ++r) {
    std::memcpy(&acc[r][0], y + (i0 + r) * P, sizeof(V));
    std::memcpy(&acc[r][1], y + (i0 + r) * P + W, sizeof(V));
  }
  for (std::size_t k = k0; k < k1; ++k) {
    V y0, y1;
    std::memcpy(&y0, y + k * P, sizeof(V));
    std::memcpy(&y1, y + k * P + W, sizeof(V));
#pragma GCC unroll 8
    for (std::size_t r = 0; r < R; ++r) {
      const double fr = f[r * m + k];
      acc[r][0] = acc[r][0] - fr * y0;
      acc[r][1] = acc[r][1] - fr * y1;
    }
  }
  if constexpr (Triangle) {
#pragma GCC unroll 8
    for (std::size_t q = 0; q + 1 < R; ++q)
#pragma GCC unroll 8
      for (std::size_t t = q + 1; t < R; ++t) {
        const double ft = f[t * m + i0 + q];
        acc[t][0] = acc[t][0] - ft * acc[q][0];
        acc[t][1] = acc[t][1] - ft * acc[q][1];
      }
  }
#pragma GCC unroll 8
  for (std::size_t r = 0; r < R; ++r) {
    std::memcpy(y + (i0 + r) * P, &acc[r][0], sizeof(V));
    std::memcpy(y + (i0 + r) * P + W, &acc[r][1], sizeof(V));
  }
}

// update_tile over all the panel's vectors for a group of `rows` rows, up to the tile's own.
template <std::size_t W, bool Triangle, std::size_t R = PanelShape<W>::rows>
[[gnu::always_inline]] inline void update_group(const double* a, std::size_t m, double* panel, std::size_t i0,
                                                std::size_t rows, std::size_t k0, std::size_t k1) {
  if constexpr (R > 1) {
    if (rows < R) return update_group<W, Triangle, R - 1>(a, m, panel, i0, rows, k0, k1);
  }
  for (std::size_t v0 = 0; v0 < kPanelVectors; v0 += 2) update_tile<W, R, Triangle>(a, m, panel, i0, k0, k1, v0);
}

// The updates of factor columns [k0, k1) on rows [r_begin, r_end) of every panel, a tile of the
// factors at a time.
template <std::size_t W>
[[gnu::always_inline]] inline void update_rows(const double* a, std::size_t m, double* panels, std::size_t count,
                                               std::size_t r_begin, std::size_t r_end, std::size_t k0,
                                               std::size_t k1) {
  constexpr std::size_t R = PanelShape<W>::rows;
  const std::size_t panel_size = m * PanelShape<W>::lanes;
  for (std::size_t r0 = r_begin; r0 < r_end; r0 += kUpdateRows) {
    const std::size_t r1 = std::min(r_end, r0 + kUpdateRows);
    for (std::size_t p = 0; p < count; ++p)
      for (std::size_t g = r0; g < r1; g += R)
        update_group<W, false>(a, m, panels + p * panel_size, g, std::min(R, r1 - g), k0, k1);
  }
}

template <std::size_t W>
[[gnu::always_inline]] inline bool forward_panels(const double* a, std::size_t m, double* panels,
                                                  std::size_t count, bool stoppable) {
  constexpr std::size_t R = PanelShape<W>::rows;
  const std::size_t panel_size = m * PanelShape<W>::lanes;
  for (std::size_t b0 = 0; b0 < m; b0 += kSubstitutionBlock) {
    if (stoppable && !check_interrupt()) return false;
    const std::size_t b1 = std::min(m, b0 + kSubstitutionBlock);
    for (std::size_t p = 0; p < count; ++p)
      for (std::size_t g = b0; g < b1; g += R)
        update_group<W, true>(a, m, panels + p * panel_size, g, std::min(R, b1 - g), b0, g);
    update_rows<W>(a, m, panels, count, b1, m, b0, b1);
  }
  return true;
}

// A block's own rows [b0, b1) in the back pass, of N panels `stride` doubles apart, each row of the
// factors read once for all of them: each entry's operations are a single panel's.
template <std::size_t W, std::size_t N>
[[gnu::always_inline]] inline void back_block(const double* a, std::size_t m, double* panels, std::size_t stride,
                                              std::size_t b0, std::size_t b1) {
  using V = typename LaneVector<W>::type;
  constexpr std::size_t P = PanelShape<W>::lanes;
  for (std::size_t i = b1; i-- > b0;) {
    const double* u = a + i * m;
    V acc[N][kPanelVectors];
#pragma GCC unroll 8
    for (std::size_t n = 0; n < N; ++n)
#pragma GCC unroll 4
      for (std::size_t v = 0; v < kPanelVectors; ++v)
        std::memcpy(&acc[n][v], panels + n * stride + i * P + v * W, sizeof(V));
    for (std::size_t k = i + 1; k < b1; ++k) {
      const double f = u[k];
#pragma GCC unroll 8
      for (std::size_t n = 0; n < N; ++n)
#pragma GCC unroll 4
        for (std::size_t v = 0; v < kPanelVectors; ++v) {
          V yk;
          std::memcpy(&yk, panels + n * stride + k * P + v * W, sizeof(V));
          acc[n][v] = acc[n][v] - f * yk;
        }
    }
    const double d = u[i];
#pragma GCC unroll 8
    for (std::size_t n = 0; n < N; ++n)
#pragma GCC unroll 4
      for (std::size_t v = 0; v < kPanelVectors; ++v) {
        acc[n][v] = acc[n][v] / d;
        std::memcpy(panels + n * stride + i * P + v * W, &acc[n][v], sizeof(V));
      }
  }
}

template <std::size_t W>
[[gnu::always_inline]] inline bool back_panels(const double* a, std::size_t m, double* panels, std::size_t count,
                                               bool stoppable) {
  const std::size_t stride = m * PanelShape<W>::lanes;
  for (std::size_t b0 = (m - 1) / kSubstitutionBlock * kSubstitutionBlock;; b0 -= kSubstitutionBlock) {
    if (stoppable && !check_interrupt()) return false;
    const std::size_t b1 = std::min(m, b0 + kSubstitutionBlock);
    std::size_t p = 0;
    for (; p + kBackPanels <= count; p += kBackPanels)
      back_block<W, kBackPanels>(a, m, panels + p * stride, stride, b0, b1);
    for (; p < count; ++p) back_block<W, 1>(a, m, panels + p * stride, stride, b0, b1);
    if (b0 == 0) return true;
    update_rows<W>(a, m, panels, count, 0, b0, b0, b1);
  }
}

// With `stoppable`, false when a stop was seen between two blocks of either pass.
template <std::size_t W>
[[gnu::always_inline]] inline bool substitute_panels(const double* a, std::size_t m, double* panels,
                                                     std::size_t count, bool stoppable) {
  return forward_panels<W>(a, m, panels, count, stoppable) && back_panels<W>(a, m, panels, count, stoppable);
}

using PanelKernel = bool (*)(const double*, std::size_t, double*, std::size_t, bool);

#if defined(__x86_64__)
__attribute__((target("avx512f"))) bool substitute_panels_avx512(const double* a, std::size_t m, double* panels,
                                                                 std::size_t count, bool stoppable) {
  return substitute_panels<8>(a, m, panels, count, stoppable);
}

__attribute__((target("avx2"))) bool substitute_panels_avx2(const double* a, std::size_t m, double* panels,
                                                           std::size_t count, bool stoppable) {
  return substitute_panels<4>(a, m, panels, count, stoppable);
}
#endif

bool substitute_panels_plain(const double* a, std::size_t m, double* panels, std::size_t count, bool stoppable) {
  return substitute_panels<2>(a, m, panels, count, stoppable);
}

// The processor's kernel and the lanes of its panels.
std::pair<PanelKernel, std::size_t> panel_kernel() {
#if defined(__x86_64__)
  if (processor_has_avx512()) return {substitute_panels_avx512, PanelShape<8>::lanes};
  if (processor_has_avx2()) return {substitute_panels_avx2, PanelShape<4>::lanes};
#endif
  return {substitute_panels_plain, PanelShape<2>::lanes};
}

bool substitute_block(const LuFactors& lu, std::span<double> block, std::size_t w, bool stoppable) {
  const std::size_t m = lu.size;
  if (m == 0 || w == 0) return true;
  const auto [kernel, lanes] = panel_kernel();
  const std::size_t tile = std::min(w, substitution_batch_width());
  std::vector<double> panels((tile + lanes - 1) / lanes * lanes * m);
  for (std::size_t t0 = 0; t0 < w; t0 += tile) {
    const std::size_t width = std::min(tile, w - t0), count = (width + lanes - 1) / lanes;
    for (std::size_t p = 0; p < count; ++p) {
      const std::size_t used = std::min(lanes, width - p * lanes);
      double* panel = panels.data() + p * m * lanes;
      const double* source = block.data() + (t0 + p * lanes) * m;
      for (std::size_t k = 0; k < m; ++k) {
        const std::size_t row = lu.permutation[k];
        for (std::size_t l = 0; l < used; ++l) panel[k * lanes + l] = source[l * m + row];
        std::fill(panel + k * lanes + used, panel + (k + 1) * lanes, 0.0);
      }
    }
    if (!kernel(lu.factors.data(), m, panels.data(), count, stoppable)) return false;
    for (std::size_t p = 0; p < count; ++p) {
      const std::size_t used = std::min(lanes, width - p * lanes);
      const double* panel = panels.data() + p * m * lanes;
      double* target = block.data() + (t0 + p * lanes) * m;
      for (std::size_t k = 0; k < m; ++k)
        for (std::size_t l = 0; l < used; ++l) target[l * m + k] = panel[k * lanes + l];
    }
  }
  return true;
}

}  // namespace

std::size_t substitution_batch_width() {
  static const std::size_t width = [] {
    constexpr std::size_t kRowBytes = kSubstitutionBlock * sizeof(double), kTileBytes = kUpdateRows * kRowBytes;
    const std::size_t half = processor_l2_cache_bytes() / 2;
    const std::size_t fits = half > kTileBytes ? (half - kTileBytes) / kRowBytes : 0;
    return std::clamp<std::size_t>(fits / 32 * 32, 32, 1024);
  }();
  return width;
}

LinalgResult<void> lu_substitute_many(const LuFactors& lu, std::span<double> block, std::size_t w) {
  if (!substitute_block(lu, block, w, true)) return std::unexpected(LinearAlgebraFailure::Stopped);
  return {};
}

LinalgResult<std::vector<double>> lu_solve(const LuFactors& lu, std::span<const double> rhs) {
  const std::size_t m = lu.size;
  if (rhs.size() != m) return std::unexpected(LinearAlgebraFailure::Shape);
  for (double v : rhs)
    if (!std::isfinite(v)) return std::unexpected(LinearAlgebraFailure::NotFinite);
  std::vector<double> y(rhs.begin(), rhs.end());
  substitute_block(lu, y, 1, false);
  for (double v : y)
    if (!std::isfinite(v)) return std::unexpected(LinearAlgebraFailure::NotFinite);
  return y;
}

LinalgResult<std::vector<double>> cholesky_solve_with_jitter(std::span<double> matrix, std::size_t m,
                                                             std::span<const double> rhs) {
  if (!sizes_match(matrix.size(), m, m) || rhs.size() != m) return std::unexpected(LinearAlgebraFailure::Shape);
  // 10^(a-12) for a = 1..4, correctly rounded.
  constexpr double kJitter[] = {0.0, 1e-11, 1e-10, 1e-9, 1e-8};
  std::vector<double> lower(m * m);
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0)
      for (std::size_t i = 0; i < m; ++i) matrix[i * m + i] += kJitter[attempt];
    std::fill(lower.begin(), lower.end(), 0.0);
    bool factored = true;
    for (std::size_t i = 0; i < m && factored; ++i) {
      for (std::size_t j = 0; j <= i; ++j) {
        double s = 0.0;
        for (std::size_t k = 0; k < j; ++k) s += lower[i * m + k] * lower[j * m + k];
        if (j < i) {
          lower[i * m + j] = (matrix[i * m + j] - s) / lower[j * m + j];
        } else {
          const double d = matrix[i * m + i] - s;
          if (!(std::isfinite(d) && d > 0.0)) {
            factored = false;
            break;
          }
          lower[i * m + i] = std::sqrt(d);
        }
      }
    }
    if (!factored) continue;
    std::vector<double> z(m);
    for (std::size_t j = 0; j < m; ++j) {
      double s = 0.0;
      for (std::size_t k = 0; k < j; ++k) s += lower[j * m + k] * z[k];
      z[j] = (rhs[j] - s) / lower[j * m + j];
    }
    std::vector<double> x(m);
    for (std::size_t i = m; i-- > 0;) {
      double s = 0.0;
      for (std::size_t k = i + 1; k < m; ++k) s += lower[k * m + i] * x[k];
      x[i] = (z[i] - s) / lower[i * m + i];
    }
    return x;
  }
  return std::unexpected(LinearAlgebraFailure::Singular);
}

LinalgResult<void> gauss_jordan_solve(std::span<double> a, std::size_t n, std::span<double> b,
                                      std::size_t rhs_columns, const GaussJordanPolicy& policy) {
  if (!sizes_match(a.size(), n, n) || !sizes_match(b.size(), n, rhs_columns))
    return std::unexpected(LinearAlgebraFailure::Shape);
  const std::size_t w = rhs_columns;
  for (std::size_t c = 0; c < n; ++c) {
    if (policy.stoppable && !check_interrupt()) return std::unexpected(LinearAlgebraFailure::Stopped);
    const std::size_t pivot_row = c + choose_pivot(a.data() + c * n + c, n, n - c, policy.pivot);
    swap_rows(a, n, c, pivot_row);
    swap_rows(b, w, c, pivot_row);
    const double pivot = a[c * n + c];
    if (is_small(pivot, policy) || (policy.nan_pivot_small && std::isnan(pivot))) {
      if (policy.small_pivot == SmallPivot::Fail) return std::unexpected(LinearAlgebraFailure::Singular);
      continue;
    }
    for (std::size_t k = c; k < n; ++k) a[c * n + k] /= pivot;
    for (std::size_t j = 0; j < w; ++j) b[c * w + j] /= pivot;
    // Each other row changes only itself and reads the pivot row, so rows run in parallel chunks
    // with the bits of the sequential loop; small systems stay in one chunk on the calling thread.
    const std::size_t row_work = n - c + w;
    parallel_for_chunks(n, std::max<std::size_t>(1, kEliminationChunkWork / row_work), [&](std::size_t begin,
                                                                                           std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        if (i == c) continue;
        const double f = a[i * n + c];
        if (policy.row_skip == RowSkip::ZeroFactor && f == 0.0) continue;
        if (policy.row_skip == RowSkip::SmallFactor && is_small(f, policy)) continue;
        for (std::size_t k = c; k < n; ++k) a[i * n + k] -= a[c * n + k] * f;
        for (std::size_t j = 0; j < w; ++j) b[i * w + j] -= f * b[c * w + j];
      }
    });
  }
  return {};
}

namespace {

// Column steps of one group of the grouped Gauss-Jordan elimination, and the size from which it is used.
constexpr std::size_t kJordanGroup = 8;
constexpr std::size_t kGroupedJordanSize = 128;
// Multiply-adds per parallel chunk of a group's pass over the rows.
constexpr std::size_t kGroupChunkWork = 1 << 18;

#if defined(__x86_64__)
__attribute__((target("avx512f"))) void subtract_scaled_avx512(double* row, const double* u, std::size_t count,
                                                               double f) {
  for (std::size_t k = 0; k < count; ++k) row[k] -= u[k] * f;
}

__attribute__((target("avx2"))) void subtract_scaled_avx2(double* row, const double* u, std::size_t count, double f) {
  for (std::size_t k = 0; k < count; ++k) row[k] -= u[k] * f;
}
#endif

// row[k] -= u[k] · f, the product rounded before the subtraction.
void subtract_scaled(double* row, const double* u, std::size_t count, double f) {
#if defined(__x86_64__)
  if (processor_has_avx512()) return subtract_scaled_avx512(row, u, count, f);
  if (processor_has_avx2()) return subtract_scaled_avx2(row, u, count, f);
#endif
  for (std::size_t k = 0; k < count; ++k) row[k] -= u[k] * f;
}

// gauss_jordan_solve under SmallPivot::Fail and RowSkip::None, with the same bits. The plain loop
// streams all of [A | B] through memory at every column step; here a group of steps is first carried
// out on the group's own columns and on each pivot row, the other rows recording their factors, and
// the group's steps then reach the rest of every row in one pass, in step order, so every entry sees
// the operations of the plain loop in its order.
bool gauss_jordan_grouped(double* a, std::size_t n, double* b, std::size_t w, const GaussJordanPolicy& policy) {
  constexpr std::size_t G = kJordanGroup;
  std::vector<double> factors(n * G);
  std::vector<double> pivot_rows(G * (n + w));
  for (std::size_t c0 = 0; c0 < n; c0 += G) {
    // The caller tells a stop from a failed pivot by checking again.
    if (!check_interrupt()) return false;
    const std::size_t c1 = std::min(n, c0 + G);
    const std::size_t rest = n - c1, span = rest + w;
    for (std::size_t c = c0; c < c1; ++c) {
      const std::size_t s = c - c0;
      const std::size_t chosen = c + choose_pivot(a + c * n + c, n, n - c, policy.pivot);
      if (chosen != c) {
        std::swap_ranges(a + c * n, a + (c + 1) * n, a + chosen * n);
        std::swap_ranges(b + c * w, b + (c + 1) * w, b + chosen * w);
        std::swap_ranges(factors.begin() + c * G, factors.begin() + (c + 1) * G, factors.begin() + chosen * G);
      }
      const double pivot = a[c * n + c];
      if (is_small(pivot, policy) || (policy.nan_pivot_small && std::isnan(pivot))) return false;
      double* top = a + c * n;
      double* top_b = b + c * w;
      // This row was no pivot before in the group: the group's earlier steps are all still due on
      // its columns beyond the group.
      for (std::size_t h = 0; h < s; ++h) {
        const double f = factors[c * G + h];
        const double* u = pivot_rows.data() + h * span;
        subtract_scaled(top + c1, u, rest, f);
        subtract_scaled(top_b, u + rest, w, f);
      }
      for (std::size_t k = c; k < n; ++k) top[k] /= pivot;
      for (std::size_t j = 0; j < w; ++j) top_b[j] /= pivot;
      std::copy_n(top + c1, rest, pivot_rows.begin() + s * span);
      std::copy_n(top_b, w, pivot_rows.begin() + s * span + rest);
      for (std::size_t i = 0; i < n; ++i) {
        if (i == c) continue;
        double* row = a + i * n;
        const double f = row[c];
        factors[i * G + s] = f;
        for (std::size_t k = c; k < c1; ++k) row[k] -= top[k] * f;
      }
    }
    // A pivot row of the group takes only the steps after its own; every other row takes them all.
    const std::size_t steps = c1 - c0;
    parallel_for_chunks(n, std::max<std::size_t>(1, kGroupChunkWork / (steps * span + 1)),
                        [&](std::size_t begin, std::size_t end) {
                          for (std::size_t i = begin; i < end; ++i) {
                            double* row = a + i * n + c1;
                            double* row_b = b + i * w;
                            for (std::size_t s = i >= c0 && i < c1 ? i - c0 + 1 : 0; s < steps; ++s) {
                              const double f = factors[i * G + s];
                              const double* u = pivot_rows.data() + s * span;
                              subtract_scaled(row, u, rest, f);
                              subtract_scaled(row_b, u + rest, w, f);
                            }
                          }
                        });
  }
  return true;
}

}  // namespace

LinalgResult<std::vector<double>> gauss_jordan_invert(std::span<double> matrix, std::size_t n,
                                                      const GaussJordanPolicy& policy) {
  if (!sizes_match(matrix.size(), n, n)) return std::unexpected(LinearAlgebraFailure::Shape);
  std::vector<double> inverse(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) inverse[i * n + i] = 1.0;
  if (n >= kGroupedJordanSize && policy.small_pivot == SmallPivot::Fail && policy.row_skip == RowSkip::None) {
    if (!gauss_jordan_grouped(matrix.data(), n, inverse.data(), n, policy))
      return std::unexpected(check_interrupt() ? LinearAlgebraFailure::Singular : LinearAlgebraFailure::Stopped);
    return inverse;
  }
  auto solved = gauss_jordan_solve(matrix, n, inverse, n, policy);
  if (!solved) return std::unexpected(solved.error());
  return inverse;
}

LinalgResult<double> lu_log_abs_determinant(std::span<double> a, std::size_t n, const GaussJordanPolicy& policy) {
  if (!sizes_match(a.size(), n, n)) return std::unexpected(LinearAlgebraFailure::Shape);
  double sum = 0.0;
  const bool factored = eliminate_in_panels(
      a.data(), n, true,
      [&](std::size_t c, const double* column, std::size_t stride) -> std::optional<std::size_t> {
        const std::size_t k = choose_pivot(column, stride, n - c, policy.pivot);
        const double p = column[k * stride];
        if (is_small(p, policy)) return std::nullopt;
        sum += std::log(std::fabs(p));
        return c + k;
      },
      [](double) { return true; });
  if (!factored) return std::unexpected(check_interrupt() ? LinearAlgebraFailure::Singular : LinearAlgebraFailure::Stopped);
  return sum;
}

double scaled_machine_tolerance(std::span<const double> matrix, std::size_t n) {
  // Lane-wise maxima, so that the loop vectorises: a NaN magnitude never compares larger, and the
  // largest value does not depend on the order it is met in.
  constexpr std::size_t kLanes = 8;
  double lanes[kLanes] = {};
  const std::size_t whole = matrix.size() / kLanes * kLanes;
  for (std::size_t i = 0; i < whole; i += kLanes)
    for (std::size_t l = 0; l < kLanes; ++l) {
      const double m = std::fabs(matrix[i + l]);
      lanes[l] = m > lanes[l] ? m : lanes[l];
    }
  double largest = 0.0;
  for (std::size_t i = whole; i < matrix.size(); ++i)
    if (!std::isnan(matrix[i])) largest = std::max(largest, std::fabs(matrix[i]));
  for (double lane : lanes) largest = std::max(largest, lane);
  return 64.0 * static_cast<double>(std::max<std::size_t>(n, 1)) * std::max(largest, 1.0) * 0x1p-52;
}

}  // namespace velquarion::linalg
