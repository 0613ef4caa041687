// Tree growth: planted structures of every split kind are recovered, trees do not depend on the
// pool size, per-row values and places match the grown tree, leaves respect the monotone and interaction
// constraints, deep trees grow without deep recursion, and the fit profile moves only when asked.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <vector>

#include "common/pool.h"
#include "common/profile.h"
#include "core/data/dataset.h"
#include "core/tree/builder/build.h"
#include "core/tree/builder/leaf_constraints.h"
#include "core/tree/builder/row_places.h"
#include "core/tree/evaluation.h"
#include "core/tree/tree_json.h"
#include "json/json.h"
#include "test_support.h"

namespace velquarion {
namespace {

using ::velquarion::testing::ok;
using Tag = SplitterKind::Tag;

struct Problem {
  Dataset dataset;
  std::vector<double> y;
  std::vector<double> w;
};

// n rows of `cols` uniform features in [0, scale); y from the row's values.
Problem make_problem(std::size_t n, std::size_t cols, const std::function<double(std::span<const double>)>& target,
                     double scale = 1.0, std::uint64_t seed = 11) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, scale);
  std::vector<double> values(n * cols);
  for (double& v : values) v = u(rng);
  Problem p{ok(matrix_from_values(n, cols, std::move(values))), {}, std::vector<double>(n, 1.0)};
  for (std::size_t r = 0; r < n; ++r) p.y.push_back(target(p.dataset.row(r)));
  return p;
}

TreeSettings settings_of(std::vector<SplitterKind> splitters, std::size_t max_depth = 1, std::size_t min_leaf = 5) {
  TreeSettings s;
  s.splitters = std::move(splitters);
  s.max_depth = max_depth;
  s.min_samples_leaf = min_leaf;
  return s;
}

Tree grow(const TreeSettings& settings, const Problem& p) {
  return build_tree(settings, p.dataset, p.y, p.w, build_split_search_context(p.dataset, settings.splitters).value());
}

// The share of rows whose tree value lies within 0.25 of the target.
double accuracy(const Tree& tree, const Problem& p) {
  std::size_t right = 0;
  for (std::size_t r = 0; r < p.dataset.rows(); ++r) right += std::abs(evaluate_node(tree.root, p.dataset, r) - p.y[r]) < 0.25;
  return static_cast<double>(right) / static_cast<double>(p.dataset.rows());
}

const Split& root_split(const Tree& tree) {
  const Branch* branch = tree.root.get_if<Branch>();
  if (branch == nullptr) throw std::runtime_error("the root is a leaf");
  return branch->split;
}

TEST(PlantedStructures, StepOnOneFeature) {
  const Problem p = make_problem(2000, 4, [](auto x) { return x[2] > 0.3 ? 1.0 : 0.0; });
  for (const auto& splitter : {SplitterKind::of(Tag::Axis), SplitterKind::axis_histogram(256)}) {
    const Tree tree = grow(settings_of({splitter}), p);
    const auto* axis = root_split(tree).get_if<AxisSplit>();
    ASSERT_NE(axis, nullptr);
    EXPECT_EQ(axis->feature, 2u);
    EXPECT_NEAR(axis->threshold, 0.3, 0.01);
    EXPECT_GT(accuracy(tree, p), 0.99);
  }
}

TEST(PlantedStructures, HalfPlane) {
  const Problem p = make_problem(2000, 2, [](auto x) { return x[0] + x[1] <= 1.1 ? 0.0 : 1.0; });
  const Tree tree = grow(settings_of({SplitterKind::of(Tag::Diagonal2D)}), p);
  const auto* diagonal = root_split(tree).get_if<Diagonal2DSplit>();
  ASSERT_NE(diagonal, nullptr);
  EXPECT_EQ(diagonal->normal_x, 1.0);
  EXPECT_EQ(diagonal->normal_y, 1.0);
  EXPECT_NEAR(diagonal->threshold, 1.1, 0.01);
  EXPECT_GT(accuracy(tree, p), 0.99);
}

