// The split search: the replacement rule, the axis, histogram, periodic, sparse-set and 2-D
// candidate finders, and the ordering, early stop and dispatch of `find_best_split`.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "common/interrupt.h"
#include "core/data/dataset.h"
#include "core/tree/builder/axis_candidates.h"
#include "core/tree/builder/build.h"
#include "core/tree/builder/gain.h"
#include "core/tree/builder/loss_sweep.h"
#include "core/tree/builder/midpoint.h"
#include "core/tree/builder/periodic_sparse_candidates.h"
#include "core/tree/builder/robust_screen.h"
#include "core/tree/builder/spatial_candidates.h"
#include "core/tree/builder/split_search.h"
#include "core/tree/routing.h"
#include "test_support.h"

namespace velquarion {
namespace {

using ::velquarion::testing::ok;
using Tag = SplitterKind::Tag;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Split periodic(double start, double end, double period = 24.0) { return PeriodicIntervalSplit{0, period, start, end, true}; }
Split gaussian() { return Gaussian2DSplit{0, 1, 0.0, 0.0, 1.0, true}; }
Split axis(std::size_t feature = 0) { return AxisSplit{feature, 0.5, true}; }

TEST(ReplacementRule, TableOfCases) {
  struct Case {
    const char* why;
    Split challenger;
    double gain;
    Split best;
    double best_gain;
    bool wins;
  };
  const Case cases[] = {
      {"2-D must beat an axis best by 10 %", gaussian(), 10.5, axis(), 10.0, false},
      {"2-D beyond the margin", gaussian(), 11.0 + 1e-9, axis(), 10.0, true},
      {"axis displaces 2-D by the plain margin", axis(), 10.5, gaussian(), 10.0, true},
      {"2-D against 2-D uses the plain margin", gaussian(), 10.0 + 2e-12, gaussian(), 10.0, true},
      {"with best 0 a 2-D challenger needs more than 1e-13", gaussian(), 0.9e-13, axis(), 0.0, false},
      {"... and wins above it", gaussian(), 1.1e-13, axis(), 0.0, true},
      {"within 1e-12 the first stays", axis(7), 5.0 + 1e-13, axis(3), 5.0, false},
      {"the narrower interval wins a tie", periodic(0, 2), 5.0 + 1e-13, periodic(0, 6), 5.0, true},
      {"... whichever came first", periodic(0, 6), 5.0 + 1e-13, periodic(0, 2), 5.0, false},
      {"equal widths keep the first", periodic(1, 3), 5.0, periodic(0, 2), 5.0, false},
      {"a wrapping interval measures around the cycle", periodic(22, 2), 5.0, periodic(0, 6), 5.0, true},
      {"NaN never wins", axis(), kNaN, axis(), 1.0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(challenger_wins(c.challenger, c.gain, c.best, c.best_gain), c.wins) << c.why;
  }
  std::optional<SplitCandidate> best;
  keep_better_candidate(best, SplitCandidate(axis(), kNaN));
  EXPECT_FALSE(best.has_value()) << "a NaN candidate cannot become the first best";
  keep_better_candidate(best, SplitCandidate(axis(), 1.0));
  keep_better_candidate(best, std::nullopt);
  ASSERT_TRUE(best.has_value());
  EXPECT_EQ(best->gain, 1.0);
}

// A dataset, its targets and weights, and the context of some splitters.
struct Fixture {
  Dataset dataset;
  std::vector<double> y;
  std::vector<double> w;
  TreeSettings settings;
  SplitSearchContext context;
  std::vector<RowIndex> rows;

  Fixture(Dataset d, std::vector<double> targets, std::vector<SplitterKind> splitters, std::size_t min_leaf = 1)
      : dataset(std::move(d)), y(std::move(targets)), w(y.size(), 1.0) {
    settings.splitters = std::move(splitters);
    settings.min_samples_leaf = min_leaf;
    settings.max_depth = 3;
    context = build_split_search_context(dataset, settings.splitters).value();
    rows.resize(y.size());
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<RowIndex>(i);
  }
  NodeSearch node() const { return NodeSearch{settings, dataset, y, w, rows, context, nullptr, true, {}, {}}; }
  double parent() const { return node_loss(settings, y, w, rows); }
  std::optional<SplitCandidate> best() const { return find_best_split(node()); }
};

Dataset column(std::vector<double> values) {
  std::vector<std::vector<double>> rows;
  for (double v : values) rows.push_back({v});
  return ok(matrix_from_rows(std::move(rows)));
}

double threshold_of(const std::optional<SplitCandidate>& c) { return c->split.get_if<AxisSplit>()->threshold; }

TEST(ExactAxis, ThresholdsAreMidpointsOfDistinctValuesWithinTheLeafMinimum) {
  // The best cut isolates the last row (3); with two rows per child only 1.5 remains.
  Fixture one(column({1, 1, 2, 3}), {0, 0, 0, 9}, {SplitterKind::of(Tag::Axis)}, 1);
  ASSERT_TRUE(one.best().has_value());
  EXPECT_EQ(threshold_of(one.best()), 2.5);
  Fixture two(column({1, 1, 2, 3}), {0, 0, 0, 9}, {SplitterKind::of(Tag::Axis)}, 2);
  EXPECT_EQ(threshold_of(two.best()), 1.5);
  // A constant column gives nothing.
  Fixture flat(column({4, 4, 4, 4}), {0, 0, 0, 9}, {SplitterKind::of(Tag::Axis)}, 1);
  EXPECT_FALSE(flat.best().has_value());
}

TEST(ExactAxis, TiesKeepTheLowerThresholdAndTheLowerFeature) {
  // y is symmetric: cutting at 1.5 and at 3.5 gain the same.
  Fixture symmetric(column({1, 2, 3, 4, 5}), {0, 5, 5, 5, 0}, {SplitterKind::of(Tag::Axis)}, 1);
  EXPECT_EQ(threshold_of(symmetric.best()), 1.5);
  // Features 0..7 identical: feature 0 wins, on any pool.
  std::vector<std::vector<double>> rows;
  for (int r = 0; r < 40; ++r) rows.push_back(std::vector<double>(8, r % 5));
  std::vector<double> y;
  for (int r = 0; r < 40; ++r) y.push_back(r % 5 > 2 ? 1.0 : 0.0);
  for (std::size_t threads : {1, 4}) {
    ThreadPool pool(threads);
    Fixture copies(ok(matrix_from_rows(rows)), y, {SplitterKind::of(Tag::Axis)});
    const auto best = pool.install([&] { return copies.best(); });
    EXPECT_EQ(best->split.get_if<AxisSplit>()->feature, 0u) << threads;
  }
}

TEST(ExactAxis, LightSearchReadsTheNodesRowsFromEitherFormOfTheirWeightsAndTargets) {
  // Few distinct values (ties, signed zeros among them, which equal each other), weighted rows, the
  // root and two scattered children (one so sparse that its rows lie words of the tie bitmap apart),
  // with and without the presorted values beside the rows: the search reads the weights and targets
  // from the tree's joined array or copies them, keeps each row's place in the order or (at the root)
  // none, tells ties from the presort's bits (at a child, across the rows of other nodes between two
  // of its own), and must find the cut a plain pass over the rows in value order finds.
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  constexpr std::size_t kRows = 3000;
  std::vector<std::vector<double>> values(kRows);
  std::vector<double> y(kRows);
  std::vector<double> w(kRows);
  const double zeros[] = {-0.0, 0.0};
  for (std::size_t r = 0; r < kRows; ++r) {
    const double signed_zero_or_not = unit(rng) < 0.5 ? zeros[r % 2] : std::floor(unit(rng) * 4.0) - 2.0;
    values[r] = {std::floor(unit(rng) * 7.0), unit(rng), std::floor(unit(rng) * 40.0) / 4.0, signed_zero_or_not};
    y[r] = values[r][0] * 0.3 + std::sin(6.0 * values[r][1]) + unit(rng) + (values[r][3] == 0.0 ? 1.5 : 0.0);
    w[r] = 0.25 + unit(rng);
  }
  Fixture f(ok(matrix_from_rows(values)), y, {SplitterKind::of(Tag::Axis)}, 5);
  f.w = w;
  const SplitSearchContext with_values = f.context;
  CodeForms forms;
  forms.presorted_values = false;
  const SplitSearchContext without_values = build_split_search_context(f.dataset, f.settings.splitters, forms).value();
  EXPECT_TRUE(without_values.exact_axis_values.empty());
  ASSERT_EQ(without_values.exact_axis, with_values.exact_axis);
  ASSERT_EQ(without_values.exact_axis_ties, with_values.exact_axis_ties);
  std::vector<RowIndex> child;
  std::vector<RowIndex> sparse_child;
  for (std::size_t r = 0; r < kRows; ++r) {
    const double draw = unit(rng);
    if (draw < 0.4) child.push_back(static_cast<RowIndex>(r));
    if (draw < 0.01) sparse_child.push_back(static_cast<RowIndex>(r));
  }
  for (const std::span<const RowIndex> rows : {std::span<const RowIndex>(f.rows), std::span<const RowIndex>(child),
                                                std::span<const RowIndex>(sparse_child)}) {
    const std::size_t count = rows.size();
    std::vector<std::uint8_t> mask(kRows, 0);
    for (RowIndex r : rows) mask[r] = 1;
    const double parent = node_loss(f.settings, f.y, f.w, rows);
    for (std::size_t feature = 0; feature < 4; ++feature) {
      // The plain pass: the node's rows in presorted order, their sums in that order.
      const auto in_order = finite_values_in_order(*f.context.exact_axis[feature], mask, f.dataset, feature);
      NodeTotals totals;
      for (const auto& [x, row] : in_order) totals.add_row(f.w[row], f.y[row]);
      std::optional<ExactAxisCandidate> expected;
      NodeTotals left;
      const std::size_t n = in_order.size();
      for (std::size_t i = 1; i < n; ++i) {
        left.add_row(f.w[in_order[i - 1].second], f.y[in_order[i - 1].second]);
        if (in_order[i - 1].first == in_order[i].first || i < 5 || n - i < 5) continue;
        const double gain = parent - sse(left) - sse(totals.minus(left));
        if (!expected || gain > expected->gain + 1e-12) {
          expected = ExactAxisCandidate{feature, midpoint_threshold(in_order[i - 1].first, in_order[i].first), gain,
                                        i - 1, i, n - i};
        }
      }
      ASSERT_TRUE(expected.has_value());
      for (const auto& [joined, context] : {std::pair{false, &with_values}, {true, &with_values},
                                            {false, &without_values}, {true, &without_values}}) {
        BuildScratch scratch;
        if (joined) scratch.note_weights_and_targets(f.w, f.y);
        const NodeSearch node{f.settings, f.dataset, f.y, f.w, rows, *context, nullptr, true, {}, {}, &scratch};
        const auto got = exact_axis_light_candidate(node, parent, feature, mask);
        const std::string where = fmt::format("{} rows, feature {} joined {} values {}", count, feature, joined,
                                              context == &with_values);
        ASSERT_TRUE(got.has_value()) << where;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got->gain), std::bit_cast<std::uint64_t>(expected->gain)) << where;
        EXPECT_EQ(got->threshold, expected->threshold) << where;
        EXPECT_EQ(got->last_left_position, expected->last_left_position) << where;
        EXPECT_EQ(got->left_count, expected->left_count) << where;
        EXPECT_EQ(got->right_count, expected->right_count) << where;
      }
    }
  }
}

TEST(SplitSearch, ChildrensListsComeFromTheScratch) {
  // The tree's scratch takes every grown node's list back; made fresh instead (the light exact
  // search's, the 2-D sweeps'), the children's lists of every tree joined those kept and none was
  // lent again, so that a loop's scratch grew by about 4 bytes a row and level for every tree.
  std::vector<std::vector<double>> rows;
  std::vector<double> y;
  for (int r = 0; r < 200; ++r) {
    rows.push_back({static_cast<double>((r * 37) % 200), static_cast<double>(r % 3)});
    y.push_back((r * 37) % 200 < 80 ? 1.0 : 0.0);
  }
  for (const Tag tag : {Tag::Axis, Tag::Diagonal2D}) {
    Fixture f(ok(matrix_from_rows(rows)), y, {SplitterKind::of(tag)}, 5);
    BuildScratch scratch;
    RowList kept_a = scratch.rows(200);
    RowList kept_b = scratch.rows(200);
    const std::set<const RowIndex*> kept{kept_a.data(), kept_b.data()};
    scratch.recycle(std::move(kept_a));
    scratch.recycle(std::move(kept_b));
    const NodeSearch node{f.settings, f.dataset, f.y, f.w, f.rows, f.context, nullptr, true, {}, {}, &scratch};
    const std::optional<SplitCandidate> best = find_best_split(node);
    const bool axis = tag == Tag::Axis;
    ASSERT_TRUE(best.has_value()) << axis;
    EXPECT_TRUE(kept.contains(best->left_rows.data())) << axis;
    EXPECT_TRUE(kept.contains(best->right_rows.data())) << axis;
    std::vector<RowIndex> both(best->left_rows.begin(), best->left_rows.end());
    both.insert(both.end(), best->right_rows.begin(), best->right_rows.end());
    std::sort(both.begin(), both.end());
    EXPECT_EQ(both, f.rows) << axis;
    if (!axis) continue;
    EXPECT_EQ(threshold_of(best), 79.5);
    for (RowIndex r : best->left_rows) EXPECT_LT(f.dataset.value_at(r, 0), 79.5) << r;
    for (RowIndex r : best->right_rows) EXPECT_GT(f.dataset.value_at(r, 0), 79.5) << r;
  }
}

// The same candidate, bit for bit, or none from both.
void expect_same_candidate(const std::optional<LightSplit>& expected, const std::optional<LightSplit>& got,
                           const std::string& where) {
  ASSERT_EQ(expected.has_value(), got.has_value()) << where;
  if (!expected) return;
  EXPECT_EQ(got->gain, expected->gain) << where;
  EXPECT_EQ(got->split.get_if<AxisSplit>()->threshold, expected->split.get_if<AxisSplit>()->threshold) << where;
}

TEST(ExactAxis, LossSweepFindsTheEvaluatorsCandidateBitForBit) {
  // Features with repeated values (few distinct values read blocks of rows), targets with ties (and both zeros), targets of two values
  // (the quantile loss's working targets) and of one, large targets, targets whose side losses outgrow a bound,
  // zero weights among the varied, a node of shuffled rows that leaves some of the dataset out; the exact and the
  // histogram searches.
  constexpr std::size_t n = 1000;
  std::mt19937 rng(11);
  std::vector<std::vector<double>> values;
  std::vector<double> y;
  std::vector<double> varied;
  std::vector<double> halves;  // exact sums, so that running sums meet their targets exactly
  for (std::size_t r = 0; r < n; ++r) {
    const double a = std::round(std::uniform_real_distribution<double>(-3, 3)(rng) * 4.0) / 4.0;
    const double b = r % 23 == 0 ? 0.5 : std::uniform_real_distribution<double>(0, 1)(rng);
    const double c = std::sin(0.37 * static_cast<double>(r));
    values.push_back({a, b, c});
    y.push_back(r % 17 == 0 ? (r % 2 == 0 ? -0.0 : 0.0) : std::round(std::sin(a) * 8.0 + 3.0 * b) / 2.0);
    varied.push_back(r % 29 == 0 ? 0.0 : 0.3 + (r % 5) * 0.45);
    halves.push_back(0.5 * (1 + r % 4));
  }
  std::vector<double> two(n);
  for (std::size_t r = 0; r < n; ++r) two[r] = values[r][0] + values[r][1] > 0.5 ? 0.9 : -0.1;
  const std::vector<double> one(n, -0.1);
  // Large losses whose rounding exceeds the 1e-12 tolerance, so that ties are decided by it.
  std::vector<double> large(n);
  for (std::size_t r = 0; r < n; ++r) large[r] = two[r] * 1e4 + (r % 3 == 0 ? y[r] : 0.0);
  // Targets too large for the running totals' bounds: the node-order sweep judges them.
  std::vector<double> huge(n);
  for (std::size_t r = 0; r < n; ++r) huge[r] = y[r] * 1e300;
  // Targets the running totals take, whose side losses grow too large for a bound: every candidate
  // is summed in node order before the screen compares them.
  std::vector<double> vast(n);
  for (std::size_t r = 0; r < n; ++r) vast[r] = y[r] * 1e298;
  const Dataset dataset = ok(matrix_from_rows(values));
  std::vector<RowIndex> rows;
  for (std::size_t r = 0; r < n; ++r) {
    if (r % 9 != 4) rows.push_back(r);
  }
  std::shuffle(rows.begin(), rows.end(), rng);
  std::vector<std::uint8_t> mask(n, 0);
  for (std::size_t r : rows) mask[r] = 1;
  const std::vector<double> unit(n, 1.0);
  const std::vector<double> thirds(n, 1.0 / 3.0);  // one weight whose running sums round
  const LossConfig losses[] = {L1Loss{}, QuantileLossConfig{0.3}, QuantileLossConfig{0.9}, HuberLossConfig{0.7}};
  const std::pair<const char*, const std::vector<double>*> targets[] = {
      {"tied", &y}, {"two", &two}, {"one", &one}, {"large", &large}, {"huge", &huge}, {"vast", &vast}};
  const std::pair<const char*, const std::vector<double>*> weightings[] = {
      {"unit", &unit}, {"varied", &varied}, {"halves", &halves}, {"thirds", &thirds}};
  for (const LossConfig& loss : losses) {
    for (const auto& [target_name, target] : targets) {
      for (const auto& [weight_name, w] : weightings) {
        for (std::size_t min_leaf : {1, 9}) {
          TreeSettings settings;
          settings.splitters = {SplitterKind::of(Tag::Axis)};
          settings.loss = loss;
          settings.min_samples_leaf = min_leaf;
          settings.constant_lambda_l2 = 0.5;
          // Every feature's own winner is compared, even one that could not split the node.
          settings.min_gain = -std::numeric_limits<double>::infinity();
          const SplitSearchContext context = build_split_search_context(dataset, settings.splitters).value();
          const NodeSearch node{settings, dataset, *target, *w, rows, context, nullptr, true, {}, {}};
          ASSERT_TRUE(loss_sweep_applies(settings));
          const double parent = node_loss(settings, *target, *w, rows);
          const LossSweepNode sweep(node);
          for (std::size_t f : {0, 1, 2}) {
            const std::string where = fmt::format("loss {}, {} targets, {} weights, min leaf {}, feature {}",
                                                  loss.index(), target_name, weight_name, min_leaf, f);
            expect_same_candidate(exact_axis_feature_candidates(node, parent, f, mask),
                                  exact_axis_feature_candidates(node, parent, f, mask, &sweep), where);
            for (std::size_t bins : {8, 64}) {
              expect_same_candidate(histogram_feature_candidates(node, parent, bins, f),
                                    histogram_feature_candidates(node, parent, bins, f, &sweep),
                                    fmt::format("{}, {} bins", where, bins));
            }
          }
        }
      }
    }
  }
}

TEST(ExactAxis, LossSweepFoldOverFeaturesKeepsTheEvaluatorsWinner) {
  // Features whose winners the running totals cannot tell apart: a copy of a feature (the first
  // must stay), one a hair better than the copies, and one far behind; the node's search, which may
  // leave each feature's gain within bounds, must pick the winner and gain that the evaluator's
  // gains folded over the features give, on any pool.
  constexpr std::size_t n = 900;
  std::mt19937 rng(3);
  std::vector<std::vector<double>> values;
  std::vector<double> y;
  for (std::size_t r = 0; r < n; ++r) {
    const double x = std::uniform_real_distribution<double>(-2, 2)(rng);
    const double noise = std::uniform_real_distribution<double>(-1, 1)(rng);
    values.push_back({noise, x, x, r == 7 ? x + 1e-3 : x});
    y.push_back(std::round((x > 0.3 ? 1.5 : 0.0) * 4.0 + noise) / 4.0);
  }
  const Dataset dataset = ok(matrix_from_rows(values));
  const std::vector<double> unit(n, 1.0);
  std::vector<double> varied(n);
  for (std::size_t r = 0; r < n; ++r) varied[r] = r % 31 == 0 ? 0.0 : 0.4 + (r % 4) * 0.3;
  std::vector<RowIndex> rows;
  for (std::size_t r = 0; r < n; ++r) rows.push_back(r);
  std::shuffle(rows.begin(), rows.end(), rng);
  const std::vector<std::uint8_t> mask(n, 1);
  const LossConfig losses[] = {L1Loss{}, QuantileLossConfig{0.3}, HuberLossConfig{0.7}, HuberLossConfig{5.0}};
  for (const LossConfig& loss : losses) {
    for (const std::vector<double>* w : {&unit, static_cast<const std::vector<double>*>(&varied)}) {
      TreeSettings settings;
      settings.splitters = {SplitterKind::of(Tag::Axis)};
      settings.loss = loss;
      settings.min_samples_leaf = 5;
      const SplitSearchContext context = build_split_search_context(dataset, settings.splitters).value();
      const NodeSearch node{settings, dataset, y, *w, rows, context, nullptr, true, {}, {}};
      const double parent = node_loss(settings, y, *w, rows);
      std::vector<std::optional<LightSplit>> found;
      for (std::size_t f = 0; f < 4; ++f) found.push_back(exact_axis_feature_candidates(node, parent, f, mask));
      const std::optional<LightSplit> expected = light_fold_winner(std::move(found), std::nullopt);
      ASSERT_TRUE(expected.has_value());
      for (std::size_t threads : {1, 3}) {
        ThreadPool pool(threads);
        const auto got = pool.install([&] { return find_best_split(node); });
        const std::string where = fmt::format("loss {}, {} weights, {} threads", loss.index(),
                                              w == &unit ? "unit" : "varied", threads);
        ASSERT_TRUE(got.has_value()) << where;
        EXPECT_EQ(got->split.get_if<AxisSplit>()->feature, expected->split.get_if<AxisSplit>()->feature) << where;
        EXPECT_EQ(threshold_of(got), expected->split.get_if<AxisSplit>()->threshold) << where;
        EXPECT_EQ(got->gain, expected->gain) << where;
      }
    }
  }
}

TEST(ExactAxis, LossSweepOverManyCutsOfANearlyFlatGainKeepsTheEvaluatorsCandidate) {
  // Many distinct cuts beside the rows, where the gains of far-apart cuts are equal or nearly so and
  // the search must find the first of them: targets that repeat along the feature's order (equal
  // peaks), targets unrelated to a feature (a gain that wanders by little), and a feature with ties,
  // under unit and varied weights (zeros among them).
  constexpr std::size_t n = 1200;
  std::mt19937 rng(5);
  std::vector<std::size_t> shuffled(n);
  for (std::size_t r = 0; r < n; ++r) shuffled[r] = r;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  std::vector<std::vector<double>> values;
  std::vector<double> periodic;
  std::vector<double> noise;
  std::vector<double> varied;
  for (std::size_t r = 0; r < n; ++r) {
    const double u = std::uniform_real_distribution<double>(-2, 2)(rng);
    values.push_back({static_cast<double>(shuffled[r]), u, std::round(u * 16.0) / 16.0});
    periodic.push_back(static_cast<double>(shuffled[r] % 6));
    noise.push_back(std::round(std::normal_distribution<double>(0, 1)(rng) * 8.0) / 8.0);
    varied.push_back(r % 31 == 0 ? 0.0 : 0.25 + 0.5 * static_cast<double>(r % 3));
  }
  const Dataset dataset = ok(matrix_from_rows(values));
  std::vector<RowIndex> rows(n);
  for (std::size_t r = 0; r < n; ++r) rows[r] = r;
  const std::vector<std::uint8_t> mask(n, 1);
  const std::vector<double> unit(n, 1.0);
  const LossConfig losses[] = {L1Loss{}, QuantileLossConfig{0.9}, HuberLossConfig{0.7}};
  // Large targets of two levels along another feature, whose side losses round by more than the
  // 1e-12 tolerance: the bounds of many cuts overlap, and the evaluator's choice among their sums,
  // not the highest bound, must win.
  std::vector<double> large(n);
  for (std::size_t r = 0; r < n; ++r) large[r] = (values[r][1] > 0.3 ? 0.9e4 : -0.1e4) + (r % 3 == 0 ? noise[r] : 0.0);
  const std::pair<const char*, const std::vector<double>*> targets[] = {
      {"periodic", &periodic}, {"noise", &noise}, {"large", &large}};
  const std::pair<const char*, const std::vector<double>*> weightings[] = {{"unit", &unit}, {"varied", &varied}};
  for (const LossConfig& loss : losses) {
    for (const auto& [target_name, target] : targets) {
      for (const auto& [weight_name, w] : weightings) {
        TreeSettings settings;
        settings.splitters = {SplitterKind::of(Tag::Axis)};
        settings.loss = loss;
        settings.min_samples_leaf = 5;
        settings.min_gain = -std::numeric_limits<double>::infinity();
        const SplitSearchContext context = build_split_search_context(dataset, settings.splitters).value();
        const NodeSearch node{settings, dataset, *target, *w, rows, context, nullptr, true, {}, {}};
        const double parent = node_loss(settings, *target, *w, rows);
        const LossSweepNode sweep(node);
        for (std::size_t f : {0, 1, 2}) {
          const std::string where =
              fmt::format("loss {}, {} targets, {} weights, feature {}", loss.index(), target_name, weight_name, f);
          expect_same_candidate(exact_axis_feature_candidates(node, parent, f, mask),
                                exact_axis_feature_candidates(node, parent, f, mask, &sweep), where);
        }
      }
    }
  }
}

TEST(ExactAxis, LossSweepChildrenReadTheRowsHandedDownAsTheEvaluatorWould) {
  // Each split hands its children their rows in value order, filtered from the node's: runs of
  // ties that a child's rows part across (a tie is the child's where every step between its two
  // rows in the node's order is one), zeros of both signs, which tie though they sort apart;
  // targets the running totals take and targets too large for them (the node-order sweep); unit
  // and varied weights. Every node of three levels finds, feature by feature, the candidate the
  // evaluator finds over its mask.
  constexpr std::size_t n = 700;
  std::mt19937 rng(5);
  std::vector<std::vector<double>> values;
  std::vector<double> y;
  std::vector<double> varied;
  for (std::size_t r = 0; r < n; ++r) {
    const double u = std::uniform_real_distribution<double>(-2, 2)(rng);
    const double a = std::round(u * 2.0) / 2.0;
    const double b = static_cast<double>(r % 7);
    const double c = r % 3 == 0 ? -0.0 : r % 3 == 1 ? 0.0 : std::round(std::cos(0.11 * static_cast<double>(r)) * 8.0);
    values.push_back({a, b, c, u});
    y.push_back(std::round(a * 3.0 + b + c + 2.0 * u) / 2.0);
    varied.push_back(r % 11 == 0 ? 0.0 : 0.25 + (r % 4) * 0.5);
  }
  std::vector<double> huge(n);
  for (std::size_t r = 0; r < n; ++r) huge[r] = y[r] * 1e300;
  const std::vector<double> unit(n, 1.0);
  const Dataset dataset = ok(matrix_from_rows(values));
  std::vector<RowIndex> all(n);
  for (std::size_t r = 0; r < n; ++r) all[r] = static_cast<RowIndex>(r);
  const std::vector<double>* const weightings[] = {&unit, &varied};
  const LossConfig losses[] = {L1Loss{}, QuantileLossConfig{0.8}, HuberLossConfig{0.5}};
  for (const LossConfig& loss : losses) {
    for (const auto* target : {&y, &huge}) {
      for (const std::vector<double>* w : weightings) {
        TreeSettings settings;
        settings.splitters = {SplitterKind::of(Tag::Axis)};
        settings.loss = loss;
        settings.min_samples_leaf = 4;
        settings.max_depth = 4;
        const SplitSearchContext context = build_split_search_context(dataset, settings.splitters).value();
        std::size_t handed_nodes = 0;
        const auto check = [&](const auto& self, const std::vector<RowIndex>& rows, const NodeSweepOrder* handed,
                               std::size_t depth) -> void {
          NodeSearch node{settings, dataset, *target, *w, rows, context, nullptr, depth + 1 < 3, {}, {}};
          node.sweep_order = handed;
          const double parent = node_loss(settings, *target, *w, rows);
          std::vector<std::uint8_t> mask(n, 0);
          for (std::size_t r : rows) mask[r] = 1;
          const LossSweepNode sweep(node);
          for (std::size_t f = 0; f < dataset.cols(); ++f) {
            const std::string where = fmt::format("loss {}, {} targets, depth {}, {} rows, feature {}", loss.index(),
                                                  target == &y ? "plain" : "huge", depth, rows.size(), f);
            ASSERT_EQ(sweep.handed(f), handed != nullptr) << where;
            expect_same_candidate(exact_axis_feature_candidates(node, parent, f, mask),
                                  exact_axis_feature_candidates(node, parent, f, mask, &sweep), where);
          }
          handed_nodes += handed != nullptr ? 1 : 0;
          const auto best = find_best_split(node);
          if (!best || depth + 1 >= 3) return;
          for (const auto& [child, order] :
               {std::pair{&best->left_rows, best->left_sweep_order.get()},
                std::pair{&best->right_rows, best->right_sweep_order.get()}}) {
            ASSERT_EQ(order != nullptr, child->size() >= 2 * settings.min_samples_leaf);
            if (order != nullptr) self(self, std::vector<RowIndex>(child->begin(), child->end()), order, depth + 1);
          }
        };
        check(check, all, nullptr, 0);
        EXPECT_GE(handed_nodes, 4u) << "loss " << loss.index();
      }
    }
  }
}

TEST(ExactAxis, NeighbouringFloatsPartitionAsRoutingDoes) {
  // The midpoint of 1 and its successor rounds onto the successor; the threshold must stay below.
  const double a = 1.0;
  const double b = std::nextafter(1.0, 2.0);
  for (const auto& splitters : {std::vector{SplitterKind::of(Tag::Axis)}, std::vector{SplitterKind::axis_histogram(8)}}) {
    Fixture f(column({a, a, b, b}), {0, 0, 1, 1}, splitters);
    const auto best = f.best();
    ASSERT_TRUE(best.has_value());
    for (std::size_t row : best->left_rows) EXPECT_TRUE(split_goes_left(best->split, f.dataset, row));
    for (std::size_t row : best->right_rows) EXPECT_FALSE(split_goes_left(best->split, f.dataset, row));
    EXPECT_EQ(best->left_rows.size(), 2u);
  }
  // Huge values: the midpoint overflows; the threshold stays finite and between them.
  Fixture huge(column({1.7e308, 1.7e308, 1.75e308, 1.75e308}), {0, 0, 1, 1}, {SplitterKind::of(Tag::Axis)});
  const double t = threshold_of(huge.best());
  EXPECT_TRUE(std::isfinite(t) && t >= 1.7e308 && t < 1.75e308) << t;
}

TEST(ExactAxis, GeneralPathUnderSoftRoutingOrConstraints) {
  Fixture fuzzy(column({0, 1, 2, 3, 4, 5}), {0, 0, 0, 1, 1, 1}, {SplitterKind::of(Tag::Axis)});
  fuzzy.settings.fuzzy = true;
  fuzzy.settings.fuzzy_bandwidth = 0.5;
  ASSERT_TRUE(fuzzy.best().has_value());
  EXPECT_TRUE(fuzzy.best()->split.is_fuzzy());
  // With interaction constraints the exact search judges midpoints by the leaf constraints: the
  // feature outside every set gives nothing.
  Fixture constrained(column({0, 1, 2, 3, 4, 5}), {0, 0, 0, 1, 1, 1}, {SplitterKind::of(Tag::Axis)});
  constrained.settings.interaction_constraints = {{1}};
  EXPECT_FALSE(constrained.best().has_value());
  constrained.settings.interaction_constraints = {{0}};
  EXPECT_EQ(threshold_of(constrained.best()), 2.5);
}

TEST(SplitSearchContext, AStoppedCallGetsNoContext) {
  std::vector<double> x(200);
  for (int i = 0; i < 200; ++i) x[i] = i * 0.37;
  // The dataset is made before the stop: making one looks for a stop too.
  const auto data = column(x);
  InterruptScope scope([] { return true; });
  ASSERT_TRUE(scope.poll_now());
  for (const auto& splitters : {std::vector{SplitterKind::of(SplitterKind::Tag::Axis)},
                                std::vector{SplitterKind::axis_histogram(16)}}) {
    EXPECT_FALSE(build_split_search_context(data, splitters).has_value());
  }
}

TEST(HistogramAxis, BinsAreClampedAndOneBinCountServesTheFit) {
  std::vector<double> x(200);
  std::vector<double> y(200);
  for (int i = 0; i < 200; ++i) {
    x[i] = i * 0.37;
    y[i] = std::sin(i * 0.1);
  }
  EXPECT_EQ(build_split_search_context(column(x), std::vector{SplitterKind::axis_histogram(0)}).value().max_bins, 2u);
  EXPECT_EQ(build_split_search_context(column(x), std::vector{SplitterKind::axis_histogram(4096)}).value().max_bins,
            1024u);
  const auto mixed = std::vector{SplitterKind::axis_histogram(16), SplitterKind::axis_histogram(64)};
  EXPECT_EQ(build_split_search_context(column(x), mixed).value().max_bins, 16u);
  // Every histogram of the fast path has the first entry's stride, so the second entry reads the
  // same codes and histograms: the mixed list grows the tree of its first entry, either order.
  for (const auto& [list, alone] :
       {std::pair{mixed, std::vector{SplitterKind::axis_histogram(16)}},
        std::pair{std::vector{SplitterKind::axis_histogram(64), SplitterKind::axis_histogram(16)},
                  std::vector{SplitterKind::axis_histogram(64)}}}) {
    TreeSettings settings;
    settings.min_samples_leaf = 5;
    settings.splitters = list;
    const std::vector<double> w(200, 1.0);
    const Dataset data = column(x);
    const Tree mixed_tree = build_tree(settings, data, y, w, build_split_search_context(data, list).value());
    settings.splitters = alone;
    const Tree alone_tree = build_tree(settings, data, y, w, build_split_search_context(data, alone).value());
    EXPECT_EQ(mixed_tree, alone_tree);
  }
}

TEST(HistogramAxis, GeneralPathForOtherLossesAndFastPathIgnoresSoftRouting) {
  Fixture l1(column({0, 1, 2, 3, 4, 5, 6, 7}), {0, 0, 0, 0, 5, 5, 5, 5}, {SplitterKind::axis_histogram(8)});
  l1.settings.loss = L1Loss{};
  const auto best = l1.best();
  ASSERT_TRUE(best.has_value());
  EXPECT_EQ(threshold_of(best), 3.5);
  EXPECT_FALSE(best->left_totals.has_value()) << "judged by the leaf constraints, not from bins";

  Fixture soft(column({0, 1, 2, 3, 4, 5, 6, 7}), {0, 0, 0, 0, 5, 5, 5, 5}, {SplitterKind::axis_histogram(8)});
  soft.settings.fuzzy = true;
  soft.settings.fuzzy_bandwidth = 0.5;
  EXPECT_FALSE(soft.best()->split.is_fuzzy());
  soft.settings.splitters = {SplitterKind::of(Tag::Axis)};
  soft.context = build_split_search_context(soft.dataset, soft.settings.splitters).value();
  EXPECT_TRUE(soft.best()->split.is_fuzzy());
}

// One standard normal feature, a curve of it with noise for targets, and weights with zeros (every
// 13th row), drawn from `rng`.
struct NoisyCurve {
  std::vector<std::vector<double>> values;
  std::vector<double> y;
  std::vector<double> varied;
};
NoisyCurve noisy_curve(std::size_t n, std::mt19937& rng) {
  std::normal_distribution<double> normal;
  NoisyCurve out;
  for (std::size_t r = 0; r < n; ++r) {
    const double x = normal(rng);
    out.values.push_back({x});
    out.y.push_back(x + 0.5 * x * x + normal(rng));
    out.varied.push_back(r % 13 == 0 ? 0.0 : 0.25 + static_cast<double>(r % 7) * 0.3);
  }
  return out;
}

TEST(HistogramAxis, HuberBlockSweepBoundsHoldEveryCutsNodeOrderGain) {
  // A node of many rows cut at a histogram's few places, swept by blocks of rows: every cut's gain
  // as the evaluator sums it lies within the bounds the screen gives it, whether the sides' bands
  // end below the middle target rank, above it or past every target, also where a large offset
  // makes the sums cancel and among weights with zeros.
  constexpr std::size_t n = 6000;
  constexpr std::size_t kCuts = 63;
  std::mt19937 rng(5);
  const auto [values, y, varied] = noisy_curve(n, rng);
  const Dataset dataset = ok(matrix_from_rows(values));
  std::vector<RowIndex> rows;
  for (std::size_t r = 0; r < n; ++r) {
    if (r % 11 != 3) rows.push_back(r);
  }
  std::shuffle(rows.begin(), rows.end(), rng);
  const std::size_t m = rows.size();
  std::vector<std::uint32_t> by_value(m);
  for (std::size_t p = 0; p < m; ++p) by_value[p] = static_cast<std::uint32_t>(p);
  std::sort(by_value.begin(), by_value.end(),
            [&](std::uint32_t a, std::uint32_t b) { return values[rows[a]][0] < values[rows[b]][0]; });
  std::vector<std::int64_t> place(m);
  for (std::size_t i = 0; i < m; ++i) place[by_value[i]] = static_cast<std::int64_t>(i);
  std::vector<std::size_t> cuts;
  for (std::size_t j = 1; j <= kCuts; ++j) cuts.push_back(j * m / (kCuts + 1));
  ASSERT_TRUE(RobustScreen::reads_blocks(cuts.size(), m));
  const std::vector<double> unit(n, 1.0);
  const std::vector<double>* const weightings[] = {&unit, &varied};
  std::vector<std::uint8_t> left(m);
  for (double offset : {0.0, 1e4}) {
    std::vector<double> targets = y;
    for (double& t : targets) t += offset;
    for (double delta : {0.3, 1.0, 50.0}) {
      for (const std::vector<double>* w : weightings) {
        const std::string where =
            fmt::format("offset {}, delta {}, {} weights", offset, delta, w == &unit ? "unit" : "varied");
        TreeSettings settings;
        settings.splitters = {SplitterKind::axis_histogram(64)};
        settings.loss = HuberLossConfig{delta};
        settings.min_samples_leaf = 1;
        const SplitSearchContext context = build_split_search_context(dataset, settings.splitters).value();
        const NodeSearch node{settings, dataset, targets, *w, rows, context, nullptr, true, {}, {}};
        const std::optional<RobustScreen> screen = RobustScreen::make(node);
        ASSERT_TRUE(screen.has_value()) << where;
        const double parent = node_loss(settings, targets, *w, rows);
        RobustScreen::Buffers buffers;
        ASSERT_TRUE(screen->best_cut(parent, by_value, place, cuts, -std::numeric_limits<double>::infinity(), buffers,
                                     false)) << where;
        for (std::size_t j = 0; j < cuts.size(); ++j) {
          for (std::size_t p = 0; p < m; ++p) left[p] = place[p] < static_cast<std::int64_t>(cuts[j]) ? 1 : 0;
          const double gain = screen->settled_split(parent, left, 0.0, 0.0).gain;
          EXPECT_LE(buffers.low[j], gain) << where << ", cut " << j;
          EXPECT_GE(buffers.high[j], gain) << where << ", cut " << j;
        }
      }
    }
  }
}

TEST(HistogramAxis, HuberSplitAboveLeavesFinishesThemAsMakeLeafWould) {
  // Where a Huber node's children will be leaves, its search hands them finished from the sums that
  // settled its gain: each one's value, weight and loss keep make_leaf's bits over the rows of its
  // side, and each node row gets its side's value (rows outside the node keep theirs).
  // A larger node sums its terms and writes its rows' values in pieces on the pool.
  for (const std::size_t n : {std::size_t{3000}, std::size_t{20000}}) {
    std::mt19937 rng(17);
    auto [values, y, varied] = noisy_curve(n, rng);
    std::normal_distribution<double> normal;
    for (std::size_t r = 0; r < n; ++r) {
      values[r].push_back(normal(rng));
      y[r] += 2.0 * values[r][1];
      if (r % 29 == 0) y[r] += 40.0;  // outliers well outside the band
    }
    const Dataset dataset = ok(matrix_from_rows(values));
    std::vector<RowIndex> rows;
    for (std::size_t r = 0; r < n; ++r) {
      if (r % 7 != 2) rows.push_back(static_cast<RowIndex>(r));
    }
    const std::vector<double> unit(n, 1.0);
    constexpr double kUntouched = -123.0;
    const std::vector<double>* const weightings[] = {&unit, &varied};
    for (const std::vector<double>* w : weightings) {
      for (double delta : {0.3, 1.0, 50.0}) {
        const std::string where = fmt::format("{} rows, delta {}, {} weights", n, delta,
                                              w == &unit ? "unit" : "varied");
        TreeSettings settings;
        settings.splitters = {SplitterKind::axis_histogram(32)};
        settings.loss = HuberLossConfig{delta};
        settings.min_samples_leaf = 5;
        const SplitSearchContext context = build_split_search_context(dataset, settings.splitters).value();
        std::vector<double> row_values(n, kUntouched);
        const NodeSearch node{settings, dataset, y, *w, rows, context, nullptr, false, row_values, {}};
        const std::optional<SplitCandidate> best = find_best_split(node);
        ASSERT_TRUE(best && best->left_leaf && best->right_leaf) << where;
        const AxisSplit& axis = *best->split.get_if<AxisSplit>();
        std::array<NodeRequest, 2> sides;  // left, right
        for (RowIndex r : rows) {
          sides[values[r][axis.feature] <= axis.threshold ? 0 : 1].rows.push_back(r);
        }
        std::vector<double> expected_values(n, kUntouched);
        const Node* got[] = {&*best->left_leaf, &*best->right_leaf};
        for (int s = 0; s < 2; ++s) {
          sides[s].weights = *w;
          const Leaf expected =
              *make_leaf(settings, dataset, y, sides[s], context, expected_values, w == &unit).get_if<Leaf>();
          const Leaf* leaf = got[s]->get_if<Leaf>();
          ASSERT_NE(leaf, nullptr) << where;
          EXPECT_EQ(std::bit_cast<std::uint64_t>(leaf->value), std::bit_cast<std::uint64_t>(expected.value)) << where;
          EXPECT_EQ(std::bit_cast<std::uint64_t>(leaf->sample_weight_sum),
                    std::bit_cast<std::uint64_t>(expected.sample_weight_sum)) << where;
          EXPECT_EQ(std::bit_cast<std::uint64_t>(leaf->training_loss), std::bit_cast<std::uint64_t>(expected.training_loss))
              << where;
        }
        EXPECT_EQ(row_values, expected_values) << where;
      }
    }
  }
}

TEST(HistogramAxis, ScreenWithoutJoinedRowsSweepsRowsAsOneWithThem) {
  // A histogram node's screen lays out no joined terms per row; should its cuts be too many for
  // blocks after all, its row sweep reads the rows' terms apart, to the same estimates and choice,
  // the rows without a finite value (which join the left side first) included.
  constexpr std::size_t n = 900;
  std::mt19937 rng(3);
  const auto [values, y, varied] = noisy_curve(n, rng);
  const Dataset dataset = ok(matrix_from_rows(values));
  std::vector<RowIndex> rows(n);
  for (std::size_t r = 0; r < n; ++r) rows[r] = static_cast<RowIndex>(r);
  std::shuffle(rows.begin(), rows.end(), rng);
  // Every ninth position has no finite value, hence no place.
  std::vector<std::uint32_t> by_value;
  for (std::uint32_t p = 0; p < n; ++p) {
    if (p % 9 != 4) by_value.push_back(p);
  }
  std::sort(by_value.begin(), by_value.end(),
            [&](std::uint32_t a, std::uint32_t b) { return values[rows[a]][0] < values[rows[b]][0]; });
  std::vector<std::int64_t> place(n, -1);
  for (std::size_t i = 0; i < by_value.size(); ++i) place[by_value[i]] = static_cast<std::int64_t>(i);
  std::vector<std::size_t> cuts;
  for (std::size_t c = 5; c + 5 < by_value.size(); c += 3) cuts.push_back(c);
  ASSERT_FALSE(RobustScreen::reads_blocks(cuts.size(), n));
  const std::vector<double> unit(n, 1.0);
  const double useless = -std::numeric_limits<double>::infinity();
  for (const LossConfig& loss : {LossConfig{L1Loss{}}, LossConfig{QuantileLossConfig{0.3}},
                                 LossConfig{HuberLossConfig{1.0}}}) {
    for (const std::vector<double>* w : std::array<const std::vector<double>*, 2>{&unit, &varied}) {
      TreeSettings settings;
      settings.splitters = {SplitterKind::axis_histogram(64)};
      settings.loss = loss;
      settings.min_samples_leaf = 1;
      const SplitSearchContext context = build_split_search_context(dataset, settings.splitters).value();
      const NodeSearch node{settings, dataset, y, *w, rows, context, nullptr, true, {}, {}};
      const std::optional<RobustScreen> joined = RobustScreen::make(node);
      const std::optional<RobustScreen> apart = RobustScreen::make(node, nullptr, false);
      ASSERT_TRUE(joined.has_value() && apart.has_value());
      const double parent = node_loss(settings, y, *w, rows);
      RobustScreen::Buffers with;
      RobustScreen::Buffers without;
      const auto a = joined->best_cut(parent, by_value, place, cuts, useless, with, false);
      const auto b = apart->best_cut(parent, by_value, place, cuts, useless, without, false);
      ASSERT_TRUE(a.has_value() && b.has_value());
      EXPECT_EQ(a->first, b->first);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(a->second), std::bit_cast<std::uint64_t>(b->second));
      EXPECT_EQ(with.low, without.low);
      EXPECT_EQ(with.high, without.high);
    }
  }
}

