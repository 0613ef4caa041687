// The solver, least squares and spatial products of the spatial regressions (see linear_products.h).
#include "spatial_econ/linear_products.h"

#include <cmath>
#include <limits>

#include "accelerator/dense_operations.h"
#include "accelerator/tensor_operations.h"
#include "common/linear_algebra.h"

namespace velquarion {

// The division detects overflow before it happens: for a = 2^33 and b = 2^31 the quotient is 2^31
// - 1, so the result is capped at the maximum. A huge work count thus stays above the acceleration
// threshold instead of wrapping to a small one. The zero test guards the division.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

bool spatial_work_is_accelerated(const BackendSelection& selection, std::uint64_t work) {
  return selection.selected != "cpu" && work >= kSpatialAcceleratedWork;
}

SpatialEconError spatial_accelerator_error(const AcceleratorError& error) {
  return SpatialEconError(SpatialEconError::Kind::Accelerator, error.display());
}

namespace {

// The message is empty because the kind carries the meaning; solve_normal_equations branches on it
// to decide whether to try again.
SpatialEconError singular() { return SpatialEconError(SpatialEconError::Kind::SingularSystem, ""); }

SpatialEconError not_square_system() {
  return spatial_econ_invalid("linear system must be a finite non-empty square matrix");
}

// Lets small jobs go through the same backend-taking functions as large ones, whatever backend the
// caller selected.
BackendSelection cpu_selection() {
  auto cpu = resolve_compute_backend("cpu");
  VQ_ASSERT(cpu.has_value(), "CPU backend is always available");
  return *std::move(cpu);
}

}  // namespace

// Both arguments are taken by value because the elimination overwrites them: a is working space,
// and b holds the right-hand side on entry and the solution on return.
SpatialEconResult<std::vector<double>> solve_dense_linear_system_flat(std::vector<double> a, std::vector<double> b) {
  const std::size_t n = b.size();
  // The empty case comes first because the next tests divide by n. Quotient and remainder together
  // prove a.size() is n * n without computing a product that might overflow: 10 entries for n = 3
  // pass the quotient and fail the remainder.
  if (n == 0 || a.size() / n != n || a.size() % n != 0) return std::unexpected(not_square_system());
  double largest = 0.0;
  for (double v : a) {
    // Tested per entry because std::max would silently pass over a NaN here.
    if (!std::isfinite(v)) return std::unexpected(not_square_system());
    largest = std::max(largest, std::fabs(v));
  }
  for (double v : b)
    if (!std::isfinite(v)) return std::unexpected(not_square_system());
  linalg::GaussJordanPolicy policy;
  policy.pivot = linalg::PivotChoice::FirstLargest;
  // The threshold grows with the system's size and largest entry: n = 3 and a largest entry of 1e6
  // give about 4.3e-8. The floor of 1.0 stops it from shrinking further when all entries are below
  // 1.
  policy.threshold = static_cast<double>(n) * (std::max(largest, 1.0) * 0x1p-52) * 64.0;
  policy.threshold_inclusive = true;
  policy.row_skip = linalg::RowSkip::ZeroFactor;
  // A dense system of thousands of rows takes seconds: the solve looks for a stop between columns.
  policy.stoppable = true;
  if (auto solved = linalg::gauss_jordan_solve(a, n, b, 1, policy); !solved) {
    if (solved.error() == linalg::LinearAlgebraFailure::Stopped) return std::unexpected(SpatialEconError(Interrupted{}));
    return std::unexpected(singular());
  }
  return b;
}

SpatialEconResult<std::vector<double>> solve_dense_linear_system(DenseRows a, std::vector<double> b) {
  const std::size_t n = b.size();
  if (n == 0 || a.size() != n) return std::unexpected(not_square_system());
  std::vector<double> flat;
  flat.reserve(n * n);
  for (const auto& row : a) {
    // Every row's length is checked, since a short row and a long one could otherwise add up to n
    // * n entries and shift the values between rows.
    if (row.size() != n) return std::unexpected(not_square_system());
    flat.insert(flat.end(), row.begin(), row.end());
  }
  // Frees the rows before the solve, so the matrix is not held twice while it runs.
  a.clear();
  return solve_dense_linear_system_flat(std::move(flat), std::move(b));
}

namespace {

// The solve's threshold is relative to the largest entry, so the Gram matrix of columns of very
// different sizes (a feature in the millions beside the intercept's ones) fails it though the
// columns are far from dependent. Such a refused system is solved once more with every column
// scaled to a unit diagonal, which leaves dependent columns dependent; a system the plain solve
// takes is never scaled, so it keeps its bits.
SpatialEconResult<std::vector<double>> solve_normal_equations(std::vector<double> g, std::vector<double> h) {
  // g and h are passed as copies because the solve consumes its arguments and the second attempt
  // needs the original values.
  auto plain = solve_dense_linear_system_flat(g, h);
  if (plain || plain.error().kind() != SpatialEconError::Kind::SingularSystem) return plain;
  const std::size_t w = h.size();
  std::vector<double> scale(w, 1.0);
  for (std::size_t j = 0; j < w; ++j) {
    const double diagonal = g[j * w + j];
    // A zero diagonal keeps the scale 1, which avoids a division by zero; such a column stays
    // unscaled.
    if (diagonal > 0.0) scale[j] = 1.0 / std::sqrt(diagonal);
  }
  for (std::size_t j = 0; j < w; ++j) {
    // Four rows with an intercept and a feature of ±5e7, two of each sign, give the diagonal 4 and
    // 1e16 with zeros beside it. The plain threshold is then about 284, so the pivot 4 is refused.
    // The scales 0.5 and 1e-8 turn the matrix into the identity, which solves.
    for (std::size_t k = 0; k < w; ++k) g[j * w + k] *= scale[j] * scale[k];
    h[j] *= scale[j];
  }
  auto scaled = solve_dense_linear_system_flat(std::move(g), std::move(h));
  // If the scaled system fails too, the first error is reported, except that a stop during the
  // second solve must still reach the caller as a stop.
  if (!scaled) return scaled.error().kind() == SpatialEconError::Kind::Interrupted ? scaled : plain;
  // The scaled system solves for each coefficient divided by its scale, so multiplying by the
  // scale returns it to the units of the original column.
  for (std::size_t j = 0; j < w; ++j) (*scaled)[j] *= scale[j];
  return scaled;
}

}  // namespace

// Builds the Gram matrix and the cross products in one pass over the rows, in double precision.
// The first row sets the width, and later rows are read through raw pointers, so each needs at
// least that many entries. An empty design gives an empty system, which the solver rejects as
// invalid.
SpatialEconResult<std::vector<double>> ols_normal_equations(const DenseRows& design, const std::vector<double>& y) {
  const std::size_t w = design.empty() ? 0 : design.front().size();
  const std::size_t m = std::min(design.size(), y.size());
  std::vector<double> g(w * w, 0.0);
  std::vector<double> h(w, 0.0);
  // A wide design makes each row's update long: looked for by time.
  PacedLook look;
  for (std::size_t i = 0; i < m; ++i) {
    VQ_TRY_VOID(look());
    const double* row = design[i].data();
    for (std::size_t j = 0; j < w; ++j) {
      double* gj = g.data() + j * w;
      const double dj = row[j];
      for (std::size_t k = 0; k < w; ++k) gj[k] += dj * row[k];
      h[j] += dj * y[i];
    }
  }
  return solve_normal_equations(std::move(g), std::move(h));
}

SpatialEconResult<std::vector<double>> least_squares_fit(const DenseRows& design, const std::vector<double>& y,
                                                         const BackendSelection& selection) {
  const std::size_t w = design.empty() ? 0 : design.front().size();
  // The estimate is rows times width squared, the multiplications the Gram matrix costs.
  const std::uint64_t work = saturating_product(saturating_product(design.size(), w), w);
  if (!spatial_work_is_accelerated(selection, work)) return ols_normal_equations(design, y);
  const std::size_t n = design.size();
  // Columns of D as feature rows against D (for G) and y (for h).
  std::vector<std::vector<float>> columns(w, std::vector<float>(n));
  // The same design is held twice, by column above and by row here, since each Gram entry j, k
  // pairs column j with column k.
  std::vector<float> flat(n * w);
  std::vector<float> target(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < w; ++j) {
      columns[j][i] = static_cast<float>(design[i][j]);
      flat[i * w + j] = static_cast<float>(design[i][j]);
    }
    target[i] = static_cast<float>(i < y.size() ? y[i] : 0.0);
  }
  // One bias is needed per output: w for the Gram matrix and 1 for the cross products. Zeros leave
  // the plain products.
  const std::vector<float> zero_biases(w, 0.0f);
  const std::vector<float> zero_bias(1, 0.0f);
  auto gram = dense_layer(selection, columns, flat, zero_biases);
  if (!gram) return std::unexpected(spatial_accelerator_error(gram.error()));
  auto cross = dense_layer(selection, columns, target, zero_bias);
  if (!cross) return std::unexpected(spatial_accelerator_error(cross.error()));
  std::vector<double> g(w * w);
  std::vector<double> h(w);
  for (std::size_t j = 0; j < w; ++j) {
    // The products arrive in single precision and are widened here; the solve itself runs on the
    // CPU in double, so results may differ in the last digits from the path above.
    for (std::size_t k = 0; k < w; ++k) g[j * w + k] = (*gram)[j][k];
    h[j] = (*cross)[j][0];
  }
  return solve_normal_equations(std::move(g), std::move(h));
}

