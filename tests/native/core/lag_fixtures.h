// Small frames and settings shared by the lag-feature and lag-forecaster tests.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "core/forecasting/frame.h"
#include "core/forecasting/frame_construction.h"
#include "core/forecasting/lag/feature_config.h"
#include "test_support.h"

namespace velquarion::testing {

inline Timestamp day(std::int64_t year, std::uint32_t month, std::uint32_t d) {
  return *Timestamp::from_date(year, month, d);
}

// Rows of one series on consecutive steps from `start`, one per target; covariates per row when
// given (missing entries give rows without covariates).
inline std::vector<ForecastRow> series_rows(const std::string& id, const std::vector<double>& targets,
                                            Timestamp start = day(2024, 1, 1),
                                            ForecastFrequency frequency = ForecastFrequency::Daily,
                                            const std::vector<CovariateMap>& covariates = {}) {
  std::vector<ForecastRow> rows;
  for (std::size_t k = 0; k < targets.size(); ++k) {
    const Timestamp t = *start.plus_seconds(frequency_step_seconds(frequency) * static_cast<std::int64_t>(k));
    rows.push_back({id, t, targets[k], k < covariates.size() ? covariates[k] : CovariateMap{}});
  }
  return rows;
}

inline ForecastFrame frame_of(std::vector<std::vector<ForecastRow>> series,
                              ForecastFrequency frequency = ForecastFrequency::Daily) {
  std::vector<ForecastRow> rows;
  for (auto& s : series) rows.insert(rows.end(), s.begin(), s.end());
  auto frame = validate_forecast_frame(std::move(rows), frequency, {});
  if (!frame) throw std::runtime_error(frame.error().display());
  return *std::move(frame);
}

// A wavy series with a weekly pattern, distinct per `seed`.
inline std::vector<double> wave(std::size_t n, double seed) {
  std::vector<double> out;
  for (std::size_t k = 0; k < n; ++k) {
    const double t = static_cast<double>(k);
    out.push_back(10.0 + seed + 3.0 * std::sin(t * 0.9 + seed) + 0.05 * t + static_cast<double>(k % 7));
  }
  return out;
}

inline LagFeatureLayout layout_of(LagFeatureConfig config) { return ok(validate_lag_feature_config(std::move(config))); }

}  // namespace velquarion::testing
