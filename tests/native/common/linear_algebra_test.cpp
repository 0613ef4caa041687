// The dense solvers: LU pivoting and singularity rules, the jitter schedule of the Cholesky solve, and
// each Gauss-Jordan policy field on systems small enough to follow by hand; the panelled and vector
// forms against the plain loops, bit for bit (CI runs them once more under VELQUARION_CPU=avx2 and
// =generic, so every vector form is compared on one machine).
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/cpu.h"
#include "common/interrupt.h"
#include "common/linear_algebra.h"
#include "common/pool.h"

namespace velquarion::linalg {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ----- LU -----

TEST(LuScaled, SolvesAndReusesFactors) {
  // [[0, 1], [1, 0]] needs the swap; the 3×3 needs scaled pivots across rows of different size.
  auto swap = lu_factor_scaled({0, 1, 1, 0}, 2);
  ASSERT_TRUE(swap);
  EXPECT_EQ(swap->permutation, (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(*lu_solve(*swap, std::vector<double>{2, 3}), (std::vector<double>{3, 2}));

  auto lu = lu_factor_scaled({2, 1, 1, 4, -6, 0, -2, 7, 2}, 3);
  ASSERT_TRUE(lu);
  for (const auto& [rhs, expected] : std::vector<std::pair<std::vector<double>, std::vector<double>>>{
           {{5, -2, 9}, {1, 1, 2}}, {{2, 4, -2}, {1, 0, 0}}}) {
    auto x = lu_solve(*lu, rhs);
    ASSERT_TRUE(x);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR((*x)[i], expected[i], 1e-14);
  }
}

TEST(LuScaled, EqualScaledPivotsChooseTheLaterRow) {
  auto lu = lu_factor_scaled({1, 0, 1, 1}, 2);
  ASSERT_TRUE(lu);
  EXPECT_EQ(lu->permutation, (std::vector<std::size_t>{1, 0}));
}

TEST(LuScaled, Failures) {
  struct Case {
    const char* why;
    std::vector<double> matrix;
    std::size_t size;
    LinearAlgebraFailure failure;
  };
  const Case cases[] = {
      {"zero row fails at the scale test", {1, 2, 0, 0}, 2, LinearAlgebraFailure::Singular},
      {"equal rows leave a zero last pivot", {0, 1, 1, 0, 1, 1, 1, 1, 0}, 3, LinearAlgebraFailure::Singular},
      {"pivot below the relative threshold", {1, 1, 1, 1 + 1e-15}, 2, LinearAlgebraFailure::Singular},
      {"non-finite entry", {1, kNaN, 0, 1}, 2, LinearAlgebraFailure::NotFinite},
      {"wrong entry count", {1, 2, 3}, 2, LinearAlgebraFailure::Shape},
  };
  for (const auto& c : cases) {
    auto lu = lu_factor_scaled(c.matrix, c.size);
    ASSERT_FALSE(lu) << c.why;
    EXPECT_EQ(lu.error(), c.failure) << c.why;
  }
  auto lu = lu_factor_scaled({2, 0, 0, 2}, 2);
  EXPECT_EQ(lu_solve(*lu, std::vector<double>{kNaN, 1}).error(), LinearAlgebraFailure::NotFinite);
  EXPECT_EQ(lu_solve(*lu, std::vector<double>{1}).error(), LinearAlgebraFailure::Shape);
}

// ----- Cholesky with jitter -----

TEST(CholeskyJitter, WellConditionedNeedsNoJitter) {
  std::vector<double> a{4, 2, 2, 3};
  auto x = cholesky_solve_with_jitter(a, 2, std::vector<double>{2, 1});
  ASSERT_TRUE(x);
  EXPECT_NEAR((*x)[0], 0.5, 1e-15);
  EXPECT_NEAR((*x)[1], 0.0, 1e-15);
  EXPECT_EQ(a, (std::vector<double>{4, 2, 2, 3}));
}

TEST(CholeskyJitter, ZeroSucceedsAtTheSecondAttempt) {
  std::vector<double> a{0};
  auto x = cholesky_solve_with_jitter(a, 1, std::vector<double>{1});
  ASSERT_TRUE(x);
  EXPECT_EQ(a[0], 1e-11);
  const double l = std::sqrt(1e-11);
  EXPECT_EQ((*x)[0], (1 / l) / l);
  std::vector<double> empty;
  EXPECT_TRUE(cholesky_solve_with_jitter(empty, 0, {})->empty());
}

TEST(CholeskyJitter, HopelessMatricesFailAfterFiveAttempts) {
  for (double diagonal : {-1.0, kNaN}) {
    std::vector<double> a{diagonal};
    auto x = cholesky_solve_with_jitter(a, 1, std::vector<double>{1});
    ASSERT_FALSE(x);
    EXPECT_EQ(x.error(), LinearAlgebraFailure::Singular);
  }
  // The jitter accumulates in place: 1e-11 + 1e-10 + 1e-9 + 1e-8 on the diagonal.
  std::vector<double> a{-1};
  (void)cholesky_solve_with_jitter(a, 1, std::vector<double>{1});
  EXPECT_EQ(a[0], -1.0 + 1e-11 + 1e-10 + 1e-9 + 1e-8);
  // Only the lower triangle is read.
  std::vector<double> b{4, kNaN, 2, 3};
  EXPECT_TRUE(cholesky_solve_with_jitter(b, 2, std::vector<double>{2, 1}));
}

// ----- Gauss-Jordan -----

std::vector<double> solve(std::vector<double> a, std::vector<double> b, const GaussJordanPolicy& policy,
                          LinearAlgebraFailure* failure = nullptr) {
  const std::size_t n = b.size();
  auto r = gauss_jordan_solve(a, n, b, 1, policy);
  if (!r) {
    if (failure) *failure = r.error();
    return {};
  }
  return b;
}

TEST(GaussJordan, PivotChoiceOnTiesAndNaN) {
  // Equal magnitudes in column 0 of a singular system: which row pivots shows in the result.
  GaussJordanPolicy skip{.small_pivot = SmallPivot::SkipColumn};
  skip.pivot = PivotChoice::FirstLargest;
  EXPECT_EQ(solve({1, 2, -1, -2}, {1, 3}, skip), (std::vector<double>{1, 4}));
  skip.pivot = PivotChoice::LastLargest;
  EXPECT_EQ(solve({1, 2, -1, -2}, {1, 3}, skip), (std::vector<double>{-3, 4}));
  skip.pivot = PivotChoice::TotalOrderLast;
  EXPECT_EQ(solve({1, 2, -1, -2}, {1, 3}, skip), (std::vector<double>{-3, 4}));

  // A NaN below the first row: never taken by FirstLargest, taken by the two others. Skipping zero
  // factors keeps the NaN row from reaching row 0 when it is not the pivot.
  GaussJordanPolicy policy{.row_skip = RowSkip::ZeroFactor};
  policy.pivot = PivotChoice::FirstLargest;
  auto first = solve({1, 0, kNaN, 1}, {1, 1}, policy);
  EXPECT_EQ(first[0], 1.0);
  for (auto pivot : {PivotChoice::LastLargest, PivotChoice::TotalOrderLast}) {
    policy.pivot = pivot;
    EXPECT_TRUE(std::isnan(solve({1, 0, kNaN, 1}, {1, 1}, policy)[0]));
  }
}

TEST(GaussJordan, ThresholdAndSmallPivotAction) {
  LinearAlgebraFailure failure{};
  GaussJordanPolicy strict;  // |p| < 1e-12 fails
  EXPECT_EQ(solve({1e-12}, {1}, strict), (std::vector<double>{1e12}));
  EXPECT_TRUE(solve({5e-13}, {1}, strict, &failure).empty());
  EXPECT_EQ(failure, LinearAlgebraFailure::Singular);
  GaussJordanPolicy inclusive{.threshold_inclusive = true};
  EXPECT_TRUE(solve({1e-12}, {1}, inclusive).empty());
  GaussJordanPolicy caller{.threshold = 0.5};
  EXPECT_TRUE(solve({0.4}, {1}, caller).empty());
  // A NaN pivot is never small.
  EXPECT_TRUE(std::isnan(solve({kNaN}, {1}, strict)[0]));

  GaussJordanPolicy skip{.small_pivot = SmallPivot::SkipColumn};
  EXPECT_EQ(solve({0, 0, 0, 0}, {2, 3}, skip), (std::vector<double>{2, 3}));
  EXPECT_EQ(solve({0, 1, 1, 0}, {2, 3}, skip), (std::vector<double>{3, 2}));
}

TEST(GaussJordan, RowSkipRules) {
  // Row 1 has factor 0 against a pivot row holding infinity: updating it turns 0·inf into NaN.
  GaussJordanPolicy every{.small_pivot = SmallPivot::SkipColumn};
  EXPECT_TRUE(std::isnan(solve({1, kInf, 0, 1}, {1, 1}, every)[1]));
  GaussJordanPolicy zero{.small_pivot = SmallPivot::SkipColumn, .row_skip = RowSkip::ZeroFactor};
  EXPECT_EQ(solve({1, kInf, 0, 1}, {1, 1}, zero)[1], 1.0);
  // A tiny factor is eliminated under ZeroFactor and left alone under SmallFactor.
  GaussJordanPolicy small{.row_skip = RowSkip::SmallFactor};
  zero.small_pivot = SmallPivot::Fail;
  EXPECT_EQ(solve({1, 0, 1e-13, 1}, {1, 1}, small), (std::vector<double>{1, 1}));
  EXPECT_EQ(solve({1, 0, 1e-13, 1}, {1, 1}, zero), (std::vector<double>{1, 1 - 1e-13}));
}

TEST(GaussJordan, ManyRightHandSidesMatchOneByOneBitForBit) {
  const std::size_t n = 5, w = 3;
  std::vector<double> a(n * n), b(n * w);
  for (std::size_t i = 0; i < n * n; ++i) a[i] = std::sin(1.7 * static_cast<double>(i) + 0.3) + (i % 6 == 0 ? 3 : 0);
  for (std::size_t i = 0; i < n * w; ++i) b[i] = std::cos(0.9 * static_cast<double>(i));
  for (auto pivot : {PivotChoice::FirstLargest, PivotChoice::LastLargest, PivotChoice::TotalOrderLast}) {
    GaussJordanPolicy policy{.pivot = pivot, .row_skip = RowSkip::ZeroFactor};
    std::vector<double> all_a = a, all_b = b;
    ASSERT_TRUE(gauss_jordan_solve(all_a, n, all_b, w, policy));
    for (std::size_t j = 0; j < w; ++j) {
      std::vector<double> one_a = a, one_b(n);
      for (std::size_t i = 0; i < n; ++i) one_b[i] = b[i * w + j];
      ASSERT_TRUE(gauss_jordan_solve(one_a, n, one_b, 1, policy));
      for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(one_b[i], all_b[i * w + j]);
    }
  }
  std::vector<double> short_rhs(4);
  EXPECT_EQ(gauss_jordan_solve(a, n, short_rhs, 1, {}).error(), LinearAlgebraFailure::Shape);
}

TEST(GaussJordan, LargeSystemsGiveTheSameBitsOnOneAndEightThreads) {
  // 400 rows: every column step splits its row updates into several parallel chunks.
  const std::size_t n = 400;
  std::vector<double> a(n * n);
  for (std::size_t i = 0; i < n * n; ++i) a[i] = std::sin(0.37 * static_cast<double>(i)) + (i % (n + 1) == 0 ? 4 : 0);
  ThreadPool one(1), eight(8);
  const auto invert_on = [&](ThreadPool& pool) {
    return pool.install([&] {
      std::vector<double> copy = a;
      return gauss_jordan_invert(copy, n, {.row_skip = RowSkip::ZeroFactor}).value();
    });
  };
  EXPECT_EQ(invert_on(one), invert_on(eight));
}

TEST(GaussJordan, InversionForm) {
  std::vector<double> diagonal{2, 0, 0, 4};
  EXPECT_EQ(*gauss_jordan_invert(diagonal, 2, {}), (std::vector<double>{0.5, 0, 0, 0.25}));
  std::vector<double> a{4, 7, 2, 6};
  auto inverse = gauss_jordan_invert(a, 2, {.pivot = PivotChoice::TotalOrderLast});
  ASSERT_TRUE(inverse);
  const std::vector<double> expected{0.6, -0.7, -0.2, 0.4};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR((*inverse)[i], expected[i], 1e-15);
  std::vector<double> singular{1, 2, 2, 4};
  EXPECT_EQ(gauss_jordan_invert(singular, 2, {}).error(), LinearAlgebraFailure::Singular);
}

TEST(GaussJordan, ScaledMachineTolerance) {
  EXPECT_EQ(scaled_machine_tolerance(std::vector<double>{0.5, kNaN, -3, 2}, 2), 64.0 * 2 * 3 * 0x1p-52);
  EXPECT_EQ(scaled_machine_tolerance({}, 0), 64.0 * 0x1p-52);
}

// ----- Elimination in panels -----

TEST(PanelElimination, VectorPathSwitchNarrowsTheProcessorsForms) {
  // The switch is what lets CI compare the AVX2 and plain forms on a processor with AVX-512: a
  // switch that silently did nothing would compare the same form twice.
  const char* named = std::getenv("VELQUARION_CPU");
  const std::string_view path = named ? named : "";
  if (path == "avx2" || path == "generic") {
    EXPECT_FALSE(processor_has_avx512());
  }
  if (path == "generic") {
    EXPECT_FALSE(processor_has_avx2());
  }
}

// The column-by-column loops the panelled elimination must reproduce bit for bit.
double column_loop_log_det(std::vector<double> a, std::size_t n) {
  double sum = 0.0;
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::fabs(a[r * n + c]) >= std::fabs(a[p * n + c])) p = r;
    std::swap_ranges(a.begin() + c * n, a.begin() + (c + 1) * n, a.begin() + p * n);
    const double pivot = a[c * n + c];
    sum += std::log(std::fabs(pivot));
    for (std::size_t i = c + 1; i < n; ++i) {
      const double f = a[i * n + c] / pivot;
      for (std::size_t j = c + 1; j < n; ++j) a[i * n + j] -= a[c * n + j] * f;
    }
  }
  return sum;
}

LuFactors column_loop_scaled_lu(std::vector<double> a, std::size_t n) {
  LuFactors lu{n, {}, std::vector<std::size_t>(n)};
  std::vector<double> scale(n, 0.0);
  for (std::size_t r = 0; r < n; ++r) {
    lu.permutation[r] = r;
    for (std::size_t c = 0; c < n; ++c) scale[r] = std::max(scale[r], std::fabs(a[r * n + c]));
  }
  for (std::size_t j = 0; j < n; ++j) {
    std::size_t p = j;
    for (std::size_t r = j + 1; r < n; ++r)
      if (!(std::fabs(a[p * n + j]) / scale[p] > std::fabs(a[r * n + j]) / scale[r])) p = r;
    std::swap_ranges(a.begin() + j * n, a.begin() + (j + 1) * n, a.begin() + p * n);
    std::swap(lu.permutation[j], lu.permutation[p]);
    std::swap(scale[j], scale[p]);
    for (std::size_t i = j + 1; i < n; ++i) {
      a[i * n + j] /= a[j * n + j];
      for (std::size_t k = j + 1; k < n; ++k) a[i * n + k] -= a[j * n + k] * a[i * n + j];
    }
  }
  lu.factors = std::move(a);
  return lu;
}

// Entries of mixed size and sign, so that rows swap at most columns; a diagonal shift keeps it regular.
std::vector<double> mixed_matrix(std::size_t n) {
  std::vector<double> a(n * n);
  std::uint64_t s = n;
  for (double& v : a) {
    s = s * 0x5851f42d4c957f2dULL + 0x14057b7ef767814fULL;
    v = static_cast<double>(s >> 11) * 0x1p-53 * 2.0 - 1.0;
  }
  for (std::size_t i = 0; i < n; ++i) a[i * n + i] += 0.5;
  return a;
}

TEST(GaussJordan, LargeInversionsGiveTheColumnStepsBits) {
  // Sizes across the steps taken as a group, each pivot rule, 1 and 8 threads: the inverse of a
  // large matrix has the bits of the [A | I] solve; a repeated column fails in a later group.
  ThreadPool one(1), eight(8);
  for (std::size_t n : {128, 131, 300}) {
    const std::vector<double> a = mixed_matrix(n);
    for (PivotChoice pivot : {PivotChoice::FirstLargest, PivotChoice::LastLargest, PivotChoice::TotalOrderLast}) {
      SCOPED_TRACE(testing::Message() << n << " pivot " << static_cast<int>(pivot));
      const GaussJordanPolicy policy{.pivot = pivot, .threshold = 1e-9, .threshold_inclusive = true};
      std::vector<double> expected(n * n, 0.0), copy = a;
      for (std::size_t i = 0; i < n; ++i) expected[i * n + i] = 1.0;
      ASSERT_TRUE(gauss_jordan_solve(copy, n, expected, n, policy));
      for (ThreadPool* pool : {&one, &eight}) {
        pool->install([&] {
          std::vector<double> work = a;
          const auto inverse = gauss_jordan_invert(work, n, policy);
          ASSERT_TRUE(inverse);
          EXPECT_EQ(0, std::memcmp(inverse->data(), expected.data(), n * n * sizeof(double)));
        });
      }
    }
  }
  std::vector<double> singular = mixed_matrix(200);
  for (std::size_t i = 0; i < 200; ++i) singular[i * 200 + 77] = singular[i * 200 + 76];
  EXPECT_EQ(gauss_jordan_invert(singular, 200, {.threshold = 1e-9}).error(), LinearAlgebraFailure::Singular);
}

TEST(PanelElimination, GivesTheColumnLoopsBitsAtAnySizeAndThreadCount) {
  // Sizes below, at and across the 8-column leaves, the 64-column panels and the tiles (6 rows by 16
  // columns in AVX-512, 4 by 8 in AVX2).
  ThreadPool one(1), eight(8);
  GaussJordanPolicy policy{.pivot = PivotChoice::TotalOrderLast, .threshold = 0.0, .threshold_inclusive = true};
  for (std::size_t n : {1, 2, 7, 9, 17, 33, 64, 65, 97, 250, 401, 700}) {
    SCOPED_TRACE(n);
    const std::vector<double> a = mixed_matrix(n);
    const double expected = column_loop_log_det(a, n);
    const LuFactors expected_lu = column_loop_scaled_lu(a, n);
    for (ThreadPool* pool : {&one, &eight}) {
      pool->install([&] {
        std::vector<double> copy = a;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*lu_log_abs_determinant(copy, n, policy)),
                  std::bit_cast<std::uint64_t>(expected));
        // One thread's trailing update goes in column chunks past 512 columns: the bits stay.
        for (bool parallel : {true, false}) {
          auto lu = lu_factor_scaled(a, n, parallel);
          ASSERT_TRUE(lu);
          EXPECT_EQ(lu->permutation, expected_lu.permutation);
          EXPECT_EQ(0, std::memcmp(lu->factors.data(), expected_lu.factors.data(), n * n * sizeof(double)));
        }
      });
    }
  }
}

