// The ranker: checks in order, the three metrics per iteration, groups without pairs, and the
// accelerated pair probabilities.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/booster/ranker.h"

namespace velquarion {
namespace {

// These tests drive the ranker from its argument checks through boosting to the recorded metrics,
// then compare the accelerated pair gradients with the direct ones. Rows belong to query groups
// given as consecutive sizes, and learning comes from pairs of rows in one group whose targets
// differ. Most cases go through a small CPU fit without sample weights, so that each one varies
// only the config, targets or groups. The gradient comparison calls the ranking functions
// directly, since it depends on the number of pairs and not on a fitted model.
BackendSelection cpu() { return BackendSelection{"cpu", "cpu", {"cpu"}}; }

// The only feature is the row number, so all values are distinct and a split can fall between any
// two neighbouring rows.
Dataset line(std::size_t rows) {
  std::vector<double> values;
  for (std::size_t i = 0; i < rows; ++i) values.push_back(static_cast<double>(i));
  return matrix_from_values(rows, 1, values).value();
}

// A minimum leaf size of 1 leaves room for splits in data of only 5 to 12 rows, and three
// iterations keep the history short enough to check entry by entry.
RankerTrainingConfig small_config() {
  RankerTrainingConfig config;
  config.n_estimators = 3;
  config.min_samples_leaf = 1;
  return config;
}

Result<RankerModel, CoreError> fit(const RankerTrainingConfig& config, const Dataset& data, std::span<const double> y,
                                   std::span<const std::uint64_t> groups) {
  return booster_fit_ranker(RankerTrainingPlan{config, cpu()}, data, y, groups, std::nullopt);
}

TEST(RankerFit, OverflowingValuesFailTheFit) {
  const Dataset data = line(12);
  const std::vector<double> y = {0, 1, 2, 3, 0, 1, 2, 3, 3, 2, 1, 0};
  const std::vector<std::uint64_t> groups = {4, 4, 4};
  const auto message = [](const Result<RankerModel, CoreError>& r) { return r ? std::string("ok") : r.error().message(); };
  RankerTrainingConfig config = small_config();
  // Each weight is finite, but any two of them add up to more than the largest double, about
  // 1.8e308. The overflow therefore shows up during the fit, in the first tree's leaves.
  const std::vector<double> huge(12, 1e308);
  const std::string tail = ": the targets, sample weights or learning_rate overflow 64-bit floating point";
  EXPECT_EQ(message(booster_fit_ranker(RankerTrainingPlan{config, cpu()}, data, y, groups, huge)),
            "fit produced a non-finite leaf value in trees[0]" + tail);
  // The rate 1e308 is positive and finite, so it passes the config check. It is the prediction
  // after the first iteration that overflows. Trees are numbered from 0 in these messages and
  // iterations from 1.
  config.learning_rate = 1e308;
  EXPECT_EQ(message(fit(config, data, y, groups)),
            "fit produced a non-finite training prediction for row 0 after iteration 1" + tail);
}

TEST(RankerFit, ChecksInOrder) {
  struct Case {
    const char* why;
    // Applied to a fresh small config for each case, so no edit carries over to the next.
    std::function<void(RankerTrainingConfig&)> edit;
    std::vector<double> targets;
    std::vector<std::uint64_t> groups;
    const char* message;
  };
  auto none = [](RankerTrainingConfig&) {};
  // The infinite target comes with an empty group list, and the target is reported, so targets are
  // checked before groups. In the last case each target is below 1024 and passes alone: 2^1023.5
  // is about 1.27e308. Two such gains in one group sum to about 2.5e308 and overflow.
  const std::vector<Case> cases = {
      {"no iterations", [](auto& c) { c.n_estimators = 0; }, {0, 1, 2, 3, 4}, {5}, "n_estimators must be positive"},
      {"zero rate", [](auto& c) { c.learning_rate = 0.0; }, {0, 1, 2, 3, 4}, {5}, "learning_rate must be positive and finite"},
      {"smoothing fuzzy", [](auto& c) {
         // The graph has five nodes for the five rows and is well formed, so fuzzy routing is the
         // only conflict.
         c.graph_leaf_smoothing = GraphLeafSmoothing{CsrGraph{5, {0, 0, 0, 0, 0, 0}, {}, {}}, 1.0, 1};
         c.fuzzy = true;
       },
       {0, 1, 2, 3, 4}, {5}, "graph_leaf_smoothing requires hard routing"},
      {"row count", none, {0, 1, 2, 3}, {4}, "X row count must match y length"},
      {"target before groups", none, {0, 1, INFINITY, 3, 4}, {}, "ranking targets must be finite"},
      {"target gains", none, {0, 1, 2000, 3, 4}, {5}, "ranking targets must be below 1024 (the gain 2^target - 1 overflows)"},
      {"no groups", none, {0, 1, 2, 3, 4}, {}, "ranking groups must not be empty"},
      {"zero group", none, {0, 1, 2, 3, 4}, {2, 0, 3}, "ranking group sizes must be positive"},
      {"group sum", none, {0, 1, 2, 3, 4}, {2, 2}, "ranking group sizes sum to 4, but there are 5 rows"},
      {"gain sum", none, {1023.5, 1023.5, 2, 3, 4}, {5}, "ranking gains of a query group overflow; use smaller relevance targets"},
  };
  for (const Case& c : cases) {
    RankerTrainingConfig config = small_config();
    c.edit(config);
    const auto result = fit(config, line(5), c.targets, c.groups);
    ASSERT_FALSE(result.has_value()) << c.why;
    EXPECT_EQ(result.error().message(), c.message) << c.why;
  }
}

TEST(RankerFit, HistoryHoldsThreeMetricsPerIteration) {
  // Relevance rises with the row number in the first group and falls in the second, so no single
  // direction of the feature ranks both groups correctly.
  const std::vector<double> targets = {0, 1, 2, 3, 4, 4, 3, 2, 1, 0};
  const std::vector<std::uint64_t> groups = {5, 5};
  for (RankerObjective objective : {RankerObjective::PairwiseLogit, RankerObjective::LambdaRank}) {
    RankerTrainingConfig config = small_config();
    config.objective = objective;
    const RankerModel model = fit(config, line(10), targets, groups).value();
    ASSERT_EQ(model.trees.size(), 3u);
    ASSERT_EQ(model.training_history.size(), 9u);
    const char* names[] = {"train/ndcg", "train/map", "train/mrr"};
    for (std::size_t i = 0; i < 9; ++i) {
      // Three entries per iteration, counted from 1: entry 5 gives 5 / 3 + 1 = 2 and name 5 % 3 =
      // 2, the "train/mrr" of iteration 2.
      EXPECT_EQ(model.training_history[i].iteration, i / 3 + 1);
      EXPECT_EQ(model.training_history[i].name, names[i % 3]);
    }
    EXPECT_EQ(model.init_score, 0.0);
    EXPECT_EQ(model.training_config->splitters, config.splitters) << "Auto stays Auto";
    // Entry 6 is the first of iteration 3, the final NDCG.
    EXPECT_GT(model.training_history[6].value, 0.9) << ranker_objective_name(objective);
    const auto metrics = ranker_metrics(model, line(10), targets, groups).value();
    // Exact equality: scoring the finished model again must reproduce the value recorded during
    // training to the last bit.
    EXPECT_EQ(metrics.ndcg, model.training_history[6].value);
  }
}

// With equal targets no row should rank above another, so there are no pairs and no gradients.
// Each tree must then be a lone leaf of value 0, not a split with zero leaves.
TEST(RankerFit, EqualTargetsLeaveTheScoresAtZero) {
  const std::vector<double> targets(6, 2.0);
  const std::vector<std::uint64_t> groups = {3, 3};
  const RankerModel model = fit(small_config(), line(6), targets, groups).value();
  for (const Tree& tree : model.trees) {
    const Leaf* leaf = tree.root.get_if<Leaf>();
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->value, 0.0);
  }
}

TEST(RankerBackend, PairProbabilitiesFromSixteenThousandPairs) {
  // One group of 129 rows with distinct targets holds 129 × 128 / 2 = 8256 pairs; two hold 16512.
  const BackendSelection metal{"metal", "metal", {"cpu", "metal"}};
  std::vector<double> targets, scores;
  // Dividing by 16 keeps the 129 targets of a group distinct and exact, with a largest value of 8.
  // The sine gives repeatable scores in an order unrelated to the targets.
  for (std::size_t i = 0; i < 258; ++i) {
    targets.push_back(static_cast<double>(i % 129) / 16.0);
    scores.push_back(std::sin(static_cast<double>(i)));
  }
  const std::vector<double> weights(258, 1.0);
  const std::vector<std::uint64_t> one = {129, 129};
  // The result holds an optional: an empty one is a success that means the accelerator was not
  // used, not an error.
  EXPECT_FALSE(accelerated_ranking_gradients(true, targets, scores, weights, one, cpu())->has_value());
  const auto accelerated = accelerated_ranking_gradients(true, targets, scores, weights, one, metal).value();
  ASSERT_TRUE(accelerated.has_value());
  // The direct computation is the reference. The flag passed first above is the fifth argument
  // here, and both must agree for the comparison to hold.
  const auto direct = ranking_pair_gradients(targets, scores, weights, one, true, std::nullopt).value();
  for (std::size_t i = 0; i < direct.size(); ++i) {
    // The two paths agree only within a tolerance, so this must not become an exact comparison.
    EXPECT_NEAR((*accelerated)[i].gradient, direct[i].gradient, 1e-4);
    EXPECT_NEAR((*accelerated)[i].hessian, direct[i].hessian, 1e-4);
  }
  std::vector<double> few_targets(targets.begin(), targets.begin() + 200);
  std::vector<double> few_scores(scores.begin(), scores.begin() + 200);
  // Two groups of 100 rows hold 2 × 4950 = 9900 pairs. Even with the accelerator selected that is
  // too few, and the optional stays empty.
  const std::vector<std::uint64_t> fewer = {100, 100};
  EXPECT_FALSE(accelerated_ranking_gradients(true, few_targets, few_scores, std::vector<double>(200, 1.0), fewer, metal)
                   ->has_value());
}

}  // namespace
}  // namespace velquarion
