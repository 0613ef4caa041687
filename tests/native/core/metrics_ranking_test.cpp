// NDCG, MAP and MRR per query group: the worked example, ties, groups without relevance, checks.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/metrics/ranking.h"

namespace velquarion {
namespace {

// Checks the ranking metrics against values worked out by hand, then their refusals. Expected
// numbers are written as the sums they come from, so a changed discount, gain or averaging rule
// shows up directly. The refusal table breaks several rules at once where the order of checks
// matters.
TEST(RankingMetrics, WorkedExampleAndEdgeGroups) {
  const std::vector<double> targets = {3.0, 2.0, 0.0};
  const std::vector<double> scores = {0.1, 0.2, 0.3};
  const std::vector<std::uint64_t> one_group = {3};
  const auto m = ranking_metrics(targets, scores, one_group).value();
  const double l3 = std::log2(3.0);
  // Scores rank the rows in reverse, so the gains 2^target − 1 appear as 0, 3, 7 over the
  // discounts 1, log2(3), 2. The ideal order 7, 3, 0 is the divisor.
  EXPECT_NEAR(m.ndcg, (0.0 / 1 + 3.0 / l3 + 7.0 / 2) / (7.0 / 1 + 3.0 / l3 + 0.0 / 2), 1e-15);
  // Relevant rows stand at positions 2 and 3, with precisions 1/2 and 2/3 there.
  EXPECT_NEAR(m.map, (1.0 / 2 + 2.0 / 3) / 2, 1e-15);
  EXPECT_EQ(m.mrr, 0.5);

  // A group without relevance counts 0 in every mean; a single relevant row counts 1.
  const std::vector<double> t2 = {0.0, -1.0, 2.0};
  const std::vector<double> s2 = {0.3, 0.1, 0.0};
  const std::vector<std::uint64_t> groups = {2, 1};
  // The first group scores 0 and the second 1, and groups weigh equally whatever their size, so
  // each mean is 0.5.
  EXPECT_EQ(ranking_metrics(t2, s2, groups).value(), (RankingMetrics{0.5, 0.5, 0.5}));

  const std::vector<double> tied = {0.5, 0.5};
  const std::vector<std::uint64_t> pair = {2};
  EXPECT_EQ(ranking_metrics(std::vector<double>{0.0, 1.0}, tied, pair)->mrr, 0.5) << "ties keep row order";
  EXPECT_EQ(ranking_metrics(std::vector<double>{1.0, 0.0}, tied, pair)->mrr, 1.0);
  // 0.5 is relevant, with a gain below 1.
  const auto half = ranking_metrics(std::vector<double>{0.0, 0.5}, std::vector<double>{1.0, 0.0}, pair).value();
  // Any target above 0 is relevant. The gain of about 0.41 cancels in the NDCG, leaving the
  // discount of position 2.
  EXPECT_EQ(half.map, 0.5);
  EXPECT_NEAR(half.ndcg, 1.0 / std::log2(3.0), 1e-15);
}

TEST(RankingMetrics, ChecksInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> two = {1.0, 0.0};
  struct Case {
    const char* why;
    std::vector<double> targets, scores;
    std::vector<std::uint64_t> groups;
    const char* message;
  };
  // In the last row the sizes would wrap to exactly 2, the true row count, so a plain 64-bit sum
  // would accept them.
  const std::vector<Case> cases = {
      {"no targets", {}, {}, {}, "ranking targets must not be empty"},
      {"target before scores", {nan}, {}, {}, "ranking targets must be finite"},
      {"gain overflow", {1024.0}, {0.0}, {1}, "ranking targets must be below 1024 (the gain 2^target - 1 overflows)"},
      {"score count", two, {0.0}, {2}, "ranking scores length must match target length"},
      {"score value", two, {0.0, nan}, {2}, "ranking scores must be finite"},
      {"no groups", two, two, {}, "ranking groups must not be empty"},
      {"zero group", two, two, {2, 0}, "ranking group sizes must be positive"},
      {"sum", two, two, {1, 2}, "ranking group sizes sum to 3, but there are 2 rows"},
      {"sum without wrap-around", two, two, {std::numeric_limits<std::uint64_t>::max(), 3},
       "ranking group sizes sum to 18446744073709551618, but there are 2 rows"},
  };
  for (const Case& c : cases) {
    const auto result = ranking_metrics(c.targets, c.scores, c.groups);
    // The assertion must stop the test here, because the next line reads an error that an accepted
    // input does not have.
    ASSERT_FALSE(result.has_value()) << c.why;
    EXPECT_EQ(result.error().message(), c.message) << c.why;
  }
}

}  // namespace
}  // namespace velquarion
