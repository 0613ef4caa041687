// Covariance kernels, their names, the covariance model settings and the jittered Cholesky solve.
#include "geostats/covariance.h"

#include <cmath>
#include <string>

#include "accelerator/size_math.h"
#include "common/linear_algebra.h"
#include "common/numbers.h"

namespace velquarion {
namespace {

// Maps kernel names to kernels and back, evaluates covariances, checks model settings and wraps
// the jittered Cholesky solve. A covariance is the sill times a correlation that sees distance
// only after division by the range. Settings need to pass validation before the numeric functions
// use them, since a zero range or a zero anisotropy scaling would be a divisor here. Nothing is
// shared between calls, and bad input comes back as an error value.
constexpr double kDegreesToRadians = 0.017453292519943295;

bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }
bool non_negative_finite(double v) { return std::isfinite(v) && v >= 0.0; }

}  // namespace

std::string_view covariance_kernel_name(CovarianceKernel kernel) {
  switch (kernel) {
    case CovarianceKernel::Exponential:
      return "exponential";
    case CovarianceKernel::SquaredExponential:
      return "squared_exponential";
    case CovarianceKernel::Matern32:
      return "matern_3_2";
    case CovarianceKernel::Matern52:
      return "matern_5_2";
  }
  return "exponential";
}

GeostatsResult<CovarianceKernel> parse_covariance_kernel(std::string_view name) {
  // Dropping hyphens and underscores and lowering ASCII letters lets one alias cover several
  // spellings: "Matern-3_2" becomes "matern32". Spaces are kept, so " exp" matches nothing.
  std::string normalised;
  normalised.reserve(name.size());
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    normalised.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  struct Alias {
    std::string_view name;
    CovarianceKernel kernel;
  };
  static constexpr Alias kAliases[] = {
      {"exp", CovarianceKernel::Exponential},         {"exponential", CovarianceKernel::Exponential},
      {"rbf", CovarianceKernel::SquaredExponential},  {"gaussian", CovarianceKernel::SquaredExponential},
      {"squaredexponential", CovarianceKernel::SquaredExponential},
      {"matern32", CovarianceKernel::Matern32},       {"matern3/2", CovarianceKernel::Matern32},
      {"matern1.5", CovarianceKernel::Matern32},      {"matern52", CovarianceKernel::Matern52},
      {"matern5/2", CovarianceKernel::Matern52},      {"matern2.5", CovarianceKernel::Matern52},
  };
  for (const auto& alias : kAliases)
    if (alias.name == normalised) return alias.kernel;
  return std::unexpected(geostats_invalid("unknown covariance kernel {}", normalised));
}

// At h = 1, where the distance equals the range, the kernels give about 0.368, 0.368, 0.483 and
// 0.524 in enumerator order. The squared exponential has no factor of one half in its exponent.
double kernel_correlation(CovarianceKernel kernel, double h) {
  switch (kernel) {
    case CovarianceKernel::Exponential:
      return std::exp(-h);
    case CovarianceKernel::SquaredExponential:
      return std::exp(-h * h);
    case CovarianceKernel::Matern32: {
      const double s = 1.7320508075688772 * h;
      return (s + 1.0) * std::exp(-s);
    }
    case CovarianceKernel::Matern52: {
      const double s = 2.23606797749979 * h;
      return (s * s / 3.0 + (s + 1.0)) * std::exp(-s);
    }
  }
  return std::exp(-h);
}

double covariance_value(CovarianceKernel kernel, double distance, double range, double sill) {
  return sill * kernel_correlation(kernel, distance / range);
}

// The first failing field decides the message. A zero nugget or zero duplicate tolerance is
// accepted, while NaN fails each floating-point check.
GeostatsResult<void> validate_covariance_model_config(const CovarianceModelConfig& c) {
  if (!positive_finite(c.range)) return std::unexpected(geostats_invalid("range must be finite and positive"));
  if (!positive_finite(c.sill)) return std::unexpected(geostats_invalid("sill must be finite and positive"));
  if (!non_negative_finite(c.nugget)) return std::unexpected(geostats_invalid("nugget must be finite and nonnegative"));
  if (!std::isfinite(c.anisotropy_angle_degrees))
    return std::unexpected(geostats_invalid("anisotropy angle must be finite"));
  if (!positive_finite(c.anisotropy_scaling))
    return std::unexpected(geostats_invalid("anisotropy scaling must be finite and positive"));
  if (c.n_neighbors == 0) return std::unexpected(geostats_invalid("n_neighbors must be positive"));
  if (!non_negative_finite(c.duplicate_tolerance))
    return std::unexpected(geostats_invalid("duplicate_tolerance must be finite and nonnegative"));
  return {};
}

std::array<double, 2> anisotropy_transform(double angle_degrees, double scaling, double x, double y) {
  const double t = angle_degrees * kDegreesToRadians;
  const double c = std::cos(t), s = std::sin(t);
  // Rotates first, then shrinks the second rotated axis. With 90 degrees and scaling 2, the point
  // (4, 0) rotates to about (0, -4) and ends at (0, -2).
  return {x * c + y * s, (y * c - x * s) / scaling};
}

GeostatsResult<std::vector<double>> cholesky_solve_with_jitter(std::span<double> matrix, std::size_t size,
                                                               std::span<const double> rhs) {
  auto solved = linalg::cholesky_solve_with_jitter(matrix, size, rhs);
  if (!solved) {
    return std::unexpected(geostats_linear_solve("covariance matrix is not positive definite after jitter {}",
                                                 format_plain_f64(linalg::cholesky_final_jitter)));
  }
  return std::move(*solved);
}

bool geostats_reaches_accelerated_size(std::size_t a, std::size_t b) {
  // An empty product means the multiplication overflowed, which counts as large. 128 by 128 is
  // exactly 16384 and qualifies; 127 by 129 is 16383 and does not.
  const auto product = checked_mul(a, b);
  return !product || *product >= 16384;
}

}  // namespace velquarion
