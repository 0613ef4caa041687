/*
 * Groups the phases of a season by how similarly they rank the nodes. Rows are averaged per phase
 * and node, the averages become rankings, and each pair of phases gets a rank correlation. Those
 * correlations are averaged over each candidate stretch of neighbouring phases, and a dynamic
 * program picks the cuts with the highest total of stretch averages. Walking its stored choices
 * backwards yields the labels.
 */
#include "geo_st/graph_transformer/spatial_shift_division.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>

#include <fmt/format.h>

namespace velquarion {
namespace {

// The IEEE-754 total order as a signed integer key.
std::int64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  // Flipping the lower 63 bits of a negative number makes larger magnitudes sort lower. -0.0
  // becomes -1 and +0.0 becomes 0, and NaN gets a fixed place, so the sort has a consistent order
  // for any input.
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

std::vector<double> phase_node_means(std::span<const std::vector<double>> rows, std::uint64_t phase,
                                     std::uint64_t periodicity, std::size_t nodes) {
  std::vector<double> means(nodes);
  for (std::size_t n = 0; n < nodes; ++n) {
    // -0.0 is the neutral start for addition: a sum of -0.0 values stays -0.0, which the sort key
    // tells apart from +0.0.
    double sum = -0.0;
    std::uint64_t count = 0;
    // With 10 rows and a period of 4, phase 1 averages rows 1, 5 and 9 but phase 3 just 3 and 7.
    // The caller's check for one full period keeps the count above 0.
    for (std::uint64_t t = phase; t < rows.size(); t += periodicity) {
      sum += rows[t][n];
      ++count;
    }
    means[n] = sum / static_cast<double>(count);
  }
  return means;
}

std::vector<std::uint64_t> phase_node_ranks(const std::vector<double>& means) {
  std::vector<std::size_t> order(means.size());
  std::iota(order.begin(), order.end(), 0);
  // Stable, so equal means keep the lower node first.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return total_order_key(means[a]) < total_order_key(means[b]); });
  std::vector<std::uint64_t> rank(means.size());
  // Inverts the sorted order: means {3, 1, 2} sort as nodes {1, 2, 0} and give ranks {2, 0, 1}.
  for (std::size_t position = 0; position < order.size(); ++position) rank[order[position]] = position;
  return rank;
}

std::vector<std::vector<std::uint64_t>> collect_phase_node_ranks(std::span<const std::vector<double>> rows,
                                                                 std::uint64_t periodicity, std::size_t nodes) {
  std::vector<std::vector<std::uint64_t>> ranks;
  ranks.reserve(periodicity);
  for (std::uint64_t p = 0; p < periodicity; ++p) {
    ranks.push_back(phase_node_ranks(phase_node_means(rows, p, periodicity, nodes)));
  }
  return ranks;
}

int sign(std::int64_t v) { return (v > 0) - (v < 0); }

// Ranks are distinct, so a pair either agrees or disagrees. {0, 1, 2} against {0, 2, 1} has two
// agreeing pairs and one disagreeing, giving 1/3. Fewer than two nodes have no pairs and return 0.
double kendall_tau(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  const std::size_t n = a.size();
  if (n <= 1) return 0.0;
  std::int64_t concordant = 0, discordant = 0;
  for (std::size_t m = 0; m < n; ++m) {
    for (std::size_t q = m + 1; q < n; ++q) {
      const int sa = sign(static_cast<std::int64_t>(a[m]) - static_cast<std::int64_t>(a[q]));
      const int sb = sign(static_cast<std::int64_t>(b[m]) - static_cast<std::int64_t>(b[q]));
      (sa == sb ? concordant : discordant) += 1;
    }
  }
  const double pairs = static_cast<double>(n) * static_cast<double>(n - 1) / 2.0;
  return static_cast<double>(concordant - discordant) / pairs;
}

}  // namespace

GeoStResult<std::vector<std::uint64_t>> spatial_shift_graph_division(std::span<const std::vector<double>> rows,
                                                                     std::uint64_t periodicity,
                                                                     std::uint64_t experts) {
  const std::uint64_t P = periodicity;
  // Passing this test also means there is a first row to take the node count from; the other rows
  // must be at least as long.
  if (rows.size() < P || P == 0) {
    return std::unexpected(geo_st_invalid_frame(fmt::format(
        "spatial-shift graph division requires at least one complete period ({} observations)", P)));
  }
  const std::size_t nodes = rows.front().size();
  const auto ranks = collect_phase_node_ranks(rows, P, nodes);

  // Each tau once; the segment means still add them i ascending, then k ascending.
  std::vector<double> tau(P * P, 0.0);
  for (std::uint64_t i = 0; i < P; ++i) {
    for (std::uint64_t k = i + 1; k < P; ++k) tau[i * P + k] = kendall_tau(ranks[i], ranks[k]);
  }
  // Entry (s, e) is the mean correlation within phases s to e - 1; for s = 1 and e = 4 it averages
  // pairs (1,2), (1,3) and (2,3). A single phase has no pairs and keeps 0. The four nested loops
  // make the cost grow with the fourth power of the period.
  std::vector<double> score(P * (P + 1), 0.0);
  for (std::uint64_t s = 0; s < P; ++s) {
    for (std::uint64_t e = s + 2; e <= P; ++e) {
      double sum = 0.0;
      std::uint64_t pairs = 0;
      for (std::uint64_t i = s; i < e; ++i) {
        for (std::uint64_t k = i + 1; k < e; ++k) {
          sum += tau[i * P + k];
          ++pairs;
        }
      }
      score[s * (P + 1) + e] = sum / static_cast<double>(pairs);
    }
  }

  const std::uint64_t G = std::max<std::uint64_t>(1, std::min(P, experts));
  const double minus_infinity = -std::numeric_limits<double>::infinity();
  // Entry (g, e) is the best total for cutting the first e phases into exactly g non-empty
  // stretches, and `from` holds where the last one starts. Minus infinity marks states not
  // reached; the sole starting point is zero stretches over zero phases.
  std::vector<double> best((G + 1) * (P + 1), minus_infinity);
  std::vector<std::uint64_t> from((G + 1) * (P + 1), 0);
  best[0] = 0.0;
  for (std::uint64_t g = 1; g <= G; ++g) {
    for (std::uint64_t e = g; e <= P; ++e) {
      // Starting at g - 1 leaves at least one phase for each earlier stretch.
      for (std::uint64_t s = g - 1; s < e; ++s) {
        const double candidate = best[(g - 1) * (P + 1) + s] + score[s * (P + 1) + e];
        // Starts are tried in ascending order, so the strict comparison keeps the lowest among
        // equal totals.
        if (candidate > best[g * (P + 1) + e]) {
          best[g * (P + 1) + e] = candidate;
          from[g * (P + 1) + e] = s;
        }
      }
    }
  }

  std::vector<std::uint64_t> bounds{P};
  std::uint64_t e = P;
  // Collects the cuts from the end: for 4 phases in 2 stretches cut at 1, bounds becomes {4, 1,
  // 0}, then {0, 1, 4} once reversed, and the labels are {0, 1, 1, 1}.
  for (std::uint64_t g = G; g >= 1; --g) {
    e = from[g * (P + 1) + e];
    bounds.push_back(e);
  }
  std::reverse(bounds.begin(), bounds.end());
  std::vector<std::uint64_t> labels(P);
  for (std::uint64_t j = 0; j < G; ++j) {
    for (std::uint64_t p = bounds[j]; p < bounds[j + 1]; ++p) labels[p] = j;
  }
  return labels;
}

}  // namespace velquarion
