// Geostatistics and filters on synthetic fields, each case with 1 thread and with all cores:
// kriging with a shared system and neighbour-limited (n 500 and 2000, 10k targets, max_neighbors
// 16 and 64), leave-one-out at n 500, the kriging empirical variogram and default fit at n 5000,
// the nearest-neighbour Gaussian process (100k points, 100k queries), and both Kalman filters on a
// series of 10^6 values. Prints the wall time of each.
// Run: build with -DVELQUARION_BENCH=ON, then bench/bench_geostats [quick].
//
// One run on a shared 8-core machine under a load average of 8 to 10 from other work (so the
// all-core figures are understated), seconds at 1 thread / 8 threads:
//   kriging shared n=500, 10k targets       1.20 / 0.43    max_neighbors 16: 0.15 / 0.05   64: 1.17 / 0.69
//   kriging shared n=2000, 10k targets     15.8  / 3.23    max_neighbors 16: 0.23 / 0.06   64: 1.15 / 0.38
//   leave-one-out n=500                     7.05 / 5.97
//   empirical variogram n=5000              0.58 / 0.45    default fit: 0.35 / 0.52
//   nngp fit 100k points                    0.13 / 0.16    predict 100k queries: 1.53 / 1.32
//   local-level filter 10^6 values          0.13 / 0.22    local-linear-trend: 0.35 / 0.20
// The shared system's cost is its O(n³) factorisation plus one O(n²) substitution per target (run
// 16 targets at a time); leave-one-out factorises one (n + q − 1)² system per observation.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/pool.h"
#include "core/utilities/kalman.h"
#include "core/utilities/kriging.h"
#include "core/utilities/kriging_variogram.h"
#include "geostats/nngp.h"

namespace {

using namespace velquarion;

std::vector<KrigingObservation> observations(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 100.0);
  std::normal_distribution<double> noise(0.0, 0.05);
  std::vector<KrigingObservation> out(n);
  for (auto& o : out) {
    o.x = u(rng);
    o.y = u(rng);
    o.value = std::sin(0.05 * o.x) + std::cos(0.07 * o.y) + noise(rng);
  }
  return out;
}

std::vector<KrigingTarget> targets(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 100.0);
  std::vector<KrigingTarget> out(n);
  for (auto& t : out) t = {u(rng), u(rng)};
  return out;
}

template <class T>
void require(const T& result, const char* what) {
  if (!result) {
    std::fprintf(stderr, "%s failed: %s\n", what, result.error().display().c_str());
    std::exit(1);
  }
}

// Runs `work` on a pool of 1 thread and on one of all cores, printing both times.
void timed(const std::string& label, const std::function<void()>& work) {
  const std::size_t all = processors_online();
  std::printf("%-58s", label.c_str());
  for (std::size_t threads : {std::size_t{1}, all}) {
    ThreadPool pool(threads);
    const auto start = std::chrono::steady_clock::now();
    pool.install(work);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("  %zu thr %9.3f s", threads, s);
  }
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "quick") == 0;
  const std::size_t target_count = quick ? 1000 : 10000;
  const auto query_points = targets(target_count, 7);

  for (std::size_t n : {std::size_t{500}, std::size_t{2000}}) {
    const auto obs = observations(n, n);
    const auto config = *kriging_config_new(20.0, 0.01);
    timed("kriging shared system n=" + std::to_string(n) + " targets=" + std::to_string(target_count), [&] {
      require(ordinary_kriging_predict_many(obs, query_points, config, "cpu"), "kriging");
    });
    for (std::size_t k : {std::size_t{16}, std::size_t{64}}) {
      auto limited = config;
      limited.max_neighbors = k;
      timed("kriging max_neighbors=" + std::to_string(k) + " n=" + std::to_string(n), [&] {
        require(ordinary_kriging_predict_many(obs, query_points, limited, "cpu"), "limited kriging");
      });
    }
  }

  const auto loo_obs = observations(500, 11);
  timed("leave-one-out n=500", [&] { require(kriging_leave_one_out(loo_obs, *kriging_config_new(20.0, 0.01), "cpu"), "loo"); });

  const auto variogram_obs = observations(quick ? 1000 : 5000, 13);
  timed("empirical variogram n=" + std::to_string(variogram_obs.size()), [&] {
    require(empirical_variogram(variogram_obs, 10, std::nullopt, 0.0, 1.0, "cpu"), "variogram");
  });
  timed("default variogram fit n=" + std::to_string(variogram_obs.size()), [&] {
    require(fit_kriging_variogram(variogram_obs, {}, {}, {}, {}, 10, 0.0, 1.0, "cpu"), "fit");
  });

  const std::size_t gp_points = quick ? 10000 : 100000;
  std::vector<PlanePoint> coordinates(gp_points), queries(gp_points);
  std::vector<double> values(gp_points);
  {
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> u(0.0, 1000.0);
    for (std::size_t i = 0; i < gp_points; ++i) {
      coordinates[i] = {u(rng), u(rng)};
      values[i] = std::sin(0.01 * coordinates[i][0]) * std::cos(0.013 * coordinates[i][1]);
      queries[i] = {u(rng), u(rng)};
    }
  }
  CovarianceModelConfig gp_config;
  gp_config.range = 50.0;
  auto model = NearestNeighborGpModel::create(gp_config, "cpu");
  require(model, "gp model");
  timed("nngp fit " + std::to_string(gp_points) + " points", [&] { require(model->fit(coordinates, values), "gp fit"); });
  timed("nngp predict " + std::to_string(gp_points) + " queries", [&] { require(model->predict(queries), "gp predict"); });

  std::vector<double> series(quick ? 100000 : 1000000);
  {
    std::mt19937_64 rng(19);
    std::normal_distribution<double> noise(0.0, 1.0);
    double level = 0.0, trend = 0.01;
    for (double& y : series) {
      trend += 0.001 * noise(rng);
      level += trend + 0.1 * noise(rng);
      y = level + noise(rng);
    }
  }
  timed("local-level kalman filter " + std::to_string(series.size()) + " values",
        [&] { require(local_level_kalman_filter(series, 0.05, 1.0), "local level"); });
  timed("local-linear-trend kalman filter " + std::to_string(series.size()) + " values",
        [&] { require(local_linear_trend_kalman_filter(series, {0.05, 0.005, 1.0}), "trend"); });
  return 0;
}
