// The screened axis searches under monotone constraints and soft routing against the general path
// (every threshold judged by the candidate evaluator): the same split, gain bits and children.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/pool.h"
#include "core/data/dataset.h"
#include "core/tree/builder/axis_candidates.h"
#include "core/tree/builder/build.h"
#include "core/tree/builder/gain.h"
#include "core/tree/builder/leaf_constraints.h"
#include "core/tree/builder/scratch.h"
#include "core/tree/builder/screened_axis.h"
#include "test_support.h"

namespace velquarion {
namespace {

using ::velquarion::testing::ok;
using Tag = SplitterKind::Tag;

// Six features: a coarse grid (ties), a copy of it (equal gains, settled by feature order), the grid
// with a few rows moved (gains within a hair), a smooth one with a block of equal lowest values, and
// a mirrored one: rows come in pairs of equal target and weight at ±v, so that cuts at −a and +a
// have equal gains in real arithmetic and only the rounding of the evaluator's sums (large with the
// offset) decides between them; and a mirrored one of hundreds of distinct values, whose equal
// gains under soft routing lie far apart on a grid of judged thresholds. Targets have repeated
// values and a trend that an increasing constraint on feature 0 refuses in part.
struct Data {
  Dataset dataset = ok(matrix_from_rows({{0.0}}));
  std::vector<double> y;
  std::vector<double> unit;
  std::vector<double> varied;
  std::vector<RowIndex> rows;
  std::vector<std::uint8_t> mask;
};

Data make_data(std::size_t pairs, double offset) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  std::vector<std::vector<double>> values;
  Data d;
  for (std::size_t r = 0; r < 2 * pairs; ++r) {
    const double a = std::round(u(rng) * 4.0) / 4.0;
    const double smooth = r % 13 == 0 ? -2.0 : u(rng);
    const double mirrored = (r % 2 == 0 ? 1.0 : -1.0) * std::round(std::fabs(u(rng)) * 8.0 + 1.0) / 8.0;
    const double spread = 0.05 + std::fabs(smooth);
    values.push_back({a, a, r % 37 == 5 ? a + 0.125 : a, smooth, r % 2 == 0 ? mirrored : -values.back()[4],
                      r % 2 == 0 ? spread : -values.back()[5]});
    if (r % 2 == 1) {
      d.y.push_back(d.y.back());
      d.varied.push_back(d.varied.back());
    } else {
      const double trend = a > 1.0 ? -1.5 * a : 0.8 * a;
      d.y.push_back(offset + trend + std::round(2.0 * u(rng)) / 4.0 + 0.5 * smooth + 1.5 * std::fabs(mirrored));
      d.varied.push_back(r % 31 == 0 ? 0.0 : 0.5 + (r % 7) / 4.0);
    }
    d.unit.push_back(1.0);
  }
  d.dataset = ok(matrix_from_rows(values));
  d.mask.assign(2 * pairs, 0);
  for (std::size_t r = 0; r < 2 * pairs; ++r) {
    if ((r / 2) % 11 != 3) d.rows.push_back(r);
  }
  std::shuffle(d.rows.begin(), d.rows.end(), rng);
  for (std::size_t r : d.rows) d.mask[r] = 1;
  return d;
}

struct Setting {
  const char* why;
  std::vector<std::int8_t> monotone;
  FuzzyKernel kernel = FuzzyKernel::Linear;
  double bandwidth = 0.0;  // 0: hard routing
};

// The screened search's split against the general path's: the same split, gain bits and children,
// a soft split's children with the same weights.
void expect_same_choice(const SplitCandidate& screened, const SplitCandidate& expected, const std::string& where) {
  EXPECT_TRUE(screened.split == expected.split) << where;
  EXPECT_EQ(std::bit_cast<std::uint64_t>(screened.gain), std::bit_cast<std::uint64_t>(expected.gain)) << where;
  EXPECT_EQ(screened.left_rows, expected.left_rows) << where;
  EXPECT_EQ(screened.right_rows, expected.right_rows) << where;
  const auto same_weights = [&](const auto& got, const auto& want, const char* side) {
    ASSERT_EQ(got == nullptr, want == nullptr) << where << ", " << side;
    if (want != nullptr) {
      EXPECT_EQ(*got, *want) << where << ", " << side;
    }
  };
  same_weights(screened.left_weights, expected.left_weights, "left weights");
  same_weights(screened.right_weights, expected.right_weights, "right weights");
}

TEST(ScreenedAxis, ChoosesAsTheEvaluatorDoesBitForBit) {
  const Setting settings_table[] = {
      {"increasing on the tied grid", {1, 0, 0, 0, 0}},
      {"decreasing on the smooth feature", {0, 0, 0, -1, 0}},
      {"several, both ways, on the equal and near-equal features", {1, -1, 1, -1, 0}},
      {"on the mirrored feature", {0, 0, 0, 0, 1}},
      {"linear kernel, narrow band", {}, FuzzyKernel::Linear, 0.1},
      {"linear kernel, band wider than the grid", {}, FuzzyKernel::Linear, 0.9},
      {"linear kernel, band wider than the data", {}, FuzzyKernel::Linear, 50.0},
      {"gaussian kernel", {}, FuzzyKernel::Gaussian, 0.3},
      {"exponential kernel", {}, FuzzyKernel::Exponential, 0.3},
      {"bisquare kernel, memberships of exactly 0 or 1 near the edges", {}, FuzzyKernel::Bisquare, 0.6},
      {"epanechnikov kernel", {}, FuzzyKernel::Epanechnikov, 0.3},
      {"tricube kernel", {}, FuzzyKernel::Tricube, 0.3},
  };
  // A large offset makes the running totals cancel far more than the node-order sums.
  for (double offset : {0.0, 1e3, 1e6}) {
    const Data d = make_data(300, offset);
    for (const Setting& s : settings_table) {
      for (const std::vector<double>* w : {&d.unit, &d.varied}) {
        // 330 of the node's 546 rows a side leaves only a few thresholds, which a grid of judged
        // thresholds can miss.
        for (std::size_t min_leaf : {1, 15, 330}) {
          for (const auto& splitter : {SplitterKind::of(Tag::Axis), SplitterKind::axis_histogram(32)}) {
            if (s.bandwidth > 0.0 && splitter.tag == Tag::AxisHistogram) continue;
            TreeSettings settings;
            settings.splitters = {splitter};
            settings.min_samples_leaf = min_leaf;
            settings.constant_lambda_l2 = 0.75;
            settings.monotonic_constraints = s.monotone;
            settings.fuzzy = s.bandwidth > 0.0;
            settings.fuzzy_bandwidth = s.bandwidth;
            settings.fuzzy_kernel = s.kernel;
            ASSERT_TRUE(screened_axis_applies(settings)) << s.why;
            const SplitSearchContext context = build_split_search_context(d.dataset, settings.splitters).value();
            const NodeSearch node{settings, d.dataset, d.y, *w, d.rows, context, nullptr, true, {}, {}};
            const double parent = node_loss(settings, d.y, *w, d.rows);
            const bool histogram = splitter.tag == Tag::AxisHistogram;
            std::vector<std::optional<LightSplit>> general;
            for (std::size_t f = 0; f < d.dataset.cols(); ++f) {
              general.push_back(histogram ? histogram_feature_candidates(node, parent, 32, f)
                                          : exact_axis_feature_candidates(node, parent, f, d.mask));
            }
            std::optional<SplitCandidate> expected;
            fold_light_candidates(node, parent, std::move(general), expected);
            std::optional<SplitCandidate> screened;
            ASSERT_TRUE(histogram ? search_screened_histogram_axis(node, parent, screened)
                                  : search_screened_exact_axis(node, parent, d.mask, screened));
            const std::string where = fmt::format("{}, offset {}, {} weights, min leaf {}, {}", s.why, offset,
                                                  w == &d.unit ? "unit" : "varied", min_leaf,
                                                  histogram ? "histogram" : "exact");
            ASSERT_EQ(screened.has_value(), expected.has_value()) << where;
            if (!expected) continue;
            expect_same_choice(*screened, *expected, where);
          }
        }
      }
    }
  }
}

// A node of several of the histogram pass's row pieces, summed on the pool and added in a fixed
// order, through the tree's buffers (which know unit weights, whose bin weights are then counted):
// the same choice at every thread count.
TEST(ScreenedAxis, LargeHistogramNodesChooseAsTheEvaluatorDoesAtEveryThreadCount) {
  const Data d = make_data(20000, 1e3);
  for (const std::vector<double>* w : {&d.unit, &d.varied}) {
    TreeSettings settings;
    settings.splitters = {SplitterKind::axis_histogram(32)};
    settings.min_samples_leaf = 15;
    settings.monotonic_constraints = {1, -1, 1, -1, 0};
    const SplitSearchContext context = build_split_search_context(d.dataset, settings.splitters).value();
    const double parent = node_loss(settings, d.y, *w, d.rows);
    const NodeSearch plain{settings, d.dataset, d.y, *w, d.rows, context, nullptr, true, {}, {}};
    std::vector<std::optional<LightSplit>> general;
    for (std::size_t f = 0; f < d.dataset.cols(); ++f) general.push_back(histogram_feature_candidates(plain, parent, 32, f));
    std::optional<SplitCandidate> expected;
    fold_light_candidates(plain, parent, std::move(general), expected);
    ASSERT_TRUE(expected.has_value());
    for (std::size_t threads : {1, 3}) {
      const std::string where = fmt::format("{} weights, {} threads", w == &d.unit ? "unit" : "varied", threads);
      BuildScratch scratch;
      scratch.note_root_weights(*w);
      const NodeSearch node{settings, d.dataset, d.y, *w, d.rows, context, nullptr, true, {}, {}, &scratch};
      std::optional<SplitCandidate> screened;
      ThreadPool pool(threads);
      ASSERT_TRUE(pool.install([&] { return search_screened_histogram_axis(node, parent, screened); })) << where;
      ASSERT_TRUE(screened.has_value()) << where;
      expect_same_choice(*screened, *expected, where);
    }
  }
}

// Rows in pairs equal in all but a mirrored feature (±v, of 16 values, one bin each) and its copy
// with a few rows moved, with a large step in the grid feature that the root takes: in each child
// the mirrored feature's cuts at −a and +a have equal gains in real arithmetic, and only rounding
// decides; the copy moves only rows of tiny weight (under varied weights), so that its gains lie
// within a hair of the mirrored feature's.
Data make_pair_data(std::size_t pairs, double offset) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  std::vector<std::vector<double>> values;
  Data d;
  for (std::size_t p = 0; p < pairs; ++p) {
    const double grid = std::round(u(rng) * 4.0) / 4.0;
    const double smooth = u(rng);
    const double v = std::round(std::fabs(u(rng)) * 3.5 + 1.0) / 8.0;
    // Spread wide, so that the deviations' rounding lies far beyond the chain's 1e-12; the step far
    // wider, so that each child's mean lies far from the root's centre, about which its bins are
    // summed, and the screen's sums cancel much.
    const double y =
        offset + (grid > 0.0 ? 1e7 : 0.0) + 1e2 * (2.0 * v + std::round(2.0 * u(rng)) / 4.0 + 0.1 * smooth);
    const double weight = p % 97 == 5 ? 1e-6 : p % 31 == 0 ? 0.0 : 0.5 + (p % 7) / 4.0;
    for (double sign : {1.0, -1.0}) {
      values.push_back({grid, smooth, sign * v, p % 97 == 5 ? sign * v + 0.125 : sign * v});
      d.y.push_back(y);
      d.varied.push_back(weight);
      d.unit.push_back(1.0);
    }
  }
  d.dataset = ok(matrix_from_rows(values));
  d.mask.assign(2 * pairs, 1);
  for (std::size_t r = 0; r < 2 * pairs; ++r) d.rows.push_back(r);
  return d;
}

