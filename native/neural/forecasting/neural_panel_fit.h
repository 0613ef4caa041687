// The fit of a neural panel forecaster: design, scaler, static covariates, the piecewise-linear
// trend (global, then per series), stored tails and rows, seeded values, global and local feature
// weights, ar_net, covar_net and the residual quantile offsets, in that fixed order. The new state
// is built apart and installed only when every stage succeeded and it holds no non-finite number,
// so a failed fit leaves the forecaster as it was.
#pragma once

#include "common/errors.h"
#include "core/forecasting/frame.h"
#include "neural/forecasting/neural_panel_forecaster.h"

namespace velquarion {

Result<void, CoreError> neural_panel_fit(NeuralPanelForecaster& forecaster, const ForecastFrame& frame);

// 1 when newer samples are not favoured or n ≤ 1, else the cosine ramp from 1 (i = 0) to 0 (i = n − 1).
double neural_panel_ramp(bool newer_sample_weight, std::size_t i, std::size_t n);

}  // namespace velquarion
