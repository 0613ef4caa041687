// The invariant-representation report: input checks in order, the transformed features, the
// ridge fit and its pivot rule, the losses, the metadata and the JSON form.
#include <cmath>
#include <limits>

#include "common/pool.h"
#include "geo_causal/representation.h"
#include "support.h"

namespace velquarion::testing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const BackendSelection kCpu = selection_of("cpu");

// Three parallel lists: index i in each of them describes the same row.
struct Inputs {
  FeatureRows features;
  std::vector<double> outcomes;
  std::vector<std::string> regions;
};

// Three regions with a shifted first feature and a second feature that is zero on every row.
Inputs three_regions() {
  Inputs in;
  const std::vector<std::string> names{"north", "south", "west"};
  for (int i = 0; i < 30; ++i) {
    // Row 5, for example, has x = 0.5 and shift 4, so its first feature is 4.5, while its outcome
    // uses the unshifted x: 3 * 0.5 - 1 = 0.5, plus the sine term. The region shift therefore
    // hides the signal instead of carrying it. Each region gets ten of the 30 rows.
    const double x = 0.1 * i, shift = 2.0 * (i % 3);
    in.features.push_back({x + shift, 0.0, std::sin(i)});
    in.outcomes.push_back(3.0 * x - 1.0 + 0.5 * std::sin(i));
    in.regions.push_back(names[i % 3]);
  }
  return in;
}

