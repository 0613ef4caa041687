// The four objectives: gradients, initial scores and metrics, their checks in order, and the
// shared ranking routines.
#include <cmath>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "core/objectives/binary_logloss.h"
#include "core/objectives/multiclass_logloss.h"
#include "core/objectives/ranking.h"

namespace velquarion {
namespace {

// Verifies the objectives through their common interface and the ranking helpers beneath them.
// Gradients, initial scores and metrics are compared with closed-form values, and refusals with
// their exact text. The ranking tests then compare separate routes to one result: large groups
// against the pair loop, computed pair probabilities against supplied ones, and LambdaRank without
// gains against the plain pairwise objective. Inputs are built inside each test, so apart from the
// two constants here nothing is shared.
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

template <class T>
std::string error_of(const Result<T, CoreError>& result) {
  return result.has_value() ? std::string("ok") : result.error().message();
}

// The size assertion leaves this helper early, which keeps the indexing below in range, but the
// calling test carries on. The why text tells which call failed, since several calls share these
// lines.
void expect_pairs(const std::vector<GradientPair>& got, const std::vector<GradientPair>& want, const char* why) {
  ASSERT_EQ(got.size(), want.size()) << why;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].gradient, want[i].gradient, 1e-12) << why << " gradient " << i;
    EXPECT_NEAR(got[i].hessian, want[i].hessian, 1e-12) << why << " hessian " << i;
  }
}

TEST(Objectives, InterfaceTable) {
  struct Row {
    std::shared_ptr<Objective> objective;
    const char* name;
    ObjectiveTask task;
    std::size_t dimension;
    ObjectiveLink link;
  };
  // The output dimension follows the constructor argument for the multiclass objective and is 1
  // for the others.
  const std::vector<Row> rows = {
      {std::make_shared<BinaryLogLoss>(), "binary_logloss", ObjectiveTask::BinaryClassification, 1, ObjectiveLink::Sigmoid},
      {std::make_shared<MulticlassLogLoss>(4), "multiclass_logloss", ObjectiveTask::MulticlassClassification, 4,
       ObjectiveLink::Softmax},
      {std::make_shared<PairwiseLogit>(), "pairwise_logit", ObjectiveTask::Ranking, 1, ObjectiveLink::Identity},
      {std::make_shared<LambdaRank>(), "lambdarank", ObjectiveTask::Ranking, 1, ObjectiveLink::Identity},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.objective->objective_name(), row.name);
    EXPECT_EQ(row.objective->task_kind(), row.task) << row.name;
    EXPECT_EQ(row.objective->output_dimension(), row.dimension) << row.name;
    EXPECT_EQ(row.objective->link(), row.link) << row.name;
    // Minus the gradient sum over hessian plus regularisation: −4 / (1 + 1) = −2. Going through
    // the base pointer shows that each objective gives the same leaf value.
    EXPECT_EQ(row.objective->leaf_value(4.0, 1.0, 1.0), -2.0) << row.name;
  }
}

TEST(Objectives, LeafValueAndLogistic) {
  EXPECT_EQ(leaf_value(4.0, 1.0, 1.0), -2.0);
  // Hessian plus regularisation is 0 here, and the leaf value becomes 0 instead of an infinity.
  EXPECT_EQ(leaf_value(4.0, -1.0, 1.0), 0.0);
  // A negative denominator also gives 0. The sign needs its own check because −0.0 compares equal
  // to 0.0.
  EXPECT_FALSE(std::signbit(leaf_value(4.0, -2.0, 1.0)));
  // A NaN hessian must come through as NaN and not be turned into a harmless-looking 0.
  EXPECT_TRUE(std::isnan(leaf_value(4.0, kNan, 1.0)));
  // exp(800) overflows a double, so a direct e^x / (1 + e^x) would give NaN. The results have to
  // reach exactly 1 and 0.
  EXPECT_EQ(logistic(800.0), 1.0);
  EXPECT_EQ(logistic(-800.0), 0.0);
  EXPECT_EQ(logistic(0.0), 0.5);
}

