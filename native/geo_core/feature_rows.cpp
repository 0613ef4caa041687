// The geographic feature rows (see feature_rows.h). The CPU loops write into results sized once,
// in parallel over rows; the accelerated paths hand 32-bit rows to the dense and distance kernels
// and widen what comes back.
#include "geo_core/feature_rows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

#include "accelerator/dense_operations.h"
#include "accelerator/operations.h"
#include "common/interrupt.h"
#include "common/memory.h"
#include "common/pool.h"
#include "geo_core/spatial_splits.h"

namespace velquarion {
namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr std::size_t kAcceleratedRoutePairs = 1024;
constexpr std::size_t kAcceleratedFramePoints = 4096;
constexpr std::size_t kAcceleratedAnchorCells = 16384;
constexpr std::size_t kRowChunk = 1024;

GeoResult<BackendSelection> select_for(std::optional<std::string_view> backend, AcceleratorOperation operation) {
  auto selection = select_backend_for_operation(backend.value_or("cpu"), operation);
  if (!selection) return std::unexpected(geo_invalid("{}", selection.error().display()));
  return std::move(*selection);
}

bool finite_points(const std::vector<GeoPoint>& points) {
  return std::ranges::all_of(points, [](const GeoPoint& p) { return std::isfinite(p.first) && std::isfinite(p.second); });
}

GeoResult<void> check_pairs(const std::vector<GeoPoint>& origins, const std::vector<GeoPoint>& destinations) {
  if (origins.size() != destinations.size()) {
    return std::unexpected(geo_invalid("origins and destinations must have the same number of rows"));
  }
  if (!finite_points(origins) || !finite_points(destinations)) {
    return std::unexpected(geo_invalid("origins and destinations must be finite"));
  }
  return {};
}

// out[i] = row(i) for every i, in parallel chunks, each of which first looks for a stop: millions of
// rows of a few square roots or sines take a second. Fails with Interrupted once the call is stopped.
template <class T, class F>
GeoResult<void> fill_rows(std::vector<T>& out, F&& row) {
  parallel_for_chunks(out.size(), kRowChunk, [&](std::size_t begin, std::size_t end) {
    if (!check_interrupt()) return;
    for (std::size_t i = begin; i < end; ++i) out[i] = row(i);
  });
  VQ_TRY_VOID(check_interrupt());
  return {};
}

std::vector<std::vector<float>> float_rows(const std::vector<GeoPoint>& points) {
  std::vector<std::vector<float>> rows(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) rows[i] = {static_cast<float>(points[i].first), static_cast<float>(points[i].second)};
  return rows;
}

GeoResult<FloatRows> kernel_result(AccelResult<FloatRows> result, std::size_t width) {
  if (!result) return std::unexpected(geo_invalid("{}", result.error().display()));
  for (const auto& row : *result) {
    if (row.size() < width) return std::unexpected(geo_invalid("the dense kernel returned rows of {} values", row.size()));
  }
  return std::move(*result);
}

double rbf(double d, double length_scale) {
  const double numerator = (d * -0.5) * d, square = length_scale * length_scale;
  if (d == 0.0 || (std::isnormal(numerator) && std::isnormal(square))) return std::exp(numerator / square);
  // A square that underflows or overflows loses the ratio (a point one tiny scale away would get 1.0, one a
  // huge scale away 0.0): divide first, then square the ratio, which is in range wherever the feature is.
  const double ratio = d / length_scale;
  return std::exp((ratio * -0.5) * ratio);
}

// The features divide by ℓ²: a scale whose square underflows to zero makes a point on an anchor
// 0/0, and one whose square overflows makes a distant point inf/inf, both not-a-number.
GeoResult<void> check_length_scale(double length_scale) {
  if (!std::isfinite(length_scale) || !(length_scale > 0.0)) {
    return std::unexpected(geo_invalid("length_scale must be finite and positive"));
  }
  const double square = length_scale * length_scale;
  if (square == 0.0 || !std::isfinite(square)) {
    return std::unexpected(geo_invalid("length_scale {} is out of range: its square must be a finite number above 0",
                                       length_scale));
  }
  return {};
}

double planar_distance(GeoPoint p, GeoPoint a) {
  const double dy = p.second - a.second, dx = p.first - a.first;
  const double plain = std::sqrt(dy * dy + dx * dx);
  if (plain >= 0x1p-484 && std::isfinite(plain)) return plain;
  // Squares that underflow or overflow: the scaled length of the direction, so distinct points are
  // never 0 apart and a representable distance never inf (a NaN or infinite difference stays so).
  const auto direction = planar_direction(dx, dy);
  return direction ? direction->length : plain;
}

// 32-bit squared distances of `points` to the anchors, as distances widened to 64 bits. A square
// past the 32-bit range (points about 1.8e19 apart) is no infinity there: that distance is taken
// in 64 bits instead.
GeoResult<std::vector<double>> kernel_distances(const BackendSelection& selection, const std::vector<GeoPoint>& points,
                                                const std::vector<GeoPoint>& anchors) {
  const FloatRows squares = VQ_TRY(kernel_result(
      pairwise_squared_distances(selection, float_rows(points), float_rows(anchors)), anchors.size()));
  // Coordinates all below 2^-63 in size have squares below the 32-bit normal range, lost to
  // underflow (a pair 1e-30 apart would come back 0 apart): such a pair is measured in 64 bits.
  constexpr double kSmallestKernelCoordinate = 0x1p-63;
  const auto tiny = [](GeoPoint p) {
    return std::max(std::fabs(p.first), std::fabs(p.second)) < kSmallestKernelCoordinate;
  };
  std::vector<double> out(points.size() * anchors.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const bool tiny_point = tiny(points[i]);
    for (std::size_t j = 0; j < anchors.size(); ++j) {
      const double square = squares[i][j];
      const bool kernel_holds = std::isfinite(square) && !(tiny_point && tiny(anchors[j]));
      out[i * anchors.size() + j] =
          kernel_holds ? std::sqrt(std::max(square, 0.0)) : planar_distance(points[i], anchors[j]);
    }
  }
  return out;
}

// The midpoint of two finite coordinates, also where their sum overflows.
double midpoint(double a, double b) {
  const double m = (a + b) * 0.5;
  return std::isfinite(m) ? m : a * 0.5 + b * 0.5;
}

}  // namespace

