// The ranking objectives (pairwise logistic and LambdaRank) and the ranking routines they share
// with the ranker's metrics: query-group ranges, the ranking order, gains, ideal DCG, the pairwise
// gradients and the mean NDCG.
#pragma once

#include <optional>

#include "core/objectives/objective.h"

namespace velquarion {

struct RowRange {
  std::size_t start = 0;
  std::size_t end = 0;

  friend bool operator==(const RowRange&, const RowRange&) = default;
};

// Relevance targets at or above this give an infinite gain 2^target − 1; ranking refuses them.
inline constexpr double kRankingTargetLimit = 1024.0;

// The gain 2^max(target, 0) − 1 and the discount 1 / log2(position + 2).
double ranking_gain(double target);
double ranking_discount(std::size_t position);

// The positions of [first, first + count) ordered by descending value: a stable sort in the IEEE
// total order, so ties keep their order and +0.0 ranks ahead of −0.0. Written into `order`.
void rank_descending(std::span<const double> values, RowRange range, std::vector<std::size_t>& order);

// Targets below the gain limit ("ranking targets must be below 1024 ..."), checked after their
// finiteness.
Result<void, CoreError> check_ranking_target_gains(std::span<const double> targets);
// Every group's ideal DCG finite: gains that stay finite one by one can still overflow their sum.
Result<void, CoreError> check_ranking_group_gains(std::span<const double> targets, std::span<const RowRange> ranges);

// The groups as row ranges; none gives [0, rows).
Result<std::vector<RowRange>, CoreError> objective_group_ranges(OptionalGroups groups, std::size_t rows);

// The DCG of the range's rows in descending target order over the first min(cutoff, size) positions.
double ideal_dcg(std::span<const double> targets, RowRange range, std::optional<std::size_t> cutoff);

// The pairwise gradients of both ranking objectives; `pair_probabilities`, when given, replaces
// the logistic of each pair, in pair order (i in row order, then j in row order, t_j < t_i).
Result<std::vector<GradientPair>, CoreError> ranking_pair_gradients(std::span<const double> targets,
                                                                    std::span<const double> raw,
                                                                    OptionalWeights weights, OptionalGroups groups,
                                                                    bool ndcg_weighting,
                                                                    std::optional<std::span<const double>> pair_probabilities);

// The mean NDCG over the groups, 0 without groups.
Result<double, CoreError> ranking_ndcg(std::span<const double> targets, std::span<const double> raw,
                                       OptionalGroups groups);

// The number of ordered pairs (i, j) of one group with target_i strictly above target_j.
std::uint64_t ranking_pair_count(std::span<const double> targets, RowRange range);

class RankingObjective : public Objective {
 public:
  ObjectiveTask task_kind() const override { return ObjectiveTask::Ranking; }
  std::size_t output_dimension() const override { return 1; }
  ObjectiveLink link() const override { return ObjectiveLink::Identity; }
  Result<std::vector<double>, CoreError> initial_scores(std::span<const double> targets,
                                                        OptionalWeights weights) const override;
  Result<std::vector<GradientPair>, CoreError> gradients(std::span<const double> targets, std::span<const double> raw,
                                                         OptionalWeights weights, OptionalGroups groups) const override;
  Result<std::vector<double>, CoreError> transform_raw(std::span<const double> raw) const override;
  Result<ObjectiveMetric, CoreError> evaluate_metric(std::span<const double> targets, std::span<const double> raw,
                                                     OptionalGroups groups) const override;
  virtual bool ndcg_weighting() const = 0;
};

class PairwiseLogit final : public RankingObjective {
 public:
  std::string_view objective_name() const override { return "pairwise_logit"; }
  bool ndcg_weighting() const override { return false; }
};

class LambdaRank final : public RankingObjective {
 public:
  std::string_view objective_name() const override { return "lambdarank"; }
  bool ndcg_weighting() const override { return true; }
};

}  // namespace velquarion