TEST(HistogramAxis, HuberBlockSweepOfTheScreensOwnCodesBoundsEveryCut) {
  // Under unit weights the screen codes a histogram node's rows itself and sums them per code
  // (code_rows) rather than per block: every cut's gain as the evaluator sums it still lies within
  // its bounds, and the chosen cut and its gain are those of the sweep that sums the rows by blocks,
  // also where a large offset makes the sums cancel, where the rows of the lowest values lie far
  // below or above the others (the bands of the sides they lead end apart from all others, near the
  // first or the last rank) and where cuts merge codes into blocks; for a child's rows, and for the
  // root's (every row in row order), whose codes are read in turn.
  constexpr std::size_t n = 6000;
  std::mt19937 rng(9);
  std::normal_distribution<double> normal;
  std::vector<std::vector<double>> values;
  std::vector<double> y;
  for (std::size_t r = 0; r < n; ++r) {
    const double x = normal(rng);
    values.push_back({x});
    y.push_back(x + 0.5 * x * x + normal(rng));
  }
  const Dataset dataset = ok(matrix_from_rows(values));
  std::vector<RowIndex> child;
  std::vector<RowIndex> root;
  for (std::size_t r = 0; r < n; ++r) {
    if (r % 7 != 2) child.push_back(r);
    root.push_back(r);
  }
  const std::vector<double> unit(n, 1.0);
  TreeSettings settings;
  settings.splitters = {SplitterKind::axis_histogram(64)};
  settings.min_samples_leaf = 1;
  const SplitSearchContext context = build_split_search_context(dataset, settings.splitters).value();
  const FeatureBins& bins = *context.feature_bins[0];
  const std::size_t t = bins.edges.size();
  const auto none = static_cast<std::uint16_t>(t + 1);
  const std::vector<std::uint8_t> narrow(bins.codes.begin(), bins.codes.end());
  for (const auto& [rows, in_row_order] : {std::pair{child, false}, std::pair{root, true}}) {
    const std::size_t m = rows.size();
    std::vector<std::uint8_t> left(m);
    for (const auto& [offset, apart] : {std::pair{0.0, 0.0}, std::pair{1e4, 0.0}, std::pair{0.0, -12.0},
                                        std::pair{0.0, 12.0}}) {
      std::vector<double> targets = y;
      for (std::size_t r = 0; r < n; ++r) targets[r] += offset + (values[r][0] < -2.0 ? apart : 0.0);
      for (double delta : {0.3, 1.0, 50.0}) {
        // Every code's end a cut, or every third one (the codes between joining the next block).
        for (std::size_t every : {1, 3}) {
          const std::string where =
              fmt::format("{} rows, offset {}, apart {}, delta {}, every {}", m, offset, apart, delta, every);
          settings.loss = HuberLossConfig{delta};
          const NodeSearch node{settings, dataset, targets, unit, rows, context, nullptr, true, {}, {}};
          const std::optional<RobustScreen> screen = RobustScreen::make(node);
          ASSERT_TRUE(screen.has_value()) << where;
          const double parent = node_loss(settings, targets, unit, rows);
          RobustScreen::Buffers coded;
          std::vector<std::uint32_t> counts(std::size_t{none} + 1, 0);
          ASSERT_TRUE(screen->code_rows(bins.codes, rows, in_row_order, none, counts.data(), coded)) << where;
          for (std::size_t p = 0; p < m; ++p) {
            ASSERT_EQ(coded.codes[p], std::min(bins.codes[rows[p]], none)) << where << ", position " << p;
          }
          // The same codes one byte each give the same codes, counts and sums, bit for bit.
          RobustScreen::Buffers narrow_coded;
          std::vector<std::uint32_t> narrow_counts(counts.size(), 0);
          ASSERT_TRUE(screen->code_rows(narrow, rows, in_row_order, none, narrow_counts.data(), narrow_coded));
          EXPECT_TRUE(std::equal(coded.codes.begin(), coded.codes.end(), narrow_coded.codes.begin(),
                                 narrow_coded.codes.end())) << where;
          EXPECT_EQ(narrow_counts, counts) << where;
          ASSERT_EQ(narrow_coded.code_sums.size(), coded.code_sums.size()) << where;
          for (std::size_t c = 0; c < coded.code_sums.size(); ++c) {
            EXPECT_EQ(narrow_coded.code_sums[c].lanes, coded.code_sums[c].lanes) << where << ", cell " << c;
          }
          // Each code's sums are its rows' (1, y, y², |y|) added in node order, those ranked below the
          // middle apart from the others: the same bits.
          std::vector<std::size_t> by_target(m);
          std::iota(by_target.begin(), by_target.end(), std::size_t{0});
          std::stable_sort(by_target.begin(), by_target.end(),
                           [&](std::size_t a, std::size_t b) { return targets[rows[a]] < targets[rows[b]]; });
          std::vector<std::uint8_t> below(m, 0);
          for (std::size_t r = 0; r < m / 2; ++r) below[by_target[r]] = 1;
          std::vector<std::array<double, 4>> sums(2 * (std::size_t{none} + 1));
          for (std::size_t p = 0; p < m; ++p) {
            const double v = targets[rows[p]];
            std::array<double, 4>& cell = sums[(below[p] != 0 ? 0 : std::size_t{none} + 1) + coded.codes[p]];
            cell[0] += 1.0;
            cell[1] += v;
            cell[2] += v * v;
            cell[3] += std::abs(v);
          }
          ASSERT_EQ(coded.code_sums.size(), sums.size()) << where;
          for (std::size_t c = 0; c < sums.size(); ++c) {
            for (std::size_t i = 0; i < 4; ++i) {
              ASSERT_EQ(std::bit_cast<std::uint64_t>(coded.code_sums[c].lanes[i]), std::bit_cast<std::uint64_t>(sums[c][i]))
                  << where << ", cell " << c << ", sum " << i;
            }
          }
          coded.code_starts.assign(t + 2, 0);
          for (std::size_t b = 0, placed = 0; b <= t; ++b) coded.code_starts[b] = placed += counts[b];
          coded.code_starts[t + 1] = coded.code_starts[t];
          const std::size_t k = coded.code_starts[t];
          ASSERT_EQ(k, m) << where;
          // The same codes, summed by the sweep itself.
          RobustScreen::Buffers plain;
          plain.codes = coded.codes;
          plain.code_starts = coded.code_starts;
          std::vector<std::int64_t> place(m);
          for (std::size_t p = 0; p < m; ++p) {
            const std::size_t code = coded.codes[p];
            place[p] = code == 0 ? 0 : static_cast<std::int64_t>(coded.code_starts[code - 1]);
          }
          std::vector<std::size_t> cuts;
          for (std::size_t b = 0; b < t; b += every) {
            const std::size_t cut = coded.code_starts[b];
            if (cut > 0 && cut < k && (cuts.empty() || cuts.back() < cut)) cuts.push_back(cut);
          }
          ASSERT_TRUE(RobustScreen::reads_blocks(cuts.size(), m)) << where;
          const std::vector<std::uint32_t> by_value(k);
          const double useless = -std::numeric_limits<double>::infinity();
          ASSERT_TRUE(screen->best_cut(parent, by_value, place, cuts, useless, coded, false)) << where;
          for (std::size_t j = 0; j < cuts.size(); ++j) {
            for (std::size_t p = 0; p < m; ++p) left[p] = place[p] < static_cast<std::int64_t>(cuts[j]) ? 1 : 0;
            const double gain = screen->settled_split(parent, left, 0.0, 0.0).gain;
            EXPECT_LE(coded.low[j], gain) << where << ", cut " << j;
            EXPECT_GE(coded.high[j], gain) << where << ", cut " << j;
          }
          const auto by_code = screen->best_cut(parent, by_value, place, cuts, useless, coded);
          const auto by_block = screen->best_cut(parent, by_value, place, cuts, useless, plain);
          ASSERT_TRUE(by_code.has_value() && by_block.has_value()) << where;
          EXPECT_EQ(by_code->first, by_block->first) << where;
          EXPECT_EQ(std::bit_cast<std::uint64_t>(by_code->second), std::bit_cast<std::uint64_t>(by_block->second))
              << where;
        }
      }
  }
  }
}

