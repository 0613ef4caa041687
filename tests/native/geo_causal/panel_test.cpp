// Panel validation (messages, precedence, what passes), the views and the weighted mean's choice
// of backend.
#include <cmath>
#include <limits>

#include "geo_causal/panel.h"
#include "support.h"

namespace velquarion::testing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(GeoCausalPanelValidate, ReportsTheFirstFailureInOrder) {
  // The why text is printed when a check fails, since the inputs alone do not say which rule a
  // case is about.
  struct Case {
    const char* why;
    std::vector<GeoCausalRow> rows;
    std::vector<SpatialWeightEntry> weights;
    std::string message;
  };
  // The fifth argument of row is the latitude and the sixth the longitude, so this row has a
  // latitude of 1.0 and no longitude.
  GeoCausalRow half = row("a", "t1", 1.0, false, 1.0);
  GeoCausalRow both_empty = row("", "", 1.0);
  // A case holding two faults pins the order of the checks: both_empty lacks unit and time but
  // must report the unit, and the weight q -> a of -1.0 has an unknown end and a negative value
  // but must report the unknown unit. Keep both faults in such cases, or the order is no longer
  // tested.
  const std::vector<Case> cases{
      {"no rows, even with weights", {}, {weight("a", "b", 1.0)}, "GeoCausalPanel requires at least one row"},
      {"empty unit and time: the unit message", {both_empty}, {}, "row 0 has an empty unit_id"},
      {"empty time, second row", {row("a", "t1", 1.0), row("b", "", 1.0)}, {}, "row 1 has an empty time"},
      {"not-a-number outcome", {row("a", "t1", kNaN)}, {}, "row 0 outcome must be finite"},
      {"infinite outcome", {row("a", "t1", -kInf)}, {}, "row 0 outcome must be finite"},
      {"latitude without longitude", {half}, {}, "row 0 must provide both latitude and longitude or neither"},
      {"unknown to_unit: both ids, from first", {row("a", "t1", 1.0)}, {weight("a", "zz", 1.0)},
       "spatial weight references unknown units a -> zz"},
      {"unknown unit before a bad value", {row("a", "t1", 1.0)}, {weight("q", "a", -1.0)},
       "spatial weight references unknown units q -> a"},
      {"negative weight", {row("a", "t1", 1.0)}, {weight("a", "a", -0.5)}, "spatial weights must be finite and non-negative"},
      {"infinite weight", {row("a", "t1", 1.0)}, {weight("a", "a", kInf)}, "spatial weights must be finite and non-negative"},
      {"not-a-number weight", {row("a", "t1", 1.0)}, {weight("a", "a", kNaN)}, "spatial weights must be finite and non-negative"},
  };
  for (const Case& c : cases) {
    auto result = geo_causal_panel_validate(c.rows, c.weights);
    // ASSERT leaves the whole test here, so error() is not read from an accepted panel and the
    // later cases do not run.
    ASSERT_FALSE(result.has_value()) << c.why;
    EXPECT_EQ(result.error().message(), c.message) << c.why;
    // For this kind of error the display text is the bare message, with no prefix.
    EXPECT_EQ(result.error().display(), c.message) << c.why;
    EXPECT_EQ(result.error().kind_name(), "InvalidInput");
  }
}

TEST(GeoCausalPanelValidate, KeepsWhatItAccepts) {
  // Neither coordinate, a not-a-number latitude with a longitude, -0.0, a self-loop and a
  // duplicate weight all pass, and both lists keep their order.
  auto panel = geo_causal_panel_validate(
      {row("b", "t1", 1.0), row("a", "t2", 2.0, false, kNaN, 3.0)},
      {weight("a", "b", -0.0), weight("a", "a", 1.0), weight("a", "b", -0.0)});
  // The coordinate rule asks whether both values are present, not whether they are finite, so a
  // not-a-number latitude beside longitude 3.0 passes. The outcome, by contrast, has to be finite.
  ASSERT_TRUE(panel.has_value());
  ASSERT_EQ(panel->rows.size(), 2u);
  EXPECT_EQ(panel->rows[0].unit_id, "b");
  ASSERT_EQ(panel->spatial_weights.size(), 3u);
  // -0.0 is not below zero, so it counts as non-negative. It also compares equal to 0.0, so the
  // sign bit is what shows that the weight was kept unchanged.
  EXPECT_TRUE(std::signbit(panel->spatial_weights[0].weight));
  EXPECT_TRUE(geo_causal_panel_validate({row("a", "t", 1.0)}, {}).has_value());
}

