// The ranking objectives and their shared routines: group ranges, ordering, gains, pairwise
// gradients (query groups in parallel, each group's pairs in a fixed order) and NDCG.
#include "core/objectives/ranking.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "common/interrupt.h"
#include "core/numeric/parallel_rows.h"

namespace velquarion {
namespace {

// Orders doubles as the IEEE total order does (−0.0 before +0.0) when compared as signed integers.
std::int64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  return bits ^ ((bits >> 63) & std::numeric_limits<std::int64_t>::max());
}

Result<void, CoreError> check_objective_targets(std::span<const double> targets) {
  if (!rows_all_of(targets.size(), [&](std::size_t i) { return std::isfinite(targets[i]); })) {
    return std::unexpected(core_invalid("objective targets must be finite"));
  }
  return check_ranking_target_gains(targets);
}

Result<void, CoreError> check_scores(std::span<const double> targets, std::span<const double> raw) {
  return validate_raw_predictions(targets.size(), raw, 1);
}

// The logistic probability that a pair with score difference d = raw_i − raw_j is ranked wrongly.
double wrong_order_probability(double d) {
  if (d <= 0.0) return 1.0 / (std::exp(d) + 1.0);
  const double e = std::exp(-d);
  return e / (e + 1.0);
}

// Per group: the score order, and each row's discount at its score position and its gain.
struct GroupScratch {
  std::vector<std::size_t> order;
  std::vector<double> discount;
  std::vector<double> gain;
};

// Groups from this size spread their rows over the pool instead of running as one task.
constexpr std::size_t kRowParallelGroup = 256;

}  // namespace

double ranking_gain(double target) { return std::exp2(std::max(target, 0.0)) - 1.0; }

double ranking_discount(std::size_t position) { return 1.0 / std::log2(static_cast<double>(position) + 2.0); }

void rank_descending(std::span<const double> values, RowRange range, std::vector<std::size_t>& order) {
  order.resize(range.end - range.start);
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = range.start + i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return total_order_key(values[a]) > total_order_key(values[b]);
  });
}

Result<void, CoreError> check_ranking_target_gains(std::span<const double> targets) {
  if (!rows_all_of(targets.size(), [&](std::size_t i) { return targets[i] < kRankingTargetLimit; })) {
    return std::unexpected(core_invalid("ranking targets must be below 1024 (the gain 2^target - 1 overflows)"));
  }
  return {};
}

Result<void, CoreError> check_ranking_group_gains(std::span<const double> targets, std::span<const RowRange> ranges) {
  // Bytes, not bools: a std::vector<bool> cannot take concurrent writes.
  const auto finite = parallel_map(ranges.size(), [&](std::size_t g) -> std::uint8_t {
    return std::isfinite(ideal_dcg(targets, ranges[g], std::nullopt)) ? 1 : 0;
  });
  if (std::find(finite.begin(), finite.end(), std::uint8_t{0}) != finite.end()) {
    return std::unexpected(core_invalid("ranking gains of a query group overflow; use smaller relevance targets"));
  }
  return {};
}

Result<std::vector<RowRange>, CoreError> objective_group_ranges(OptionalGroups groups, std::size_t rows) {
  if (!groups) return std::vector<RowRange>{RowRange{0, rows}};
  std::vector<RowRange> ranges;
  ranges.reserve(groups->size());
  std::size_t total = 0;
  for (std::uint64_t size : *groups) {
    if (size == 0) return std::unexpected(core_invalid("ranking groups must be positive sizes"));
    std::size_t end = 0;
    if (__builtin_add_overflow(total, size, &end) || end > rows) {
      return std::unexpected(core_invalid("ranking group sizes exceed target length"));
    }
    ranges.push_back(RowRange{total, end});
    total = end;
  }
  if (total != rows) return std::unexpected(core_invalid("ranking group sizes must sum to target length"));
  return ranges;
}

double ideal_dcg(std::span<const double> targets, RowRange range, std::optional<std::size_t> cutoff) {
  thread_local std::vector<std::size_t> order;
  rank_descending(targets, range, order);
  const std::size_t count = std::min(cutoff.value_or(order.size()), order.size());
  double dcg = 0.0;
  for (std::size_t r = 0; r < count; ++r) dcg += ranking_gain(targets[order[r]]) / std::log2(static_cast<double>(r) + 2.0);
  return dcg;
}

