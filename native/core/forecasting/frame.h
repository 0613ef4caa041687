// The forecast frame, input of every forecaster: rows of one or more series at a fixed frequency
// with optional covariates, and the frame's descriptive metadata. Holds the records, the row
// constructors, the read-only queries forecasters ask of a frame, grouping by series and the
// frame description. Frames are built and validated by frame_construction.h and never change
// afterwards; the queries stay in bounds on any frame, also an unvalidated one read from JSON.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/forecasting/frequency.h"
#include "core/forecasting/timestamp.h"
#include "json/value.h"

namespace velquarion {

// The series id of rows given without one.
inline constexpr std::string_view kSingleSeriesId = "__single__";

// Covariate values by name, in byte order of the names; not-a-number marks a missing value.
using CovariateMap = std::map<std::string, double>;

// Covariates known for future steps, by (series id, timestamp): the input of every forecaster's
// forecast with known future covariates.
using KnownFutureCovariates = std::map<std::pair<std::string, Timestamp>, CovariateMap>;

struct ForecastRow {
  std::string series_id;
  Timestamp timestamp;
  double target = 0.0;  // not-a-number when missing
  CovariateMap covariates;

  friend bool operator==(const ForecastRow&, const ForecastRow&) = default;
};

struct ForecastFrameMetadata {
  std::optional<std::string> timestamp_col;
  std::optional<std::string> target_col;
  std::optional<std::string> series_id_col;
  std::vector<std::string> static_covariates;
  std::vector<std::string> known_future_covariates;
  std::vector<std::string> historical_covariates;
  bool allow_irregular = false;
  bool allow_missing_targets = false;
  bool allow_missing_covariates = false;

  friend bool operator==(const ForecastFrameMetadata&, const ForecastFrameMetadata&) = default;
};

// A validated frame holds at least one row, sorted by series id (bytes) then timestamp, no two rows
// with the same pair, finite values unless the metadata allows missing ones, and (unless
// allow_irregular) one frequency step between consecutive rows of a series.
struct ForecastFrame {
  std::vector<ForecastRow> rows;
  ForecastFrequency frequency = ForecastFrequency::Daily;
  ForecastFrameMetadata metadata;

  friend bool operator==(const ForecastFrame&, const ForecastFrame&) = default;
};

// An empty series id becomes "__single__"; nothing else is checked.
ForecastRow new_forecast_row(std::string series_id, Timestamp timestamp, CovariateMap covariates, double target);
ForecastRow new_single_series_row(Timestamp timestamp, double target);

// One id per run of adjacent rows with equal ids, in row order (on a validated frame: each id once,
// ascending).
std::vector<std::string> series_ids_of_frame(const ForecastFrame& frame);
// Whether some series id differs from "__single__".
bool has_named_series(const ForecastFrame& frame);

// The rows whose series id equals `series_id` byte for byte, in row order.
std::vector<const ForecastRow*> collect_rows_for_series(std::span<const ForecastRow> rows, std::string_view series_id);
std::vector<const ForecastRow*> series_rows(const ForecastFrame& frame, std::string_view series_id);

// Copies of the rows grouped by series id (byte order), each list in input order.
std::map<std::string, std::vector<ForecastRow>> group_rows_by_series(std::span<const ForecastRow> rows);

ForecastFrameMetadata clone_forecast_frame_metadata(const ForecastFrameMetadata& metadata);

// The frame description: thirteen keys (the metadata, "frequency", "is_panel", "n_rows",
// "series_ids"), as a value and as pretty text, as the Python `metadata_json` returns it.
JsonValue forecast_frame_metadata_value(const ForecastFrame& frame);
std::string forecast_frame_metadata_json(const ForecastFrame& frame);

}  // namespace velquarion
