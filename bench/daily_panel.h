// The synthetic daily panel the forecaster benchmarks fit on: positive series with a level, a slight
// trend, a weekly pattern and noise, optionally with every fourth series intermittent.
#pragma once

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/forecasting/frame_construction.h"

#include "bench_support.h"

namespace velquarion::bench {

// With `intermittent`, every fourth series is mostly zeros (it draws one more uniform per row).
inline ForecastFrame daily_panel(std::size_t series, std::size_t length, bool intermittent = false) {
  std::mt19937_64 rng(20240101);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const Timestamp start = *Timestamp::from_date(2020, 1, 1);
  std::vector<ForecastRow> rows;
  rows.reserve(series * length);
  for (std::size_t s = 0; s < series; ++s) {
    const std::string id = fmt::format("s{}", 100000 + s);
    const double level = 20.0 + 10.0 * unit(rng);
    const double trend = 0.01 * (unit(rng) - 0.3);
    for (std::size_t t = 0; t < length; ++t) {
      double y = level + trend * static_cast<double>(t) + 3.0 * static_cast<double>((t + s) % 7) / 7.0 + noise(rng);
      y = intermittent && s % 4 == 3 ? (unit(rng) < 0.8 ? 0.0 : 1.0 + 4.0 * unit(rng)) : std::max(y, 0.1);
      rows.push_back(new_forecast_row(id, *advance_timestamp(ForecastFrequency::Daily, start, t), {}, y));
    }
  }
  return check(validate_forecast_frame(std::move(rows), ForecastFrequency::Daily, {}), "frame");
}

}  // namespace velquarion::bench
