// The graph backtest report (see graph_backtest_report.h).
#include "geo_st/graph_backtest_report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "common/pool.h"
#include "core/numeric/error_moments.h"

namespace velquarion {

namespace {

// Sources per chunk come from the node count alone, so the sums do not depend on the threads.
constexpr std::size_t kDistanceChunks = 64;

// Σ|e| / Σ|a|, and 0 when no actual is above 0; taken relative to the largest magnitude where a
// plain sum overflows, so that only a ratio past the float range is not finite.
double weighted_absolute_error(std::span<const double> errors, std::span<const double> actuals) {
  double abs = 0.0, actual = 0.0, largest = 0.0;
  for (const double e : errors) abs += std::fabs(e), largest = std::fmax(largest, std::fabs(e));
  for (const double a : actuals) actual += std::fabs(a), largest = std::fmax(largest, std::fabs(a));
  if ((!std::isfinite(abs) || !std::isfinite(actual)) && std::isfinite(largest)) {
    abs = 0.0, actual = 0.0;
    for (const double e : errors) abs += std::fabs(e / largest);
    for (const double a : actuals) actual += std::fabs(a / largest);
  }
  return actual > 0.0 ? abs / actual : 0.0;
}

// The errors of one step or one node, with the actuals they were measured against.
struct ErrorList {
  std::vector<double> errors;
  std::vector<double> actuals;

  void add(double prediction, double actual_value) {
    errors.push_back(prediction - actual_value);
    actuals.push_back(actual_value);
  }
  // mae, rmse and wape, the first two over `count` values (1 when 0); a list without errors scores 0.
  std::array<double, 3> scores(std::size_t count) const {
    if (errors.empty()) return {0.0, 0.0, 0.0};
    const ErrorMoments moments = error_moments(errors, static_cast<double>(std::max<std::size_t>(count, 1)));
    return {moments.mean_absolute, moments.root_mean_square, weighted_absolute_error(errors, actuals)};
  }
};

struct DistanceSums {
  std::vector<double> sums;
  std::vector<std::uint64_t> counts;

  void grow(std::size_t size) {
    if (sums.size() < size) {
      sums.resize(size, 0.0);
      counts.resize(size, 0);
    }
  }
};

}  // namespace

GraphBacktestReport graph_backtest_report(const GeoStRows& predictions, const GeoStRows& actuals,
                                          const std::vector<std::string>& node_ids, const CsrAdjacency& adjacency) {
  const std::size_t steps = std::min(predictions.size(), actuals.size());
  const std::size_t nodes = node_ids.size();
  GraphBacktestReport report;
  for (std::size_t j = 0; j < steps; ++j) {
    ErrorList list;
    const std::size_t width = std::min(predictions[j].size(), actuals[j].size());
    for (std::size_t i = 0; i < width; ++i) list.add(predictions[j][i], actuals[j][i]);
    const auto [mae, rmse, wape] = list.scores(predictions[j].size());
    report.by_horizon.push_back({j + 1, mae, rmse, wape});
  }
  // |p - a| of each compared (step, node); a node some row lacks has none.
  std::vector<std::vector<double>> residuals(nodes);
  for (std::size_t i = 0; i < nodes; ++i) {
    ErrorList list;
    for (std::size_t j = 0; j < steps; ++j) {
      if (i < predictions[j].size() && i < actuals[j].size()) {
        list.add(predictions[j][i], actuals[j][i]);
        residuals[i].push_back(std::abs(predictions[j][i] - actuals[j][i]));
      }
    }
    const auto [mae, rmse, wape] = list.scores(predictions.size());
    report.by_node.push_back({node_ids[i], mae, rmse, wape});
  }
  const std::size_t graph_nodes = std::min(nodes, adjacency.node_count());
  const std::size_t chunk = std::max<std::size_t>(1, (graph_nodes + kDistanceChunks - 1) / kDistanceChunks);
  // Each residual is divided by `scale` before it is summed: 1 first, and the largest residual
  // again where a plain sum overflows, so that a mean is finite whenever it is itself.
  const auto distance_sums = [&](double scale) {
    return parallel_reduce_chunks(
        graph_nodes, chunk, DistanceSums{},
        [&](std::size_t begin, std::size_t end) {
          DistanceSums local;
          std::vector<std::uint64_t> hops(adjacency.node_count());
          std::vector<std::size_t> queue;
          for (std::size_t source = begin; source < end; ++source) {
            csr_hop_distances_from(adjacency, source, hops, queue);
            for (std::size_t target : queue) {
              if (target >= nodes || hops[target] >= nodes) continue;
              const std::size_t d = hops[target];
              local.grow(d + 1);
              for (double r : residuals[target]) local.sums[d] += r / scale;
              local.counts[d] += residuals[target].size();
            }
          }
          return local;
        },
        [](DistanceSums acc, DistanceSums part) {
          acc.grow(part.sums.size());
          for (std::size_t d = 0; d < part.sums.size(); ++d) {
            acc.sums[d] += part.sums[d];
            acc.counts[d] += part.counts[d];
          }
          return acc;
        });
  };
  double scale = 1.0;
  DistanceSums total = distance_sums(scale);
  double largest = 0.0;
  for (const auto& node : residuals)
    for (const double r : node) largest = std::fmax(largest, r);
  const bool overflowed = std::ranges::any_of(total.sums, [](double sum) { return !std::isfinite(sum); });
  if (overflowed && std::isfinite(largest) && largest > 0.0) {
    scale = largest;
    total = distance_sums(scale);
  }
  for (std::size_t d = 0; d < total.sums.size(); ++d) {
    if (total.counts[d] > 0) {
      report.graph_distance_residuals.push_back(
          {d, scale * (total.sums[d] / static_cast<double>(total.counts[d])), total.counts[d]});
    }
  }
  return report;
}

}  // namespace velquarion