SpatialEconResult<NarrowCsr> narrow_csr_for_accelerator(const SpatialWeights& w) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  NarrowCsr out;
  out.indptr.reserve(w.indptr.size());
  for (std::uint64_t v : w.indptr) {
    // Checked per value because the cast would wrap silently: 4294967296 would become 0 and point
    // at the wrong entry.
    if (v > kMax) return std::unexpected(spatial_econ_invalid("CSR indptr exceeds u32 range"));
    out.indptr.push_back(static_cast<std::uint32_t>(v));
  }
  out.indices.reserve(w.indices.size());
  for (std::uint64_t v : w.indices) {
    if (v > kMax) return std::unexpected(spatial_econ_invalid("CSR index exceeds u32 range"));
    out.indices.push_back(static_cast<std::uint32_t>(v));
  }
  out.data.assign(w.data.begin(), w.data.end());
  return out;
}

// Takes an already narrowed matrix, so a caller with several vectors can convert the weights once.
// Values pass through float both ways: 0.1 returns as about 0.1000000015.
SpatialEconResult<std::vector<double>> accelerated_spatial_lag_product(const NarrowCsr& csr, const std::vector<double>& v,
                                                                       const BackendSelection& selection) {
  const std::vector<float> narrow(v.begin(), v.end());
  auto out = csr_diffusion(selection, csr.indptr, csr.indices, csr.data, 1, narrow);
  if (!out) return std::unexpected(spatial_accelerator_error(out.error()));
  return std::vector<double>(out->begin(), out->end());
}

