// Neural panel forecaster: fits of 10, 100 and 1000 daily series × 365 rows (14 lags, 7 steps,
// ar_layers [32, 32], weekly and yearly orders 3, 80 epochs) on "cpu" and on the default
// selection: examples × epochs per second, fit seconds, peak RSS and the 28-step forecast latency.
// `bench_neural_panel 10,100` limits the series counts; `--epochs N` shortens the fits.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "accelerator/operations.h"
#include "bench_support.h"
#include "core/forecasting/frame_construction.h"
#include "neural/forecasting/neural_panel_fit.h"
#include "neural/forecasting/neural_panel_forecast.h"

using namespace velquarion;

namespace {

ForecastFrame daily_series(std::size_t series, std::size_t rows) {
  std::vector<ForecastRow> out;
  out.reserve(series * rows);
  const Timestamp start = Timestamp::from_date(2023, 1, 1).value();
  for (std::size_t s = 0; s < series; ++s) {
    for (std::size_t r = 0; r < rows; ++r) {
      const double t = static_cast<double>(r);
      const double y = 50.0 + 0.3 * static_cast<double>(s % 17) + 0.02 * t + 4.0 * std::sin(t * 2.0 * M_PI / 7.0) +
                       6.0 * std::sin(t * 2.0 * M_PI / 365.25 + static_cast<double>(s)) + std::sin(t * 1.7 + s);
      char id[32];
      std::snprintf(id, sizeof(id), "series_%05zu", s);
      out.push_back(new_forecast_row(id, start.plus_seconds(static_cast<std::int64_t>(r) * 86400).value(), {}, y));
    }
  }
  return bench::check(validate_forecast_frame(std::move(out), ForecastFrequency::Daily, {}), "frame");
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> counts{10, 100, 1000};
  std::uint64_t epochs = 80;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--epochs") == 0 && i + 1 < argc) {
      epochs = std::strtoull(argv[++i], nullptr, 10);
    } else {
      counts.clear();
      for (char* p = argv[i]; *p != '\0';) {
        counts.push_back(std::strtoull(p, &p, 10));
        if (*p == ',') ++p;
      }
    }
  }
  const BackendSelection cpu = bench::check(select_backend_for_operation("cpu", AcceleratorOperation::Dense), "cpu");
  const BackendSelection device = default_backend_selection();
  std::printf("%-8s %-8s %10s %14s %10s %12s %12s\n", "series", "backend", "windows", "examples/s", "fit s",
              "peak MiB", "predict ms");
  for (std::size_t series : counts) {
    const ForecastFrame frame = daily_series(series, 365);
    for (const BackendSelection* backend : {&cpu, &device}) {
      NeuralPanelConfig config;
      config.n_lags = 14;
      config.n_forecasts = 7;
      config.ar_layers = {32, 32};
      config.weekly_fourier_order = 3;
      config.yearly_fourier_order = 3;
      config.epochs = epochs;
      config.backend = *backend;
      NeuralPanelForecaster forecaster = bench::check(neural_panel_new(config), "new");
      const auto start = std::chrono::steady_clock::now();
      bench::check(neural_panel_fit(forecaster, frame), "fit");
      const double fit_seconds = bench::seconds_since(start);
      const std::size_t windows = series * (365 - 21 + 1);
      const auto predict_start = std::chrono::steady_clock::now();
      bench::check(neural_panel_predict(forecaster, 28), "predict");
      const double predict_ms = bench::seconds_since(predict_start) * 1e3;
      std::printf("%-8zu %-8s %10zu %14.0f %10.2f %12.1f %12.2f\n", series, backend->selected.c_str(), windows,
                  static_cast<double>(windows * epochs) / fit_seconds, fit_seconds, peak_rss_mib(), predict_ms);
      std::fflush(stdout);
    }
  }
}