TEST(SplitSearch, DispatchAndEarlyStop) {
  Fixture f(column({0, 1, 2, 3, 22, 23}), {0, 0, 0, 0, 1, 1}, {SplitterKind::of(Tag::Auto)});
  const auto automatic = f.best();
  f.settings.splitters = {SplitterKind::of(Tag::Axis)};
  EXPECT_EQ(f.best()->split, automatic->split) << "Auto reaches the search as Axis";

  // Empty splitters: the exact search runs, but the context holds no presorted rows for it.
  f.settings.splitters = {};
  f.context = build_split_search_context(f.dataset, f.settings.splitters).value();
  EXPECT_FALSE(f.best().has_value());

  // A pure axis split reaches the node's loss: the periodic entry after it does not run, even
  // though a narrower periodic interval would tie.
  f.settings.splitters = {SplitterKind::of(Tag::Axis), SplitterKind::periodic(24)};
  f.context = build_split_search_context(f.dataset, f.settings.splitters).value();
  EXPECT_NE(f.best()->split.get_if<AxisSplit>(), nullptr);
  f.settings.splitters = {SplitterKind::periodic(24), SplitterKind::of(Tag::Axis)};
  EXPECT_NE(f.best()->split.get_if<PeriodicIntervalSplit>(), nullptr);

  // Periods that are not finite and positive contribute nothing.
  for (double period : {0.0, -24.0, kNaN}) {
    f.settings.splitters = {SplitterKind::periodic(period)};
    EXPECT_FALSE(f.best().has_value()) << period;
  }
}

