// The least-squares reconciliation methods (ordinary, weighted, minimum trace): the system SᵀPS and
// the right-hand sides SᵀPŷ of every horizon, solved in one Gauss-Jordan elimination, because its
// pivots depend on the matrix alone and every right-hand-side column keeps the bits of a lone solve.
#include <cmath>
#include <limits>
#include <optional>

#include "accelerator/size_math.h"
#include "common/linear_algebra.h"
#include "common/memory.h"
#include "common/pool.h"
#include "core/forecasting/reconciliation.h"
#include "core/forecasting/reconciliation_dense.h"

namespace velquarion {
namespace {

// Every method here reduces to a symmetric system over the bottom nodes and differs only in the
// precision matrix P. Ordinary least squares is the weighted case with unit variances, the
// weighted case uses a diagonal P, and minimum trace inverts a shrunk residual covariance. Base
// forecasts come in as node by horizon, while results leave as horizon by bottom node; totals for
// the upper nodes are not formed here. This one policy governs both the covariance inverse and the
// final solve, so both share its pivot threshold and can be stopped.
constexpr linalg::GaussJordanPolicy kNormalEquationsPolicy{
    .pivot = linalg::PivotChoice::FirstLargest,
    .threshold = 1e-12,
    .threshold_inclusive = true,
    .small_pivot = linalg::SmallPivot::Fail,
    .row_skip = linalg::RowSkip::ZeroFactor,
    .stoppable = true,
};

CoreError singular_error() { return core_invalid("reconciliation normal equations are singular"); }

// A stopped elimination is reported as an interruption, so a cancelled run is not mistaken for a
// singular matrix.
CoreError solve_error(linalg::LinearAlgebraFailure failure) {
  if (failure == linalg::LinearAlgebraFailure::Stopped) return CoreError(Interrupted{});
  return singular_error();
}

// Whether `held` n × n matrices of doubles could be held at once: a size that cannot be counted, or
// whose matrices could never fit in memory, is refused before any of them is allocated.
Result<void, CoreError> check_squares(std::size_t n, std::size_t held) {
  // The count is widened to 128 bits before multiplying, since n = 2^32 would wrap to 0 in 64
  // bits. held scales the bytes per entry: three matrices need 24 bytes for each position.
  if (!checked_count(n, n) || !values_fit_in_memory(static_cast<unsigned __int128>(n) * n, held * sizeof(double))) {
    return std::unexpected(core_invalid("reconciliation system of size {} is too large", n));
  }
  return {};
}

// A zero n × n row-major matrix, refused as check_squares refuses it.
Result<std::vector<double>, CoreError> zero_square(std::size_t n) {
  VQ_TRY_VOID(check_squares(n, 1));
  return std::vector<double>(n * n, 0.0);
}

// Right-hand sides as V rows × H columns: c[p][h] = Σ over nodes, then row entries, of w × value(n, h).
std::vector<double> summed_right_hand_sides(const ForecastHierarchy& h, std::size_t horizons, auto&& value) {
  // Two index spaces meet here: position counts bottom nodes and picks the output row, while
  // row.node counts all nodes and picks the input. The callback applies the weight itself.
  std::vector<double> rhs(h.bottom.size() * horizons, 0.0);
  for (const SummingRow& row : h.rows) {
    for (const auto& [position, weight] : row.entries) {
      for (std::size_t t = 0; t < horizons; ++t) rhs[position * horizons + t] += value(row.node, weight, t);
    }
  }
  return rhs;
}

// Solves the V × V system against all horizons and returns the H bottom columns.
Result<ForecastMatrix, CoreError> bottom_columns(std::vector<double> system, std::vector<double> rhs,
                                                 std::size_t bottoms, std::size_t horizons) {
  // The solve leaves its solution in rhs, which is why both arguments are taken by value.
  VQ_TRY_VOID(solve_normal_equations(system, bottoms, rhs, horizons));
  ForecastMatrix columns(horizons, std::vector<double>(bottoms));
  for (std::size_t p = 0; p < bottoms; ++p) {
    // Turns bottom-major storage into one vector per horizon.
    for (std::size_t t = 0; t < horizons; ++t) columns[t][p] = rhs[p * horizons + t];
  }
  return columns;
}

// For a total over A and B with unit variances, the system is [2 1; 1 2]. Base forecasts of 10, 3
// and 5 give right-hand sides 13 and 15, hence A = 3.67 and B = 5.67, whose sum 9.33 lies between
// the total's 10 and the bottoms' 8. base must have at least one node.
Result<ForecastMatrix, CoreError> weighted_columns(const ForecastHierarchy& h, std::span<const double> variances,
                                                   const ForecastMatrix& base) {
  const std::size_t nodes = h.node_count(), bottoms = h.bottom.size(), horizons = base.front().size();
  if (variances.size() != nodes) {
    return std::unexpected(core_invalid("expected {} reconciliation variances, got {}", nodes, variances.size()));
  }
  for (double v : variances) {
    // Each variance is used as a divisor, so zero is refused along with negative and non-finite
    // values.
    if (!std::isfinite(v) || !(v > 0.0)) {
      return std::unexpected(core_invalid("reconciliation variances must be finite and positive"));
    }
  }
  auto system = VQ_TRY(zero_square(bottoms));
  for (const SummingRow& row : h.rows) {
    const double precision = 1.0 / variances[row.node];
    for (const auto& [p1, w1] : row.entries) {
      // Multiplying the two weights first gives mirrored cells identical terms, which keeps the
      // system exactly symmetric.
      for (const auto& [p2, w2] : row.entries) system[p1 * bottoms + p2] += (w1 * w2) * precision;
    }
  }
  auto rhs = summed_right_hand_sides(h, horizons, [&](std::size_t n, double w, std::size_t t) {
    return (w * base[n][t]) * (1.0 / variances[n]);
  });
  return bottom_columns(std::move(system), std::move(rhs), bottoms, horizons);
}

// The shrunk sample covariance of the residuals, N × N row-major.
std::vector<double> shrunk_covariance(const ForecastMatrix& residuals, double shrinkage) {
  // Needs at least two observations per node, since the divisor is count - 1; min_trace_columns
  // checks this first.
  const std::size_t nodes = residuals.size(), count = residuals.front().size();
  ForecastMatrix centred(nodes);
  for (std::size_t i = 0; i < nodes; ++i) {
    double sum = 0.0;
    for (double r : residuals[i]) sum += r;
    const double mean = sum / static_cast<double>(count);
    centred[i].resize(count);
    for (std::size_t t = 0; t < count; ++t) centred[i][t] = residuals[i][t] - mean;
  }
  std::vector<double> w(nodes * nodes);
  const double denominator = static_cast<double>(count - 1);
  // Task i owns the pairs (i, k) with k >= i and writes both mirrored cells of each, so no two
  // tasks touch the same element.
  parallel_for(nodes, [&](std::size_t i) {
    for (std::size_t k = i; k < nodes; ++k) {
      double sum = 0.0;
      for (std::size_t t = 0; t < count; ++t) sum += centred[k][t] * centred[i][t];
      const double c = sum / denominator;
      if (i == k) {
        // Shrinkage pulls towards the matrix's own diagonal: at 0.25 a variance of 4 stays 3 + 1 =
        // 4, while a covariance of 2 becomes 1.5. At 1 only the variances remain. At 0, having no
        // more observations than nodes makes the matrix singular in exact arithmetic.
        w[i * nodes + i] = c * (1.0 - shrinkage) + c * shrinkage;
      } else {
        w[i * nodes + k] = c * (1.0 - shrinkage);
        w[k * nodes + i] = w[i * nodes + k];
      }
    }
  });
  return w;
}

Result<ForecastMatrix, CoreError> min_trace_columns(const HierarchyReconciler& reconciler,
                                                    const MinTraceReconciliation& method, const ForecastMatrix& base) {
  const ForecastHierarchy& h = reconciler.hierarchy;
  const std::size_t nodes = h.node_count(), bottoms = h.bottom.size(), horizons = base.front().size();
  const double shrinkage = method.shrinkage;
  if (!std::isfinite(shrinkage) || shrinkage < 0.0 || shrinkage > 1.0) {
    return std::unexpected(core_invalid("MinT shrinkage must be finite and between 0 and 1"));
  }
  // Checked before front() is read and before the residual rows are indexed by node.
  VQ_TRY_VOID(validate_forecast_matrix(method.residuals, nodes));
  if (method.residuals.front().size() < 2) {
    return std::unexpected(core_invalid("MinT residuals require at least two observations"));
  }
  // The covariance, its inverse and the system (at most N × N) are held together.
  VQ_TRY_VOID(check_squares(nodes, 3));
  auto covariance = shrunk_covariance(method.residuals, shrinkage);
  auto inverse = linalg::gauss_jordan_invert(covariance, nodes, kNormalEquationsPolicy);
  // A node whose residuals are all 0 has a zero row in the covariance, which no shrinkage repairs,
  // so it ends here as a singular system.
  if (!inverse) return std::unexpected(solve_error(inverse.error()));
  const std::vector<double>& precision = *inverse;

  auto system = VQ_TRY(zero_square(bottoms));
  for (std::size_t a = 0; a < nodes; ++a) {
    for (std::size_t b = 0; b < nodes; ++b) {
      const double pab = precision[a * nodes + b];
      // Zero entries add nothing; when P is diagonal this skips all pairs of different nodes.
      if (pab == 0.0) continue;
      // rows[a] is paired with row a of P, so the hierarchy's rows must stand in node order.
      for (const auto& [p1, w1] : h.rows[a].entries) {
        for (const auto& [p2, w2] : h.rows[b].entries) system[p1 * bottoms + p2] += (w1 * pab) * w2;
      }
    }
  }

  // z[t][n] = (P ŷ_t)[n].
  std::optional<ForecastMatrix> dense;
  // When the dense layer is not chosen, dense stays empty and the double-precision loop below
  // computes the same product.
  if (reconciliation_runs_dense_layer(reconciler.backend, horizons, nodes, nodes)) {
    ForecastMatrix features(horizons, std::vector<double>(nodes));
    for (std::size_t t = 0; t < horizons; ++t) {
      for (std::size_t n = 0; n < nodes; ++n) features[t][n] = base[n][t];
    }
    std::vector<float> weights(nodes * nodes);
    for (std::size_t e = 0; e < nodes; ++e) {
      // The layer multiplies a row of features by the weights, so P goes in transposed: input e
      // feeds output c through P[c][e]. Narrowing to float means low digits can differ from the
      // double path.
      for (std::size_t c = 0; c < nodes; ++c) weights[e * nodes + c] = static_cast<float>(precision[c * nodes + e]);
    }
    dense = VQ_TRY(dense_product_f32(reconciler.backend, features, weights, nodes));
  }
  ForecastMatrix z;
  if (dense) {
    z = *std::move(dense);
  } else {
    // Each horizon fills its own vector and sums in node order, so the result does not depend on
    // how the work is shared out.
    z = parallel_map(horizons, [&](std::size_t t) {
      std::vector<double> product(nodes);
      for (std::size_t i = 0; i < nodes; ++i) {
        double sum = 0.0;
        for (std::size_t k = 0; k < nodes; ++k) sum += precision[i * nodes + k] * base[k][t];
        product[i] = sum;
      }
      return product;
    });
  }
  // z already contains P, so only the summing weight is left to apply.
  auto rhs = summed_right_hand_sides(h, horizons, [&](std::size_t n, double w, std::size_t t) { return w * z[t][n]; });
  return bottom_columns(std::move(system), std::move(rhs), bottoms, horizons);
}

}  // namespace

Result<void, CoreError> solve_normal_equations(std::span<double> matrix, std::size_t m, std::span<double> rhs,
                                               std::size_t rhs_columns) {
  const auto solved = linalg::gauss_jordan_solve(matrix, m, rhs, rhs_columns, kNormalEquationsPolicy);
  if (solved) return {};
  using linalg::LinearAlgebraFailure;
  // These two outcomes can arise from the data or from a stop and are returned as errors. Any
  // other failure means the caller passed spans that do not match m and rhs_columns, which is a
  // programming error.
  if (solved.error() == LinearAlgebraFailure::Singular || solved.error() == LinearAlgebraFailure::Stopped) {
    return std::unexpected(solve_error(solved.error()));
  }
  fault("normal equations of size {} given mismatched storage", m);
}

Result<ForecastMatrix, CoreError> reconcile_least_squares(const HierarchyReconciler& reconciler,
                                                          const ForecastMatrix& base_forecasts) {
  const ForecastHierarchy& h = reconciler.hierarchy;
  return std::visit(
      [&](const auto& method) -> Result<ForecastMatrix, CoreError> {
        using M = std::decay_t<decltype(method)>;
        if constexpr (std::is_same_v<M, OlsReconciliation>) {
          // Unit variances make every precision 1, so the system becomes plain SᵀS.
          return weighted_columns(h, std::vector<double>(h.node_count(), 1.0), base_forecasts);
        } else if constexpr (std::is_same_v<M, WlsReconciliation>) {
          return weighted_columns(h, method.variances, base_forecasts);
        } else if constexpr (std::is_same_v<M, MinTraceReconciliation>) {
          return min_trace_columns(reconciler, method, base_forecasts);
        } else {
          // The visitor must compile for every alternative of the variant, so a method without a
          // system is caught only at run time; callers must send just the three handled above.
          fault("least-squares reconciliation called for a method without a system");
        }
      },
      reconciler.method);
}

}  // namespace velquarion