TEST(PanelElimination, StopsAtTheFirstFailingColumn) {
  // A column copied from the one before it: inside the first panel, and in a panel eliminated while
  // the columns beyond it are still being updated on the pool.
  ThreadPool one(1), eight(8);
  GaussJordanPolicy policy{.pivot = PivotChoice::TotalOrderLast, .threshold = 1e-9, .threshold_inclusive = true};
  for (auto [n, column] : {std::pair<std::size_t, std::size_t>{100, 40}, {300, 150}}) {
    SCOPED_TRACE(n);
    std::vector<double> a = mixed_matrix(n);
    for (std::size_t i = 0; i < n; ++i) a[i * n + column] = a[i * n + column - 1];
    for (ThreadPool* pool : {&one, &eight}) {
      pool->install([&] {
        std::vector<double> copy = a;
        EXPECT_EQ(lu_log_abs_determinant(copy, n, policy).error(), LinearAlgebraFailure::Singular);
        EXPECT_EQ(lu_factor_scaled(a, n, true).error(), LinearAlgebraFailure::Singular);
      });
    }
  }
}

// The substitution's plain loops: the forward pass in column order; the back pass in blocks of 64
// rows, each row taking the blocks below its own from the last one up, columns in order within a
// block, then its own block's (`in_order` takes every row's columns in order, as before the blocks).
void plain_substitution(const LuFactors& lu, const double* rhs, double* x, bool in_order = false) {
  const std::size_t n = lu.size, block = in_order ? std::max<std::size_t>(n, 1) : 64;
  const double* a = lu.factors.data();
  for (std::size_t k = 0; k < n; ++k) x[k] = rhs[lu.permutation[k]];
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = 0; k < i; ++k) x[i] -= a[i * n + k] * x[k];
  for (std::size_t i = n; i-- > 0;) {
    const std::size_t own_end = std::min(n, i / block * block + block);
    for (std::size_t j0 = (n - 1) / block * block; j0 >= own_end; j0 -= block)
      for (std::size_t k = j0; k < std::min(n, j0 + block); ++k) x[i] -= a[i * n + k] * x[k];
    for (std::size_t k = i + 1; k < own_end; ++k) x[i] -= a[i * n + k] * x[k];
    x[i] /= a[i * n + i];
  }
}