std::uint64_t ranking_pair_count(std::span<const double> targets, RowRange range) {
  thread_local std::vector<double> sorted;
  sorted.assign(targets.begin() + range.start, targets.begin() + range.end);
  std::sort(sorted.begin(), sorted.end());
  std::uint64_t pairs = 0;
  for (double t : sorted) pairs += static_cast<std::uint64_t>(std::lower_bound(sorted.begin(), sorted.end(), t) - sorted.begin());
  return pairs;
}

Result<std::vector<GradientPair>, CoreError> ranking_pair_gradients(
    std::span<const double> targets, std::span<const double> raw, OptionalWeights weights, OptionalGroups groups,
    bool ndcg_weighting, std::optional<std::span<const double>> pair_probabilities) {
  VQ_TRY_VOID(check_objective_targets(targets));
  VQ_TRY_VOID(check_scores(targets, raw));
  VQ_TRY_VOID(check_objective_weights(weights, targets.size()));
  const auto ranges = VQ_TRY(objective_group_ranges(groups, targets.size()));
  if (ndcg_weighting) VQ_TRY_VOID(check_ranking_group_gains(targets, ranges));

  // Each group's first pair in the accelerated probability list.
  std::vector<std::uint64_t> first_pair;
  if (pair_probabilities) {
    first_pair.resize(ranges.size() + 1, 0);
    for (std::size_t g = 0; g < ranges.size(); ++g) {
      const std::uint64_t count = ranges[g].end - ranges[g].start < 2 ? 0 : ranking_pair_count(targets, ranges[g]);
      first_pair[g + 1] = first_pair[g] + count;
    }
    if (first_pair.back() > pair_probabilities->size()) {
      return std::unexpected(core_invalid("accelerated pair probabilities are shorter than ranking pairs"));
    }
    if (first_pair.back() != pair_probabilities->size()) {
      return std::unexpected(core_invalid("accelerated pair probabilities do not match ranking pairs"));
    }
  }

  std::vector<GradientPair> out(targets.size());
  parallel_for(ranges.size(), [&](std::size_t g) {
    const RowRange range = ranges[g];
    const std::size_t size = range.end - range.start;
    if (size < 2) return;
    // A large group's rows run as nested tasks, during which this thread may pick up another
    // group: its scratch must then be its own rather than the thread's.
    const bool row_parallel = !pair_probabilities && size >= kRowParallelGroup;
    thread_local GroupScratch scratch;
    GroupScratch owned;
    GroupScratch& local = row_parallel ? owned : scratch;
    double idcg = 0.0;
    if (ndcg_weighting) {
      idcg = ideal_dcg(targets, range, std::nullopt);
      rank_descending(raw, range, local.order);
      local.discount.resize(size);
      local.gain.resize(size);
      for (std::size_t r = 0; r < size; ++r) {
        local.discount[local.order[r] - range.start] = 1.0 / std::log2(static_cast<double>(r) + 2.0);
      }
      for (std::size_t k = 0; k < size; ++k) local.gain[k] = ranking_gain(targets[range.start + k]);
    }
    const bool weighted = ndcg_weighting && idcg > 0.0;
    // L and L·(1 − rho) of the pair (i, j), t_j < t_i.
    auto pair_terms = [&](std::size_t i, std::size_t j, double rho) {
      const double pair_weight = weights ? ((*weights)[i] + (*weights)[j]) * 0.5 : 1.0;
      double ndcg_weight = 1.0;
      if (weighted) {
        const std::size_t a = i - range.start, b = j - range.start;
        ndcg_weight = std::abs((local.discount[a] - local.discount[b]) * (local.gain[a] - local.gain[b])) / idcg;
      }
      const double lambda = pair_weight * ndcg_weight * rho;
      return GradientPair{lambda, lambda * (1.0 - rho)};
    };
    // A row's pairs are as many as its group's rows (a group of 50,000 is seconds of pairs): each row
    // looks for a stop first, and a stopped call's gradients are thrown away.
    if (!row_parallel) {
      std::size_t next_pair = pair_probabilities ? first_pair[g] : 0;
      for (std::size_t i = range.start; i < range.end; ++i) {
        if (!check_interrupt()) return;
        for (std::size_t j = range.start; j < range.end; ++j) {
          if (!(targets[j] < targets[i])) continue;
          const double rho =
              pair_probabilities ? (*pair_probabilities)[next_pair++] : wrong_order_probability(raw[i] - raw[j]);
          const GradientPair terms = pair_terms(i, j, rho);
          out[i].gradient -= terms.gradient;
          out[j].gradient += terms.gradient;
          out[i].hessian += terms.hessian;
          out[j].hessian += terms.hessian;
        }
      }
      return;
    }
    // A large group: every row gathers its own pairs, in the order the pair loop above would add
    // them (pairs (i, r) with i < r, then (r, j), then (i, r) with i > r), so the sums are the same
    // bits while the rows run in parallel.
    parallel_for(size, [&](std::size_t k) {
      if (!check_interrupt()) return;
      const std::size_t r = range.start + k;
      GradientPair sum;
      for (std::size_t i = range.start; i < range.end; ++i) {
        if (i == r) {
          for (std::size_t j = range.start; j < range.end; ++j) {
            if (!(targets[j] < targets[r])) continue;
            const GradientPair terms = pair_terms(r, j, wrong_order_probability(raw[r] - raw[j]));
            sum.gradient -= terms.gradient;
            sum.hessian += terms.hessian;
          }
        } else if (targets[r] < targets[i]) {
          const GradientPair terms = pair_terms(i, r, wrong_order_probability(raw[i] - raw[r]));
          sum.gradient += terms.gradient;
          sum.hessian += terms.hessian;
        }
      }
      out[r] = sum;
    });
  });
  VQ_TRY_VOID(check_interrupt());
  return out;
}

