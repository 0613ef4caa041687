// The scan of a node's histogram for each feature's best boundary (score_binned_feature), on the
// root histogram of random data and on a deep node's. Run: bench/bench_scan [rows] [cols] [repeats].
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "core/data/dataset.h"
#include "core/tree/builder/build.h"
#include "core/tree/builder/histogram.h"

#include "bench_support.h"

using namespace velquarion;
using velquarion::bench::seconds_since;

// Times score_binned_feature over the features of a histogram filled from random normal values and
// targets, once for a node of every row and once for a node of about one row in 64. Data, split
// context and histogram are built before the clock starts, so the scan alone is measured. The
// fastest repeat gives the printed time.
int main(int argc, char** argv) {
  const std::size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const std::size_t cols = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 200;
  std::mt19937_64 rng(5);
  std::normal_distribution<double> normal;
  std::vector<double> values(rows * cols);
  for (double& v : values) v = normal(rng);
  std::vector<double> targets(rows);
  for (double& t : targets) t = normal(rng);
  const std::vector<double> weights(rows, 1.0);
  const Dataset dataset = *matrix_from_values(rows, cols, std::move(values));
  const std::vector<SplitterKind> splitters = {SplitterKind::axis_histogram(512)};
  const SplitSearchContext context = build_split_search_context(dataset, splitters);
  for (const std::size_t node : {rows, rows / 64}) {
    RowList list;
    // The stride spreads the small node evenly over the data. With 100000 rows, node is 1562 and
    // the stride 64, which lists 1563 rows, so the printed size comes from the list and not from
    // node.
    for (std::size_t r = 0; r < rows; r += rows / node) list.push_back(r);
    Histogram h(cols, context.max_bins);
    accumulate_histogram(context, list, targets, weights, h);
    const NodeTotals totals = h.feature_totals(0);
    double best = 1e9;
    double check = 0.0;
    for (int k = 0; k < repeats; ++k) {
      const auto start = std::chrono::steady_clock::now();
      for (std::size_t f = 0; f < cols; ++f) {
        const auto c = score_binned_feature(context, f, h, 0.0, totals, 20);
        // Summing gains and bins keeps the scan's results in use, so the compiler cannot drop the
        // calls, and gives a number to compare between builds.
        if (c) check += c->gain + static_cast<double>(c->bin);
      }
      best = std::min(best, seconds_since(start));
    }
    std::printf("node of %zu rows, %zu features: scan %.2f us (%.2f ns a boundary), check %.17g\n", list.size(), cols,
                best * 1e6, best * 1e9 / static_cast<double>(cols * context.max_bins),
                check / static_cast<double>(repeats));
  }
  return 0;
}
