// Row-level target transforms of a frame's rows: log1p of every target, refusing negative
// targets. The log1p wrapper and the spatial forecasters transform their training rows here;
// inverting the forecasts is the wrappers' business.
#pragma once

#include <expected>
#include <span>
#include <vector>

#include "common/errors.h"
#include "core/forecasting/frame.h"

namespace velquarion {

// ln(1 + y) of the target; a missing target stays missing and -0.0 stays -0.0 (the test is y < 0).
std::expected<ForecastRow, CoreError> log1p_transform_row_step(const ForecastRow& row);
// Every row in order, or the first row's failure.
std::expected<std::vector<ForecastRow>, CoreError> build_log1p_transformed_row_list(std::span<const ForecastRow> rows);

}  // namespace velquarion
