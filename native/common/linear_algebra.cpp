// The dense solvers of linear_algebra.h. Loops follow the documented orders exactly: callers' results
// are compared bit for bit across thread counts and against worked values.
#include "common/linear_algebra.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "common/pool.h"

namespace velquarion::linalg {
namespace {

constexpr double kSmallestNormal = std::numeric_limits<double>::min();
constexpr double kTwoPowMinus45 = 0x1p-45;
// Row updates of one column worth spreading over the pool.
constexpr std::size_t kParallelEliminationWork = 1 << 15;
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

std::size_t choose_pivot(std::span<const double> a, std::size_t n, std::size_t c, PivotChoice choice) {
  std::size_t best = c;
  double best_abs = std::fabs(a[c * n + c]);
  for (std::size_t r = c + 1; r < n; ++r) {
    const double candidate = std::fabs(a[r * n + c]);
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
      best = r;
      best_abs = candidate;
    }
  }
  return best;
}

bool is_small(double value, const GaussJordanPolicy& policy) {
  const double magnitude = std::fabs(value);
  return policy.threshold_inclusive ? magnitude <= policy.threshold : magnitude < policy.threshold;
}

// Eliminates column j from rows [begin, end): false when a factor is not finite.
bool eliminate_rows(double* a, std::size_t m, std::size_t j, std::size_t begin, std::size_t end) {
  const double* pivot_row = a + j * m;
  for (std::size_t r = begin; r < end; ++r) {
    double* row = a + r * m;
    const double factor = row[j] / pivot_row[j];
    if (!std::isfinite(factor)) return false;
    row[j] = factor;
    // A plain loop, so that it vectorises. An entry that turns non-finite stays non-finite through
    // every later update, so one check of the finished factors finds it.
    for (std::size_t c = j + 1; c < m; ++c) row[c] -= pivot_row[c] * factor;
  }
  return true;
}

}  // namespace

LinalgResult<LuFactors> lu_factor_scaled(std::vector<double> matrix, std::size_t m, bool parallel_rows) {
  if (!sizes_match(matrix.size(), m, m)) return std::unexpected(LinearAlgebraFailure::Shape);
  for (double v : matrix)
    if (!std::isfinite(v)) return std::unexpected(LinearAlgebraFailure::NotFinite);
  LuFactors lu;
  lu.size = m;
  lu.permutation.resize(m);
  for (std::size_t r = 0; r < m; ++r) lu.permutation[r] = r;
  std::vector<double> scale(m, 0.0);
  for (std::size_t r = 0; r < m; ++r) {
    for (std::size_t c = 0; c < m; ++c) scale[r] = std::max(scale[r], std::fabs(matrix[r * m + c]));
    if (scale[r] == 0.0) return std::unexpected(LinearAlgebraFailure::Singular);
  }
  double* a = matrix.data();
  for (std::size_t j = 0; j < m; ++j) {
    std::size_t pivot = j;
    double best = std::fabs(a[j * m + j]) / scale[j];
    for (std::size_t r = j + 1; r < m; ++r) {
      const double ratio = std::fabs(a[r * m + j]) / scale[r];
      if (!(best > ratio)) {
        pivot = r;
        best = ratio;
      }
    }
    const double p = a[pivot * m + j];
    if (!std::isfinite(p) || !(std::fabs(p) > std::max(scale[pivot], kSmallestNormal) * kTwoPowMinus45))
      return std::unexpected(LinearAlgebraFailure::Singular);
    swap_rows(matrix, m, j, pivot);
    std::swap(lu.permutation[j], lu.permutation[pivot]);
    std::swap(scale[j], scale[pivot]);
    const std::size_t below = m - j - 1;
    bool finite = true;
    if (parallel_rows && below * (m - j) >= kParallelEliminationWork) {
      std::atomic<bool> ok{true};
      parallel_for_chunks(below, 16, [&](std::size_t begin, std::size_t end) {
        if (!eliminate_rows(a, m, j, j + 1 + begin, j + 1 + end)) ok.store(false, std::memory_order_relaxed);
      });
      finite = ok.load();
    } else {
      finite = eliminate_rows(a, m, j, j + 1, m);
    }
    if (!finite) return std::unexpected(LinearAlgebraFailure::NotFinite);
  }
  for (double v : matrix)
    if (!std::isfinite(v)) return std::unexpected(LinearAlgebraFailure::NotFinite);
  lu.factors = std::move(matrix);
  return lu;
}

