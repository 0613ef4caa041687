// The spatial piecewise kriging forecaster over a panel of series on a jittered grid: the fit in the
// residual and kriged-regressor modes (one kriging call per training timestamp) and the 30-step
// prediction with its leave-one-out residual kriging (one system per series), at several thread
// counts. Prints the wall time of each step.
// Run: build with -DVELQUARION_BENCH=ON, then bench/bench_spatial_piecewise [series counts...]
// (default 200).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/pool.h"
#include "core/forecasting/frame_construction.h"
#include "core/forecasting/spatial_piecewise/prediction.h"

#include "bench_support.h"

namespace {

using namespace velquarion;
using velquarion::bench::check;
using velquarion::bench::seconds_since;

// Builds a synthetic daily panel and times fitting and predicting with the spatial piecewise
// kriging forecaster. For each series count, main makes one frame and reuses it across both modes
// and both thread counts, with a newly configured model inside each pool. panel and forecaster
// must agree on the series ids, since the coordinates are keyed by them. Every series has the same
// number of rows, set here.
constexpr std::size_t kRows = 120;

// The offset keeps ids at six digits for the first 900000 series, so text order equals numeric
// order: series 7 is "s100007" and sorts before series 10, "s100010".
std::string series_id(std::size_t s) { return "s" + std::to_string(100000 + s); }

ForecastFrame panel(std::size_t series) {
  std::vector<ForecastRow> all;
  all.reserve(series * kRows);
  const Timestamp origin = *Timestamp::from_date(2024, 1, 1);
  for (std::size_t s = 0; s < series; ++s) {
    for (std::size_t i = 0; i < kRows; ++i) {
      const double t = static_cast<double>(i);
      // Each series has its own level, a slope of 0.05 a day, a shared 7-day cycle and a faster
      // wave whose phase shifts with s, so the series are related but not identical.
      const double y = 10.0 + 0.01 * s + 0.05 * t + std::cos(2.0 * 3.14159265358979 * t / 7.0) + 0.5 * std::sin(t * 1.7 + s);
      all.push_back(new_forecast_row(series_id(s), *origin.plus_seconds(static_cast<std::int64_t>(i) * 86400),
                                     {{"temp", 15.0 + std::sin(0.3 * t + 0.1 * s)}}, y));
    }
  }
  return check(validate_forecast_frame(std::move(all), ForecastFrequency::Daily, {}), "frame");
}

SpatialPiecewiseKrigingForecaster forecaster(std::size_t series, SpatialPiecewiseKrigingMode mode) {
  auto settings = default_spatial_piecewise_kriging_settings();
  settings.piecewise.interval_levels = {0.8, 0.95};
  settings.kriging.range = 5.0;
  settings.mode = mode;
  // The frame carries "temp" in both modes, but it is named as a spatial regressor only when the
  // mode is not residual kriging.
  if (mode != SpatialPiecewiseKrigingMode::ResidualKriging) settings.spatial_regressors = {"temp"};
  // Rounding the root up leaves room for every series: 200 gives a side of 15, and series 16 lands
  // near (1, 1). The jitter moves a coordinate by at most 0.1, less than half the grid step, so no
  // two series share a point.
  const std::size_t side = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(series))));
  for (std::size_t s = 0; s < series; ++s)
    settings.coordinates[series_id(s)] = {static_cast<double>(s % side) + 0.1 * std::sin(s),
                                          static_cast<double>(s / side) + 0.1 * std::cos(s)};
  return check(validate_spatial_piecewise_kriging_config(std::move(settings), "cpu"), "settings");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::strtoull(argv[i], nullptr, 10));
  if (counts.empty()) counts = {200};
  for (const std::size_t n : counts) {
    const ForecastFrame frame = panel(n);
    for (const auto mode : {SpatialPiecewiseKrigingMode::ResidualKriging, SpatialPiecewiseKrigingMode::KrigedRegressors}) {
      for (const std::size_t t : {std::size_t{1}, processors_online()}) {
        ThreadPool pool(t);
        pool.install([&] {
          // The model is configured before the clock starts and is new for each run, so no fitted
          // state carries over. Predicting works on the model that the fit has just filled, so the
          // two calls must stay in this order.
          auto model = forecaster(n, mode);
          auto start = std::chrono::steady_clock::now();
          check(fit_spatial_piecewise_kriging(model, frame), "fit");
          const double fit_seconds = seconds_since(start);
          start = std::chrono::steady_clock::now();
          check(predict_spatial_piecewise_kriging(model, 30), "predict");
          std::printf("%5zu series  %-17s threads %2zu  fit %8.3f s  predict 30 steps %8.3f s\n", n,
                      std::string(spatial_piecewise_mode_name(mode)).c_str(), t, fit_seconds, seconds_since(start));
        });
      }
    }
  }
  return 0;
}
