// Rank-portfolio metrics: the worked examples, the check orders and the bucket-count bound.
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/metrics/rank_portfolio.h"

namespace velquarion {
namespace {

// Pins the rank-portfolio metrics to hand-worked values and exact refusal texts. The tests climb
// from bucket assignment and hit rates, through the probability score and its calibration, to long
// and short decisions, which are then fed to the summary and compared with the combined loss.
// error_of reduces a result to its error message or the text ok, so accepted and refused inputs
// fit one table. Several inputs break more than one rule at once, and the expected message then
// shows which check answers first.
template <class T>
std::string error_of(const Result<T, CoreError>& result) {
  return result.has_value() ? std::string("ok") : result.error().message();
}

using Rows = std::vector<RankPortfolioAssetRow>;
using Calibration = std::vector<std::vector<double>>;

TEST(RankPortfolio, BucketsAndHitRates) {
  // A value's bucket is its zero-based ascending rank times the bucket count, divided by the
  // number of values and rounded down. The two 2s tie and keep input order, taking ranks 1 and 2,
  // so 1·2/4 = 0 and 2·2/4 = 1 put equal values in different buckets.
  EXPECT_EQ(rank_buckets(std::vector<double>{3, 1, 2, 2}, 2).value(), (std::vector<std::uint64_t>{1, 0, 0, 1}));
  // With more buckets than values some buckets stay empty: ranks 2, 0 and 1 give 10/3 = 3, 0 and
  // 5/3 = 1.
  EXPECT_EQ(rank_buckets(std::vector<double>{0.3, 0.1, 0.2}, 5).value(), (std::vector<std::uint64_t>{3, 0, 1}));
  EXPECT_EQ(rank_buckets(std::vector<double>{0.0, -0.0}, 2).value(), (std::vector<std::uint64_t>{1, 0}))
      << "negative zero sorts first";
  EXPECT_EQ(rank_buckets({}, 3).value(), std::vector<std::uint64_t>{});
  // Rank 1 times the largest 64-bit count still fits, and halving it gives the expected bucket.
  EXPECT_EQ(rank_buckets(std::vector<double>{1, 2}, std::numeric_limits<std::uint64_t>::max()).value(),
            (std::vector<std::uint64_t>{0, std::numeric_limits<std::uint64_t>::max() / 2}))
      << "k·B does not wrap";
  // The value is not finite either, so this message shows that the count is checked first.
  EXPECT_EQ(error_of(rank_buckets(std::vector<double>{NAN}, 0)), "bucket_count must be positive");
  EXPECT_EQ(error_of(rank_buckets(std::vector<double>{INFINITY}, 2)), "rank bucket values must be finite");

  // The third pair is two buckets apart, so it misses both the exact and the within-one rate. It
  // still counts as an extreme because its second member is bucket 4, the last of five, which
  // makes the directional rate 2 of 3.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs = {{0, 0}, {4, 4}, {2, 4}};
  const auto rates = rank_hit_rates(pairs, 5).value();
  EXPECT_EQ(rates.asset_count, 3u);
  EXPECT_DOUBLE_EQ(rates.exact_bucket_rate, 2.0 / 3);
  EXPECT_DOUBLE_EQ(rates.within_one_bucket_rate, 2.0 / 3);
  EXPECT_EQ(rates.directional_extreme_count, 3u);
  EXPECT_DOUBLE_EQ(rates.directional_extreme_rate, 2.0 / 3);
  // No pairs gives the default-constructed result, not an error or a division by zero.
  EXPECT_EQ(rank_hit_rates({}, 5).value(), RankHitRates{});
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> outside = {{0, 5}};
  EXPECT_EQ(error_of(rank_hit_rates(outside, 5)), "observed and predicted buckets must be inside bucket_count");
}

TEST(RankPortfolio, ScoreAndCalibration) {
  // Cumulative probabilities 0.25, 0.5, 1 are compared with the observed steps 0, 1, 1. The
  // squared gaps 0.0625 + 0.25 + 0 are divided by the class count less one: 0.3125 / 2 = 0.15625.
  EXPECT_DOUBLE_EQ(rank_probability_score(std::vector<double>{0.25, 0.25, 0.5}, 1).value(), 0.15625);
  // A single class would make that divisor zero, so the score is defined as 0 here.
  EXPECT_EQ(rank_probability_score(std::vector<double>{1.0}, 0).value(), 0.0);
  struct Case {
    std::vector<double> p;
    std::uint64_t rank;
    const char* message;
  };
  // The two near-1 sums bracket the tolerance: an excess of 2e-9 is refused and 5e-10 passes. In
  // the first row rank 0 is outside the empty list as well, so emptiness is reported before the
  // rank.
  const std::vector<Case> cases = {
      {{}, 0, "probabilities must not be empty"},
      {{0.5, -0.1, 0.6}, 0, "probabilities must be finite and non-negative"},
      {{0.5, 0.5 + 2e-9}, 0, "probabilities must sum to 1"},
      {{0.5, 0.5 + 5e-10}, 0, "ok"},
      {{0.5, 0.5}, 2, "observed_rank must be inside probabilities"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(rank_probability_score(c.p, c.rank)), c.message);

  const Calibration skewed = {{0.9, 0.1}, {0.2, 0.8}};
  // The shrinkage blends the predicted bucket's row with the uniform distribution: 0 gives 1/2 for
  // each bucket, 1 gives row 1 unchanged.
  EXPECT_EQ(calibrated_rank_bucket_probabilities(1, 2, skewed, 0.0).value(), (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(calibrated_rank_bucket_probabilities(1, 2, skewed, 1.0).value(), (std::vector<double>{0.2, 0.8}));
  const Calibration short_other_row = {{1.0}, {0.5, 0.5}};
  EXPECT_EQ(error_of(calibrated_rank_bucket_probabilities(1, 2, short_other_row, 0.5)), "ok")
      << "only the predicted bucket's row is checked";
  struct CalibrationCase {
    std::uint64_t predicted, buckets;
    Calibration rows;
    double shrinkage;
    const char* message;
  };
  // Rows that break several rules fix the order. The first also has a bad shrinkage, the second
  // has no calibration rows at all, and the third pairs an outside bucket with a shrinkage of 2.
  // The row {1.5, -0.5} sums to 1, so it takes the sign check to refuse it.
  const std::vector<CalibrationCase> calibration_cases = {
      {0, 0, {}, 2.0, "bucket_count must be positive"},
      {0, 2000, {}, 0.5, "bucket_count must be at most 1024"},
      {2, 2, skewed, 2.0, "predicted_bucket must be inside bucket_count"},
      {0, 2, skewed, NAN, "shrinkage must be finite and between 0 and 1"},
      {0, 3, skewed, 0.5, "calibration probability rows must match bucket_count"},
      {0, 2, {{1.0}, {0.5, 0.5}}, 0.5, "calibration probability columns must match bucket_count"},
      {0, 2, {{1.5, -0.5}, {0.5, 0.5}}, 0.5, "calibration probabilities must be finite and non-negative"},
      {0, 2, {{0.6, 0.5}, {0.5, 0.5}}, 0.5, "calibration probability rows must sum to 1"},
  };
  for (const auto& c : calibration_cases) {
    EXPECT_EQ(error_of(calibrated_rank_bucket_probabilities(c.predicted, c.buckets, c.rows, c.shrinkage)), c.message);
  }

  const std::vector<std::uint64_t> actual = {0, 1, 1}, predicted = {0, 0, 1};
  const auto fitted = rank_probability_calibration(actual, predicted, 2, 10).value();
  // Rows follow the predicted bucket and columns the actual one, and each cell starts from a count
  // of 1. Predicted bucket 0 saw actual 0 and 1 once each, giving (1+1)/4 twice; predicted bucket
  // 1 saw one actual 1, giving 1/3 and 2/3.
  EXPECT_EQ(fitted.probabilities, (Calibration{{2.0 / 4, 2.0 / 4}, {1.0 / 3, 2.0 / 3}}));
  EXPECT_DOUBLE_EQ(fitted.shrinkage, 0.2);
  EXPECT_EQ(fitted.metadata, (RankProbabilityCalibrationMetadata{"dirichlet_confusion_with_uniform_shrinkage", 2, 10,
                                                                  1.0, fitted.shrinkage, "none"}));
  // Without any observation the starting counts alone remain, so each row is (0+1)/(0+3). The
  // shrinkage of 0 and the fallback text mark the result as carrying no evidence.
  const auto unsupported = rank_probability_calibration({}, {}, 3, 0).value();
  EXPECT_EQ(unsupported.shrinkage, 0.0);
  EXPECT_EQ(unsupported.metadata.fallback, "uniform_when_no_validation_support");
  EXPECT_EQ(unsupported.probabilities[2], (std::vector<double>{1.0 / 3, 1.0 / 3, 1.0 / 3}));
  EXPECT_EQ(error_of(rank_probability_calibration(actual, {}, 2, 0)),
            "actual and predicted bucket lists must have the same length");
  // Buckets count from 0, so 2 is the first value outside a count of 2.
  const std::vector<std::uint64_t> outside = {2};
  EXPECT_EQ(error_of(rank_probability_calibration(outside, outside, 2, 0)),
            "actual and predicted buckets must be inside bucket_count");
  EXPECT_EQ(error_of(rank_probability_calibration({}, {}, std::uint64_t{1} << 40, 0)), "bucket_count must be at most 1024")
      << "a huge option is refused instead of allocating B × B cells";
}

// Returns and scores both rise with the index, so the two orders agree. Starting the ids at 100
// keeps them three digits wide for the sizes used here, so text order matches as well.
Rows numbered_rows(std::size_t n) {
  Rows rows;
  for (std::size_t i = 0; i < n; ++i) {
    rows.push_back({fmt::format("a{}", 100 + i), 0.01 * static_cast<double>(i), static_cast<double>(i)});
  }
  return rows;
}

TEST(RankPortfolio, DecisionsAndSummary) {
  // Twelve rows give two longs and two shorts. Each side shares a total weight of 0.5, hence 0.25
  // apiece, with shorts negative. Longs come first, and within them the second-highest row
  // precedes the highest.
  const auto twelve = extreme_portfolio_decisions(numbered_rows(12)).value();
  ASSERT_EQ(twelve.size(), 4u);
  EXPECT_EQ(twelve[0].side, PortfolioSide::Long);
  EXPECT_EQ(twelve[0].series_id, "a110");
  EXPECT_EQ(twelve[0].weight, 0.25);
  EXPECT_EQ(twelve[1].series_id, "a111");
  EXPECT_EQ(twelve[2].side, PortfolioSide::Short);
  EXPECT_EQ(twelve[2].series_id, "a100");
  EXPECT_EQ(twelve[3].weight, -0.25);
  // Four rows leave one asset per side, which then carries the whole 0.5.
  const auto four = extreme_portfolio_decisions(numbered_rows(4)).value();
  ASSERT_EQ(four.size(), 2u);
  EXPECT_EQ(four[0].weight, 0.5);
  EXPECT_EQ(four[1].weight, -0.5);
  const Rows single = {{" x ", 0.1, 0.2}};
  const auto both = extreme_portfolio_decisions(single).value();
  ASSERT_EQ(both.size(), 2u) << "a single row is both long and short";
  EXPECT_EQ(both[0].series_id, " x ") << "ids keep their spaces";
  EXPECT_EQ(portfolio_side_name(both[1].side), "short");

  const auto summary = portfolio_summary(twelve).value();
  EXPECT_EQ(summary.long_count, 2u);
  EXPECT_EQ(summary.short_count, 2u);
  EXPECT_DOUBLE_EQ(summary.gross_exposure, 1.0);
  EXPECT_DOUBLE_EQ(summary.net_exposure, 0.0);
  // The longs earn 0.25 · 0.21 = 0.0525 and the shorts cost 0.25 · 0.01 = 0.0025, a net of 0.05.
  EXPECT_DOUBLE_EQ(summary.net_return, 0.25 * (0.10 + 0.11) - 0.25 * (0.00 + 0.01));
  // The summary accepts decisions from any caller, so it has to check the numbers itself.
  std::vector<PortfolioDecision> broken = twelve;
  broken[1].weight = NAN;
  EXPECT_EQ(error_of(portfolio_summary(broken)), "rank portfolio decision weights and returns must be finite");

  const Calibration uniform = {{0.5, 0.5}, {0.5, 0.5}};
  // At shrinkage 1 each asset gets the row {0.5, 0.5}, whose score is 0.5² / 1 = 0.25 whichever
  // bucket is observed.
  const auto full = rank_portfolio_summary(numbered_rows(4), 2, uniform, 1.0).value();
  EXPECT_EQ(full.asset_count, 4u);
  EXPECT_DOUBLE_EQ(full.mean_rps, 0.25);
  EXPECT_EQ(full.rank_hit_rates.exact_bucket_rate, 1.0);
  // The loss is the weighted mean score minus the net return, so lower is better: 2 · 0.25 − 0.5 ·
  // 0.03 = 0.485.
  EXPECT_DOUBLE_EQ(rank_portfolio_decision_loss(numbered_rows(4), 2, uniform, 1.0, 2.0).value(),
                   2.0 * 0.25 - full.portfolio.net_return);
}

TEST(RankPortfolio, ChecksInOrder) {
  const Calibration uniform = {{0.5, 0.5}, {0.5, 0.5}};
  // The blank id sits in the second row, so a check of the first row alone would miss it. An id of
  // spaces counts as empty, although spaces around a real id are kept.
  const Rows blank = {{"a", 0.0, 0.0}, {"  ", 0.0, 0.0}};
  const Rows infinite = {{"a", INFINITY, 0.0}};
  EXPECT_EQ(error_of(rank_scored_assets({}, 0, {}, 9.0)), "ok") << "no rows: no check";
  EXPECT_EQ(error_of(rank_scored_assets(blank, 2, uniform, 0.5)), "rank portfolio rank-scored asset ids must be non-empty");
  EXPECT_EQ(error_of(rank_scored_assets(infinite, 2, uniform, 0.5)), "rank portfolio rank-scored asset returns must be finite");
  EXPECT_EQ(error_of(extreme_portfolio_decisions(blank)), "rank portfolio portfolio asset ids must be non-empty");
  EXPECT_EQ(error_of(extreme_portfolio_decisions(infinite)), "rank portfolio portfolio asset returns must be finite");
  EXPECT_EQ(error_of(rank_portfolio_decision_loss({}, 2, uniform, 0.5, -1.0)),
            "rank portfolio RPS tie-break weight must be finite and non-negative");
  // Negative zero passes the weight check. With no rows there is no finite mean score, so the call
  // is refused there instead of returning a loss.
  EXPECT_EQ(error_of(rank_portfolio_decision_loss({}, 2, uniform, 0.5, -0.0)),
            "rank portfolio rank probability score must be finite");
  // Unlike rank_scored_assets, the loss still checks the bucket count when there are no rows, and
  // does so before it looks at the score.
  EXPECT_EQ(error_of(rank_portfolio_decision_loss({}, 0, uniform, 0.5, 1.0)), "bucket_count must be positive");
}

}  // namespace
}  // namespace velquarion
