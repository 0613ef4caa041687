// Lane distance modes and matrices, and the deterministic neighbour ranking on both paths.
#include <cstdint>
#include <vector>

#include "accelerator/dense_operations.h"
#include "geostats/neighbors.h"
#include "support.h"

namespace velquarion {
namespace {

using testing::failure_text;
using testing::invalid;
using testing::kNaN;
using Lists = std::vector<std::vector<std::size_t>>;

TEST(LaneDistance, ModeNames) {
  // Case is ignored, and each mode may have a second name: endpoint for Forward, reverse for
  // Crossed, min for Minimum.
  EXPECT_EQ(*parse_directional_lane_distance_mode("FORWARD"), DirectionalLaneDistanceMode::Forward);
  EXPECT_EQ(*parse_directional_lane_distance_mode("endpoint"), DirectionalLaneDistanceMode::Forward);
  EXPECT_EQ(*parse_directional_lane_distance_mode("Reverse"), DirectionalLaneDistanceMode::Crossed);
  EXPECT_EQ(*parse_directional_lane_distance_mode("min"), DirectionalLaneDistanceMode::Minimum);
  // Blanks are not trimmed, and an empty name is refused rather than taken as a default.
  for (const char* bad : {" forward", ""}) {
    EXPECT_EQ(failure_text(parse_directional_lane_distance_mode(bad)),
              invalid("directional lane distance mode must be forward, crossed, or minimum"));
  }
}

TEST(LaneDistance, ModesAndMatrix) {
  // Both lanes join (0,0) and (3,4), so their ends are 5 apart. Crossed compares the start of one
  // lane with the end of the other: a lane against itself gives 1 × 5 + 2 × 5 = 15, and against
  // its reverse 0.
  const DirectedLane lane{0, 0, 3, 4}, reversed{3, 4, 0, 0};
  using M = DirectionalLaneDistanceMode;
  EXPECT_EQ(*directional_lane_distance(lane, lane, M::Forward, 1, 2), 0.0);
  EXPECT_EQ(*directional_lane_distance(lane, lane, M::Crossed, 1, 2), 15.0);
  EXPECT_EQ(*directional_lane_distance(lane, reversed, M::Crossed, 1, 2), 0.0);
  EXPECT_EQ(*directional_lane_distance(lane, reversed, M::Minimum, 1, 2), 0.0);
  EXPECT_EQ(*directional_lane_distance(lane, reversed, M::Forward, 1, 2), 15.0);
  // A zero weight drops the start points, (0,0) and (9,9), from the sum; the ends (3,4) and (3,5)
  // leave 1.
  EXPECT_EQ(*directional_lane_distance(lane, DirectedLane{9, 9, 3, 5}, M::Forward, 0, 1), 1.0);
  const std::string refused = invalid("lane coordinates and endpoint weights must be finite, with non-negative weights");
  EXPECT_EQ(failure_text(directional_lane_distance(lane, lane, M::Forward, -1, 1)), refused);
  EXPECT_EQ(failure_text(directional_lane_distance(lane, DirectedLane{kNaN, 0, 0, 0}, M::Forward, 1, 1)), refused);
  // With no lanes the result is empty before the weights are looked at, so -1 goes unreported
  // here.
  EXPECT_TRUE(build_directional_lane_distance_matrix({}, M::Forward, -1, 1)->empty());

  const std::vector<DirectedLane> lanes{lane, {1, 0, 2, 2}, {5, 5, 0, 1}};
  const auto crossed = build_directional_lane_distance_matrix(lanes, M::Crossed, 1, 3);
  ASSERT_TRUE(crossed);
  // Crossed distances with unequal weights are not symmetric. The endpoint gaps of lanes 0 and 1
  // are √8 and √20, and swapping the lanes swaps which gap gets weight 3, giving about 16.24 one
  // way and 12.96 the other. Mirroring one triangle of the matrix would break this.
  EXPECT_NE((*crossed)[0][1], (*crossed)[1][0]);
  EXPECT_EQ((*crossed)[1][2], *directional_lane_distance(lanes[1], lanes[2], M::Crossed, 1, 3));
  EXPECT_EQ(failure_text(build_directional_lane_distance_matrix(lanes, M::Forward, 1, kNaN)), refused);
}

TEST(DeterministicNeighbors, TiesLimitsAndEmpties) {
  // The first three points all lie at distance 1 from the origin, so the order of equal distances
  // decides the lists below: the lower index comes first.
  const std::vector<PlanePoint> training{{1, 0}, {0, 1}, {-1, 0}, {0, 5}};
  EXPECT_EQ(*deterministic_neighbors(training, std::vector<PlanePoint>{{0, 0}}, 2, std::nullopt), (Lists{{0, 1}}));
  EXPECT_EQ(*deterministic_neighbors(training, std::vector<PlanePoint>{{0, 0}}, 9, "cpu"), (Lists{{0, 1, 2, 3}}));
  // When there is nothing to rank (k of 0, no training points or no targets), the backend name is
  // not examined, and each target still gets its own empty list.
  EXPECT_EQ(*deterministic_neighbors(training, std::vector<PlanePoint>{{0, 0}, {0, 0}}, 0, "bogus"), (Lists{{}, {}}));
  EXPECT_EQ(*deterministic_neighbors({}, std::vector<PlanePoint>{{0, 0}}, 3, "bogus"), (Lists{{}}));
  EXPECT_TRUE(deterministic_neighbors(training, {}, 3, "bogus")->empty());
  // The finiteness check comes before the shortcut for empty input, so a NaN target is refused
  // even with no training points.
  EXPECT_EQ(failure_text(deterministic_neighbors({}, std::vector<PlanePoint>{{kNaN, 0}}, 3, std::nullopt)),
            invalid("neighbor coordinates and targets must be finite"));
  EXPECT_FALSE(deterministic_neighbors(training, std::vector<PlanePoint>{{0, 0}}, 3, "bogus"));
  // A huge k is sized by the training set.
  EXPECT_EQ(deterministic_neighbors(training, std::vector<PlanePoint>{{0, 0}}, SIZE_MAX, "cpu")->front().size(), 4u);
}

TEST(DeterministicNeighbors, AcceleratedPathAgreesAndRefusesOverflow) {
  const auto training = testing::scattered_points(256);
  const auto targets = testing::scattered_points(64);  // 256 × 64 = 16384 pairs
  const auto cpu = deterministic_neighbors(training, targets, 5, "cpu");
  const auto metal = deterministic_neighbors(training, targets, 5, "metal");
  ASSERT_TRUE(cpu && metal);
  std::size_t same = 0;
  for (std::size_t t = 0; t < targets.size(); ++t) same += (*cpu)[t] == (*metal)[t];
  EXPECT_GE(same, targets.size() - 4);  // single-precision rounding may reorder near ties
  auto beyond = targets;
  // 1e39 is finite in 64 bits but above the largest 32-bit float, about 3.4e38, so the accelerated
  // path refuses it while the processor path ranks it.
  beyond[3] = {1e39, 0};
  EXPECT_EQ(failure_text(deterministic_neighbors(training, beyond, 5, "metal")),
            invalid(std::string(kPairwiseDistanceMessage)));
  EXPECT_TRUE(deterministic_neighbors(training, beyond, 5, "cpu"));
  // A target whose squared norm overflows 32 bits beside a near training point keeps their
  // distance, taken in 64 bits; against a point its distance also passes the range, inf − inf.
  auto far_training = training;
  // The squared norm here is 2 × (1.3e19)² = 3.38e38, just inside the 32-bit range. That of the
  // target at 1.5e19 is 4.5e38, outside it, yet their squared separation is only 2 × (2e18)² =
  // 8e36.
  far_training[0] = {1.3e19, 1.3e19};
  auto far_targets = targets;
  far_targets[1] = {1.5e19, 1.5e19};
  const auto near = deterministic_neighbors(far_training, far_targets, 5, "metal");
  ASSERT_TRUE(near);
  EXPECT_EQ((*near)[1], (*deterministic_neighbors(far_training, far_targets, 5, "cpu"))[1]);
  EXPECT_EQ((*near)[1].front(), 0u);
  // Now the squared separation from training point 0 is itself too large for 32 bits, 2 ×
  // (8.7e19)² ≈ 1.5e40, so the whole search is refused.
  far_targets[1] = {1e20, 1e20};
  EXPECT_EQ(failure_text(deterministic_neighbors(far_training, far_targets, 5, "metal")),
            invalid(std::string(kPairwiseDistanceMessage)));
}

}  // namespace
}  // namespace velquarion
