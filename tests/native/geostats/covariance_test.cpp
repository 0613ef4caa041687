// Kernel names and values, the covariance settings checks in order, the jittered Cholesky solve
// and the error texts of the geostatistics library.
#include <vector>

#include "support.h"

namespace velquarion {
namespace {

using testing::failure_text;
using testing::invalid;
using testing::kInf;
using testing::kNaN;

// Names are matched without regard to case, and hyphens and underscores are dropped before the
// lookup, so "e-x-p" reads as exp. The digits of the Matern names may be written as a fraction, a
// decimal or run together.
TEST(CovarianceKernel, NamesParse) {
  struct Case {
    const char* name;
    CovarianceKernel kernel;
  };
  const Case cases[] = {
      {"Squared-Exponential", CovarianceKernel::SquaredExponential}, {"SQUARED_EXPONENTIAL", CovarianceKernel::SquaredExponential},
      {"RBF", CovarianceKernel::SquaredExponential},                {"Gaussian", CovarianceKernel::SquaredExponential},
      {"Matern-3/2", CovarianceKernel::Matern32},                   {"matern_1.5", CovarianceKernel::Matern32},
      {"MATERN32", CovarianceKernel::Matern32},                     {"matern_5_2", CovarianceKernel::Matern52},
      {"Matern2.5", CovarianceKernel::Matern52},                    {"e-x-p", CovarianceKernel::Exponential},
  };
  for (const auto& c : cases) EXPECT_EQ(*parse_covariance_kernel(c.name), c.kernel) << c.name;
  for (auto kernel : {CovarianceKernel::Exponential, CovarianceKernel::SquaredExponential, CovarianceKernel::Matern32,
                      CovarianceKernel::Matern52}) {
    // The name a kernel reports must parse back to that same kernel. At distance zero the
    // correlation is exactly 1, with no rounding allowed.
    EXPECT_EQ(*parse_covariance_kernel(covariance_kernel_name(kernel)), kernel);
    EXPECT_EQ(kernel_correlation(kernel, 0.0), 1.0);
  }
  // The message carries the normalised name: lower case, hyphen gone, slash kept. Blanks are not
  // dropped, so "squared exponential" is unknown although "Squared-Exponential" parses, and a
  // leading blank is refused too.
  EXPECT_EQ(failure_text(parse_covariance_kernel("Matern-7/2")), invalid("unknown covariance kernel matern7/2"));
  EXPECT_EQ(failure_text(parse_covariance_kernel("squared exponential")),
            invalid("unknown covariance kernel squared exponential"));
  EXPECT_FALSE(parse_covariance_kernel(" exponential"));
  // Distance and range are both 2, so the exponent is -2/2 = -1, and the last argument scales the
  // result to 3/e.
  EXPECT_EQ(covariance_value(CovarianceKernel::Exponential, 2.0, 2.0, 3.0), 3.0 * std::exp(-1.0));
}

TEST(CovarianceModelConfig, ChecksInOrder) {
  struct Case {
    // A plain function pointer is enough because the lambdas capture nothing; the conversion fixes
    // their auto parameter to CovarianceModelConfig.
    void (*change)(CovarianceModelConfig&);
    const char* message;
  };
  // Rows that break two settings pin the order: range 0 with a NaN sill reports the range, and a
  // NaN angle with scaling 0 reports the angle.
  const Case cases[] = {
      {[](auto& c) { c.range = 0, c.sill = kNaN; }, "range must be finite and positive"},
      {[](auto& c) { c.sill = kInf; }, "sill must be finite and positive"},
      {[](auto& c) { c.nugget = -1e-300; }, "nugget must be finite and nonnegative"},
      {[](auto& c) { c.anisotropy_angle_degrees = kNaN, c.anisotropy_scaling = 0; }, "anisotropy angle must be finite"},
      {[](auto& c) { c.anisotropy_scaling = -1; }, "anisotropy scaling must be finite and positive"},
      {[](auto& c) { c.n_neighbors = 0; }, "n_neighbors must be positive"},
      {[](auto& c) { c.duplicate_tolerance = kInf; }, "duplicate_tolerance must be finite and nonnegative"},
  };
  for (const auto& c : cases) {
    // Each case starts from a default configuration, so a setting spoiled by one case cannot mask
    // the next.
    CovarianceModelConfig config;
    c.change(config);
    EXPECT_EQ(failure_text(validate_covariance_model_config(config)), invalid(c.message));
  }
  CovarianceModelConfig zeros;
  // Negative zero compares equal to zero and so passes as nonnegative, while -1e-300 above does
  // not.
  zeros.nugget = -0.0;
  zeros.brute_force_threshold = 0;
  EXPECT_TRUE(validate_covariance_model_config(zeros));
}

TEST(JitteredCholesky, AttemptsAndFailure) {
  std::vector<double> empty;
  EXPECT_TRUE(cholesky_solve_with_jitter(empty, 0, {})->empty());
  std::vector<double> zero{0};
  // The zero pivot only factors once jitter makes it 1e-11. The expected value divides twice by
  // the square root, as the forward and backward substitutions do, because the comparison is
  // exact.
  EXPECT_EQ((*cholesky_solve_with_jitter(zero, 1, std::vector<double>{1}))[0],
            1 / std::sqrt(1e-11) / std::sqrt(1e-11));
  // Neither diagonal can be rescued: -1 plus 1e-8 is still negative, and NaN stays NaN.
  for (double diagonal : {-1.0, kNaN}) {
    std::vector<double> bad{diagonal};
    const auto solved = cholesky_solve_with_jitter(bad, 1, std::vector<double>{1});
    ASSERT_FALSE(solved);
    EXPECT_EQ(solved.error().kind(), GeostatsError::Kind::LinearSolve);
    EXPECT_EQ(solved.error().display(), "linear solve failed: covariance matrix is not positive definite after jitter 0.00000001");
  }
  EXPECT_EQ(GeostatsError(GeostatsError::Kind::NotFitted, "").display(), "model is not fitted");
}

}  // namespace
}  // namespace velquarion
