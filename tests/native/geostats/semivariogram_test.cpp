// The empirical semivariogram (worked bins, check order, sparse bins, the accelerated path and its
// overflow refusals), its JSON form, and the weighted fit (checks, ties, both paths).
#include <vector>

#include "accelerator/dense_operations.h"
#include "common/pool.h"
#include "support.h"

namespace velquarion {
namespace {

using testing::failure_text;
using testing::invalid;
using testing::kInf;
using testing::kNaN;

using Points = std::vector<PlanePoint>;
using Values = std::vector<double>;

// Taking vectors lets the tests pass brace lists directly. Angle 0 with scaling 1 leaves
// separations unchanged, and without a maximum distance the span comes from the data.
GeostatsResult<std::vector<SemivariogramBin>> bins_of(const Points& p, const Values& v, std::size_t bin_count,
                                                     std::optional<double> max_distance = std::nullopt,
                                                     double angle = 0.0, double scaling = 1.0,
                                                     std::optional<std::string_view> backend = std::nullopt) {
  return empirical_semivariogram(p, v, bin_count, max_distance, angle, scaling, backend);
}

TEST(EmpiricalSemivariogram, WorkedBins) {
  // The only pair is 5 apart, which is also the span, so its lag falls on the upper edge of the
  // twelve bins and is counted in the last, index 11. Empty bins are left out, hence one row. The
  // semivariance is (3 - 1)² / 2 = 2.
  auto two = bins_of({{0, 0}, {3, 4}}, {1, 3}, 12);
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 1u);
  EXPECT_EQ((*two)[0].pair_count, 1u);
  EXPECT_EQ((*two)[0].lag_start, 11 * (5.0 / 12));
  EXPECT_EQ((*two)[0].semivariance, 2.0);

  // Two bins of width 1 cover [0, 2]. A lag of 1 belongs to the bin it starts, and the lag of 2,
  // at the very end, is kept in that same last bin, so all three pairs share it. Their half
  // squared differences are 0.5, 2 and 4.5.
  auto line = bins_of({{0, 0}, {1, 0}, {2, 0}}, {0, 1, 3}, 2);
  ASSERT_TRUE(line);
  ASSERT_EQ(line->size(), 1u);
  EXPECT_EQ((*line)[0].lag_start, 1.0);
  EXPECT_EQ((*line)[0].lag_end, 2.0);
  EXPECT_EQ((*line)[0].pair_count, 3u);
  EXPECT_EQ((*line)[0].semivariance, (0.5 + 2.0 + 4.5) / 3);

  // Coincident points have no span of their own, so the maximum distance must be given; all three
  // pairs then fall in the first bin.
  auto same = bins_of({{1, 1}, {1, 1}, {1, 1}}, {0, 1, 2}, 4, 2.0);
  ASSERT_TRUE(same);
  EXPECT_EQ((*same)[0].lag_start, 0.0);
  EXPECT_EQ((*same)[0].pair_count, 3u);

