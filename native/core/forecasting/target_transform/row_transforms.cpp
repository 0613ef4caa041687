// The log1p row transform.
#include "core/forecasting/target_transform/row_transforms.h"

#include <cmath>

namespace velquarion {

// Rebuilds rows one at a time through new_forecast_row; the sign test has to come first because
// std::log1p is finite between -1 and 0, so a target of -0.5 would otherwise pass as about -0.693.
std::expected<ForecastRow, CoreError> log1p_transform_row_step(const ForecastRow& row) {
  if (row.target < 0.0) return std::unexpected(core_invalid("log1p target transform requires nonnegative targets"));
  return new_forecast_row(row.series_id, row.timestamp, row.covariates, std::log1p(row.target));
}

std::expected<std::vector<ForecastRow>, CoreError> build_log1p_transformed_row_list(std::span<const ForecastRow> rows) {
  std::vector<ForecastRow> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(VQ_TRY(log1p_transform_row_step(row)));
  return out;
}

}  // namespace velquarion
