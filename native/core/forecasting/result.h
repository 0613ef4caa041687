// The forecast result every forecaster returns: point predictions, prediction intervals and detail
// rows that explain a point forecast, and the three constructors that check the rows, bring them
// into canonical order and refuse duplicates. A row belongs to a prediction when series id,
// timestamp, horizon and model are equal field by field.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "common/memory.h"
#include "core/forecasting/timestamp.h"
#include "json/value.h"

namespace velquarion {

struct ForecastPrediction {
  std::string series_id;
  Timestamp timestamp;
  std::uint64_t horizon = 1;  // frequency steps after the origin, from 1
  std::string model;
  double mean = 0.0;

  friend bool operator==(const ForecastPrediction&, const ForecastPrediction&) = default;
};

struct ForecastIntervalPrediction {
  std::string series_id;
  Timestamp timestamp;
  std::uint64_t horizon = 1;
  std::string model;
  double level = 0.0;  // nominal coverage in (0, 1)
  double lower = 0.0;
  double upper = 0.0;

  friend bool operator==(const ForecastIntervalPrediction&, const ForecastIntervalPrediction&) = default;
};

struct ForecastPredictionDetail {
  std::string series_id;
  Timestamp timestamp;
  std::uint64_t horizon = 1;
  std::string model;
  std::optional<double> base_mean;
  std::optional<double> spatial_correction;
  std::optional<double> kriging_variance;
  std::vector<std::string> selected_neighbors;
  std::optional<JsonValue> component_decomposition;
  std::optional<JsonValue> metadata;

  friend bool operator==(const ForecastPredictionDetail&, const ForecastPredictionDetail&) = default;
};

// Built by the constructors below: at least one prediction, every interval and detail owned by a
// prediction, finite values, and the lists ascending by (series id, timestamp, horizon, model),
// intervals then by level.
struct ForecastResult {
  std::vector<ForecastPrediction> predictions;
  std::vector<ForecastIntervalPrediction> intervals;
  std::vector<ForecastPredictionDetail> details;

  friend bool operator==(const ForecastResult&, const ForecastResult&) = default;
};

// The identity of a row, viewing its fields; ordered as the canonical order (texts byte by byte,
// a prefix first).
struct ForecastRowKey {
  std::string_view series_id;
  Timestamp timestamp;
  std::uint64_t horizon = 0;
  std::string_view model;

  friend auto operator<=>(const ForecastRowKey&, const ForecastRowKey&) = default;
  friend bool operator==(const ForecastRowKey&, const ForecastRowKey&) = default;
};
template <class Row>
ForecastRowKey forecast_row_key(const Row& row) {
  return {row.series_id, row.timestamp, row.horizon, row.model};
}

// Whether interval `a` comes strictly before `b`: by key, then level (finite levels only).
bool forecast_interval_row_less(const ForecastIntervalPrediction& a, const ForecastIntervalPrediction& b);

// The timestamp text of result rows and documents: the record form.
inline std::string format_forecast_timestamp(const Timestamp& timestamp) { return format_record_timestamp(timestamp); }

// The bytes a result of `predictions` rows, `intervals` interval rows and `details` detail rows
// takes while it is built and assembled: each record, its sorted copy, its sort keys, its place in
// the index of row keys and, when its texts (of up to `text_bytes` bytes) are too long to be kept
// inline, their allocations. Every forecaster adds what else it builds and checks the total
// before building a row.
ByteEstimate forecast_result_bytes(unsigned __int128 predictions, unsigned __int128 intervals,
                                   unsigned __int128 details, std::size_t text_bytes);

std::expected<ForecastResult, CoreError> forecast_result_from_predictions(std::vector<ForecastPrediction> predictions);
std::expected<ForecastResult, CoreError> forecast_result_attach_intervals(
    std::vector<ForecastPrediction> predictions, std::vector<ForecastIntervalPrediction> intervals);
std::expected<ForecastResult, CoreError> forecast_result_details(std::vector<ForecastPrediction> predictions,
                                                                 std::vector<ForecastIntervalPrediction> intervals,
                                                                 std::vector<ForecastPredictionDetail> details);

}  // namespace velquarion
