// Spillover diagnostics: pairs, distances, exposures, the warning, the backend rules and the JSON
// form; and the estimators' cheap warnings agreeing with the full diagnostics.
#include <algorithm>
#include <cmath>
#include <limits>

#include "accelerator/dense_operations.h"
#include "geo_causal/spillover.h"
#include "support.h"

namespace velquarion::testing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::vector<std::string> kNone;

TEST(SpilloverDiagnostics, ClassifiesEntriesAndSumsExposures) {
  // t1, t2 treated (t2 flagged in one of two rows); c1, c2 controls.
  const GeoCausalPanel panel =
      panel_of({row("t1", "p", 1.0, true), row("t2", "p", 1.0, false), row("t2", "q", 1.0, true), row("c1", "p", 1.0),
                row("c2", "p", 1.0)},
               {weight("t1", "c1", 0.0), weight("c2", "t2", 0.5), weight("c1", "c2", 2.0), weight("t1", "t2", 4.0),
                weight("c1", "c1", 8.0), weight("t1", "t1", 16.0), weight("t1", "c1", 0.0)});
  // No treated list is passed here, so the treated units come from the row flags, and one flagged
  // row is enough for t2.
  auto d = geo_causal_spillover_entry(panel, "cpu");
  ASSERT_TRUE(d.has_value()) << d.error().message();
  // Weight 0 still makes a pair; a repeated entry gives two pairs; treated-treated is no pair.
  EXPECT_EQ(d->adjacent_treated_control_pairs,
            (std::vector<SpatialWeightEntry>{weight("t1", "c1", 0.0), weight("c2", "t2", 0.5), weight("t1", "c1", 0.0)}));
  // An entry counts as treated exposure when either end is treated, so treated-treated entries and
  // the self-loop of t1 belong here although they form no pair. Each entry is added once: 0.5 + 4
  // + 16 = 20.5.
  EXPECT_EQ(d->treated_weight_exposure, 0.0 + 0.5 + 4.0 + 16.0 + 0.0);
  // Control exposure takes the entries whose two ends are both controls, including the self-loop
  // of c1: 2 + 8 = 10.
  EXPECT_EQ(d->control_weight_exposure, 2.0 + 8.0);
  EXPECT_EQ(d->warnings, (std::vector<std::string>{std::string(kSpilloverAdjacencyWarning)}));
  // Without coordinates the distances are absent, which keeps them apart from a true distance of
  // 0.
  EXPECT_FALSE(d->min_treated_control_distance.has_value());
  EXPECT_FALSE(d->mean_treated_control_distance.has_value());
}

TEST(SpilloverDiagnostics, EmptyListsGiveNegativeZeroAndNoWarning) {
  const GeoCausalPanel bare = panel_of({row("a", "p", 1.0, true), row("b", "p", 1.0)});
  auto d = geo_causal_spillover_entry(bare, "cpu");
  ASSERT_TRUE(d.has_value());
  EXPECT_TRUE(d->adjacent_treated_control_pairs.empty());
  EXPECT_TRUE(d->warnings.empty());
  // An empty sum is -0.0, the neutral start of a floating-point sum. It compares equal to 0.0, so
  // the sign bit is tested, and the sign is also visible in the JSON text below.
  EXPECT_TRUE(std::signbit(d->treated_weight_exposure));
  EXPECT_TRUE(std::signbit(d->control_weight_exposure));
  const std::string json = spillover_diagnostics_json(*d);
  EXPECT_EQ(json,
            "{\n  \"adjacent_treated_control_pairs\": [],\n  \"min_treated_control_distance\": null,\n"
            "  \"mean_treated_control_distance\": null,\n  \"treated_weight_exposure\": -0.0,\n"
            "  \"control_weight_exposure\": -0.0,\n  \"warnings\": []\n}");

  // No treated units: every unit is a control and holds all the weight.
  const GeoCausalPanel weighted = panel_of({row("a", "p", 1.0), row("b", "p", 1.0)}, {weight("a", "b", 1.5), weight("b", "a", 0.25)});
  // The treated list is given explicitly and is empty, so both entries lie between controls: 1.5 +
  // 0.25 = 1.75.
  auto none = spillover_diagnostics(weighted, kNone, "cpu");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(std::signbit(none->treated_weight_exposure));
  EXPECT_EQ(none->control_weight_exposure, 1.75);
}

TEST(SpilloverDiagnostics, WritesPairsAsArrays) {
  // The weight 1e-7 also fixes how small numbers are written: an exponent without padding, where
  // printf would give 1e-07.
  const GeoCausalPanel panel = panel_of({row("a", "p", 1.0, true), row("b", "p", 1.0)}, {weight("a", "b", 1e-7)});
  auto d = geo_causal_spillover_entry(panel, "cpu");
  ASSERT_TRUE(d.has_value());
  const std::string json = spillover_diagnostics_json(*d);
  EXPECT_NE(json.find("\"adjacent_treated_control_pairs\": [\n    [\n      \"a\",\n      \"b\",\n      1e-7\n    ]\n  ]"),
            std::string::npos)
      << json;
}

