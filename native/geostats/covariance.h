// The shared pieces of the geostatistics library: the four stationary covariance kernels and their
// names, the covariance model settings with their validation and anisotropy transform, the
// jittered Cholesky solve of the Gaussian-process regressor, and the library's error helpers.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors.h"

namespace velquarion {

template <class T>
using GeostatsResult = Result<T, GeostatsError>;

template <class... Args>
GeostatsError geostats_invalid(fmt::format_string<Args...> format, Args&&... args) {
  return GeostatsError::make(GeostatsError::Kind::InvalidInput, format, std::forward<Args>(args)...);
}

template <class... Args>
GeostatsError geostats_linear_solve(fmt::format_string<Args...> format, Args&&... args) {
  return GeostatsError::make(GeostatsError::Kind::LinearSolve, format, std::forward<Args>(args)...);
}

enum class CovarianceKernel { Exponential, SquaredExponential, Matern32, Matern52 };

std::string_view covariance_kernel_name(CovarianceKernel kernel);
GeostatsResult<CovarianceKernel> parse_covariance_kernel(std::string_view name);

// The kernel's correlation at scaled distance h: 1 at 0, decreasing toward 0.
double kernel_correlation(CovarianceKernel kernel, double h);
// sill × kernel(d / range); the nugget is the caller's.
double covariance_value(CovarianceKernel kernel, double distance, double range, double sill);

struct CovarianceModelConfig {
  CovarianceKernel kernel = CovarianceKernel::Exponential;
  double range = 1.0;
  double sill = 1.0;
  double nugget = 1.0e-6;
  double anisotropy_angle_degrees = 0.0;
  double anisotropy_scaling = 1.0;
  std::size_t n_neighbors = 16;
  std::size_t brute_force_threshold = 2048;
  double duplicate_tolerance = 0.0;
};

GeostatsResult<void> validate_covariance_model_config(const CovarianceModelConfig& config);

// (x cos θ + y sin θ, (y cos θ − x sin θ) / s): distances between images are the anisotropic ones.
std::array<double, 2> anisotropy_transform(double angle_degrees, double scaling, double x, double y);

// Solves A x = b for a symmetric m × m `matrix` (row-major, consumed: the jitter stays on its
// diagonal), retrying with a growing diagonal jitter; LinearSolve after the fifth failure.
GeostatsResult<std::vector<double>> cholesky_solve_with_jitter(std::span<double> matrix, std::size_t size,
                                                               std::span<const double> rhs);

// A 64-bit squared distance product that reaches the accelerated size (16384, overflow counting).
bool geostats_reaches_accelerated_size(std::size_t a, std::size_t b);

}  // namespace velquarion
