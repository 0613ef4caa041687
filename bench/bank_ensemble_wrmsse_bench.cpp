// The classical expert bank's fit on 1,000 daily series × 100 rows (the default bank of 20 experts,
// season 7), WRMSSE over 30,000 series × 1,900 values, and a 3-member weighted ensemble predicting
// 100,000 rows; each at 1 thread and at all threads.
// Run: build with -DVELQUARION_BENCH=ON, then bench/bench_bank_ensemble_wrmsse.
//
// One run on a shared 8-core machine under load from other work (1 / 8 threads): bank fit 1.52 s /
// 1.10 s (the experts' own fits, auto_arima and auto_ets foremost); wrmsse 0.19 s / 0.06 s;
// ensemble predict 0.11 s / 0.16 s (member forecasts and the result assembly's sort).
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/pool.h"
#include "core/forecasting/competition.h"
#include "core/forecasting/ensemble/weighted_ensemble.h"
#include "core/forecasting/expert_bank/expert_bank.h"
#include "core/forecasting/frame_construction.h"
#include "core/forecasting/local/naive.h"

#include "bench_support.h"
#include "daily_panel.h"

namespace {

using namespace velquarion;
using velquarion::bench::check;
using velquarion::bench::daily_panel;
using velquarion::bench::seconds_since;

template <class Work>
void on_pools(const char* what, Work&& work) {
  std::vector<std::size_t> counts{1};
  if (processors_online() > 1) counts.push_back(processors_online());
  for (std::size_t threads : counts) {
    check(ThreadPoolCache::global().get(threads), "pool")->install([&] {
      const auto start = std::chrono::steady_clock::now();
      work();
      std::printf("  %-36s %2zu threads  %8.3f s\n", what, threads, seconds_since(start));
    });
  }
}

void bank_fit() {
  const ForecastFrame frame = daily_panel(1000, 100);
  on_pools("bank fit, 1000 series x 100 rows", [&] {
    AutoStatsBank bank = check(default_classical_expert_bank(7, std::nullopt, {}), "bank");
    check(bank.fit(frame), "bank fit");
  });
}

void wrmsse_scores() {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<WrmsseSeries> series(30000);
  for (std::size_t s = 0; s < series.size(); ++s) {
    WrmsseSeries& one = series[s];
    one.series_id = fmt::format("item_{}", s);
    one.weight = 1.0 + static_cast<double>(s % 13);
    for (int t = 0; t < 1872; ++t) one.training.push_back(10.0 + noise(rng));
    for (int t = 0; t < 28; ++t) {
      one.actual.push_back(10.0 + noise(rng));
      one.forecast.push_back(10.0);
    }
  }
  on_pools("wrmsse, 30000 series x 1900 values", [&] { check(wrmsse(series, 1), "wrmsse"); });
}

void ensemble_predict() {
  // 3572 series × 28 steps = 100,016 rows per member.
  const ForecastFrame frame = daily_panel(3572, 60);
  std::vector<WeightedEnsembleMember> members;
  auto naive = std::make_unique<NaiveForecaster>();
  auto window = std::make_unique<WindowAverageForecaster>(check(window_average_forecaster_new(7), "window"));
  auto seasonal = std::make_unique<SeasonalNaiveForecaster>(check(new_seasonal_naive_settings(7), "seasonal"));
  check(naive->fit(frame), "fit");
  check(window->fit(frame), "fit");
  check(seasonal->fit(frame), "fit");
  members.push_back({"naive", std::move(naive), 1.0});
  members.push_back({"window_average", std::move(window), 2.0});
  members.push_back({"seasonal_naive", std::move(seasonal), 3.0});
  const WeightedEnsemble ensemble = check(new_weighted_ensemble(std::move(members), "cpu"), "ensemble");
  on_pools("3-member ensemble, 100016 rows", [&] { check(weighted_ensemble_predict(ensemble, 28), "predict"); });
}

}  // namespace

int main() {
  bank_fit();
  wrmsse_scores();
  ensemble_predict();
  return 0;
}