  // Scaling 2 halves the y separations at angle 0 and the x separations at angle 90: a separation of
  // 4 then lands at lag 2 of ten bins over [0, 10].
  EXPECT_EQ(bins_of({{0, 0}, {0, 4}}, {0, 1}, 10, 10.0, 0.0, 2.0)->front().lag_start, 2.0);
  EXPECT_EQ(bins_of({{0, 0}, {4, 0}}, {0, 1}, 10, 10.0, 0.0, 2.0)->front().lag_start, 4.0);
  EXPECT_NEAR(bins_of({{0, 0}, {4, 0}}, {0, 1}, 10, 10.0, 90.0, 2.0)->front().lag_start, 2.0, 1e-12);
}

TEST(EmpiricalSemivariogram, HugeBinCountAllocatesOnlyOccupiedBins) {
  // With 2^60 bins, storage must grow with the occupied bins; an array with one slot per bin could
  // not be allocated.
  const std::size_t huge = std::size_t{1} << 60;
  const auto bins = bins_of({{0, 0}, {1, 0}, {3, 0}}, {0, 1, 2}, huge);
  ASSERT_TRUE(bins);
  EXPECT_EQ(bins->size(), 3u);
  // The largest lag is held to index 2^60 - 1. A double has 53 significant bits, so that index
  // rounds to 2^60 and the bin start comes out as 3.0.
  EXPECT_EQ(bins->back().lag_start, static_cast<double>(huge - 1) * (3.0 / static_cast<double>(huge)));
}

TEST(EmpiricalSemivariogram, ChecksInOrder) {
  struct Case {
    // Printed when a case fails, to tell the rows apart.
    const char* why;
    Points points;
    Values values;
    std::size_t bins;
    std::optional<double> max_distance;
    double angle, scaling;
    // Null stands for no backend given.
    const char* backend;
    std::string text;
  };
  // The first row also has unequal counts and no bins, so the backend must be resolved before
  // either is checked. In the overflow rows the inputs are finite but 2e308 and (2e200)² are not.
  // In the last row a quarter of 5e-324, the smallest positive double, rounds to a width of zero.
  const Case cases[] = {
      {"backend first", {}, {1}, 0, {}, 0, 1, "bogus", ""},
      {"counts", {{0, 0}}, {1, 2}, 1, {}, 0, 1, nullptr, invalid("coords and values must have the same row count")},
      {"one point", {{0, 0}}, {1}, 1, {}, 0, 1, nullptr, invalid("at least two observations and one bin are required")},
      {"no bins", {{0, 0}, {1, 1}}, {1, 2}, 0, {}, 0, 1, nullptr,
       invalid("at least two observations and one bin are required")},
      {"max distance", {{0, 0}, {1, 1}}, {1, 2}, 1, -0.0, 0, 1, nullptr,
       invalid("max variogram distance must be finite and positive")},
      {"coordinate before value", {{0, 0}, {kNaN, 1}}, {1, kNaN}, 1, {}, 0, 1, nullptr,
       invalid("variogram coordinates must be finite at row 1")},
      {"value", {{0, 0}, {1, 1}}, {1, kInf}, 1, {}, 0, 1, nullptr, invalid("variogram value must be finite at row 1")},
      {"angle", {{0, 0}, {1, 1}}, {1, 2}, 1, {}, kInf, 1, nullptr, invalid("anisotropy angle must be finite")},
      {"scaling", {{0, 0}, {1, 1}}, {1, 2}, 1, {}, 0, 0, nullptr, invalid("anisotropy scaling must be finite and positive")},
      {"distance overflow", {{-1e308, 0}, {1e308, 0}}, {1, 2}, 1, {}, 0, 1, nullptr,
       invalid("variogram distance is not finite for rows 0 and 1")},
      {"semivariance overflow", {{0, 0}, {1, 0}}, {-1e200, 1e200}, 1, {}, 0, 1, nullptr,
       invalid("variogram semivariance is not finite for rows 0 and 1")},
      {"nothing within", {{0, 0}, {3, 0}}, {1, 2}, 1, 1.0, 0, 1, nullptr,
       invalid("no coordinate pairs are available for variogram bins")},
      {"zero span", {{1, 1}, {1, 1}}, {1, 2}, 1, {}, 0, 1, nullptr, invalid("max variogram distance must be positive")},
      {"zero width", {{0, 0}, {0, 0}}, {1, 2}, 4, 5e-324, 0, 1, nullptr,
       invalid("variogram bin width must be finite and positive")},
  };
  for (const auto& c : cases) {
    // The null pointer has to become an empty optional here, because a string view must not be
    // built from null.
    const auto text = failure_text(bins_of(c.points, c.values, c.bins, c.max_distance, c.angle, c.scaling,
                                           c.backend ? std::optional<std::string_view>(c.backend) : std::nullopt));
    // An empty expected text marks the backend case, where only the mention of the name is
    // checked, not the full message.
    if (c.text.empty()) {
      EXPECT_NE(text.find("bogus"), std::string::npos) << c.why;
    } else {
      EXPECT_EQ(text, c.text) << c.why;
    }
  }
}

TEST(EmpiricalSemivariogram, AcceleratedPathAgreesAndRefusesOverflow) {
  const auto points = testing::scattered_points(128);
  const auto values = testing::field_values(points);
  const auto cpu = bins_of(points, values, 9, std::nullopt, 25.0, 0.8, "cpu");
  const auto metal = bins_of(points, values, 9, std::nullopt, 25.0, 0.8, "metal");
  ASSERT_TRUE(cpu && metal);
  // The bins are compared by position below, so both paths must first agree on which are occupied,
  // or at least on how many.
  ASSERT_EQ(cpu->size(), metal->size());
  for (std::size_t b = 0; b < cpu->size(); ++b) {
    // The added 1 keeps the tolerance from vanishing when a semivariance is close to zero.
    EXPECT_NEAR((*cpu)[b].semivariance, (*metal)[b].semivariance, 1e-3 * (1 + (*cpu)[b].semivariance));
    // Bin starts can differ slightly because the span is the largest computed distance. The
    // tolerance follows lag_end, as lag_start may be 0.
    EXPECT_NEAR((*cpu)[b].lag_start, (*metal)[b].lag_start, 1e-4 * (*cpu)[b].lag_end);
  }
  auto beyond = points;
  beyond[5] = {1e39, 0};  // infinite as a 32-bit float
  EXPECT_EQ(failure_text(bins_of(beyond, values, 9, std::nullopt, 0, 1, "metal")), invalid(std::string(kPairwiseDistanceMessage)));
  EXPECT_TRUE(bins_of(beyond, values, 9, std::nullopt, 0, 1, "cpu"));
  // The squared separation of two points overflows 32 bits: a distance that is not finite.
  auto apart = points;
  // Each point alone fits, since (1.5e19)² = 2.25e38 is in the 32-bit range, but the two are 3e19
  // apart and 9e38 is not. The coordinates are therefore accepted, and the failure names the pair.
  apart[2] = {1.5e19, 0};
  apart[7] = {-1.5e19, 0};
  EXPECT_EQ(failure_text(bins_of(apart, values, 9, std::nullopt, 0, 1, "metal")),
            invalid("variogram distance is not finite for rows 2 and 7"));
}

TEST(EmpiricalSemivariogram, JsonRows) {
  // Whole numbers keep their ".0" and small ones use an exponent, while the pair count is written
  // as an integer. Keys follow the order of the fields.
  const std::vector<SemivariogramBin> bins{{0.0, 0.5, 0.25, 1e-8, 3}, {0.5, 1.0, 0.75, 2.0, 1}};
  EXPECT_EQ(semivariogram_rows_json(bins),
            "[{\"lag_start\":0.0,\"lag_end\":0.5,\"lag_center\":0.25,\"semivariance\":1e-8,\"pair_count\":3},"
            "{\"lag_start\":0.5,\"lag_end\":1.0,\"lag_center\":0.75,\"semivariance\":2.0,\"pair_count\":1}]");
}

// Shared by the fit tests. Every bin must stay valid, because the checks below place a faulty bin
// after the first one and expect only that one to be reported. The unequal pair counts make the
// weighting matter.
const std::vector<SemivariogramBin> kBins{{0, 1, 0.5, 0.3, 10}, {1, 2, 1.5, 0.6, 20}, {2, 3, 2.5, 0.8, 15},
                                          {3, 4, 3.5, 0.9, 5}};

TEST(WeightedVariogramFit, ChecksInOrder) {
  using D = std::vector<double>;
  // The empty kernel list is passed on purpose: it selects the default kernel and is not refused
  // as the empty grids are.
  auto fit = [](std::vector<SemivariogramBin> bins, D r, D s, D n) {
    return failure_text(fit_variogram_wls(bins, {}, r, s, n, std::nullopt));
  };
  EXPECT_EQ(fit({}, {1}, {1}, {0}), invalid("variogram fitting requires bins and nonempty candidate grids"));
  EXPECT_EQ(fit(kBins, {1}, {}, {0}), invalid("variogram fitting requires bins and nonempty candidate grids"));
  struct BinCase {
    SemivariogramBin bin;
    const char* message;
  };
  // Each bin breaks a single rule. It goes in second place, and the messages say bin 1 because
  // bins count from zero.
  const BinCase bin_cases[] = {
      {{-1, 1, 0.5, 1, 1}, "variogram bin 1 lag_start must be finite and nonnegative"},
      {{1, 1, 1, 1, 1}, "variogram bin 1 lag_end must be finite and greater than lag_start"},
      {{0, 1, 1.5, 1, 1}, "variogram bin 1 lag_center must be finite and within its lag bounds"},
      {{0, 1, 0.5, -1, 1}, "variogram bin 1 semivariance must be finite and nonnegative"},
      {{0, 1, 0.5, 1, 0}, "variogram bin 1 pair_count must be positive"},
  };
  for (const auto& c : bin_cases) EXPECT_EQ(fit({kBins[0], c.bin}, {1}, {1}, {0}), invalid(c.message));
  // These are the accepted limits: a start of negative zero, a centre on either bound and a
  // semivariance of zero. The two bins also cover the same lags, which is allowed.
  EXPECT_TRUE(fit_variogram_wls(std::vector<SemivariogramBin>{{-0.0, 1, 1, 0, 1}, {0, 1, 0, 0, 1}}, {}, D{1}, D{1},
                                D{0}, std::nullopt));
  // One bad entry refuses a whole grid. The sill and nugget are bad here too, but ranges are
  // checked first, then sills, then nuggets.
  EXPECT_EQ(fit(kBins, {1, 0}, {-1}, {-1}), invalid("range candidates must contain only finite positive values"));
  EXPECT_EQ(fit(kBins, {1}, {0}, {-1}), invalid("sill candidates must contain only finite positive values"));
  EXPECT_EQ(fit(kBins, {1}, {1}, {kNaN}), invalid("nugget candidates must contain only finite nonnegative values"));
  // Every candidate value is valid, but the model reaches about 1e300 and its squared residual
  // overflows to infinity.
  EXPECT_EQ(fit(kBins, {1e-300}, {1e300}, {0}), invalid("variogram candidate produced a non-finite weighted error"));
}

TEST(WeightedVariogramFit, SingleCandidateTiesAndDefaultKernel) {
  using D = std::vector<double>;
  const auto one = fit_variogram_wls(kBins, {}, D{2.0}, D{1.0}, D{0.1}, std::nullopt);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->kernel, CovarianceKernel::Exponential);
  double sse = 0.0;
  for (const auto& b : kBins) {
    // The model value is (1 - C(h)/sill) × sill + nugget. For the first bin, h = 0.5 and range 2
    // give exp(-0.25) ≈ 0.7788, so gamma ≈ 0.3212 against 0.3 observed, adding about 0.0045 with
    // weight 10.
    const double gamma = (1.0 - (std::exp(-b.lag_center / 2.0) * 1.0) / 1.0) * 1.0 + 0.1;
    // The weight multiplies one residual before the other is applied. Regrouping this could change
    // the last bit and fail the exact comparison below.
    sse += (static_cast<double>(b.pair_count) * (b.semivariance - gamma)) * (b.semivariance - gamma);
  }
  EXPECT_EQ(one->weighted_sse, sse);
  // Two equal nuggets score the same: the first one in kernel, range, sill, nugget order is kept.
  const std::vector<CovarianceKernel> kernels{CovarianceKernel::Matern52, CovarianceKernel::Matern52};
  // The kernel and the nugget are each listed twice, so the eight candidates have at most two
  // distinct scores.
  const auto tie = fit_variogram_wls(kBins, kernels, D{1.0, 2.0}, D{1.0}, D{0.2, 0.2}, std::nullopt);
  ASSERT_TRUE(tie);
  EXPECT_EQ(tie->kernel, CovarianceKernel::Matern52);
  EXPECT_GT(tie->weighted_sse, 0.0);
}

