// Binning of features and the node histograms of the histogram split search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "core/data/dataset.h"
#include "common/pool.h"
#include "core/tree/builder/binning.h"
#include "core/tree/builder/build.h"
#include "core/tree/builder/histogram.h"
#include "core/tree/builder/kernels.h"
#include "core/tree/builder/scratch.h"
#include "core/tree/routing.h"
#include "test_support.h"

namespace velquarion {
namespace {

using ::velquarion::testing::ok;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Dataset column_dataset(std::vector<double> values) {
  const std::size_t n = values.size();
  return ok(matrix_from_values(n, 1, std::move(values)));
}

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

TEST(BinFeature, SignsMagnitudesAndZerosSortAsNumbers) {
  // Negative and positive values of every magnitude, both zeros and repeats, in scrambled order:
  // the edges are those of the sorted values and each code the bin of its row's value.
  std::vector<double> values;
  for (int i = 0; i < 3000; ++i) {
    const double magnitude = std::ldexp(1.0 + (i * 37 % 101) / 101.0, (i * 13) % 80 - 40);
    values.push_back(i % 11 == 0 ? (i % 2 == 0 ? -0.0 : 0.0) : (i % 3 == 0 ? -magnitude : magnitude));
  }
  for (const std::size_t max_bins : {16, 512}) {
    const auto bins = bin_feature(column_dataset(values), 0, max_bins);
    ASSERT_TRUE(bins.has_value());
    EXPECT_EQ(bins->edges, compute_bin_edges(values, max_bins));
    for (std::size_t r = 0; r < values.size(); ++r) ASSERT_EQ(bins->codes[r], bin_code(bins->edges, values[r])) << r;
  }
}


TEST(BinColumn, CodesAreTheBinsOfTheValuesWhateverTheirSpread) {
  // Codes come from the values, not from the sort; evenly spread edges take the grid of cells,
  // crowded ones the bisection. Each case mixes in gaps without a value so that every code is
  // checked against the edges, non-finite rows included.
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* why;
    std::vector<double> values;
    std::size_t max_bins;
  };
  std::vector<double> smooth, skewed, ties, sparse, close, clustered;
  for (int i = 0; i < 5000; ++i) {
    const int k = (i * 7919) % 5000;
    const double u = (k + 0.5) / 5000.0;
    // The sort orders keys by their leading bits first: these agree in them, in long runs and in
    // short ones, so the order comes from the trailing bits alone.
    close.push_back(1e9 + k * 1e-3);
    clustered.push_back(1.0 + std::ldexp(k / 4, -19) + std::ldexp(k % 4, -40));
    smooth.push_back(i % 97 == 0 ? kNaN : i % 89 == 0 ? (i % 2 ? kInf : -kInf) : std::tan(3.0 * (u - 0.5)));
    skewed.push_back(std::exp(30.0 * u));
    ties.push_back(std::round(u * 40.0) / 4.0);  // edges land halfway between repeated values
    sparse.push_back(i % 3 == 0 ? -0.0 : (i % 3 == 1 ? 0.0 : 1e-300 * u));
  }
  const Case cases[] = {
      {"smooth values with NaN and infinities", smooth, 512},
      {"a long tail crowds the edges into few cells", skewed, 256},
      {"values equal to edges and to each other", ties, 16},
      {"both zeros and tiny values", sparse, 64},
      {"two edges", smooth, 3},
      {"values equal in their leading bits", close, 128},
      {"small clusters equal in their leading bits", clustered, 512},
  };
  for (const Case& c : cases) {
    const auto bins = bin_column(c.values, c.max_bins);
    ASSERT_TRUE(bins.has_value()) << c.why;
    std::vector<double> finite;
    for (const double v : c.values) {
      if (std::isfinite(v)) finite.push_back(v);
    }
    EXPECT_EQ(bins->edges, compute_bin_edges(finite, c.max_bins)) << c.why;
    for (std::size_t r = 0; r < c.values.size(); ++r) {
      const double v = c.values[r];
      ASSERT_EQ(bins->codes[r], std::isfinite(v) ? bin_code(bins->edges, v) : kNoBin) << c.why << " row " << r;
    }
  }
}

// A dataset of `rows` rows over three binned features, targets and weights that vary by row.
struct HistogramFixture {
  Dataset dataset;
  std::vector<double> y;
  std::vector<double> w;
  SplitSearchContext context;
  std::vector<RowIndex> rows;

