// The piecewise-linear seasonal forecaster at scale: daily series of 730 rows with yearly order 10
// (53 design columns), fitted under squared and Huber loss, then forecast 30 steps with two
// interval levels and 1000 trend samples, for several panel sizes and thread counts. Prints the
// wall time of each fit and forecast and the fit time per series on one core.
// Run: build with -DVELQUARION_BENCH=ON, then bench/bench_piecewise [series counts...]
// (default 100 1000; 10000 series hold about 2 GB of frames).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/pool.h"
#include "core/forecasting/frame_construction.h"
#include "core/forecasting/piecewise/forecaster.h"

#include "bench_support.h"

namespace {

using velquarion::bench::seconds_since;

using namespace velquarion;

template <class R>
void check(const R& result, const char* what) {
  if (!result) {
    std::fprintf(stderr, "%s failed: %s\n", what, result.error().display().c_str());
    std::exit(1);
  }
}

ForecastFrame panel(std::size_t series, std::size_t rows) {
  std::vector<ForecastRow> all;
  all.reserve(series * rows);
  const Timestamp origin = *Timestamp::from_date(2022, 1, 1);
  for (std::size_t s = 0; s < series; ++s) {
    const std::string id = "s" + std::to_string(100000 + s);
    for (std::size_t i = 0; i < rows; ++i) {
      const double t = static_cast<double>(i);
      const double y = 10.0 + 0.01 * s + 0.05 * t + 3.0 * std::sin(2.0 * 3.14159265358979 * t / 365.25) +
                       std::cos(2.0 * 3.14159265358979 * t / 7.0) + 0.5 * std::sin(t * 1.7 + s) +
                       (i % 97 == 0 ? 8.0 : 0.0);
      all.push_back(new_forecast_row(id, *origin.plus_seconds(static_cast<std::int64_t>(i) * 86400), {}, y));
    }
  }
  auto frame = validate_forecast_frame(std::move(all), ForecastFrequency::Daily, {});
  check(frame, "frame");
  return std::move(*frame);
}

PiecewiseLinearSeasonalConfig bench_config(PiecewiseFitLoss loss) {
  PiecewiseLinearSeasonalConfig c;
  c.yearly_fourier_order = 10;
  c.fit_loss = loss;
  c.interval_levels = {0.8, 0.95};
  c.uncertainty_samples = 1000;
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::strtoull(argv[i], nullptr, 10));
  if (counts.empty()) counts = {100, 1000};
  std::vector<std::size_t> threads = {1, 2, 4, processors_online()};
  for (const std::size_t n : counts) {
    const ForecastFrame frame = panel(n, 730);
    for (const auto loss : {PiecewiseFitLoss::Squared, PiecewiseFitLoss::Huber}) {
      const char* loss_name = loss == PiecewiseFitLoss::Squared ? "squared" : "huber";
      for (const std::size_t t : threads) {
        ThreadPool pool(t);
        pool.install([&] {
          auto forecaster = checked_piecewise_config(bench_config(loss));
          check(forecaster, "config");
          auto start = std::chrono::steady_clock::now();
          check(forecaster->fit(frame), "fit");
          const double fit_seconds = seconds_since(start);
          start = std::chrono::steady_clock::now();
          const auto result = forecaster->predict(30);
          check(result, "predict");
          const double predict_seconds = seconds_since(start);
          std::printf("%6zu series  %-7s threads %2zu  fit %8.3f s (%.3f ms/series·core)  predict 30 steps %8.3f s\n", n,
                      loss_name, t, fit_seconds, 1000.0 * fit_seconds * static_cast<double>(t) / static_cast<double>(n),
                      predict_seconds);
        });
      }
    }
  }
  return 0;
}
