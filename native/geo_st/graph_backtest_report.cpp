// The graph backtest report (see graph_backtest_report.h).
#include "geo_st/graph_backtest_report.h"

#include <cmath>

#include "common/pool.h"

namespace velquarion {

namespace {

// Sources per chunk come from the node count alone, so the sums do not depend on the threads.
constexpr std::size_t kDistanceChunks = 64;

struct ErrorSums {
  double abs = 0.0;
  double squares = 0.0;
  double actual = 0.0;

  void add(double prediction, double actual_value) {
    const double difference = prediction - actual_value;
    abs += std::abs(difference);
    squares += difference * difference;
    actual += std::abs(actual_value);
  }
  double mae(std::size_t count) const { return abs / static_cast<double>(std::max<std::size_t>(count, 1)); }
  double rmse(std::size_t count) const {
    return std::sqrt(squares / static_cast<double>(std::max<std::size_t>(count, 1)));
  }
  double wape() const { return actual > 0.0 ? abs / actual : 0.0; }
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
    ErrorSums sums;
    const std::size_t width = std::min(predictions[j].size(), actuals[j].size());
    for (std::size_t i = 0; i < width; ++i) sums.add(predictions[j][i], actuals[j][i]);
    const std::size_t count = predictions[j].size();
    report.by_horizon.push_back({j + 1, sums.mae(count), sums.rmse(count), sums.wape()});
  }
  // |p - a| of each compared (step, node); a node some row lacks has none.
  std::vector<std::vector<double>> residuals(nodes);
  for (std::size_t i = 0; i < nodes; ++i) {
    ErrorSums sums;
    for (std::size_t j = 0; j < steps; ++j) {
      if (i < predictions[j].size() && i < actuals[j].size()) {
        sums.add(predictions[j][i], actuals[j][i]);
        residuals[i].push_back(std::abs(predictions[j][i] - actuals[j][i]));
      }
    }
    report.by_node.push_back({node_ids[i], sums.mae(predictions.size()), sums.rmse(predictions.size()), sums.wape()});
  }
  const std::size_t graph_nodes = std::min(nodes, adjacency.node_count());
  const std::size_t chunk = std::max<std::size_t>(1, (graph_nodes + kDistanceChunks - 1) / kDistanceChunks);
  DistanceSums total = parallel_reduce_chunks(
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
            for (double r : residuals[target]) local.sums[d] += r;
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
  for (std::size_t d = 0; d < total.sums.size(); ++d) {
    if (total.counts[d] > 0) {
      report.graph_distance_residuals.push_back(
          {d, total.sums[d] / static_cast<double>(total.counts[d]), total.counts[d]});
    }
  }
  return report;
}

}  // namespace velquarion
