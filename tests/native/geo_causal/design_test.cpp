// The design summary: failures in order, the ranking and its ties, the evaluation, the lift and
// the JSON form; and the spatial placebos.
#include <cmath>
#include <limits>

#include "common/pool.h"
#include "geo_causal/design.h"
#include "geo_causal/synthetic_did.h"
#include "support.h"

namespace velquarion::testing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Units u0..u7 with pre means 0, 1, ..., 7 (two pre rows, one post row each); the overall pre
// mean is 3.5.
GeoCausalPanel ladder(std::vector<SpatialWeightEntry> weights = {}) {
  std::vector<GeoCausalRow> rows;
  for (int u = 0; u < 8; ++u) {
    const std::string id = fmt::format("u{}", u);
    rows.push_back(row(id, "t1", u - 0.5));
    rows.push_back(row(id, "t2", u + 0.5));
    rows.push_back(row(id, "t3", 2.0 * u + (u % 3)));
  }
  return panel_of(std::move(rows), std::move(weights));
}

TEST(DesignSummary, FailsInOrder) {
  const GeoCausalPanel panel = ladder();
  EXPECT_EQ(error_of(design_summary({"t3", 1}, panel, 0, 0, "quantum")),
            "unknown compute backend \"quantum\"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu");
  EXPECT_EQ(error_of(design_summary({"t3", 1}, panel, 0, 0, "cpu")), "candidate_count must be positive");
  EXPECT_EQ(error_of(design_summary({"t1", 1}, panel, 1, 0, std::nullopt)),
            "design requires pre-period rows before intervention_time");
  EXPECT_EQ(error_of(design_summary({"", 1}, panel, 1, 0, std::nullopt)),
            "design requires pre-period rows before intervention_time");
  EXPECT_EQ(error_of(design_summary({"t3", 1}, panel, 8, 0, std::nullopt)), "at least one control unit is required");
}

TEST(DesignSummary, RanksByGapThenExposureThenId) {
  // u3 and u4 are 0.5 from 3.5; u2 and u5 are 1.5 from it. A weight on u3 puts u4 first; u2 and
  // u5 tie on both and go by id.
  auto summary = design_summary({"t3", 1}, ladder({weight("u3", "u7", 0.5)}), 4, 0, std::nullopt);
  ASSERT_TRUE(summary.has_value()) << summary.error().message();
  EXPECT_EQ(summary->candidate_test_geos, (std::vector<std::string>{"u4", "u3", "u2", "u5"}));

  std::vector<DesignCandidate> candidates{{"b", 1.0, 2.0}, {"a", kNaN, 0.0}, {"c", 1.0, 1.0}, {"a", 1.0, 1.0}, {"d", 0.5, 9.0}};
  rank_design_candidates(candidates);
  std::vector<std::string> order;
  for (const auto& c : candidates) order.push_back(c.unit_id);
  // The not-a-number gap is equal to every gap: it is ordered against "b" by exposure and id.
  EXPECT_EQ(order.size(), 5u);
  EXPECT_EQ(order.front(), "a");
}

TEST(DesignSummary, UnitWithoutPreRowsHasGapToZero) {
  // Overall pre mean (1 + 2 + 6) / 3 = 3: gaps y 1, x 2, w 3, and z (no pre rows) |0 - 3| = 3,
  // where z's lower exposure puts it before w.
  const GeoCausalPanel panel = panel_of({row("x", "t1", 1.0), row("y", "t1", 2.0), row("w", "t1", 6.0), row("x", "t3", 1.0),
                                         row("y", "t3", 1.0), row("w", "t3", 1.0), row("z", "t3", 1.0)},
                                        {weight("w", "w", 1.0)});
  auto summary = design_summary({"t3", 1}, panel, 3, 0, std::nullopt);
  ASSERT_TRUE(summary.has_value()) << summary.error().message();
  EXPECT_EQ(summary->candidate_test_geos, (std::vector<std::string>{"y", "x", "z"}));
}

