// The posterior samples and predictive quantile reports of the piecewise-linear seasonal
// forecaster, as compact JSON text: per series and step from the series' last training timestamp,
// n sample records or one quantile record per level, with keys in byte order. Every draw is a
// pure function of the seed, series id, step and draw index, so the texts do not depend on the
// thread count. Used by the Python class's samples_json and quantiles_json.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/errors.h"
#include "core/forecasting/piecewise/forecaster.h"

namespace velquarion {

// The horizon is checked before the fitted state; uncertainty_samples 0 gives no records.
std::expected<std::string, CoreError> piecewise_samples_json_text(const PiecewiseLinearSeasonalForecaster& forecaster,
                                                                  std::uint64_t horizon);
// Without levels the configured quantile_levels apply; they keep their given order.
std::expected<std::string, CoreError> piecewise_quantiles_json_text(const PiecewiseLinearSeasonalForecaster& forecaster,
                                                                    std::uint64_t horizon,
                                                                    const std::optional<std::vector<double>>& levels);

}  // namespace velquarion
