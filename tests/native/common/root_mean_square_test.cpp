// The root mean square shared by the forecasters' scores: the plain formula's bits wherever the
// squares stay in the normal range, the representable value where they would not.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/finite_mean.h"

namespace velquarion {
namespace {

double rms(const std::vector<double>& values) {
  return root_mean_square(values.size(), [&](const auto& add) {
    for (double v : values) add(v);
  });
}

TEST(RootMeanSquare, OrdinaryValuesKeepThePlainFormulasBits) {
  const std::vector<std::vector<double>> cases = {{0.1, -0.2, 0.3}, {3.0, 4.0}, {1e150, 2e150}, {1e-150, 3e-150}, {0.0}};
  for (const auto& values : cases) {
    double sum = 0.0;
    for (double v : values) sum += v * v;
    EXPECT_EQ(rms(values), std::sqrt(sum / static_cast<double>(values.size()))) << values.front();
  }
}

TEST(RootMeanSquare, SquaresPastTheFloatRangeStillGiveTheFiniteValue) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> values;
    double expected;
  };
  const Case cases[] = {
      {{1e200, -1e200, 1e200}, 1e200},   // squares overflow
      {{1e-200, 1e-200}, 1e-200},        // squares underflow to zero
      {{3e300, 4e300}, 5e300 / std::sqrt(2.0)},
      {{std::numeric_limits<double>::max()}, std::numeric_limits<double>::max()},
      {{1e200, inf}, inf},               // an infinite error is no finite one
      {{}, 0.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(rms(c.values), c.expected) << c.values.size();
  EXPECT_TRUE(std::isnan(rms({1e200, std::nan("")})));
}

}  // namespace
}  // namespace velquarion
