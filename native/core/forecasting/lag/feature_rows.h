// The rows of 64-bit features every boosted forecaster trains and predicts on: all training rows
// of a frame at once, and the single row of the next step of one series. A training row at
// position l of its series reads only the targets before it; the next-step row of a history of a
// rows has the same columns and formulas with elapsed index a. Used by the lag forecaster's fit and
// recursion, and by the horizon-row builders of the direct forecasters.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "core/forecasting/frame.h"
#include "core/forecasting/lag/feature_config.h"

namespace velquarion {

using SeriesHistories = std::map<std::string, std::vector<ForecastRow>>;

// One training row, as a copy (the rows themselves are stored flat in LagTrainingRows).
struct LagTrainingRow {
  std::string series_id;
  Timestamp timestamp;
  double target = 0.0;
  std::vector<double> features;
};

// The training rows of a frame: series in ascending id order, rows of a series in frame order.
// Per row its series (an index into `series_ids`), its position l in that series, timestamp and
// target; the features row-major, `columns` per row.
struct LagTrainingRows {
  std::vector<std::string> series_ids;  // every series of the frame
  std::size_t columns = 0;
  std::vector<std::size_t> series;
  std::vector<std::size_t> positions;
  std::vector<Timestamp> timestamps;
  std::vector<double> targets;
  std::vector<double> features;

  std::size_t size() const { return targets.size(); }
  std::span<const double> features_of(std::size_t row) const {
    return std::span<const double>(features).subspan(row * columns, columns);
  }
  LagTrainingRow row(std::size_t row) const;
  // Keeps the rows whose flag is set, in order, moving features in place.
  void retain(const std::vector<unsigned char>& keep);
};

// Rows with fewer earlier rows than the layout's required history are left out silently. Series
// are built in parallel; the failure reported is that of the first failing series in id order.
Result<LagTrainingRows, CoreError> build_lag_feature_rows(const LagFeatureLayout& layout, const ForecastFrame& frame);
Result<LagTrainingRows, CoreError> build_lag_feature_rows(const LagFeatureLayout& layout,
                                                          const SeriesHistories& histories);

// The failure of a next-step row. `history_too_short` marks "series {} does not have enough prior
// history for lag features", the one failure the horizon-row builders skip.
struct NextStepRowError {
  CoreError error;
  bool history_too_short = false;

  operator CoreError() const { return error; }  // NOLINT: propagates as a plain CoreError
  const std::string& message() const { return error.message(); }
  std::string display() const { return error.display(); }
};

// Checks the history (not empty, this series only, strictly increasing timestamps), keeps the rows
// before `step`, and builds their next-step row. `known` holds the step's own covariates when
// they are known; otherwise the last usable row's are read. Never falls back further.
Result<std::vector<double>, NextStepRowError> validate_series_history(const LagFeatureLayout& layout,
                                                                      std::string_view series_id,
                                                                      std::span<const ForecastRow> history,
                                                                      const Timestamp& step,
                                                                      const CovariateMap* known);

// The next-step row of a checked usable history into `out` (resized to the column count): false
// when the history is too short for a target feature.
Result<bool, CoreError> build_lag_feature_row(const LagFeatureLayout& layout, std::string_view series_id,
                                              std::span<const ForecastRow> usable, const Timestamp& step,
                                              const CovariateMap* known, std::vector<double>& out);
// The same from the usable targets and the covariates of the last usable row (null when there is
// none), for callers that keep the targets of a growing history apart.
Result<bool, CoreError> build_lag_feature_row(const LagFeatureLayout& layout, std::string_view series_id,
                                              std::span<const double> targets,
                                              const CovariateMap* last_row_covariates, const Timestamp& step,
                                              const CovariateMap* known, std::vector<double>& out);

}  // namespace velquarion