TEST(DesignSummary, EvaluatesWithPlacebos) {
  const GeoCausalPanel panel = ladder();
  auto summary = design_summary({"t3", 9}, panel, 2, 40, std::nullopt);
  ASSERT_TRUE(summary.has_value());
  auto estimate = synthetic_did_estimate(panel, "t3", summary->candidate_test_geos, {}, selection_of("cpu"));
  ASSERT_TRUE(estimate.has_value());
  EXPECT_EQ(summary->balance_score, std::abs(estimate->pre_treated_mean - estimate->pre_synthetic_mean));
  ASSERT_EQ(summary->placebo_estimates.size(), 40u);
  EXPECT_EQ(summary->estimated_detectable_lift, detectable_lift(summary->placebo_estimates, estimate->pre_treated_mean));
  EXPECT_GT(summary->estimated_detectable_lift, 0.0);
  EXPECT_EQ(summary->assumptions, synthetic_did_assumptions());
  EXPECT_EQ(summary->metadata, (std::map<std::string, std::string>{
                                   {"accelerated_operation", "affine"}, {"requested_backend", "cpu"}, {"selected_backend", "cpu"}}));

  // Sequential placebos ("metal", whose small means run on the CPU) and any thread count agree.
  auto sequential = design_summary({"t3", 9}, panel, 2, 40, "metal");
  ASSERT_TRUE(sequential.has_value());
  EXPECT_EQ(sequential->placebo_estimates, summary->placebo_estimates);
  EXPECT_EQ(sequential->metadata.at("selected_backend"), "metal");
  for (const std::size_t threads : {1u, 8u}) {
    ThreadPool pool(threads);
    auto again = pool.install([&] { return design_summary({"t3", 9}, panel, 2, 40, std::nullopt); });
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(design_summary_json(*again), design_summary_json(*summary)) << threads;
  }
}

TEST(DesignSummary, TooFewUnitsForPlacebosIsNoError) {
  const GeoCausalPanel panel = ladder();
  auto one = design_summary({"t3", 1}, panel, 1, 1, std::nullopt);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->placebo_estimates.size(), 1u);
  EXPECT_EQ(one->estimated_detectable_lift, 0.0);
  auto half = design_summary({"t3", 1}, panel, 4, 5, std::nullopt);  // 4 candidates, pool of 4
  ASSERT_TRUE(half.has_value());
  EXPECT_TRUE(half->placebo_estimates.empty());
  EXPECT_EQ(half->estimated_detectable_lift, 0.0);
}

TEST(DetectableLift, FloorsThePreMean) {
  // Effects 1 and 3: mean 2, population deviation 1.
  EXPECT_EQ(detectable_lift({1.0, 3.0}, 0.0), 1.96 * 1.0 / 0.000000001);
  EXPECT_EQ(detectable_lift({1.0, 3.0}, kNaN), 1.96 * 1.0 / 0.000000001);
  EXPECT_EQ(detectable_lift({1.0, 3.0}, -4.0), 1.96 / 4.0);
  EXPECT_EQ(detectable_lift({5.0}, 1.0), 0.0);
}

TEST(DesignSummaryJson, KeepsFieldOrderAndMetadataLast) {
  auto summary = design_summary({"t3", 1}, ladder(), 2, 0, std::nullopt);
  ASSERT_TRUE(summary.has_value());
  const std::string json = design_summary_json(*summary);
  EXPECT_EQ(json.rfind("{\n  \"candidate_test_geos\": [\n    \"u3\",\n    \"u4\"\n  ],\n  \"balance_score\": ", 0), 0u) << json;
  EXPECT_NE(json.find("\"placebo_estimates\": [],"), std::string::npos);
  EXPECT_NE(json.find("\"metadata\": {\n    \"accelerated_operation\": \"affine\",\n    \"requested_backend\": \"cpu\",\n"
                      "    \"selected_backend\": \"cpu\"\n  }\n}"),
            std::string::npos)
      << json;
  DesignSummary bare;
  EXPECT_EQ(design_summary_json(bare).find("metadata"), std::string::npos);
}

TEST(SpatialPlacebos, MatchTheEstimatorsPlacebos) {
  const GeoCausalPanel panel = treated_and_controls(10, 15, {{"a", 8, 9}, {"b", 12, 17}, {"c", 9.5, 11}});
  auto placebos = spatial_placebos({"t3", 5}, panel, 7, std::nullopt);
  auto estimator = synthetic_did_new({"t3", 5}, std::nullopt);
  ASSERT_TRUE(placebos && estimator);
  ASSERT_TRUE(synthetic_did_fit(*estimator, panel).has_value());
  EXPECT_EQ(*placebos, synthetic_did_placebo_estimates(*estimator, 7).value());
  EXPECT_EQ(error_of(spatial_placebos({"t3", 5}, treated_and_controls(1, 2, {{"a", 1, 2}}), 0, std::nullopt)),
            "placebo tests require treated units and more control units than treated units");
  auto none = spatial_placebos({"t3", 5}, panel, 0, std::nullopt);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace velquarion::testing
