// Kriging system assembly, factorisation, solve and finishing checks.
#include "core/utilities/kriging_system.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "accelerator/dense_operations.h"
#include "accelerator/operations.h"
#include "accelerator/size_math.h"
#include "common/memory.h"
#include "common/numbers.h"
#include "common/pool.h"

namespace velquarion {
namespace {

constexpr double kSmallestNormal = std::numeric_limits<double>::min();
constexpr double kUnbiasednessTolerance = 1e-9;

// Σ weights[i] · value(i) over i < n. Finite terms whose running sum passes the float range while the
// total does not (weights of 1, 1 and −1 on values of 1.2e308) are summed again with the values scaled
// by a power of two that puts the largest below 1, and the sum scaled back: a total within the range
// is then finite, one past it still infinite.
template <class Value>
double weighted_total(std::span<const double> weights, std::size_t n, Value&& value) {
  double sum = -0.0;
  for (std::size_t i = 0; i < n; ++i) sum += weights[i] * value(i);
  if (std::isfinite(sum)) return sum;
  double largest = 0.0;
  for (std::size_t i = 0; i < n; ++i) largest = std::max(largest, std::fabs(value(i)));
  if (!std::isfinite(largest)) return sum;
  int exponent = 0;
  std::frexp(largest, &exponent);
  double scaled = -0.0;
  for (std::size_t i = 0; i < n; ++i) scaled += weights[i] * std::ldexp(value(i), -exponent);
  return std::ldexp(scaled, exponent);
}

void fill_drift_block(std::span<const KrigingObservation> observations, KrigingDrift drift, KrigingMatrix& matrix) {
  const std::size_t n = observations.size(), m = matrix.size;
  double* a = matrix.entries.data();
  for (std::size_t i = 0; i < n; ++i) {
    a[i * m + n] = a[n * m + i] = 1.0;
    if (drift == KrigingDrift::Linear) {
      a[i * m + n + 1] = a[(n + 1) * m + i] = observations[i].x;
      a[i * m + n + 2] = a[(n + 2) * m + i] = observations[i].y;
    }
  }
}

}  // namespace

Result<std::size_t, CoreError> kriging_system_size(std::size_t observations, KrigingDrift drift) {
  const std::size_t m = observations + drift_term_count(drift);
  if (m < observations || !checked_count(m, m))
    return std::unexpected(core_invalid("kriging system of {} observations is too large", observations));
  // The m² entries are allocated and factorised in place: a system the machine cannot hold is
  // refused before its rows are zeroed, not met as the allocator's failure. The neighbour search
  // sizes a small system per target, which needs no look at the machine.
  constexpr std::size_t kSurelyHeld = std::size_t{1} << 20;
  if (m * m > kSurelyHeld && !values_fit_in_memory(static_cast<unsigned __int128>(m) * m, sizeof(double)))
    return std::unexpected(core_invalid("kriging system of {} observations is too large to hold in memory", observations));
  return m;
}

Result<void, CoreError> check_kriging_results_fit(std::size_t targets, std::size_t weights_each) {
  // Per target its record and the caller's tuple of six (four floats and two lists); per weight
  // the weight and its neighbour index, natively and as the caller's float and int.
  ByteEstimate bytes;
  bytes.add(targets, sizeof(KrigingPrediction) + 2 * kHeapBlockBytes + python_tuple_bytes(6) + 4 * kPythonFloatBytes +
                         2 * python_tuple_bytes(0))
      .add(static_cast<unsigned __int128>(targets) * weights_each,
           sizeof(double) + sizeof(std::size_t) + 2 * kPythonFloatBytes);
  if (!bytes.fits()) {
    return std::unexpected(core_invalid("kriging results of {} targets x {} weights are too large to hold in memory",
                                        targets, weights_each));
  }
  return {};
}

void kriging_system_matrix_row(std::span<const KrigingObservation> observations, const OrdinaryKrigingConfig& config,
                               std::size_t r, std::span<double> row) {
  const std::size_t n = observations.size();
  std::fill(row.begin(), row.end(), 0.0);
  if (r < n) {
    const auto& o = observations[r];
    for (std::size_t j = 0; j < n; ++j) {
      if (j == r) continue;
      row[j] = kriging_variogram_value(
          config, kriging_anisotropic_distance(config, o.x - observations[j].x, o.y - observations[j].y));
    }
    row[n] = 1.0;
    if (config.drift == KrigingDrift::Linear) {
      row[n + 1] = o.x;
      row[n + 2] = o.y;
    }
    return;
  }
  const std::size_t term = r - n;
  for (std::size_t j = 0; j < n; ++j)
    row[j] = term == 0 ? 1.0 : term == 1 ? observations[j].x : observations[j].y;
}

Result<KrigingMatrix, CoreError> kriging_system_matrix(std::span<const KrigingObservation> observations,
                                                       const OrdinaryKrigingConfig& config,
                                                       const BackendSelection& selection) {
  const std::size_t n = observations.size();
  const std::size_t m = VQ_TRY(kriging_system_size(n, config.drift));
  // Zeroed a row at a time with a look between: at 9,000 observations the system is 650 MB, whose
  // first touch alone takes most of a second on a busy machine.
  KrigingMatrix matrix{m, {}};
  matrix.entries.reserve(m * m);
  for (std::size_t r = 0; r < m; ++r) {
    VQ_TRY_VOID(check_interrupt());
    matrix.entries.resize(matrix.entries.size() + m);
  }
  if (!uses_accelerator(selection, n, n)) {
    // Thousands of observations make a second of variograms: each row looks for a stop first.
    parallel_for(m, [&](std::size_t r) {
      if (!check_interrupt()) return;
      kriging_system_matrix_row(observations, config, r, std::span<double>(matrix.entries).subspan(r * m, m));
    });
    VQ_TRY_VOID(check_interrupt());
    return matrix;
  }
  FloatRows points(n);
  for (std::size_t i = 0; i < n; ++i)
    points[i] = kriging_anisotropic_coordinates(config, observations[i].x, observations[i].y);
  auto squared = pairwise_squared_distances(selection, points, points);
  if (!squared) return std::unexpected(core_invalid("{}", backend_error_to_string(squared.error())));
  for (std::size_t i = 0; i < n; ++i) {
    VQ_TRY_VOID(check_interrupt());
    for (std::size_t j = 0; j < n; ++j) {
      if (j == i) continue;
      const float d = (*squared)[i][j];
      if (std::isnan(d)) return std::unexpected(core_invalid("{}", kPairwiseDistanceMessage));
      matrix.entries[i * m + j] = kriging_variogram_value(config, std::sqrt(std::max(static_cast<double>(d), 0.0)));
    }
  }
  fill_drift_block(observations, config.drift, matrix);
  return matrix;
}

std::vector<double> kriging_rhs_vector(std::span<const KrigingObservation> observations,
                                       const OrdinaryKrigingConfig& config, KrigingTarget target) {
  const std::size_t n = observations.size();
  std::vector<double> rhs(n);
  auto entry = [&](std::size_t i) {
    rhs[i] = kriging_variogram_value(
        config, kriging_anisotropic_distance(config, observations[i].x - target.x, observations[i].y - target.y));
  };
  // Per-entry tasks pay only for long systems; the values are the same either way.
  if (n >= 4096) {
    parallel_for(n, entry);
  } else {
    for (std::size_t i = 0; i < n; ++i) entry(i);
  }
  rhs.reserve(n + 3);
  append_drift_terms(config.drift, target.x, target.y, rhs);
  return rhs;
}

Result<std::vector<double>, CoreError> kriging_rhs_from_squared_distances(std::span<const float> squared,
                                                                         const OrdinaryKrigingConfig& config,
                                                                         KrigingTarget target) {
  std::vector<double> rhs;
  rhs.reserve(squared.size() + 3);
  VQ_TRY_VOID(variogram_values_from_squared_distances(squared, config, rhs));
  append_drift_terms(config.drift, target.x, target.y, rhs);
  return rhs;
}

linalg::LinalgResult<KrigingFactors> factorize_kriging_system(KrigingMatrix matrix, bool parallel_rows) {
  return linalg::lu_factor_scaled(std::move(matrix.entries), matrix.size, parallel_rows);
}

linalg::LinalgResult<std::vector<double>> solve_factorized_kriging_system(const KrigingFactors& factors,
                                                                         std::span<const double> rhs) {
  return linalg::lu_solve(factors, rhs);
}

Result<std::vector<double>, CoreError> solve_kriging_system(KrigingMatrix matrix, std::span<const double> rhs) {
  auto factors = factorize_kriging_system(std::move(matrix));
  if (!factors && factors.error() == linalg::LinearAlgebraFailure::Stopped) return std::unexpected(Interrupted{});
  if (!factors) return std::unexpected(core_invalid("{}", kSingularKrigingSystemMessage));
  auto solution = solve_factorized_kriging_system(*factors, rhs);
  if (!solution) return std::unexpected(core_invalid("{}", kNonFiniteKrigingSolveMessage));
  return std::move(*solution);
}

Result<KrigingPrediction, CoreError> finish_kriging_prediction(std::span<const KrigingObservation> observations,
                                                               const OrdinaryKrigingConfig& config,
                                                               std::span<const double> rhs,
                                                               std::span<const double> solution, KrigingTarget target,
                                                               std::vector<std::size_t> neighbors) {
  const std::size_t n = observations.size();
  const auto unstable = [] {
    return core_invalid(
        "kriging solution does not satisfy its unbiasedness constraints; system is numerically unstable");
  };
  double sum = 0.0, sum_abs = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    sum += solution[i];
    sum_abs += std::fabs(solution[i]);
  }
  if (!std::isfinite(sum) || !(std::fabs(sum - 1.0) <= (1.0 + sum_abs) * kUnbiasednessTolerance))
    return std::unexpected(unstable());
  if (config.drift == KrigingDrift::Linear) {
    for (int axis = 0; axis < 2; ++axis) {
      const double goal = axis == 0 ? target.x : target.y;
      double s = 0.0, s_abs = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        const double term = solution[i] * (axis == 0 ? observations[i].x : observations[i].y);
        s += term;
        s_abs += std::fabs(term);
      }
      if (!std::isfinite(s) ||
          !(std::fabs(s - goal) <= (std::max(std::fabs(goal), 1.0) + s_abs) * kUnbiasednessTolerance))
        return std::unexpected(unstable());
    }
  }
  const double prediction = weighted_total(solution, n, [&](std::size_t i) { return observations[i].value; });
  if (!std::isfinite(prediction)) return std::unexpected(core_invalid("kriging estimate is not finite"));
  const double variance = weighted_total(solution, rhs.size(), [&](std::size_t k) { return rhs[k]; });
  double magnitude = 0.0;
  for (std::size_t k = 0; k < rhs.size(); ++k) magnitude += std::fabs(rhs[k] * solution[k]);
  if (!std::isfinite(variance))
    return std::unexpected(core_invalid("{} must be finite", "kriging prediction variance"));
  const double limit = std::max(std::max(magnitude, config.sill + config.nugget), kSmallestNormal) * 0x1p-45;
  if (variance < -limit) {
    return std::unexpected(
        core_invalid("{} is negative ({}); covariance inputs are invalid or numerically unstable",
                     "kriging prediction variance", format_plain_f64(variance)));
  }
  KrigingPrediction result;
  result.x = target.x;
  result.y = target.y;
  result.prediction = prediction;
  result.variance = variance > 0.0 ? variance : 0.0;  // small negatives and -0 become +0
  result.weights.assign(solution.begin(), solution.begin() + static_cast<std::ptrdiff_t>(n));
  result.neighbors = std::move(neighbors);
  return result;
}

}  // namespace velquarion
