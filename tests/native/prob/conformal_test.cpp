// Conformal residual quantiles and the calibration report: the worked values, the checks in order,
// the nearest variant's ties, thread counts and 32-bit distances, and the JSON texts.
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "accelerator/dense_operations.h"
#include "prob/conformal.h"
#include "support.h"

namespace velquarion::testing {
namespace {

using namespace velquarion::prob;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// In order: where training ends, where calibration starts and ends, and where the test rows start.
// Touching bounds such as 5 and 5 or 9 and 9 are allowed. The four calibration rows implied here
// are not compared with the number of residuals, so inputs of other lengths can share these
// windows.
const ConformalWindows kWindows{5, 5, 9, 9};

// Residuals |actual − 0| = the values given.
double split(std::vector<double> residuals, double alpha) {
  // With predictions of zero, non-negative inputs are their own absolute residuals.
  const std::vector<double> zeros(residuals.size(), 0.0);
  return *split_conformal_residual_quantile(residuals, zeros, alpha, kWindows);
}

TEST(Conformal, RankRule) {
  // The rank is (n + 1)(1 − alpha) rounded up and capped at n. Here 5 × 0.5 = 2.5 becomes rank 3,
  // so the result is 3.
  EXPECT_EQ(split({1, 2, 3, 4}, 0.5), 3.0);
  EXPECT_EQ(split({3, 1, 2}, 0.1), 3.0);
  // 5 × 0.99 = 4.95 rounds up to rank 5, past the four residuals, and the cap gives the largest.
  EXPECT_EQ(split({1, 2, 3, 4}, 0.01), 4.0);
  // 5 × 0.01 = 0.05 rounds up to rank 1, the smallest; the input order does not matter.
  EXPECT_EQ(split({4, 3, 2, 1}, 0.99), 1.0);
  const std::vector<double> a{1, 2, 3}, p{0, 0, 0}, w{1, 1, 2};
  // The weights sum to 4, so half the weight is 2. Running through the sorted residuals the weight
  // is 1 and then 2, which is reached at residual 2.
  EXPECT_EQ(*weighted_conformal_residual_quantile(a, p, w, 0.5, kWindows), 2.0);
  const std::vector<double> four{1, 2, 3, 4}, zeros4(4, 0.0), ones4(4, 1.0);
  // Equal weights do not reproduce the unweighted rule: this one has no added 1 in the count, so
  // the same four residuals give 2 here and 3 above.
  EXPECT_EQ(*weighted_conformal_residual_quantile(four, zeros4, ones4, 0.5, kWindows), 2.0);
}

TEST(Conformal, GroupsAndCutoffs) {
  const std::vector<double> a{5, 1, 7}, p{0, 0, 0};
  const std::vector<std::string> groups{"b", "a", "b"};
  const auto map = *group_conformal_residual_quantiles(a, p, groups, 0.5, kWindows);
  // Group b holds 5 and 7, and 3 × 0.5 rounds up to rank 2, giving 7. Group a has one residual,
  // which is its quantile. Keys come out sorted although b appears first in the input.
  EXPECT_EQ(group_quantiles_json(map), R"({"a":1.0,"b":7.0})");
  const std::vector<double> r{1, 4, 2, 3}, z(4, 0.0);
  // Cutoffs need not rise; each yields one quantile from the history before it.
  const std::vector<std::uint64_t> cutoffs{3, 2};
  EXPECT_EQ(*rolling_origin_conformal_residual_quantiles(r, z, cutoffs, 0.1), (std::vector<double>{4, 4}));
  // A cutoff of 1 counts as an empty calibration split, and 5 lies past the four residuals. Either
  // one fails the whole call.
  const std::vector<std::uint64_t> one{1}, past{5};
  EXPECT_EQ(error_of(rolling_origin_conformal_residual_quantiles(r, z, one, 0.1)),
            "calibration split must contain at least one row");
  EXPECT_EQ(error_of(rolling_origin_conformal_residual_quantiles(r, z, past, 0.1)),
            "each cutoff must be inside the calibration history");
}

TEST(Conformal, ChecksInOrder) {
  // Several cases break more than one rule to fix the order. An alpha of 2 goes unreported while
  // the windows are wrong, a NaN value goes unreported while alpha is wrong, and a NaN is reported
  // ahead of a length mismatch.
  const std::vector<double> one{1.0}, two{1.0, 2.0}, nan{kNaN}, zero{0.0};
  const std::vector<std::string> no_groups;
  const std::vector<std::uint64_t> no_cutoffs;
  // The request is valid apart from its backend name. Cases after the name check copy it, clear
  // the backend and break one field, so they do not affect each other.
  NearestConformalRequest nearest{one, one, one, one, one, one, 1, 0.5, kWindows, std::string("quantum")};
  const std::vector<std::pair<std::function<std::string()>, std::string>> cases = {
      {[&] { return error_of(split_conformal_residual_quantile(one, one, 2.0, {0, 0, 5, 5})); },
       "training split must contain at least one row"},
      {[&] { return error_of(split_conformal_residual_quantile(one, one, 2.0, {5, 4, 5, 5})); },
       "training rows must end before calibration rows start"},
      {[&] { return error_of(split_conformal_residual_quantile(one, one, 2.0, {5, 5, 5, 9})); },
       "calibration split must contain at least one row"},
      {[&] { return error_of(split_conformal_residual_quantile(one, one, 2.0, {5, 5, 9, 8})); },
       "calibration rows must end before test rows start"},
      {[&] { return error_of(split_conformal_residual_quantile(nan, one, 1.0, kWindows)); },
       "alpha must be finite and in (0, 1)"},
      {[&] { return error_of(split_conformal_residual_quantile(nan, two, 0.5, kWindows)); },
       "actual must contain only finite values"},
      {[&] { return error_of(weighted_conformal_residual_quantile(one, one, two, 0.5, kWindows)); },
       "actual and weights must have the same length"},
      {[&] { return error_of(weighted_conformal_residual_quantile(one, one, zero, 0.5, kWindows)); },
       "weights must be positive"},
      {[&] { return error_of(group_conformal_residual_quantiles(one, one, no_groups, 0.5, kWindows)); },
       "groups length must match actual length"},
      {[&] { return error_of(rolling_origin_conformal_residual_quantiles(one, one, no_cutoffs, 0.5)); },
       "cutoffs must contain at least one cutoff"},
      {[&] { return error_of(nearest_conformal_residual_quantiles(nearest)); },
       "unknown compute backend \"quantum\"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"},
      {[&] {
         auto q = nearest;
         q.backend.reset();
         q.calibration_y = two;
         return error_of(nearest_conformal_residual_quantiles(q));
       },
       "calibration_x and calibration_y must have the same length"},
      {[&] {
         auto q = nearest;
         q.backend.reset();
         // The two coordinate lists agree with each other here, so the first length check passes
         // and the comparison with actual is what fails.
         q.calibration_x = q.calibration_y = two;
         return error_of(nearest_conformal_residual_quantiles(q));
       },
       "calibration_x and actual must have the same length"},
      {[&] {
         auto q = nearest;
         q.backend.reset();
         q.query_x = {};
         return error_of(nearest_conformal_residual_quantiles(q));
       },
       "query_x and query_y must have the same length"},
      {[&] {
         auto q = nearest;
         q.backend.reset();
         q.neighbor_count = 0;
         return error_of(nearest_conformal_residual_quantiles(q));
       },
       "neighbor_count must be positive"},
      {[&] { return error_of(conformal_quantile({}, 0.5)); }, "residuals must contain at least one value"},
  };
  // The calls are stored as functions and run here, so each message is compared in the order of
  // the list.
  for (const auto& [call, message] : cases) EXPECT_EQ(call(), message);
}

TEST(Conformal, NearestTiesAndCounts) {
  // Points 0 and 1 lie at the same distance from the query: the earlier one is nearer.
  NearestConformalRequest q{{5, 9, 1}, {0, 0, 0}, {1, -1, 10}, {0, 0, 0}, {0}, {0}, 1, 0.5, kWindows, std::nullopt};
  // With one neighbour the quantile is that neighbour's residual: 5 from point 0, where picking
  // the tied point 1 would give 9.
  EXPECT_EQ(*nearest_conformal_residual_quantiles(q), (std::vector<double>{5}));
  q.neighbor_count = 1000;  // more than the calibration points: all of them
  // Alpha has to change for the count to show. Over all three residuals 1, 5 and 9, an alpha of
  // 0.5 gives rank 2 and again 5, while 0.1 gives the capped rank 3 and so 9.
  q.alpha = 0.1;
  EXPECT_EQ(*nearest_conformal_residual_quantiles(q), (std::vector<double>{9}));
}

NearestConformalRequest grid_request(std::size_t points, std::size_t queries) {
  NearestConformalRequest q;
  for (std::size_t i = 0; i < points; ++i) {
    // Points lie on a grid with 40 to a row and a spacing of 3, so 400 points fill ten rows.
    q.calibration_x.push_back(static_cast<double>(i % 40) * 3.0);
    q.calibration_y.push_back(static_cast<double>(i / 40) * 3.0);
    q.actual.push_back(std::sin(static_cast<double>(i)) * 5.0);
    q.prediction.push_back(0.0);
  }
  for (std::size_t j = 0; j < queries; ++j) {
    q.query_x.push_back(static_cast<double>(j % 13) * 7.1 + 0.3);
    q.query_y.push_back(static_cast<double>(j % 17) * 4.9 + 0.2);
  }
  // With seven neighbours and alpha 0.2, 8 × 0.8 = 6.4 rounds up to rank 7, the largest residual
  // of the seven. The result thus depends on which points are chosen and not on their order.
  q.neighbor_count = 7;
  q.alpha = 0.2;
  q.windows = kWindows;
  return q;
}

TEST(Conformal, NearestOnThreadsAndOnTheSoftwareBackend) {
  NearestConformalRequest q = grid_request(400, 60);
  const auto one = on_threads(1, [&] { return *nearest_conformal_residual_quantiles(q); });
  const auto eight = on_threads(8, [&] { return *nearest_conformal_residual_quantiles(q); });
  EXPECT_EQ(one, eight);
  q.backend = "metal";  // 400 × 60 points past the threshold: 32-bit distances, well separated here
  // The distances serve only to choose neighbours; the quantile comes from the residuals, so the
  // results can be compared exactly once both backends pick the same points.
  EXPECT_EQ(*nearest_conformal_residual_quantiles(q), one);
}

TEST(Conformal, NearestRefusesNaNDistances) {
  NearestConformalRequest q = grid_request(400, 60);
  q.backend = "metal";
  // Finite in 32 bits, but the query's squared norm and the cross term overflow with opposite
  // signs: a near pair keeps its distance, taken in 64 bits, so the query ranks as on the CPU.
  q.query_x[3] = q.query_y[3] = 1.5e19;
  // The query's squared norm is 2 × 2.25e38 = 4.5e38, above the 32-bit limit of about 3.4e38, and
  // the cross term is −4.5e38. The points differ only in y, so the true squared distance is
  // 2.25e38 and still fits.
  q.calibration_x[0] = 1.5e19;
  const auto device = nearest_conformal_residual_quantiles(q);
  q.backend = "cpu";
  EXPECT_EQ(device, nearest_conformal_residual_quantiles(q));
  // A pair whose distance passes the range too is inf − inf, refused rather than ranked.
  q.backend = "metal";
  // At 1e20 one squared coordinate is already 1e40, so the distance itself no longer fits in 32
  // bits and falling back on it cannot help.
  q.query_x[3] = q.query_y[3] = 1e20;
  EXPECT_EQ(error_of(nearest_conformal_residual_quantiles(q)), kPairwiseDistanceMessage);
}

TEST(CalibrationReport, JsonAndChecks) {
  const std::vector<double> actual{1, 5, 2, 3}, lower{0, 0, 2, 0}, upper{2, 4, 4, 9};
  const std::vector<std::uint64_t> horizons{10, 2, 10, 2};
  const std::vector<std::string> blocks{"north", "north", "south", "north"};
  // Horizon 10 covers rows 0 and 2; the value 2 equals its lower bound and counts as covered.
  // Horizon 2 covers rows 1 and 3, where 5 lies above its upper bound of 4, so coverage is 0.5 and
  // the mean width (4 + 9) / 2 = 6.5. Horizons are sorted as numbers, which puts 2 before 10.
  const auto report = *benchmark_calibration_report_fields(actual, lower, upper, horizons, blocks, std::nullopt);
  EXPECT_EQ(benchmark_calibration_report_json(report),
            R"({"coverage_by_horizon":{"2":0.5,"10":1.0},"coverage_by_spatial_block":{"north":0.6666666666666666,)"
            R"("south":1.0},"width_by_horizon":{"2":6.5,"10":2.0},"residual_morans_i_after_calibration":null})");
  // Horizons and blocks are both too short in the first call, so its message shows that horizons
  // are checked first.
  const std::vector<std::uint64_t> short_horizons{1};
  const std::vector<std::string> short_blocks{"a"};
  EXPECT_EQ(error_of(benchmark_calibration_report_fields(actual, lower, upper, short_horizons, short_blocks, 0.1)),
            "horizons length must match actual length");
  EXPECT_EQ(error_of(benchmark_calibration_report_fields(actual, lower, upper, horizons, short_blocks, 0.1)),
            "spatial_blocks length must match actual length");
  EXPECT_EQ(error_of(benchmark_calibration_report_fields(actual, lower, upper, horizons, blocks, kNaN)),
            "residual_morans_i_after_calibration must be finite when provided");
  // Only row 2 is crossed, with a lower bound of 5 above its upper bound of 4.
  const std::vector<double> crossed{0, 0, 5, 0};
  EXPECT_EQ(error_of(benchmark_calibration_report_fields(actual, crossed, upper, horizons, blocks, 0.1)),
            "lower bounds must be less than or equal to upper bounds");
  const std::vector<double> one{1.0};
  const std::vector<std::uint64_t> h1{1};
  EXPECT_EQ(benchmark_calibration_report_json(*benchmark_calibration_report_fields(one, one, one, h1, short_blocks, -0.25)),
            R"({"coverage_by_horizon":{"1":1.0},"coverage_by_spatial_block":{"a":1.0},"width_by_horizon":{"1":0.0},)"
            R"("residual_morans_i_after_calibration":-0.25})");
}

}  // namespace
}  // namespace velquarion::testing