TEST(PlantedStructures, Disc) {
  const Problem p = make_problem(3000, 2, [](auto x) {
    return std::hypot(x[0] - 0.6, x[1] - 0.4) <= 0.25 ? 1.0 : 0.0;
  });
  const Tree tree = grow(settings_of({SplitterKind::of(Tag::Gaussian2D)}), p);
  const auto* disc = root_split(tree).get_if<Gaussian2DSplit>();
  ASSERT_NE(disc, nullptr);
  EXPECT_NEAR(disc->center_x, 0.6, 0.02);
  EXPECT_NEAR(disc->center_y, 0.4, 0.02);
  EXPECT_NEAR(disc->radius, 0.25, 0.02);
  EXPECT_GT(accuracy(tree, p), 0.97);
}

TEST(PlantedStructures, WrappingPeriodicInterval) {
  // Night hours, 22:00 to 03:00, straddle midnight.
  const Problem p = make_problem(1500, 1, [](auto x) { return x[0] >= 22 || x[0] < 3 ? 1.0 : 0.0; }, 24.0);
  const Tree tree = grow(settings_of({SplitterKind::periodic(24)}), p);
  const auto* interval = root_split(tree).get_if<PeriodicIntervalSplit>();
  ASSERT_NE(interval, nullptr);
  EXPECT_GT(accuracy(tree, p), 0.99);
  // Whichever side holds the night, its ends lie near 22 and 3.
  const auto near = [](double a, double b) { return std::abs(a - b) < 0.25; };
  EXPECT_TRUE((near(interval->start, 22) && near(interval->end, 3)) || (near(interval->start, 3) && near(interval->end, 22)))
      << interval->start << " .. " << interval->end;
}

TEST(PlantedStructures, IdSetMembership) {
  std::mt19937_64 rng(3);
  const std::size_t n = 1000;
  SparseSetColumn column;
  std::vector<double> y;
  for (std::size_t r = 0; r < n; ++r) {
    std::vector<std::uint64_t> ids;
    for (int k = 0; k < 3; ++k) ids.push_back(rng() % 40);
    if (r % 4 == 0) ids.push_back(42);
    y.push_back(r % 4 == 0 ? 2.0 : 0.0);
    column.rows.push_back(std::move(ids));
  }
  std::vector<double> values(n);
  for (std::size_t r = 0; r < n; ++r) values[r] = static_cast<double>(rng() % 1000) / 7.0;
  Dataset dataset = ok(attach_sparse_set_columns(ok(matrix_from_values(n, 1, std::move(values))), {column}));
  const Problem p{std::move(dataset), y, std::vector<double>(n, 1.0)};
  const Tree tree = grow(settings_of({SplitterKind::of(Tag::SparseSet)}), p);
  const auto* member = root_split(tree).get_if<SparseListContainsAnySplit>();
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->ids, (std::vector<std::uint64_t>{42}));
  EXPECT_EQ(accuracy(tree, p), 1.0);
}

// Every kind at once, on a problem mixing the planted structures: a step on feature 0, a disc
// over the Spatial features 1 and 2, evening hours of the Periodic feature 3, and id 3 of the
// sparse-set column.
Problem mixed_problem(std::size_t n) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> values;
  SparseSetColumn sets;
  std::vector<double> y;
  for (std::size_t r = 0; r < n; ++r) {
    const double x0 = u(rng), x1 = u(rng), x2 = u(rng);
    const double hour = static_cast<double>(rng() % 24);
    std::vector<std::uint64_t> ids = {rng() % 10, rng() % 10};
    const bool has_three = ids[0] == 3 || ids[1] == 3;
    values.insert(values.end(), {x0, x1, x2, hour});
    sets.rows.push_back(std::move(ids));
    y.push_back((x0 > 0.5 ? 1.0 : 0.0) + (std::hypot(x1 - 0.5, x2 - 0.5) < 0.3 ? 0.5 : 0.0) +
                (hour >= 20 ? 0.7 : 0.0) + (has_three ? 0.4 : 0.0) + 0.05 * std::sin(37.0 * x0));
  }
  Dataset d = ok(attach_sparse_set_columns(ok(matrix_from_values(n, 4, std::move(values))), {sets}));
  using K = FeatureKind;
  d = ok(dataset_with_schema(std::move(d), FeatureSchema{{"step", "east", "north", "hour", "tags"},
                                                         {K::numeric(), K::spatial(), K::spatial(), K::periodic(24),
                                                          K::sparse_set()}}));
  Problem p{std::move(d), std::move(y), std::vector<double>(n, 1.0)};
  for (std::size_t r = 0; r < n; ++r) p.w[r] = 0.5 + (r % 5) * 0.25;
  return p;
}

