// The design columns of the piecewise-linear seasonal forecaster: the day axis, changepoint
// placement, the column layout (counted with checked arithmetic and bounded), the per-column
// penalties and signs, covariate lookup, the per-row floor and cap, regressor standardisation, the
// trend and the design row itself. The fit, the solver and every prediction path build their rows
// here, so a coefficient vector means the same everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "core/forecasting/frame.h"
#include "core/forecasting/piecewise/config.h"

namespace velquarion {

// The widest design the solver takes: p × p matrices are allocated per solve.
inline constexpr std::size_t kPiecewiseMaxColumns = 4096;

struct PiecewiseLinearRegressorStats {
  double mean = 0.0;
  double scale = 1.0;
  bool standardized = false;
  friend bool operator==(const PiecewiseLinearRegressorStats&, const PiecewiseLinearRegressorStats&) = default;
};
using PiecewiseRegressorStatsMap = std::map<std::string, PiecewiseLinearRegressorStats>;

// Whole seconds from `start` to `t` (truncated toward zero) / 86400.
double piecewise_elapsed_days(const Timestamp& start, const Timestamp& t);
std::vector<double> elapsed_days(std::span<const ForecastRow> rows);
std::expected<std::vector<double>, CoreError> explicit_changepoint_days(const std::vector<Timestamp>& timestamps,
                                                                         const Timestamp& first, const Timestamp& last,
                                                                         std::string_view series_id);
std::vector<double> auto_changepoint_days(std::span<const double> elapsed, const PiecewiseLinearSeasonalConfig& config);

struct PiecewiseEventColumn {
  std::string name;
  std::int64_t offset = 0;
  friend bool operator==(const PiecewiseEventColumn&, const PiecewiseEventColumn&) = default;
};

// The column layout of one configuration and changepoint count: group offsets, each event
// occurrence's first column, and the penalty and sign of every column.
struct PiecewiseDesignLayout {
  std::size_t changepoint_count = 0;
  std::size_t columns = 0;           // p
  std::size_t fourier_begin = 0;     // yearly, weekly, daily, then custom pairs
  std::size_t event_begin = 0;
  std::size_t regressor_begin = 0;
  std::vector<PiecewiseEventColumn> event_columns;
  // Column of (name, lower_window) for every configured event, in configured order.
  std::vector<std::size_t> event_first_column;
  std::vector<double> penalties;     // one per column; the intercept's is 0
  std::vector<std::int8_t> signs;    // one per column; nonzero only on constrained regressors
};

// Refuses more than kPiecewiseMaxColumns columns (counted in 64 bits with overflow checks) before
// anything is sized by the count.
std::expected<PiecewiseDesignLayout, CoreError> piecewise_design_layout(const PiecewiseLinearSeasonalConfig& config,
                                                                       std::size_t changepoint_count);
std::expected<std::size_t, CoreError> piecewise_feature_count(const PiecewiseLinearSeasonalConfig& config,
                                                              std::size_t changepoint_count);
// The distinct (name, offset) pairs, by name then offset; windows are walked in 64 bits. The caller
// bounds the count first (piecewise_design_layout).
std::vector<PiecewiseEventColumn> piecewise_event_columns(const std::vector<PiecewiseLinearEvent>& events);

// Where a named covariate's value comes from: a history row's covariates, or the configured future
// values at a 1-based forecast step.
struct PiecewiseValueSource {
  const CovariateMap* covariates = nullptr;
  std::optional<std::uint64_t> step;
  static PiecewiseValueSource history(const CovariateMap& covariates) { return {&covariates, std::nullopt}; }
  static PiecewiseValueSource future(std::optional<std::uint64_t> step) { return {nullptr, step}; }
};

std::expected<double, CoreError> piecewise_regressor_value(std::string_view name, std::string_view kind,
                                                           std::string_view series_id, const PiecewiseValueSource& source,
                                                           const PiecewiseLinearSeasonalConfig& config);

struct PiecewiseCapFloor {
  double floor = 0.0;
  std::optional<double> cap;
};
std::expected<PiecewiseCapFloor, CoreError> piecewise_row_cap_floor(const PiecewiseValueSource& source,
                                                                    std::string_view series_id,
                                                                    const PiecewiseLinearSeasonalConfig& config);

std::expected<PiecewiseRegressorStatsMap, CoreError> piecewise_regressor_stats(std::span<const ForecastRow> rows,
                                                                               const PiecewiseLinearSeasonalConfig& config);

// 1 / (1 + e^-x) without overflow on either side.
double piecewise_sigmoid(double x);
// The trend's linear predictor from tau (intercept, slope, one delta per changepoint; missing
// entries count as 0): tau_0 under flat growth.
double piecewise_trend_eta(std::span<const double> tau, double t, std::span<const double> changepoints,
                           PiecewiseGrowth growth);
// The trend on the data scale (logistic: floor + (cap - floor) σ(eta)).
double piecewise_trend_value(std::span<const double> tau, double t, std::span<const double> changepoints,
                             const PiecewiseLinearSeasonalConfig& config, const PiecewiseCapFloor& bounds);
// The multiplier of multiplicative terms: 1 under an additive component_mode, else max(|trend|, 1e-9).
double piecewise_trend_scale(std::span<const double> tau, double t, std::span<const double> changepoints,
                             const PiecewiseLinearSeasonalConfig& config, const PiecewiseCapFloor& bounds);

// Calendar day number (days since 1970-01-01) of a timestamp's date.
std::int64_t piecewise_calendar_day(const Timestamp& t);

// Zero-fills `row` (length layout.columns) and writes the columns in layout order.
std::expected<void, CoreError> piecewise_design_row(double t, std::int64_t row_day, std::string_view series_id,
                                                    const PiecewiseValueSource& source,
                                                    std::span<const double> changepoints,
                                                    const PiecewiseLinearSeasonalConfig& config,
                                                    const PiecewiseDesignLayout& layout,
                                                    const PiecewiseRegressorStatsMap& stats, double trend_scale,
                                                    std::span<double> row);

}  // namespace velquarion
