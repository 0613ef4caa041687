// The tree learner's inner kernels: row partition by bin code, loss gradients, the band memberships
// of the soft-routing screen.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "common/pool.h"
#include "core/tree/builder/kernels.h"
#include "core/tree/routing.h"

namespace velquarion {
namespace {

TEST(RowPartition, ComparesCodesWithTheThresholdAndKeepsOrder) {
  std::vector<std::uint16_t> codes(10, 0);
  codes[5] = 3;
  codes[2] = 7;
  codes[9] = 3;
  // Listed out of order on purpose. Rows 5 and 9 have code 3 and row 2 has code 7, so threshold 3
  // sends 5 and 9 left (a code equal to the threshold goes left) and 2 right.
  const std::vector<RowIndex> rows = {5, 2, 9};
  const RowPartition split = partition_rows_by_bin(rows, codes, 3, false);
  EXPECT_EQ(split.left, (RowList{5, 9}));
  EXPECT_EQ(split.right, (RowList{2}));

  // With kNoBin as the threshold every row goes left, still in the order 5, 2, 9 and not sorted.
  const RowPartition all_left = partition_rows_by_bin(rows, codes, kNoBin, false);
  EXPECT_EQ(all_left.left, RowList(rows.begin(), rows.end()));
  EXPECT_TRUE(all_left.right.empty());

  const RowPartition empty = partition_rows_by_bin({}, codes, 3, true);
  EXPECT_TRUE(empty.left.empty() && empty.right.empty());
}

TEST(RowPartition, ParallelPiecesJoinToTheSequentialPartition) {
  const std::size_t n = 100000;
  std::vector<std::uint16_t> codes(n);
  // Scatters codes over 0..96, so both sides of threshold 40 are well mixed along the list and
  // every code also fits in one byte for the narrow copies below.
  for (std::size_t i = 0; i < n; ++i) codes[i] = static_cast<std::uint16_t>((i * 7919) % 97);
  std::vector<RowIndex> rows;
  // Visits 0, 1, 3, 4, 6, 7 and so on, skipping every row with i % 3 == 2. The gaps catch code
  // that confuses a position in the list with a row number.
  for (std::size_t i = 0; i < n; i += 1 + i % 3) rows.push_back(static_cast<RowIndex>(i));
  const RowPartition sequential = partition_rows_by_bin(rows, codes, 40, false);
  RowList left;
  RowList right;
  // An independent partition in plain code. It anchors the sequential result, which then serves as
  // the reference for every parallel run.
  for (const RowIndex row : rows) (codes[row] <= 40 ? left : right).push_back(row);
  EXPECT_EQ(sequential.left, left);
  EXPECT_EQ(sequential.right, right);
  // The same codes one byte each, and as the middle column of a row-major matrix of either width.
  const std::vector<std::uint8_t> narrow(codes.begin(), codes.end());
  // The outer columns hold filler, 255 in the narrow matrix, which is above threshold 40. A wrong
  // offset or stride would pick it up and change the split.
  std::vector<std::uint16_t> matrix(3 * n, kNoBin);
  std::vector<std::uint8_t> narrow_matrix(3 * n, 255);
  for (std::size_t i = 0; i < n; ++i) {
    matrix[3 * i + 1] = codes[i];
    narrow_matrix[3 * i + 1] = narrow[i];
  }
  // All four views describe the same codes. The matrix views start at element 1 and step by 3, so
  // row i is read from 3 * i + 1.
  const struct {
    const char* form;
    FeatureCodes codes;
  } forms[] = {{"column", codes},
               {"one-byte column", narrow},
               {"matrix column", FeatureCodes(matrix.data() + 1, n, 3)},
               {"one-byte matrix column", FeatureCodes(narrow_matrix.data() + 1, n, 3)}};
  for (const auto& [form, view] : forms) {
    // The result may not depend on the thread count, so a single thread is held to the same lists,
    // order included, as three or eight.
    for (std::size_t threads : {1, 3, 8}) {
      ThreadPool pool(threads);
      const RowPartition parallel = pool.install([&] { return partition_rows_by_bin(rows, view, 40, true); });
      EXPECT_EQ(parallel.left, sequential.left) << form << ", " << threads;
      EXPECT_EQ(parallel.right, sequential.right) << form << ", " << threads;
      // A known left count takes the one-pass path wherever the list is one piece.
      const RowPartition counted = pool.install(
          [&] { return partition_rows_by_bin(rows, view, 40, true, nullptr, sequential.left.size()); });
      EXPECT_EQ(counted.left, sequential.left) << form << ", " << threads;
      EXPECT_EQ(counted.right, sequential.right) << form << ", " << threads;
    }
  }
}

TEST(RowPartition, KnownLeftCountSplitsInOnePassAndChecksIt) {
  std::vector<std::uint16_t> codes = {0, 5, 1, 6, 2, 7, 3};
  const std::vector<RowIndex> rows = {0, 1, 2, 3, 4, 5, 6};
  // The left side gets one row at threshold 0, four at 3, six at 6 and all seven at kNoBin, which
  // covers a full left side with an empty right one.
  for (std::uint16_t threshold : {std::uint16_t{0}, std::uint16_t{3}, std::uint16_t{6}, kNoBin}) {
    const RowPartition plain = partition_rows_by_bin(rows, codes, threshold, false);
    // The count from the plain call is exact, which the counted form requires: a wrong one throws,
    // as checked below.
    const RowPartition counted = partition_rows_by_bin(rows, codes, threshold, false, nullptr, plain.left.size());
    EXPECT_EQ(counted.left, plain.left) << threshold;
    EXPECT_EQ(counted.right, plain.right) << threshold;
  }
  // Codes 0..3 go left at threshold 3: four rows, not three.
  EXPECT_THROW(partition_rows_by_bin(rows, codes, 3, false, nullptr, 3), Fault);
  // A count that is too high is refused just like one that is too low.
  EXPECT_THROW(partition_rows_by_bin(rows, codes, 3, false, nullptr, 5), Fault);
}

TEST(LossGradient, PseudoResidualPerLoss) {
  struct Case {
    LossConfig loss;
    double y, p, expected;
  };
  // Expected values are matched exactly. Huber with limit 1 cuts the residual 4 - 1 = 3 down to 1
  // but keeps 0.75 - 1 = -0.25. The low quantile cases are spelled 0.9 - 1.0 because that
  // subtraction does not give the same double as the literal -0.1.
  const Case cases[] = {
      {L2Loss{}, 3.0, 1.0, 2.0},
      {L1Loss{}, 3.0, 1.0, 2.0},  // y − p, not its sign
      {LogL2LossConfig{1.0}, 0.5, 1.0, -0.5},
      {HuberLossConfig{1.0}, 4.0, 1.0, 1.0},
      {HuberLossConfig{1.0}, 0.75, 1.0, -0.25},
      {QuantileLossConfig{0.9}, 2.0, 1.0, 0.9},
      {QuantileLossConfig{0.9}, 1.0, 1.0, 0.9 - 1.0},  // a tie counts as below
      {QuantileLossConfig{0.9}, 0.0, 1.0, 0.9 - 1.0},
  };
  for (const Case& c : cases) {
    // NaN equals nothing, itself included, so a kernel that never wrote its output would fail the
    // comparison.
    double out = std::nan("");
    const double y = c.y, p = c.p;
    loss_gradient_chunk({&out, 1}, {&y, 1}, {&p, 1}, c.loss);
    EXPECT_EQ(out, c.expected) << loss_variant_name(c.loss) << " y=" << c.y;
  }
}

TEST(LossGradient, WritesOnlyTheRowsPresentInEveryList) {
  // The three lists have lengths 5, 4 and 3. Only the first three rows exist in all of them, so
  // the last two slots must keep the marker -7.
  std::vector<double> out(5, -7.0);
  const std::vector<double> targets = {1, 2, 3, 4};
  const std::vector<double> predictions = {0, 0, 0};
  loss_gradient(out, targets, predictions, L2Loss{});
  EXPECT_EQ(out, (std::vector<double>{1, 2, 3, -7, -7}));
}

// The screen's bounds take the band shares to lie within kBandShareError of routing's, over the
// whole band of every bandwidth, the edges, the threshold itself and both signs included.
TEST(BandShare, StaysWithinItsErrorOfRouting) {
  for (FuzzyKernel kernel : {FuzzyKernel::Gaussian, FuzzyKernel::Exponential}) {
    for (double bandwidth : {1e-9, 0.2, 0.3, 7.0, 1e6}) {
      const double inverse = 1.0 / bandwidth;
      double worst = 0.0;
      constexpr int kSteps = 200000;
      for (int i = -kSteps; i <= kSteps; ++i) {
        double d = bandwidth * static_cast<double>(i) / kSteps;
        // Both ends are moved one representable step towards zero, which keeps d strictly inside
        // the band. The middle step, i = 0, lands exactly on the threshold.
        if (i == -kSteps) d = std::nextafter(-bandwidth, 0.0);
        if (i == kSteps) d = std::nextafter(bandwidth, 0.0);
        const double expected = soft_weights_at(bandwidth, kernel, d).left;
        // The kernel is a template argument of band_left_share, so the loop's runtime value has to
        // be turned into one of two instantiations here.
        const double share = kernel == FuzzyKernel::Gaussian ? band_left_share<FuzzyKernel::Gaussian>(d, inverse)
                                                             : band_left_share<FuzzyKernel::Exponential>(d, inverse);
        worst = std::max(worst, std::fabs(share - expected));
      }
      EXPECT_LE(worst, kBandShareError) << static_cast<int>(kernel) << " bandwidth " << bandwidth;
      // Far inside the allowance, which holds whatever the compiler contracts or reorders.
      EXPECT_LE(worst, kBandShareError / 8) << static_cast<int>(kernel) << " bandwidth " << bandwidth;
    }
  }
}

}  // namespace
}  // namespace velquarion