TEST(WeightedVariogramFit, PathsAndThreadCounts) {
  std::vector<double> ranges, sills, nuggets;
  // Ranges and sills start above zero because zero is refused for them; the nuggets may start at
  // zero.
  for (int i = 1; i <= 16; ++i) ranges.push_back(0.25 * i);
  for (int i = 1; i <= 16; ++i) sills.push_back(0.1 * i);
  for (int i = 0; i < 8; ++i) nuggets.push_back(0.05 * i);
  const std::vector<CovarianceKernel> kernels{CovarianceKernel::Exponential, CovarianceKernel::Matern32};
  ThreadPool one(1), eight(8);
  const auto a = one.install([&] { return fit_variogram_wls(kBins, kernels, ranges, sills, nuggets, "cpu"); });
  const auto b = eight.install([&] { return fit_variogram_wls(kBins, kernels, ranges, sills, nuggets, "cpu"); });
  ASSERT_TRUE(a && b);
  // The scores must be equal to the last bit and the winner the same, so the choice may not depend
  // on which thread finishes first.
  EXPECT_EQ(a->weighted_sse, b->weighted_sse);
  EXPECT_EQ(a->range, b->range);
  // 2 × 4 bins × 2 × 16 × 16 × 8 = 32768 reaches the dense layer on a non-processor backend.
  const auto metal = fit_variogram_wls(kBins, kernels, ranges, sills, nuggets, "metal");
  ASSERT_TRUE(metal);
  // Only the score is compared, within a tolerance, since rounding on the dense path may favour
  // another candidate that scores almost the same.
  EXPECT_NEAR(metal->weighted_sse, a->weighted_sse, 1e-4 * (1 + a->weighted_sse));
}

}  // namespace
}  // namespace velquarion