void lu_substitute_many(const LuFactors& lu, std::span<double> block, std::size_t w) {
  const std::size_t m = lu.size;
  const double* a = lu.factors.data();
  std::vector<double> y(m * w);
  for (std::size_t k = 0; k < m; ++k)
    std::copy_n(block.begin() + lu.permutation[k] * w, w, y.begin() + k * w);
  for (std::size_t i = 1; i < m; ++i) {
    double* yi = y.data() + i * w;
    for (std::size_t k = 0; k < i; ++k) {
      const double f = a[i * m + k];
      const double* yk = y.data() + k * w;
      for (std::size_t t = 0; t < w; ++t) yi[t] -= f * yk[t];
    }
  }
  for (std::size_t i = m; i-- > 0;) {
    double* yi = y.data() + i * w;
    for (std::size_t k = i + 1; k < m; ++k) {
      const double f = a[i * m + k];
      const double* yk = y.data() + k * w;
      for (std::size_t t = 0; t < w; ++t) yi[t] -= f * yk[t];
    }
    const double d = a[i * m + i];
    for (std::size_t t = 0; t < w; ++t) yi[t] /= d;
  }
  std::copy(y.begin(), y.end(), block.begin());
}

LinalgResult<std::vector<double>> lu_solve(const LuFactors& lu, std::span<const double> rhs) {
  const std::size_t m = lu.size;
  if (rhs.size() != m) return std::unexpected(LinearAlgebraFailure::Shape);
  for (double v : rhs)
    if (!std::isfinite(v)) return std::unexpected(LinearAlgebraFailure::NotFinite);
  std::vector<double> y(rhs.begin(), rhs.end());
  lu_substitute_many(lu, y, 1);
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
    const std::size_t pivot_row = choose_pivot(a, n, c, policy.pivot);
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

LinalgResult<std::vector<double>> gauss_jordan_invert(std::span<double> matrix, std::size_t n,
                                                      const GaussJordanPolicy& policy) {
  if (!sizes_match(matrix.size(), n, n)) return std::unexpected(LinearAlgebraFailure::Shape);
  std::vector<double> inverse(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) inverse[i * n + i] = 1.0;
  auto solved = gauss_jordan_solve(matrix, n, inverse, n, policy);
  if (!solved) return std::unexpected(solved.error());
  return inverse;
}

LinalgResult<double> lu_log_abs_determinant(std::span<double> a, std::size_t n, const GaussJordanPolicy& policy) {
  if (!sizes_match(a.size(), n, n)) return std::unexpected(LinearAlgebraFailure::Shape);
  double sum = 0.0;
  for (std::size_t c = 0; c < n; ++c) {
    const std::size_t pivot_row = choose_pivot(a, n, c, policy.pivot);
    if (is_small(a[pivot_row * n + c], policy)) return std::unexpected(LinearAlgebraFailure::Singular);
    swap_rows(a, n, c, pivot_row);
    const double* top = a.data() + c * n;
    const double pivot = top[c];
    sum += std::log(std::fabs(pivot));
    for (std::size_t i = c + 1; i < n; ++i) {
      double* row = a.data() + i * n;
      const double f = row[c] / pivot;
      for (std::size_t j = c + 1; j < n; ++j) row[j] -= top[j] * f;
    }
  }
  return sum;
}

double scaled_machine_tolerance(std::span<const double> matrix, std::size_t n) {
  double largest = 0.0;
  for (double v : matrix)
    if (!std::isnan(v)) largest = std::max(largest, std::fabs(v));
  return 64.0 * static_cast<double>(std::max<std::size_t>(n, 1)) * std::max(largest, 1.0) * 0x1p-52;
}

}  // namespace velquarion::linalg