// A split at bin edges hands its children their bins (the smaller child's summed, the larger's a
// difference, whose errors add up level by level) and their losses: each descendant, searched from
// what it was handed, chooses as the evaluator does over its own rows, and its handed loss is the
// one its own search would sum.
TEST(ScreenedAxis, HandedDownBinsAndLossesChooseAsTheEvaluatorDoes) {
  for (const bool paired : {false, true}) {
    for (double offset : {0.0, 1e6}) {
      // The paired children hold more rows than a piece of the histogram pass.
      const Data d = paired ? make_pair_data(20000, offset) : make_data(3000, offset);
      const std::vector<std::vector<std::int8_t>> constraints =
          paired ? std::vector<std::vector<std::int8_t>>{{1, 0, 0, 0}, {1, -1, 0, 0}}
                 : std::vector<std::vector<std::int8_t>>{{1, 0, 0, 0, 0}, {1, -1, 1, -1, 1}};
      for (const std::vector<double>* w : {&d.unit, &d.varied}) {
        for (const std::vector<std::int8_t>& monotone : constraints) {
          TreeSettings settings;
          settings.splitters = {SplitterKind::axis_histogram(32)};
          settings.min_samples_leaf = 10;
          settings.constant_lambda_l2 = 0.75;
          settings.monotonic_constraints = monotone;
          const SplitSearchContext context = build_split_search_context(d.dataset, settings.splitters).value();
          BuildScratch scratch;
          scratch.note_root_weights(*w);
          std::size_t handed_searches = 0;
          // Searches a node both ways, then its children from what the screened split handed them.
          const auto descend = [&](auto&& self, RowSpan rows, const ScreenedBins* bins, std::optional<double> loss,
                                   std::size_t depth, const std::string& path) -> void {
            const std::string where =
                fmt::format("{} data, offset {}, {} weights, {} constrained, node {}", paired ? "paired" : "mixed",
                            offset, w == &d.unit ? "unit" : "varied", monotone[1] != 0 ? "several" : "one", path);
            const double parent = node_loss(settings, d.y, *w, rows);
            if (loss) {
              EXPECT_EQ(std::bit_cast<std::uint64_t>(*loss), std::bit_cast<std::uint64_t>(parent)) << where;
            }
            const NodeSearch plain{settings, d.dataset, d.y, *w, rows, context, nullptr, true, {}, {}};
            std::vector<std::optional<LightSplit>> general;
            for (std::size_t f = 0; f < d.dataset.cols(); ++f) {
              general.push_back(histogram_feature_candidates(plain, parent, 32, f));
            }
            std::optional<SplitCandidate> expected;
            fold_light_candidates(plain, parent, std::move(general), expected);
            NodeSearch node{settings, d.dataset, d.y, *w, rows, context, nullptr, depth < 3, {}, {}, &scratch};
            node.screened_bins = bins;
            handed_searches += bins != nullptr ? 1 : 0;
            std::optional<SplitCandidate> screened;
            ASSERT_TRUE(search_screened_histogram_axis(node, parent, screened)) << where;
            ASSERT_EQ(screened.has_value(), expected.has_value()) << where;
            if (!expected) return;
            expect_same_choice(*screened, *expected, where);
            if (depth >= 3 || ::testing::Test::HasFailure()) return;
            self(self, screened->left_rows, screened->left_bins.get(), screened->left_loss, depth + 1, path + "L");
            self(self, screened->right_rows, screened->right_bins.get(), screened->right_loss, depth + 1, path + "R");
          };
          descend(descend, d.rows, nullptr, std::nullopt, 0, "root");
          EXPECT_GT(handed_searches, 0u);
        }
      }
    }
  }
}

