// Geographic feature rows: route midpoints, lengths and directions, compass-bearing unit vectors
// on the plane and on the sphere, distances and radial-basis values to anchors, local-frame
// coordinates and the great-circle distance. Pure functions over points given as (x, y) pairs, or
// (latitude, longitude) in degrees where named; results keep the input order. Large inputs on a
// backend other than "cpu" go through the 32-bit kernels; everything else is 64-bit on the pool.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "geo_core/records.h"

namespace velquarion {

using GeoPoint = std::pair<double, double>;
using UnitVector = std::pair<double, double>;  // (east, north)

struct RouteFeature {
  double midpoint_x = 0, midpoint_y = 0, route_length = 0, unit_x = 0, unit_y = 0;
  friend bool operator==(const RouteFeature&, const RouteFeature&) = default;
};

// A planar vector's length and the unit vector along it. Absent when the vector is zero or a
// component is not finite; `length` is infinite when it lies past the float range (the direction
// is still exact).
struct PlanarDirection {
  double length = 0, unit_x = 0, unit_y = 0;
};
std::optional<PlanarDirection> planar_direction(double x, double y);

// One row per point, one value per anchor, stored row-major in one buffer.
struct AnchorRows {
  std::size_t rows = 0;
  std::size_t anchors = 0;
  std::vector<double> values;  // rows × anchors

  double at(std::size_t row, std::size_t anchor) const { return values[row * anchors + anchor]; }
};

// The initial great-circle bearing from origin to destination (latitude, longitude in degrees) as
// (east, north); absent for a zero vector or a coordinate that is not finite.
std::optional<UnitVector> initial_bearing_unit_vector_latlng(GeoPoint origin, GeoPoint destination);

// One route on the CPU, absent as a row of `route_feature_rows` is; a non-finite coordinate is
// absent too.
std::optional<RouteFeature> route_feature(GeoPoint origin, GeoPoint destination);
// An absent backend means "cpu". Zero-length routes, and routes whose difference or length is past
// the float range, are absent rows.
GeoResult<std::vector<std::optional<RouteFeature>>> route_feature_rows(const std::vector<GeoPoint>& origins,
                                                                       const std::vector<GeoPoint>& destinations,
                                                                       std::optional<std::string_view> backend);
GeoResult<std::vector<std::optional<UnitVector>>> clockwise_bearing_unit_vector_rows(
    const std::vector<GeoPoint>& origins, const std::vector<GeoPoint>& destinations,
    std::optional<std::string_view> backend);
GeoResult<std::vector<std::optional<UnitVector>>> initial_bearing_unit_vector_rows_latlng(
    const std::vector<GeoPoint>& origins, const std::vector<GeoPoint>& destinations,
    std::optional<std::string_view> backend);

GeoResult<std::vector<double>> radial_anchor_distances(GeoPoint point, const std::vector<GeoPoint>& anchors,
                                                       std::string_view backend);
GeoResult<std::vector<double>> rbf_anchor_features(GeoPoint point, const std::vector<GeoPoint>& anchors,
                                                   std::string_view backend, double length_scale);
GeoResult<AnchorRows> radial_anchor_distance_rows(const std::vector<GeoPoint>& points,
                                                  const std::vector<GeoPoint>& anchors, std::string_view backend);
GeoResult<AnchorRows> rbf_anchor_feature_rows(const std::vector<GeoPoint>& points, const std::vector<GeoPoint>& anchors,
                                              std::string_view backend, double length_scale);

// (along, across) of each point in the frame of a unit axis through the origin.
GeoResult<std::vector<std::pair<double, double>>> local_frame_feature_rows(const std::vector<GeoPoint>& points,
                                                                          GeoPoint origin, GeoPoint axis,
                                                                          std::optional<std::string_view> backend);

double haversine_distance_meters(double latitude1, double longitude1, double latitude2, double longitude2);

}  // namespace velquarion