std::optional<PlanarDirection> planar_direction(double x, double y) {
  // From this sum up, a square lost to underflow is below the sum's rounding, so the plain formula
  // is as exact as the scaled one and keeps the results of every ordinary length.
  constexpr double kSmallestPlainSquare = 0x1p-968;
  const double s = x * x + y * y;
  if (s >= kSmallestPlainSquare && s <= std::numeric_limits<double>::max()) {
    const double n = std::sqrt(s);
    return PlanarDirection{n, x / n, y / n};
  }
  if (!std::isfinite(x) || !std::isfinite(y) || (x == 0.0 && y == 0.0)) return std::nullopt;
  // A subnormal square keeps few digits and an overflowing one none: scale by a power of two
  // (exact) so the larger component lies in [0.5, 1) before squaring.
  int exponent = 0;
  std::frexp(std::max(std::fabs(x), std::fabs(y)), &exponent);
  const double sx = std::ldexp(x, -exponent), sy = std::ldexp(y, -exponent);
  const double n = std::sqrt(sx * sx + sy * sy);
  return PlanarDirection{std::ldexp(n, exponent), sx / n, sy / n};
}

double haversine_distance_meters(double latitude1, double longitude1, double latitude2, double longitude2) {
  const double phi1 = latitude1 * kDegreesToRadians, phi2 = latitude2 * kDegreesToRadians;
  const double lambda1 = longitude1 * kDegreesToRadians, lambda2 = longitude2 * kDegreesToRadians;
  const double a = std::sin((phi2 - phi1) * 0.5), b = std::sin((lambda2 - lambda1) * 0.5);
  const double h = a * a + b * b * (std::cos(phi2) * std::cos(phi1));
  return std::asin(std::sqrt(h)) * 12742.0 * 1000.0;
}

std::optional<RouteFeature> route_feature(GeoPoint origin, GeoPoint destination) {
  const auto [ox, oy] = origin;
  const auto [tx, ty] = destination;
  const auto direction = planar_direction(tx - ox, ty - oy);
  if (!direction || !std::isfinite(direction->length)) return std::nullopt;
  return RouteFeature{midpoint(ox, tx), midpoint(oy, ty), direction->length, direction->unit_x, direction->unit_y};
}

