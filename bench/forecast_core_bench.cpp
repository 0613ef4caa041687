// Throughput of the forecasting core in rows per second: frame construction (timestamp parsing,
// checks, the sort, duplicate and spacing passes) from shuffled rows over 1, 100 and 10k series
// with and without covariates, result assembly of predictions with two interval levels, and the
// metrics join over actuals. Run: build with -DVELQUARION_BENCH=ON, then
// bench/bench_forecast_core [repetitions].
//
// One run, best of 3, on a shared 8-core Xeon (2.0 GHz) under a load average of 10 to 17 from
// other work; million rows per second (shuffled daily rows, timestamps as "2000-01-01 00:00:00"):
//   frame 100k rows    1 / 100 / 10k series: 2.0 / 4.4 / 3.8 plain, 2.2 / 2.0 / 2.4 with 2 covariates
//   frame 1M rows      1 / 100 / 10k series: 2.4 / 2.5 / 3.1 plain, 2.0 / 1.6 / 1.7 with 2 covariates
//   assembly of 1M predictions with 2M intervals: 2.4 (3M rows in 1.27 s)
//   metrics join of 1M actuals: 2.3
// Before the compact keys (texts compared in the sorts, a tree search for owners, a node-based
// join map) the same runs gave 0.7 to 1.0 for 1M-row frames, 0.5 for assembly and 1.0 for the
// metrics. What remains is mostly memory traffic: moving 100-byte rows into sorted order and
// freeing the callers' per-row timestamp texts.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <random>
#include <string>
#include <vector>

#include "common/pool.h"
#include "core/forecasting/frame_construction.h"
#include "core/forecasting/metrics.h"
#include "core/forecasting/result.h"

namespace {

using namespace velquarion;

// The best of `repetitions` timed calls, in seconds; `prepare` runs untimed before each call.
template <class Prepare, class Call>
double best_seconds(int repetitions, Prepare&& prepare, Call&& call) {
  double best = 1e300;
  for (int i = 0; i < repetitions; ++i) {
    prepare();
    const auto start = std::chrono::steady_clock::now();
    call();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

const Timestamp kStart = *Timestamp::from_date(2000, 1, 1);

Timestamp day_after_start(std::size_t d) { return *kStart.plus_seconds(static_cast<std::int64_t>(d) * 86400); }

std::vector<ForecastInputRowWithCovariates> shuffled_rows(std::size_t rows, std::size_t series, bool covariates,
                                                          std::mt19937& rng) {
  std::vector<ForecastInputRowWithCovariates> out;
  out.reserve(rows);
  const std::size_t per_series = rows / series;
  for (std::size_t s = 0; s < series; ++s) {
    for (std::size_t d = 0; d < per_series; ++d) {
      ForecastInputRowWithCovariates row{"series_" + std::to_string(s), format_display_timestamp(day_after_start(d)),
                                         static_cast<double>(d % 17), {}};
      if (covariates) row.covariates = {{"price", 1.5 * static_cast<double>(d % 7)}, {"promo", static_cast<double>(d % 2)}};
      out.push_back(std::move(row));
    }
  }
  std::shuffle(out.begin(), out.end(), rng);
  return out;
}

std::vector<ForecastPrediction> shuffled_predictions(std::size_t count, std::mt19937& rng) {
  std::vector<ForecastPrediction> out;
  out.reserve(count);
  const std::size_t series = 1000;
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back({"series_" + std::to_string(i % series), day_after_start(i / series), 1, "model",
                   static_cast<double>(i % 31)});
  }
  std::shuffle(out.begin(), out.end(), rng);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::mt19937 rng(42);
  std::printf("threads %zu, best of %d\n", current_thread_count(), repetitions);

  for (const std::size_t rows : {std::size_t{100'000}, std::size_t{1'000'000}}) {
    for (const std::size_t series : {std::size_t{1}, std::size_t{100}, std::size_t{10'000}}) {
      for (const bool covariates : {false, true}) {
        const auto input = shuffled_rows(rows, series, covariates, rng);
        std::vector<ForecastInputRowWithCovariates> batch;
        std::expected<ForecastFrame, CoreError> frame = std::unexpected(core_invalid("not built"));
        // Inputs are made and results released outside the timed call.
        const double seconds = best_seconds(
            repetitions,
            [&] {
              frame = std::unexpected(core_invalid("not built"));
              batch = input;
            },
            [&] {
              frame = forecast_frame_from_rows_and_covariates(std::move(batch), ForecastFrequency::Daily, {});
              if (!frame) std::abort();
            });
        std::printf("frame %7zu rows %5zu series %-13s %9.1f ms  %6.2f M rows/s\n", rows, series,
                    covariates ? "2 covariates" : "no covariates", seconds * 1e3, rows / seconds / 1e6);
      }
    }
  }

  const std::size_t count = 1'000'000;
  const auto predictions = shuffled_predictions(count, rng);
  std::vector<ForecastIntervalPrediction> intervals;
  intervals.reserve(2 * count);
  for (const ForecastPrediction& p : predictions) {
    for (const double level : {0.8, 0.95}) {
      intervals.push_back({p.series_id, p.timestamp, p.horizon, p.model, level, p.mean - level, p.mean + level});
    }
  }
  std::shuffle(intervals.begin(), intervals.end(), rng);
  std::vector<ForecastPrediction> prediction_batch;
  std::vector<ForecastIntervalPrediction> interval_batch;
  std::expected<ForecastResult, CoreError> assembled = std::unexpected(core_invalid("not built"));
  const double assembly = best_seconds(
      repetitions,
      [&] {
        assembled = std::unexpected(core_invalid("not built"));
        prediction_batch = predictions;
        interval_batch = intervals;
      },
      [&] {
        assembled = forecast_result_attach_intervals(std::move(prediction_batch), std::move(interval_batch));
        if (!assembled) std::abort();
      });
  std::printf("assembly %zu predictions, 2 levels: %9.1f ms  %6.2f M rows/s\n", count, assembly * 1e3,
              3 * count / assembly / 1e6);

  const auto result = *forecast_result_from_predictions(predictions);
  std::vector<ForecastActual> actuals;
  actuals.reserve(count);
  for (const ForecastPrediction& p : predictions) actuals.push_back({p.series_id, p.timestamp, p.horizon, p.mean + 1.0});
  std::shuffle(actuals.begin(), actuals.end(), rng);
  const double metrics = best_seconds(
      repetitions, [] {},
      [&] {
        if (!evaluate_forecast_metrics(result, actuals, {}, std::nullopt)) std::abort();
      });
  std::printf("metrics %zu actuals: %9.1f ms  %6.2f M rows/s\n", count, metrics * 1e3, count / metrics / 1e6);
  return 0;
}
