// The piecewise-linear seasonal reports at scale: forecast components and quantiles (three levels,
// 1000 trend draws) for 1000 daily series × 30 steps, and the posterior samples report (n = 1000)
// over the first series of the panel, on one core and on every core. Prints the wall time and the
// text size of each report.
// Run: build with -DVELQUARION_BENCH=ON, then bench/bench_piecewise_reports [series] [sample series]
// (default 1000 and 100: each sampled series writes 30 000 records, about 7 MB of text).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/pool.h"
#include "core/forecasting/frame_construction.h"
#include "core/forecasting/piecewise/components.h"
#include "core/forecasting/piecewise/posterior_reports.h"

#include "bench_support.h"

namespace {

using namespace velquarion;
using velquarion::bench::check;
using velquarion::bench::seconds_since;

constexpr std::uint64_t kHorizon = 30;

ForecastFrame panel(std::size_t series, std::size_t rows) {
  std::vector<ForecastRow> all;
  all.reserve(series * rows);
  const Timestamp origin = *Timestamp::from_date(2023, 1, 1);
  for (std::size_t s = 0; s < series; ++s) {
    const std::string id = "s" + std::to_string(100000 + s);
    for (std::size_t i = 0; i < rows; ++i) {
      const double t = static_cast<double>(i);
      const double y = 10.0 + 0.01 * double(s) + 0.05 * t + std::cos(2.0 * 3.14159265358979 * t / 7.0) +
                       0.5 * std::sin(t * 1.7 + double(s));
      all.push_back(new_forecast_row(id, *origin.plus_seconds(static_cast<std::int64_t>(i) * 86400), {}, y));
    }
  }
  return check(validate_forecast_frame(std::move(all), ForecastFrequency::Daily, {}), "frame");
}

PiecewiseLinearSeasonalForecaster fitted(std::size_t series) {
  PiecewiseLinearSeasonalConfig c;
  c.changepoints = 10;
  c.quantile_levels = {0.1, 0.5, 0.9};
  c.uncertainty_samples = 1000;
  auto forecaster = check(checked_piecewise_config(c), "config");
  check(forecaster.fit(panel(series, 180)), "fit");
  return forecaster;
}

template <class F>
void measure(const char* what, std::size_t series, F&& report) {
  for (const std::size_t threads : {std::size_t{1}, processors_online()}) {
    ThreadPool pool(threads);
    pool.install([&] {
      const auto start = std::chrono::steady_clock::now();
      const std::string text = check(report(), what);
      std::printf("%-11s %5zu series x %llu steps, %2zu threads: %8.3f s, %10.1f MB\n", what, series,
                  static_cast<unsigned long long>(kHorizon), threads, seconds_since(start), double(text.size()) / 1e6);
    });
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t series = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000;
  const std::size_t sampled = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100;
  const auto forecaster = fitted(series);
  measure("components", series, [&] { return piecewise_components_json_text(forecaster, kHorizon); });
  measure("quantiles", series, [&] { return piecewise_quantiles_json_text(forecaster, kHorizon, std::nullopt); });
  const auto few = fitted(sampled);
  measure("samples", sampled, [&] { return piecewise_samples_json_text(few, kHorizon); });
  return 0;
}