// The screened soft-routing search of one node against the general path's, as expect_same_choice
// compares them.
void expect_soft_choice_as_general(const Dataset& dataset, const std::vector<double>& targets,
                                   const std::vector<double>& weights, const std::vector<RowIndex>& rows,
                                   const std::vector<std::uint8_t>& mask, FuzzyKernel kernel, double bandwidth,
                                   std::size_t min_leaf, const std::string& where) {
  TreeSettings settings;
  settings.splitters = {SplitterKind::of(Tag::Axis)};
  settings.min_samples_leaf = min_leaf;
  settings.fuzzy = true;
  settings.fuzzy_bandwidth = bandwidth;
  settings.fuzzy_kernel = kernel;
  const SplitSearchContext context = build_split_search_context(dataset, settings.splitters).value();
  const NodeSearch node{settings, dataset, targets, weights, rows, context, nullptr, true, {}, {}};
  const double parent = node_loss(settings, targets, weights, rows);
  std::vector<std::optional<LightSplit>> general;
  for (std::size_t f = 0; f < dataset.cols(); ++f) general.push_back(exact_axis_feature_candidates(node, parent, f, mask));
  std::optional<SplitCandidate> expected;
  fold_light_candidates(node, parent, std::move(general), expected);
  std::optional<SplitCandidate> screened;
  ASSERT_TRUE(search_screened_exact_axis(node, parent, mask, screened)) << where;
  ASSERT_EQ(screened.has_value(), expected.has_value()) << where;
  if (expected) expect_same_choice(*screened, *expected, where);
}

