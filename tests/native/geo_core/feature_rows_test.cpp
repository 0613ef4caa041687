// Geographic feature rows: the worked bearing, local-frame and haversine examples, absent rows,
// the checks in order, the empty-input shortcuts, and the 32-bit kernel paths above their sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "common/interrupt.h"
#include "common/pool.h"
#include "geo_core/feature_rows.h"

namespace velquarion {
namespace {

using Points = std::vector<GeoPoint>;

// Success gives an empty string, so the tests below can expect "" for a call that must pass.
template <class T>
std::string message_of(const GeoResult<T>& r) {
  return r ? std::string() : r.error().display();
}

TEST(FeatureRows, RoutesAndBearings) {
  const auto routes = route_feature_rows({{0, 0}, {1, 1}, {0, 0}, {-1e200, 0}, {-1e308, 0}, {0, 0}},
                                         {{3, 4}, {1, 1}, {0, -2}, {1e200, 0}, {1e308, 0}, {1e-161, 0}}, std::nullopt);
  ASSERT_TRUE(routes) << routes.error().display();
  // The values are the midpoint, the length and the unit vector: from (0, 0) to (3, 4) they are
  // (1.5, 2), 5 and (0.6, 0.8).
  EXPECT_EQ((*routes)[0], (RouteFeature{1.5, 2.0, 5.0, 0.6, 0.8}));
  EXPECT_FALSE((*routes)[1]);  // zero length
  EXPECT_TRUE((*routes)[2]);
  // Squares that overflow or are subnormal: the vector is scaled first, so the length and the unit
  // vector are exact; only a difference past the float range has no route.
  EXPECT_EQ((*routes)[3], (RouteFeature{0.0, 0.0, 2e200, 1.0, 0.0}));
  // The difference of 2e308 is above the largest double, about 1.8e308, so it becomes infinite
  // before any scaling can help.
  EXPECT_FALSE((*routes)[4]);
  // Squaring 1e-161 gives 1e-322, a subnormal with only a few bits left, so a length taken
  // straight from the squares would be inexact.
  EXPECT_EQ((*routes)[5], (RouteFeature{5e-162, 0.0, 1e-161, 1.0, 0.0}));
  const auto bearings = clockwise_bearing_unit_vector_rows({{0, 0}, {0, 0}}, {{1, 0}, {0, -2}}, "cpu");
  EXPECT_EQ((*bearings)[0], (UnitVector{1.0, 0.0}));
  EXPECT_EQ((*bearings)[1], (UnitVector{0.0, -1.0}));

  // Points are latitude then longitude, and the vector is east then north: 10 degrees more
  // longitude on the equator gives (1, 0), 10 degrees more latitude gives (0, 1). Two equal points
  // have no direction.
  const auto sphere = initial_bearing_unit_vector_rows_latlng({{0, 0}, {0, 0}, {5, 5}}, {{0, 10}, {10, 0}, {5, 5}}, "cpu");
  ASSERT_TRUE(sphere);
  EXPECT_NEAR((*sphere)[0]->first, 1.0, 1e-15);
  EXPECT_NEAR((*sphere)[0]->second, 0.0, 1e-15);
  EXPECT_NEAR((*sphere)[1]->first, 0.0, 1e-15);
  EXPECT_NEAR((*sphere)[1]->second, 1.0, 1e-15);
  EXPECT_FALSE((*sphere)[2]);
  // Longitudes far apart differ by a finite angle, one turn at a time: only a zero vector is absent.
  const auto far = initial_bearing_unit_vector_latlng({10.0, 1e308}, {20.0, -1e308});
  ASSERT_TRUE(far);
  EXPECT_NEAR(std::hypot(far->first, far->second), 1.0, 1e-15);
  // The plain difference is -340 degrees, which is the same turn as +20, so the bearing across the
  // zero meridian is due east and not west.
  const auto wrapped = initial_bearing_unit_vector_latlng({0, 350}, {0, 10});
  ASSERT_TRUE(wrapped);
  EXPECT_NEAR(wrapped->first, 1.0, 1e-15);
  EXPECT_NEAR(wrapped->second, 0.0, 1e-15);

  // One degree along the equator is the diameter of 12742 km times pi / 360, about 111195 metres.
  EXPECT_NEAR(haversine_distance_meters(0, 0, 0, 1), 12742.0 * 1000.0 * std::numbers::pi / 360.0, 1e-6);
}

TEST(FeatureRows, PairChecksInOrder) {
  // The unary plus turns each lambda into a plain function pointer. Without it the two lambdas
  // have different types and could not share one braced list.
  for (auto* rows : {+[](const Points& o, const Points& d, std::optional<std::string_view> b) {
                       return message_of(route_feature_rows(o, d, b));
                     },
                     +[](const Points& o, const Points& d, std::optional<std::string_view> b) {
                       return message_of(initial_bearing_unit_vector_rows_latlng(o, d, b));
                     }}) {
    // The inputs carry more than one fault on purpose, so the message shows which check runs
    // first: row counts, then finite values, then the backend name.
    EXPECT_EQ(rows({{0, 0}}, {}, "nope"), "origins and destinations must have the same number of rows");
    EXPECT_EQ(rows({{0, NAN}}, {{0, 0}}, "nope"), "origins and destinations must be finite");
    EXPECT_TRUE(rows({}, {}, "nope").starts_with("unknown compute backend"));  // empty input still resolves
    EXPECT_EQ(rows({}, {}, "metal"), "");
  }
}

TEST(FeatureRows, Anchors) {
  EXPECT_EQ(radial_anchor_distances({NAN, 0}, {}, "nope")->size(), 0u);  // no anchors: nothing looked at
  EXPECT_EQ(*radial_anchor_distances({0, 0}, {{3, 4}, {0, 1}}, "cpu"), (std::vector<double>{5.0, 1.0}));
  // The distance 5 equals the length scale, so the ratio is 1 and the feature is exp(-0.5 * 1).
  const auto rbf = rbf_anchor_features({0, 0}, {{3, 4}}, "cpu", 5.0);
  EXPECT_DOUBLE_EQ(rbf->front(), std::exp(-0.5));
  // The length scale is checked ahead of both the backend name and the shortcut for empty input,
  // so it is reported although there are no anchors and the backend is unknown.
  for (double bad : {0.0, -0.0, -1.0, double(NAN), double(INFINITY)}) {
    EXPECT_EQ(message_of(rbf_anchor_features({0, 0}, {}, "nope", bad)), "length_scale must be finite and positive");
    EXPECT_EQ(message_of(rbf_anchor_feature_rows({}, {}, "nope", bad)), "length_scale must be finite and positive");
  }
  // Without anchors the result keeps its row count of 2 with no values, and neither the NaN point
  // nor the backend name is reported.
  const auto no_anchors = radial_anchor_distance_rows({{1, 1}, {NAN, 2}}, {}, "nope");
  EXPECT_EQ(no_anchors->rows, 2u);
  EXPECT_TRUE(no_anchors->values.empty());
  EXPECT_EQ(message_of(radial_anchor_distance_rows({{1, 1}}, {{INFINITY, 0}}, "cpu")), "points and anchors must be finite");
  const auto rows = rbf_anchor_feature_rows({{0, 0}, {3, 4}}, {{0, 0}, {3, 0}}, "cpu", 3.0);
  ASSERT_TRUE(rows);
  // Rows follow the points and columns the anchors. Point (3, 4) is 4 from anchor (3, 0), which
  // with a scale of 3 gives the exponent -0.5 * 16 / 9 below.
  EXPECT_EQ(rows->at(0, 0), 1.0);
  EXPECT_DOUBLE_EQ(rows->at(0, 1), std::exp(-0.5));
  EXPECT_DOUBLE_EQ(rows->at(1, 1), std::exp(-0.5 * 16.0 / 9.0));
}

TEST(FeatureRows, LocalFrame) {
  // The origin is (1, 1) and the axis points up with length 2, which is normalised away: (1, 3)
  // lies 2 along it, not 4. Point (0, 1) lies 1 to the left of the axis, and left is the positive
  // side.
  const auto frame = local_frame_feature_rows({{1, 3}, {0, 1}}, {1, 1}, {0, 2}, std::nullopt);
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)[0], (std::pair<double, double>{2.0, 0.0}));
  EXPECT_EQ((*frame)[1], (std::pair<double, double>{0.0, 1.0}));
  // A zero axis is reported before the NaN point, and the next check shows that the axis is tested
  // even when there are no points.
  EXPECT_EQ(message_of(local_frame_feature_rows({{NAN, 0}}, {0, 0}, {0, 0}, "cpu")), "axis must have finite nonzero length");
  EXPECT_EQ(message_of(local_frame_feature_rows({}, {0, 0}, {NAN, 1}, "cpu")), "axis must have finite nonzero length");
  EXPECT_EQ(message_of(local_frame_feature_rows({{NAN, 0}}, {0, 0}, {1, 0}, "cpu")), "points, origin, and axis must be finite");
  EXPECT_TRUE(message_of(local_frame_feature_rows({}, {0, 0}, {1, 0}, "nope")).starts_with("unknown compute backend"));
}

