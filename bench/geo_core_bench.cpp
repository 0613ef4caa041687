// Geographic feature rows on the CPU path: route rows of 1M origin-destination pairs, distance and
// radial-basis rows of 100k points against 64 anchors, and local-frame rows of 1M points, at 1
// thread and at all threads, printing the best of three wall times. A loop over the same formulas
// without the pool and without a result per row is timed as the vectorised reference.
// Run: build with -DVELQUARION_BENCH=ON, then bench/bench_geo_core.
//
// One run on the shared 8-core machine under load from other work (so thread scaling is
// understated), best of three:
//   route_feature_rows 1M                 1 thread  45 ms   8 threads  38 ms
//   radial_anchor_distance_rows 100kx64   1 thread  46 ms   8 threads  46 ms
//   rbf_anchor_feature_rows 100kx64       1 thread 100 ms   8 threads  94 ms (the exp map is sequential)
//   local_frame_feature_rows 1M           1 thread  10 ms   8 threads  13 ms
//   flat anchor loop 100kx64 (reference, into a buffer already touched)   20 ms
// The row results are zero-filled on one thread before the parallel loop writes them, which
// bounds the gain from more threads at these sizes.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "common/pool.h"
#include "geo_core/feature_rows.h"

namespace {

using namespace velquarion;

std::vector<GeoPoint> random_points(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1000.0);
  std::vector<GeoPoint> points(n);
  for (auto& p : points) p = {u(rng), u(rng)};
  return points;
}

template <class F>
double best_ms(F&& work) {
  double best = 1e300;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

template <class F>
void row(const char* label, F&& work) {
  ThreadPool one(1);
  ThreadPool all(processors_online());
  const double single = best_ms([&] { one.install(work); });
  const double many = best_ms([&] { all.install(work); });
  std::printf("%-34s 1 thread %9.1f ms   %zu threads %9.1f ms\n", label, single, processors_online(), many);
}

}  // namespace

int main() {
  const auto origins = random_points(1'000'000, 1), destinations = random_points(1'000'000, 2);
  const auto points = random_points(100'000, 3), anchors = random_points(64, 4);
  row("route_feature_rows 1M", [&] { (void)route_feature_rows(origins, destinations, "cpu"); });
  row("radial_anchor_distance_rows 100kx64", [&] { (void)radial_anchor_distance_rows(points, anchors, "cpu"); });
  row("rbf_anchor_feature_rows 100kx64", [&] { (void)rbf_anchor_feature_rows(points, anchors, "cpu", 50.0); });
  row("local_frame_feature_rows 1M", [&] { (void)local_frame_feature_rows(origins, {1, 2}, {3, 4}, "cpu"); });
  // The reference: the anchor distances as one flat loop on one thread.
  std::vector<double> flat(points.size() * anchors.size());
  const double reference = best_ms([&] {
    for (std::size_t i = 0; i < points.size(); ++i)
      for (std::size_t j = 0; j < anchors.size(); ++j) {
        const double dy = points[i].second - anchors[j].second, dx = points[i].first - anchors[j].first;
        flat[i * anchors.size() + j] = std::sqrt(dy * dy + dx * dx);
      }
  });
  std::printf("%-34s 1 thread %9.1f ms\n", "flat anchor loop 100kx64", reference);
}
