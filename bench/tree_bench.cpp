// Tree growth on synthetic data: one tree and 100 boosting-style trees (each fitted to the
// residuals left by the previous ones, updated from the per-row leaf values) with the regressor's
// default settings (histogram splits of 512 bins, depth 4, 20 rows per leaf), at 1, 2 and all
// threads, printing the wall time and the fit-stage profile of each run.
// Run: build with -DVELQUARION_BENCH=ON, then bench/bench_tree [trees] [sizes: small|all].
//
// One run, 100 trees, on a shared 8-core Xeon (2.0 GHz, 1 MiB L2 per core) under a load average
// of 10 to 30 from other work, so thread scaling is understated; ms per tree after the context:
//   100000x16    1 thread 25   2 threads 21   8 threads 20   (context 270 / 150 / 140 ms)
//   1000000x16   1 thread 192  2 threads 155  8 threads 107  (context 3100 / 1600 / 840 ms)
//   200000x128   1 thread 458  2 threads 339  8 threads 389  (context 5200 / 2300 / 2700 ms)
// Histogram accumulation (root and smaller children) is about 85% of a tree; below 32768 rows a
// node accumulates and partitions on one thread, and per-row leaf values make the recursion
// sequential, so small problems gain little from more threads.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/pool.h"
#include "common/profile.h"
#include "core/data/dataset.h"
#include "core/tree/builder/build.h"

#include "bench_support.h"

namespace {

using velquarion::bench::seconds_since;

using namespace velquarion;

struct Problem {
  Dataset dataset;
  std::vector<double> y;
};

Problem synthetic(std::size_t rows, std::size_t cols, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::normal_distribution<double> noise(0.0, 0.1);
  std::vector<double> values(rows * cols);
  for (double& v : values) v = u(rng);
  std::vector<double> y(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    const double* x = &values[r * cols];
    y[r] = std::sin(3.0 * x[0]) + (x[1] > 0.2 ? 1.0 : -0.5) + x[2] * x[3] + 0.5 * std::abs(x[4 % cols]) + noise(rng);
  }
  auto dataset = matrix_from_values(rows, cols, std::move(values));
  if (!dataset) std::abort();
  return {std::move(*dataset), std::move(y)};
}

// `trees` trees, each on the residuals of the ones before, as the regressor's loop runs them.
void run(const Problem& p, const TreeSettings& settings, std::size_t trees, const std::string& label) {
  reset_fit_profile_counters();
  const auto start = std::chrono::steady_clock::now();
  const SplitSearchContext context = build_split_search_context(p.dataset, settings.splitters);
  const double context_seconds = seconds_since(start);
  const std::size_t rows = p.dataset.rows();
  const std::vector<double> weights(rows, 1.0);
  std::vector<double> predictions(rows, 0.0);
  std::vector<double> residuals(rows);
  std::size_t leaves = 0;
  for (std::size_t t = 0; t < trees; ++t) {
    for (std::size_t r = 0; r < rows; ++r) residuals[r] = p.y[r] - predictions[r];
    auto [tree, values] = build_tree_with_row_values(settings, p.dataset, residuals, weights, context);
    for (std::size_t r = 0; r < rows; ++r) predictions[r] += 0.05 * values[r];
    walk_preorder(tree.root, [&](const Node& node, std::size_t) {
      leaves += node.get_if<Branch>() == nullptr;
      return true;
    });
  }
  const double total = seconds_since(start);
  double sse = 0.0;
  for (std::size_t r = 0; r < rows; ++r) sse += (p.y[r] - predictions[r]) * (p.y[r] - predictions[r]);
  std::printf("%-32s threads %2zu  trees %3zu  total %9.3f ms  context %8.3f ms  per tree %8.3f ms  leaves %5zu  rmse %.4f\n",
              label.c_str(), current_thread_count(), trees, total * 1e3, context_seconds * 1e3,
              (total - context_seconds) * 1e3 / static_cast<double>(std::max<std::size_t>(trees, 1)), leaves,
              std::sqrt(sse / static_cast<double>(rows)));
  std::printf("  %s\n", format_fit_profile(label, static_cast<std::uint64_t>(total * 1e9)).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t many = argc > 1 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[1]))) : 100;
  const bool all_sizes = !(argc > 2 && std::strcmp(argv[2], "small") == 0);
  setenv("VELQUARION_PROFILE_FIT", "1", 1);

  TreeSettings settings;  // the regressor's defaults, with Auto resolved as its loop resolves it
  settings.splitters = {SplitterKind::axis_histogram(512)};

  struct Size {
    std::size_t rows, cols;
  };
  std::vector<Size> sizes = {{100000, 16}};
  if (all_sizes) sizes.insert(sizes.end(), {{1000000, 16}, {200000, 128}});
  std::vector<std::size_t> thread_counts = {1, 2};
  if (processors_online() > 2) thread_counts.push_back(processors_online());

  for (const Size size : sizes) {
    const Problem problem = synthetic(size.rows, size.cols, 17);
    for (std::size_t threads : thread_counts) {
      ThreadPool pool(threads);
      pool.install([&] {
        const std::string shape = std::to_string(size.rows) + "x" + std::to_string(size.cols);
        run(problem, settings, 1, shape + " one tree");
        run(problem, settings, many, shape + " " + std::to_string(many) + " trees");
      });
    }
  }
  return 0;
}
