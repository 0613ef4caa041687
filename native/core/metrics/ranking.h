// Ranking metrics of scores against graded relevance per query group: NDCG, MAP and MRR, with the
// ranker's checks of targets and group sizes. Recorded by the ranker fit after every iteration and
// computed for a fitted ranker by its `metrics` methods.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/errors.h"
#include "core/objectives/ranking.h"

namespace velquarion {

struct RankingMetrics {
  double ndcg = 0.0;
  double map = 0.0;
  double mrr = 0.0;

  friend bool operator==(const RankingMetrics&, const RankingMetrics&) = default;
};

// Not empty, every target finite and below the gain limit.
Result<void, CoreError> validate_ranking_targets(std::span<const double> targets);
// Not empty, every size positive, the sizes summing (without wrap-around) to the row count.
Result<void, CoreError> validate_ranking_groups(std::span<const std::uint64_t> group_sizes, std::size_t rows);
Result<std::vector<RowRange>, CoreError> ranking_group_ranges(std::span<const std::uint64_t> group_sizes,
                                                              std::size_t rows);

Result<RankingMetrics, CoreError> ranking_metrics(std::span<const double> targets, std::span<const double> scores,
                                                  std::span<const std::uint64_t> group_sizes);

}  // namespace velquarion
