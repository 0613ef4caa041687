// Dataset builders, schema matching and the sparse-set row queries.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "common/pool.h"
#include "core/data/dataset.h"
#include "test_support.h"

namespace velquarion {
namespace {

using testing::error_of;
using testing::ok;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(MatrixFromValues, ChecksInOrder) {
  struct Case {
    std::size_t rows, cols;
    std::vector<double> values;
    const char* message;
  };
  const Case cases[] = {
      {0, 0, {}, "dataset must contain at least one row"},  // rows before cols
      {1, 0, {}, "dataset must contain at least one column"},
      {0, 3, {kNan}, "dataset must contain at least one row"},  // before shape and values
      {2, 3, {1, 2, 3, 4, 5}, "matrix shape 2x3 does not match 5 values"},
      {std::size_t{1} << 31, std::size_t{1} << 33, {1}, "matrix shape 2147483648x8589934592 does not match 1 values"},
      // Tree growth numbers rows in 32 bits: checked before the shape, without allocating.
      {std::size_t{1} << 32, 1, {1}, "dataset must contain at most 4294967295 rows, got 4294967296"},
      {1, 2, {1, kInf}, "dataset values must be finite"},
      {2, 1, {kNan, 1}, "dataset values must be finite"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(matrix_from_values(c.rows, c.cols, c.values)), c.message);
    EXPECT_EQ(error_of(matrix_over(c.rows, c.cols, c.values)), c.message) << "borrowed";
  }
  const Dataset one = ok(matrix_from_values(1, 1, {3.5}));
  EXPECT_EQ(one.value_at(0, 0), 3.5);
  EXPECT_TRUE(one.sparse_sets().empty());
  EXPECT_FALSE(one.schema().has_value());
}

TEST(MatrixOver, ChecksInParallelChunksAndReadsTheSourceInPlace) {
  // Large enough for several chunks; a value that is not finite in any chunk is refused.
  const std::size_t rows = 50000;
  const std::size_t cols = 3;
  std::vector<double> values(rows * cols);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = std::sin(0.001 * static_cast<double>(i));
  ThreadPool pool(4);
  for (const std::size_t at : {std::size_t{0}, std::size_t{70000}, values.size() - 1}) {
    std::vector<double> bad = values;
    bad[at] = at % 2 == 0 ? kNan : -kInf;
    EXPECT_EQ(error_of(pool.install([&] { return matrix_over(rows, cols, bad); })), "dataset values must be finite")
        << at;
  }
  const Dataset borrowed = ok(pool.install([&] { return matrix_over(rows, cols, values); }));
  const Dataset shared = borrowed;  // copies read the same values
  for (const Dataset* d : {&borrowed, &shared}) {
    ASSERT_EQ(d->rows(), rows);
    ASSERT_EQ(d->cols(), cols);
    EXPECT_EQ(d->values().data(), values.data());
    EXPECT_EQ(d->value_at(rows - 1, 2), values.back());
    EXPECT_EQ(d->row(1)[0], values[3]);
  }
}

TEST(MatrixFromRows, ChecksInOrder) {
  EXPECT_EQ(error_of(matrix_from_rows({})), "dataset must contain at least one row");
  EXPECT_EQ(error_of(matrix_from_rows({{}, {1, 2}})), "dataset must contain at least one column");
  EXPECT_EQ(error_of(matrix_from_rows({{1, 2, 3}, {1, 2, 3}, {1, 2}})), "all rows must have the same number of columns");
  EXPECT_EQ(error_of(matrix_from_rows({{1, kNan}})), "dataset values must be finite");
  const Dataset d = ok(matrix_from_rows({{1, 2}, {3, 4}, {5, 6}}));
  EXPECT_EQ(d.rows(), 3u);
  EXPECT_EQ(d.cols(), 2u);
  EXPECT_EQ(d.value_at(2, 0), 5.0);
  EXPECT_EQ(d.row(1)[1], 4.0);
}

TEST(Dataset, ValueOutsideTheMatrixIsAFault) {
  const Dataset d = ok(matrix_from_rows({{1, 2}, {3, 4}}));
  EXPECT_THROW(d.value_at(2, 0), Fault);
  EXPECT_THROW(d.value_at(0, 2), Fault);  // would read the next row's value
}

TEST(SparseSets, AreSortedDeduplicatedAndCheckedAgainstRows) {
  const Dataset d = ok(matrix_from_rows({{1}, {2}, {3}}));
  SparseSetColumn column{{{5, 3, 5, 3}, {}, {9, 1, 1}}};
  const Dataset with = ok(attach_sparse_set_columns(d, {column}));
  EXPECT_EQ(with.sparse_sets()[0].rows, (std::vector<std::vector<std::uint64_t>>{{3, 5}, {}, {1, 9}}));

  SparseSetColumn short_column{{{1}, {2}}};
  EXPECT_EQ(error_of(attach_sparse_set_columns(d, {column, short_column})),
            "sparse set column 1 has 2 rows but dense matrix has 3 rows");
}

TEST(SparseSets, ReattachingRechecksTheSchema) {
  FeatureSchema schema{{"a", "s"}, {FeatureKind::numeric(), FeatureKind::sparse_set()}};
  Dataset d = ok(matrix_from_rows({{1}, {2}}));
  d = ok(attach_sparse_set_columns(std::move(d), {SparseSetColumn{{{1}, {2}}}}));
  d = ok(dataset_with_schema(std::move(d), schema));
  EXPECT_EQ(error_of(attach_sparse_set_columns(d, {})),
            "feature schema length 2 does not match dataset feature count 1 (1 dense + 0 sparse-set)");
}

TEST(SchemaMatching, ChecksInOrder) {
  const auto numeric = FeatureKind::numeric();
  const auto sparse = FeatureKind::sparse_set();
  struct Case {
    FeatureSchema schema;
    std::size_t dense, sparse;
    const char* message;  // nullptr: matches
  };
  const Case cases[] = {
      {{}, 3, 1, nullptr},  // the empty schema fits any dataset
      {{{"a", "b", "c", "d"}, {numeric, numeric, numeric, sparse}}, 3, 1, nullptr},
      {{{"a", "b", "c", "d"}, {numeric, numeric, numeric, numeric}},
       3,
       1,
       "feature schema entry 'd' at sparse-set index 0 must be sparse_set"},
      {{{"a", "b", "c"}, {numeric, numeric, numeric}},
       3,
       1,
       "feature schema length 3 does not match dataset feature count 4 (3 dense + 1 sparse-set)"},
      // dense positions are all examined before sparse ones
      {{{"a", "b", "c", "d"}, {numeric, sparse, numeric, numeric}},
       3,
       1,
       "feature schema entry 'b' at dense index 1 is sparse_set; sparse_set entries must correspond to sparse-set "
       "columns after the 3 dense features"},
  };
  for (const auto& c : cases) {
    const auto result = check_schema_matches_dataset(c.schema, c.dense, c.sparse);
    if (c.message == nullptr) {
      EXPECT_TRUE(result.has_value()) << error_of(result);
    } else {
      EXPECT_EQ(error_of(result), c.message);
    }
  }
}

TEST(DatasetWithSchema, ValidatesBeforeMatching) {
  const Dataset d = ok(matrix_from_rows({{1, 2}}));
  EXPECT_EQ(error_of(dataset_with_schema(d, {{"a", "a", "b"}, {{}, {}, {}}})),
            "feature schema contains duplicate feature name 'a'");
  const Dataset with = ok(dataset_with_schema(d, numeric_feature_schema({"x", "y"})));
  EXPECT_EQ(with.schema()->names[1], "y");
}

TEST(SparseRowContainsAny, SortedUnsortedAndOutOfRange) {
  SparseSetColumn column{{{2, 4, 8}, {}, {7}, {9, 3, 5}}};  // the last row bypassed normalisation
  const std::vector<std::uint64_t> hit_last{100, 8};
  struct Case {
    std::size_t row;
    std::vector<std::uint64_t> ids;
    bool expected;
  };
  const Case cases[] = {
      {0, {100, 8}, true}, {0, {3, 5}, false}, {1, {1}, false},  {2, {7}, true},  {2, {}, false},
      {3, {5}, true},      {3, {4}, false},    {4, {2}, false},  // past the column's rows
  };
  for (const auto& c : cases) EXPECT_EQ(sparse_row_contains_any(column, c.row, c.ids), c.expected) << c.row;
}

TEST(SortedFiniteColumn, TotalOrderThenRowIndexWithTheValuesBitForBitAndTheirTies) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  const Dataset d = ok(matrix_from_rows({{0.0}, {-0.0}, {-1.0}, {0.0}, {-0.0}, {2.0}, {-tiny}, {tiny}}));
  const SortedFiniteColumn sorted = *sorted_finite_column(d, 0);
  EXPECT_EQ(sorted.rows, (std::vector<std::uint32_t>{2, 6, 1, 4, 0, 3, 7, 5}));
  ASSERT_EQ(sorted.values.size(), sorted.rows.size());
  for (std::size_t i = 0; i < sorted.rows.size(); ++i) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(sorted.values[i]), std::bit_cast<std::uint64_t>(d.value_at(sorted.rows[i], 0)))
        << i;
  }
  // -0.0 equals +0.0 (and the zeros of either sign each other); the denormals equal neither.
  EXPECT_EQ(sorted.ties, (std::vector<std::uint64_t>{0b00111000}));
  const SortedFiniteColumn bare = *sorted_finite_column(d, 0, false);
  EXPECT_TRUE(bare.values.empty());
  EXPECT_EQ(bare.rows, sorted.rows);
  EXPECT_EQ(bare.ties, sorted.ties);
  // Past one word of bits: 130 rows of three values, each run's first entry untied.
  std::vector<std::vector<double>> runs;
  for (int r = 0; r < 130; ++r) runs.push_back({static_cast<double>(r / 50)});
  const SortedFiniteColumn long_runs = *sorted_finite_column(ok(matrix_from_rows(runs)), 0, false);
  ASSERT_EQ(long_runs.ties.size(), 3u);
  for (std::size_t k = 0; k < 130; ++k) EXPECT_EQ(tie_at(long_runs.ties.data(), k), k % 50 != 0) << k;
}

