// Helpers of the geostatistics tests: the message of a failed result and small point sets.
#pragma once

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geostats/covariance.h"
#include "geostats/semivariogram.h"

namespace velquarion::testing {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// The display text of a failure ("invalid input: …"), or "" after a failed expectation.
template <class T>
std::string failure_text(const GeostatsResult<T>& r) {
  EXPECT_FALSE(r.has_value());
  return r ? "" : r.error().display();
}

inline std::string invalid(const std::string& message) { return "invalid input: " + message; }

// A jittered grid: distinct points with a smooth field on them.
inline std::vector<PlanePoint> scattered_points(std::size_t n) {
  std::vector<PlanePoint> points;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = static_cast<double>(i);
    points.push_back({std::fmod(a * 0.618034, 1.0) * 20.0 + 0.001 * a, std::fmod(a * 0.414214, 1.0) * 15.0});
  }
  return points;
}

inline std::vector<double> field_values(const std::vector<PlanePoint>& points) {
  std::vector<double> values;
  for (const auto& p : points) values.push_back(std::sin(0.3 * p[0]) + 0.5 * std::cos(0.2 * p[1]));
  return values;
}

}  // namespace velquarion::testing
