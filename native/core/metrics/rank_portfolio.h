// Rank-portfolio metrics: forecasts of asset returns judged by the rank buckets they imply. Rank
// buckets, hit rates, the ranked probability score, a Dirichlet calibration of predicted against
// actual buckets, and a long-short portfolio of the extreme fifths. Used by the Python
// forecasting functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.h"

namespace velquarion {

// The largest bucket count accepted where the count sizes an allocation (a calibration holds
// B × B cells, every scored asset B probabilities).
inline constexpr std::uint64_t kMaxRankBucketCount = 1024;

struct RankPortfolioAssetRow {
  std::string series_id;
  double actual_return = 0.0;
  double predicted_return = 0.0;
};

struct RankScoredAsset {
  std::string series_id;
  double actual_return = 0.0;
  double predicted_return = 0.0;
  std::uint64_t observed_rank_bucket = 0;
  std::uint64_t predicted_rank_bucket = 0;
  std::vector<double> rank_probabilities;
  double rps = 0.0;

  friend bool operator==(const RankScoredAsset&, const RankScoredAsset&) = default;
};

struct RankHitRates {
  std::uint64_t asset_count = 0;
  double exact_bucket_rate = 0.0;
  double within_one_bucket_rate = 0.0;
  std::uint64_t directional_extreme_count = 0;
  double directional_extreme_rate = 0.0;

  friend bool operator==(const RankHitRates&, const RankHitRates&) = default;
};

enum class PortfolioSide { Long, Short };

// "long" or "short".
std::string_view portfolio_side_name(PortfolioSide side);

struct PortfolioDecision {
  std::string series_id;
  PortfolioSide side = PortfolioSide::Long;
  double weight = 0.0;
  double actual_return = 0.0;
  double predicted_return = 0.0;

  friend bool operator==(const PortfolioDecision&, const PortfolioDecision&) = default;
};

struct PortfolioSummary {
  std::uint64_t long_count = 0;
  std::uint64_t short_count = 0;
  double gross_exposure = 0.0;
  double net_exposure = 0.0;
  double long_return = 0.0;
  double short_return = 0.0;
  double net_return = 0.0;

  friend bool operator==(const PortfolioSummary&, const PortfolioSummary&) = default;
};

struct RankPortfolioSummary {
  std::vector<RankScoredAsset> assets;
  std::vector<PortfolioDecision> decisions;
  double mean_rps = 0.0;
  std::uint64_t asset_count = 0;
  PortfolioSummary portfolio;
  RankHitRates rank_hit_rates;
};

struct RankProbabilityCalibrationMetadata {
  std::string method;
  std::uint64_t bucket_count = 0;
  std::uint64_t validation_support = 0;
  double dirichlet_prior = 1.0;
  double shrinkage_to_confusion = 0.0;
  std::string fallback;

  friend bool operator==(const RankProbabilityCalibrationMetadata&, const RankProbabilityCalibrationMetadata&) = default;
};

struct RankProbabilityCalibration {
  std::vector<std::vector<double>> probabilities;  // row p: the actual bucket given predicted bucket p
  double shrinkage = 0.0;
  RankProbabilityCalibrationMetadata metadata;
};

// One bucket per value: the value at place k of the ascending total order (ties by position) gets
// min(B − 1, ⌊k·B / n⌋).
Result<std::vector<std::uint64_t>, CoreError> rank_buckets(std::span<const double> values, std::uint64_t bucket_count);

// Pairs of (observed bucket, predicted bucket).
Result<RankHitRates, CoreError> rank_hit_rates(std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs,
                                               std::uint64_t bucket_count);

Result<double, CoreError> rank_probability_score(std::span<const double> probabilities, std::uint64_t observed_rank);

Result<std::vector<double>, CoreError> calibrated_rank_bucket_probabilities(
    std::uint64_t predicted_bucket, std::uint64_t bucket_count, std::span<const std::vector<double>> calibration,
    double shrinkage);

Result<RankProbabilityCalibration, CoreError> rank_probability_calibration(std::span<const std::uint64_t> actual,
                                                                            std::span<const std::uint64_t> predicted,
                                                                            std::uint64_t bucket_count,
                                                                            std::uint64_t validation_support);

Result<std::vector<RankScoredAsset>, CoreError> rank_scored_assets(std::span<const RankPortfolioAssetRow> rows,
                                                                   std::uint64_t bucket_count,
                                                                   std::span<const std::vector<double>> calibration,
                                                                   double shrinkage);

Result<std::vector<PortfolioDecision>, CoreError> extreme_portfolio_decisions(
    std::span<const RankPortfolioAssetRow> rows);

Result<PortfolioSummary, CoreError> portfolio_summary(std::span<const PortfolioDecision> decisions);

Result<RankPortfolioSummary, CoreError> rank_portfolio_summary(std::span<const RankPortfolioAssetRow> rows,
                                                               std::uint64_t bucket_count,
                                                               std::span<const std::vector<double>> calibration,
                                                               double shrinkage);

// w × mean RPS − the portfolio's net return.
Result<double, CoreError> rank_portfolio_decision_loss(std::span<const RankPortfolioAssetRow> rows,
                                                       std::uint64_t bucket_count,
                                                       std::span<const std::vector<double>> calibration,
                                                       double shrinkage, double rps_tiebreak_weight);

}  // namespace velquarion