struct GrowthCase {
  const char* name;
  TreeSettings settings;
  std::size_t rows;
};

std::vector<GrowthCase> growth_cases() {
  const std::vector<SplitterKind> every = {SplitterKind::of(Tag::Axis), SplitterKind::of(Tag::Diagonal2D),
                                           SplitterKind::of(Tag::Gaussian2D), SplitterKind::periodic(24.0),
                                           SplitterKind::of(Tag::SparseSet)};
  std::vector<GrowthCase> out;
  out.push_back({"histogram", settings_of({SplitterKind::axis_histogram(64)}, 5, 10), 3000});
  // Nodes large enough that the root sorts its own targets beside its survey and sums its loss
  // beside its ranks, and each winner's gain is summed beside the partition of its rows.
  const std::pair<const char*, LossConfig> robust[] = {
      {"histogram, large nodes, l1", L1Loss{}},
      {"histogram, large nodes, quantile", QuantileLossConfig{0.8}},
      {"histogram, large nodes, huber", HuberLossConfig{0.5}}};
  for (const auto& [name, loss] : robust) {
    TreeSettings large = settings_of({SplitterKind::axis_histogram(255)}, 3, 20);
    large.loss = loss;
    out.push_back({name, large, 40000});
  }
  out.push_back({"exact axis", settings_of({SplitterKind::of(Tag::Axis)}, 5, 10), 3000});
  out.push_back({"every kind, fast paths", settings_of(every, 4, 20), 3000});
  // The general paths judge every threshold over every row: a smaller problem.
  TreeSettings general = settings_of(every, 3, 20);
  general.splitters.insert(general.splitters.begin(), SplitterKind::axis_histogram(32));
  general.loss = HuberLossConfig{0.5};
  general.fuzzy = true;
  general.fuzzy_bandwidth = 0.05;
  out.push_back({"every kind, general paths with soft routing", general, 250});
  TreeSettings monotone = settings_of({SplitterKind::of(Tag::Axis), SplitterKind::axis_histogram(16)}, 4, 10);
  monotone.monotonic_constraints = {1, -1};
  out.push_back({"monotone", monotone, 600});
  return out;
}

TEST(TreeGrowth, SameTreeOnEveryPoolSize) {
  for (const GrowthCase& c : growth_cases()) {
    const Problem p = mixed_problem(c.rows);
    std::vector<std::string> texts;
    for (std::size_t threads : {1, 2, 8}) {
      ThreadPool pool(threads);
      texts.push_back(pool.install([&] { return write_json(grow(c.settings, p)); }));
    }
    EXPECT_EQ(texts[0], texts[1]) << c.name;
    EXPECT_EQ(texts[0], texts[2]) << c.name;
  }
}

