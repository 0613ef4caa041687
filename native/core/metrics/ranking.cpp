// NDCG, average precision and reciprocal rank per query group, averaged over the groups.
#include "core/metrics/ranking.h"

#include <cmath>

#include "common/pool.h"

namespace velquarion {

Result<void, CoreError> validate_ranking_targets(std::span<const double> targets) {
  if (targets.empty()) return std::unexpected(core_invalid("ranking targets must not be empty"));
  for (double t : targets) {
    if (!std::isfinite(t)) return std::unexpected(core_invalid("ranking targets must be finite"));
  }
  // The gain check runs last, so it sees only finite targets.
  return check_ranking_target_gains(targets);
}

Result<void, CoreError> validate_ranking_groups(std::span<const std::uint64_t> group_sizes, std::size_t rows) {
  if (group_sizes.empty()) return std::unexpected(core_invalid("ranking groups must not be empty"));
  // The 128-bit total cannot wrap: sizes of 2^64 − 1 and 5 would add up to 4 in 64 bits and pass
  // for 4 rows.
  unsigned __int128 total = 0;
  for (std::uint64_t size : group_sizes) {
    // An empty group would score 0 on all three metrics and pull the averages down.
    if (size == 0) return std::unexpected(core_invalid("ranking group sizes must be positive"));
    total += size;
  }
  if (total != rows) {
    return std::unexpected(core_invalid("ranking group sizes sum to {}, but there are {} rows", total, rows));
  }
  return {};
}

// Turns sizes into consecutive half-open row ranges: sizes 3 and 2 over 5 rows give [0, 3) and [3,
// 5). Rows of one group must therefore lie together, in the order of the sizes.
Result<std::vector<RowRange>, CoreError> ranking_group_ranges(std::span<const std::uint64_t> group_sizes,
                                                              std::size_t rows) {
  VQ_TRY_VOID(validate_ranking_groups(group_sizes, rows));
  std::vector<RowRange> ranges;
  ranges.reserve(group_sizes.size());
  std::size_t start = 0;
  for (std::uint64_t size : group_sizes) {
    // start + size cannot overflow, because the sizes were just checked to sum to the row count.
    ranges.push_back(RowRange{start, start + size});
    start += size;
  }
  return ranges;
}

namespace {

// The order holds row numbers into the whole target list, not offsets within a group; r is the
// zero-based rank passed to the discount.
double discounted_gain_sum(std::span<const double> targets, std::span<const std::size_t> order) {
  double sum = 0.0;
  for (std::size_t r = 0; r < order.size(); ++r) sum += ranking_gain(targets[order[r]]) * ranking_discount(r);
  return sum;
}

RankingMetrics group_metrics(std::span<const double> targets, std::span<const double> scores, RowRange range) {
  // Each thread keeps its two buffers from group to group, which saves an allocation per group.
  thread_local std::vector<std::size_t> by_score;
  thread_local std::vector<std::size_t> by_target;
  rank_descending(scores, range, by_score);
  rank_descending(targets, range, by_target);
  RankingMetrics out;
  const double dcg = discounted_gain_sum(targets, by_score);
  const double idcg = discounted_gain_sum(targets, by_target);
  // A group whose ideal sum is 0 has nothing to rank and scores 0 instead of dividing 0 by 0.
  out.ndcg = idcg > 0.0 ? dcg / idcg : 0.0;
  std::size_t relevant = 0;
  double precision_sum = 0.0;
  // l is the one-based rank. With targets 1, 0, 2 in score order, the hits at ranks 1 and 3 add
  // 1/1 and 2/3, so map is 5/6 and mrr is 1.
  for (std::size_t l = 1; l <= by_score.size(); ++l) {
    // Average precision and reciprocal rank treat any target above 0 as relevant, whatever its
    // grade; only NDCG uses the grades.
    if (!(targets[by_score[l - 1]] > 0.0)) continue;
    ++relevant;
    if (relevant == 1) out.mrr = 1.0 / static_cast<double>(l);
    precision_sum += static_cast<double>(relevant) / static_cast<double>(l);
  }
  out.map = relevant == 0 ? 0.0 : precision_sum / static_cast<double>(relevant);
  return out;
}

}  // namespace

Result<RankingMetrics, CoreError> ranking_metrics(std::span<const double> targets, std::span<const double> scores,
                                                  std::span<const std::uint64_t> group_sizes) {
  VQ_TRY_VOID(validate_ranking_targets(targets));
  if (scores.size() != targets.size()) {
    return std::unexpected(core_invalid("ranking scores length must match target length"));
  }
  for (double s : scores) {
    if (!std::isfinite(s)) return std::unexpected(core_invalid("ranking scores must be finite"));
  }
  const auto ranges = VQ_TRY(ranking_group_ranges(group_sizes, targets.size()));
  VQ_TRY_VOID(check_ranking_group_gains(targets, ranges));
  // Workers only read the shared spans; the sums are taken afterwards in one serial loop, so
  // rounding does not depend on which group finishes first.
  const auto per_group = parallel_map(ranges.size(), [&](std::size_t g) { return group_metrics(targets, scores, ranges[g]); });
  RankingMetrics sum;
  for (const RankingMetrics& m : per_group) {
    sum.ndcg += m.ndcg;
    sum.map += m.map;
    sum.mrr += m.mrr;
  }
  // Groups weigh equally whatever their size, and the count is at least 1 because an empty group
  // list was rejected.
  const double count = static_cast<double>(ranges.size());
  return RankingMetrics{sum.ndcg / count, sum.map / count, sum.mrr / count};
}

}  // namespace velquarion