// A column sorted in pieces over the pool gives the order of one stable sort by value on any pool:
// long runs of values sharing their leading bits (sorted where they lie), repeats of one value
// (equal keys, in row order) in long and short runs, zeros of both signs and spread values, across
// several pieces. Values
// made non-finite after the dataset's checks (a caller's array changed during a fit) are left out,
// in some pieces and not others, so that the pieces are closed up.
TEST(SortedFiniteColumn, PiecesOnAnyPoolGiveOneStableOrder) {
  constexpr std::size_t kRows = 300000;
  std::vector<double> values(kRows);
  std::mt19937_64 rng(3);
  std::normal_distribution<double> normal(0.0, 1.0);
  for (std::size_t r = 0; r < kRows; ++r) {
    switch (r % 5) {
      case 0: values[r] = 1.0 + static_cast<double>(rng() % 40) * 0x1p-40; break;
      case 1: values[r] = static_cast<double>(rng() % 3) - 1.0; break;
      case 2: values[r] = rng() % 2 == 0 ? 0.0 : -0.0; break;
      case 3: values[r] = static_cast<double>(rng() % 15000) * 0.37; break;  // short runs of repeats
      default: values[r] = normal(rng); break;
    }
  }
  const Dataset d = ok(matrix_over(kRows, 1, values));
  for (std::size_t r = 150001; r < 200000; r += 997) values[r] = r % 2 == 0 ? kNan : -kInf;
  values[kRows - 1] = kInf;
  std::vector<std::uint32_t> expected;
  for (std::size_t r = 0; r < kRows; ++r) {
    if (std::isfinite(values[r])) expected.push_back(static_cast<std::uint32_t>(r));
  }
  const auto key = [&](std::uint32_t r) {
    const auto bits = std::bit_cast<std::int64_t>(values[r]);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
  };
  std::stable_sort(expected.begin(), expected.end(), [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
  for (const std::size_t threads : {1, 3, 8}) {
    ThreadPool pool(threads);
    pool.install([&] {
      const SortedFiniteColumn sorted = *sorted_finite_column(d, 0);
      ASSERT_EQ(sorted.rows, expected) << threads << " threads";
      for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(sorted.values[i]), std::bit_cast<std::uint64_t>(values[expected[i]])) << i;
        ASSERT_EQ(tie_at(sorted.ties.data(), i), i > 0 && values[expected[i]] == values[expected[i - 1]]) << i;
      }
    });
  }
}

}  // namespace
}  // namespace velquarion
