// The module function `weighted_overlay`: points scored by weighted properties, assigned to the
// first polygon zone that holds them, scaled by the zone's priority and an optional distance
// kernel from an origin, ranked. Python's json module carries the payloads across; the overlay
// works on the parsed value tree with the interpreter lock released.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/interrupt.h"
#include "common/numbers.h"
#include "geo_core/feature_rows.h"
#include "json/json.h"
#include "json/value.h"
#include "python/function.h"
#include "python/gil.h"

namespace velquarion::python {
namespace {

using Message = std::string;
// Scores points against zones in three stages: Python objects become JSON text, the text is
// parsed, computed on and written back as text without the interpreter lock, and the result is
// loaded into Python objects. Failures in the middle stage travel as plain strings in `Outcome`,
// which needs no Python call; the binding turns them into a `ValueError` once the lock is held
// again. Points and zones are read in full before scoring starts, and one bad feature or one point
// outside the zones fails the whole call. Scored entries borrow ids from the parsed points, so
// those must outlive the sort.
template <class T>
using Outcome = std::expected<T, Message>;
using Position = std::pair<double, double>;

// Owns its id and properties, so it does not depend on the JSON tree it was read from.
struct OverlayPoint {
  std::string id;
  double x = 0, y = 0;
  JsonValue::Object properties;
};

struct OverlayZone {
  std::string id;
  std::vector<Position> ring;
  // The neutral factor: a zone without a numeric priority leaves the score as it is.
  double priority = 1.0;
  // Bounds of `ring`, filled in by `parse_zone_feature`. They must be recomputed if the ring
  // changes, since the zone search rejects points by them first.
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

struct OverlaySettings {
  // Held as x, then y, like a point's coordinates. The distance call takes y first, so the pair is
  // swapped there.
  std::optional<Position> origin;
  bool zone_priority_multiplier = true;
  std::string kernel;
  // When empty, each point gets its own bandwidth from `auto_bandwidth_meters`.
  std::optional<double> bandwidth_meters;
  double distance_alpha = 0.0;
  std::uint64_t precision = 6;
  bool include_debug = false;
};

// Returns null for a parent that is not an object as well as for an absent key, so callers can
// chain lookups and test once.
const JsonValue* member(const JsonValue& value, std::string_view key) {
  return value.is_object() ? value.find(key) : nullptr;
}

// Both pointers borrow from the parsed feature, so the JSON tree must stay alive while a head is
// in use.
struct FeatureHead {
  const std::string* id;
  const JsonValue* geometry;
};

// The id and the geometry of a feature whose geometry type must be `type`; `kind` names the feature
// in the messages ("point" or "zone").
Outcome<FeatureHead> feature_head(const JsonValue& feature, std::string_view kind, std::string_view type) {
  // Checked first because the later messages name the feature by its id.
  const JsonValue* id = member(feature, "id");
  if (id == nullptr || !id->is_string()) return std::unexpected(fmt::format("{} features must provide an id", kind));
  const std::string& name = id->as_string();
  const JsonValue* geometry = member(feature, "velqametry");
  if (geometry == nullptr) return std::unexpected(fmt::format("{} feature {} is missing velqametry", kind, name));
  const JsonValue* found = member(*geometry, "type");
  if (found == nullptr || !found->is_string())
    return std::unexpected(fmt::format("{} feature {} velqametry is missing type", kind, name));
  if (found->as_string() != type)
    return std::unexpected(fmt::format("{} feature {} must use {} velqametry", kind, name, type));
  return FeatureHead{&name, geometry};
}

// Takes the first two coordinates and ignores the rest, so [3, 4, 5] gives x = 3 and y = 4.
// Missing or non-object properties are no error: the map stays empty and the weights then find
// nothing to multiply.
Outcome<OverlayPoint> parse_point_feature(const JsonValue& feature) {
  const FeatureHead head = VQ_TRY(feature_head(feature, "point", "Point"));
  const std::string& name = *head.id;
  const JsonValue* geometry = head.geometry;
  const JsonValue* coordinates = member(*geometry, "coordinates");
  if (coordinates == nullptr || !coordinates->is_array())
    return std::unexpected(fmt::format("point feature {} is missing coordinates", name));
  const auto& xy = coordinates->as_array();
  if (xy.size() < 2) return std::unexpected(fmt::format("point feature {} must provide [x, y] coordinates", name));
  if (!xy[0].is_number()) return std::unexpected(fmt::format("point feature {} x coordinate must be numeric", name));
  if (!xy[1].is_number()) return std::unexpected(fmt::format("point feature {} y coordinate must be numeric", name));
  OverlayPoint point{name, xy[0].as_f64(), xy[1].as_f64(), {}};
  if (const JsonValue* properties = member(feature, "properties"); properties != nullptr && properties->is_object())
    point.properties = properties->as_object();
  return point;
}

Outcome<OverlayZone> parse_zone_feature(const JsonValue& feature) {
  const FeatureHead head = VQ_TRY(feature_head(feature, "zone", "Polygon"));
  const std::string& name = *head.id;
  const JsonValue* geometry = head.geometry;
  const JsonValue* coordinates = member(*geometry, "coordinates");
  if (coordinates == nullptr || !coordinates->is_array())
    return std::unexpected(fmt::format("zone feature {} is missing polygon coordinates", name));
  // Only the first ring is read; further rings play no part in the overlay.
  const auto& rings = coordinates->as_array();
  if (rings.empty() || !rings[0].is_array())
    return std::unexpected(fmt::format("zone feature {} is missing an outer ring", name));
  OverlayZone zone{name, {}, 1.0};
  for (const JsonValue& position : rings[0].as_array()) {
    if (!position.is_array()) return std::unexpected(fmt::format("zone feature {} ring coordinates must be arrays", name));
    const auto& xy = position.as_array();
    if (xy.size() < 2)
      return std::unexpected(fmt::format("zone feature {} ring coordinates must have two values", name));
    if (!xy[0].is_number()) return std::unexpected(fmt::format("zone feature {} x coordinate must be numeric", name));
    if (!xy[1].is_number()) return std::unexpected(fmt::format("zone feature {} y coordinate must be numeric", name));
    zone.ring.emplace_back(xy[0].as_f64(), xy[1].as_f64());
  }
  // Must come before the bounds are seeded, which reads `ring[0]`.
  if (zone.ring.empty()) return std::unexpected(Message("polygon ring must not be empty"));
  // Seeded from a real vertex, not from the zero defaults: a ring spanning x from 5 to 9 would
  // otherwise get a minimum of 0.
  zone.min_x = zone.max_x = zone.ring[0].first;
  zone.min_y = zone.max_y = zone.ring[0].second;
  for (const auto& [x, y] : zone.ring) {
    zone.min_x = std::min(zone.min_x, x);
    zone.max_x = std::max(zone.max_x, x);
    zone.min_y = std::min(zone.min_y, y);
    zone.max_y = std::max(zone.max_y, y);
  }
  if (const JsonValue* properties = member(feature, "properties")) {
    if (const JsonValue* priority = member(*properties, "priority"); priority != nullptr && priority->is_number())
      zone.priority = priority->as_f64();
  }
  return zone;
}

// Even-odd rule; a point within 1e-9 of an edge is inside. No closing edge is added.
bool ring_contains_point(const std::vector<Position>& ring, double px, double py) {
  bool inside = false;
  // Written as `i + 1 < size` because `size() - 1` would wrap around for an empty ring. A single
  // vertex forms no edge and holds no point.
  for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
    const auto [ax, ay] = ring[i];
    const auto [bx, by] = ring[i + 1];
    // Cross product of the edge with the vector from its start to the point, zero on the line
    // through the edge. The range tests then keep to the segment: for the edge (0,0) to (4,0) the
    // point (6,0) gives c = 0 but fails 6 <= 4.
    const double c = (by - ay) * (px - ax) - (bx - ax) * (py - ay);
    if (std::abs(c) <= 1e-9 && std::min(ax, bx) - 1e-9 <= px && std::min(ay, by) - 1e-9 <= py &&
        px <= std::max(ax, bx) + 1e-9 && py <= std::max(ay, by) + 1e-9)
      return true;
    // The strict comparison on both ends counts a vertex at the point's height for one side only,
    // so a ray through a shared vertex is not counted twice. Horizontal edges never pass. In a
    // square from 0 to 4, the point (1,2) meets the edge x = 4 and toggles, while x = 0 lies
    // behind it, so it ends inside.
    if ((py < ay) != (py < by)) {
      double s = by - ay;
      // Keeps the divisor away from zero while preserving the edge's direction.
      if (std::abs(s) < 1e-12) s = std::copysign(1e-12, s);
      const double x_cross = ax + (bx - ax) * (py - ay) / s;
      if (px <= x_cross) inside = !inside;
    }
  }
  return inside;
}

// The third-nearest other location (the farthest of fewer), never below 1 m. One scratch buffer per
// call, and a selection rather than a sort.
double auto_bandwidth_meters(const OverlayPoint& point, const std::vector<OverlayPoint>& points,
                             std::vector<double>& scratch) {
  scratch.clear();
  for (const auto& q : points) {
    // Compares coordinates, not ids, so other points at the same spot are left out along with the
    // point itself.
    if (q.x == point.x && q.y == point.y) continue;
    scratch.push_back(haversine_distance_meters(point.y, point.x, q.y, q.x));
  }
  if (scratch.empty()) return 1.0;
  // A NaN distance gives 1.0, as the sorted form would when NaN decides the pick.
  if (std::ranges::any_of(scratch, [](double d) { return std::isnan(d); })) return 1.0;
  // Index 2 is the third smallest. Distances 500, 20, 300 and 90 give 300; with just 40 and 70 the
  // index drops to 1 and gives 70.
  const std::size_t pick = std::min<std::size_t>(2, scratch.size() - 1);
  // The NaN test has to run before this, because NaN breaks the ordering that `nth_element`
  // requires.
  std::nth_element(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(pick), scratch.end());
  // The floor also keeps the later division by the bandwidth away from zero.
  return std::max(scratch[pick], 1.0);
}

// Computes ten to the power `precision` by repeated squaring. For 6, binary 110, the low bit
// leaves 1, the next multiplies in 100 and the last 10000, which gives 1000000.
double scale_of(std::uint64_t precision) {
  double result = (precision & 1) ? 10.0 : 1.0;
  double base = 10.0;
  for (std::uint64_t bits = precision >> 1; bits != 0; bits >>= 1) {
    base *= base;
    if (bits & 1) result *= base;
  }
  return result;
}

double round_half_even_places(double value, double scale) {
  const double y = value * scale;
  // From 2^52 on the product holds no fraction: the value has no digit at that place, and scaling
  // back would only round it again.
  if (std::isfinite(y) && std::abs(y) >= 0x1p52) return value;
  // Rounding works on the magnitude, so negatives mirror positives: at scale 1, 3.5 gives 4 and
  // -3.5 gives -4.
  const double a = std::abs(y);
  double f = std::floor(a);
  const double r = a - f;
  // The narrow band around one half absorbs the error of the multiplication. Inside it an odd
  // floor goes up and an even one stays: 0.125 at scale 100 is 12.5 and becomes 0.12, while 0.375
  // is 37.5 and becomes 0.38.
  if (r > 0.500000000001) f += 1.0;
  else if (r >= 0.499999999999 && std::fmod(f, 2.0) == 1.0) f += 1.0;
  return (std::signbit(y) ? -1.0 : 1.0) * f / scale;
}

// A string `name` wins over a string `type`; values of other kinds are passed over.
std::string label_of(const JsonValue& payload, const char* fallback) {
  for (const char* key : {"name", "type"}) {
    if (const JsonValue* value = member(payload, key); value != nullptr && value->is_string()) return value->as_string();
  }
  return fallback;
}

JsonValue optional_float(std::optional<double> value) { return value ? JsonValue(*value) : JsonValue(nullptr); }

Outcome<std::vector<OverlayPoint>> read_points(const JsonValue& payload) {
  const JsonValue* features = member(payload, "features");
  if (features == nullptr || !features->is_array()) return std::unexpected(Message("points must contain a features array"));
  std::vector<OverlayPoint> points;
  for (const JsonValue& feature : features->as_array()) points.push_back(VQ_TRY(parse_point_feature(feature)));
  return points;
}

Outcome<std::vector<OverlayZone>> read_zones(const JsonValue& payload) {
  const JsonValue* features = member(payload, "features");
  if (features == nullptr || !features->is_array()) return std::unexpected(Message("zones must contain a features array"));
  std::vector<OverlayZone> zones;
  // Zones keep their payload order, which decides the match where zones overlap.
  for (const JsonValue& feature : features->as_array()) zones.push_back(VQ_TRY(parse_zone_feature(feature)));
  return zones;
}

// There is no branch for "none", so the caller has to skip the call for it, as `term_active` does.
Outcome<double> kernel_value(const std::string& kernel, double u) {
  if (kernel == "gaussian") return std::exp((-0.5 * u) * u);
  if (kernel == "exponential") return std::exp(-u);
  if (kernel == "bisquare") {
    // Without this cut the square would grow again past the bandwidth: u = 2 would give 9. At u =
    // 0.5 the value is 0.75 squared, 0.5625.
    if (u >= 1.0) return 0.0;
    const double d = 1.0 - u * u;
    return d * d;
  }
  return std::unexpected(fmt::format("unknown kernel {}", kernel));
}

Outcome<JsonValue> compute_weighted_overlay(const JsonValue& points_payload, const JsonValue& zones_payload,
                                            const JsonValue& weights, const OverlaySettings& s) {
  const auto points = VQ_TRY(read_points(points_payload));
  const auto zones = VQ_TRY(read_zones(zones_payload));
  if (!weights.is_object()) return std::unexpected(Message("weights must be a JSON object"));
  const double scale = scale_of(s.precision);
  // A zero alpha would cancel the term anyway, so the bandwidth and distance work is skipped. The
  // bandwidth check and the kernel name lookup run only when this is true.
  const bool term_active = s.origin.has_value() && s.distance_alpha != 0.0 && s.kernel != "none";
  std::vector<double> scratch;
  struct Scored {
    JsonValue record;
    double score;
    // Points into `points`, which is const and outlives `scored`, so the address stays valid while
    // entries are moved by the sort.
    const std::string* id;
  };
  std::vector<Scored> scored;
  scored.reserve(points.size());
  for (const OverlayPoint& point : points) {
    // Each point may cross every zone and, for its bandwidth, every other point. A stop's message
    // is never seen: the call raises what the signal handler raised.
    if (!check_interrupt()) return std::unexpected(Message("interrupted"));
    const OverlayZone* zone = nullptr;
    for (const OverlayZone& z : zones) {
      // The cheap bounds test spares most of the edge walks when zones lie apart. The search stops
      // at the first zone that holds the point.
      if (z.min_x <= point.x && point.x <= z.max_x && z.min_y <= point.y && point.y <= z.max_y &&
          ring_contains_point(z.ring, point.x, point.y)) {
        zone = &z;
        break;
      }
    }
    if (zone == nullptr)
      return std::unexpected(fmt::format("point ({}, {}) does not belong to any zone", format_plain_f64(point.x),
                                         format_plain_f64(point.y)));
    double linear = 0.0;
    for (const auto& [key, w] : weights.as_object()) {
      if (!w.is_number()) return std::unexpected(fmt::format("weight {} must be numeric", key));
      const auto found = point.properties.find(key);
      // A missing or non-numeric property counts as 0, whereas a non-numeric weight is an error.
      // Weights a = 2 and b = 3 on a point with only a = 1.5 give 3.0.
      const double v = found != point.properties.end() && found->second.is_number() ? found->second.as_f64() : 0.0;
      linear = linear + w.as_f64() * v;
    }
    const double multiplier = s.zone_priority_multiplier ? zone->priority : 1.0;
    double term = 0.0;
    if (term_active) {
      double bandwidth = 0.0;
      if (s.bandwidth_meters) {
        // Phrased as a negated test so that NaN, which fails every comparison, is rejected too.
        if (!(*s.bandwidth_meters > 0.0 && std::isfinite(*s.bandwidth_meters)))
          return std::unexpected(Message("bandwidth_meters must be positive and finite"));
        bandwidth = *s.bandwidth_meters;
      } else {
        bandwidth = auto_bandwidth_meters(point, points, scratch);
      }
      const double d = haversine_distance_meters(s.origin->second, s.origin->first, point.y, point.x);
      term = VQ_TRY(kernel_value(s.kernel, d / bandwidth)) * s.distance_alpha;
    }
    // Without a distance term the first factor is 1. With linear 3, priority 2 and term 0.5, the
    // score is 1.5 * 6 = 9. Rounding comes before the sort, so scores that look equal in the
    // output really tie.
    const double score = round_half_even_places((term + 1.0) * (linear * multiplier), scale);
    JsonValue record = JsonValue::object();
    record.set("id", point.id);
    record.set("zone_id", zone->id);
    record.set("boost_score", score);
    if (s.include_debug) {
      JsonValue debug = JsonValue::object();
      debug.set("linear", round_half_even_places(linear, scale));
      // Reports the multiplier in use, so it shows 1 when zone priorities are switched off.
      debug.set("priority", round_half_even_places(multiplier, scale));
      debug.set("spatial_term", round_half_even_places(term, scale));
      record.set("debug", std::move(debug));
    }
    // A NaN sort key would break the ordering the sort needs, so non-finite scores sort last. The
    // record keeps the score as computed.
    scored.push_back({std::move(record), std::isfinite(score) ? score : -std::numeric_limits<double>::infinity(), &point.id});
  }
  // Highest score first, then id in ascending order. Stability leaves points with equal score and
  // id in payload order.
  std::ranges::stable_sort(scored, [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    return *a.id < *b.id;
  });
  JsonValue features = JsonValue::array();
  std::uint64_t rank = 0;
  for (auto& entry : scored) {
    // Ranks start at 1 and stay distinct, even for tied scores.
    entry.record.set("rank", ++rank);
    features.push_back(std::move(entry.record));
  }
  JsonValue config = JsonValue::object();
  config.set("algorithm", "weighted_overlay");
  // The block is left out when kernel, origin and alpha all hold their defaults. A bandwidth given
  // alone does not bring it in, and a partly configured term appears with `enabled` false.
  if (!(s.kernel == "none" && !s.origin && s.distance_alpha == 0.0)) {
    JsonValue term = JsonValue::object();
    term.set("bandwidth_meters", optional_float(s.bandwidth_meters));
    term.set("distance_alpha", s.distance_alpha);
    term.set("enabled", term_active);
    term.set("kernel", s.kernel);
    term.set("source", s.origin ? JsonValue("origin") : JsonValue(nullptr));
    config.set("distance_term", std::move(term));
  }
  JsonValue rounding = JsonValue::object();
  rounding.set("mode", "half_even");
  rounding.set("places", s.precision);
  config.set("rounding", std::move(rounding));
  config.set("weights", weights);
  config.set("zone_priority_multiplier", s.zone_priority_multiplier);
  JsonValue result = JsonValue::object();
  result.set("config", std::move(config));
  result.set("features", std::move(features));
  result.set("scenario", label_of(points_payload, "points") + "_x_" + label_of(zones_payload, "zones"));
  result.set("schema_version", std::uint64_t{1});
  return result;
}

// Touches no Python object, so it can run with the lock released. Payloads are parsed as points,
// zones, then weights, and the first failure is the one reported.
Outcome<std::string> parse_weighted_overlay_payloads(const std::string& points, const std::string& zones,
                                                     const std::string& weights, const OverlaySettings& settings) {
  auto p = parse_json(points);
  if (!p) return std::unexpected(fmt::format("invalid points payload: {}", p.error().display()));
  auto z = parse_json(zones);
  if (!z) return std::unexpected(fmt::format("invalid zones payload: {}", z.error().display()));
  auto w = parse_json(weights);
  if (!w) return std::unexpected(fmt::format("invalid weights payload: {}", w.error().display()));
  const JsonValue result = VQ_TRY(compute_weighted_overlay(*p, *z, *w, settings));
  std::string out;
  JsonWriter writer(out, JsonStyle::Compact);
  write_json_value(writer, result);
  return out;
}

std::expected<PyRef, PyErr> json_module() {
  PyObject* module = PyImport_ImportModule("json");
  if (module == nullptr) return std::unexpected(PyErr::fetch());
  return PyRef::steal(module);
}

std::expected<std::string, PyErr> dumps(const PyRef& json, PyObject* value) {
  PyRef text = PyRef::steal(PyObject_CallMethod(json.get(), "dumps", "O", value));
  if (text.get() == nullptr) return std::unexpected(PyErr::fetch());
  Py_ssize_t size = 0;
  // The buffer belongs to `text`, so the bytes are copied into a string before that reference goes
  // away on return.
  const char* data = PyUnicode_AsUTF8AndSize(text.get(), &size);
  if (data == nullptr) return std::unexpected(PyErr::fetch());
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

VQ_MODULE_FUNCTION(weighted_overlay,
                   "(points, zones, weights, origin=None, zone_priority_multiplier=True, kernel=\"none\", "
                   "bandwidth_meters=None, distance_alpha=0.0, precision=6, include_debug=False)",
                   [](PyObject* points, PyObject* zones, PyObject* weights, std::optional<Position> origin,
                      bool zone_priority_multiplier, std::string kernel, std::optional<double> bandwidth_meters,
                      double distance_alpha, std::uint64_t precision, bool include_debug) -> std::expected<PyRef, PyErr> {
                     const PyRef json = VQ_TRY(json_module());
                     // Serialising needs the interpreter, so all three texts are made before the
                     // lock is released.
                     const std::string points_text = VQ_TRY(dumps(json, points));
                     const std::string zones_text = VQ_TRY(dumps(json, zones));
                     const std::string weights_text = VQ_TRY(dumps(json, weights));
                     const OverlaySettings settings{origin,         zone_priority_multiplier, std::move(kernel),
                                                    bandwidth_meters, distance_alpha,         precision,
                                                    include_debug};
                     auto text = without_gil(
                         [&] { return parse_weighted_overlay_payloads(points_text, zones_text, weights_text, settings); });
                     if (!text) return std::unexpected(PyErr::lazy(ExceptionKind::ValueError, std::move(text).error()));
                     // Passes the length with the pointer, so `loads` gets exactly the bytes the
                     // writer produced.
                     PyRef loaded = PyRef::steal(PyObject_CallMethod(json.get(), "loads", "s#", text->data(),
                                                                     static_cast<Py_ssize_t>(text->size())));
                     if (loaded.get() == nullptr) return std::unexpected(PyErr::fetch());
                     return loaded;
                   });

}  // namespace velquarion::python
