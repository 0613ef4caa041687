// Small daily frames for the forecast evaluation tests: series given by the day numbers they
// cover, counted from 2024-01-01, each row's target its day number.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/forecasting/frame_construction.h"

namespace velquarion::testing {

inline Timestamp day(std::int64_t offset) { return Timestamp::from_date(2024, 1, 1).value().plus_seconds(offset * 86400).value(); }

inline ForecastFrame daily_panel(const std::vector<std::pair<std::string, std::vector<int>>>& series,
                                 ForecastFrameMetadata metadata = {}) {
  std::vector<ForecastRow> rows;
  for (const auto& [id, days] : series) {
    for (int d : days) rows.push_back(new_forecast_row(id, day(d), {}, static_cast<double>(d)));
  }
  return validate_forecast_frame(std::move(rows), ForecastFrequency::Daily, std::move(metadata)).value();
}

inline std::vector<int> day_range(int first, int count) {
  std::vector<int> days;
  for (int d = first; d < first + count; ++d) days.push_back(d);
  return days;
}

}  // namespace velquarion::testing
