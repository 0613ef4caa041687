// The horizon forecasters at scale: a panel of daily series of 365 rows (1000 series by default)
// with lags 1, 7, 14 and day of week, at 1, 2, 4 and all threads. Prints the direct fit at
// H = 7 and 28, the rectified-recursive fit at H = 7, the lag-plus fit, their 7-step predictions,
// and the process's peak resident memory after each thread count.
// Run: build with -DVELQUARION_BENCH=ON, then bench/bench_horizon_forecasters [series count].
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/pool.h"
#include "core/forecasting/direct/direct_forecaster.h"
#include "core/forecasting/direct/rectified_forecaster.h"
#include "core/forecasting/frame_construction.h"
#include "core/forecasting/lag_plus/lag_plus.h"

#include "bench_support.h"

namespace {

using velquarion::bench::seconds_since;
using velquarion::bench::check;
using velquarion::bench::peak_rss_megabytes;

using namespace velquarion;

// The ids start at 100000, so they keep six digits below 900000 series and sort as text in the
// same order as by number. Levels repeat every 17 series: series 0 and 17 both sit at 20, but
// differ in phase.
ForecastFrame panel(std::size_t series, std::size_t length) {
  std::vector<ForecastRow> rows;
  rows.reserve(series * length);
  const Timestamp start = *Timestamp::from_date(2022, 1, 1);
  for (std::size_t s = 0; s < series; ++s) {
    const std::string id = "series_" + std::to_string(100000 + s);
    const double level = 20.0 + static_cast<double>(s % 17);
    for (std::size_t k = 0; k < length; ++k) {
      const double t = static_cast<double>(k);
      // A seven-day sine with a phase of s radians, plus a slow rise: the last of 365 rows, t =
      // 364, gains 3.64. The cycle matches lags 7 and 14.
      const double y = level + 4.0 * std::sin(t * 2.0 * 3.141592653589793 / 7.0 + static_cast<double>(s)) + 0.01 * t;
      rows.push_back({id, *start.plus_seconds(static_cast<std::int64_t>(k) * kSecondsPerDay), y, {}});
    }
  }
  return check(validate_forecast_frame(std::move(rows), ForecastFrequency::Daily, {}), "frame");
}

// Shared by the direct, rectified and lag-plus settings, so their timings differ by method and not
// by input features.
LagFeatureConfig features() {
  LagFeatureConfig c;
  c.lags = {1, 7, 14};
  c.calendar_features = {CalendarFeature::of(CalendarFeature::Kind::DayOfWeek)};
  return c;
}

// Only the tree count departs from the library defaults; a change here moves the fit times of all
// three forecasters together.
TrainingConfig booster() {
  TrainingConfig c = default_training_config();
  c.n_estimators = 50;
  return c;
}

void run(const ForecastFrame& frame, std::size_t threads) {
  ThreadPool pool(threads);
  pool.install([&] {
    for (std::uint64_t horizon : {std::uint64_t{7}, std::uint64_t{28}}) {
      // Settings are built anew for each horizon and before the clock starts, so the H = 28 fit
      // doesn't begin from the object fitted at H = 7.
      auto direct = check(build_direct_forecaster_config(features(), booster(), "cpu"), "direct settings");
      auto start = std::chrono::steady_clock::now();
      check(fit_direct_forecaster(direct, frame, horizon), "direct fit");
      const double fit = seconds_since(start);
      start = std::chrono::steady_clock::now();
      // Seven steps are asked for at both horizons, which keeps the two predict times comparable
      // and stays within the shorter fitted horizon.
      check(predict_direct_forecaster(direct, 7), "direct predict");
      // The predict time is read while the arguments are evaluated, before printf runs, so
      // formatting and output aren't counted.
      std::printf("%2zu threads  direct H=%-2llu fit %8.3f s  predict %7.3f s\n", threads,
                  static_cast<unsigned long long>(horizon), fit, seconds_since(start));
    }
    auto rectified = check(build_rectified_recursive_config(features(), booster(), "cpu"), "rectified settings");
    auto start = std::chrono::steady_clock::now();
    check(fit_rectified_recursive(rectified, frame, 7), "rectified fit");
    const double rectified_fit = seconds_since(start);
    start = std::chrono::steady_clock::now();
    check(predict_rectified_recursive(rectified, 7), "rectified predict");
    std::printf("%2zu threads  rectified H=7 fit %8.3f s  predict %7.3f s\n", threads, rectified_fit,
                seconds_since(start));
    LagPlusConfig config;
    config.booster_config = booster();
    config.feature_config = features();
    config.backend = "cpu";
    // The bucket period equals the seven-day cycle that panel() puts into the values.
    config.seasonal_bucket_period = 7;
    auto lag_plus = check(build_lag_plus_config(config), "lag-plus settings");
    start = std::chrono::steady_clock::now();
    check(lag_plus_fit(lag_plus, frame), "lag-plus fit");
    const double lag_plus_fit_seconds = seconds_since(start);
    start = std::chrono::steady_clock::now();
    check(lag_plus_predict(lag_plus, 7), "lag-plus predict");
    // The peak is a high-water mark for the whole process: it includes the frame and earlier runs,
    // and can't fall from one thread count to the next.
    std::printf("%2zu threads  lag-plus fit %8.3f s  predict %7.3f s  peak RSS %.0f MB\n", threads,
                lag_plus_fit_seconds, seconds_since(start), peak_rss_megabytes());
  });
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t series = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000;
  const ForecastFrame frame = panel(series, 365);
  std::vector<std::size_t> thread_counts = {1, 2, 4};
  // The full count is added only above 4, so no count runs twice: 8 processors give 1, 2, 4, 8,
  // while 2 processors still give 1, 2, 4.
  if (processors_online() > 4) thread_counts.push_back(processors_online());
  for (std::size_t threads : thread_counts) run(frame, threads);
  return 0;
}