TEST(SpilloverDiagnostics, MeasuresGreatCircleDistances) {
  // Antipodes: about 20015.1 km and never above half the circumference; the same point: 0.
  const GeoCausalPanel panel = panel_of({row("t", "p", 1.0, true, 10.0, 20.0), row("far", "p", 1.0, false, -10.0, -160.0),
                                         row("near", "p", 1.0, false, 10.0, 20.0)});
  auto d = geo_causal_spillover_entry(panel, "cpu");
  ASSERT_TRUE(d.has_value());
  ASSERT_TRUE(d->min_treated_control_distance && d->mean_treated_control_distance);
  EXPECT_EQ(*d->min_treated_control_distance, 0.0);
  // asin(1) is pi / 2, so this is about 20015.1 km, the longest distance two points on the sphere
  // can have.
  const double half_circumference = 12742.0176 * std::asin(1.0);
  // The mean covers two pairs and the near one is 0, so the far distance is twice the mean.
  const double far = 2.0 * *d->mean_treated_control_distance;
  EXPECT_LE(far, half_circumference);
  EXPECT_NEAR(far, 20015.1, 5.0);  // 32-bit squared distances blur the last kilometres

  // Only the first row with coordinates of a unit counts; a treated id listed twice counts twice.
  const GeoCausalPanel moved = panel_of({row("t", "p", 1.0, true), row("t", "q", 1.0, true, 0.0, 0.0),
                                         row("t", "r", 1.0, true, 0.0, 90.0), row("c", "p", 1.0, false, 0.0, 90.0),
                                         row("d", "p", 1.0, false, 0.0, 0.0)});
  // Unit t has no coordinates in its first row, (0, 0) in its second and (0, 90) in its third, so
  // it is placed at (0, 0). That puts d at distance 0 and c a quarter of the way round.
  const std::vector<std::string> twice{"t", "t"};
  auto listed = spillover_diagnostics(moved, twice, "cpu");
  auto once = geo_causal_spillover_entry(moved, "cpu");
  ASSERT_TRUE(listed && once);
  EXPECT_EQ(*listed->min_treated_control_distance, 0.0);
  // Listing t twice doubles both the sum and the number of pairs, from 2 to 4, so the mean stays
  // the same.
  EXPECT_EQ(*listed->mean_treated_control_distance, *once->mean_treated_control_distance);
  // Points 90 degrees apart have a chord of sqrt(2) on the unit sphere. Half of it is sqrt(0.5),
  // whose asin is pi / 4, which gives about 10007.6 km; averaged with the 0 of d that is about
  // 5003.8 km.
  EXPECT_NEAR(*once->mean_treated_control_distance, 12742.0176 * std::asin(std::sqrt(0.5)) / 2.0, 1e-2);
}

TEST(SpilloverDiagnostics, OneSidedCoordinatesGiveNoDistance) {
  // Only the treated unit has coordinates, so there is no pair to measure. The weight entry does
  // not depend on coordinates and still counts as a pair and as exposure.
  const GeoCausalPanel panel = panel_of({row("t", "p", 1.0, true, 1.0, 2.0), row("c", "p", 1.0)}, {weight("t", "c", 1.0)});
  auto d = geo_causal_spillover_entry(panel, "cpu");
  ASSERT_TRUE(d.has_value());
  EXPECT_FALSE(d->min_treated_control_distance.has_value());
  EXPECT_EQ(d->treated_weight_exposure, 1.0);
  EXPECT_EQ(d->adjacent_treated_control_pairs.size(), 1u);
}

TEST(SpilloverDiagnostics, BackendRules) {
  const GeoCausalPanel bare = panel_of({row("t", "p", 1.0, true), row("c", "p", 1.0)});
  // An unknown backend fails even without coordinates.
  EXPECT_EQ(error_of(geo_causal_spillover_entry(bare, "quantum")),
            "unknown compute backend \"quantum\"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu");
  // A small problem runs on the CPU with "metal" requested, giving the CPU's values.
  const GeoCausalPanel placed = panel_of({row("t", "p", 1.0, true, 1.0, 2.0), row("c", "p", 1.0, false, 3.0, 4.0)});
  auto cpu = geo_causal_spillover_entry(placed, "cpu");
  auto metal = geo_causal_spillover_entry(placed, "metal");
  auto automatic = geo_causal_spillover_entry(placed, std::nullopt);
  ASSERT_TRUE(cpu && metal && automatic);
  // Exact equality holds because the same CPU path computes all three results; a device working in
  // 32 bits need not match to the last bit.
  EXPECT_EQ(*cpu->mean_treated_control_distance, *metal->mean_treated_control_distance);
  EXPECT_EQ(*cpu->mean_treated_control_distance, *automatic->mean_treated_control_distance);
}