TEST(TreeGrowth, RowValuesAreTheLeavesTheRowsReach) {
  for (const GrowthCase& c : growth_cases()) {
    const Problem p = mixed_problem(c.rows);
    const SplitSearchContext context = build_split_search_context(p.dataset, c.settings.splitters).value();
    // Sibling subtrees write their rows' values at once on a pool of several threads.
    ThreadPool single(1);
    const auto [tree, values] =
        single.install([&] { return build_tree_with_row_values(c.settings, p.dataset, p.y, p.w, context); });
    ThreadPool several(8);
    const auto forked =
        several.install([&] { return build_tree_with_row_values(c.settings, p.dataset, p.y, p.w, context); });
    EXPECT_EQ(tree, build_tree(c.settings, p.dataset, p.y, p.w, context)) << c.name << ": both entries grow one tree";
    EXPECT_EQ(tree, forked.first) << c.name;
    EXPECT_EQ(values, forked.second) << c.name;
    EXPECT_NE(tree.root.get_if<Branch>(), nullptr) << c.name;
    if (c.settings.fuzzy) continue;  // a soft tree blends the leaves a row reaches
    for (std::size_t r = 0; r < p.dataset.rows(); ++r) {
      ASSERT_EQ(values[r], evaluate_node(tree.root, p.dataset, r)) << c.name << " row " << r;
    }
  }
}

TEST(TreeGrowth, TreesSharingNodeBuffersAndARowValueArrayGrowAsAlone) {
  // The boosting loop keeps one scratch and one row-value array for all its trees: a buffer handed
  // on dirty, or a row whose value is not overwritten, would carry one tree into the next.
  std::vector<GrowthCase> cases = growth_cases();
  cases.push_back({"chunked histogram", settings_of({SplitterKind::axis_histogram(64)}, 4, 20), 40000});
  for (const GrowthCase& c : cases) {
    if (c.settings.fuzzy) continue;
    Problem p = mixed_problem(c.rows);
    const SplitSearchContext context = build_split_search_context(p.dataset, c.settings.splitters).value();
    ThreadPool pool(4);
    BuildScratch scratch;
    std::vector<double> values(p.dataset.rows(), std::nan(""));
    for (int round = 0; round < 3; ++round) {
      // Each round a different response, so that the trees differ in their splits and node sizes.
      for (std::size_t r = 0; r < p.y.size(); ++r) p.y[r] = p.y[r] * (round + 1) - std::sin(static_cast<double>(r));
      const auto alone = pool.install([&] { return build_tree_with_row_values(c.settings, p.dataset, p.y, p.w, context); });
      const Tree shared = pool.install([&] {
        return build_tree_writing_row_values(c.settings, p.dataset, p.y, p.w, context, values, scratch);
      });
      EXPECT_EQ(shared, alone.first) << c.name << ", round " << round;
      ASSERT_EQ(values, alone.second) << c.name << ", round " << round;
    }
  }
}

