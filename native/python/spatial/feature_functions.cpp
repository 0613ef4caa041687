// The geographic feature module functions: bearings, route vectors, anchor distances and
// radial-basis features, local frames and the coordinate checks. The scalar bearing, route and
// local-frame formulas are computed here inline; the list functions hand whole lists to the geo
// core with the interpreter lock released.
#include <cmath>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "geo_core/feature_rows.h"
#include "python/errors_to_pyerr.h"
#include "python/function.h"
#include "python/gil.h"
#include "python/spatial/cell_ids.h"

namespace velquarion::python {
namespace {

using Points = std::vector<GeoPoint>;
using Pair = std::pair<double, double>;
using RouteTuple = std::tuple<double, double, double, double, double>;

// Takes the unit vector out of the full route feature, so it is empty exactly when route_feature
// gives no route. Despite their names, dx_to and dy_to are the destination's coordinates, not
// differences from the origin.
std::optional<Pair> clockwise_bearing(double ox, double oy, double dx_to, double dy_to) {
  const auto route = route_feature({ox, oy}, {dx_to, dy_to});
  if (!route) return std::nullopt;
  return Pair{route->unit_x, route->unit_y};
}

// Points go in latitude first here, while the planar calls pass x first. Every argument is a
// double, so a swapped pair would still compile and only the result would be wrong.
std::optional<Pair> initial_bearing(double lat1, double lng1, double lat2, double lng2) {
  return initial_bearing_unit_vector_latlng({lat1, lng1}, {lat2, lng2});
}

// The order is what callers unpack by position: midpoint, length, then unit vector. All five are
// doubles, so the compiler would not notice a reordering.
RouteTuple route_tuple(const RouteFeature& f) {
  return {f.midpoint_x, f.midpoint_y, f.route_length, f.unit_x, f.unit_y};
}

// Splits one flat block, stored row after row, into a vector per row. With 3 anchors, row 2 starts
// at 2 * 3 = 6 and takes values 6 to 8. The block must hold rows * anchors values; with no anchors
// each row comes out empty.
std::vector<std::vector<double>> anchor_lists(const AnchorRows& rows) {
  std::vector<std::vector<double>> out(rows.rows);
  for (std::size_t i = 0; i < rows.rows; ++i) {
    const auto begin = rows.values.begin() + static_cast<std::ptrdiff_t>(i * rows.anchors);
    out[i].assign(begin, begin + static_cast<std::ptrdiff_t>(rows.anchors));
  }
  return out;
}

// Shared path of the two functions whose core call yields a flat AnchorRows. Only the computation
// runs unlocked; the split into lists follows once the lock is held again. The callable may
// capture its caller's locals by reference, because it has finished before this returns.
template <class F>
GeoResult<std::vector<std::vector<double>>> unlocked_anchor_rows(F&& rows) {
  GeoResult<AnchorRows> computed = without_gil(std::forward<F>(rows));
  // An error must leave here, before the result is dereferenced for the split.
  if (!computed) return std::unexpected(std::move(computed).error());
  return anchor_lists(*computed);
}

}  // namespace

// Refuses NaN and both infinities and returns any other value unchanged. There is no range check:
// 200.0 passes even when the field is a latitude.
VQ_MODULE_FUNCTION(geo_normalize_coordinate_value, "(value, field_name)",
                   [](double value, std::string field_name) { return check_finite_coordinate(value, field_name); });

VQ_MODULE_FUNCTION(geo_clockwise_bearing_unit_vector_value, "(origin_x, origin_y, destination_x, destination_y)",
                   [](double origin_x, double origin_y, double destination_x, double destination_y) {
                     return clockwise_bearing(origin_x, origin_y, destination_x, destination_y);
                   });

VQ_MODULE_FUNCTION(geo_initial_bearing_unit_vector_latlng_value,
                   "(origin_latitude, origin_longitude, destination_latitude, destination_longitude)",
                   [](double origin_latitude, double origin_longitude, double destination_latitude,
                      double destination_longitude) {
                     return initial_bearing(origin_latitude, origin_longitude, destination_latitude,
                                            destination_longitude);
                   });

// The return type is spelled out because the two returns, nullopt and a tuple, would not deduce to
// one type.
VQ_MODULE_FUNCTION(geo_route_feature_vector_value, "(origin_x, origin_y, destination_x, destination_y)",
                   [](double origin_x, double origin_y, double destination_x,
                      double destination_y) -> std::optional<RouteTuple> {
                     const auto route = route_feature({origin_x, origin_y}, {destination_x, destination_y});
                     if (!route) return std::nullopt;
                     return route_tuple(*route);
                   });

// The anchors and the backend name are the lambda's own C++ copies, so the unlocked work can refer
// to them without touching a Python object.
VQ_MODULE_FUNCTION(geo_radial_anchor_distances_value, "(point_x, point_y, anchors, backend=\"cpu\")",
                   [](double point_x, double point_y, Points anchors, std::string backend) {
                     return without_gil([&] { return radial_anchor_distances({point_x, point_y}, anchors, backend); });
                   });

VQ_MODULE_FUNCTION(geo_route_feature_rows_value, "(origins, destinations, backend=\"cpu\")",
                   [](Points origins, Points destinations,
                      std::string backend) -> GeoResult<std::vector<std::optional<RouteTuple>>> {
                     auto rows = without_gil([&] { return route_feature_rows(origins, destinations, backend); });
                     // A failure of the whole call ends here; a single pair without a route is an
                     // empty entry in the rows instead.
                     if (!rows) return std::unexpected(std::move(rows).error());
                     std::vector<std::optional<RouteTuple>> out;
                     out.reserve(rows->size());
                     // An empty row stays in place as nullopt rather than being skipped, so output
                     // index i still belongs to row i of the core's result.
                     for (const auto& row : *rows) out.push_back(row ? std::optional(route_tuple(*row)) : std::nullopt);
                     return out;
                   });

VQ_MODULE_FUNCTION(geo_clockwise_bearing_unit_vector_rows_value, "(origins, destinations, backend=\"cpu\")",
                   [](Points origins, Points destinations, std::string backend) {
                     return without_gil(
                         [&] { return clockwise_bearing_unit_vector_rows(origins, destinations, backend); });
                   });

VQ_MODULE_FUNCTION(geo_initial_bearing_unit_vector_rows_latlng_value, "(origins, destinations, backend=\"cpu\")",
                   [](Points origins, Points destinations, std::string backend) {
                     return without_gil(
                         [&] { return initial_bearing_unit_vector_rows_latlng(origins, destinations, backend); });
                   });

// length_scale has no default, so it must stand before backend in the signature; parse_parameters
// stops the compilation otherwise. The core call takes the two in the opposite order.
VQ_MODULE_FUNCTION(geo_rbf_anchor_features_value, "(point_x, point_y, anchors, length_scale, backend=\"cpu\")",
                   [](double point_x, double point_y, Points anchors, double length_scale, std::string backend) {
                     return without_gil(
                         [&] { return rbf_anchor_features({point_x, point_y}, anchors, backend, length_scale); });
                   });

VQ_MODULE_FUNCTION(geo_radial_anchor_distance_rows_value, "(points, anchors, backend=\"cpu\")",
                   [](Points points, Points anchors, std::string backend) {
                     return unlocked_anchor_rows([&] { return radial_anchor_distance_rows(points, anchors, backend); });
                   });

VQ_MODULE_FUNCTION(geo_rbf_anchor_feature_rows_value, "(points, anchors, length_scale, backend=\"cpu\")",
                   [](Points points, Points anchors, double length_scale, std::string backend) {
                     return unlocked_anchor_rows(
                         [&] { return rbf_anchor_feature_rows(points, anchors, backend, length_scale); });
                   });

// Gives the point's offset from the origin in a frame turned to the axis: first the distance along
// the axis, then the distance across it, positive to the left.
VQ_MODULE_FUNCTION(geo_local_frame_features_value,
                   "(point_x, point_y, origin_x, origin_y, axis_east, axis_north)",
                   [](double point_x, double point_y, double origin_x, double origin_y, double axis_east,
                      double axis_north) -> std::optional<Pair> {
                     const auto axis = planar_direction(axis_east, axis_north);
                     // An axis without a direction gives an empty result, not an error.
                     if (!axis) return std::nullopt;
                     const double ue = axis->unit_x, un = axis->unit_y;
                     const double dx = point_x - origin_x, dy = point_y - origin_y;
                     // With point (3, 4), origin (1, 1) and unit axis (0, 1), dx is 2 and dy is 3,
                     // so the pair is (3, -2): three ahead and two to the right. Changing the
                     // order of the second difference would mirror the frame.
                     return Pair{ue * dx + un * dy, ue * dy - un * dx};
                   });

VQ_MODULE_FUNCTION(geo_local_frame_feature_rows_value, "(points, origin, axis, backend=\"cpu\")",
                   [](Points points, Pair origin, Pair axis, std::string backend) {
                     return without_gil([&] { return local_frame_feature_rows(points, origin, axis, backend); });
                   });

// Compares just the two counts it is given and sees no rows itself. For name "speed", 3 and 4 the
// error reads: coordinate feature 'speed' has 3 rows, expected 4.
VQ_MODULE_FUNCTION(geo_validate_equal_row_count_value, "(name, actual, expected)",
                   [](std::string name, std::uint64_t actual, std::uint64_t expected) {
                     return check_coordinate_feature_rows(name, actual, expected);
                   });

}  // namespace velquarion::python
