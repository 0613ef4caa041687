// Throughput of the CPU reference dense layer and pairwise squared distances at a few sizes, in
// GFLOP/s (a multiply and an add per input per output). Run: build with -DVELQUARION_BENCH=ON,
// then bench/bench_accelerator [repetitions].
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "accelerator/dense_operations.h"
#include "common/pool.h"

namespace {

using velquarion::FloatRows;

// Each call advances the caller's generator, so the values of a later matrix depend on how many
// were drawn before it; reordering the calls or the sizes changes the inputs.
FloatRows random_rows(std::mt19937& rng, std::size_t rows, std::size_t width) {
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  FloatRows out(rows, std::vector<float>(width));
  for (auto& row : out) {
    for (float& v : row) v = dist(rng);
  }
  return out;
}

// The best of `repetitions` timed calls, in seconds.
template <class F>
double best_seconds(int repetitions, F&& call) {
  // A start value above any real duration, so the first run always replaces it; with zero
  // repetitions it would be returned as it stands.
  double best = 1e300;
  for (int i = 0; i < repetitions; ++i) {
    const auto start = std::chrono::steady_clock::now();
    call();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number parses as 0 and is raised to 1, so at least one run is timed.
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const velquarion::BackendSelection cpu{"cpu", "cpu", {"cpu"}};
  std::mt19937 rng(42);
  std::printf("threads %zu, best of %d\n", velquarion::current_thread_count(), repetitions);

  struct DenseSize {
    std::size_t rows, in, out;
  };
  for (const DenseSize size : {DenseSize{1024, 64, 64}, {4096, 256, 256}, {16384, 128, 512}, {65536, 32, 16}}) {
    const FloatRows features = random_rows(rng, size.rows, size.in);
    // The weights are drawn as one flat row of in * out values, 4096 for the 64 -> 64 layer, and
    // copied out before the temporary matrix is destroyed.
    const std::vector<float> weights = random_rows(rng, 1, size.in * size.out)[0];
    const std::vector<float> biases = random_rows(rng, 1, size.out)[0];
    const double seconds = best_seconds(repetitions, [&] {
      if (!velquarion::dense_layer(cpu, features, weights, biases)) std::abort();
    });
    // The leading 2.0 makes the whole product a double. For 1024 x 64 -> 64 it is 8,388,608
    // operations, so a best time of 1 ms prints as 8.39 GFLOP/s.
    const double flops = 2.0 * size.rows * size.in * size.out;
    std::printf("dense_layer %6zu x %4zu -> %4zu: %9.3f ms  %7.2f GFLOP/s\n", size.rows, size.in, size.out,
                seconds * 1e3, flops / seconds / 1e9);
  }

  struct DistanceSize {
    std::size_t m, n, width;
  };
  for (const DistanceSize size : {DistanceSize{1024, 1024, 3}, {4096, 4096, 16}, {8192, 2048, 64}}) {
    const FloatRows left = random_rows(rng, size.m, size.width);
    const FloatRows right = random_rows(rng, size.n, size.width);
    const double seconds = best_seconds(repetitions, [&] {
      if (!velquarion::pairwise_squared_distances(cpu, left, right)) std::abort();
    });
    // Counted as in the dense case, so the subtraction in each squared difference is left out:
    // 1024 x 1024 at width 3 counts 6,291,456 operations.
    const double flops = 2.0 * size.m * size.n * size.width;
    std::printf("pairwise_squared_distances %5zu x %5zu, width %3zu: %9.3f ms  %7.2f GFLOP/s\n", size.m, size.n,
                size.width, seconds * 1e3, flops / seconds / 1e9);
  }
  return 0;
}