SpatialEconResult<std::vector<double>> spatial_lag_product(const SpatialWeights& w, const std::vector<double>& v,
                                                           const BackendSelection& selection) {
  // The column indices below read v unchecked, so its length has to be settled first.
  if (v.size() != w.n_nodes) return std::unexpected(spatial_econ_invalid("vector length must match spatial weights columns"));
  if (spatial_work_is_accelerated(selection, w.indices.size())) {
    const NarrowCsr csr = VQ_TRY(narrow_csr_for_accelerator(w));
    return accelerated_spatial_lag_product(csr, v, selection);
  }
  std::vector<double> out(w.n_nodes, 0.0);
  for (std::uint64_t i = 0; i < w.n_nodes; ++i) {
    double sum = 0.0;
    // Weights 0.5 and 0.5 on neighbours with values 2 and 6 give 4. A node without stored weights
    // gets 0, and repeated columns add up.
    for (std::uint64_t t = w.indptr[i]; t < w.indptr[i + 1]; ++t) sum += w.data[t] * v[w.indices[t]];
    out[i] = sum;
  }
  return out;
}

SpatialEconResult<DenseRows> spatial_lag_matrix(const SpatialWeights& w, const DenseRows& x,
                                                const BackendSelection& selection) {
  // Must precede x.front(), which needs at least one row, and the unchecked row lookups below.
  VQ_TRY_VOID(check_regression_matrix("X", x, w.n_nodes));
  const std::size_t k = x.front().size();
  DenseRows out(w.n_nodes, std::vector<double>(k, 0.0));
  // Each stored weight is applied to k columns, so a matrix can reach the threshold where a single
  // vector with the same weights would not.
  if (spatial_work_is_accelerated(selection, saturating_product(w.indices.size(), k))) {
    const NarrowCsr csr = VQ_TRY(narrow_csr_for_accelerator(w));
    std::vector<float> flat;
    flat.reserve(x.size() * k);
    for (const auto& row : x) flat.insert(flat.end(), row.begin(), row.end());
    auto lagged = csr_diffusion(selection, csr.indptr, csr.indices, csr.data, k, flat);
    if (!lagged) return std::unexpected(spatial_accelerator_error(lagged.error()));
    for (std::size_t i = 0; i < out.size(); ++i)
      for (std::size_t c = 0; c < k; ++c) out[i][c] = (*lagged)[i * k + c];
    return out;
  }
  for (std::uint64_t i = 0; i < w.n_nodes; ++i) {
    auto& row = out[i];
    // Each weight is applied to a neighbour's whole row at once, so the weights are walked only
    // once for all columns.
    for (std::uint64_t t = w.indptr[i]; t < w.indptr[i + 1]; ++t) {
      const double weight = w.data[t];
      const auto& source = x[w.indices[t]];
      for (std::size_t c = 0; c < k; ++c) row[c] += weight * source[c];
    }
  }
  return out;
}

SpatialEconResult<std::vector<double>> affine_row_scores(const std::vector<double>& coefficients, const DenseRows& rows,
                                                         const BackendSelection& selection, double intercept) {
  const std::uint64_t work = saturating_product(rows.size(), coefficients.size());
  // Small jobs switch the backend rather than the formula: both cases call affine_scores with the
  // same arguments.
  const BackendSelection chosen = spatial_work_is_accelerated(selection, work) ? selection : cpu_selection();
  // Zero means leave the rows uncentred, so a score is the intercept plus the row's dot product
  // with the coefficients.
  const std::vector<double> means(coefficients.size(), 0.0);
  const std::vector<double> intercepts(rows.size(), intercept);
  auto scores = affine_scores(chosen, rows, means, coefficients, intercepts);
  if (!scores) return std::unexpected(spatial_accelerator_error(scores.error()));
  return *std::move(scores);
}

// Rows come first here but second in affine_row_scores.
SpatialEconResult<std::vector<double>> linear_row_scores(const DenseRows& rows, const std::vector<double>& coefficients,
                                                         const BackendSelection& selection) {
  return affine_row_scores(coefficients, rows, selection, 0.0);
}

}  // namespace velquarion
