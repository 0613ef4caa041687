// TreeSHAP feature contributions: local accuracy, agreement with brute-force Shapley values over
// feature subsets, zero-cover children, the refusals, and the export for an external explainer.
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "core/explain/contributions.h"
#include "core/explain/tree_shap_export.h"
#include "core/tree/evaluation.h"
#include "json/json.h"
#include "test_support.h"
#include "tree_builders.h"

namespace velquarion {
namespace {

using testing::axis;
using testing::branch;
using testing::error_of;
using testing::fuzzy;
using testing::leaf;
using testing::ok;

// The expectation of a tree given the features in `known` (bit mask): a known feature follows the
// row, an unknown one averages its children by cover.
double conditional_expectation(const Node& node, std::span<const double> row, unsigned known) {
  if (const auto* l = node.get_if<Leaf>()) return l->value;
  // A node that is not a constant leaf is read as a branch with a plain axis split, with no
  // fallback, so this reference suits hard axis trees alone.
  const Branch& b = *node.get_if<Branch>();
  const AxisSplit& s = *b.split.get_if<AxisSplit>();
  // A value equal to the threshold goes left, the same rule the library must follow for the
  // results to match.
  if (known & (1u << s.feature)) {
    return conditional_expectation(row[s.feature] <= s.threshold ? *b.left : *b.right, row, known);
  }
  // The cover must be above zero here. A child with zero cover has weight 0 and drops out of the
  // average, yet a row whose feature is known can still reach it.
  const double c = b.sample_weight_sum;
  return (b.left->sample_weight_sum() / c) * conditional_expectation(*b.left, row, known) +
         (b.right->sample_weight_sum() / c) * conditional_expectation(*b.right, row, known);
}

// Shapley values by enumerating every subset of the other features.
std::vector<double> brute_force_shapley(const Node& tree, std::span<const double> row) {
  const std::size_t m = row.size();
  std::vector<double> factorial(m + 1, 1.0);
  for (std::size_t k = 1; k <= m; ++k) factorial[k] = factorial[k - 1] * static_cast<double>(k);
  std::vector<double> phi(m, 0.0);
  for (std::size_t i = 0; i < m; ++i) {
    // Each bit of s stands for a feature, and sets already holding feature i are skipped, since
    // the gain is measured from a set without it. The work doubles with each added feature, so
    // rows must stay narrow; the trees here use three.
    for (unsigned s = 0; s < (1u << m); ++s) {
      if (s & (1u << i)) continue;
      const std::size_t size = static_cast<std::size_t>(__builtin_popcount(s));
      // This is the share of feature orderings in which exactly the set s comes before i. With
      // three features the weights are 1/3 for the empty set, 1/6 for each of the two single sets
      // and 1/3 for the pair, which add up to 1.
      const double weight = factorial[size] * factorial[m - size - 1] / factorial[m];
      phi[i] += weight * (conditional_expectation(tree, row, s | (1u << i)) - conditional_expectation(tree, row, s));
    }
  }
  return phi;
}

// Returns one value per feature without the base value, so callers that want the full prediction
// must add the tree's expectation themselves.
std::vector<double> shap_of(const Node& tree, std::span<const double> row) {
  std::vector<double> phi(row.size(), 0.0);
  ok(feature_contributions(tree, row, phi));
  return phi;
}

// Hand-built trees: repeated features on one path (unwinding), uneven covers, zero-cover children.
std::vector<Node> hand_trees() {
  std::vector<Node> trees;
  // The right side tests feature 0 twice, at 0.5 and 1.5, so its contribution must combine two
  // splits of one path instead of counting as two features.
  trees.push_back(branch(axis(0, 0.5), branch(axis(1, 0.5), leaf(1, 30), leaf(4, 10)),
                         branch(axis(0, 1.5), leaf(-2, 5), branch(axis(2, 0.0), leaf(7, 3), leaf(0.5, 12)))));
  trees.push_back(branch(axis(1, 0.0), branch(axis(0, 1.0), branch(axis(1, -1.0), leaf(3, 2), leaf(1, 6)), leaf(5, 4)),
                         branch(axis(2, 2.0), leaf(-1, 9), branch(axis(0, 0.0), leaf(2, 1), leaf(6, 7)))));
  // zero-cover children: on and off the row's path, and a same-feature split below one
  trees.push_back(branch(axis(0, 0.5), branch(axis(1, 0.5), leaf(10, 0), leaf(3, 8)),
                         branch(axis(2, 0.5), leaf(-4, 5), branch(axis(0, 2.0), leaf(9, 0), leaf(1, 6)))));
  // All cover lies in the leaf worth 5, so the expectation is 5. A row of zeros goes to the
  // zero-cover leaf worth 2, and feature 2 must then receive 2 - 5 = -3.
  trees.push_back(branch(axis(2, 1.0), leaf(2, 0), branch(axis(2, 3.0), leaf(5, 4), leaf(-3, 0))));
  return trees;
}

TEST(TreeShap, MatchesBruteForceShapleyValues) {
  // The row of 0.5 values sits exactly on several thresholds, which exercises the equal-goes-left
  // rule.
  const std::vector<std::vector<double>> rows = {
      {0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}, {2.0, -2.0, 3.0}, {0.5, 0.5, 0.5}, {1.7, -0.5, -1.0}, {3.0, 2.0, 2.5}};
  for (const Node& tree : hand_trees()) {
    for (const auto& row : rows) {
      const auto phi = shap_of(tree, row);
      const auto expected = brute_force_shapley(tree, row);
      for (std::size_t j = 0; j < row.size(); ++j) {
        // A zero cover fraction used as a divisor would show up here as NaN or infinity.
        ASSERT_TRUE(std::isfinite(phi[j]));
        EXPECT_NEAR(phi[j], expected[j], 1e-12) << "feature " << j;
      }
    }
  }
}

TEST(TreeShap, ContributionsPlusBaseEqualTheRawPrediction) {
  // The fixed seed repeats the run for one build. Other standard libraries may draw different
  // trees, since the distribution and the evaluation order of the arguments below are not fixed,
  // but the checked sum has to hold for whatever tree results.
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Random trees of depth 5 over 4 features, covers split at random (a few children get none).
  std::function<Node(int, double)> grow = [&](int depth, double cover) -> Node {
    // Growth stops at zero cover because a branch whose children have no cover is refused, as the
    // refusal test shows; a zero-cover leaf is allowed.
    if (depth == 0 || cover == 0.0) return leaf(unit(rng) * 4 - 2, cover);
    // About one branch in ten gets share 0, which leaves its left child without cover and hands
    // the whole amount to the right one.
    const double share = unit(rng) < 0.1 ? 0.0 : unit(rng);
    return branch(axis(rng() % 4, unit(rng)), grow(depth - 1, cover * share), grow(depth - 1, cover * (1 - share)),
                  cover);
  };
  std::vector<Tree> trees;
  for (int t = 0; t < 12; ++t) trees.push_back(Tree{grow(5, 100.0)});
  // The numbers are the initial prediction 0.3, the learning rate 0.2 and the feature count 4.
  const RegressorEnsemble model{trees, 0.3, 0.2, 4, PredictionTransform::Identity, nullptr};
  const std::size_t rows = 300;
  std::vector<double> values(rows * 4);
  for (double& v : values) v = unit(rng);
  const RowMatrix out = ok(predict_with_contributions(model, rows, 4, values));
  // Each output row holds one contribution per feature and then the base value, so four features
  // give five columns.
  ASSERT_EQ(out.cols, 5u);
  const double base = ok(feature_contribution_base_value(model));
  for (std::size_t r = 0; r < rows; ++r) {
    const auto row = std::span<const double>(values).subspan(r * 4, 4);
    // The raw prediction is rebuilt from the trees, so the comparison does not depend on the
    // contribution code. The base must match exactly because it is the same for every row, while
    // the sum gets a tolerance for rounding.
    double raw = model.init_prediction;
    for (const Tree& t : trees) raw += model.learning_rate * predict_tree_row(t.root, row);
    double sum = 0;
    for (double v : out.row(r)) {
      ASSERT_TRUE(std::isfinite(v));
      sum += v;
    }
    EXPECT_EQ(out.row(r)[4], base);
    EXPECT_NEAR(sum, raw, 1e-9) << r;
  }
}

TEST(TreeShap, ConstantTreesAndUnusedFeatures) {
  const std::vector<Tree> trees{Tree{leaf(2.0)}, Tree{leaf(-1.0)}, Tree{branch(axis(1, 0), leaf(1, 1), leaf(3, 3))}};
  const RegressorEnsemble model{trees, 1.0, 0.5, 3, PredictionTransform::Identity, nullptr};
  // The split tree expects (1 * 1 + 3 * 3) / 4 = 2.5, and the two single leaves add just to the
  // base, giving 2.75. The row takes the left leaf, so feature 1 gets 0.5 * (1 - 2.5) = -0.75, and
  // the sum 2.0 is the raw prediction.
  EXPECT_EQ(ok(feature_contribution_base_value(model)), 1.0 + 0.5 * 2.0 + 0.5 * -1.0 + 0.5 * 2.5);
  const RowMatrix out = ok(predict_with_contributions(model, 1, 3, std::vector<double>{5, -1, 5}));
  EXPECT_EQ(out.row(0)[0], 0.0);  // features no split uses
  EXPECT_EQ(out.row(0)[2], 0.0);
  EXPECT_DOUBLE_EQ(out.row(0)[1], 0.5 * (1 - 2.5));
}

TEST(TreeShap, DeepChainsDoNotRecurse) {
  // A call per level could exhaust the stack at this depth. With one feature, its contribution
  // plus the expectation must equal the prediction, and the looser tolerance leaves room for
  // rounding over so many splits.
  const Tree chain = testing::deep_chain(200000);
  const std::vector<double> row{1.0};
  const auto phi = shap_of(chain.root, row);
  EXPECT_NEAR(phi[0] + ok(tree_expected_value(chain.root)), 2.0, 1e-6);
}

TEST(TreeShap, RefusalsInCheckOrder) {
  // Runs the same model through the base value and the prediction, requires the same message from
  // both and returns it. The static vector holds the trees of the latest call, so each call
  // replaces the previous ones.
  const auto refuse = [](std::vector<Tree> trees, PredictionTransform transform = PredictionTransform::Identity) {
    static std::vector<Tree> held;
    held = std::move(trees);
    const RegressorEnsemble model{held, 0, 1, 2, transform, nullptr};
    const std::string base = error_of(feature_contribution_base_value(model));
    EXPECT_EQ(error_of(predict_with_contributions(model, 1, 2, std::vector<double>{0, 0})), base);
    return base;
  };
  const Node lin = LinearLeaf{LinearLeafModel{1, {1}, {0}}, 1, 0};
  EXPECT_EQ(refuse({Tree{leaf(1)}}, PredictionTransform::Expm1),
            "feature contributions require an identity prediction transform; transformed-output models need "
            "background-based SHAP");
  EXPECT_EQ(refuse({Tree{branch(axis(0, 0), lin, leaf(1))}}),
            "feature contributions support constant leaves only; linear leaves need background-based SHAP");
  const std::string structured =
      "feature contributions support hard axis-aligned splits only; structured, periodic, sparse, and fuzzy routing "
      "need background-based SHAP";
  // Each split kind is tried alone, so a kind missing from the refusal would fail its own round.
  for (const Split& s : {fuzzy(axis(0, 0), 1), Split(Diagonal2DSplit{0, 1, 1, 1, 0, false}),
                         Split(Gaussian2DSplit{0, 1, 0, 0, 1, false}), Split(PeriodicIntervalSplit{0, 24, 1, 2, false}),
                         Split(SparseSetContainsAnySplit{0, {1}, false}), Split(SparseListContainsAnySplit{0, {1}, false})}) {
    EXPECT_EQ(refuse({Tree{branch(s, leaf(0), leaf(1))}}), structured);
  }
  // The covers add up to 1000.000002 and are refused, while the next check accepts 1000.0000005.
  // The sum rule therefore has a tolerance between 5e-7 and 2e-6 for a parent cover of 1000.
  EXPECT_EQ(refuse({Tree{branch(axis(0, 0), leaf(0, 600), leaf(1, 400.000002), 1000)}}),
            "feature contributions require child node covers to sum to the parent cover");
  EXPECT_TRUE(feature_contribution_base_value(
                  RegressorEnsemble{std::vector<Tree>{Tree{branch(axis(0, 0), leaf(0, 600), leaf(1, 400.0000005), 1000)}},
                                    0, 1, 2, PredictionTransform::Identity, nullptr})
                  .has_value());
  // Zero covers satisfy the sum rule, 0 + 0 = 0, so a separate check must reject them before
  // anything is divided by them.
  EXPECT_EQ(refuse({Tree{branch(axis(0, 0), leaf(0, 0), leaf(1, 0), 0)}}),
            "feature contributions require positive child node cover");
  // The covers -1 and 2 do add up to 1, which means the sum check alone would let the negative one
  // through.
  EXPECT_EQ(refuse({Tree{branch(axis(0, 0), leaf(0, -1), leaf(1, 2), 1)}}),
            "feature contributions require finite non-negative node cover");
  EXPECT_EQ(refuse({Tree{leaf(std::nan(""))}}), "feature contributions require finite constant leaf values");
  // The first tree's failure wins.
  EXPECT_EQ(refuse({Tree{branch(axis(0, 0), lin, leaf(1))}, Tree{leaf(std::nan(""))}}),
            "feature contributions support constant leaves only; linear leaves need background-based SHAP");
  // Matrix checks come first.
  const std::vector<Tree> fine{Tree{leaf(1)}};
  // This model would itself be refused for its transform, yet each call below reports the matrix
  // problem: first the shape against the value count, then the feature count, then non-finite
  // values.
  const RegressorEnsemble model{fine, 0, 1, 2, PredictionTransform::Expm1, nullptr};
  EXPECT_EQ(error_of(predict_with_contributions(model, 1, 3, std::vector<double>{0, 0})),
            "matrix shape 1x3 does not match 2 values");
  EXPECT_EQ(error_of(predict_with_contributions(model, 2, 1, std::vector<double>{0, 0})),
            "X has 1 features, but model expects 2");
  EXPECT_EQ(error_of(predict_with_contributions(model, 1, 2, std::vector<double>{0, INFINITY})),
            "dataset values must be finite");
}

TEST(TreeShap, SplitFeaturePastTheRowWidthIsRefused) {
  // The model claims two features while the tree reads feature 4; the call must report this
  // instead of reading past the end of the row.
  const std::vector<Tree> trees{Tree{branch(axis(4, 0), leaf(0), leaf(1))}};
  const RegressorEnsemble model{trees, 0, 1, 2, PredictionTransform::Identity, nullptr};
  EXPECT_EQ(error_of(predict_with_contributions(model, 1, 2, std::vector<double>{0, 0})),
            "tree split feature 4 exceeds the prediction width");
}

TEST(TreeShapExport, StumpSingleLeafAndRefusals) {
  const std::vector<Tree> trees{Tree{branch(axis(3, 1.5, true), leaf(2.0, 3), leaf(-4.0, 5))}, Tree{leaf(1.0, 8)}};
  const RegressorEnsemble model{trees, 0.25, 0.5, 4, PredictionTransform::Identity, nullptr};
  // Leaf values are exported with the learning rate applied, 2.0 * 0.5 = 1.0, and the initial
  // prediction becomes base_offset. Leaves use -1 for children and feature, and 0.0 as threshold.
  // The root's default child is 1 because its split sends missing values left.
  const JsonValue out = ok(tree_shap_ensemble_json(model));
  EXPECT_EQ(write_json(out),
            R"({"base_offset":0.25,"tree_output":"raw_value","trees":[)"
            R"({"children_default":[1,-1,-1],"children_left":[1,-1,-1],"children_right":[2,-1,-1],"features":[3,-1,-1],)"
            R"("node_sample_weight":[8.0,3.0,5.0],"thresholds":[1.5,0.0,0.0],"values":[[0.0],[1.0],[-2.0]]},)"
            R"({"children_default":[-1],"children_left":[-1],"children_right":[-1],"features":[-1],)"
            R"("node_sample_weight":[8.0],"thresholds":[0.0],"values":[[0.5]]}]})");
  // Pre-order numbering with the default child following missing_goes_left.
  const Tree deeper{branch(axis(0, 0), branch(axis(1, 0), leaf(1), leaf(2)), leaf(3))};
  // Pre-order numbering gives root 0, left branch 1, its leaves 2 and 3, and the right leaf 4.
  // Missing values go right in both splits, so the default array equals the right-child array.
  const JsonValue arrays = ok(tree_shap_export(deeper, 1.0));
  EXPECT_EQ(write_json(*arrays.find("children_left")), "[1,2,-1,-1,-1]");
  EXPECT_EQ(write_json(*arrays.find("children_right")), "[4,3,-1,-1,-1]");
  EXPECT_EQ(write_json(*arrays.find("children_default")), "[4,3,-1,-1,-1]");

  const RegressorEnsemble transformed{trees, 0, 1, 4, PredictionTransform::Expm1, nullptr};
  EXPECT_EQ(error_of(tree_shap_ensemble_json(transformed)), "TreeSHAP export requires an identity prediction transform");
  // The first tree could be exported, but one fuzzy split later in the list refuses the whole
  // ensemble.
  const std::vector<Tree> soft{Tree{leaf(1)}, Tree{branch(fuzzy(axis(0, 0), 1), leaf(0), leaf(1))}};
  const RegressorEnsemble soft_model{soft, 0, 1, 4, PredictionTransform::Identity, nullptr};
  EXPECT_EQ(error_of(tree_shap_ensemble_json(soft_model)),
            "TreeSHAP feature export requires axis-aligned splits and constant leaves");
}

}  // namespace
}  // namespace velquarion
