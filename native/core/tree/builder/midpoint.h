// The threshold placed between two neighbouring keys of a sorted candidate list (feature values,
// projections, bin edges). Used by every finder that partitions rows by their position in a
// sorted list, so that the partition and the routing rule (key ≤ threshold goes left) agree.
#pragma once

#include <cmath>
#include <limits>

namespace velquarion {

// (lower + upper) × 0.5 when that lies in [lower, upper) and is finite. Adjacent floats can round
// the midpoint onto `upper` and large ones overflow it to infinity; then the halves are added
// separately, and failing that the threshold is `lower` itself (or, for lower = −∞, the largest
// float below `upper`). Requires lower < upper.
inline double midpoint_threshold(double lower, double upper) {
  const double mid = (lower + upper) * 0.5;
  if (mid >= lower && mid < upper && std::isfinite(mid)) return mid;
  const double halves = lower * 0.5 + upper * 0.5;
  if (halves >= lower && halves < upper && std::isfinite(halves)) return halves;
  if (std::isfinite(lower)) return lower;
  return std::nextafter(upper, -std::numeric_limits<double>::infinity());
}

}  // namespace velquarion
