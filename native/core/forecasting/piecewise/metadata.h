// The metadata report of the piecewise-linear seasonal forecaster: the model name, every setting
// in readable form (enumerations as lower-case words, timestamps in whole seconds) and, once
// fitted, the root mean square of all training residuals. What `metadata()` and the Python
// class's `metadata_json` return; the spatial forecaster embeds it.
#pragma once

#include <string_view>

#include "core/forecasting/piecewise/forecaster.h"
#include "json/value.h"

namespace velquarion {

std::string_view piecewise_growth_word(PiecewiseGrowth growth);
std::string_view piecewise_mode_word(PiecewiseComponentMode mode);

// The root mean square over every residual of every fitted series (0 when there is none),
// summed series by series in id order.
double piecewise_residual_rmse(const FittedPiecewiseLinearSeasonalState& state);

// Never fails; an unfitted forecaster gives null residual_rmse.
JsonValue local_forecaster_metadata_piecewise_linear_seasonal(const PiecewiseLinearSeasonalForecaster& forecaster);

}  // namespace velquarion
