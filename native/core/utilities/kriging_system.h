// The numerical core of ordinary kriging: the semivariogram-form system matrix (on the processor or
// from backend squared distances), right-hand sides, the factorisation and solve, and the finishing
// step that checks unbiasedness and the variance sign. Used by kriging.h and kriging_variogram.h.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "accelerator/backend.h"
#include "common/errors.h"
#include "common/linear_algebra.h"
#include "core/utilities/kriging_config.h"

namespace velquarion {

struct KrigingPrediction {
  double x = 0.0;
  double y = 0.0;
  double prediction = 0.0;
  double variance = 0.0;
  std::vector<double> weights;
  std::vector<std::size_t> neighbors;
};

// A square system, row-major.
struct KrigingMatrix {
  std::size_t size = 0;
  std::vector<double> entries;
};

// n + drift terms, refused when its square does not fit a buffer or this machine's memory.
Result<std::size_t, CoreError> kriging_system_size(std::size_t observations, KrigingDrift drift);

// Refuses, before any is made, `targets` predictions of `weights_each` weights that could never be
// held with what the caller makes of them.
Result<void, CoreError> check_kriging_results_fit(std::size_t targets, std::size_t weights_each);

Result<KrigingMatrix, CoreError> kriging_system_matrix(std::span<const KrigingObservation> observations,
                                                       const OrdinaryKrigingConfig& config,
                                                       const BackendSelection& selection);

// Row r of the system matrix on the processor, written into `row` (m entries).
void kriging_system_matrix_row(std::span<const KrigingObservation> observations, const OrdinaryKrigingConfig& config,
                               std::size_t r, std::span<double> row);

std::vector<double> kriging_rhs_vector(std::span<const KrigingObservation> observations,
                                       const OrdinaryKrigingConfig& config, KrigingTarget target);

// The right-hand side of one target from its row of backend squared distances to the observations.
Result<std::vector<double>, CoreError> kriging_rhs_from_squared_distances(std::span<const float> squared,
                                                                         const OrdinaryKrigingConfig& config,
                                                                         KrigingTarget target);

using KrigingFactors = linalg::LuFactors;

// Failures carry no detail: callers report the singular-system or non-finite-solve message.
// `parallel_rows` spreads each column's row updates over the pool (for one large shared system).
linalg::LinalgResult<KrigingFactors> factorize_kriging_system(KrigingMatrix matrix, bool parallel_rows = false);
linalg::LinalgResult<std::vector<double>> solve_factorized_kriging_system(const KrigingFactors& factors,
                                                                         std::span<const double> rhs);

// Factorise and solve one system, with the kriging texts for the failures.
Result<std::vector<double>, CoreError> solve_kriging_system(KrigingMatrix matrix, std::span<const double> rhs);

// `observations` in system order; `neighbors` are their indices in the caller's list.
Result<KrigingPrediction, CoreError> finish_kriging_prediction(std::span<const KrigingObservation> observations,
                                                               const OrdinaryKrigingConfig& config,
                                                               std::span<const double> rhs,
                                                               std::span<const double> solution, KrigingTarget target,
                                                               std::vector<std::size_t> neighbors);

}  // namespace velquarion