TEST(PanelElimination, ManyRightHandSidesGiveThePlainLoopsBits) {
  // Lane counts below, at and across the vectors (8, 4 or 2 lanes by path), the panels (32, 16 or 8
  // lanes), the back pass's pairs of panels (an odd count leaving one alone) and a batch of the
  // widest width, a last batch left partly empty; rows across the register tiles (6 or 4 rows), the
  // 64-row blocks (one block keeps the columns in order) and the 128-row update tiles.
  const std::size_t batch = substitution_batch_width();
  for (std::size_t n : {1, 2, 5, 33, 64, 65, 130, 201}) {
    const LuFactors lu = *lu_factor_scaled(mixed_matrix(n), n);
    for (std::size_t w : {std::size_t{1}, std::size_t{3}, std::size_t{8}, std::size_t{17}, std::size_t{33},
                          std::size_t{70}, batch, batch + 44}) {
      SCOPED_TRACE(testing::Message() << n << " x " << w);
      std::vector<double> block = mixed_matrix(std::max(n, w));
      block.resize(n * w);
      std::vector<double> y(n * w);
      for (std::size_t t = 0; t < w; ++t) plain_substitution(lu, block.data() + t * n, y.data() + t * n);
      if (n <= 64) {
        std::vector<double> in_order(n * w);
        for (std::size_t t = 0; t < w; ++t) plain_substitution(lu, block.data() + t * n, in_order.data() + t * n, true);
        EXPECT_EQ(0, std::memcmp(in_order.data(), y.data(), n * w * sizeof(double)));
      }
      ASSERT_TRUE(lu_substitute_many(lu, block, w));
      EXPECT_EQ(0, std::memcmp(block.data(), y.data(), n * w * sizeof(double)));
    }
  }
}