TEST(TreeGrowth, RowPlacesGiveEveryRowItsLeafValueTreeAfterTree) {
  // The regressor's loop keeps one array of places for all its trees, numbered afresh for each: a row
  // left with the place of the tree before, or a place read with the wrong side of its threshold,
  // would move that row's prediction by another leaf's value.
  std::vector<GrowthCase> cases;
  for (const GrowthCase& c : growth_cases()) {
    if (row_places_hold(c.settings)) cases.push_back(c);
  }
  // More than 256 places: two bytes a row.
  cases.push_back({"deep histogram", settings_of({SplitterKind::axis_histogram(64)}, 10, 1), 3000});
  // A root whose children are leaves over enough rows to be written in parallel chunks.
  cases.push_back({"one split over many rows", settings_of({SplitterKind::axis_histogram(64)}, 1, 20), 40000});
  ASSERT_GE(cases.size(), 5u) << "histogram, exact axis and monotone among the growth cases";
  std::vector<double> constant_column;
  for (std::size_t r = 0; r < 3000; ++r) constant_column.insert(constant_column.end(), {r % 97 / 97.0, 1.0, r % 13 * 1.0});
  Problem partly_binned{ok(matrix_from_values(3000, 3, std::move(constant_column))), {}, {}};
  for (std::size_t r = 0; r < 3000; ++r) {
    partly_binned.y.push_back(std::sin(r * 0.37) + (r % 97 > 40 ? 1.0 : 0.0));
    partly_binned.w.push_back(0.5 + (r % 3) * 0.5);
  }
  for (std::size_t k = 0; k <= cases.size(); ++k) {
    // The last case: a constant column has no bins, so that no split finishes its children.
    const bool last = k == cases.size();
    const GrowthCase c = last ? GrowthCase{"partly binned", settings_of({SplitterKind::axis_histogram(16)}, 4, 5), 3000}
                              : cases[k];
    Problem p = last ? partly_binned : mixed_problem(c.rows);
    ASSERT_TRUE(row_places_hold(c.settings)) << c.name;
    // The places read a node's codes from the matrix, or from its feature's column where the fit keeps one.
    const bool columns = k % 2 == 1;
    const SplitSearchContext context =
        build_split_search_context(p.dataset, c.settings.splitters, code_forms(c.settings, columns)).value();
    ThreadPool pool(4);
    BuildScratch scratch;
    RowPlaces places(p.dataset.rows(), c.settings.max_depth);
    for (int round = 0; round < 3; ++round) {
      for (std::size_t r = 0; r < p.y.size(); ++r) p.y[r] = p.y[r] * (round + 1) - std::sin(static_cast<double>(r));
      const auto alone = pool.install([&] { return build_tree_with_row_values(c.settings, p.dataset, p.y, p.w, context); });
      const Tree placed = pool.install([&] {
        return build_tree_writing_row_places(c.settings, p.dataset, p.y, p.w, context, places, scratch);
      });
      EXPECT_EQ(placed, alone.first) << c.name << ", round " << round;
      for (std::size_t r = 0; r < p.dataset.rows(); ++r) {
        ASSERT_EQ(places.value(r), alone.second[r]) << c.name << ", round " << round << ", row " << r;
      }
    }
  }
}

TEST(TreeGrowth, TreesSharingNodeBuffersUnderChangingWeightsGrowAsAlone) {
  // The classifier's and ranker's loops keep one scratch for all their trees, whose weights (the
  // hessians) change values in one array: a scratch that kept what it learnt of the first tree's
  // weights (all 1) would sum the next trees as if they were too.
  const std::vector<GrowthCase> cases = {
      {"histogram", settings_of({SplitterKind::axis_histogram(64)}, 5, 10), 3000},
      {"chunked histogram", settings_of({SplitterKind::axis_histogram(64)}, 4, 20), 40000},
      {"exact axis", settings_of({SplitterKind::of(Tag::Axis)}, 5, 10), 3000}};
  for (const GrowthCase& c : cases) {
    Problem p = mixed_problem(c.rows);
    const SplitSearchContext context = build_split_search_context(p.dataset, c.settings.splitters).value();
    ThreadPool pool(4);
    BuildScratch scratch;
    std::vector<double> weights(p.dataset.rows(), 1.0);
    for (int round = 0; round < 3; ++round) {
      for (std::size_t r = 0; r < weights.size(); ++r) weights[r] = round == 1 ? 0.5 + (r % 7) * 0.25 : 1.0;
      const Tree alone = pool.install([&] { return build_tree(c.settings, p.dataset, p.y, weights, context); });
      const Tree shared = pool.install([&] { return build_tree(c.settings, p.dataset, p.y, weights, context, scratch); });
      EXPECT_EQ(shared, alone) << c.name << ", round " << round;
    }
  }
}

TEST(TreeGrowth, ScratchLendsItsLargeListsToLargeNodes) {
  // A list shrunk for a small node keeps its storage. Chosen by their sizes, such a list was lent to
  // small nodes again and again while large nodes made fresh lists, and the storage a loop's scratch
  // kept grew tree after tree.
  BuildScratch scratch;
  RowList large = scratch.rows(100000);
  const RowIndex* storage = large.data();
  RowList medium = scratch.rows(60);
  scratch.recycle(std::move(large));
  RowList shrunk = scratch.rows(50);
  ASSERT_EQ(shrunk.data(), storage);
  scratch.recycle(std::move(shrunk));
  scratch.recycle(std::move(medium));
  const RowList small = scratch.rows(40);
  const RowList again = scratch.rows(100000);
  EXPECT_NE(small.data(), storage);
  EXPECT_EQ(again.data(), storage);
}