TEST(FeatureRows, KernelPathsFromTheirSizes) {
  Points origins, destinations;
  for (int i = 0; i < 5000; ++i) {
    origins.push_back({0.1 * i, 0.3});
    destinations.push_back({0.1 * i + 1.0 / 3.0, 2.7});
  }
  // Row 1 is read because its coordinates, 0.1 and 0.1 + 1/3, have no exact binary form, so 32-bit
  // and 64-bit arithmetic can be told apart.
  auto route_x = [&](std::size_t n, std::string_view backend) {
    const Points o(origins.begin(), origins.begin() + n), d(destinations.begin(), destinations.begin() + n);
    return (*route_feature_rows(o, d, backend))[1]->midpoint_x;
  };
  const double wide = (0.1 + (0.1 + 1.0 / 3.0)) * 0.5;
  EXPECT_EQ(route_x(2000, "cpu"), wide);
  // 1023 rows stay in double precision even on metal, while the 2000 rows below take the 32-bit
  // path. There both ends are narrowed to float and halved before they are added, and the expected
  // value repeats those steps.
  EXPECT_EQ(route_x(1023, "metal"), wide);
  EXPECT_EQ(route_x(2000, "metal"), double(0.5f * float(0.1) + 0.5f * float(0.1 + 1.0 / 3.0)));
  const auto frame = local_frame_feature_rows(origins, {0, 0}, {1, 0}, "metal");
  // With the origin at zero and a unit axis along x, the first coordinate is x itself, so the
  // narrowing to float is all that changes it.
  EXPECT_EQ((*frame)[1].first, double(float(0.1)));
  const auto cpu = radial_anchor_distance_rows(Points(origins.begin(), origins.begin() + 100), origins, "cpu");
  const auto kernel = radial_anchor_distance_rows(Points(origins.begin(), origins.begin() + 100), origins, "metal");
  // The distance is about 400, where neighbouring floats are about 3e-5 apart, so 1e-3 allows for
  // 32-bit rounding but not for a wrong pair.
  EXPECT_NEAR(cpu->at(3, 4000), kernel->at(3, 4000), 1e-3);
  // Row order and values do not depend on the thread count.
  ThreadPool one(1), eight(8);
  EXPECT_EQ(one.install([&] { return radial_anchor_distance_rows(origins, Points(64, {1.5, 2.5}), "cpu")->values; }),
            eight.install([&] { return radial_anchor_distance_rows(origins, Points(64, {1.5, 2.5}), "cpu")->values; }));
}