// An ordinary kriging system: exponential covariances of `n` points on [0, 100)² at range `range`
// with a nugget, bordered by the unbiasedness row and column; and a target's covariances.
std::vector<double> kriging_like_system(std::size_t n, double range, std::vector<double>& rhs) {
  std::vector<double> xy(2 * n + 2);
  std::uint64_t s = n * 31 + 7;
  for (double& v : xy) {
    s = s * 0x5851f42d4c957f2dULL + 0x14057b7ef767814fULL;
    v = static_cast<double>(s >> 11) * 0x1p-53 * 100.0;
  }
  const auto covariance = [&](std::size_t i, double x, double y) {
    return std::exp(-std::hypot(xy[2 * i] - x, xy[2 * i + 1] - y) / range);
  };
  const std::size_t m = n + 1;
  std::vector<double> a(m * m, 1.0);
  a[m * m - 1] = 0.0;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) a[i * m + j] = covariance(i, xy[2 * j], xy[2 * j + 1]) + (i == j ? 0.01 : 0.0);
  rhs.assign(m, 1.0);
  for (std::size_t i = 0; i < n; ++i) rhs[i] = covariance(i, xy[2 * n], xy[2 * n + 1]);
  return a;
}

TEST(PanelElimination, BlockedBackPassStaysWithinUlpsOfTheColumnOrder) {
  // The blocked back pass against every row's columns in order (the order before the blocks), on
  // general and kriging systems, the bound being a few units in the last place of the largest entry
  // (entries near zero lose their own last places to cancellation in either order, and an
  // ill-conditioned system spreads a rounding further): every solution entry, and on kriging systems
  // the kriged value of values in [1, 3] and the variance's sum. Measured at most 62, 5 and 7.
  struct Case {
    std::size_t n;
    bool kriging;
    double range;
  };
  const auto ulps_of = [](double gap, double scale) { return gap / (std::nextafter(scale, kInf) - scale); };
  for (const Case c : {Case{130, false, 0}, Case{400, false, 0}, Case{300, true, 20}, Case{700, true, 20},
                       Case{700, true, 5}}) {
    SCOPED_TRACE(testing::Message() << c.n << (c.kriging ? " kriging at range " : " general ") << c.range);
    const std::size_t m = c.kriging ? c.n + 1 : c.n;
    std::vector<double> rhs = mixed_matrix(c.n);
    const std::vector<double> a = c.kriging ? kriging_like_system(c.n, c.range, rhs) : mixed_matrix(c.n);
    rhs.resize(m);
    const LuFactors lu = *lu_factor_scaled(a, m);
    std::vector<double> ordered(m), blocked(m);
    plain_substitution(lu, rhs.data(), ordered.data(), true);
    plain_substitution(lu, rhs.data(), blocked.data());
    double largest = 0.0, worst = 0.0;
    for (double v : ordered) largest = std::max(largest, std::fabs(v));
    for (std::size_t i = 0; i < m; ++i) worst = std::max(worst, ulps_of(std::fabs(blocked[i] - ordered[i]), largest));
    EXPECT_LE(worst, 128.0);
    if (!c.kriging) continue;
    double kriged[2] = {}, variance[2] = {};
    for (std::size_t i = 0; i < c.n; ++i) {
      const double value = std::sin(0.05 * static_cast<double>(i)) + 2.0;
      kriged[0] += ordered[i] * value;
      kriged[1] += blocked[i] * value;
      variance[0] += ordered[i] * rhs[i];
      variance[1] += blocked[i] * rhs[i];
    }
    EXPECT_LE(ulps_of(std::fabs(kriged[1] - kriged[0]), 3.0), 16.0);
    EXPECT_LE(ulps_of(std::fabs(variance[1] - variance[0]), 1.0), 32.0);
  }
}

}  // namespace
}  // namespace velquarion::linalg