TEST(TreeGrowth, StopRules) {
  const Problem p = make_problem(40, 1, [](auto x) { return x[0]; });
  TreeSettings settings = settings_of({SplitterKind::of(Tag::Axis)}, 0, 1);
  EXPECT_NE(grow(settings, p).root.get_if<Leaf>(), nullptr) << "max_depth 0";
  // A node with exactly 2 × min rows is offered to the search; one row fewer makes a leaf.
  settings = settings_of({SplitterKind::of(Tag::Axis)}, 1, 20);
  EXPECT_NE(grow(settings, p).root.get_if<Branch>(), nullptr);
  settings.min_samples_leaf = 21;
  EXPECT_NE(grow(settings, p).root.get_if<Leaf>(), nullptr);
  // A gain equal to min_gain splits; above it, a leaf.
  settings.min_samples_leaf = 20;
  const double gain = grow(settings, p).root.get_if<Branch>()->gain;
  settings.min_gain = gain;
  EXPECT_NE(grow(settings, p).root.get_if<Branch>(), nullptr);
  settings.min_gain = std::nextafter(gain, 1e300);
  EXPECT_NE(grow(settings, p).root.get_if<Leaf>(), nullptr);
}

// Tree values along feature 0 (others fixed) for a grid of rows.
std::vector<double> profile_along(const Tree& tree, std::size_t cols, double other) {
  std::vector<double> out;
  for (int i = 0; i <= 200; ++i) {
    std::vector<double> row(cols, other);
    row[0] = i / 200.0;
    out.push_back(predict_tree_row(tree.root, row));
  }
  return out;
}

TEST(TreeGrowth, LeavesRespectMonotoneConstraints) {
  // A bump: rises then falls along feature 0.
  const Problem p = make_problem(800, 2, [](auto x) { return std::sin(3.0 * x[0]) + 0.3 * x[1]; });
  for (std::int8_t direction : {1, -1}) {
    TreeSettings settings = settings_of({SplitterKind::of(Tag::Axis)}, 6, 10);
    settings.monotonic_constraints = {direction};
    const Tree tree = grow(settings, p);
    for (double other : {0.1, 0.5, 0.9}) {
      const auto values = profile_along(tree, 2, other);
      for (std::size_t i = 1; i < values.size(); ++i) {
        if (direction > 0) {
          ASSERT_LE(values[i - 1], values[i] + 1e-12) << i;
        } else {
          ASSERT_GE(values[i - 1] + 1e-12, values[i]) << i;
        }
      }
    }
  }
}

TEST(TreeGrowth, PathsStayInsideOneInteractionSet) {
  const Problem p = make_problem(2000, 4, [](auto x) { return x[0] * x[3] + x[1] + x[2] * x[3]; });
  TreeSettings settings = settings_of({SplitterKind::of(Tag::Axis), SplitterKind::axis_histogram(32)}, 5, 10);
  settings.interaction_constraints = {{0, 1}, {2, 3}};
  const Tree tree = grow(settings, p);
  // Walk every root-to-leaf path, collecting its features.
  std::vector<std::pair<const Node*, std::set<std::uint64_t>>> pending{{&tree.root, {}}};
  std::size_t leaves = 0;
  while (!pending.empty()) {
    auto [node, used] = pending.back();
    pending.pop_back();
    const Branch* branch = node->get_if<Branch>();
    if (branch == nullptr) {
      ++leaves;
      const bool first = std::all_of(used.begin(), used.end(), [](auto f) { return f <= 1; });
      const bool second = std::all_of(used.begin(), used.end(), [](auto f) { return f >= 2; });
      EXPECT_TRUE(first || second);
      continue;
    }
    for (std::uint64_t f : split_feature_ids(branch->split, 4)) used.insert(f);
    pending.push_back({&*branch->left, used});
    pending.push_back({&*branch->right, used});
  }
  EXPECT_GT(leaves, 4u);
}

