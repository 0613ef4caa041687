// Small booster settings, lag settings and panels shared by the tests of the horizon forecasters
// (direct, rectified-recursive, lag-plus) and the target-transform wrappers.
#pragma once

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/booster/training_config.h"
#include "core/forecasting/lag/feature_config.h"
#include "json/value.h"
#include "lag_fixtures.h"

namespace velquarion::testing {

inline TrainingConfig small_booster() {
  TrainingConfig c = default_training_config();
  c.n_estimators = 12;
  c.learning_rate = 0.2;
  c.max_depth = 3;
  c.min_samples_leaf = 2;
  return c;
}

inline LagFeatureConfig lag_features(std::vector<std::uint64_t> lags) {
  LagFeatureConfig c;
  c.lags = std::move(lags);
  return c;
}

inline LagFeatureConfig calendar_only() {
  LagFeatureConfig c;
  c.calendar_features = {CalendarFeature::of(CalendarFeature::Kind::DayOfWeek)};
  return c;
}

// The member names of a JSON object, in written order.
inline std::vector<std::string> keys_of(const JsonValue& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.as_object()) keys.push_back(key);
  return keys;
}

// `count` wavy series "s0", "s1", ... of `length` daily rows each.
inline ForecastFrame wave_panel(std::size_t count, std::size_t length) {
  std::vector<std::vector<ForecastRow>> series;
  for (std::size_t s = 0; s < count; ++s) {
    series.push_back(series_rows(fmt::format("s{}", s), wave(length, static_cast<double>(s))));
  }
  return frame_of(std::move(series));
}

}  // namespace velquarion::testing
