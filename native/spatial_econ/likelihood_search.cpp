// The concentrated likelihood and its bounded search (see likelihood_search.h).
#include "spatial_econ/likelihood_search.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "common/linear_algebra.h"
#include "common/memory.h"
#include "common/pool.h"
#include "spatial_econ/linear_products.h"

namespace velquarion {
namespace {

// Because this ratio g satisfies g * g = 1 - g, one interior point of a shrunken bracket falls
// where an old one already was, so each golden-section step needs just one new evaluation.
constexpr double kGoldenRatio = 0.6180339887498949;
constexpr double kTwoPi = 6.283185307179586;
constexpr std::size_t kFittedRowsPerChunk = 256;

// IEEE total order of two doubles, so -0 ranks below +0.
bool total_order_less(double a, double b) {
  // Negative doubles have the sign bit set, and flipping their other 63 bits reverses their order,
  // so larger magnitudes rank lower. -0.0 becomes -1, just below the 0 of +0.0, and a NaN gets a
  // definite rank as well.
  auto key = [](double v) {
    const auto bits = std::bit_cast<std::int64_t>(v);
    return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
  };
  return key(a) < key(b);
}

}  // namespace

// With bound 1, index 0 gives -0.999, index 1 gives -0.98901, index 100 the middle and index 200
// gives 0.999. The factor 0.999 keeps both ends strictly inside the bound.
double spatial_grid_point(int index, double bound) {
  const double a = 0.999 * bound;
  return (static_cast<double>(index) * (a + a)) / static_cast<double>(kSpatialGridIntervals) - a;
}

SpatialEconResult<std::vector<double>> spatial_filter_matrix(const SpatialWeights& w, double p) {
  const double bound = VQ_TRY(spatial_parameter_bound(w));
  VQ_TRY_VOID(check_spatial_parameter("spatial parameter", p, bound));
  std::vector<double> m = VQ_TRY(allocate_dense_square(w.n_nodes));
  const std::size_t n = w.n_nodes;
  for (std::size_t i = 0; i < n; ++i) {
    double* row = m.data() + i * n;
    // The diagonal is set before the weights are subtracted, so a self-weight s leaves 1 - p * s.
    // Only the diagonal and stored weights are written here; the other cells must be zero from the
    // allocation. Two weights 0.2 and 0.4 in one column at p = 0.5 give -0.3.
    row[i] = 1.0;
    for (std::uint64_t t = w.indptr[i]; t < w.indptr[i + 1]; ++t) row[w.indices[t]] -= p * w.data[t];
  }
  return m;
}

SpatialEconResult<double> log_abs_determinant(std::vector<double> matrix, std::size_t n) {
  linalg::GaussJordanPolicy policy;
  policy.pivot = linalg::PivotChoice::TotalOrderLast;
  // The tolerance is scaled to the matrix as passed in, so it has to be taken before the
  // factorization overwrites the entries.
  policy.threshold = linalg::scaled_machine_tolerance(matrix, n);
  policy.threshold_inclusive = true;
  auto sum = linalg::lu_log_abs_determinant(matrix, n, policy);
  if (!sum) {
    // A stop keeps its own error, so callers can tell it from a numerical failure.
    if (sum.error() == linalg::LinearAlgebraFailure::Stopped) return std::unexpected(Interrupted{});
    if (sum.error() == linalg::LinearAlgebraFailure::Singular)
      return std::unexpected(SpatialEconError(SpatialEconError::Kind::SingularSystem, ""));
    return std::unexpected(spatial_econ_invalid("log determinant needs a square matrix"));
  }
  if (!std::isfinite(*sum)) return std::unexpected(spatial_econ_invalid("spatial log determinant is not finite"));
  return *sum;
}

SpatialEconResult<double> gaussian_log_likelihood(const std::vector<double>& e, double log_determinant) {
  double ssr = 0.0;
  for (double v : e) ssr += v * v;
  const double m = static_cast<double>(e.size());
  const double sigma2 = ssr / m;
  // The negated test also catches NaN: an empty residual vector gives 0 / 0, and a perfect fit
  // gives a variance of 0, whose logarithm has no finite value.
  if (!std::isfinite(log_determinant) || !(std::isfinite(sigma2) && sigma2 > 0.0)) {
    return std::unexpected(spatial_econ_invalid("Gaussian likelihood requires positive finite innovation variance"));
  }
  // Residuals 1 and -1 with a log determinant of 0 give a variance of 1 and a result of -(ln(2π) +
  // 1), about -2.838.
  const double ll = log_determinant + (-0.5 * m) * (std::log(kTwoPi * sigma2) + 1.0);
  if (!std::isfinite(ll)) return std::unexpected(spatial_econ_invalid("Gaussian log likelihood is not finite"));
  return ll;
}

// For a fixed p the best coefficients come from least squares and the variance from the residuals,
// which leaves p as the one unknown to search. The caller must pass x and y already filtered with
// the same p; here p enters only through the determinant.
SpatialEconResult<SpatialLikelihoodCandidate> concentrated_spatial_log_likelihood(const DenseRows& x,
                                                                                  const std::vector<double>& y,
                                                                                  const SpatialWeights& weights,
                                                                                  double p) {
  std::vector<double> beta = VQ_TRY(ols_normal_equations(x, y));
  const std::size_t m = std::min(x.size(), y.size());
  std::vector<double> e(m);
  // The fitted rows run before the dense matrix exists, so a worker that steals other grid points
  // while it waits here holds no matrix yet: at most one matrix per worker is ever alive.
  parallel_for_chunks(m, kFittedRowsPerChunk, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const auto& row = x[i];
      const std::size_t k = std::min(row.size(), beta.size());
      double fitted = 0.0;
      for (std::size_t j = 0; j < k; ++j) fitted += row[j] * beta[j];
      e[i] = y[i] - fitted;
    }
  });
  std::vector<double> filter = VQ_TRY(spatial_filter_matrix(weights, p));
  const double log_det = VQ_TRY(log_abs_determinant(std::move(filter), weights.n_nodes));
  const double ll = VQ_TRY(gaussian_log_likelihood(e, log_det));
  return SpatialLikelihoodCandidate{std::move(beta), p, ll};
}

