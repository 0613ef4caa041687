// The empirical semivariogram of scattered points in equal-width lag bins, its compact JSON form,
// and the pair-count-weighted least-squares choice of a covariance model from a candidate grid.
// Used by the Python geostatistics functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "geostats/covariance.h"
#include "json/record.h"

namespace velquarion {

struct SemivariogramBin {
  double lag_start = 0.0;
  double lag_end = 0.0;
  double lag_center = 0.0;
  double semivariance = 0.0;
  std::uint64_t pair_count = 0;
};

template <>
struct JsonRecord<SemivariogramBin> {
  static constexpr std::string_view name = "SemivariogramBin";
  static constexpr auto fields = std::tuple{
      json_field("lag_start", &SemivariogramBin::lag_start), json_field("lag_end", &SemivariogramBin::lag_end),
      json_field("lag_center", &SemivariogramBin::lag_center),
      json_field("semivariance", &SemivariogramBin::semivariance),
      json_field("pair_count", &SemivariogramBin::pair_count)};
};

struct VariogramWlsFit {
  CovarianceKernel kernel = CovarianceKernel::Exponential;
  double range = 0.0;
  double sill = 0.0;
  double nugget = 0.0;
  double weighted_sse = 0.0;
};

using PlanePoint = std::array<double, 2>;

// The non-empty bins in increasing lag order. An absent backend name means "cpu".
GeostatsResult<std::vector<SemivariogramBin>> empirical_semivariogram(
    std::span<const PlanePoint> coordinates, std::span<const double> values, std::size_t bin_count,
    std::optional<double> max_distance, double anisotropy_angle_degrees, double anisotropy_scaling,
    std::optional<std::string_view> backend);

// An empty kernel list means the exponential kernel alone.
GeostatsResult<VariogramWlsFit> fit_variogram_wls(std::span<const SemivariogramBin> bins,
                                                  std::span<const CovarianceKernel> kernels,
                                                  std::span<const double> range_candidates,
                                                  std::span<const double> sill_candidates,
                                                  std::span<const double> nugget_candidates,
                                                  std::optional<std::string_view> backend);

std::string semivariogram_rows_json(std::span<const SemivariogramBin> bins);

}  // namespace velquarion
