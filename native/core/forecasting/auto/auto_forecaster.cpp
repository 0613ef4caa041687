// The settings check of the automatic forecaster.
#include "core/forecasting/auto/auto_forecaster.h"

#include <cmath>

namespace velquarion {

namespace {

// Both ends are accepted; NaN and infinities are not.
bool is_fraction(double value) { return std::isfinite(value) && value >= 0.0 && value <= 1.0; }

}  // namespace

Result<AutoForecaster, CoreError> validate_auto_forecast_config(AutoForecastConfig config) {
  if (config.season_length == 0) return std::unexpected(core_invalid("auto forecast season_length must be positive"));
  // An absent optional never equals 0, so leaving the window unset passes and only an explicit 0
  // is refused. The same holds for max_candidate_count below.
  if (config.validation_window == 0u) {
    return std::unexpected(core_invalid("auto forecast validation_window must be positive"));
  }
  if (config.validation_origin_count == 0) {
    return std::unexpected(core_invalid("auto forecast validation_origin_count must be positive"));
  }
  if (config.max_direct_horizon == 0) {
    return std::unexpected(core_invalid("auto forecast max_direct_horizon must be positive"));
  }
  if (!is_fraction(config.baseline_displacement_gain)) {
    return std::unexpected(core_invalid("auto forecast baseline_displacement_gain must be between 0 and 1"));
  }
  if (!is_fraction(config.hard_winner_relative_gain)) {
    return std::unexpected(core_invalid("auto forecast hard_winner_relative_gain must be between 0 and 1"));
  }
  // Each weight must be a fraction by itself before the order counts: 0.6 and 0.4 are both
  // fractions but fail as min and max, while equal weights pass.
  if (!is_fraction(config.min_blend_weight) || !is_fraction(config.max_blend_weight) ||
      config.min_blend_weight > config.max_blend_weight) {
    return std::unexpected(core_invalid("auto forecast blend weights must satisfy 0 <= min <= max <= 1"));
  }
  if (config.max_candidate_count == 0u) {
    return std::unexpected(core_invalid("auto forecast max_candidate_count must be positive"));
  }
  // The settings move into the forecaster unchanged, with the fitted state empty until a fit
  // succeeds.
  return AutoForecaster{std::move(config), std::nullopt};
}

}  // namespace velquarion