TEST(Objectives, GradientsInitialScoresAndMetrics) {
  const BinaryLogLoss binary;
  // raw ln 3 gives p = 3/4.
  const std::vector<double> y = {1.0, 0.0, 1.0};
  const std::vector<double> raw = {0.0, std::log(3.0), std::log(3.0)};
  const std::vector<double> w = {2.0, 1.0, 0.0};
  // The gradient is w·(p − y) and the hessian w·p·(1 − p). Row 0 has p = 0.5 and weight 2, giving
  // −1 and 0.5; row 1 has p = 0.75, giving 0.75 and 0.1875; weight 0 clears row 2.
  expect_pairs(binary.gradients(y, raw, w, std::nullopt).value(),
               {{-1.0, 0.5}, {0.75, 0.1875}, {0.0, 0.0}}, "binary weighted");
  expect_pairs(binary.gradients(y, raw, std::nullopt, std::nullopt).value(),
               {{-0.5, 0.25}, {0.75, 0.1875}, {-0.25, 0.1875}}, "binary unweighted");
  const std::vector<double> three_of_four = {1.0, 1.0, 1.0, 0.0};
  // The initial score is the log-odds of the positive share: 3/4 gives ln 3.
  EXPECT_NEAR(binary.initial_scores(three_of_four, std::nullopt).value()[0], std::log(3.0), 1e-12);
  // Dropping one positive by weight leaves a share of 2/3, hence ln 2.
  const std::vector<double> w4 = {1.0, 1.0, 0.0, 1.0};
  EXPECT_NEAR(binary.initial_scores(three_of_four, w4).value()[0], std::log(2.0), 1e-12);
  const std::vector<double> zero_w = {0.0, 0.0, 0.0, 0.0};
  // With no weight at all the share falls to the lower bound of 1e-12, so the score stays finite.
  EXPECT_EQ(binary.initial_scores(three_of_four, zero_w).value()[0], std::log(1e-12 / (1.0 - 1e-12)));
  const std::vector<double> ones = {1.0, 1.0};
  // The upper bound is spelled out in full because 1 − (1 − 1e-12) is not exactly 1e-12 in
  // floating point, and this comparison is exact.
  EXPECT_EQ(binary.initial_scores(ones, std::nullopt).value()[0], std::log((1.0 - 1e-12) / (1.0 - (1.0 - 1e-12))));
  const std::vector<double> y2 = {1.0, 0.0};
  const std::vector<double> zeros2 = {0.0, 0.0};
  EXPECT_EQ(binary.evaluate_metric(y2, zeros2, std::nullopt).value(), (ObjectiveMetric{"logloss", std::log(2.0)}));
  EXPECT_EQ(binary.evaluate_metric({}, {}, std::nullopt).value(), (ObjectiveMetric{"logloss", 0.0}));
  // Both rows are confidently wrong, with probabilities that saturate at 0 and 1. Without a bound
  // the logarithm would be infinite.
  const std::vector<double> extreme = {-800.0, 800.0};
  EXPECT_TRUE(std::isfinite(binary.evaluate_metric(y2, extreme, std::nullopt)->value));

  const MulticlassLogLoss multi(3);
  const std::vector<double> labels = {1.0, 0.0};
  // Margins are row-major, two rows of three classes. Row 0 gives 1/3 for each class; row 1 gives
  // 2/4, 1/4, 1/4 because e^(ln 2) = 2.
  const std::vector<double> margins = {0.0, 0.0, 0.0, std::log(2.0), 0.0, 0.0};
  const double third = 1.0 / 3.0;
  // Each class gets p minus 1 for the labelled class, and p·(1 − p). Row 0 has label 1, so its
  // second entry is 1/3 − 1 = −2/3 with 2/9.
  expect_pairs(multi.gradients(labels, margins, std::nullopt, std::nullopt).value(),
               {{third, 2.0 / 9}, {-2.0 / 3, 2.0 / 9}, {third, 2.0 / 9}, {-0.5, 0.25}, {0.25, 0.1875}, {0.25, 0.1875}},
               "multiclass");
  const std::vector<double> priors_of = {0.0, 0.0, 1.0};
  const auto priors = multi.initial_scores(priors_of, std::nullopt).value();
  EXPECT_NEAR(priors[0], std::log(2.0 / 3), 1e-12);
  EXPECT_NEAR(priors[1], std::log(1.0 / 3), 1e-12);
  EXPECT_EQ(priors[2], std::log(1e-12 / 3.0)) << "a class without rows floors its weight sum";
  // When all weights are zero the classes start level at 0, unlike the binary objective, which
  // falls to its lower bound.
  EXPECT_EQ(multi.initial_scores(priors_of, std::vector<double>{0.0, 0.0, 0.0}).value(), (std::vector<double>{0, 0, 0}));
  const auto metric = multi.evaluate_metric(labels, margins, std::nullopt).value();
  EXPECT_EQ(metric.name, "logloss");
  // The labelled classes have probabilities 1/3 and 1/2, so the mean loss is (ln 3 + ln 2) / 2.
  EXPECT_NEAR(metric.value, (std::log(3.0) + std::log(2.0)) / 2.0, 1e-12);
  const auto probabilities = multi.transform_raw(margins).value();
  EXPECT_NEAR(probabilities[3], 0.5, 1e-15);

  const PairwiseLogit pairwise;
  const LambdaRank lambdarank;
  const std::vector<double> relevance = {1.0, 0.0};
  const std::vector<double> tied = {0.0, 0.0};
  // One pair, with equal scores: its probability term is 0.5, which pulls the more relevant row up
  // and pushes the other down by the same amount. Both rows receive the hessian 0.5 · 0.5.
  expect_pairs(pairwise.gradients(relevance, tied, std::nullopt, std::nullopt).value(), {{-0.5, 0.25}, {0.5, 0.25}},
               "pairwise");
  // Positions 0 and 1, IDCG 1: the pair weighs 1 − 1/log2(3).
  const double lambda = (1.0 - 1.0 / std::log2(3.0)) * 0.5;
  expect_pairs(lambdarank.gradients(relevance, tied, std::nullopt, std::nullopt).value(),
               {{-lambda, lambda * 0.5}, {lambda, lambda * 0.5}}, "lambdarank");
  // The mean of 1 and 3 is 2, which doubles both values of the unweighted pair.
  const std::vector<double> pair_w = {1.0, 3.0};
  expect_pairs(pairwise.gradients(relevance, tied, pair_w, std::nullopt).value(), {{-1.0, 0.5}, {1.0, 0.5}},
               "pair weight is the mean of the two row weights");
  EXPECT_EQ(pairwise.initial_scores(relevance, std::nullopt).value(), (std::vector<double>{0.0}));
  const std::vector<double> reversed = {0.0, 1.0};
  // The relevant row lands in second place, so its gain of 1 is divided by log2(3) while the ideal
  // is 1.
  EXPECT_NEAR(lambdarank.evaluate_metric(relevance, reversed, std::nullopt)->value, 1.0 / std::log2(3.0), 1e-15);
  EXPECT_EQ(pairwise.evaluate_metric({}, {}, std::nullopt).value(), (ObjectiveMetric{"ndcg", 0.0}));
  EXPECT_EQ(pairwise.transform_raw(reversed).value(), reversed);
  // The signs are those of a residual to fit: positive for the row that should move up.
  EXPECT_EQ(pairwise.negative_gradients(relevance, tied, std::nullopt, std::nullopt).value(),
            (std::vector<double>{0.5, -0.5}));
}

