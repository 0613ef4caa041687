// Helpers of the classical forecaster tests: daily panels from target lists, the means and
// timestamps of a result, and the one-to-eight-thread comparison.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "common/pool.h"
#include "core/forecasting/frame_construction.h"
#include "core/forecasting/result.h"
#include "json/json.h"
#include "test_support.h"

namespace velquarion::testing {

inline constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

using SeriesTargets = std::vector<std::pair<std::string, std::vector<double>>>;

// Series of consecutive days from 2024-01-01 (each series may start `offset` days later).
inline ForecastFrame panel_frame(const SeriesTargets& series, ForecastFrameMetadata metadata = {},
                                 ForecastFrequency frequency = ForecastFrequency::Daily) {
  std::vector<ForecastRow> rows;
  const Timestamp start = *Timestamp::from_date(2024, 1, 1);
  for (const auto& [id, targets] : series) {
    for (std::size_t i = 0; i < targets.size(); ++i) {
      rows.push_back(new_forecast_row(id, *advance_timestamp(frequency, start, i), {}, targets[i]));
    }
  }
  for (const ForecastRow& row : rows) {
    if (row.target != row.target) metadata.allow_missing_targets = true;
  }
  return ok(validate_forecast_frame(std::move(rows), frequency, std::move(metadata)));
}

inline ForecastFrame series_frame(std::vector<double> targets) { return panel_frame({{"s", std::move(targets)}}); }

inline std::vector<double> means(const ForecastResult& result) {
  std::vector<double> out;
  for (const ForecastPrediction& p : result.predictions) out.push_back(p.mean);
  return out;
}

inline std::vector<double> means_of(const ForecastResult& result, const std::string& series) {
  std::vector<double> out;
  for (const ForecastPrediction& p : result.predictions) {
    if (p.series_id == series) out.push_back(p.mean);
  }
  return out;
}

// A deterministic panel of `count` series of `length` rows: trend, weekly pattern and noise.
inline ForecastFrame synthetic_panel(std::size_t count, std::size_t length, bool positive = true) {
  SeriesTargets series;
  std::uint64_t state = 12345;
  for (std::size_t s = 0; s < count; ++s) {
    std::vector<double> targets;
    for (std::size_t t = 0; t < length; ++t) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      const double noise = static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
      const double weekly = static_cast<double>((t % 7) * (s % 3));
      targets.push_back((positive ? 20.0 : 0.0) + 0.05 * static_cast<double>(t * (s % 5)) + weekly + 3.0 * noise);
    }
    series.emplace_back(std::string("s").append(std::to_string(1000 + s)), std::move(targets));
  }
  return panel_frame(series);
}

// Runs work on pools of 1, 2 and 8 threads and expects equal results.
template <class Work>
void expect_same_on_any_pool(Work&& work) {
  const auto on = [&](std::size_t threads) { return ok(ThreadPoolCache::global().get(threads))->install(work); };
  const auto one = on(1);
  EXPECT_TRUE(one == on(2));
  EXPECT_TRUE(one == on(8));
}

}  // namespace velquarion::testing
