// Leaf values, node losses, the leaf constraints on candidate splits, linear leaves, and the
// weighted-quantile and graph-penalty services they rest on.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/data/dataset.h"
#include "core/graph_regularization/graph_split_regularizer.h"
#include "core/numeric/quantile.h"
#include "core/tree/builder/gain.h"
#include "core/tree/builder/leaf_constraints.h"
#include "core/tree/builder/linear_leaf.h"
#include "core/tree/builder/robust_screen.h"
#include "test_support.h"

namespace velquarion {
namespace {

using ::velquarion::testing::error_of;
using ::velquarion::testing::ok;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Serves as a non-finite weight or target in the rejection cases and as the open end of the value
// bounds in MakeLeafTest.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The identity row list 0..n-1, so a position in the list and a dataset row id are the same number
// in the tests that use it.
std::vector<RowIndex> all_rows(std::size_t n) {
  std::vector<RowIndex> rows(n);
  for (std::size_t i = 0; i < n; ++i) rows[i] = static_cast<RowIndex>(i);
  return rows;
}

// Each expected value follows from one rule: drop unusable pairs, sort by value, and return the
// first value whose running weight reaches alpha times the total weight. The comparison is exact,
// so the cases use EXPECT_EQ.
TEST(WeightedQuantile, TableOfCases) {
  struct Case {
    const char* why;
    std::vector<double> values, weights;
    double alpha, expected;
  };
  // For the skewed median the total weight is 12 and the target 6; the running sums 1, 2, 12 first
  // reach it at value 3. At level 0.9 over four unit weights the target is 3.6, which only the
  // fourth value reaches. A NaN level makes every comparison false, so the search falls through to
  // the last value as given, 2, and not to the largest, 3.
  const Case cases[] = {
      {"median of three", {10, 1, 2}, {1, 1, 1}, 0.5, 2},
      {"high level reaches the largest", {1, 2, 3, 4}, {1, 1, 1, 1}, 0.9, 4},
      {"level 1 reaches the last value", {0.1, 0.2, 0.7}, {0.1, 0.2, 0.3}, 1.0, 0.7},
      {"level below 0 is clamped", {3, 1, 2}, {1, 1, 1}, -5, 1},
      {"weights skew the median", {1, 2, 3}, {1, 1, 10}, 0.5, 3},
      {"zero, negative and non-finite pairs are dropped", {1, 100, kNaN, 5, 7}, {1, 0, 1, -1, kInf}, 0.5, 1},
      {"pairs up to the shorter list", {1, 2, 3}, {1, 1}, 1.0, 2},
      {"no pair left gives 0", {4, 5}, {0, 0}, 0.5, 0},
      {"no values gives 0", {}, {}, 0.5, 0},
      {"NaN level returns the last given value", {3, 1, 2}, {1, 1, 1}, kNaN, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(weighted_quantile(c.values, c.weights, c.alpha), c.expected) << c.why;
}

// Both functions return a summed loss around the quantile, despite "leaf_value" in their names.
// Row 3 holds the largest target and weight but is missing from `rows`, so a result that took it
// in would differ clearly.
TEST(WeightedQuantile, LeafLossesAroundTheQuantile) {
  const std::vector<double> y = {1, 2, 10, 50};
  const std::vector<double> w = {1, 1, 1, 5};
  const std::vector<RowIndex> rows = {0, 1, 2};
  // The median of {1, 2, 10} is 2, and the absolute distances to it are 1, 0 and 8.
  EXPECT_EQ(median_leaf_value(y, w, rows), 1.0 + 0.0 + 8.0);
  // Quantile 0.9 of {1, 2, 10} is 10: every residual is negative, weighted by 1 − 0.9.
  EXPECT_NEAR(quantile_leaf_value(y, w, rows, 0.9), 0.1 * (9 + 8), 1e-12);
  // An empty row list has no quantile to measure from and yields a loss of 0.
  EXPECT_EQ(median_leaf_value(y, w, {}), 0.0);
  EXPECT_EQ(quantile_leaf_value(y, w, {}, 0.3), 0.0);
}

TEST(GraphSplitRegularizer, PenaltyAndItsChecks) {
  // Edges 0→1 (weight 2) and 1→2 (weight 1).
  GraphSplitRegularization reg{CsrGraph{3, {0, 1, 2, 2}, {1, 2}, {2.0, 1.0}}, 0.5};
  // Only edge 0→1 joins different values: weight 2 times (1 − 3)² gives 8, and half of lambda 0.5
  // times 8 gives a penalty of 2. Edge 1→2 joins equal values and adds nothing.
  const std::vector<double> p = {1.0, 3.0, 3.0};
  EXPECT_DOUBLE_EQ(ok(new_graph_split_regularizer(reg, p)), 0.5 * 0.5 * (2.0 * 4.0));

  EXPECT_EQ(error_of(new_graph_split_regularizer(reg, std::vector<double>{1, 2})),
            "graph split regularization node_count 3 must match training row count 2");
  GraphSplitRegularization negative = reg;
  negative.lambda = -1;
  EXPECT_EQ(error_of(new_graph_split_regularizer(negative, p)),
            "graph split regularization lambda must be finite and non-negative");
  EXPECT_EQ(error_of(new_graph_split_regularizer(reg, std::vector<double>{1, kNaN, 2})), "graph values must be finite");
  GraphSplitRegularization broken = reg;
  // Neighbour 7 does not exist in a graph of three nodes. Only failure is checked here, not the
  // message.
  broken.graph.indices = {1, 7};
  EXPECT_FALSE(new_graph_split_regularizer(broken, p).has_value());
  // lambda 0 never looks at the values or the graph's edges.
  GraphSplitRegularization off = broken;
  // Built from the broken graph and given NaN values, so this succeeds only if a zero lambda
  // returns before either is inspected.
  off.lambda = 0.0;
  EXPECT_EQ(ok(new_graph_split_regularizer(off, std::vector<double>{kNaN, kNaN, kNaN})), 0.0);
}

// Settings for tiny nodes: a minimum of one row per leaf keeps the row-count rule from rejecting
// splits, and the default penalty of 0 leaves L2 leaf values as plain weighted means. Tests of the
// minimum raise it afterwards.
TreeSettings with_loss(LossConfig loss, double constant_lambda = 0.0) {
  TreeSettings settings;
  settings.loss = loss;
  settings.constant_lambda_l2 = constant_lambda;
  settings.min_samples_leaf = 1;
  return settings;
}

// L2 divides the weighted target sum by the weight sum plus the constant penalty: 13 / (3 + 1).
// Huber gives the same number, since its leaf value is this penalised mean and not the minimiser
// of the Huber loss. L1 and quantile leaves take the weighted quantile instead.
TEST(LeafValue, PerLoss) {
  const std::vector<double> y = {1, 2, 10};
  const std::vector<double> w = {1, 1, 1};
  const auto rows = all_rows(3);
  EXPECT_EQ(leaf_value(with_loss(L1Loss{}), y, w, rows), 2.0);
  EXPECT_EQ(leaf_value(with_loss(L2Loss{}, 1.0), y, w, rows), 13.0 / 4.0);
  EXPECT_EQ(leaf_value(with_loss(HuberLossConfig{1.0}, 1.0), y, w, rows), 13.0 / 4.0);
  // Negative and NaN penalties read as 0.
  EXPECT_EQ(leaf_value(with_loss(L2Loss{}, -3.0), y, w, rows), leaf_value(with_loss(L2Loss{}), y, w, rows));
  EXPECT_EQ(leaf_value(with_loss(L2Loss{}, kNaN), y, w, rows), 13.0 / 3.0);
  const std::vector<double> y4 = {1, 2, 3, 4};
  EXPECT_EQ(leaf_value(with_loss(QuantileLossConfig{0.9}), y4, std::vector<double>(4, 1.0), all_rows(4)), 4.0);
  // All-zero weights.
  const std::vector<double> zero(3, 0.0);
  // With no weight and no penalty the mean would be 0 / 0; the rule is that such a leaf predicts
  // 0, and its deviation and median are 0 as well.
  EXPECT_EQ(leaf_value(with_loss(L2Loss{}), y, zero, rows), 0.0);
  EXPECT_EQ(weighted_squared_deviation(y, zero, rows), 0.0);
  EXPECT_EQ(leaf_value(with_loss(L1Loss{}), y, zero, rows), 0.0);
  // Totals, when given, replace the rows' sums.
  EXPECT_EQ(leaf_value(with_loss(L2Loss{}), y, w, rows, NodeTotals{2, 4.0, 8.0, 0.0}), 2.0);
}

TEST(NodeLoss, PerLoss) {
  const std::vector<double> y = {1, 2, 10};
  const std::vector<double> w = {1, 1, 2};
  const auto rows = all_rows(3);
  // The weight of 2 counts the target 10 twice: (1 + 2 + 20) / 4 = 5.75.
  const double mean = 23.0 / 4.0;
  const double squared = (1 - mean) * (1 - mean) + (2 - mean) * (2 - mean) + 2 * (10 - mean) * (10 - mean);
  EXPECT_NEAR(node_loss(with_loss(L2Loss{}, 5.0), y, w, rows), squared, 1e-12) << "no λc in the L2 node loss";
  EXPECT_EQ(node_loss(with_loss(L1Loss{}), y, w, rows), 1.0 * 1 + 0.0 + 2.0 * 8);  // median 2: half the weight by then
  // Huber around its leaf value (the mean here): |d| ≤ 1 squared half, beyond linear.
  const double v = mean;
  // The two pieces meet at |d| = 1, where both give 0.5. Around 5.75 the distances 4.75, 3.75 and
  // 4.25 are all on the linear piece, so the expected loss is 4.25 + 3.25 + 2 · 3.75 = 15.
  const auto h = [](double d) { return std::abs(d) <= 1 ? 0.5 * d * d : (std::abs(d) - 0.5) * 1; };
  EXPECT_NEAR(node_loss(with_loss(HuberLossConfig{1.0}), y, w, rows), h(1 - v) + h(2 - v) + 2 * h(10 - v), 1e-12);
  EXPECT_EQ(node_loss(with_loss(L2Loss{}), y, w, {}), 0.0);
}

// Passing a precomputed target order is meant to save the sort without changing a result, so each
// quantity is computed twice, with the order and without it, and the two are compared.
TEST(NodeLoss, ReadFromTheTargetOrderKeepsTheSortedBits) {
  // A node's rows (every third dataset row), targets with ties and zeros of either sign, weights
  // with zeros: the quantiles read from the handed-down order are those of sorting the rows.
  std::vector<double> y(3000);
  std::vector<double> w(3000);
  for (std::size_t i = 0; i < y.size(); ++i) {
    // Rounding to hundredths leaves at most 601 distinct targets between −3 and 3, which forces
    // ties among the node's 1000 rows.
    const double x = std::round(std::sin(static_cast<double>(i) * 1.7) * 300.0) / 100.0;
    // Zeros at even rows are made negative. Those at odd rows keep the sign that rounding gave
    // them.
    y[i] = x == 0.0 && i % 2 == 0 ? -0.0 : x;
    // The nonzero weights run from 0.5 to 1.5 in quarters, which doubles hold exactly. Every
    // seventh row weighs nothing and must not influence the quantile.
    w[i] = i % 7 == 0 ? 0.0 : 0.5 + static_cast<double>(i % 5) * 0.25;
  }
  std::vector<RowIndex> rows;
  for (std::size_t i = 0; i < y.size(); i += 3) rows.push_back(static_cast<RowIndex>(i));
  const std::vector<double> ones(y.size(), 1.0);
  // Pointers let one loop cover both the mixed and the unit weights without copying the vectors.
  for (const std::vector<double>* weights : std::array<const std::vector<double>*, 2>{&w, &ones}) {
    for (const LossConfig& loss : {LossConfig{L1Loss{}}, LossConfig{QuantileLossConfig{0.1}},
                                   LossConfig{QuantileLossConfig{0.9}}}) {
      const TreeSettings settings = with_loss(loss);
      const std::vector<std::uint32_t> order = RobustScreen::target_order(settings, y, *weights, rows);
      // An empty order means the quantiles are sorted from the rows, so without this check the
      // comparisons below could pass by comparing sorting with itself.
      ASSERT_FALSE(order.empty());
      // Compares bit patterns because == treats −0.0 and +0.0 as equal, and a changed tie order
      // among zeros would go unnoticed.
      const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
      EXPECT_EQ(bits(leaf_value(settings, y, *weights, rows, std::nullopt, order)),
                bits(leaf_value(settings, y, *weights, rows)));
      EXPECT_EQ(bits(node_loss(settings, y, *weights, rows, order)), bits(node_loss(settings, y, *weights, rows)));
    }
  }
  // Under unit weights the place the running sum reaches is counted, not summed: the same value at
  // every level, those whose place falls exactly on a row and the ends included, and for a few rows.
  for (const std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, rows.size()}) {
    // A prefix of the node's rows. With 2 rows, level 0.5 has target 1 and lands exactly on the
    // first row; with 3 rows the target is 1.5 and the second row is chosen.
    const std::span<const RowIndex> some(rows.data(), count);
    for (const double level : {0.0, 0.1, 0.25, 0.5, 0.75, 0.9, 1.0}) {
      const TreeSettings settings = with_loss(QuantileLossConfig{level});
      const std::vector<std::uint32_t> order = RobustScreen::target_order(settings, y, ones, some);
      // The final true goes with the unit weights in `ones`, which counting the place instead of
      // summing relies on.
      EXPECT_EQ(leaf_value(settings, y, ones, some, std::nullopt, order, true), leaf_value(settings, y, ones, some))
          << count << " rows, level " << level;
      EXPECT_EQ(node_loss(settings, y, ones, some, order, true), node_loss(settings, y, ones, some))
          << count << " rows, level " << level;
    }
  }
  // Rows the screen cannot bound have no order: their quantiles are sorted as before.
  std::vector<double> with_nan = y;
  // rows[5] is dataset row 15, so the NaN lies inside the node and not in a row it skips.
  with_nan[rows[5]] = kNaN;
  EXPECT_TRUE(RobustScreen::target_order(with_loss(L1Loss{}), with_nan, w, rows).empty());
  // L2 leaves are built from means, so there is no quantile for an order to serve.
  EXPECT_TRUE(RobustScreen::target_order(with_loss(L2Loss{}), y, w, rows).empty());
}

// Two rows with three features: column 1 holds 1 and 3 and carries the linear fit, while column 2
// is all zeros so that a fit on it is singular. request() takes the weights from the member `w`,
// so a test changes them by assigning `w` before the call.
class MakeLeafTest : public ::testing::Test {
 protected:
  Dataset dataset = ok(matrix_from_rows({{0.0, 1.0, 0.0}, {1.0, 3.0, 0.0}}));
  std::vector<double> y = {1.0, 2.0};
  std::vector<double> w = {1.0, 1.0};
  SplitSearchContext context;

  NodeRequest request(double lower = -kInf, double upper = kInf) {
    NodeRequest r;
    r.rows = {0, 1};
    r.weights = w;
    r.lower_bound = lower;
    r.upper_bound = upper;
    return r;
  }
};

// The penalised value is 3 / (2 + 1) = 1, yet the unclamped loss is measured around the
// unpenalised mean: 0.25 + 0.25 = 0.5. Once a bound moves the value to 1.2, the loss is measured
// around that value: 0.04 + 0.64 = 0.68.
TEST_F(MakeLeafTest, ClosedFormLossAroundTheMeanAndClampedLoss) {
  const TreeSettings settings = with_loss(L2Loss{}, 1.0);
  // Starts at −1, a value neither leaf predicts, so the check on `out` proves that make_leaf wrote
  // both rows.
  std::vector<double> out(2, -1.0);
  const Node free = make_leaf(settings, dataset, y, request(), context, out);
  ASSERT_NE(free.get_if<Leaf>(), nullptr);
  EXPECT_EQ(free.get_if<Leaf>()->value, 1.0);
  EXPECT_EQ(free.get_if<Leaf>()->training_loss, 0.5) << "deviation from the weighted mean 1.5";
  EXPECT_EQ(free.get_if<Leaf>()->sample_weight_sum, 2.0);
  EXPECT_EQ(out, (std::vector<double>{1.0, 1.0}));

  const Node clamped = make_leaf(settings, dataset, y, request(1.2, kInf), context, out);
  EXPECT_EQ(clamped.get_if<Leaf>()->value, 1.2);
  EXPECT_NEAR(clamped.get_if<Leaf>()->training_loss, 0.68, 1e-12);
  EXPECT_EQ(out, (std::vector<double>{1.2, 1.2}));
}

// A linear leaf is an addition to the constant one: `out` still receives the constant 1.5 for both
// rows, although the fitted line would give 1 and 2. When the fit cannot be made, make_leaf
// returns a plain Leaf instead of failing.
TEST_F(MakeLeafTest, LinearLeavesAndTheirFallbacks) {
  TreeSettings settings = with_loss(L2Loss{});
  settings.leaf_predictor = LeafPredictorKind::Linear;
  settings.linear_lambda_l2 = 0.0;
  settings.linear_leaf_features = {1};
  std::vector<double> out(2, 0.0);
  const Node linear = make_leaf(settings, dataset, y, request(), context, out);
  const auto* leaf = linear.get_if<LinearLeaf>();
  ASSERT_NE(leaf, nullptr);
  EXPECT_NEAR(leaf->model.intercept, 0.5, 1e-9);  // y = 0.5 + 0.5 x₁ through (1, 1) and (3, 2)
  ASSERT_EQ(leaf->model.coefficients.size(), 1u);
  EXPECT_NEAR(leaf->model.coefficients[0], 0.5, 1e-9);
  EXPECT_EQ(out, (std::vector<double>{1.5, 1.5})) << "row values keep the constant value";

  struct Fallback {
    const char* why;
    TreeSettings settings;
    std::vector<double> weights;
  };
  // The dataset has only columns 0 to 2.
  TreeSettings out_of_bounds = settings;
  out_of_bounds.linear_leaf_features = {5};
  TreeSettings bad_lambda = settings;
  bad_lambda.linear_lambda_l2 = -1.0;
  TreeSettings singular = settings;
  singular.linear_leaf_features = {2, 1};  // a zero column ahead of another
  const Fallback fallbacks[] = {{"feature beyond the width", out_of_bounds, w},
                                {"negative lambda", bad_lambda, w},
                                {"negative weight", settings, {1.0, -1.0}},
                                {"singular system", singular, w}};
  for (const Fallback& f : fallbacks) {
    // The member is overwritten because request() reads it. Each case holds its own copy of its
    // weights, so this does not disturb the later ones.
    w = f.weights;
    const Node node = make_leaf(f.settings, dataset, y, request(), context, out);
    EXPECT_NE(node.get_if<Leaf>(), nullptr) << f.why;
    w = {1.0, 1.0};
  }
}

// Where an input could break several rules, the expected message fixes which check comes first.
// FeatureRows takes its column count first and then the values row by row, so `rows` is (1, 2),
// (3, 4).
TEST(LinearLeafFit, ErrorsInOrder) {
  const FeatureRows rows{2, {1.0, 2.0, 3.0, 4.0}};
  const std::vector<double> y = {1, 2};
  const std::vector<double> w = {1, 1};
  const std::vector<std::uint64_t> features = {0};
  EXPECT_EQ(error_of(fit_linear_leaf_model(rows, std::vector<double>{1}, w, 0, features)),
            "X, y, and weights must have the same row count");
  // All three inputs are empty, so their row counts agree and the call gets as far as the check
  // for at least one row.
  EXPECT_EQ(error_of(fit_linear_leaf_model(FeatureRows{2, {}}, {}, {}, 0, features)),
            "linear leaf fit requires at least one row");
  EXPECT_EQ(error_of(fit_linear_leaf_model(rows, y, w, kNaN, features)), "lambda_l2 must be finite and non-negative");
  EXPECT_TRUE(fit_linear_leaf_model(rows, y, w, -0.0, features).has_value()) << "−0.0 is accepted";
  EXPECT_EQ(error_of(fit_linear_leaf_model(rows, std::vector<double>{1, kInf}, w, 0, features)),
            "targets and weights must be finite, with non-negative weights");
  EXPECT_EQ(error_of(fit_linear_leaf_model(rows, y, w, 0, std::vector<std::uint64_t>{2})),
            "feature index 2 is out of bounds");
  // The NaN sits in column 1, which is the feature being fitted.
  EXPECT_EQ(error_of(fit_linear_leaf_model(FeatureRows{2, {1.0, kNaN, 3.0, 4.0}}, y, w, 0, std::vector<std::uint64_t>{1})),
            "linear leaf features must be finite");
  // Column 0 is zero in both rows and lambda is 0, so nothing determines its coefficient.
  EXPECT_EQ(error_of(fit_linear_leaf_model(FeatureRows{2, {0.0, 1.0, 0.0, 2.0}}, y, w, 0,
                                           std::vector<std::uint64_t>{0, 1})),
            "linear system is singular");
}

TEST(LinearLeafFit, RecoversAPlaneAndShrinksWithLambda) {
  FeatureRows rows{2, {}};
  std::vector<double> y;
  for (int i = 0; i < 20; ++i) {
    const double a = i % 5;
    // Integer division is intended: with a = i % 5 it walks the full grid of a in 0..4 and b in
    // 0..3, so the two features vary independently and the plane is determined uniquely.
    const double b = i / 5;
    rows.values.insert(rows.values.end(), {a, b});
    y.push_back(3.0 + 2.0 * a - 1.0 * b);
  }
  const std::vector<double> w(20, 1.0);
  const LinearLeafModel exact = ok(fit_linear_leaf_model(rows, y, w, 0.0, std::vector<std::uint64_t>{0, 1}));
  EXPECT_NEAR(exact.intercept, 3.0, 1e-9);
  EXPECT_NEAR(exact.coefficients[0], 2.0, 1e-9);
  EXPECT_NEAR(exact.coefficients[1], -1.0, 1e-9);
  EXPECT_EQ(exact.features, (std::vector<std::uint64_t>{0, 1}));
  const LinearLeafModel ridge = ok(fit_linear_leaf_model(rows, y, w, 100.0, std::vector<std::uint64_t>{0, 1}));
  // Only the direction of the shrinkage is checked; the exact fit has 2 here.
  EXPECT_LT(std::abs(ridge.coefficients[0]), 2.0);
}

// The features already used and the new one must lie together in a single set. Feature 2 after 0
// fails because neither {0, 1} nor {2} holds both, though each feature is allowed on its own.
TEST(InteractionConstraints, JoinedFeaturesMustFitOneSet) {
  TreeSettings settings;
  settings.interaction_constraints = {{0, 1}, {2}};
  const auto allow = [&](std::vector<std::uint64_t> used, std::uint64_t f) {
    // The span covers the lambda's own parameter, so it is valid only during this call.
    return interaction_constraints_allow(settings, used, {&f, 1});
  };
  EXPECT_TRUE(allow({0}, 1));
  EXPECT_FALSE(allow({0}, 2));
  EXPECT_TRUE(allow({}, 0));
  EXPECT_TRUE(allow({}, 2));
  EXPECT_FALSE(allow({}, 3)) << "a feature in no set is never allowed";
  EXPECT_TRUE(interaction_constraints_allow(TreeSettings{}, std::vector<std::uint64_t>{7}, {})) << "no constraints";
}

class LeafConstraintsTest : public ::testing::Test {
 protected:
  // x = 0..5, y rises with x.
  Dataset dataset = ok(matrix_from_rows({{0.0}, {1.0}, {2.0}, {3.0}, {4.0}, {5.0}}));
  std::vector<double> y = {1, 1, 2, 2, 5, 5};
  std::vector<double> w = std::vector<double>(6, 1.0);
  std::vector<RowIndex> rows = all_rows(6);

  // The parent loss is recomputed on every call, so tests may change `y` or the settings between
  // calls and still get a gain against the matching parent.
  std::optional<SplitCandidate> judge(const TreeSettings& settings, double threshold) {
    const double parent = node_loss(settings, y, w, rows);
    return apply_leaf_constraints(settings, AxisSplit{0, threshold, true}, dataset, y, parent, w, rows);
  }
};

// At 1.5 the left targets {1, 1} have loss 0 and the right {2, 2, 5, 5} have mean 3.5 and loss 4 ·
// 2.25 = 9. The parent loss is 60 − 16²/6 ≈ 17.33, so the gain is about 8.33. With a minimum of 3,
// the left child's two rows rule this split out, while 2.5 divides the rows three and three.
TEST_F(LeafConstraintsTest, GainRowsAndMinimumRows) {
  TreeSettings settings = with_loss(L2Loss{});
  const auto split = judge(settings, 1.5);
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->left_rows, (RowList{0, 1}));
  EXPECT_EQ(split->right_rows, (RowList{2, 3, 4, 5}));
  EXPECT_NEAR(split->gain, node_loss(settings, y, w, rows) - 0.0 - 9.0, 1e-12);
  settings.min_samples_leaf = 3;
  EXPECT_FALSE(judge(settings, 1.5).has_value());
  EXPECT_TRUE(judge(settings, 2.5).has_value());
}

TEST_F(LeafConstraintsTest, MonotoneConstraintWithItsTolerance) {
  TreeSettings settings = with_loss(L2Loss{});
  settings.monotonic_constraints = {1};
  EXPECT_TRUE(judge(settings, 2.5).has_value()) << "left mean below right mean";
  settings.monotonic_constraints = {-1};
  EXPECT_FALSE(judge(settings, 2.5).has_value());
  // Left value above the right one by exactly 1e-12 passes an increasing constraint; by 1e-9 not.
  settings.monotonic_constraints = {1};
  // Targets are constant within each child, so the child means differ by the offset itself. The
  // two cases place the tolerance at or above about 1e-12 and below 1e-9, without fixing it
  // further.
  y = {1.0 + 1e-12, 1.0 + 1e-12, 1.0, 1.0, 1.0, 1.0};
  EXPECT_TRUE(judge(settings, 1.5).has_value());
  y = {1.0 + 1e-9, 1.0 + 1e-9, 1.0, 1.0, 1.0, 1.0};
  EXPECT_FALSE(judge(settings, 1.5).has_value());
}

// With bandwidth 1 around threshold 2, rows 1 and 3 lie exactly one bandwidth away and still go
// wholly to one side; only row 2 is shared, half its weight to each child.
TEST_F(LeafConstraintsTest, SoftRoutingSendsBoundaryRowsBothWays) {
  TreeSettings settings = with_loss(L2Loss{});
  settings.fuzzy = true;
  settings.fuzzy_bandwidth = 1.0;
  settings.min_samples_leaf = 3;
  // Row 2 sits on the threshold: it reaches both children, and counts toward both minimums.
  const auto split = judge(settings, 2.0);
  ASSERT_TRUE(split.has_value());
  EXPECT_TRUE(split->split.is_fuzzy());
  EXPECT_EQ(split->left_rows, (RowList{0, 1, 2}));
  EXPECT_EQ(split->right_rows, (RowList{2, 3, 4, 5}));
  ASSERT_TRUE(split->left_weights && split->right_weights);
  EXPECT_EQ((*split->left_weights)[2], 0.5);
  EXPECT_EQ((*split->right_weights)[2], 0.5);
  // Child weights are indexed by dataset row, not by position in left_rows, which has just three
  // entries. A row that does not reach the child has weight 0.
  EXPECT_EQ((*split->left_weights)[5], 0.0);
  settings.min_samples_leaf = 4;
  EXPECT_FALSE(judge(settings, 2.0).has_value()) << "three rows reach the left child";
}

// The penalty is taken on the predictions the split would give, one value per child, so edges
// inside a child cost nothing. At 2.5 the values are 4/3 and 4, and edge 2→3 costs 2 · 0.5 ·
// (8/3)² ≈ 7.11, which lowers the gain from about 10.67 to 3.56.
TEST_F(LeafConstraintsTest, GraphPenalty) {
  TreeSettings settings = with_loss(L2Loss{});
  const double plain = judge(settings, 2.5)->gain;
  // A chain graph over the six rows: only the edge 2→3 crosses the split.
  GraphSplitRegularization reg{CsrGraph{6, {0, 1, 2, 3, 4, 5, 5}, {1, 2, 3, 4, 5}, {1, 1, 1, 1, 1}}, 0.0};
  // The settings hold a pointer, so later edits to `reg` take effect in the next judge() call, and
  // `reg` must outlive those calls.
  settings.graph_split_regularization = &reg;
  EXPECT_EQ(judge(settings, 2.5)->gain, plain) << "lambda 0";
  reg.lambda = 2.0;
  const double vl = 4.0 / 3.0;
  const double vr = 4.0;
  EXPECT_NEAR(judge(settings, 2.5)->gain, plain - 2.0 * 0.5 * (vl - vr) * (vl - vr), 1e-12);
  reg.graph.node_count = 5;  // no longer one node per row: the candidate is discarded
  EXPECT_FALSE(judge(settings, 2.5).has_value());
}

}  // namespace
}  // namespace velquarion
