// Hierarchy reconciliation: the worked results of every method, the failure tables in order, the
// dense-layer path against the 64-bit one, and results that do not depend on threads or on solving
// the horizons together; the proportional split of a total.
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/pool.h"
#include "core/forecasting/reconciliation.h"
#include "test_support.h"

namespace velquarion {
namespace {

using testing::error_of;
using testing::ok;
using V = std::vector<double>;

// Reconciles forecasts over small trees so that parents equal the sum of their children, and
// compares the results with hand-worked numbers. A hierarchy is built from nodes naming their
// parents, a reconciler joins it with a method and a compute backend, and the base matrix supplies
// a row per node in hierarchy order and a column per horizon. Allocation methods split chosen rows
// downwards, while the least-squares ones solve for the bottom rows; both then sum upwards. Larger
// random trees compare backends, thread counts and horizon batches.
constexpr double kInf = std::numeric_limits<double>::infinity();

HierarchyNode node(std::string id, std::optional<std::string> parent = std::nullopt) {
  return {std::move(id), std::move(parent)};
}

// total → {A, B}, A → {a1, a2}; bottom positions B 0, a1 1, a2 2.
ForecastHierarchy five_nodes() {
  return build_hierarchy({node("total"), node("A", "total"), node("B", "total"), node("a1", "A"), node("a2", "A")})
      .value();
}

// Rows are ordered total, a, b; the variances and residuals passed with this tree follow the same
// order.
ForecastHierarchy total_ab() { return build_hierarchy({node("total"), node("a", "total"), node("b", "total")}).value(); }

// Errors from building the reconciler return early through VQ_TRY, so callers see them in the same
// result as errors from the reconciliation itself. The default backend "cpu" keeps a test on the
// 64-bit path unless it asks for another.
Result<ForecastMatrix, CoreError> reconcile(ForecastHierarchy h, ReconciliationMethod method, const ForecastMatrix& base,
                                            std::optional<std::string_view> backend = "cpu") {
  const auto reconciler = VQ_TRY(new_hierarchy_reconciler(std::move(h), std::move(method), backend));
  return reconcile_hierarchy(reconciler, base);
}

// One column of a single-horizon result.
V column(const ForecastMatrix& m) {
  // This reads the first horizon alone, and at(0) throws on an empty row instead of reading past
  // it.
  V out;
  for (const auto& row : m) out.push_back(row.at(0));
  return out;
}

void expect_near_all(const V& actual, const V& expected, double tolerance) {
  // A fatal assertion leaves this helper but not the calling test. It has to come before the loop,
  // which indexes both lists by the length of the first.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "node " << i;
}

TEST(Reconciliation, AllocationMethodsOnTheWorkedTree) {
  const ForecastMatrix base = {{10}, {6}, {4}, {1}, {3}};
  // The bottoms are B 4, a1 1 and a2 3. Summing upwards gives A = 1 + 3 = 4 and total = 8, so the
  // base values 10 and 6 are ignored.
  EXPECT_EQ(column(ok(reconcile(five_nodes(), BottomUpReconciliation{}, base))), (V{8, 4, 4, 1, 3}));
  // The total of 10 is shared in the proportions of the bottoms, 4 : 1 : 3 out of 8. That gives B
  // 5, a1 1.25 and a2 3.75, and A is their parent sum 5, not its base value 6.
  EXPECT_EQ(column(ok(reconcile(five_nodes(), TopDownReconciliation{}, base))), (V{10, 5, 5, 1.25, 3.75}));
  // Levels count from the root at 0, so level 1 holds A and B. The 6 of A is split 1 : 3 into 1.5
  // and 4.5, and B is itself a bottom and keeps its 4.
  EXPECT_EQ(column(ok(reconcile(five_nodes(), MiddleOutReconciliation{1}, base))), (V{10, 6, 4, 1.5, 4.5}));
  EXPECT_EQ(column(ok(reconcile(five_nodes(), MiddleOutReconciliation{2}, base))), (V{4, 4, 0, 1, 3}))
      << "B lies below no level-2 node";
  EXPECT_EQ(error_of(reconcile(five_nodes(), MiddleOutReconciliation{3}, base)), "hierarchy has no nodes at middle-out level 3");
}

TEST(Reconciliation, FailuresInOrder) {
  const struct {
    ReconciliationMethod method;
    ForecastMatrix base;
    const char* message;
  } cases[] = {
      {BottomUpReconciliation{}, {{1}, {1}, {1}, {1}}, "expected 5 forecast rows, got 4"},
      {BottomUpReconciliation{}, {{}, {1}, {1}, {1}, {1}}, "forecasts must contain at least one horizon"},
      {BottomUpReconciliation{}, {{1}, {1, kInf}, {1}, {1}, {1}}, "all forecast rows must have the same horizon length"},
      {BottomUpReconciliation{}, {{1}, {kInf}, {1}, {1, 2}, {1}}, "forecasts must contain only finite values"},
      {TopDownReconciliation{}, {{1}, {1}, {1}, {-0.5}, {1}},
       "top-down and middle-out allocation bases must be finite and nonnegative"},
      {TopDownReconciliation{}, {{1, 1}, {1, 1}, {1, 0}, {1, 0}, {1, -0.0}},
       "top-down and middle-out allocation bases must have a positive finite sum"},
      {TopDownReconciliation{}, {{1}, {1}, {1e308}, {1e308}, {1e308}},
       "top-down and middle-out allocation bases must have a positive finite sum"},
      {MiddleOutReconciliation{1}, {{1}, {1}, {-1}, {1}, {1}},
       "top-down and middle-out allocation bases must be finite and nonnegative"},
  };
  // Rows are checked in turn, length before finiteness. A second row that is both too long and
  // infinite reports its length, while an infinity in the second row is reported ahead of a wrong
  // length in the fourth. Allocation needs a positive finite sum at each horizon: −0.0 does not
  // count as negative but leaves the second horizon with a sum of 0, and three bottoms of 1e308
  // overflow.
  for (const auto& c : cases) EXPECT_EQ(error_of(reconcile(five_nodes(), c.method, c.base)), c.message);

  const auto two_roots = build_hierarchy({node("r1"), node("x", "r1"), node("r2"), node("y", "r2")}).value();
  const ForecastMatrix base = {{4}, {1}, {6}, {2}};
  EXPECT_EQ(error_of(reconcile(two_roots, TopDownReconciliation{}, base)),
            "top-down reconciliation requires exactly one hierarchy root");
  EXPECT_EQ(column(ok(reconcile(two_roots, BottomUpReconciliation{}, base))), (V{1, 1, 2, 2}));
  // Middle-out at level 0 accepts several roots and shares each one within its own tree: 4 goes to
  // x and 6 to y. Top-down refuses the same hierarchy.
  EXPECT_EQ(column(ok(reconcile(two_roots, MiddleOutReconciliation{0}, base))), (V{4, 4, 6, 6}));
  const auto unknown = new_hierarchy_reconciler(five_nodes(), BottomUpReconciliation{}, "nope");
  // The match stops after "cpu", so further backend names in the message do not affect the test.
  EXPECT_TRUE(error_of(unknown).starts_with("unknown compute backend \"nope\"; expected auto, cpu")) << error_of(unknown);
  // Without a backend the request is recorded as "auto".
  EXPECT_EQ(ok(new_hierarchy_reconciler(five_nodes(), BottomUpReconciliation{}, std::nullopt)).backend.requested, "auto");
}

TEST(Reconciliation, LeastSquaresWorkedResults) {
  const ForecastMatrix base = {{10}, {3}, {5}};
  // The total exceeds the sum of the bottoms by 10 − 8 = 2. With equal weights the three rows
  // share this gap evenly, 2/3 each: the total falls to 28/3 and the bottoms rise to 11/3 and
  // 17/3.
  const V ols = {28.0 / 3, 11.0 / 3, 17.0 / 3};
  expect_near_all(column(ok(reconcile(total_ab(), OlsReconciliation{}, base))), ols, 1e-12);
  expect_near_all(column(ok(reconcile(total_ab(), WlsReconciliation{{1, 1, 1}}, base))), ols, 1e-12);
  // An uncertain total leaves the bottoms alone.
  expect_near_all(column(ok(reconcile(total_ab(), WlsReconciliation{{1e12, 1, 1}}, base))), V{8, 3, 5}, 1e-9);
  // Shrinkage 1 leaves just the variances on the diagonal. Each row has a sum of squares of 8/3
  // around its own mean, so the weights are equal and the OLS result returns. Without centring,
  // the sums would be 3, 3 and 8, and the result would differ.
  const MinTraceReconciliation equal_variances{{{1, -1, 1}, {-1, 1, -1}, {2, 0, 2}}, 1.0};
  expect_near_all(column(ok(reconcile(total_ab(), equal_variances, base))), ols, 1e-12);
  const auto single = build_hierarchy({node("only")}).value();
  // A lone node is root and bottom at once, so nothing needs adjusting at either horizon, and a
  // negative value is kept.
  EXPECT_EQ(ok(reconcile(single, OlsReconciliation{}, {{2.5, -1}})), (ForecastMatrix{{2.5, -1}}));
}

TEST(Reconciliation, LeastSquaresFailuresInOrder) {
  const ForecastMatrix base = {{10}, {3}, {5}};
  const struct {
    ReconciliationMethod method;
    const char* message;
  } cases[] = {
      {WlsReconciliation{{1, 1}}, "expected 3 reconciliation variances, got 2"},
      {WlsReconciliation{{1, 0, -1}}, "reconciliation variances must be finite and positive"},
      {WlsReconciliation{{1, kInf, 1}}, "reconciliation variances must be finite and positive"},
      {MinTraceReconciliation{{}, 1.5}, "MinT shrinkage must be finite and between 0 and 1"},
      {MinTraceReconciliation{{}, -0.1}, "MinT shrinkage must be finite and between 0 and 1"},
      {MinTraceReconciliation{{{1, 2}}, -0.0}, "expected 3 forecast rows, got 1"},
      {MinTraceReconciliation{{{1, 2}, {1}, {1, 2}}, 0.5}, "all forecast rows must have the same horizon length"},
      {MinTraceReconciliation{{{1}, {2}, {3}}, 0.5}, "MinT residuals require at least two observations"},
      {MinTraceReconciliation{{{1, 2, 4}, {3, 3, 3}, {0, 1, 0}}, 0.0}, "reconciliation normal equations are singular"},
      {MinTraceReconciliation{{{1, 2, 4}, {3, 3, 3}, {0, 1, 0}}, 1.0}, "reconciliation normal equations are singular"},
  };
  // The base is valid throughout, so the method's own inputs cause each failure. Shrinkage is
  // checked before the residuals, which is why empty residuals still report 1.5. A shrinkage of
  // −0.0 passes as 0 and the row count fails next. The constant row 3, 3, 3 has zero variance,
  // which shrinkage towards the diagonal cannot repair, so both 0 and 1 end in a singular system.
  for (const auto& c : cases) EXPECT_EQ(error_of(reconcile(total_ab(), c.method, base)), c.message);
  // Two bottoms that always move together make a singular system matrix, whatever the base.
  std::vector<double> twins = {1, 1, 1, 1};
  std::vector<double> rhs = {1, 2};
  // The matrix is 2 × 2 with all entries 1, so its determinant is 0. It is passed straight to the
  // solver with one right-hand side.
  EXPECT_EQ(error_of(solve_normal_equations(twins, 2, rhs, 1)), "reconciliation normal equations are singular");
}

// A three-level tree of `regions` × `leaves` bottoms with random base forecasts and residuals.
struct Panel {
  ForecastHierarchy hierarchy;
  ForecastMatrix base;
  // One row per node, in the order of the hierarchy, with the observations as columns.
  ForecastMatrix residuals;
};

// Gives the same panel for the same sizes within one build, because the generator starts from a
// fixed seed. Base values are drawn independently per node, so parents do not match their children
// and the methods have something to correct. They stay at 1 or above, which the allocation methods
// need for a positive basis.
Panel random_panel(std::size_t regions, std::size_t leaves, std::size_t horizons, std::size_t residual_count) {
  std::vector<HierarchyNode> nodes = {node("total")};
  for (std::size_t r = 0; r < regions; ++r) {
    nodes.push_back(node("r" + std::to_string(r), "total"));
    // The parent name must be spelled exactly like the id pushed just above, and regions precede
    // their leaves.
    for (std::size_t l = 0; l < leaves; ++l) nodes.push_back(node("r" + std::to_string(r) + "_" + std::to_string(l), "r" + std::to_string(r)));
  }
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> value(1.0, 10.0);
  Panel panel{build_hierarchy(std::move(nodes)).value(), {}, {}};
  for (std::size_t n = 0; n < panel.hierarchy.node_count(); ++n) {
    panel.base.emplace_back();
    for (std::size_t t = 0; t < horizons; ++t) panel.base.back().push_back(value(rng));
    panel.residuals.emplace_back();
    // Residuals lie around zero, from −4.5 up to 4.5. They come from the same generator as the
    // base values, so changing either count shifts the numbers of all later nodes.
    for (std::size_t t = 0; t < residual_count; ++t) panel.residuals.back().push_back(value(rng) - 5.5);
  }
  return panel;
}

TEST(Reconciliation, DenseLayerPathAgreesToSinglePrecision) {
  // 1 + 8 + 64 nodes, 64 bottoms, 4 horizons: 4 × 64 × 73 multiply-adds reach the accelerated size.
  const Panel panel = random_panel(8, 8, 4, 12);
  // With 12 residuals for 73 nodes the sample covariance alone cannot have full rank. A shrinkage
  // of 0.5 mixes in the diagonal, and that makes the MinT system solvable.
  const std::vector<ReconciliationMethod> methods = {
      BottomUpReconciliation{}, TopDownReconciliation{}, OlsReconciliation{},
      MinTraceReconciliation{panel.residuals, 0.5}};
  for (const auto& method : methods) {
    const auto cpu = ok(reconcile(panel.hierarchy, method, panel.base, "cpu"));
    const auto gpu = ok(reconcile(panel.hierarchy, method, panel.base, std::nullopt));
    // The flag guards against an empty comparison. If both runs took the 64-bit path, the
    // tolerance below would hold trivially, so at least one value must differ for each method.
    bool any_difference = false;
    for (std::size_t n = 0; n < cpu.size(); ++n) {
      for (std::size_t t = 0; t < cpu[n].size(); ++t) {
        // The tolerance is relative for values above 1 in size and a fixed 1e-5 below that, so
        // results near zero do not demand impossible precision.
        EXPECT_NEAR(gpu[n][t], cpu[n][t], 1e-5 * std::max(1.0, std::fabs(cpu[n][t]))) << n << " " << t;
        any_difference = any_difference || gpu[n][t] != cpu[n][t];
      }
    }
    EXPECT_TRUE(any_difference) << "the sums ran in 32 bits, method " << method.index();
  }
  // Below the accelerated size the GPU backend keeps the 64-bit path.
  const ForecastMatrix base = {{10}, {6}, {4}, {1}, {3}};
  // One horizon, three bottoms and five nodes make 15 multiply-adds. The comparison is exact, so a
  // 32-bit detour would show.
  EXPECT_EQ(ok(reconcile(five_nodes(), OlsReconciliation{}, base, "metal")),
            ok(reconcile(five_nodes(), OlsReconciliation{}, base, "cpu")));
}

TEST(Reconciliation, SameBitsForThreadCountsAndHorizonsSolvedTogether) {
  // The tree has 1 + 6 + 120 = 127 nodes with 120 bottoms, which gives the pools enough rows to
  // divide.
  const Panel panel = random_panel(6, 20, 5, 30);
  const std::vector<ReconciliationMethod> methods = {
      OlsReconciliation{}, WlsReconciliation{V(panel.hierarchy.node_count(), 2.0)},
      MinTraceReconciliation{panel.residuals, 0.3}, MiddleOutReconciliation{1}};
  ThreadPool one(1), eight(8);
  for (const auto& method : methods) {
    const auto single = one.install([&] { return ok(reconcile(panel.hierarchy, method, panel.base)); });
    const auto many = eight.install([&] { return ok(reconcile(panel.hierarchy, method, panel.base)); });
    // No tolerance is used on purpose. Floating-point sums depend on their order, so work split
    // according to the number of threads would show up here in the last bits.
    EXPECT_EQ(single, many) << "method " << method.index();
    for (std::size_t t = 0; t < panel.base.front().size(); ++t) {
      // Each horizon is solved again as a matrix of one column and compared with its column in the
      // joint result. Batching the horizons must therefore not change how any of them is
      // calculated.
      ForecastMatrix one_horizon;
      for (const auto& row : panel.base) one_horizon.push_back({row[t]});
      const auto alone = ok(reconcile(panel.hierarchy, method, one_horizon));
      for (std::size_t n = 0; n < alone.size(); ++n) EXPECT_EQ(alone[n][0], single[n][t]) << n << " " << t;
    }
  }
}

TEST(ProportionalReconciliation, SplitsAndFailures) {
  const struct {
    V base;
    double target, gamma;
    V expected;
  } splits[] = {
      {{2, 6}, 16, 1, {4, 12}},   {{2, 6}, 16, 0.5, {3, 9}},    {{-2, 6}, 8, 1, {0, 8}},
      {{-2, 6}, 8, 0.5, {-1, 7}}, {{-2, -6}, -16, 1, {-4, -12}}, {{2, 6}, 16, -0.0, {2, 6}},
  };
  // Gamma blends from the base, at 0, to the full split, at 1: 2 and 6 scaled to 16 give 4 and 12,
  // and half way 3 and 9. For a positive target negative bases count as 0, so −2 and 6 share 8 as
  // 0 and 8. For a negative target the raw values are the basis, and −16 / −8 doubles them.
  for (const auto& c : splits) EXPECT_EQ(ok(proportional_reconciliation(c.base, c.target, c.gamma)), c.expected);
  const struct {
    V base;
    double target, gamma;
    const char* message;
  } failures[] = {
      {{}, kInf, 2, "proportional reconciliation requires at least one base value"},
      {{1}, NAN, 2, "proportional reconciliation target total must be finite"},
      {{1}, 1, 1.0000001, "proportional reconciliation gamma must be finite and between 0 and 1"},
      {{1, kInf}, 1, NAN, "proportional reconciliation gamma must be finite and between 0 and 1"},
      {{1, kInf}, 1, 1, "proportional reconciliation base values must be finite"},
      {{0, 0}, 1, 1, "proportional reconciliation cannot allocate a target total when the allocation basis sums to zero"},
      {{-1, -3}, 0, 1, "proportional reconciliation cannot allocate a target total when the allocation basis sums to zero"},
      {{1, -1}, -2, 1, "proportional reconciliation cannot allocate a target total when the allocation basis sums to zero"},
  };
  // The first rows carry later errors as well, which fixes the order: empty base, target, gamma,
  // base values, basis. A target of 0 uses the clamped basis, so −1 and −3 sum to 0. A target of
  // −2 uses the raw values 1 and −1, which cancel.
  for (const auto& c : failures) EXPECT_EQ(error_of(proportional_reconciliation(c.base, c.target, c.gamma)), c.message);
}

}  // namespace
}  // namespace velquarion
