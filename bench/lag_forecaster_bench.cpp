// The global lag forecaster at scale: panels of 100, 1000 and 10000 daily series of 730 rows with
// the Python class's default features (lags 1, 7, 14; rolling means, deviations, minima and
// maxima over 7 and 28; difference lags 7 and 14; trends over 7 and 28; day of week, month, day),
// at 1, 2, 4 and all threads. Prints the feature building alone, the whole fit, and a 28-step
// forecast on the series-major (CPU) and the step-major (batched) path.
// Run: build with -DVELQUARION_BENCH=ON, then bench/bench_lag_forecaster [largest series count].
//
// Feature building is a pass over each series with running sums and short window scans, so it
// should run at memory speed, far ahead of a dataframe pipeline of grouped shifts and rollings.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/pool.h"
#include "core/forecasting/frame_construction.h"
#include "core/forecasting/lag/feature_rows.h"
#include "core/forecasting/lag/forecaster.h"

#include "bench_support.h"

namespace {

using velquarion::bench::seconds_since;
using velquarion::bench::check;

using namespace velquarion;

ForecastFrame panel(std::size_t series, std::size_t length) {
  std::vector<ForecastRow> rows;
  rows.reserve(series * length);
  const Timestamp start = *Timestamp::from_date(2022, 1, 1);
  for (std::size_t s = 0; s < series; ++s) {
    const std::string id = "series_" + std::to_string(100000 + s);
    const double level = 20.0 + static_cast<double>(s % 17);
    for (std::size_t k = 0; k < length; ++k) {
      const double t = static_cast<double>(k);
      const double y = level + 4.0 * std::sin(t * 2.0 * 3.141592653589793 / 7.0 + static_cast<double>(s)) +
                       0.01 * t + std::fmod(t * 0.618 + static_cast<double>(s) * 0.31, 1.0);
      rows.push_back({id, *start.plus_seconds(static_cast<std::int64_t>(k) * kSecondsPerDay), y, {}});
    }
  }
  return check(validate_forecast_frame(std::move(rows), ForecastFrequency::Daily, {}), "frame");
}

LagFeatureConfig python_defaults() {
  LagFeatureConfig c;
  c.lags = {1, 7, 14};
  c.rolling_mean_windows = {7, 28};
  c.rolling_std_windows = {7, 28};
  c.rolling_min_windows = {7, 28};
  c.rolling_max_windows = {7, 28};
  c.difference_lags = {7, 14};
  c.rolling_trend_windows = {7, 28};
  using Kind = CalendarFeature::Kind;
  c.calendar_features = {CalendarFeature::of(Kind::DayOfWeek), CalendarFeature::of(Kind::Month),
                         CalendarFeature::of(Kind::Day)};
  return c;
}

void run(std::size_t series, std::size_t threads) {
  const ForecastFrame frame = panel(series, 730);
  ThreadPool pool(threads);
  pool.install([&] {
    auto forecaster = check(build_lag_model_config(python_defaults(), default_training_config(),
                                                   LagTargetMode::level(), std::nullopt, "cpu"),
                            "settings");
    const SeriesHistories histories = group_rows_by_series(frame.rows);
    auto start = std::chrono::steady_clock::now();
    const LagTrainingRows rows = check(build_lag_feature_rows(forecaster.config.lag_config, histories), "features");
    const double features = seconds_since(start);
    const double megabytes = static_cast<double>(rows.features.size() * sizeof(double)) / 1e6;
    start = std::chrono::steady_clock::now();
    check(lag_forecaster_fit(forecaster, frame), "fit");
    const double fit = seconds_since(start);
    start = std::chrono::steady_clock::now();
    check(lag_forecaster_predict(forecaster, 28), "series-major forecast");
    const double series_major = seconds_since(start);
    auto batched = forecaster;
    batched.config.backend.selected = "metal";
    start = std::chrono::steady_clock::now();
    check(lag_forecaster_predict(batched, 28), "step-major forecast");
    const double step_major = seconds_since(start);
    std::printf("%6zu series  %2zu threads  features %8.3f s (%zu rows, %.0f MB, %.2f GB/s)  fit %8.3f s  "
                "forecast series-major %7.3f s  step-major %7.3f s\n",
                series, threads, features, rows.size(), megabytes, megabytes / 1e3 / features, fit, series_major,
                step_major);
  });
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t largest = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
  std::vector<std::size_t> thread_counts = {1, 2, 4};
  if (processors_online() > 4) thread_counts.push_back(processors_online());
  for (std::size_t series : {std::size_t{100}, std::size_t{1000}, std::size_t{10000}}) {
    if (series > largest) break;
    for (std::size_t threads : thread_counts) run(series, threads);
  }
  return 0;
}
