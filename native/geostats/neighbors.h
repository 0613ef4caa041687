// Two geometric services: the directional lane distance matrix of origin-destination lanes, and
// the deterministic k-nearest-neighbour search whose order never depends on scheduling or on how
// ties fall. `exhaustive_nearest_neighbors` is also the regressor's brute-force search.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "geostats/covariance.h"
#include "geostats/semivariogram.h"

namespace velquarion {

struct DirectedLane {
  double origin_lat = 0.0;
  double origin_lng = 0.0;
  double destination_lat = 0.0;
  double destination_lng = 0.0;
};

enum class DirectionalLaneDistanceMode { Forward, Crossed, Minimum };

GeostatsResult<DirectionalLaneDistanceMode> parse_directional_lane_distance_mode(std::string_view text);

GeostatsResult<double> directional_lane_distance(const DirectedLane& first, const DirectedLane& second,
                                                 DirectionalLaneDistanceMode mode, double origin_weight,
                                                 double destination_weight);

// Entry [i][j] compares lane i (first) with lane j (second); computed entry by entry in row order.
GeostatsResult<std::vector<std::vector<double>>> build_directional_lane_distance_matrix(
    std::span<const DirectedLane> lanes, DirectionalLaneDistanceMode mode, double origin_weight,
    double destination_weight);

// Per target, the min(k, n) nearest training points, nearest first, ties to the lower index.
GeostatsResult<std::vector<std::vector<std::size_t>>> deterministic_neighbors(std::span<const PlanePoint> coordinates,
                                                                              std::span<const PlanePoint> targets,
                                                                              std::size_t k,
                                                                              std::optional<std::string_view> backend);

// Squared distances (y term first) to every training point, ranked by (IEEE total order, index).
std::vector<std::size_t> exhaustive_nearest_neighbors(std::span<const PlanePoint> training, PlanePoint query,
                                                      std::size_t k);

// The first min(k, n) indices of one row of 32-bit squared distances ranked by (total order, index);
// a NaN (from overflowing squares) fails with the pairwise-distance message.
GeostatsResult<std::vector<std::size_t>> rank_squared_distances_f32(std::span<const float> row, std::size_t k);

}  // namespace velquarion
