// The classical forecasters on synthetic daily panels: fit and a 28-step predict of every model at
// 1 thread and at all threads, printing series per second. Panels: 1,000 and 10,000 series of 365
// rows, and 200 series of 10,000 rows.
// Run: build with -DVELQUARION_BENCH=ON, then bench/bench_classical [sizes: small|all] [model...].
//
// One run on a shared 8-core machine under a load average of about 15 from other work (so thread
// scaling is understated); fit series/s at 1 and 8 threads:
//   1000 x 365    naive 12277 / 11403   theta 50238 / 29407   ets 26308 / 29869
//                 auto_ets 432 / 1351   auto_arima 654 / 1982   auto_kalman 605 / 1654
//   10000 x 365   naive 11573 / 11670   auto_ets 214 / 1308   auto_arima 241 / 1179   auto_kalman 287 / 1647
//   200 x 10000   naive 532 / 604   auto_ets 10 / 26   auto_arima 23 / 49   auto_kalman 15 / 29
// Predict (28 steps) runs at 200,000 to 700,000 series/s; its time is mostly the result assembly's
// sort and duplicate check. The simple fits are bound by the copies of the training frame that the
// fitted states keep.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/pool.h"
#include "core/forecasting/frame_construction.h"
#include "core/forecasting/intermittent/forecasters.h"
#include "core/forecasting/local/arima.h"
#include "core/forecasting/local/ets.h"
#include "core/forecasting/local/kalman_forecasters.h"
#include "core/forecasting/local/naive.h"
#include "core/forecasting/local/theta.h"

#include "bench_support.h"
#include "daily_panel.h"

namespace {

using velquarion::bench::seconds_since;

using namespace velquarion;

template <class R>
auto must(R&& result) {
  if (!result) {
    std::fprintf(stderr, "failed: %s\n", result.error().display().c_str());
    std::exit(1);
  }
  if constexpr (!std::is_void_v<typename std::decay_t<R>::value_type>) return std::move(result).value();
}

struct Model {
  const char* name;
  std::function<std::unique_ptr<Forecaster>()> build;
};

std::vector<Model> models() {
  return {
      {"naive", [] { return std::make_unique<NaiveForecaster>(); }},
      {"seasonal_naive", [] { return std::make_unique<SeasonalNaiveForecaster>(must(new_seasonal_naive_settings(7))); }},
      {"window_average", [] { return std::make_unique<WindowAverageForecaster>(must(window_average_forecaster_new(7))); }},
      {"seasonal_window_average",
       [] { return std::make_unique<SeasonalWindowAverageForecaster>(must(seasonal_window_average_forecaster_new(7, 4))); }},
      {"theta", [] { return std::make_unique<ThetaForecaster>(must(theta_forecaster_new(2.0, 0.2, std::nullopt))); }},
      {"optimized_theta",
       [] {
         return std::make_unique<OptimizedThetaForecaster>(
             must(optimized_theta_forecaster_new(kDefaultThetaGrid, kDefaultThetaAlphaGrid, std::nullopt)));
       }},
      {"ets", [] { return std::make_unique<ETSForecaster>(must(ets_forecaster_new(0.5, 0.1, 0.1, 7))); }},
      {"auto_ets", [] { return std::make_unique<AutoEtsForecaster>(must(auto_ets_default_config(7))); }},
      {"arima", [] { return std::make_unique<ArimaForecaster>(must(arima_forecaster_new(1, 1, 1))); }},
      {"auto_arima", [] { return std::make_unique<AutoARIMAForecaster>(must(auto_arima_config(3, 1, 2))); }},
      {"kalman", [] { return std::make_unique<KalmanForecaster>(must(kalman_forecaster_new(0.05, 0.005, 1.0))); }},
      {"local_level_kalman",
       [] { return std::make_unique<LocalLevelKalmanForecaster>(must(local_level_kalman_forecaster_new(0.05, 1.0))); }},
      {"auto_kalman", [] { return std::make_unique<AutoKalmanForecaster>(must(auto_kalman_default_config())); }},
      {"auto_local_level_kalman",
       [] { return std::make_unique<AutoLocalLevelKalmanForecaster>(must(auto_local_level_kalman_default_config())); }},
      {"intermittent_demand",
       [] { return std::make_unique<IntermittentDemandForecaster>(must(intermittent_demand_forecaster_new({}))); }},
  };
}

void run(const ForecastFrame& frame, std::size_t series, const Model& model, std::size_t threads) {
  auto pool = must(ThreadPoolCache::global().get(threads));
  pool->install([&] {
    std::unique_ptr<Forecaster> forecaster = model.build();
    const auto fit_start = std::chrono::steady_clock::now();
    must(forecaster->fit(frame));
    const double fit = seconds_since(fit_start);
    const auto predict_start = std::chrono::steady_clock::now();
    const ForecastResult result = must(forecaster->predict(28));
    const double predict = seconds_since(predict_start);
    std::printf("  %-24s %2zu threads  fit %12.0f series/s  predict %12.0f series/s  (%zu rows)\n", model.name, threads,
                static_cast<double>(series) / fit, static_cast<double>(series) / predict, result.predictions.size());
  });
}

}  // namespace

int main(int argc, char** argv) {
  const bool all = argc > 1 && std::strcmp(argv[1], "all") == 0;
  std::vector<std::string> only;
  for (int i = 2; i < argc; ++i) only.emplace_back(argv[i]);
  struct Size {
    std::size_t series, length;
  };
  std::vector<Size> sizes{{1000, 365}};
  if (all) sizes.insert(sizes.end(), {{10000, 365}, {200, 10000}});
  const std::size_t cores = processors_online();
  for (const Size& size : sizes) {
    const ForecastFrame frame = velquarion::bench::daily_panel(size.series, size.length, true);
    std::printf("%zu series x %zu rows\n", size.series, size.length);
    for (const Model& model : models()) {
      if (!only.empty() && std::find(only.begin(), only.end(), model.name) == only.end()) continue;
      run(frame, size.series, model, 1);
      if (cores > 1) run(frame, size.series, model, cores);
    }
  }
  return 0;
}