TEST(TreeGrowth, UsedFeaturesCountSparseColumnsAfterTheDenseOnes) {
  Dataset d = ok(matrix_from_rows({{0, 0, 0, 0, 0}}));
  d = ok(attach_sparse_set_columns(std::move(d), {SparseSetColumn{{{}}}, SparseSetColumn{{{}}}, SparseSetColumn{{{}}}}));
  EXPECT_EQ(split_feature_ids(SparseListContainsAnySplit{2, {1}, false}, d.cols()), (std::vector<std::uint64_t>{7}));
  EXPECT_EQ(split_feature_ids(Gaussian2DSplit{3, 1, 0, 0, 1, true}, 5), (std::vector<std::uint64_t>{1, 3}));
}

// Runs `work` on a thread with a small stack.
void run_on_small_stack(std::size_t bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&work)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(TreeGrowth, DeepChainsGrowWithoutDeepRecursion) {
  // y = 2.5^x: every best split peels off the largest row, so the tree is a chain of n − 1 branches.
  const std::size_t n = 300;
  std::vector<double> x(n);
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = static_cast<double>(i);
    y[i] = std::pow(2.5, static_cast<double>(i));
  }
  const Problem p{ok(matrix_from_values(n, 1, x)), y, std::vector<double>(n, 1.0)};
  TreeSettings settings = settings_of({SplitterKind::of(Tag::Axis)}, 10000, 1);
  settings.min_gain = 0.0;
  const SplitSearchContext context = build_split_search_context(p.dataset, settings.splitters).value();
  std::size_t depth = 0;
  run_on_small_stack(256 * 1024, [&] {
    const auto grown = build_tree_with_row_values(settings, p.dataset, p.y, p.w, context);
    walk_preorder(grown.first.root, [&](const Node&, std::size_t d) {
      depth = std::max(depth, d);
      return true;
    });
    const Tree forked = build_tree(settings, p.dataset, p.y, p.w, context);
    EXPECT_EQ(forked, grown.first);
  });
  EXPECT_EQ(depth, n - 1);
}

TEST(TreeFitProfile, CountersMoveOnlyWhileTheSwitchIsSet) {
  const Problem p = mixed_problem(2000);
  const TreeSettings settings =
      settings_of({SplitterKind::of(Tag::Gaussian2D), SplitterKind::axis_histogram(64)}, 4, 10);
  const auto snapshot = [] {
    std::vector<std::uint64_t> out;
    for (const auto& counter : fit_profile_counters()) out.push_back(counter.load());
    return out;
  };
  unsetenv("VELQUARION_PROFILE_FIT");
  const auto before = snapshot();
  grow(settings, p);
  EXPECT_EQ(snapshot(), before);
  setenv("VELQUARION_PROFILE_FIT", "", 1);
  grow(settings, p);
  unsetenv("VELQUARION_PROFILE_FIT");
  const auto after = snapshot();
  for (FitStage stage : {FitStage::Histogram, FitStage::HistAccumulate, FitStage::HistScore, FitStage::Materialize,
                         FitStage::Leaf, FitStage::ParentSse, FitStage::Gaussian}) {
    const auto i = static_cast<std::size_t>(stage);
    EXPECT_GT(after[i], before[i]) << kFitStageNames[i];
  }
  EXPECT_EQ(after[static_cast<std::size_t>(FitStage::TreeFit)], before[static_cast<std::size_t>(FitStage::TreeFit)])
      << "the boosting loop's stage";
}

}  // namespace
}  // namespace velquarion
