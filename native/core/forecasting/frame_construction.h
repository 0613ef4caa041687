// Building forecast frames: the conversion of caller rows (timestamps as text), the merge of rows
// that share a series and a timestamp under sample weights, and `validate_forecast_frame`, the
// one check every frame of the system passes (from caller input or derived from another frame).
// The checks stop at the first failure in a fixed order: empty frame, covariate name lists, row
// values in input order, duplicates, spacing.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/errors.h"
#include "core/forecasting/frame.h"

namespace velquarion {

// A caller's row: the timestamp still as text, an empty series id for a single series.
struct ForecastInputRow {
  std::string series_id;
  std::string timestamp;
  double target = 0.0;
};

struct ForecastInputRowWithCovariates {
  std::string series_id;
  std::string timestamp;
  double target = 0.0;
  CovariateMap covariates;
};

// Converts in input order (timestamps by parse_forecast_timestamp); the first failure in input
// order is returned.
std::expected<std::vector<ForecastRow>, CoreError> try_collect_forecast_rows(std::vector<ForecastInputRow> rows);
std::expected<std::vector<ForecastRow>, CoreError> try_collect_forecast_rows(
    std::vector<ForecastInputRowWithCovariates> rows);

// Each series' consecutive rows (sorted) lie exactly one step of `frequency` apart, as a frame
// without allow_irregular has them; the first pair that does not is reported.
std::expected<void, CoreError> check_forecast_row_spacing(std::span<const ForecastRow> rows, ForecastFrequency frequency);

std::expected<ForecastFrame, CoreError> validate_forecast_frame(std::vector<ForecastRow> rows,
                                                                ForecastFrequency frequency,
                                                                ForecastFrameMetadata metadata);

std::expected<ForecastFrame, CoreError> forecast_frame_from_rows(std::vector<ForecastInputRow> rows,
                                                                 ForecastFrequency frequency,
                                                                 ForecastFrameMetadata metadata);
std::expected<ForecastFrame, CoreError> forecast_frame_from_rows_and_covariates(
    std::vector<ForecastInputRowWithCovariates> rows, ForecastFrequency frequency, ForecastFrameMetadata metadata);

// Rows sharing (series id, timestamp) become one row: the weighted mean target, each covariate's
// weighted sum over the group's total weight, and under `sample_weight_col` (when the rows carry
// that covariate) the total weight itself.
std::expected<ForecastFrame, CoreError> forecast_frame_from_rows_with_sample_weights(
    std::vector<ForecastInputRowWithCovariates> rows, std::span<const double> sample_weights,
    const std::optional<std::string>& sample_weight_col, ForecastFrequency frequency, ForecastFrameMetadata metadata);

}  // namespace velquarion