// The lag model filters only the response: y - p * Wy is regressed on the unchanged design. wy
// must be the spatial lag of the same y, in the same row order.
SpatialEconResult<SpatialLikelihoodCandidate> concentrated_lag_log_likelihood(const LagObjectiveContext& c, double p) {
  const std::size_t m = std::min(c.y.size(), c.wy.size());
  std::vector<double> filtered(m);
  for (std::size_t i = 0; i < m; ++i) filtered[i] = c.y[i] - p * c.wy[i];
  return concentrated_spatial_log_likelihood(c.design, filtered, c.weights, p);
}

// In the error model the dependence sits in the disturbance, so response and design are both
// filtered with p. With p = 0.5, a value of 4 whose lag is 2 becomes 3. The coefficients still
// refer to the unfiltered design.
SpatialEconResult<SpatialLikelihoodCandidate> concentrated_error_log_likelihood(const ErrorObjectiveContext& c,
                                                                                double p) {
  const std::size_t m = std::min(c.y.size(), c.wy.size());
  std::vector<double> filtered(m);
  for (std::size_t i = 0; i < m; ++i) filtered[i] = c.y[i] - p * c.wy[i];
  const std::size_t rows = std::min(c.design.size(), c.lagged_design.size());
  DenseRows design(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    const std::size_t k = std::min(c.design[i].size(), c.lagged_design[i].size());
    design[i].resize(k);
    for (std::size_t j = 0; j < k; ++j) design[i][j] = c.design[i][j] - p * c.lagged_design[i][j];
  }
  return concentrated_spatial_log_likelihood(design, filtered, c.weights, p);
}

SpatialEconResult<std::size_t> dense_matrices_at_once(std::uint64_t n, std::size_t wanted) {
  // The product is taken in 128 bits because n = 2^32 would wrap to 0 cells in 64 bits and pass
  // the memory check.
  const unsigned __int128 cells = static_cast<unsigned __int128>(n) * n;
  if (!values_fit_in_memory(cells, sizeof(double))) {
    return std::unexpected(spatial_econ_invalid("not enough memory for a dense matrix over {} spatial weights nodes", n));
  }
  // Halving rounds up, so 5 goes to 3, 2 and then 1. The loop can stop at 1 unchecked because a
  // single matrix was tested above.
  std::size_t at_once = std::max<std::size_t>(wanted, 1);
  while (at_once > 1 && !values_fit_in_memory(cells * at_once, sizeof(double))) at_once = (at_once + 1) / 2;
  return at_once;
}