// Soft routing over nodes of several of the running totals' blocks, with the targets a fit late in
// boosting leaves (small residuals whose gains are nearly flat over the thresholds, where the grid
// cells' bounds decide most), about no offset and a large one.
TEST(ScreenedAxis, SoftRoutingOverFlatGainsChoosesAsTheEvaluatorDoes) {
  std::mt19937 rng(11);
  std::normal_distribution<double> normal;
  const std::size_t n = 1500;
  std::vector<std::vector<double>> values;
  std::vector<double> y;
  std::vector<double> unit(n, 1.0);
  std::vector<double> varied;
  std::vector<RowIndex> rows;
  std::vector<std::uint8_t> mask(n, 0);
  for (std::size_t r = 0; r < n; ++r) {
    std::vector<double> row = {normal(rng), normal(rng), std::round(normal(rng) * 2.0) / 2.0};
    y.push_back(0.05 * row[1] + 0.3 * normal(rng));
    values.push_back(row);
    varied.push_back(r % 23 == 0 ? 0.0 : 0.25 + (r % 6) / 2.0);
    if (r % 7 != 2) rows.push_back(r);
  }
  std::shuffle(rows.begin(), rows.end(), rng);
  for (RowIndex r : rows) mask[r] = 1;
  const Dataset dataset = ok(matrix_from_rows(values));
  const FuzzyKernel kernels[] = {FuzzyKernel::Linear, FuzzyKernel::Gaussian, FuzzyKernel::Exponential,
                                 FuzzyKernel::Bisquare};
  for (double offset : {0.0, 1e4}) {
    std::vector<double> targets = y;
    for (double& t : targets) t += offset;
    for (FuzzyKernel kernel : kernels) {
      for (double bandwidth : {0.1, 0.6}) {
        for (const std::vector<double>* w : {&unit, &varied}) {
          for (std::size_t min_leaf : {1, 40}) {
            const std::string where = fmt::format("kernel {}, bandwidth {}, offset {}, {} weights, min leaf {}",
                                                  static_cast<int>(kernel), bandwidth, offset,
                                                  w == &unit ? "unit" : "varied", min_leaf);
            expect_soft_choice_as_general(dataset, targets, *w, rows, mask, kernel, bandwidth, min_leaf, where);
          }
        }
      }
    }
  }
}