TEST(Periodic, EligibilityWithoutSchema) {
  struct Case {
    std::vector<double> values;
    bool eligible;
  };
  const Case cases[] = {{{1, 2, 23}, true},   {{1, 2, 17}, false}, {{1, 2, 23, 25}, false},
                        {{-1, 2, 23}, false}, {{5, 5, 5}, false}};
  for (const Case& c : cases) {
    std::vector<double> y(c.values.size(), 0.0);
    y[0] = 1;
    Fixture f(column(c.values), y, {SplitterKind::periodic(24)});
    EXPECT_EQ(find_periodic_interval_split_fast(f.node(), f.parent(), 0, 24).has_value(), c.eligible)
        << c.values.size() << " values, last " << c.values.back();
  }
}

TEST(Periodic, SchemaPeriodReplacesTheSplitters) {
  Dataset data = column({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
  data = ok(dataset_with_schema(std::move(data), FeatureSchema{{"dow"}, {FeatureKind::periodic(7)}}));
  std::vector<double> y;
  for (int i = 0; i < 14; ++i) y.push_back(i % 7 >= 5 ? 1.0 : 0.0);
  Fixture f(std::move(data), y, {SplitterKind::periodic(1000)});
  const auto best = f.best();
  ASSERT_TRUE(best.has_value());
  EXPECT_EQ(best->split.get_if<PeriodicIntervalSplit>()->period, 7.0);
  EXPECT_GT(best->gain, f.parent() - 1e-9) << "weekend days separated exactly";
  Dataset numeric = ok(dataset_with_schema(column({0, 1, 2, 23}), FeatureSchema{{"h"}, {FeatureKind::numeric()}}));
  Fixture excluded(std::move(numeric), {1, 0, 0, 1}, {SplitterKind::periodic(24)});
  EXPECT_FALSE(excluded.best().has_value());
}

TEST(Periodic, BoundariesAndIntervalTest) {
  EXPECT_EQ(periodic_boundaries(std::vector<double>{0, 12}, 24), (std::vector<double>{0, 12, 6, 18}));
  EXPECT_TRUE(phase_in_interval(23, 22, 2, 24));
  EXPECT_TRUE(phase_in_interval(1, 22, 2, 24));
  EXPECT_FALSE(phase_in_interval(12, 22, 2, 24));
  EXPECT_TRUE(phase_in_interval(2, 2, 22, 24));
  EXPECT_TRUE(phase_in_interval(22, 2, 22, 24));
  // Phases within 1e-12 are one phase: no interval separates them.
  Fixture same(column({5.0, 5.0 + 1e-13, 5.0, 5.0 + 1e-13}), {0, 1, 0, 1}, {SplitterKind::periodic(24)});
  same.settings.splitters = {SplitterKind::periodic(24)};
  EXPECT_FALSE(find_periodic_interval_split(same.node(), same.parent(), 0, 24).has_value());
  // 39 rows cannot make two children of 20.
  std::vector<double> hours;
  for (int i = 0; i < 39; ++i) hours.push_back(i % 24);
  Fixture few(column(hours), std::vector<double>(39, 1.0), {SplitterKind::periodic(24)}, 20);
  EXPECT_FALSE(find_periodic_interval_split_fast(few.node(), few.parent(), 0, 24).has_value());
}

// The fast finder's result against a direct transcription that sums every interval's buckets.
std::optional<std::pair<PeriodicIntervalSplit, double>> reference_periodic(const Fixture& f, double period) {
  std::vector<std::pair<double, std::size_t>> pairs;
  for (std::size_t row : f.rows) pairs.emplace_back(periodic_phase(f.dataset.value_at(row, 0), period), row);
  std::sort(pairs.begin(), pairs.end());
  std::vector<std::pair<double, NodeTotals>> buckets;
  for (auto [q, row] : pairs) {
    if (buckets.empty() || !(q - buckets.back().first < 1e-12)) buckets.push_back({q, {}});
    buckets.back().second.add_row(f.w[row], f.y[row]);
  }
  std::vector<double> phases;
  NodeTotals total;
  for (auto& [q, t] : buckets) {
    phases.push_back(q);
    total.add(t);
  }
  const auto bounds = periodic_boundaries(phases, period);
  const double parent = f.parent();
  std::optional<std::pair<PeriodicIntervalSplit, double>> best;
  const auto width = [&](double s, double e) {
    const double r = std::fmod(e - s, period);
    return r < 0 ? r + period : r;
  };
  for (double s : bounds) {
    for (double e : bounds) {
      if (!(std::abs(s - e) >= 1e-12)) continue;
      NodeTotals in;
      for (auto& [q, t] : buckets) {
        if (phase_in_interval(q, s, e, period)) in.add(t);
      }
      if (in.count < f.settings.min_samples_leaf || total.count - in.count < f.settings.min_samples_leaf) continue;
      const double gain = parent - sse(in) - sse(total.minus(in));
      if (!best || gain > best->second + 1e-12 ||
          (std::abs(gain - best->second) <= 1e-12 && width(best->first.start, best->first.end) - 1e-12 > width(s, e))) {
        best = std::pair{PeriodicIntervalSplit{0, period, s, e, true}, gain};
      }
    }
  }
  return best;
}

TEST(Periodic, IncrementalFastFinderMatchesTheDirectSums) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> hour(0.0, 24.0);
  std::normal_distribution<double> noise(0.0, 1.0);
  for (int trial = 0; trial < 10; ++trial) {
    std::vector<double> x;
    std::vector<double> y;
    for (int i = 0; i < 60; ++i) {
      const double h = trial % 2 ? std::floor(hour(rng)) : hour(rng);
      x.push_back(h);
      y.push_back((h > 20 || h < 3 ? 4.0 : 0.0) + noise(rng));
    }
    Fixture f(column(x), y, {SplitterKind::periodic(24)}, 3);
    const auto fast = find_periodic_interval_split_fast(f.node(), f.parent(), 0, 24);
    const auto reference = reference_periodic(f, 24);
    ASSERT_EQ(fast.has_value(), reference.has_value());
    if (!fast) continue;
    EXPECT_EQ(*fast->split.get_if<PeriodicIntervalSplit>(), reference->first) << trial;
    EXPECT_NEAR(fast->gain, reference->second, 1e-9) << trial;
    for (std::size_t row : fast->left_rows) EXPECT_TRUE(split_goes_left(fast->split, f.dataset, row));
    for (std::size_t row : fast->right_rows) EXPECT_FALSE(split_goes_left(fast->split, f.dataset, row));
  }
}

TEST(Periodic, ManyDistinctPhasesStayQuick) {
  // 2000 distinct phases: summing each interval's buckets would take 16 million intervals × 2000
  // buckets.
  std::vector<double> x;
  std::vector<double> y;
  for (int i = 0; i < 2000; ++i) {
    x.push_back(i * 0.012);
    y.push_back(i * 0.012 > 20 ? 1.0 : 0.0);
  }
  Fixture f(column(x), y, {SplitterKind::periodic(24)}, 1);
  const auto best = find_periodic_interval_split_fast(f.node(), f.parent(), 0, 24);
  ASSERT_TRUE(best.has_value());
  EXPECT_NEAR(best->gain, f.parent(), 1e-9);
}

TEST(SparseSets, DenseIdsAndSetMembership) {
  // Dense values 2.0, 2.5, −1.0, 3.0 give the ids 2 and 3 only; 2.5 and −1.0 go right.
  Fixture dense(column({2.0, 2.5, -1.0, 3.0, 2.0}), {5, 0, 0, 1, 5}, {SplitterKind::of(Tag::SparseSet)});
  const auto ids = dense.best();
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(ids->split.get_if<SparseSetContainsAnySplit>()->ids, (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(ids->left_rows, (RowList{0, 4}));
  EXPECT_EQ(ids->right_rows, (RowList{1, 2, 3}));
  EXPECT_EQ(dense_value_id(-0.0), std::optional<std::uint64_t>{0});
  EXPECT_FALSE(dense_value_id(2.5).has_value());
  EXPECT_FALSE(dense_value_id(kNaN).has_value());

  // Rows {3, 5}, {5}, {}: candidates for 3 and 5 only, the empty row always right.
  Dataset sets = column({0.5, 0.5, 0.5});
  sets = ok(attach_sparse_set_columns(std::move(sets), {SparseSetColumn{{{3, 5}, {5}, {}}}}));
  Fixture list(std::move(sets), {1, 1, 0}, {SplitterKind::of(Tag::SparseSet)});
  const auto member = list.best();
  ASSERT_TRUE(member.has_value());
  EXPECT_EQ(member->split.get_if<SparseListContainsAnySplit>()->ids, (std::vector<std::uint64_t>{5}));
  EXPECT_EQ(member->right_rows, (RowList{2}));
  EXPECT_FALSE(member->split.get_if<SparseListContainsAnySplit>()->missing_goes_left);

  // Equal gains: the smaller id.
  Fixture tie(column({7, 9, 7, 9}), {1, 1, 1, 1}, {SplitterKind::of(Tag::SparseSet)});
  tie.y = {0, 0, 0, 0};
  const auto first = find_dense_id_set_split_fast(tie.node(), 0, totals_over_rows(tie.y, tie.w, tie.rows));
  EXPECT_EQ(first->split.get_if<SparseSetContainsAnySplit>()->ids, (std::vector<std::uint64_t>{7}));
}

TEST(SparseSets, SchemaDecidesWhichFindersRun) {
  const auto make = [](bool with_schema) {
    Dataset d = column({1, 2, 1, 2});
    d = ok(attach_sparse_set_columns(std::move(d), {SparseSetColumn{{{4}, {}, {4}, {}}}}));
    if (with_schema) {
      d = ok(dataset_with_schema(std::move(d), FeatureSchema{{"a", "s"}, {FeatureKind::numeric(), FeatureKind::sparse_set()}}));
    }
    return d;
  };
  Fixture schema(make(true), {1, 0, 1, 0}, {SplitterKind::of(Tag::SparseSet)});
  const NodeTotals totals = totals_over_rows(schema.y, schema.w, schema.rows);
  EXPECT_TRUE(find_sparse_list_split_fast(schema.node(), 0, totals).has_value());
  EXPECT_FALSE(find_dense_id_set_split_fast(schema.node(), 0, totals).has_value());
  Fixture plain(make(false), {1, 0, 1, 0}, {SplitterKind::of(Tag::SparseSet)});
  EXPECT_TRUE(find_sparse_list_split_fast(plain.node(), 0, totals).has_value());
  EXPECT_TRUE(find_dense_id_set_split_fast(plain.node(), 0, totals).has_value());
}

TEST(Spatial, FeatureListsAndTasks) {
  const auto with_kinds = [](std::vector<FeatureKind> kinds) {
    std::vector<double> row(kinds.size(), 0.0);
    Dataset d = ok(matrix_from_rows({row, row}));
    FeatureSchema schema;
    for (std::size_t i = 0; i < kinds.size(); ++i) schema.names.push_back(fmt::format("f{}", i));
    schema.kinds = std::move(kinds);
    return ok(dataset_with_schema(std::move(d), std::move(schema)));
  };
  using K = FeatureKind;
  EXPECT_EQ(spatial_split_features(ok(matrix_from_rows({{0, 0, 0}}))), (std::vector<std::size_t>{0, 1}));
  EXPECT_TRUE(spatial_split_features(column({1})).empty());
  EXPECT_EQ(spatial_split_features(with_kinds({K::numeric(), K::spatial(), K::numeric(), K::spatial()})),
            (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(spatial_split_features(with_kinds({K::numeric(), K::categorical(), K::numeric()})),
            (std::vector<std::size_t>{0, 2}));
  const std::vector<std::size_t> three = {0, 1, 2};
  std::size_t diagonal = 0;
  std::size_t gaussian_tasks = 0;
  for (std::size_t a = 0; a < 3; ++a) {
    diagonal += diagonal_pair_tasks(a, three).size();
    gaussian_tasks += gaussian_pair_tasks(a, three).size();
  }
  EXPECT_EQ(diagonal, 9u);
  EXPECT_EQ(gaussian_tasks, 3u);
}

TEST(Spatial, RadiusOfTheSweepAndOfTheEvaluatedVariant) {
  // Two rows at distance 1 and two at distance 3 from the centroid (0, 0).
  Dataset d = ok(matrix_from_rows({{1, 0}, {-1, 0}, {3, 0}, {-3, 0}}));
  Fixture f(std::move(d), {1, 1, 0, 0}, {SplitterKind::of(Tag::Gaussian2D)});
  const PairTask task{0, 1, 0};
  const auto swept = sweep_gaussian2d(f.node(), f.parent(), task);
  ASSERT_TRUE(swept.has_value());
  EXPECT_DOUBLE_EQ(swept->split.get_if<Gaussian2DSplit>()->radius, std::sqrt(5.0));
  auto evaluated = search_gaussian2d_evaluated(f.node(), f.parent(), task);
  ASSERT_TRUE(evaluated.has_value());
  EXPECT_EQ(evaluated->split.get_if<Gaussian2DSplit>()->radius, 2.0);
  CandidateEvaluator evaluator(f.settings, f.dataset, f.y, f.parent(), f.w, f.rows);
  EXPECT_EQ(evaluator.materialize(std::move(*evaluated)).left_rows, (RowList{0, 1}));
}

TEST(Spatial, CentresAndDirections) {
  // Every target equal: the high group repeats the centroid and only one centre remains.
  Dataset d = ok(matrix_from_rows({{0, 0}, {2, 0}, {0, 2}, {2, 2}}));
  Fixture flat(std::move(d), {1, 1, 1, 1}, {SplitterKind::of(Tag::Gaussian2D)});
  EXPECT_EQ(gaussian_center_candidates(flat.node(), 0, 1).size(), 1u);
  // Directions 1 and 2 mirror each other; the fold keeps direction 1.
  Dataset line = ok(matrix_from_rows({{0, 3}, {1, 2}, {2, 1}, {3, 0}, {0, 0}, {3, 3}}));
  Fixture diag(std::move(line), {0, 0, 5, 5, 0, 5}, {SplitterKind::of(Tag::Diagonal2D)});
  const auto best = diag.best();
  ASSERT_TRUE(best.has_value());
  const auto* split = best->split.get_if<Diagonal2DSplit>();
  ASSERT_NE(split, nullptr);
  EXPECT_FALSE(split->normal_x == -1.0 && split->normal_y == 1.0) << "direction 2 never beats its mirror";
  EXPECT_TRUE(split->missing_goes_left);
}

TEST(Spatial, FarRowsStayWithTheChildRoutingSendsThemTo) {
  // Row 4's squared distance to any centre overflows: routing sends it right (outside every disc).
  Dataset d = ok(matrix_from_rows({{0, 0}, {0.1, 0}, {0, 0.1}, {5, 5}, {1.5e308, 1.5e308}, {5, 5.1}}));
  Fixture f(std::move(d), {1, 1, 1, 0, 0, 0}, {SplitterKind::of(Tag::Gaussian2D)});
  const auto best = f.best();
  ASSERT_TRUE(best.has_value());
  ASSERT_NE(best->split.get_if<Gaussian2DSplit>(), nullptr);
  EXPECT_EQ(best->left_rows.size() + best->right_rows.size(), 6u) << "no row is lost";
  for (std::size_t row : best->left_rows) EXPECT_TRUE(split_goes_left(best->split, f.dataset, row));
  for (std::size_t row : best->right_rows) EXPECT_FALSE(split_goes_left(best->split, f.dataset, row));
}

TEST(Spatial, OverflowingProjectionsPartitionAsRoutingDoes) {
  // x + y overflows to +∞ for the last rows; the threshold below them must stay finite.
  Dataset d = ok(matrix_from_rows({{0, 0}, {1, 0}, {0, 1}, {1e308, 1e308}, {1.5e308, 1e308}}));
  Fixture f(std::move(d), {0, 0, 0, 1, 1}, {SplitterKind::of(Tag::Diagonal2D)});
  const auto best = f.best();
  ASSERT_TRUE(best.has_value());
  const auto* split = best->split.get_if<Diagonal2DSplit>();
  ASSERT_NE(split, nullptr);
  EXPECT_TRUE(std::isfinite(split->threshold));
  for (std::size_t row : best->left_rows) EXPECT_TRUE(split_goes_left(best->split, f.dataset, row));
  for (std::size_t row : best->right_rows) EXPECT_FALSE(split_goes_left(best->split, f.dataset, row));
}

TEST(Spatial, EqualKeysAreNeverSeparated) {
  // All projections in direction 0 coincide for rows 0 and 1 (x + y = 1).
  Dataset d = ok(matrix_from_rows({{0, 1}, {1, 0}}));
  Fixture f(std::move(d), {0, 1}, {SplitterKind::of(Tag::Diagonal2D)});
  EXPECT_FALSE(sweep_diagonal2d(f.node(), f.parent(), PairTask{0, 1, 0}).has_value());
  EXPECT_TRUE(sweep_diagonal2d(f.node(), f.parent(), PairTask{0, 1, 1}).has_value());
}

}  // namespace
}  // namespace velquarion
