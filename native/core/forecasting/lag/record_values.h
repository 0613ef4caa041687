// The in-memory JSON values of the machine-learning forecasters' settings records, written into
// their metadata and never read back: the lag-feature settings (under "lag_config"), each calendar
// feature inside them, and the local standard scaler's per-series mean and scale. The booster's
// loss value is `loss_config_to_json_value` of core/booster/settings_json.h.
#pragma once

#include "core/forecasting/lag/feature_config.h"
#include "json/value.h"

namespace velquarion {

// The variant name as a string; ElapsedPhase as {"ElapsedPhase": period}.
JsonValue calendar_feature_to_json_value(const CalendarFeature& feature);

// The 13 fields under their names (an object, so written in ascending key order); a non-finite
// indicator value is null.
JsonValue lag_feature_config_to_json_value(const LagFeatureConfig& config);

// The local standard scaler's statistics of one series.
struct LocalScaleStats {
  double mean = 0.0;
  double scale = 1.0;

  friend bool operator==(const LocalScaleStats&, const LocalScaleStats&) = default;
};

// {"mean": …, "scale": …}, a non-finite number as null.
JsonValue scale_stats_to_json_value(const LocalScaleStats& stats);

}  // namespace velquarion