TEST(SpilloverDiagnostics, BlocksAgreeWithOneMatrix) {
  // 1200 treated × 1000 controls spans two blocks; the minimum and mean must equal those of the
  // distances computed in one piece, in row order.
  std::vector<GeoCausalRow> rows;
  // Point matrices for the reference calculation, one row per unit: treated units on the left,
  // controls on the right.
  std::vector<std::vector<float>> left, right;
  for (int i = 0; i < 1200; ++i) {
    const double lat = -60.0 + 0.1 * i, lon = -170.0 + 0.27 * i;
    rows.push_back(row(fmt::format("t{}", i), "p", 1.0, true, lat, lon));
  }
  for (int i = 0; i < 1000; ++i) {
    const double lat = 50.0 - 0.09 * i, lon = 100.0 - 0.31 * i;
    rows.push_back(row(fmt::format("c{}", i), "p", 1.0, false, lat, lon));
  }
  const GeoCausalPanel panel = panel_of(rows);
  // The ids come in byte order, so t10 stands before t2. The matrix has to follow that order and
  // not the order of the panel's rows, because a floating-point sum depends on the order of its
  // terms.
  for (const std::string& id : treated_unit_ids(panel)) {
    // The id was taken from this panel, so find_if finds a row, and every row here was built with
    // both coordinates; the dereferences rely on that.
    const GeoCausalRow& r = *std::find_if(panel.rows.begin(), panel.rows.end(), [&](const GeoCausalRow& x) { return x.unit_id == id; });
    const SpherePoint p = unit_sphere_point(*r.latitude, *r.longitude);
    left.emplace_back(p.begin(), p.end());
  }
  for (const std::string& id : panel_unit_ids(panel)) {
    // The list holds all units in byte order; the first letter drops the treated ones and leaves
    // the controls sorted.
    if (id[0] != 'c') continue;
    const GeoCausalRow& r = *std::find_if(panel.rows.begin(), panel.rows.end(), [&](const GeoCausalRow& x) { return x.unit_id == id; });
    const SpherePoint p = unit_sphere_point(*r.latitude, *r.longitude);
    right.emplace_back(p.begin(), p.end());
  }
  auto whole = pairwise_squared_distances(selection_of("cpu"), left, right);
  ASSERT_TRUE(whole.has_value());
  double minimum = std::numeric_limits<double>::infinity(), sum = 0.0;
  for (const auto& r : *whole) {
    for (const float s : r) {
      // This turns a squared chord into kilometres: for s = 2, half the root is about 0.707, its
      // asin pi / 4, and the distance about 10007.6. Rounding can push s slightly below 0 or above
      // 4, where sqrt or asin would return not-a-number, so both ends are clamped.
      const double d = 12742.0176 * std::asin(std::min(1.0, 0.5 * std::sqrt(static_cast<double>(s > 0.0f ? s : 0.0f))));
      minimum = std::min(minimum, d);
      sum += d;
    }
  }
  auto d = geo_causal_spillover_entry(panel, "cpu");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(*d->min_treated_control_distance, minimum);
  // One running sum over all pairs is divided once at the end. Adding up a separate subtotal for
  // each block could change the last bits and fail this exact comparison.
  EXPECT_EQ(*d->mean_treated_control_distance, sum / (1200.0 * 1000.0));
}

TEST(CpuSpilloverWarnings, AgreeWithTheDiagnostics) {
  const std::string kernel_message =
      "pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths";
  struct Case {
    const char* why;
    GeoCausalPanel panel;
    std::vector<std::string> treated;
  };
  // The two not-a-number cases differ in unit b alone. With coordinates on both sides the
  // distances have to be computed and the bad point is an error; when b has none there is nothing
  // to compute and both calls succeed. The id zz is in no row, so a and b both stay controls and
  // their entry makes no pair.
  const std::vector<Case> cases{
      {"adjacent", panel_of({row("a", "p", 1.0), row("b", "p", 1.0)}, {weight("b", "a", 0.0)}), {"a"}},
      {"not adjacent", panel_of({row("a", "p", 1.0), row("b", "p", 1.0)}, {weight("a", "a", 1.0)}), {"a"}},
      {"non-finite point on both sides", panel_of({row("a", "p", 1.0, false, kNaN, 1.0), row("b", "p", 1.0, false, 1.0, 1.0)}), {"a"}},
      {"non-finite point, one side only", panel_of({row("a", "p", 1.0, false, kNaN, 1.0), row("b", "p", 1.0)}), {"a"}},
      {"unknown treated id", panel_of({row("a", "p", 1.0), row("b", "p", 1.0)}, {weight("a", "b", 1.0)}), {"zz"}},
  };
  for (const Case& c : cases) {
    auto full = spillover_diagnostics(c.panel, c.treated, "cpu");
    auto cheap = cpu_spillover_warnings(c.panel, c.treated);
    // The cases carry no expected outcome: the full diagnostics serve as the reference, and the
    // cheap path has to succeed or fail with them.
    ASSERT_EQ(full.has_value(), cheap.has_value()) << c.why;
    if (full) {
      EXPECT_EQ(full->warnings, *cheap) << c.why;
    } else {
      // Both paths have to give the distance kernel's own message, so a caller cannot tell from
      // the error which of them ran.
      EXPECT_EQ(full.error().message(), kernel_message) << c.why;
      EXPECT_EQ(cheap.error().message(), kernel_message) << c.why;
    }
  }
}

}  // namespace
}  // namespace velquarion::testing