TEST(Objectives, ChecksInOrder) {
  const BinaryLogLoss binary;
  const MulticlassLogLoss multi(3);
  const PairwiseLogit pairwise;
  const std::vector<double> two = {0.0, 1.0};
  // The outcome is stored as text, already computed when the table is built, so calls with
  // different signatures and result types fit in one list.
  struct Case {
    const char* why;
    std::string got;
    const char* message;
  };
  // Where a row breaks two rules, the message shows which check runs first: an infinite raw value
  // beats a short weight list, and a wrong weight length beats a negative weight. Sizes {2, 0} do
  // add up to the rows, so the zero size itself is refused. Two targets of 1023.9 each have a
  // finite gain, but their discounted sum exceeds the largest double.
  const std::vector<Case> cases = {
      {"near-binary targets pass", error_of(binary.initial_scores(std::vector<double>{1e-13, 0.9999999999999}, std::nullopt)), "ok"},
      {"0.5 is not binary", error_of(binary.initial_scores(std::vector<double>{0.5}, std::nullopt)),
       "binary_logloss targets must be 0 or 1"},
      {"finiteness before binary values", error_of(binary.initial_scores(std::vector<double>{0.5, kNan}, std::nullopt)),
       "objective targets must be finite"},
      {"raw length", error_of(binary.gradients(two, std::vector<double>{0.0}, std::nullopt, std::nullopt)),
       "raw prediction length 1 does not match 2 targets with output dimension 1"},
      {"raw before weights", error_of(binary.gradients(two, std::vector<double>{0.0, kInf}, std::vector<double>{1.0}, std::nullopt)),
       "objective raw predictions must be finite"},
      {"weight length before values", error_of(binary.gradients(two, two, std::vector<double>{-1.0}, std::nullopt)),
       "objective weight length 1 does not match 2 targets"},
      {"weight values", error_of(binary.gradients(two, two, std::vector<double>{1.0, -1e-300}, std::nullopt)),
       "objective weights must be finite and non-negative"},
      {"negative zero weight", error_of(binary.gradients(two, two, std::vector<double>{1.0, -0.0}, std::nullopt)), "ok"},
      {"fractional class", error_of(multi.initial_scores(std::vector<double>{1.5}, std::nullopt)),
       "multiclass_logloss targets must be integer class ids in [0, 3)"},
      {"negative class", error_of(multi.initial_scores(std::vector<double>{-1.0}, std::nullopt)),
       "multiclass_logloss targets must be integer class ids in [0, 3)"},
      {"class at the count", error_of(multi.initial_scores(std::vector<double>{3.0}, std::nullopt)),
       "multiclass_logloss targets must be integer class ids in [0, 3)"},
      {"multiclass raw length", error_of(multi.gradients(two, std::vector<double>(5, 0.0), std::nullopt, std::nullopt)),
       "raw prediction length 5 does not match 2 targets with output dimension 3"},
      {"softmax of 7 values over 2", error_of(apply_link(ObjectiveLink::Softmax, std::vector<double>(7, 0.0), 2)),
       "softmax predictions must be a row-major matrix with at least two outputs"},
      {"softmax of one output", error_of(apply_link(ObjectiveLink::Softmax, std::vector<double>(2, 0.0), 1)),
       "softmax predictions must be a row-major matrix with at least two outputs"},
      {"zero group", error_of(pairwise.gradients(two, two, std::nullopt, std::vector<std::uint64_t>{2, 0})),
       "ranking groups must be positive sizes"},
      {"groups past the rows", error_of(pairwise.gradients(two, two, std::nullopt, std::vector<std::uint64_t>{1, 2})),
       "ranking group sizes exceed target length"},
      {"groups short of the rows", error_of(pairwise.gradients(two, two, std::nullopt, std::vector<std::uint64_t>{1})),
       "ranking group sizes must sum to target length"},
      {"ranking target not finite", error_of(pairwise.gradients(std::vector<double>{kNan, 0}, two, std::nullopt, std::nullopt)),
       "objective targets must be finite"},
      {"gain of 2^1024 overflows", error_of(pairwise.evaluate_metric(std::vector<double>{1024.0, 0}, two, std::nullopt)),
       "ranking targets must be below 1024 (the gain 2^target - 1 overflows)"},
      {"gains overflowing their sum", error_of(LambdaRank().gradients(std::vector<double>{1023.9, 1023.9}, two, std::nullopt, std::nullopt)),
       "ranking gains of a query group overflow; use smaller relevance targets"},
      {"large finite gains", error_of(pairwise.evaluate_metric(std::vector<double>{1000.0, 0}, two, std::nullopt)), "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.message) << c.why;
}

TEST(Objectives, RankingGroupsAndOrder) {
  const LambdaRank lambdarank;
  // A single row and a group of equal targets form no pair.
  const std::vector<double> targets = {2.0, 1.0, 1.0, 1.0};
  // The row with target 2 would outrank the other three if groups were ignored, so non-zero
  // gradients here would also reveal pairs formed across a group boundary.
  const std::vector<double> raw = {0.3, 0.1, 0.2, -0.4};
  const std::vector<std::uint64_t> groups = {1, 3};
  const auto untouched = lambdarank.gradients(targets, raw, std::nullopt, groups).value();
  for (const GradientPair& pair : untouched) {
    EXPECT_EQ(pair, (GradientPair{0.0, 0.0}));
  }
  // Targets at or below 0 give IDCG 0: LambdaRank falls back to the plain pairwise gradients.
  const std::vector<double> no_gain = {0.0, -1.0, -2.0};
  const std::vector<double> scores = {0.5, -0.25, 1.0};
  EXPECT_EQ(lambdarank.gradients(no_gain, scores, std::nullopt, std::nullopt).value(),
            PairwiseLogit().gradients(no_gain, scores, std::nullopt, std::nullopt).value());
  // +0.0 ranks ahead of −0.0, ties keep row order.
  std::vector<std::size_t> order;
  // A plain comparison treats the two zeros as tied and would give 2, 0, 1, 3.
  const std::vector<double> zeros = {-0.0, 0.0, 1.0, 0.0};
  rank_descending(zeros, RowRange{0, 4}, order);
  EXPECT_EQ(order, (std::vector<std::size_t>{2, 1, 3, 0}));
  const std::vector<double> ideal_targets = {0.0, 2.0, 1.0};
  // The ideal order sorts the targets as 2, 1, 0 with gains 3, 1, 0. The last argument is a
  // cutoff: 1 keeps only the first position, leaving 3.
  EXPECT_DOUBLE_EQ(ideal_dcg(ideal_targets, RowRange{0, 3}, std::nullopt), 3.0 + 1.0 / std::log2(3.0));
  EXPECT_DOUBLE_EQ(ideal_dcg(ideal_targets, RowRange{0, 3}, 1), 3.0);
  // Pairs count rows with a strictly higher target over a lower one: 2 over 0, 2 over 1 and 1 over
  // 0.
  EXPECT_EQ(ranking_pair_count(ideal_targets, RowRange{0, 3}), 3u);
}

TEST(Objectives, LargeGroupsGiveTheSamePairSums) {
  // Groups from 256 rows gather each row's pairs in parallel; a group of 255 runs the pair loop.
  // Both must add the same terms in the same order.
  std::vector<double> targets, raw, weights;
  // Targets cycle through five values, so both groups contain ties as well as pairs, while varied
  // scores and weights make a change in summation order likely to show in the last bits.
  for (std::size_t i = 0; i < 600; ++i) {
    targets.push_back(static_cast<double>((i * 37) % 5));
    raw.push_back(std::sin(static_cast<double>(i) * 0.7));
    weights.push_back(0.5 + static_cast<double>(i % 3));
  }
  // The sizes put one group just below the 256-row threshold and one above it, so a single call
  // takes both routes.
  const std::vector<std::uint64_t> split = {255, 345};
  for (bool ndcg : {false, true}) {
    const auto fast = ranking_pair_gradients(targets, raw, weights, split, ndcg, std::nullopt).value();
    std::vector<double> probabilities;
    // The list must follow the order in which the pair loop consumes it: group by group, then by
    // the higher-target row i, then by the lower-target row j.
    for (const RowRange range : {RowRange{0, 255}, RowRange{255, 600}}) {
      for (std::size_t i = range.start; i < range.end; ++i) {
        for (std::size_t j = range.start; j < range.end; ++j) {
          if (!(targets[j] < targets[i])) continue;
          const double d = raw[i] - raw[j];
          // Both branches equal 1 / (1 + e^d), but each takes the exponential of a value at or
          // below 0, so it cannot overflow. The form matters to the last bit, because the
          // comparison below is exact.
          probabilities.push_back(d <= 0 ? 1.0 / (std::exp(d) + 1.0) : std::exp(-d) / (std::exp(-d) + 1.0));
        }
      }
    }
    // Given probabilities always take the pair loop.
    const auto ordered = ranking_pair_gradients(targets, raw, weights, split, ndcg, probabilities).value();
    // Equality is exact on purpose: a tolerance would hide pairs added in a different order.
    EXPECT_EQ(fast, ordered) << (ndcg ? "lambdarank" : "pairwise");
  }
}

TEST(Objectives, ManyGroupsInParallel) {
  std::vector<double> targets;
  for (std::size_t i = 0; i < 5000; ++i) targets.push_back(static_cast<double>(i % 4));
  // The 1250 groups of 4 cover the 5000 rows exactly, and each holds the targets 0, 1, 2, 3 once.
  const std::vector<std::uint64_t> groups(1250, 4);
  EXPECT_NEAR(ranking_ndcg(targets, targets, groups).value(), 1.0, 1e-15) << "scores equal to the targets rank ideally";
}

TEST(Objectives, AcceleratedPairProbabilitiesFollowPairOrder) {
  const std::vector<double> targets = {0.0, 2.0, 1.0, 1.0, 0.0};
  const std::vector<double> raw = {0.1, -0.2, 0.3, 0.0, 0.5};
  const std::vector<std::uint64_t> groups = {3, 2};
  // Pairs in order: (1,0) (1,2) (2,0) | (3,4).
  const std::vector<double> computed = {1.0 / (std::exp(-0.3) + 1.0), 1.0 / (std::exp(-0.5) + 1.0),
                                        std::exp(-0.2) / (std::exp(-0.2) + 1.0), 1.0 / (std::exp(-0.5) + 1.0)};
  for (bool ndcg : {false, true}) {
    const auto direct = ranking_pair_gradients(targets, raw, std::nullopt, groups, ndcg, std::nullopt).value();
    const auto given = ranking_pair_gradients(targets, raw, std::nullopt, groups, ndcg, computed).value();
    // A tolerance is needed here: the literals above are not bit-identical to the subtracted
    // scores, for example −0.2 − 0.1 is not exactly −0.3.
    expect_pairs(given, direct, "given probabilities equal the computed ones");
  }
  // There are four pairs, so three probabilities run out and five leave one over. Both are
  // refused, since a list of the wrong length may belong to other pairs.
  const std::vector<double> short_list(3, 0.5);
  EXPECT_EQ(error_of(ranking_pair_gradients(targets, raw, std::nullopt, groups, false, short_list)),
            "accelerated pair probabilities are shorter than ranking pairs");
  const std::vector<double> long_list(5, 0.5);
  EXPECT_EQ(error_of(ranking_pair_gradients(targets, raw, std::nullopt, groups, false, long_list)),
            "accelerated pair probabilities do not match ranking pairs");
}

}  // namespace
}  // namespace velquarion