GeoResult<std::vector<std::optional<RouteFeature>>> route_feature_rows(const std::vector<GeoPoint>& origins,
                                                                       const std::vector<GeoPoint>& destinations,
                                                                       std::optional<std::string_view> backend) {
  VQ_TRY_VOID(check_pairs(origins, destinations));
  const BackendSelection selection = VQ_TRY(select_for(backend, AcceleratorOperation::Dense));
  const std::size_t n = origins.size();
  std::vector<std::optional<RouteFeature>> out(n);
  if (selection.selected == "cpu" || n < kAcceleratedRoutePairs) {
    VQ_TRY_VOID(fill_rows(out, [&](std::size_t i) { return route_feature(origins[i], destinations[i]); }));
    return out;
  }
  // Input-major: row i holds input i's weights for midpoint_x, midpoint_y, Δx, Δy.
  static constexpr std::array<float, 16> kRouteWeights = {0.5f, 0.0f, -1.0f, 0.0f, 0.0f, 0.5f, 0.0f, -1.0f,
                                                          0.5f, 0.0f, 1.0f,  0.0f, 0.0f, 0.5f, 0.0f, 1.0f};
  static constexpr std::array<float, 4> kZeroBiases = {0.0f, 0.0f, 0.0f, 0.0f};
  std::vector<std::vector<float>> rows(n);
  for (std::size_t i = 0; i < n; ++i) {
    rows[i] = {static_cast<float>(origins[i].first), static_cast<float>(origins[i].second),
               static_cast<float>(destinations[i].first), static_cast<float>(destinations[i].second)};
  }
  const FloatRows result = VQ_TRY(kernel_result(dense_layer(selection, rows, kRouteWeights, kZeroBiases), 4));
  for (std::size_t i = 0; i < n && i < result.size(); ++i) {
    const auto& r = result[i];
    const double dx = r[2], dy = r[3];
    const double length = std::hypot(dx, dy);
    if (std::isfinite(length) && length > 0.0) out[i] = RouteFeature{r[0], r[1], length, dx / length, dy / length};
  }
  return out;
}

GeoResult<std::vector<std::optional<UnitVector>>> clockwise_bearing_unit_vector_rows(
    const std::vector<GeoPoint>& origins, const std::vector<GeoPoint>& destinations,
    std::optional<std::string_view> backend) {
  const auto routes = VQ_TRY(route_feature_rows(origins, destinations, backend));
  std::vector<std::optional<UnitVector>> out(routes.size());
  for (std::size_t i = 0; i < routes.size(); ++i) {
    if (routes[i]) out[i] = UnitVector{routes[i]->unit_x, routes[i]->unit_y};
  }
  return out;
}

std::optional<UnitVector> initial_bearing_unit_vector_latlng(GeoPoint origin, GeoPoint destination) {
  const double phi1 = origin.first * kDegreesToRadians, phi2 = destination.first * kDegreesToRadians;
  // Each longitude is first taken to (-360, 360), exactly: far-apart finite longitudes then differ by
  // a finite angle, and those below 360 degrees keep their difference's bits.
  const double delta_degrees = std::fmod(destination.second, 360.0) - std::fmod(origin.second, 360.0);
  const double delta_lambda = delta_degrees * kDegreesToRadians;
  const double east = std::sin(delta_lambda) * std::cos(phi2);
  const double north = std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(delta_lambda);
  const auto direction = planar_direction(east, north);
  if (!direction) return std::nullopt;
  return UnitVector{direction->unit_x, direction->unit_y};
}

GeoResult<std::vector<std::optional<UnitVector>>> initial_bearing_unit_vector_rows_latlng(
    const std::vector<GeoPoint>& origins, const std::vector<GeoPoint>& destinations,
    std::optional<std::string_view> backend) {
  VQ_TRY_VOID(check_pairs(origins, destinations));
  VQ_TRY(select_for(backend, AcceleratorOperation::VectorDispatch));
  std::vector<std::optional<UnitVector>> out(origins.size());
  VQ_TRY_VOID(
      fill_rows(out, [&](std::size_t i) { return initial_bearing_unit_vector_latlng(origins[i], destinations[i]); }));
  return out;
}

GeoResult<std::vector<double>> radial_anchor_distances(GeoPoint point, const std::vector<GeoPoint>& anchors,
                                                       std::string_view backend) {
  if (anchors.empty()) return std::vector<double>{};
  const BackendSelection selection = VQ_TRY(select_pairwise_distance_backend(backend));
  if (selection.selected != "cpu" && anchors.size() >= kAcceleratedAnchorCells) {
    return kernel_distances(selection, {point}, anchors);
  }
  std::vector<double> out(anchors.size());
  PacedLook look;
  for (std::size_t j = 0; j < anchors.size(); ++j) {
    VQ_TRY_VOID(look());
    out[j] = planar_distance(point, anchors[j]);
  }
  return out;
}

GeoResult<std::vector<double>> rbf_anchor_features(GeoPoint point, const std::vector<GeoPoint>& anchors,
                                                   std::string_view backend, double length_scale) {
  VQ_TRY_VOID(check_length_scale(length_scale));
  std::vector<double> values = VQ_TRY(radial_anchor_distances(point, anchors, backend));
  PacedLook look;
  for (double& v : values) {
    VQ_TRY_VOID(look());
    v = rbf(v, length_scale);
  }
  return values;
}

