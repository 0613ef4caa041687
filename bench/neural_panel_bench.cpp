// Neural panel forecaster: fits of 10, 100 and 1000 daily series × 365 rows (14 lags, 7 steps,
// ar_layers [32, 32], weekly and yearly orders 3, 80 epochs) on "cpu" and on the default
// selection: examples × epochs per second, fit seconds, peak RSS and the 28-step forecast latency.
// Then, on the CPU fit of 100 series: the state text both ways (size, MB/s), the component report
// at horizon 28, the history component report and the metadata.
// `bench_neural_panel 10,100` limits the series counts; `--epochs N` shortens the fits.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <algorithm>
#include <string>
#include <vector>

#include "accelerator/operations.h"
#include "bench_support.h"
#include "core/forecasting/frame_construction.h"
#include "neural/forecasting/neural_panel_fit.h"
#include "neural/forecasting/neural_panel_forecast.h"
#include "neural/forecasting/neural_panel_json.h"
#include "neural/forecasting/neural_panel_metadata.h"
#include "neural/forecasting/neural_panel_reports.h"

using namespace velquarion;

namespace {

// Builds the same rows on each call, since the values come from closed formulas and no random
// source, so both backends fit identical data. Each series sums a level that repeats every 17
// series, a slow trend, a 7-day wave, a yearly wave phase-shifted by the series index, and a fast
// sine that plays the part of noise.
ForecastFrame daily_series(std::size_t series, std::size_t rows) {
  std::vector<ForecastRow> out;
  out.reserve(series * rows);
  const Timestamp start = Timestamp::from_date(2023, 1, 1).value();
  for (std::size_t s = 0; s < series; ++s) {
    for (std::size_t r = 0; r < rows; ++r) {
      const double t = static_cast<double>(r);
      const double y = 50.0 + 0.3 * static_cast<double>(s % 17) + 0.02 * t + 4.0 * std::sin(t * 2.0 * M_PI / 7.0) +
                       6.0 * std::sin(t * 2.0 * M_PI / 365.25 + static_cast<double>(s)) + std::sin(t * 1.7 + s);
      // Zero padding makes the text order of the ids match their numeric order up to index 99999.
      char id[32];
      std::snprintf(id, sizeof(id), "series_%05zu", s);
      // Row r lies r days of 86400 seconds after the start, so 365 rows run from 1 January to 31
      // December 2023.
      out.push_back(new_forecast_row(id, start.plus_seconds(static_cast<std::int64_t>(r) * 86400).value(), {}, y));
    }
  }
  return bench::check(validate_forecast_frame(std::move(out), ForecastFrequency::Daily, {}), "frame");
}

// The 14 lags and 7 steps add up to the 21 rows of one training window; main has that sum written
// into its window count, so change them together.
NeuralPanelConfig bench_config(std::uint64_t epochs, const BackendSelection& backend) {
  NeuralPanelConfig config;
  config.n_lags = 14;
  config.n_forecasts = 7;
  config.ar_layers = {32, 32};
  config.weekly_fourier_order = 3;
  config.yearly_fourier_order = 3;
  config.epochs = epochs;
  config.backend = backend;
  return config;
}

// The fastest of three runs, in seconds.
template <class F>
double best_of_three(F&& run) {
  // Larger than any real timing, so the first run always replaces it.
  double best = 1e300;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, bench::seconds_since(start));
  }
  return best;
}

