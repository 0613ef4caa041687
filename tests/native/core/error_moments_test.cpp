// The error means: plain sums while they stay finite, sums relative to the largest error past that.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "core/numeric/error_moments.h"

namespace velquarion {
namespace {

TEST(ErrorMoments, OrdinaryErrorsKeepThePlainFormulas) {
  const std::vector<double> errors{0.1, -0.2, 0.3};
  const ErrorMoments m = error_moments(errors);
  // The expected values add left to right and divide once, and EXPECT_EQ allows no rounding slack,
  // so rescaling ordinary errors could change a last bit and fail here.
  EXPECT_EQ(m.mean, (0.1 + -0.2 + 0.3) / 3.0);
  EXPECT_EQ(m.mean_absolute, (0.1 + 0.2 + 0.3) / 3.0);
  EXPECT_EQ(m.root_mean_square, std::sqrt((0.1 * 0.1 + 0.2 * 0.2 + 0.3 * 0.3) / 3.0));
}

TEST(ErrorMoments, OverflowingSumsOfFiniteErrorsStayFinite) {
  // The first two errors already add up to 3e308, past the largest double of about 1.8e308,
  // although the mean is only 1.5e308 / 3.
  const std::vector<double> errors{1.5e308, 1.5e308, -1.5e308};
  const ErrorMoments m = error_moments(errors);
  EXPECT_DOUBLE_EQ(m.mean, 0.5e308);
  EXPECT_DOUBLE_EQ(m.mean_absolute, 1.5e308);
  EXPECT_DOUBLE_EQ(m.root_mean_square, 1.5e308);
}

TEST(ErrorMoments, SquaresBelowTheNormalRangeKeepTheRootMeanSquare) {
  // Squaring 1e-200 gives 1e-400, which rounds to zero, so a plain root would return 0 instead of
  // the error's size.
  for (const double tiny : {1e-200, 5e-324}) {
    const std::vector<double> errors{tiny, -tiny};
    const ErrorMoments m = error_moments(errors);
    EXPECT_EQ(m.root_mean_square, tiny);
    EXPECT_EQ(m.mean_absolute, tiny);
    EXPECT_EQ(m.mean, 0.0);
  }
  // With a largest error of zero, a relative sum would divide zero by zero and give NaN.
  const std::vector<double> zeros{0.0, -0.0};
  EXPECT_EQ(error_moments(zeros).root_mean_square, 0.0);
}

TEST(ErrorMoments, AnErrorPastTheFloatRangeIsNotFinite) {
  const std::vector<double> errors{1.0, std::numeric_limits<double>::infinity()};
  const ErrorMoments m = error_moments(errors);
  EXPECT_FALSE(std::isfinite(m.mean_absolute));
  EXPECT_FALSE(std::isfinite(m.root_mean_square));
}

}  // namespace
}  // namespace velquarion
