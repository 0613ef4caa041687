// The automatic forecaster's prediction (every member's forecast weighted per series, per horizon
// or globally, summed, and clamped at 0 after non-negative training targets) and its metadata
// (the settings and, once fitted, the selection). Used by the Python automatic forecaster class
// and the backtester.
#pragma once

#include <cstdint>

#include "common/errors.h"
#include "core/forecasting/auto/auto_forecaster.h"
#include "core/forecasting/result.h"
#include "json/value.h"

namespace velquarion {

Result<ForecastResult, CoreError> auto_forecast_predict(const AutoForecaster& forecaster, std::uint64_t horizon);

// Eighteen keys; the nine fitted ones are null before the first fit.
JsonValue auto_forecast_metadata(const AutoForecaster& forecaster);

}  // namespace velquarion