// The order matters here: the write timing leaves its last output in the captured string, which
// the read timing then parses and the size is taken from. Megabytes are 10^6 bytes, unlike the MiB
// of the memory column.
void state_and_reports(const NeuralPanelForecaster& forecaster) {
  std::string text;
  const double write_s = best_of_three([&] { text = bench::check(neural_panel_to_json(forecaster), "to_json"); });
  const double read_s = best_of_three([&] { bench::check(neural_panel_from_json(text), "from_json"); });
  const double mb = static_cast<double>(text.size()) / 1e6;
  std::printf("\nstate text of 100 series x 365 rows: %.2f MB\n", mb);
  std::printf("%-26s %10s %10s\n", "operation", "ms", "MB/s");
  std::printf("%-26s %10.1f %10.0f\n", "to_json", write_s * 1e3, mb / write_s);
  std::printf("%-26s %10.1f %10.0f\n", "from_json", read_s * 1e3, mb / read_s);
  const double components_s =
      best_of_three([&] { bench::check(neural_panel_components_json_no_frame(forecaster, 28), "components_json"); });
  std::printf("%-26s %10.1f\n", "components_json(28)", components_s * 1e3);
  const double history_s =
      best_of_three([&] { bench::check(neural_panel_history_components_json(forecaster), "history_components_json"); });
  std::printf("%-26s %10.1f\n", "history_components_json", history_s * 1e3);
  const double metadata_s = best_of_three([&] { (void)neural_panel_metadata_text(forecaster); });
  std::printf("%-26s %10.1f\n", "metadata_json", metadata_s * 1e3);
}

// Linux gives ru_maxrss in KiB. It is the high-water mark of the whole process and never falls, so
// a later row of the table includes the peaks of earlier fits.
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
      // A list replaces the defaults and any list given before it.
      counts.clear();
      for (char* p = argv[i]; *p != '\0';) {
        // strtoull moves p to the first character it did not consume: "10,100" yields 10, stops at
        // the comma, which is skipped, then yields 100 and ends the loop.
        counts.push_back(std::strtoull(p, &p, 10));
        if (*p == ',') ++p;
      }
    }
  }
  const BackendSelection cpu = bench::check(select_backend_for_operation("cpu", AcceleratorOperation::Dense), "cpu");
  const BackendSelection device = default_backend_selection();
  std::optional<NeuralPanelForecaster> reported;
  std::printf("%-8s %-8s %10s %14s %10s %12s %12s\n", "series", "backend", "windows", "examples/s", "fit s",
              "peak MiB", "predict ms");
  for (std::size_t series : counts) {
    const ForecastFrame frame = daily_series(series, 365);
    // Pointers let the test at the end of the loop body tell the two selections apart by address,
    // even when the default one also picks the CPU.
    for (const BackendSelection* backend : {&cpu, &device}) {
      // A new forecaster for each backend, so no fit starts from the state of another.
      NeuralPanelForecaster forecaster = bench::check(neural_panel_new(bench_config(epochs, *backend)), "new");
      const auto start = std::chrono::steady_clock::now();
      bench::check(neural_panel_fit(forecaster, frame), "fit");
      const double fit_seconds = bench::seconds_since(start);
      // A series of 365 rows holds 365 - 21 + 1 = 345 windows; 10 series give 3450, and 80 epochs
      // make 276000 examples.
      const std::size_t windows = series * (365 - 21 + 1);
      const auto predict_start = std::chrono::steady_clock::now();
      bench::check(neural_panel_predict(forecaster, 28), "predict");
      const double predict_ms = bench::seconds_since(predict_start) * 1e3;
      std::printf("%-8zu %-8s %10zu %14.0f %10.2f %12.1f %12.2f\n", series, backend->selected.c_str(), windows,
                  static_cast<double>(windows * epochs) / fit_seconds, fit_seconds, peak_rss_mib(), predict_ms);
      // Shows each row as soon as it is measured, even when stdout is a buffered pipe or file.
      std::fflush(stdout);
      if (series == 100 && backend == &cpu) reported = std::move(forecaster);
    }
  }
  // Without 100 among the counts nothing was kept, so an unmeasured CPU fit of that size is made
  // here; the heading printed by state_and_reports names 100 series as fixed text.
  if (!reported) {
    reported = bench::check(neural_panel_new(bench_config(epochs, cpu)), "new");
    bench::check(neural_panel_fit(*reported, daily_series(100, 365)), "fit");
  }
  state_and_reports(*reported);
}
