// Probabilistic scoring at scale, each case on a one-thread pool and on all cores: the pinball
// (weighted), interval and Brier scores at 10^6 and 10^7 rows; CRPS and PIT over 10^5 rows at 9 and
// 99 levels; nearest conformal quantiles (10^5 calibration points, 10^4 queries, k 50); the flow
// head's fit on 10^5 × 32 and its prediction of 10^4 rows with 200 samples; diffusion scenarios
// (S 1000, H 24, N 500, E 5000, D 3). All on the CPU path.
// Run: build with -DVELQUARION_BENCH=ON, then bench/bench_prob [divisor] (every size divided by it).
//
// One run on a shared 8-core machine under load from other builds (ms, 1 thread / 8 threads):
//   10^6 rows: pinball 11.8 / 7.0, interval 9.1 / 4.8, Brier 10.5 / 9.1
//   10^7 rows: pinball 102 / 89, interval 104 / 84, Brier 105 / 96 (memory-bound)
//   10^5 rows: CRPS 2.1 / 1.5 (9 levels), 28.9 / 28.6 (99, a serial sum); PIT 4.0 / 1.7, 22.3 / 23.2
//   nearest conformal 7385 / 2716; flow fit 97 / 80; flow predict 400 / 368 (mostly the JSON text)
//   diffusion 1553 / 1245 (12M scenario values, a 250 MB text)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/pool.h"
#include "prob/conformal.h"
#include "prob/diffusion.h"
#include "prob/flow_head.h"
#include "prob/scores.h"