TEST(GeoCausalPanelViews, OrderTextsByBytes) {
  // Unit b is flagged treated in its first row and not in its second; one flagged row is enough to
  // make it a treated unit.
  const GeoCausalPanel panel = panel_of({row("b", "2024-01-9", 1.0, true), row("a", "2024-01-10", 1.0),
                                         row("b", "2024-01-10", 1.0, false), row("ab", "2024-02", 1.0, true)});
  EXPECT_EQ(panel_unit_ids(panel), (std::vector<std::string>{"a", "ab", "b"}));
  EXPECT_EQ(treated_unit_ids(panel), (std::vector<std::string>{"ab", "b"}));
  // Times are compared as text, not as dates: "2024-01-10" and "2024-01-9" first differ at '1'
  // against '9', so the tenth sorts before the ninth. Callers who want calendar order need
  // zero-padded days.
  EXPECT_EQ(panel_times(panel), (std::vector<std::string>{"2024-01-10", "2024-01-9", "2024-02"}));
  // The intervention time itself need not occur, and an equal period is a post period.
  EXPECT_EQ(pre_period_times(panel, "2024-01-9"), (std::vector<std::string>{"2024-01-10"}));
  EXPECT_EQ(post_period_times(panel, "2024-01-9"), (std::vector<std::string>{"2024-01-9", "2024-02"}));
  // "2024-01-5" is in no row and still splits the times: '1' is below '5', which leaves
  // "2024-01-10" as the one earlier period.
  EXPECT_EQ(pre_period_times(panel, "2024-01-5"), (std::vector<std::string>{"2024-01-10"}));
}

TEST(GeoCausalBackend, ResolvesAffineWithCpuAsTheDefault) {
  auto absent = resolve_geo_causal_backend(std::nullopt);
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(absent->requested, "cpu");
  EXPECT_EQ(absent->selected, "cpu");
  auto unknown = resolve_geo_causal_backend("quantum");
  EXPECT_EQ(error_of(unknown),
            "unknown compute backend \"quantum\"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu");
}

TEST(GeoCausalWeightedMean, StaysOnTheCpuBelowTheLimit) {
  // A selection whose backend has no affine kernel shows which path ran: below 16384 values the
  // CPU computes, from 16384 on the selected backend is asked (and refuses).
  const BackendSelection rocm = selection_of("rocm");
  // The last argument of the call is the denominator: 100 values of 2.0 with weight 1.0 sum to
  // 200, and 200 / 100 is 2.0.
  const std::vector<double> small(100, 2.0), ones_small(100, 1.0);
  auto mean = backend_weighted_mean(small, ones_small, rocm, 100.0);
  ASSERT_TRUE(mean.has_value()) << mean.error().message();
  EXPECT_EQ(*mean, 2.0);
  const std::vector<double> large(16384, 2.0), ones_large(16384, 1.0);
  EXPECT_EQ(error_of(backend_weighted_mean(large, ones_large, rocm, 16384.0)),
            "ROCm affine scoring is not available in this build");
  // The same size succeeds with another backend. The values and their sum, 32768, are exact even
  // in 32 bits, so the comparison needs no tolerance.
  auto metal = backend_weighted_mean(large, ones_large, selection_of("metal"), 16384.0);
  ASSERT_TRUE(metal.has_value()) << metal.error().message();
  EXPECT_EQ(*metal, 2.0);
}

TEST(GeoCausalWeightedMean, DividesTheWeightedSumByTheDenominator) {
  // The weights sum to 1 but the denominator is 2, so the result is 2.5 / 2 = 1.25. The function
  // does not normalise by the weights itself; the caller has to pass the right denominator.
  auto mean = backend_weighted_mean({1.0, 3.0}, std::vector<double>{0.25, 0.75}, selection_of("cpu"), 2.0);
  ASSERT_TRUE(mean.has_value());
  EXPECT_EQ(*mean, (0.25 + 2.25) / 2.0);
}

}  // namespace
}  // namespace velquarion::testing