TEST(RepresentationReport, ChecksInputsInOrder) {
  struct Case {
    const char* why;
    FeatureRows features;
    std::vector<double> outcomes;
    std::vector<std::string> regions;
    std::string heldout;
    std::optional<std::string_view> backend;
    std::string message;
  };
  // The first case has no rows and also an unknown backend, and must report the rows. The last
  // case has valid data, so its backend name is the one thing left to reject. Together they fix
  // that the data is checked before the backend is resolved.
  const std::vector<Case> cases{
      {"no rows", {}, {}, {}, "a", "quantum", "features must be a non-empty matrix"},
      {"empty first row", {{}}, {1.0}, {"a"}, "a", std::nullopt, "features must be a non-empty matrix"},
      {"row counts", {{1.0}, {2.0}}, {1.0}, {"a", "b"}, "a", std::nullopt,
       "features, outcomes, and regions must have matching row counts"},
      {"ragged", {{1.0}, {2.0, 3.0}}, {1.0, 2.0}, {"a", "b"}, "a", std::nullopt, "feature rows must be finite with fixed width"},
      {"not finite", {{1.0}, {kNaN}}, {1.0, 2.0}, {"a", "b"}, "a", std::nullopt, "feature rows must be finite with fixed width"},
      {"outcome", {{1.0}, {2.0}}, {1.0, kNaN}, {"a", "b"}, "a", std::nullopt, "outcomes must be finite"},
      {"empty held-out name", {{1.0}, {2.0}}, {1.0, 2.0}, {"a", "b"}, "", std::nullopt,
       "heldout_region must have both held-out and training rows"},
      {"all held out", {{1.0}, {2.0}}, {1.0, 2.0}, {"a", "a"}, "a", std::nullopt,
       "heldout_region must have both held-out and training rows"},
      {"unknown backend after the checks", {{1.0}, {2.0}}, {1.0, 2.0}, {"a", "b"}, "a", "quantum",
       "unknown compute backend \"quantum\"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(representation_report(c.features, c.outcomes, c.regions, c.heldout, c.backend)), c.message) << c.why;
  }
}

TEST(RepresentationReport, SmallestReport) {
  // One column, two regions of one row each: z is the global mean on both rows.
  auto report = representation_report({{1.0}, {3.0}}, std::vector<double>{5.0, 7.0}, std::vector<std::string>{"a", "b"}, "b", "cpu");
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(report->transformed_features, (FeatureRows{{2.0}, {2.0}}));
  // The two transformed rows are equal, so the step from one to the next is 0.
  EXPECT_EQ(report->losses.at("representation_smoothness_penalty"), 0.0);
  EXPECT_EQ(report->heldout_region, "b");
}

TEST(RepresentationReport, LossesAndMetadata) {
  const Inputs in = three_regions();
  auto report = representation_report(in.features, in.outcomes, in.regions, "west", "cpu");
  ASSERT_TRUE(report.has_value()) << report.error().message();
  // A positive improvement means that the model on the transformed features has the lower error.
  EXPECT_EQ(report->improvement, report->raw_rmse - report->invariant_rmse);
  EXPECT_EQ(report->losses.at("invariant_risk_penalty"), std::abs(report->improvement));
  // Two keys of the losses map carry one and the same number, so a change to either has to keep
  // them equal or change this test.
  EXPECT_EQ(report->losses.at("treatment_balance_penalty"), report->losses.at("domain_adversarial_loss"));
  // Once the shifts of 0, 2 and 4 are taken out, the region means differ by rounding alone, hence
  // a small bound instead of an exact 0.
  EXPECT_LT(report->losses.at("domain_adversarial_loss"), 1e-12);
  EXPECT_EQ(report->warnings, (std::vector<std::string>{std::string(kRepresentationCaveat)}));
  EXPECT_EQ(report->metadata.at("backend_requested"), "cpu");
  EXPECT_EQ(report->metadata.at("backend_selected"), "cpu");
  // The exact count makes this test fail when a metadata entry is added or dropped, even one that
  // is not checked by name.
  EXPECT_EQ(report->metadata.size(), 8u);

  const std::string json = representation_report_json(in.features, in.outcomes, in.regions, "west", "cpu").value();
  EXPECT_EQ(json.rfind("{\"transformed_features\":[[", 0), 0u);
  EXPECT_NE(json.find("\"losses\":{\"domain_adversarial_loss\":"), std::string::npos);
  EXPECT_NE(json.find(",\"invariant_risk_penalty\":"), std::string::npos);
  EXPECT_NE(json.find("\"metadata\":{\"accelerated_operations\":\"dense_ridge_products,affine_scoring,pairwise_domain_distance\","
                      "\"backend_requested\":\"cpu\",\"backend_selected\":\"cpu\",\"counterfactual_net\":"),
            std::string::npos)
      << json;
  // The caveat contains spaces of its own, so it is cut out before checking that the rest of the
  // JSON is compact. The text has to occur in the JSON unescaped: erase throws when find returns
  // npos.
  std::string outside_texts = json;
  for (const std::string_view text : {kRepresentationCaveat}) outside_texts.erase(outside_texts.find(text), text.size());
  EXPECT_EQ(outside_texts.find_first_of(" \n"), std::string::npos);
  // Byte-identical on a second call and on any thread count.
  for (const std::size_t threads : {1u, 8u}) {
    ThreadPool pool(threads);
    EXPECT_EQ(pool.install([&] { return representation_report_json(in.features, in.outcomes, in.regions, "west", "cpu"); }),
              json)
        << threads;
  }
}

TEST(RepresentationReport, ImprovementCanBeNegative) {
  // The region shift carries the signal here, so removing it makes the invariant model worse.
  FeatureRows features;
  std::vector<double> outcomes;
  std::vector<std::string> regions;
  // The levels are 0, 10 and 20, and the outcome equals the level. Row 2 has feature 20.02, region
  // mean 20.065 and global mean 10.055, so it becomes 10.01. All transformed rows end up close to
  // 10.055, and the feature no longer tells the levels apart.
  for (int i = 0; i < 12; ++i) {
    const double level = 10.0 * (i % 3);
    features.push_back({level + 0.01 * i});
    outcomes.push_back(level);
    regions.push_back(fmt::format("r{}", i % 3));
  }
  auto report = representation_report(features, outcomes, regions, "r2", "cpu");
  ASSERT_TRUE(report.has_value());
  EXPECT_LT(report->improvement, 0.0);
  // The penalty is the absolute value, so a negative improvement appears here with its sign
  // turned.
  EXPECT_EQ(report->losses.at("invariant_risk_penalty"), -report->improvement);
}

TEST(RidgeOutcomeModel, ZeroColumnGetsWeightZeroAndSmallPivotsAreSkipped) {
  const Inputs in = three_regions();
  // The fit takes its rows as a list of indices, so a caller can train on a subset; here the list
  // names every row.
  std::vector<std::size_t> all(in.features.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  auto model = fit_ridge_outcome_model(in.features, in.outcomes, all, kCpu);
  ASSERT_TRUE(model.has_value());
  // Three features give four numbers because the intercept comes first. Feature j is therefore at
  // position j + 1, and the zero column, feature 1, at position 2.
  ASSERT_EQ(model->size(), 4u);
  EXPECT_EQ((*model)[2], 0.0);  // the zero column: only the ridge term 1e-6 on its diagonal
  // One row with x = 1e10: the ridge term is lost in 1e20, elimination leaves a pivot of exactly
  // 0 in the feature column, and the column is skipped with the value b holds there.
  const std::vector<std::size_t> one{0};
  // The equations hold 1, 1e10 and 1e20 with right sides 4 and 4e10, so the second is 1e10 times
  // the first and nothing is left to determine the feature's weight. It becomes 0, and the
  // intercept takes the whole outcome of 4.
  auto skipped = fit_ridge_outcome_model(FeatureRows{{1e10}}, std::vector<double>{4.0}, one, kCpu);
  ASSERT_TRUE(skipped.has_value());
  EXPECT_EQ(*skipped, (std::vector<double>{4.0, 0.0}));
}

TEST(RidgeOutcomeModel, AcceleratedPathAgreesClosely) {
  // 2000 rows × 4² ≥ 16384: the software Metal device forms the normal equations in 32 bits.
  FeatureRows features;
  std::vector<double> outcomes;
  std::vector<std::size_t> all;
  for (int i = 0; i < 2000; ++i) {
    features.push_back({std::sin(0.1 * i), std::cos(0.07 * i), 0.001 * i});
    // The outcome is an exact linear function of the features, so both fits should land near 1, 2,
    // -1 and 0.5, apart from the tiny ridge term.
    outcomes.push_back(1.0 + 2.0 * features.back()[0] - features.back()[1] + 0.5 * features.back()[2]);
    all.push_back(static_cast<std::size_t>(i));
  }
  auto cpu = fit_ridge_outcome_model(features, outcomes, all, kCpu);
  auto metal = fit_ridge_outcome_model(features, outcomes, all, selection_of("metal"));
  ASSERT_TRUE(cpu && metal) << error_of(metal);
  // The normal equations formed in 32 bits lose digits, so the two models agree within a tolerance
  // and not bit for bit.
  for (std::size_t j = 0; j < 4; ++j) EXPECT_NEAR((*cpu)[j], (*metal)[j], 1e-2) << j;
  // The problem is large enough to reach the selected backend, and its refusal is passed on as an
  // error instead of falling back to the CPU.
  EXPECT_EQ(error_of(fit_ridge_outcome_model(features, outcomes, all, selection_of("rocm"))),
            "ROCm dense layer scoring is not available in this build");
}

TEST(RepresentationSteps, MeansDispersionAndSmoothness) {
  const FeatureRows rows{{1.0, 10.0}, {3.0, 20.0}, {5.0, 60.0}};
  // The expected values repeat the order of the arithmetic: each value is divided by 3 and then
  // added, starting from -0.0. Writing (1 + 3 + 5) / 3 could round differently and break the exact
  // comparison.
  EXPECT_EQ(feature_column_means(rows), (std::vector<double>{-0.0 + 1.0 / 3.0 + 3.0 / 3.0 + 5.0 / 3.0,
                                                             -0.0 + 10.0 / 3.0 + 20.0 / 3.0 + 60.0 / 3.0}));
  const std::vector<std::string> regions{"b", "a", "b"};
  // Region b owns rows 0 and 2, which are not adjacent: (1 + 5) / 2 = 3 and (10 + 60) / 2 = 35.
  const auto means = region_feature_means(rows, regions);
  EXPECT_EQ(means.at("a"), (std::vector<double>{3.0, 20.0}));
  EXPECT_EQ(means.at("b"), (std::vector<double>{3.0, 35.0}));
  // The absolute steps are summed over the columns and divided by the number of row pairs: 54 / 2
  // = 27. A single row has no pair and gives 0, not a division by zero.
  EXPECT_EQ(consecutive_row_l1_mean(rows), (2.0 + 10.0 + 2.0 + 40.0) / 2.0);
  EXPECT_EQ(consecutive_row_l1_mean(FeatureRows{{1.0}}), 0.0);
  auto dispersion = region_mean_dispersion(rows, regions, kCpu);
  ASSERT_TRUE(dispersion.has_value());
  const auto global = feature_column_means(rows);
  // The global mean is about (3, 30), so region a at (3, 20) is 10 away and region b at (3, 35) is
  // 5 away. The result is their plain average, 7.5; b does not count double for its two rows.
  const double da = std::sqrt(-0.0 + (3.0 - global[0]) * (3.0 - global[0]) + (20.0 - global[1]) * (20.0 - global[1]));
  const double db = std::sqrt(-0.0 + (3.0 - global[0]) * (3.0 - global[0]) + (35.0 - global[1]) * (35.0 - global[1]));
  EXPECT_EQ(*dispersion, (-0.0 + da + db) / 2.0);
}

}  // namespace
}  // namespace velquarion::testing
