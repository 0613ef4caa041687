// Ordinary kriging on one shared system: `observations` points with values on [0, 100)², targets
// drawn from the same square (the shared 64-bit stream, seeds 1 and 2, so a script can rebuild the
// same points), range 20, nugget 0.01, exponential variogram, on every core and on one thread. Prints
// the best time of the runs and a hash of every prediction's, variance's and weight's bits, so that
// a faster build can be checked to give the same values; "all" as the fourth argument skips the
// one-thread runs. Then the substitution alone on every core: the system's factors taken through
// the targets' right-hand sides in batches of 256, at 2 · size² floating-point operations a target
// (a multiply and a subtraction for each factor entry), to set beside a machine's DGEMM rate.
//
//   bench_kriging [observations] [targets] [runs] [all]
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "common/linear_algebra.h"
#include "common/pool.h"
#include "common/uniform_stream.h"
#include "core/utilities/kriging.h"

using namespace velquarion;

namespace {

std::uint64_t fnv(std::uint64_t h, double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  for (int b = 0; b < 64; b += 8) h = (h ^ ((bits >> b) & 0xff)) * 0x100000001b3ULL;
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000;
  const std::size_t t = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10000;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  const bool all_cores_only = argc > 4 && std::string_view(argv[4]) == "all";
  UniformStream points{1}, queries{2};
  std::vector<KrigingObservation> obs(n);
  for (auto& o : obs) {
    o.x = 50.0 + points.next(50.0);
    o.y = 50.0 + points.next(50.0);
    o.value = std::sin(0.05 * o.x) + std::cos(0.07 * o.y) + points.next(0.05);
  }
  std::vector<KrigingTarget> targets(t);
  for (auto& q : targets) q = {50.0 + queries.next(50.0), 50.0 + queries.next(50.0)};
  const auto config = bench::check(kriging_config_new(20.0, 0.01), "config");
  ThreadPool one(1);
  for (bool all : {true, false}) {
    double best = 1e300;
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (int r = 0; r < runs; ++r) {
      const auto start = std::chrono::steady_clock::now();
      auto call = [&] { return ordinary_kriging_predict_many(obs, targets, config, "cpu"); };
      auto result = bench::check(all ? call() : one.install(call), "kriging");
      best = std::min(best, bench::seconds_since(start));
      hash = 0xcbf29ce484222325ULL;
      for (const auto& p : result) {
        hash = fnv(fnv(hash, p.prediction), p.variance);
        for (double w : p.weights) hash = fnv(hash, w);
      }
    }
    std::printf("kriging %zu observations %zu targets  %s  %8.3f s  bits hash %016" PRIx64 "\n", n, t,
                all ? "all cores" : "1 thread ", best, hash);
    if (!all || runs == 0 || all_cores_only) break;
  }
  const auto system = bench::check(build_ordinary_kriging_system(obs, config, "cpu"), "system");
  const std::size_t m = system.factors.size, batch = 256, batches = (t + batch - 1) / batch;
  double best = 1e300;
  for (int r = 0; r < std::max(runs, 1); ++r) {
    std::vector<std::vector<double>> blocks(batches);
    for (std::size_t b = 0; b < batches; ++b) {
      const std::size_t w = std::min(batch, t - b * batch);
      blocks[b].resize(m * w);
      for (std::size_t i = 0; i < m * w; ++i) blocks[b][i] = 1.0 + 0x1p-20 * static_cast<double>((i * 2654435761u) % 1024);
    }
    const auto start = std::chrono::steady_clock::now();
    parallel_for(batches, [&](std::size_t b) {
      if (!linalg::lu_substitute_many(system.factors, blocks[b], blocks[b].size() / m)) std::abort();
    });
    best = std::min(best, bench::seconds_since(start));
  }
  std::printf("substitution %zu x %zu targets  all cores  %8.3f s  %7.1f GFLOP/s\n", m, t, best,
              2.0 * static_cast<double>(m) * static_cast<double>(m) * static_cast<double>(t) / best * 1e-9);
  return 0;
}
