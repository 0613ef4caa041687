// The per-fit binning of a histogram fit: `build_split_search_context` with one 512-bin histogram
// splitter over random normal columns (every value distinct, so quantile edges), at one thread and
// at all threads, best of a few runs; with a hash of the edges and the code matrix, so that a faster
// binning can be checked to give the same bins.
// Run: build with -DVELQUARION_BENCH=ON, then bench/bench_binning [rows] [features,...] [runs] [threads,...].
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/pool.h"
#include "core/data/dataset.h"
#include "core/tree/builder/build.h"

#include "bench_support.h"

namespace {

using namespace velquarion;
using velquarion::bench::seconds_since;

Dataset normal_columns(std::size_t rows, std::size_t cols) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> values(rows * cols);
  for (double& v : values) v = normal(rng);
  return velquarion::bench::check(matrix_from_values(rows, cols, std::move(values)), "dataset");
}

std::uint64_t fnv1a(std::uint64_t hash, const void* data, std::size_t bytes) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < bytes; ++i) hash = (hash ^ p[i]) * 1099511628211ULL;
  return hash;
}

std::uint64_t bins_hash(const SplitSearchContext& context) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const auto& bins : context.feature_bins) {
    if (!bins) continue;
    hash = fnv1a(hash, bins->edges.data(), bins->edges.size() * sizeof(double));
    hash = fnv1a(hash, bins->codes.data(), bins->codes.size() * sizeof(std::uint16_t));
  }
  // One-byte codes hash as the two-byte codes they stand for, so that hashes compare across widths.
  for (const std::uint8_t narrow : context.narrow_codes) {
    const std::uint16_t code = narrow;
    hash = fnv1a(hash, &code, sizeof code);
  }
  return fnv1a(hash, context.binned_codes.data(), context.binned_codes.size() * sizeof(std::uint16_t));
}

std::vector<std::size_t> counts(const char* list) {
  std::vector<std::size_t> out;
  std::stringstream items(list);
  for (std::string item; std::getline(items, item, ',');) out.push_back(std::stoull(item));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const std::vector<std::size_t> feature_counts = argc > 2 ? counts(argv[2]) : std::vector<std::size_t>{20, 100};
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const std::vector<std::size_t> thread_counts =
      argc > 4 ? counts(argv[4]) : std::vector<std::size_t>{1, processors_online()};
  const std::vector<SplitterKind> splitters = {SplitterKind::axis_histogram(512)};
  for (const std::size_t cols : feature_counts) {
    const Dataset dataset = normal_columns(rows, cols);
    for (const std::size_t threads : thread_counts) {
      ThreadPool pool(threads);
      pool.install([&] {
        double best = 1e300;
        std::uint64_t hash = 0;
        for (int run = 0; run < runs; ++run) {
          const auto start = std::chrono::steady_clock::now();
          auto built = build_split_search_context(dataset, splitters);
          if (!built) return;
          const SplitSearchContext context = std::move(*built);
          best = std::min(best, seconds_since(start));
          hash = bins_hash(context);
        }
        std::printf("%8zu rows %4zu features %2zu threads  binning %9.1f ms  bins %016llx\n", rows, cols, threads,
                    best * 1e3, static_cast<unsigned long long>(hash));
      });
    }
  }
  return 0;
}