// Bands of thousands of rows, on values of a fine grid (runs of equal values, so that each cut's
// evaluator judgement stays cheap), whose gaussian band sums come from expansions per block of rows.
// The second feature is mirrored (rows in pairs of equal target and weight at ±v), so that cuts at
// −a and +a have equal gains in real arithmetic and only rounding tells them apart: a band sum that
// strayed would screen out the evaluator's choice.
TEST(ScreenedAxis, GaussianBandsOfManyRowsChooseAsTheEvaluatorDoes) {
  std::mt19937 rng(17);
  std::normal_distribution<double> normal;
  const std::size_t n = 24000;
  std::vector<std::vector<double>> values;
  std::vector<double> y;
  std::vector<double> unit(n, 1.0);
  std::vector<double> varied;
  std::vector<RowIndex> rows;
  std::vector<std::uint8_t> mask(n, 0);
  for (std::size_t r = 0; r < n; ++r) {
    if (r % 2 == 1) {
      values.push_back({std::round(normal(rng) * 48.0) / 48.0, -values.back()[1]});
      y.push_back(y.back());
      varied.push_back(varied.back());
    } else {
      const double v = (std::round(std::fabs(normal(rng)) * 24.0) + 1.0) / 24.0;
      values.push_back({std::round(normal(rng) * 48.0) / 48.0, v});
      y.push_back(0.05 * values.back()[0] + 0.3 * v * v + normal(rng));
      varied.push_back(r % 58 == 0 ? 0.0 : 0.25 + (r % 5) / 2.0);
    }
    if ((r / 2) % 9 != 4) rows.push_back(r);
  }
  std::shuffle(rows.begin(), rows.end(), rng);
  for (RowIndex r : rows) mask[r] = 1;
  const Dataset dataset = ok(matrix_from_rows(values));
  for (double offset : {0.0, 1e4}) {
    std::vector<double> targets = y;
    for (double& t : targets) t += offset;
    for (double bandwidth : {0.15, 0.8}) {
      for (const std::vector<double>* w : {&unit, &varied}) {
        const std::string where = fmt::format("bandwidth {}, offset {}, {} weights", bandwidth, offset,
                                              w == &unit ? "unit" : "varied");
        expect_soft_choice_as_general(dataset, targets, *w, rows, mask, FuzzyKernel::Gaussian, bandwidth, 20, where);
      }
    }
  }
}

TEST(ScreenedAxis, OutOfRangeNodesTakeTheGeneralPath) {
  const Data d = make_data(100, 0.0);
  TreeSettings settings;
  settings.splitters = {SplitterKind::of(Tag::Axis)};
  settings.monotonic_constraints = {1, 0, 0, 0, 0};
  const SplitSearchContext context = build_split_search_context(d.dataset, settings.splitters).value();
  std::vector<double> huge = d.y;
  huge[d.rows[0]] = 1e60;  // beyond what the bounds cover
  const NodeSearch node{settings, d.dataset, huge, d.unit, d.rows, context, nullptr, true, {}, {}};
  std::optional<SplitCandidate> best;
  EXPECT_FALSE(search_screened_exact_axis(node, node_loss(settings, huge, d.unit, d.rows), d.mask, best));
  EXPECT_FALSE(best.has_value());
}

}  // namespace
}  // namespace velquarion