  explicit HistogramFixture(std::size_t n, std::size_t bins = 32) : dataset(make(n)) {
    for (std::size_t r = 0; r < n; ++r) {
      y.push_back(std::sin(0.01 * r) + (r % 7 == 0 ? 3.0 : 0.0));
      w.push_back(0.5 + (r % 3) * 0.25);
      rows.push_back(r);
    }
    context = build_split_search_context(dataset, std::vector{SplitterKind::axis_histogram(bins)}).value();
  }
  static Dataset make(std::size_t n) {
    std::vector<double> values;
    for (std::size_t r = 0; r < n; ++r) {
      values.push_back(static_cast<double>(r % 97));
      values.push_back(std::cos(0.37 * r));
      values.push_back(static_cast<double>((r * 31) % 11) + 0.5);
    }
    return ok(matrix_from_values(n, 3, std::move(values)));
  }
  Histogram accumulate(RowSpan subset) const {
    Histogram h(dataset.cols(), context.max_bins);
    accumulate_histogram(context, subset, y, w, h);
    return h;
  }
};

void expect_same_counts_and_close_sums(const Histogram& a, const Histogram& b) {
  ASSERT_EQ(a.bins.size(), b.bins.size());
  for (std::size_t i = 0; i < a.bins.size(); ++i) {
    EXPECT_EQ(a.bins[i].count, b.bins[i].count) << i;
    EXPECT_NEAR(a.bins[i].weight_sum, b.bins[i].weight_sum, 1e-9) << i;
    EXPECT_NEAR(a.bins[i].weighted_sum, b.bins[i].weighted_sum, 1e-9) << i;
    EXPECT_NEAR(a.bins[i].weighted_square_sum, b.bins[i].weighted_square_sum, 1e-9) << i;
  }
}

TEST(SplitSearchContext, BuildsWhatTheSplittersRead) {
  const Dataset d = ok(matrix_from_rows({{3.0, 7.0, 1.0}, {1.0, 7.0, 2.0}, {2.0, 7.0, 2.0}}));
  const SplitSearchContext two_d =
      build_split_search_context(d, std::vector{SplitterKind::of(SplitterKind::Tag::Diagonal2D)}).value();
  EXPECT_TRUE(two_d.exact_axis.empty());
  EXPECT_FALSE(two_d.histogram_enabled);
  EXPECT_TRUE(two_d.feature_bins.empty() && two_d.binned_codes.empty());

  const SplitSearchContext both = build_split_search_context(
      d, std::vector{SplitterKind::of(SplitterKind::Tag::Auto), SplitterKind::axis_histogram(1),
                     SplitterKind::axis_histogram(64)}).value();
  ASSERT_EQ(both.exact_axis.size(), 3u);
  EXPECT_EQ(*both.exact_axis[0], (std::vector<RowIndex>{1, 2, 0}));
  EXPECT_EQ(both.exact_axis_values[0], (std::vector<double>{1.0, 2.0, 3.0}));
  EXPECT_EQ(both.max_bins, 2u) << "the first histogram entry, clamped";
  EXPECT_EQ(both.binned_features, (std::vector<std::size_t>{0, 2})) << "the constant column has no bins";
  EXPECT_FALSE(both.all_binned);
  // Row-major codes: each row's codes side by side, 65535 for the column without bins, so two bytes
  // each even though every code would fit one.
  EXPECT_TRUE(both.narrow_codes.empty());
  for (std::size_t r = 0; r < 3; ++r) {
    EXPECT_EQ(both.binned_codes[r * 3 + 0], both.feature_bins[0]->codes[r]);
    EXPECT_EQ(both.binned_codes[r * 3 + 1], kNoBin);
    EXPECT_EQ(both.binned_codes[r * 3 + 2], both.feature_bins[2]->codes[r]);
  }
}

TEST(SplitSearchContext, KeepsTheCodeFormsAskedForWithTheSameBinsAtEveryThreadCount) {
  // Enough rows that a column's sort and its pass over the distinct values run in pieces on the pool:
  // spread values with both zeros and repeats (quantile edges), integers (few bins, one byte a code
  // in a narrow column even at 512 bins), a constant column (no bins: the matrix is two bytes a
  // code) and values equal in their leading bits (long runs sorted where they lie).
  const std::size_t n = 140000;
  std::vector<double> values;
  std::vector<std::vector<double>> columns(4);
  for (std::size_t r = 0; r < n; ++r) {
    const std::size_t k = (r * 7919) % n;
    const double spread = r % 13 == 0 ? (r % 2 == 0 ? -0.0 : 0.0) : std::tan(3.0 * (k / double(n) - 0.5));
    const double row[] = {spread, static_cast<double>(k % 100), 2.5, 1e9 + static_cast<double>(k % 5000) * 1e-3};
    for (std::size_t f = 0; f < 4; ++f) {
      values.push_back(row[f]);
      columns[f].push_back(row[f]);
    }
  }
  const Dataset d = ok(matrix_from_values(n, 4, std::move(values)));
  const CodeForms forms[] = {{true, false, false}, {false, true, false}, {true, true, true}, {false, false, false}};
  for (const std::size_t max_bins : {64, 512}) {
    const std::vector splitters{SplitterKind::axis_histogram(max_bins)};
    std::vector<std::vector<double>> edges;
    for (const std::vector<double>& column : columns) edges.push_back(compute_bin_edges(column, max_bins));
    for (const std::size_t threads : {1, 8}) {
      ThreadPool pool(threads);
      for (const CodeForms& form : forms) {
        const SplitSearchContext c = pool.install([&] { return build_split_search_context(d, splitters, form); }).value();
        const std::string where = std::to_string(max_bins) + " bins, " + std::to_string(threads) + " threads, forms " +
                                  std::to_string(form.matrix) + std::to_string(form.columns) +
                                  std::to_string(form.narrow_columns);
        ASSERT_EQ(c.binned_features, (std::vector<std::size_t>{0, 1, 3})) << where;
        EXPECT_TRUE(c.narrow_codes.empty()) << where;
        EXPECT_EQ(c.binned_codes.size(), form.matrix ? 4 * n : 0) << where;
        for (const std::size_t f : c.binned_features) {
          const FeatureBins& bins = *c.feature_bins[f];
          ASSERT_EQ(bins.edges, edges[f]) << where << ", feature " << f;
          const bool narrow = form.columns && form.narrow_columns && bins.bin_count <= 256;
          EXPECT_EQ(bins.narrow_codes.size(), narrow ? n : 0) << where << ", feature " << f;
          EXPECT_EQ(bins.codes.size(), form.columns && !narrow ? n : 0) << where << ", feature " << f;
          if (!form.matrix && !form.columns) continue;
          const FeatureCodes codes = c.feature_codes(f);
          ASSERT_EQ(codes.size(), n);
          for (std::size_t r = 0; r < n; ++r) {
            ASSERT_EQ(codes[r], bin_code(bins.edges, columns[f][r])) << where << ", feature " << f << ", row " << r;
          }
        }
      }
    }
  }
}

TEST(HistogramAccumulation, BinsHoldTheRowsOfEachCode) {
  HistogramFixture f(500);
  ASSERT_TRUE(f.context.all_binned);
  const Histogram h = f.accumulate(f.rows);
  for (std::size_t j = 0; j < 3; ++j) {
    std::vector<NodeTotals> direct(f.context.max_bins);
    for (std::size_t r : f.rows) direct[f.context.feature_bins[j]->codes[r]].add_row(f.w[r], f.y[r]);
    for (std::size_t k = 0; k < f.context.max_bins; ++k) EXPECT_EQ(h.feature(j)[k], direct[k]) << j << "/" << k;
  }
}

TEST(HistogramAccumulation, ChunkedLargeNodesAgreeWithRowOrder) {
  HistogramFixture f(70000);
  ThreadPool single(1);
  const Histogram sequential = single.install([&] { return f.accumulate(f.rows); });
  for (std::size_t threads : {2, 8}) {
    ThreadPool pool(threads);
    expect_same_counts_and_close_sums(pool.install([&] { return f.accumulate(f.rows); }), sequential);
  }
}

// Every bin of feature j: rows [begin, end) of `rows` added row by row, then chunk after chunk.
std::vector<NodeTotals> chunked_row_order(const HistogramFixture& f, std::size_t j, std::size_t chunk) {
  std::vector<NodeTotals> bins(f.context.max_bins);
  for (std::size_t begin = 0; begin < f.rows.size(); begin += chunk) {
    std::vector<NodeTotals> part(f.context.max_bins);
    for (std::size_t i = begin; i < std::min(f.rows.size(), begin + chunk); ++i) {
      const std::size_t r = f.rows[i];
      part[f.context.feature_bins[j]->codes[r]].add_row(f.w[r], f.y[r]);
    }
    for (std::size_t k = 0; k < bins.size(); ++k) bins[k].add(part[k]);
  }
  return bins;
}

TEST(HistogramAccumulation, SumsAreExactlyRowOrderPerChunkAtEveryThreadCount) {
  // Below 32768 rows one chunk; from there chunks of rows ÷ threads, at least 16384. A node with fewer
  // rows than bins adds into its bins directly; larger unit-weight nodes add into compact bins. Up to
  // 256 bins the codes are read one byte each, from 257 two.
  for (const auto& [dataset_rows, threads, bins] :
       {std::tuple{20, 1, 32}, {20000, 1, 32}, {20000, 8, 256}, {70000, 1, 32}, {70000, 2, 512}, {70000, 8, 32},
        {70000, 8, 257}}) {
    HistogramFixture f(dataset_rows, bins);
    ASSERT_EQ(f.context.narrow_codes.empty(), bins > 256);
    ASSERT_EQ(f.context.binned_codes.empty(), bins <= 256);
    // Some rows left out, so that the node's rows are not the dataset's.
    std::erase_if(f.rows, [](std::size_t r) { return r % 2 == 1 && r % 3 != 0; });
    const std::size_t n = f.rows.size();
    const std::size_t chunk = n < 32768 ? n : std::max<std::size_t>(n / threads, 16384);
    ThreadPool pool(threads);
    // Varying weights, then weights of 1 (whose sums the accumulation takes from the counts).
    for (const bool unit : {false, true}) {
      if (unit) std::fill(f.w.begin(), f.w.end(), 1.0);
      const Histogram h = pool.install([&] { return f.accumulate(f.rows); });
      for (std::size_t j = 0; j < 3; ++j) {
        const std::vector<NodeTotals> expected = chunked_row_order(f, j, chunk);
        for (std::size_t k = 0; k < f.context.max_bins; ++k) {
          ASSERT_EQ(h.feature(j)[k], expected[k])
              << dataset_rows << " rows, " << threads << " threads, " << bins << " bins, unit " << unit << ", "
              << j << "/" << k;
        }
      }
    }
  }
}

TEST(HistogramAccumulation, RowsBeyondTheDatasetAreAFaultBeforeTheyAreRead) {
  // The kernels check each row as they reach it: small and chunked nodes, weighted and unit weights,
  // a bad row first, last, or the only one.
  for (const std::size_t dataset_rows : {500, 70000}) {
    HistogramFixture f(dataset_rows);
    for (const bool unit : {false, true}) {
      if (unit) std::fill(f.w.begin(), f.w.end(), 1.0);
      for (const std::size_t at : {std::size_t{0}, f.rows.size() - 1}) {
        std::vector<RowIndex> rows = f.rows;
        rows[at] = dataset_rows;
        ThreadPool pool(4);
        EXPECT_THROW(pool.install([&] { return f.accumulate(rows); }), Fault)
            << dataset_rows << " " << unit << " " << at;
      }
      const std::vector<RowIndex> alone = {static_cast<RowIndex>(dataset_rows + 7)};
      EXPECT_THROW(f.accumulate(alone), Fault);
    }
  }
}

TEST(HistogramAccumulation, BorrowedBinsNeverLeakIntoTheNextNode) {
  // The chunk sums of one node are lent again to the next: a bin left dirty would leak into it.
  HistogramFixture f(70000);
  BuildScratch scratch;
  ThreadPool pool(4);
  for (const bool unit : {false, true}) {
    if (unit) std::fill(f.w.begin(), f.w.end(), 1.0);
    const Histogram fresh = pool.install([&] { return f.accumulate(f.rows); });
    for (int round = 0; round < 2; ++round) {
      Histogram h(f.dataset.cols(), f.context.max_bins);
      pool.install([&] { accumulate_histogram(f.context, f.rows, f.y, f.w, h, &scratch); });
      ASSERT_EQ(h.bins, fresh.bins) << "unit " << unit << ", round " << round;
    }
  }
}

TEST(HistogramAccumulation, OnlyTheRootsOwnWeightsArrayIsTakenAsAllOnes) {
  // A node with weights of its own (soft routing) must add them even when the root's are all 1.
  HistogramFixture f(500);
  const std::vector<double> ones(f.w.size(), 1.0);
  BuildScratch scratch;
  scratch.note_root_weights(ones);
  Histogram h(f.dataset.cols(), f.context.max_bins);
  accumulate_histogram(f.context, f.rows, f.y, f.w, h, &scratch);
  EXPECT_EQ(h.bins, f.accumulate(f.rows).bins);
}

TEST(HistogramScan, ZeroParentLossIsTakenFromTheBinTotals) {
  HistogramFixture f(300);
  const Histogram h = f.accumulate(f.rows);
  const NodeTotals totals = h.feature_totals(0);
  const auto from_bins = score_binned_feature(f.context, 0, h, 0.0, std::nullopt, 5);
  const auto given = score_binned_feature(f.context, 0, h, sse(totals), std::nullopt, 5);
  ASSERT_TRUE(from_bins && given);
  EXPECT_EQ(from_bins->gain, given->gain);
  EXPECT_EQ(from_bins->left_count + from_bins->right_count, 300u);
  EXPECT_FALSE(score_binned_feature(f.context, 0, h, 0.0, std::nullopt, 151).has_value()) << "fewer than 2 × min rows";
}

TEST(HistogramMaterialize, SubtractionMatchesDirectAccumulation) {
  HistogramFixture f(900);
  const Histogram parent = f.accumulate(f.rows);
  std::optional<SplitCandidate> best;
  for (std::size_t feature : {0, 1, 2}) {
    std::optional<BinSplitCandidate> slot = score_binned_feature(f.context, feature, parent, 0.0, std::nullopt, 10);
    ASSERT_TRUE(slot.has_value());
    const std::size_t left_count = slot->left_count;
    const std::size_t right_count = slot->right_count;
    best.reset();
    materialize_histogram_split(slot, f.context, f.rows, f.y, f.w, 0.0, &parent, 10, true, {}, best);
    EXPECT_FALSE(slot.has_value()) << "taken out of its slot";
    ASSERT_TRUE(best && best->left_histogram && best->right_histogram);
    EXPECT_EQ(best->left_rows.size(), left_count);
    EXPECT_EQ(best->right_rows.size(), right_count);
    for (std::size_t row : best->left_rows) EXPECT_TRUE(split_goes_left(best->split, f.dataset, row));
    for (std::size_t row : best->right_rows) EXPECT_FALSE(split_goes_left(best->split, f.dataset, row));
    // The smaller side (the left one on a tie) is accumulated; the other comes from subtraction.
    const bool left_smaller = left_count <= right_count;
    const Histogram left = f.accumulate(best->left_rows);
    const Histogram right = f.accumulate(best->right_rows);
    if (left_smaller) {
      EXPECT_EQ(best->left_histogram->bins, left.bins);
      expect_same_counts_and_close_sums(*best->right_histogram, right);
    } else {
      EXPECT_EQ(best->right_histogram->bins, right.bins);
      expect_same_counts_and_close_sums(*best->left_histogram, left);
    }
  }
}

TEST(HistogramMaterialize, SiblingSubtractedWhileTheSmallerChildIsSummed) {
  // With a scratch, each bin of the larger child is the parent's minus the smaller child's as soon as
  // that is summed, in a lent buffer or in the node's own storage: the bits of a separate subtraction.
  for (const std::size_t bins : {32, 512}) {  // chunk bins of their own, and node totals added in place
    HistogramFixture f(900, bins);
    const Histogram parent = f.accumulate(f.rows);
    for (const bool spend : {false, true}) {
      SCOPED_TRACE(::testing::Message() << bins << " bins, " << (spend ? "in the node's storage" : "in a lent buffer"));
      BuildScratch scratch;
      Histogram node = parent;
      std::optional<BinSplitCandidate> slot = score_binned_feature(f.context, 1, parent, 0.0, std::nullopt, 100);
      ASSERT_TRUE(slot.has_value());
      std::optional<SplitCandidate> best;
      materialize_histogram_split(slot, f.context, f.rows, f.y, f.w, 0.0, &node, 10, true, {}, best, &scratch, 0,
                                  spend ? &node : nullptr);
      ASSERT_TRUE(best.has_value());
      ASSERT_TRUE(best->left_histogram && best->right_histogram);
      const bool left_smaller = best->left_rows.size() <= best->right_rows.size();
      const Histogram smaller = f.accumulate(left_smaller ? best->left_rows : best->right_rows);
      EXPECT_EQ((left_smaller ? best->left_histogram : best->right_histogram)->bins, smaller.bins);
      EXPECT_EQ((left_smaller ? best->right_histogram : best->left_histogram)->bins,
                subtract_sibling_histogram(parent, smaller).bins);
    }
  }
}

TEST(HistogramMaterialize, SubtractionIsBinByBinAtEverySize) {
  // Small histograms subtract on the calling thread, large ones in pieces over the pool; a bin past
  // the smaller histogram's end is the parent's.
  for (const std::size_t stride : {16, 2048}) {
    Histogram parent(3, stride);
    Histogram smaller(3, stride);
    for (std::size_t b = 0; b < parent.bins.size(); ++b) {
      parent.bins[b] = {b + 10, 2.5 * b, std::sin(0.1 * b), 1.0 + b};
      smaller.bins[b] = {b % 10, 0.5 * b, std::cos(0.3 * b), 0.25 * b};
    }
    smaller.bins.pop_back();
    ThreadPool pool(4);
    Histogram larger;
    pool.install([&] { subtract_sibling_histogram(parent, smaller, larger); });
    ASSERT_EQ(larger.bins.size(), parent.bins.size());
    for (std::size_t b = 0; b + 1 < parent.bins.size(); ++b) {
      ASSERT_EQ(larger.bins[b], parent.bins[b].minus(smaller.bins[b]));
    }
    EXPECT_EQ(larger.bins.back(), parent.bins.back());
    EXPECT_EQ(subtract_sibling_histogram(parent, smaller).bins, larger.bins);
    // In the parent's own storage, as a split that gives up its node's histogram does.
    pool.install([&] { subtract_sibling_histogram(parent, smaller, parent); });
    EXPECT_EQ(parent.bins, larger.bins);
  }
}

TEST(HistogramMaterialize, EqualCountsAccumulateTheLeftChild) {
  Dataset d = column_dataset({0, 0, 1, 1});
  const std::vector<double> y = {1, 2, 3, 4};
  const std::vector<double> w = {1, 1, 1, 1};
  const std::vector<RowIndex> rows = {0, 1, 2, 3};
  const SplitSearchContext context =
      build_split_search_context(d, std::vector{SplitterKind::axis_histogram(4)}).value();
  Histogram parent(1, context.max_bins);
  accumulate_histogram(context, rows, y, w, parent);
  std::optional<BinSplitCandidate> slot = score_binned_feature(context, 0, parent, 0.0, std::nullopt, 1);
  std::optional<SplitCandidate> best;
  materialize_histogram_split(slot, context, rows, y, w, 0.0, &parent, 1, true, {}, best);
  ASSERT_TRUE(best && best->left_histogram);
  Histogram direct(1, context.max_bins);
  accumulate_histogram(context, best->left_rows, y, w, direct);
  EXPECT_EQ(best->left_histogram->bins, direct.bins) << "bit for bit: accumulated, not derived";
}

TEST(HistogramMaterialize, ChildrenWithoutHistogramsAndFinishedLeaves) {
  HistogramFixture f(200);
  const Histogram parent = f.accumulate(f.rows);
  const auto slot_of = [&] { return score_binned_feature(f.context, 2, parent, 0.0, std::nullopt, 10); };
  struct Case {
    const char* why;
    const Histogram* histogram;
    std::size_t min_leaf;
    bool may_split;
  };
  const Case cases[] = {{"no node histogram", nullptr, 10, true},
                        {"children cannot split", &parent, 10, false},
                        {"a child below 2 × min rows", &parent, 100, true}};
  for (const Case& c : cases) {
    auto slot = slot_of();
    std::optional<SplitCandidate> best;
    materialize_histogram_split(slot, f.context, f.rows, f.y, f.w, 0.0, c.histogram, c.min_leaf, c.may_split, {}, best);
    ASSERT_TRUE(best.has_value()) << c.why;
    EXPECT_FALSE(best->left_histogram || best->right_histogram) << c.why;
    EXPECT_FALSE(best->left_rows.empty()) << c.why;
  }
  // With a per-row output the children finish as leaves and every row gets its side's value.
  auto slot = slot_of();
  const std::size_t bin = slot->bin;
  std::vector<double> out(200, kNaN);
  std::optional<SplitCandidate> best;
  materialize_histogram_split(slot, f.context, f.rows, f.y, f.w, 1.0, &parent, 10, false, out, best);
  ASSERT_TRUE(best && best->left_leaf && best->right_leaf);
  EXPECT_TRUE(best->left_rows.empty() && best->right_rows.empty());
  const Leaf& left = *best->left_leaf->get_if<Leaf>();
  EXPECT_EQ(left.value, best->left_totals->weighted_sum / (best->left_totals->weight_sum + 1.0));
  for (std::size_t r = 0; r < 200; ++r) {
    const bool goes_left = f.context.feature_bins[2]->codes[r] <= bin;  // a code equal to the bin goes left
    EXPECT_EQ(out[r], goes_left ? left.value : best->right_leaf->get_if<Leaf>()->value) << r;
  }
}

}  // namespace
}  // namespace velquarion