SpatialEconResult<SpatialLikelihoodCandidate> maximize_spatial_likelihood(const SpatialObjective& objective,
                                                                          double bound, std::uint64_t matrix_nodes) {
  constexpr std::size_t kPoints = kSpatialGridIntervals + 1;
  // One matrix per busy worker would pass the machine's memory for large n, and the allocations,
  // each of which fits, would not fail but exhaust it: the grid then runs in blocks of as many
  // points as memory holds. Every point is computed alike, so the blocks change no result.
  const std::size_t workers = std::min(kPoints, current_thread_count());
  const std::size_t at_once = VQ_TRY(dense_matrices_at_once(matrix_nodes, workers));
  // With 16 workers and room for 4 matrices, the 201 points run as 50 blocks of 4 and one of 1. If
  // every worker's matrix fits, one block takes the whole grid.
  const std::size_t block = at_once < workers ? at_once : kPoints;
  std::vector<SpatialLikelihoodCandidate> grid;
  grid.reserve(kPoints);
  for (std::size_t start = 0; start < kPoints; start += block) {
    auto part = VQ_TRY(try_parallel_map(std::min(block, kPoints - start),
                                        [&](std::size_t i) -> SpatialEconResult<SpatialLikelihoodCandidate> {
                                          VQ_TRY_VOID(check_interrupt());
                                          return objective(spatial_grid_point(static_cast<int>(start + i), bound));
                                        }));
    // Blocks are appended in order so that grid[i] belongs to grid index i; the bracket below
    // turns best back into parameter values by that index.
    for (SpatialLikelihoodCandidate& candidate : part) grid.push_back(std::move(candidate));
  }
  // On equal likelihoods the later index wins, because a candidate is passed over only when it
  // ranks strictly lower.
  std::size_t best = 0;
  for (std::size_t i = 1; i < kPoints; ++i)
    if (!total_order_less(grid[i].log_likelihood, grid[best].log_likelihood)) best = i;
  // A best point at either end has no neighbour on one side, so no bracket could be formed around
  // it.
  if (best == 0 || best == kPoints - 1) {
    return std::unexpected(spatial_econ_invalid("spatial likelihood optimum reached the admissible stability boundary"));
  }
  // The bracket spans the two grid steps around the best point: for bound 1 and best = 100 it runs
  // from about -0.00999 to 0.00999, with x1 and x2 near -0.00236 and 0.00236.
  double lo = spatial_grid_point(static_cast<int>(best) - 1, bound);
  double hi = spatial_grid_point(static_cast<int>(best) + 1, bound);
  const double g = (hi - lo) * kGoldenRatio;
  double x1 = hi - g;
  double x2 = g + lo;
  SpatialLikelihoodCandidate f1 = VQ_TRY(objective(x1));
  SpatialLikelihoodCandidate f2 = VQ_TRY(objective(x2));
  for (int step = 0; step < kGoldenSectionSteps; ++step) {
    VQ_TRY_VOID(check_interrupt());
    // The side beyond the poorer interior point is dropped, which assumes a single peak within the
    // bracket. The surviving point and its candidate must be moved before the new ones overwrite
    // them. A tie moves lo up. Eighty steps shrink the width by a factor near 2e-17, down to
    // rounding level.
    if (f1.log_likelihood > f2.log_likelihood) {
      hi = x2;
      x2 = x1;
      f2 = std::move(f1);
      x1 = (hi - lo) * (-kGoldenRatio) + hi;
      f1 = VQ_TRY(objective(x1));
    } else {
      lo = x1;
      x1 = x2;
      f1 = std::move(f2);
      x2 = (hi - lo) * kGoldenRatio + lo;
      f2 = VQ_TRY(objective(x2));
    }
  }
  // The grid's best point stays the answer unless a refined candidate is strictly better, so the
  // search never returns a lower likelihood than the grid found.
  SpatialLikelihoodCandidate chosen = std::move(grid[best]);
  if (f1.log_likelihood > chosen.log_likelihood) chosen = std::move(f1);
  if (f2.log_likelihood > chosen.log_likelihood) chosen = std::move(f2);
  VQ_TRY_VOID(check_spatial_parameter("spatial dependence parameter", chosen.parameter, bound));
  return chosen;
}

}  // namespace velquarion
