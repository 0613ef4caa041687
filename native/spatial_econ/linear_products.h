// The numeric building blocks of the spatial regressions: the dense Gauss-Jordan solve, least squares
// by normal equations, the weights times a vector or a matrix, and row scores, each on the CPU or,
// for large work on a non-CPU selection, on the compute backend in 32-bit floats. Estimators, the
// likelihood search, the diagnostics and prediction use them.
#pragma once

#include <cstdint>
#include <vector>

#include "accelerator/backend.h"
#include "spatial_econ/regression_inputs.h"

namespace velquarion {

// Work below this stays on the CPU whatever the selection.
inline constexpr std::uint64_t kSpatialAcceleratedWork = 16384;

// True when `selection` is not "cpu" and the work measure (products saturating) reaches the threshold.
bool spatial_work_is_accelerated(const BackendSelection& selection, std::uint64_t work);
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b);

SpatialEconResult<std::vector<double>> solve_dense_linear_system(DenseRows a, std::vector<double> b);
// The same on a flat row-major n × n matrix, which it consumes.
SpatialEconResult<std::vector<double>> solve_dense_linear_system_flat(std::vector<double> a, std::vector<double> b);

SpatialEconResult<std::vector<double>> ols_normal_equations(const DenseRows& design, const std::vector<double>& y);
SpatialEconResult<std::vector<double>> least_squares_fit(const DenseRows& design, const std::vector<double>& y,
                                                         const BackendSelection& selection);

struct NarrowCsr {
  std::vector<std::uint32_t> indptr;
  std::vector<std::uint32_t> indices;
  std::vector<float> data;
};
SpatialEconResult<NarrowCsr> narrow_csr_for_accelerator(const SpatialWeights& weights);
SpatialEconResult<std::vector<double>> accelerated_spatial_lag_product(const NarrowCsr& csr, const std::vector<double>& v,
                                                                       const BackendSelection& selection);

SpatialEconResult<std::vector<double>> spatial_lag_product(const SpatialWeights& weights, const std::vector<double>& v,
                                                           const BackendSelection& selection);
SpatialEconResult<DenseRows> spatial_lag_matrix(const SpatialWeights& weights, const DenseRows& x,
                                                const BackendSelection& selection);

SpatialEconResult<std::vector<double>> affine_row_scores(const std::vector<double>& coefficients, const DenseRows& rows,
                                                         const BackendSelection& selection, double intercept);
SpatialEconResult<std::vector<double>> linear_row_scores(const DenseRows& rows, const std::vector<double>& coefficients,
                                                         const BackendSelection& selection);

// The accelerator's failure as this family's error.
SpatialEconError spatial_accelerator_error(const AcceleratorError& error);

}  // namespace velquarion
