// The component reports of the piecewise-linear seasonal forecaster: every forecast step and every
// history row split into trend, changepoints, each seasonality, each event day and each extra
// regressor, with the trend adjustment and residual shock of the point forecast. Forecast records
// come from the point forecast itself, so their "prediction" is predict's mean bit for bit. Used
// by the Python class's components_json and history_components_json and by the spatial forecaster.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "core/forecasting/piecewise/forecaster.h"
#include "json/value.h"

namespace velquarion {

// Writes the sum of x_i β_i over the 2 × order columns from `first` (clipped at the row's end)
// under `name`; returns the next column.
std::size_t piecewise_seasonality_component(JsonValue& object, const std::string& name, std::span<const double> beta,
                                            std::span<const double> x, std::size_t first, std::uint64_t order);

// β and x must both have the layout's column count.
std::expected<JsonValue, CoreError> piecewise_component_decomposition(std::span<const double> beta,
                                                                      std::span<const double> x,
                                                                      const PiecewiseDesignLayout& layout,
                                                                      const PiecewiseLinearSeasonalConfig& config);
std::expected<JsonValue, CoreError> piecewise_component_decomposition(std::span<const double> beta,
                                                                      std::span<const double> x,
                                                                      std::size_t changepoint_count,
                                                                      const PiecewiseLinearSeasonalConfig& config);

// The record of one forecast step; `row` (layout.columns long) is scratch for the design row.
std::expected<JsonValue, CoreError> piecewise_component_row(const FittedPiecewiseLinearSeasonalSeries& series,
                                                           std::string_view series_id, const Timestamp& timestamp,
                                                           std::uint64_t step, double elapsed,
                                                           const PiecewiseLinearSeasonalConfig& config,
                                                           const PiecewiseDesignLayout& layout, std::span<double> row);

// Steps 1 .. horizon from `anchor`; the last step is dated before any record is built.
std::expected<std::vector<JsonValue>, CoreError> piecewise_forecast_component_rows(
    std::string_view series_id, const FittedPiecewiseLinearSeasonalSeries& series, const Timestamp& anchor,
    std::uint64_t horizon, const PiecewiseLinearSeasonalConfig& config, ForecastFrequency frequency);
std::expected<std::vector<JsonValue>, CoreError> piecewise_history_component_rows(
    std::string_view series_id, std::span<const ForecastRow* const> rows, const FittedPiecewiseLinearSeasonalState& state,
    const PiecewiseLinearSeasonalConfig& config);

// The horizon is checked before the fitted state.
std::expected<JsonValue, CoreError> piecewise_components_json(const PiecewiseLinearSeasonalForecaster& forecaster,
                                                              std::uint64_t horizon);
std::expected<std::string, CoreError> piecewise_components_json_text(const PiecewiseLinearSeasonalForecaster& forecaster,
                                                                     std::uint64_t horizon);
// Rows of the history frame when kept, else of the training frame.
std::expected<JsonValue, CoreError> piecewise_history_components_json(const PiecewiseLinearSeasonalForecaster& forecaster);
std::expected<std::string, CoreError> piecewise_history_components_json_text(
    const PiecewiseLinearSeasonalForecaster& forecaster);

}  // namespace velquarion
