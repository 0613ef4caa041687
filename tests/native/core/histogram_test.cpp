// Binning of features and the node histograms of the histogram split search.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/data/dataset.h"
#include "core/tree/builder/binning.h"
#include "core/tree/builder/kernels.h"
#include "test_support.h"

namespace velquarion {
namespace {

using ::velquarion::testing::ok;

std::vector<double> repeat(std::initializer_list<std::pair<double, int>> runs) {
  std::vector<double> out;
  for (auto [value, count] : runs) out.insert(out.end(), count, value);
  return out;
}

TEST(BinEdges, TableOfCases) {
  std::vector<double> zero_to_99(100);
  for (int i = 0; i < 100; ++i) zero_to_99[i] = i;
  struct Case {
    const char* why;
    std::vector<double> values;
    std::size_t max_bins;
    std::vector<double> edges;
  };
  const Case cases[] = {
      {"midpoints when few distinct values", {3, 1}, 16, {2.0}},
      {"integer values get uniform edges", zero_to_99, 10,
       {9.9, 19.8, 29.7, 39.6, 49.5, 59.4, 69.3, 79.2, 89.10000000000001}},
      {"quantile edge", repeat({{0.5, 6}, {1.5, 1}, {2.5, 1}}), 2, {1.0}},
      {"quantile position runs into the final run", repeat({{0.5, 1}, {1.5, 1}, {2.5, 6}}), 2, {}},
      {"no more distinct values than bins", repeat({{0.5, 1}, {1.5, 1}, {2.5, 6}}), 3, {1.0, 2.0}},
      {"a repeated quantile edge is not appended", repeat({{0.5, 1}, {1.5, 1}, {2.5, 6}, {3.5, 1}}), 3, {3.0}},
      {"quantile edges", {0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5}, 4, {2.0, 4.0, 6.0}},
      {"a constant column has no edge", {4, 4, 4}, 8, {}},
      {"fewer than two values", {4}, 8, {}},
      {"fewer than two bins", {1, 2}, 1, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(compute_bin_edges(c.values, c.max_bins), c.edges) << c.why;
}

TEST(BinEdges, RepeatedValuesGetUniformEdges) {
  // 1000 non-integer values over 50 distinct ones: 1000 ≥ 10 × 50.
  std::vector<double> values;
  for (int i = 0; i < 1000; ++i) values.push_back(0.5 + i % 50);
  const std::vector<double> edges = compute_bin_edges(values, 20);
  ASSERT_EQ(edges.size(), 19u);
  const double step = 20.0 / 49.0;
  for (std::size_t k = 1; k < 20; ++k) EXPECT_EQ(edges[k - 1], 0.5 + static_cast<double>(k) / step);
}

TEST(BinEdges, NeighbouringFloatsKeepSeparateBins) {
  // Their midpoint rounds onto the upper value; the edge must stay below it, or the two values
  // would share a bin while a split between them was proposed.
  const double a = 1.0;
  const double b = std::nextafter(1.0, 2.0);
  const std::vector<double> edges = compute_bin_edges({a, b}, 4);
  ASSERT_EQ(edges.size(), 1u);
  EXPECT_GE(edges[0], a);
  EXPECT_LT(edges[0], b);
  // Huge values must not give an infinite edge.
  const std::vector<double> huge = compute_bin_edges({1e308, 1.7e308}, 4);
  ASSERT_EQ(huge.size(), 1u);
  EXPECT_TRUE(std::isfinite(huge[0]));
  EXPECT_LT(huge[0], 1.7e308);
}

TEST(BinFeature, CodesCountTheEdgesBelowAndSkipUnbinnableColumns) {
  const Dataset dataset = ok(matrix_from_rows({{1.0, 5.0, 0.0}, {3.0, 5.0, 1.0}, {2.0, 5.0, 2.0}}));
  const auto bins = bin_feature(dataset, 0, 16);
  ASSERT_TRUE(bins.has_value());
  EXPECT_EQ(bins->edges, (std::vector<double>{1.5, 2.5}));
  EXPECT_EQ(bins->codes, (std::vector<std::uint16_t>{0, 2, 1}));
  EXPECT_EQ(bins->bin_count, 3u);
  EXPECT_FALSE(bin_feature(dataset, 1, 16).has_value()) << "constant column";

  // A value equal to an edge falls in the lower bin.
  const Dataset two = ok(matrix_from_rows({{1.0}, {3.0}, {2.0}, {1.0}, {3.0}}));
  const auto coarse = bin_feature(two, 0, 2);
  ASSERT_TRUE(coarse.has_value());
  EXPECT_EQ(coarse->edges, (std::vector<double>{2.0}));
  EXPECT_EQ(coarse->codes, (std::vector<std::uint16_t>{0, 1, 0, 0, 1}));
}

}  // namespace
}  // namespace velquarion