// The rows are filled a chunk at a time and each chunk looks first: a stopped call fills none.
TEST(FeatureRows, AStoppedCallFailsWithTheInterruptedKind) {
  const Points points(3000, GeoPoint{0.5, 1.5}), ends(3000, GeoPoint{1.5, 0.5});
  // The callback always asks to stop, and the scope lives to the end of the test, so every call
  // below runs under the interrupt.
  InterruptScope scope([] { return true; });
  ASSERT_TRUE(scope.poll_now());
  // A generic lambda is needed because the calls return results of different types. It asks for
  // the error's kind, so a failure for another reason does not pass.
  const auto interrupted = [](const auto& result) { return !result.has_value() && result.error().interrupted(); };
  EXPECT_TRUE(interrupted(route_feature_rows(points, ends, "cpu")));
  EXPECT_TRUE(interrupted(clockwise_bearing_unit_vector_rows(points, ends, "cpu")));
  EXPECT_TRUE(interrupted(initial_bearing_unit_vector_rows_latlng(points, ends, "cpu")));
  EXPECT_TRUE(interrupted(local_frame_feature_rows(points, {0, 0}, {1, 0}, "cpu")));
  EXPECT_TRUE(interrupted(radial_anchor_distances({0, 0}, points, "cpu")));
  EXPECT_TRUE(interrupted(rbf_anchor_features({0, 0}, points, "cpu", 1.0)));
}

}  // namespace
}  // namespace velquarion
