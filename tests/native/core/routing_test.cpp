// Split routing in the three row forms, the fuzzy weights, and tree evaluation.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/tree/evaluation.h"
#include "core/tree/routing.h"
#include "test_support.h"
#include "tree_builders.h"

namespace velquarion {
namespace {

using testing::axis;
using testing::branch;
using testing::fuzzy;
using testing::leaf;
using testing::ok;

// Checks which child a row is sent to, how soft splits share a row between both children, and what
// value a tree then yields. One table of splits and rows drives the dense, matrix and dataset
// forms, so that they are held to the same answers wherever the row can be expressed in them.
// Separate cases cover id lists, signed distances and kernels, on which the soft weights rest. The
// evaluation tests then combine those weights with leaf values, down to very deep trees.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The start lies after the end, so the left side runs across the end of the period: phases 22 to
// 24 and 0 to 2. A value of 46 has phase 46 - 24 = 22 and is still inside.
const Split kPeriodicWrap = PeriodicIntervalSplit{0, 24.0, 22.0, 2.0, true};
const Split kPeriodicPlain = PeriodicIntervalSplit{0, 24.0, 2.0, 22.0, true};
// With a period of 0 there is no phase to compute. The flag is true here, so a finite value going
// right shows that it is not treated as missing.
const Split kPeriodicZero = PeriodicIntervalSplit{0, 0.0, 22.0, 2.0, true};
// The missing flag points left, so an absent id such as 5 going right cannot be confused with a
// missing value.
const Split kIds = SparseSetContainsAnySplit{0, {3, 7}, true};
// The flag points right here, so a left result can only come from finding the id, whatever the
// order of the list.
const Split kIdsUnsorted = SparseSetContainsAnySplit{0, {7, 3}, false};
const Split kIdsWithZero = SparseSetContainsAnySplit{0, {0, 9}, false};
const Split kDiagonal = Diagonal2DSplit{0, 1, 1.0, -1.0, 0.5, true};     // x - y <= 0.5
const Split kGaussian = Gaussian2DSplit{0, 1, 1.0, 1.0, 2.0, false};     // within 2 of (1, 1)

// One split and one dense row with the expected side; `why` is printed when a check fails.
struct RouteCase {
  const char* why;
  Split split;
  std::vector<double> row;
  bool left;
};

// Expected for dense rows and matrix rows alike (except list-valued splits, which a matrix without
// id arrays sends right); dataset rows too when the row fits a dataset (finite values, features
// within the row).
const std::vector<RouteCase>& route_cases() {
  // The table is built once, on the first call, and lives until the program ends, so the returned
  // reference stays valid.
  static const std::vector<RouteCase> cases = {
      {"axis equality goes left", axis(0, 2.0), {2.0}, true},
      {"axis just above", axis(0, 2.0), {2.0000001}, false},
      {"axis NaN by missing_goes_left", axis(0, 2.0, true), {kNan}, true},
      {"axis +inf by missing_goes_left", axis(0, 2.0, false), {kInf}, false},
      {"axis -inf is missing, not small", axis(0, 2.0, false), {-kInf}, false},
      {"axis feature past the width", axis(3, 100.0, false), {1, 2, 3}, false},
      {"axis feature past the width (left)", axis(3, -100.0, true), {1, 2, 3}, true},
      {"periodic wrap 23", kPeriodicWrap, {23}, true},
      {"periodic wrap 0", kPeriodicWrap, {0}, true},
      {"periodic wrap 1.5", kPeriodicWrap, {1.5}, true},
      {"periodic wrap -1 has phase 23", kPeriodicWrap, {-1}, true},
      {"periodic wrap 46 has phase 22", kPeriodicWrap, {46}, true},
      {"periodic wrap 12", kPeriodicWrap, {12}, false},
      {"periodic interval ends are inside (2)", kPeriodicPlain, {2}, true},
      {"periodic interval ends are inside (22)", kPeriodicPlain, {22}, true},
      {"periodic interval outside", kPeriodicPlain, {23}, false},
      {"periodic period 0 sends finite values right", kPeriodicZero, {1}, false},
      {"periodic missing by missing_goes_left", kPeriodicZero, {kNan}, true},
      {"ids hit", kIds, {3.0}, true},
      {"ids hit (last)", kIds, {7.0}, true},
      {"ids fraction", kIds, {3.5}, false},
      {"ids negative", kIds, {-3.0}, false},
      {"ids absent", kIds, {5.0}, false},
      {"ids unsorted still found", kIdsUnsorted, {3.0}, true},
      {"ids -0.0 is 0 (absent)", kIds, {-0.0}, false},
      {"ids -0.0 is 0 (present)", kIdsWithZero, {-0.0}, true},
      {"ids above 2^64", kIdsWithZero, {std::ldexp(1.0, 70)}, false},
      {"ids missing", kIds, {kNan}, true},
      {"diagonal on the line", kDiagonal, {1.5, 1.0}, true},
      {"diagonal beyond", kDiagonal, {2.0, 1.0}, false},
      {"diagonal y missing", kDiagonal, {0.0, kInf}, true},
      {"gaussian on the circle", kGaussian, {3.0, 1.0}, true},
      {"gaussian outside", kGaussian, {3.0, 1.5}, false},
      {"fuzzy routes hard by its base", fuzzy(axis(0, 2.0), 1.0), {2.5}, false},
      {"empty id list by missing_goes_left", SparseListContainsAnySplit{0, {}, true}, {1}, true},
      {"dense rows carry no id lists", SparseListContainsAnySplit{0, {1}, true}, {1}, true},
  };
  return cases;
}

// Tells whether a table row can also be tried as a dataset row, which needs finite values and a
// feature inside the row.
bool fits_dataset(const RouteCase& c) {
  for (double v : c.row) {
    if (!std::isfinite(v)) return false;
  }
  // Only plain axis splits are checked for width, because they are the only ones in the table that
  // point past their row. A new case of another kind that does so would need a check here.
  const auto* a = c.split.get_if<AxisSplit>();
  return a == nullptr || a->feature < c.row.size();
}

TEST(Routing, TableForAllThreeRowForms) {
  const SparseArrays no_sparse;
  for (const RouteCase& c : route_cases()) {
    EXPECT_EQ(split_goes_left_row(c.split, c.row), c.left) << c.why;
    const MatrixRow row = matrix_row(c.row, c.row.size(), 0, no_sparse);
    const auto* list = c.split.get_if<SparseListContainsAnySplit>();
    // The table expects left for such a split on a dense row, by its flag. A matrix row without id
    // arrays goes right despite the flag, so it has its own expectation and skips the shared ones.
    if (list != nullptr && !list->ids.empty()) {
      EXPECT_EQ(split_goes_left_matrix_row(c.split, row), (WeightPair{0, 1})) << "a matrix without id arrays";
      continue;
    }
    // The matrix form returns weights and not a side. Even the fuzzy case of the table must give a
    // whole 1 and 0 here.
    EXPECT_EQ(split_goes_left_matrix_row(c.split, row), (c.left ? WeightPair{1, 0} : WeightPair{0, 1})) << c.why;
    // A list split with no ids gets past the `continue` above, so the second condition is what
    // keeps it out of the dataset comparison.
    if (fits_dataset(c) && !std::holds_alternative<SparseListContainsAnySplit>(c.split.kind)) {
      const Dataset d = ok(matrix_from_values(1, c.row.size(), c.row));
      EXPECT_EQ(split_goes_left(c.split, d, 0), c.left) << c.why;
    }
  }
}

TEST(Routing, ListSetsInDatasetAndMatrixRows) {
  // Row lists: {3, 5}, {}, {9, 4} (the last unsorted in the matrix form).
  Dataset d = ok(matrix_from_rows({{0}, {0}, {0}}));
  d = ok(attach_sparse_set_columns(std::move(d), {SparseSetColumn{{{5, 3}, {}, {9, 4}}}}));
  // Row 1 spans [2, 2) and is empty; row 2 spans [2, 4) and holds 9 and 4.
  const std::vector<std::uint64_t> offsets{0, 2, 2, 4};
  const std::vector<std::uint64_t> ids{3, 5, 9, 4};
  const std::vector<std::span<const std::uint64_t>> offset_lists{offsets};
  const std::vector<std::span<const std::uint64_t>> id_lists{ids};
  const SparseArrays sparse{offset_lists, id_lists};
  const std::vector<double> values{0, 0, 0};
  struct Case {
    Split split;
    std::size_t row;
    bool left;
  };
  const Case cases[] = {
      {SparseListContainsAnySplit{0, {5}, false}, 0, true},
      {SparseListContainsAnySplit{0, {1, 4}, false}, 2, true},   // unsorted row list: scanned
      {SparseListContainsAnySplit{0, {6}, true}, 0, false},
      {SparseListContainsAnySplit{0, {3}, true}, 1, false},      // an empty row list goes right
      {SparseListContainsAnySplit{1, {3}, true}, 0, false},      // no such set-valued feature
      {SparseListContainsAnySplit{0, {}, true}, 1, true},        // empty ids: missing_goes_left
      {fuzzy(SparseListContainsAnySplit{0, {5}, false}, 1.0), 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_goes_left(c.split, d, c.row), c.left);
    // The dataset form answers with a bool and the matrix form with weights, so the expected side
    // is turned into a left weight of 1 or 0.
    EXPECT_EQ(split_goes_left_matrix_row(c.split, matrix_row(values, 1, c.row, sparse)).left, c.left ? 1.0 : 0.0);
  }
  // An offsets array too short for the row routes right.
  const std::vector<std::uint64_t> short_offsets{0, 2};
  const std::vector<std::span<const std::uint64_t>> short_lists{short_offsets};
  const SparseArrays short_sparse{short_lists, id_lists};
  // Row 1 would need the offset at index 2, but the array ends at index 1. The split's flag is
  // true, so going right shows that the flag is not consulted.
  EXPECT_EQ(split_goes_left_matrix_row(SparseListContainsAnySplit{0, {5}, true}, matrix_row(values, 1, 1, short_sparse)),
            (WeightPair{0, 1}));
}

TEST(SignedDistance, PeriodicWrapsAroundTheCircle) {
  struct Case {
    double x;
    double distance;
  };
  // start 22, end 2, period 24: inside within 4 hours around midnight
  const Case cases[] = {{23, -1}, {0, -2}, {22, -0.0}, {2, -0.0}, {12, 10}, {3, 1}, {20.5, 1.5}, {48, -2}};
  for (const auto& c : cases) {
    const auto d = signed_split_distance(kPeriodicWrap, std::vector<double>{c.x});
    ASSERT_TRUE(d.has_value());
    // The size is the distance to the nearer end of the interval, negative inside. For 23 that is
    // 1 hour from 22, so -1; for 20.5 it is 1.5 outside; 48 has phase 0, 2 hours from both ends,
    // so -2.
    EXPECT_EQ(*d, c.distance) << c.x;
    // 0.0 and -0.0 compare equal, so the sign needs its own check. The ends of the interval belong
    // to the inside and must give -0.0.
    EXPECT_EQ(std::signbit(*d), std::signbit(c.distance)) << c.x;
  }
  // A finite value with period 0 yields a distance that is NaN, whereas a missing value or an id
  // split yields no distance at all.
  EXPECT_TRUE(std::isnan(*signed_split_distance(kPeriodicZero, std::vector<double>{1})));
  EXPECT_FALSE(signed_split_distance(kPeriodicZero, std::vector<double>{kNan}).has_value());
  EXPECT_FALSE(signed_split_distance(kIds, std::vector<double>{3}).has_value());
}

TEST(FuzzyWeights, KernelsAndBoundaries) {
  // The threshold is 0, so x is itself the signed distance from the boundary.
  const auto weights = [](FuzzyKernel kernel, double bandwidth, double x) {
    return fuzzy_routing_weights_row(fuzzy(axis(0, 0.0), bandwidth, kernel), std::vector<double>{x});
  };
  for (FuzzyKernel k : {FuzzyKernel::Linear, FuzzyKernel::Gaussian, FuzzyKernel::Exponential, FuzzyKernel::Bisquare,
                        FuzzyKernel::Epanechnikov, FuzzyKernel::Tricube}) {
    EXPECT_EQ(weights(k, 1.0, 0.0), (WeightPair{0.5, 0.5}));  // on the boundary
    EXPECT_EQ(weights(k, 1.0, 1.0), (WeightPair{0, 1}));       // at the bandwidth: hard
    EXPECT_EQ(weights(k, 1.0, -1.0), (WeightPair{1, 0}));
  }
  // The side the row lies on gets 1 - k / 2 and the other k / 2. At half the bandwidth the linear
  // kernel gives k = 0.5, hence 0.75 and 0.25.
  EXPECT_EQ(weights(FuzzyKernel::Linear, 1.0, -0.5), (WeightPair{0.75, 0.25}));
  EXPECT_EQ(weights(FuzzyKernel::Epanechnikov, 2.0, 1.0), (WeightPair{0.375, 0.625}));  // k = 0.75
  // These two kernels do not fall to zero at the edge. Just inside the bandwidth the far side
  // still gets about 0.022 or 0.025, and at the bandwidth it drops to 0 at once.
  EXPECT_NEAR(weights(FuzzyKernel::Gaussian, 1.0, 0.999999).right, 1 - 0.5 * 0.0439369, 1e-6);
  EXPECT_NEAR(weights(FuzzyKernel::Exponential, 1.0, 0.999999).right, 1 - 0.5 * 0.0497871, 1e-6);
  EXPECT_EQ(weights(FuzzyKernel::Linear, 0.0, 0.1), (WeightPair{0, 1}));  // bandwidth 0 routes hard
  EXPECT_EQ(weights(FuzzyKernel::Linear, 1.0, kNan), (WeightPair{0, 1}));  // unmeasurable: missing_goes_left
  const Split ids = fuzzy(kIds, 5.0);
  // An id split has no distance, so even a bandwidth of 5 leaves the routing hard.
  EXPECT_EQ(fuzzy_routing_weights_row(ids, std::vector<double>{3}), (WeightPair{1, 0}));
  // The dataset form measures the distance on the row's values.
  const Dataset d = ok(matrix_from_values(1, 1, {-0.5}));
  EXPECT_EQ(fuzzy_routing_weights(fuzzy(axis(0, 0.0), 1.0), d, 0), (WeightPair{0.75, 0.25}));
}

TEST(Evaluation, FuzzyRowsBlendBothChildren) {
  const Node tree = branch(fuzzy(axis(0, 0.0), 1.0), leaf(10), branch(axis(1, 5.0), leaf(2), leaf(4)));
  EXPECT_EQ(predict_tree_row(tree, std::vector<double>{0.0, 9.0}), 0.5 * 10 + 0.5 * 4);  // the mean
  // At -0.5 the left leaf weighs 0.75 and the right subtree 0.25. The subtree's own split is hard
  // and picks 2, as 0.0 <= 5.0, so the result is 8.
  EXPECT_EQ(predict_tree_row(tree, std::vector<double>{-0.5, 0.0}), 0.25 * 2 + 0.75 * 10);
  EXPECT_EQ(predict_tree_row(tree, std::vector<double>{1.0, 0.0}), 2.0);  // right only
  const Dataset d = ok(matrix_from_rows({{-0.5, 0.0}, {0.0, 9.0}}));
  EXPECT_EQ(evaluate_node(tree, d, 0), 0.25 * 2 + 0.75 * 10);
  const SparseArrays none;
  // Row 1 of the same values is {0.0, 9.0}: half of 10 and half of 4 make 7.
  EXPECT_EQ(predict_tree_matrix_row(tree, matrix_row(d.values(), 2, 1, none)), 7.0);
}

TEST(Evaluation, NestedFuzzySplitsCombineInsideOut) {
  // Every level splits the row evenly: the value is the mean over the levels' leaves.
  Node node = leaf(8);
  // Each pass puts the tree so far under a new even split whose other leaf is 0, halving its
  // value: 8, 4, 2, 1.
  for (int i = 0; i < 3; ++i) node = branch(fuzzy(axis(0, 0.0), 1.0), leaf(0), std::move(node));
  EXPECT_EQ(predict_tree_row(node, std::vector<double>{0.0}), 1.0);  // 8 / 2^3
}

TEST(Evaluation, LinearLeaves) {
  const LinearLeafModel model{1.0, {2.0, 3.0, 100.0}, {0, 2}};  // the third coefficient is ignored
  // Coefficients pair with features by position: 2.0 with feature 0 and 3.0 with feature 2, so the
  // value 50 in between is not used.
  EXPECT_EQ(linear_leaf_output(model, std::vector<double>{1, 50, 10}), 1.0 + 2.0 + 30.0);
  const Node far = LinearLeaf{LinearLeafModel{0.5, {1.0, 1.0}, {0, 5}}, 1, 0};
  // One unreadable feature drops the whole linear part. Feature 0 is present and would add 1.0,
  // yet the result stays at the intercept.
  EXPECT_EQ(predict_tree_row(far, std::vector<double>{1, 2, 3}), 0.5);  // feature 5 past the row: intercept only
}

TEST(Evaluation, DeepTreesDoNotRecurse) {
  // One call frame per level would risk overflowing the stack at this depth, so evaluation has to
  // keep its own record of pending nodes.
  const Tree chain = testing::deep_chain(300000);
  EXPECT_EQ(predict_tree_row(chain.root, std::vector<double>{1.0}), 2.0);
  EXPECT_EQ(predict_tree_row(chain.root, std::vector<double>{-1.0}), 1.0);
  Node soft = leaf(0);
  for (int i = 0; i < 200000; ++i) soft = branch(fuzzy(axis(0, 0.0), 1.0), leaf(2), std::move(soft));
  // Each level averages its leaf with the subtree, giving 0, 1, 1.5, 1.75 and so on towards 2. The
  // power 2^-200000 underflows to 0, so the expected value is exactly 2.0.
  EXPECT_EQ(predict_tree_row(soft, std::vector<double>{0.0}), 2.0 * (1 - std::ldexp(1.0, -200000)));
}

}  // namespace
}  // namespace velquarion
