// The validation objective of the forecasters that compare forecasts on a holdout: its variants,
// their metric names (the names scores are recorded and gated under) and the parser of caller text.
// Used by the lag-plus forecaster and the automatic forecast selection.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "common/errors.h"

namespace velquarion {

enum class ForecastObjective : std::uint8_t { Rmse, Wape, RmseWape };

std::string_view forecast_objective_name(ForecastObjective objective);

// "rmse", "wape", and "rmse_wape" with its spellings "rmse+wape" and "rmse-wape", byte for byte.
std::expected<ForecastObjective, CoreError> parse_forecast_objective(std::string_view text);

}  // namespace velquarion