GeoResult<AnchorRows> radial_anchor_distance_rows(const std::vector<GeoPoint>& points,
                                                  const std::vector<GeoPoint>& anchors, std::string_view backend) {
  AnchorRows out{points.size(), anchors.size(), {}};
  if (points.empty() || anchors.empty()) return out;
  if (!finite_points(points) || !finite_points(anchors)) {
    return std::unexpected(geo_invalid("points and anchors must be finite"));
  }
  const BackendSelection selection = VQ_TRY(select_pairwise_distance_backend(backend));
  // Every distance is held three times on its way to the caller (here, in the caller's rows and as
  // its float object), and the 32-bit path's square besides: a count that could not be is refused
  // before anything is sized by it.
  const auto cells = static_cast<unsigned __int128>(points.size()) * anchors.size();
  ByteEstimate bytes;
  bytes.add(cells, 2 * sizeof(double) + sizeof(float) + kPythonFloatBytes).add(points.size(), 3 * sizeof(std::vector<double>) + 56);
  if (cells > out.values.max_size() || !bytes.fits()) {
    return std::unexpected(geo_invalid("{} points by {} anchors is too many distances", points.size(), anchors.size()));
  }
  if (selection.selected != "cpu" && cells >= kAcceleratedAnchorCells) {
    out.values = VQ_TRY(kernel_distances(selection, points, anchors));
    return out;
  }
  out.values.resize(static_cast<std::size_t>(cells));
  parallel_for_chunks(points.size(), std::max<std::size_t>(1, kRowChunk * 16 / anchors.size()),
                      [&](std::size_t begin, std::size_t end) {
                        if (!check_interrupt()) return;
                        for (std::size_t i = begin; i < end; ++i) {
                          double* row = out.values.data() + i * anchors.size();
                          for (std::size_t j = 0; j < anchors.size(); ++j) row[j] = planar_distance(points[i], anchors[j]);
                        }
                      });
  VQ_TRY_VOID(check_interrupt());
  return out;
}

GeoResult<AnchorRows> rbf_anchor_feature_rows(const std::vector<GeoPoint>& points, const std::vector<GeoPoint>& anchors,
                                              std::string_view backend, double length_scale) {
  VQ_TRY_VOID(check_length_scale(length_scale));
  AnchorRows rows = VQ_TRY(radial_anchor_distance_rows(points, anchors, backend));
  PacedLook look;
  for (double& v : rows.values) {
    VQ_TRY_VOID(look());
    v = rbf(v, length_scale);
  }
  return rows;
}

GeoResult<std::vector<std::pair<double, double>>> local_frame_feature_rows(const std::vector<GeoPoint>& points,
                                                                          GeoPoint origin, GeoPoint axis,
                                                                          std::optional<std::string_view> backend) {
  // Only the axis direction counts: an axis too long for its length to be a float still has one.
  const auto unit_axis = planar_direction(axis.first, axis.second);
  if (!unit_axis) return std::unexpected(geo_invalid("axis must have finite nonzero length"));
  if (!finite_points(points) || !finite_points({origin, axis})) {
    return std::unexpected(geo_invalid("points, origin, and axis must be finite"));
  }
  const BackendSelection selection = VQ_TRY(select_for(backend, AcceleratorOperation::Dense));
  const double ux = unit_axis->unit_x, uy = unit_axis->unit_y;
  const auto [ox, oy] = origin;
  std::vector<std::pair<double, double>> out(points.size());
  if (selection.selected == "cpu" || points.size() < kAcceleratedFramePoints) {
    VQ_TRY_VOID(fill_rows(out, [&](std::size_t i) {
      const double dx = points[i].first - ox, dy = points[i].second - oy;
      return std::pair{dy * uy + dx * ux, dy * ux - dx * uy};
    }));
    return out;
  }
  const std::array<float, 4> weights = {static_cast<float>(ux), static_cast<float>(-uy), static_cast<float>(uy),
                                        static_cast<float>(ux)};
  const std::array<float, 2> biases = {static_cast<float>(-(uy * oy + ux * ox)), static_cast<float>(uy * ox - ux * oy)};
  const FloatRows result = VQ_TRY(kernel_result(dense_layer(selection, float_rows(points), weights, biases), 2));
  for (std::size_t i = 0; i < out.size() && i < result.size(); ++i) out[i] = {result[i][0], result[i][1]};
  return out;
}

}  // namespace velquarion