Result<double, CoreError> ranking_ndcg(std::span<const double> targets, std::span<const double> raw,
                                       OptionalGroups groups) {
  VQ_TRY_VOID(check_objective_targets(targets));
  VQ_TRY_VOID(check_scores(targets, raw));
  const auto ranges = VQ_TRY(objective_group_ranges(groups, targets.size()));
  VQ_TRY_VOID(check_ranking_group_gains(targets, ranges));
  if (ranges.empty()) return 0.0;
  const auto per_group = parallel_map(ranges.size(), [&](std::size_t g) {
    thread_local std::vector<std::size_t> order;
    rank_descending(raw, ranges[g], order);
    double dcg = 0.0;
    for (std::size_t r = 0; r < order.size(); ++r) dcg += ranking_gain(targets[order[r]]) * ranking_discount(r);
    const double idcg = ideal_dcg(targets, ranges[g], std::nullopt);
    return idcg > 0.0 ? dcg / idcg : 0.0;
  });
  double sum = 0.0;
  for (double value : per_group) sum += value;
  return sum / static_cast<double>(ranges.size());
}

Result<std::vector<double>, CoreError> RankingObjective::initial_scores(std::span<const double> targets,
                                                                        OptionalWeights weights) const {
  if (!rows_all_of(targets.size(), [&](std::size_t i) { return std::isfinite(targets[i]); })) {
    return std::unexpected(core_invalid("objective targets must be finite"));
  }
  VQ_TRY_VOID(check_objective_weights(weights, targets.size()));
  return std::vector<double>{0.0};
}

Result<std::vector<GradientPair>, CoreError> RankingObjective::gradients(std::span<const double> targets,
                                                                         std::span<const double> raw,
                                                                         OptionalWeights weights,
                                                                         OptionalGroups groups) const {
  return ranking_pair_gradients(targets, raw, weights, groups, ndcg_weighting(), std::nullopt);
}

Result<std::vector<double>, CoreError> RankingObjective::transform_raw(std::span<const double> raw) const {
  return std::vector<double>(raw.begin(), raw.end());
}

Result<ObjectiveMetric, CoreError> RankingObjective::evaluate_metric(std::span<const double> targets,
                                                                     std::span<const double> raw,
                                                                     OptionalGroups groups) const {
  const double value = VQ_TRY(ranking_ndcg(targets, raw, groups));
  return ObjectiveMetric{"ndcg", value};
}

}  // namespace velquarion