namespace {

using namespace velquarion;
using namespace velquarion::prob;
using Clock = std::chrono::steady_clock;
using Rows = std::vector<std::vector<double>>;

template <class T>
T must(Result<T, CoreError> result) {
  if (!result) {
    std::fprintf(stderr, "failed: %s\n", result.error().display().c_str());
    std::exit(1);
  }
  return std::move(*result);
}

// Runs `work` on one thread and on every core, printing both times.
void measure(const std::string& name, const std::function<void()>& work) {
  std::string line = fmt::format("{:<58}", name);
  for (std::size_t threads : {std::size_t{1}, processors_online()}) {
    auto pool = *ThreadPoolCache::global().get(threads);
    const auto start = Clock::now();
    pool->install(work);
    line += fmt::format("  {:>2} thr {:>9.1f} ms", threads,
                        std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::puts(line.c_str());
}

double wave(std::size_t i, double rate) { return std::sin(rate * static_cast<double>(i)); }

void bench_scores(std::size_t n) {
  std::vector<double> actual(n), prediction(n), lower(n), upper(n), weights(n), targets(n), probabilities(n);
  for (std::size_t i = 0; i < n; ++i) {
    actual[i] = 10.0 * wave(i, 0.37);
    prediction[i] = actual[i] + 3.0 * wave(i, 0.11);
    lower[i] = prediction[i] - 2.0;
    upper[i] = prediction[i] + 2.5;
    weights[i] = static_cast<double>(i % 7);
    targets[i] = static_cast<double>(i % 2);
    probabilities[i] = 0.5 + 0.4 * wave(i, 0.3);
  }
  measure(fmt::format("pinball (weighted), {} rows", n),
          [&] { must(prob_pinball_loss(actual, prediction, 0.3, std::nullopt, weights)); });
  measure(fmt::format("interval coverage and width, {} rows", n),
          [&] { must(prob_interval_scores(actual, lower, upper, std::nullopt, std::nullopt)); });
  measure(fmt::format("brier, {} rows", n),
          [&] { must(prob_brier_score(targets, probabilities, std::nullopt, std::nullopt)); });
}

void bench_quantile_scores(std::size_t n, std::size_t levels) {
  std::vector<double> actual(n), quantiles(levels);
  for (std::size_t k = 0; k < levels; ++k) quantiles[k] = static_cast<double>(k + 1) / static_cast<double>(levels + 1);
  Rows rows(n, std::vector<double>(levels));
  for (std::size_t i = 0; i < n; ++i) {
    actual[i] = 4.0 * wave(i, 0.29);
    for (std::size_t k = 0; k < levels; ++k) rows[i][k] = 3.0 * (quantiles[k] - 0.5) + wave(i, 0.07);
  }
  measure(fmt::format("crps, {} rows × {} levels", n, levels),
          [&] { must(prob_crps_approximation(actual, quantiles, rows, std::nullopt)); });
  measure(fmt::format("pit bins (20), {} rows × {} levels", n, levels),
          [&] { must(prob_pit_bins(actual, quantiles, rows, 20, std::nullopt)); });
}

void bench_nearest(std::size_t points, std::size_t queries) {
  NearestConformalRequest q;
  for (std::size_t i = 0; i < points; ++i) {
    q.calibration_x.push_back(100.0 * wave(i, 0.713));
    q.calibration_y.push_back(100.0 * wave(i, 1.917));
    q.actual.push_back(wave(i, 0.05));
    q.prediction.push_back(0.0);
  }
  for (std::size_t j = 0; j < queries; ++j) {
    q.query_x.push_back(100.0 * wave(j, 0.31));
    q.query_y.push_back(100.0 * wave(j, 0.57));
  }
  q.neighbor_count = 50;
  q.alpha = 0.1;
  q.windows = {1, 1, 2, 2};
  measure(fmt::format("nearest conformal, {} points, {} queries, k 50", points, queries),
          [&] { must(nearest_conformal_residual_quantiles(q)); });
}

void bench_flow(std::size_t n, std::size_t d, std::size_t predicted) {
  Rows hidden(n, std::vector<double>(d));
  std::vector<double> residuals(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < d; ++j) hidden[i][j] = wave(i * (j + 1), 0.013) + 0.1 * static_cast<double>(j);
    residuals[i] = hidden[i][0] - 0.5 * hidden[i][d - 1] + 0.2 * wave(i, 0.9);
  }
  const std::vector<double> levels{0.05, 0.25, 0.5, 0.75, 0.95};
  std::string artifact;
  measure(fmt::format("flow fit, {} × {}", n, d),
          [&] { artifact = must(conditional_flow_fit(hidden, residuals, levels, 200, "cpu")); });
  const Rows rows(hidden.begin(), hidden.begin() + static_cast<std::ptrdiff_t>(predicted));
  const std::vector<double> actual(residuals.begin(), residuals.begin() + static_cast<std::ptrdiff_t>(predicted));
  measure(fmt::format("flow predict with actual, {} rows × 200 samples", predicted),
          [&] { must(conditional_flow_predict(artifact, rows, std::span<const double>(actual))); });
}

void bench_diffusion(std::size_t scenarios, std::size_t horizons, std::size_t nodes, std::size_t edge_count) {
  Rows forecast(horizons, std::vector<double>(nodes));
  for (std::size_t h = 0; h < horizons; ++h) {
    for (std::size_t n = 0; n < nodes; ++n) forecast[h][n] = 50.0 + 10.0 * wave(h * nodes + n, 0.01);
  }
  std::vector<DiffusionEdge> edges;
  for (std::size_t e = 0; e < edge_count; ++e) edges.push_back({(e * 7) % nodes, (e * 13 + 1) % nodes, 0.2 + 0.1 * wave(e, 0.3)});
  measure(fmt::format("diffusion, S {} H {} N {} E {} D 3", scenarios, horizons, nodes, edge_count),
          [&] { must(diffusion_scenario_generate(forecast, edges, scenarios, 3, 0.5, "cpu")); });
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t divisor = argc > 1 ? std::max<std::size_t>(1, std::strtoull(argv[1], nullptr, 10)) : 1;
  bench_scores(1'000'000 / divisor);
  bench_scores(10'000'000 / divisor);
  bench_quantile_scores(100'000 / divisor, 9);
  bench_quantile_scores(100'000 / divisor, 99);
  bench_nearest(100'000 / divisor, 10'000 / divisor);
  bench_flow(100'000 / divisor, 32, 10'000 / divisor);
  bench_diffusion(1000 / divisor, 24, 500, 5000);
  return 0;
}
