// The training material of the neural panel forecaster: the known-future feature definitions a
// configuration implies, their values at training rows and at future timestamps, and the windows
// of n_lags + n_forecasts rows cut from every series of a frame. Every row's features are
// evaluated once per series; a window is a view (series, start) into those rows. Used by the fit,
// forecasting and the component reports.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "core/forecasting/frame.h"
#include "neural/forecasting/neural_panel_config.h"

namespace velquarion {

// One series' rows as the windows read them.
struct NeuralPanelSeriesRows {
  std::string series_id;
  std::vector<double> targets;   // raw, one per row
  std::vector<double> features;  // rows × feature_spec count, row-major; rows before `first_feature_row` are 0
  // Per lagged regressor (ascending name): its value on every row, not-a-number where missing
  // (no window reads a missing value).
  std::vector<std::vector<double>> lagged_columns;
  std::size_t first_sample = 0;  // index of the series' first sample in the design
  std::size_t sample_count = 0;
};

// One training window: rows start .. start + n_lags + n_forecasts − 1 of series `series`.
struct NeuralPanelSample {
  std::size_t series = 0;
  std::size_t start = 0;
};

struct NeuralPanelDesign {
  std::uint64_t n_lags = 0;
  std::uint64_t n_forecasts = 0;
  std::vector<NeuralPanelSample> samples;  // series in series_ids order, windows by ascending start
  std::vector<std::string> feature_schema;
  std::vector<FutureFeatureSpec> future_feature_specs;
  std::vector<std::string> series_ids;
  std::map<std::string, std::vector<double>> target_tails;  // last max(n_lags, 1) raw targets
  std::vector<NeuralPanelSeriesRows> series;                // in series_ids order
  std::vector<std::uint64_t> lag_counts;                    // per lagged regressor, ascending name

  std::size_t width() const { return n_lags + n_forecasts; }
  const std::string& series_id(const NeuralPanelSample& s) const { return series[s.series].series_id; }
  std::span<const double> lags(const NeuralPanelSample& s) const {
    return std::span(series[s.series].targets).subspan(s.start, n_lags);
  }
  std::span<const double> targets(const NeuralPanelSample& s) const {
    return std::span(series[s.series].targets).subspan(s.start + n_lags, n_forecasts);
  }
  // The feature values of window row `position` (0 .. width − 1), in feature_spec order.
  std::span<const double> feature_row(const NeuralPanelSample& s, std::size_t position) const {
    const std::size_t specs = future_feature_specs.size();
    return std::span(series[s.series].features).subspan((s.start + position) * specs, specs);
  }
  // Regressor r's values on the lag_counts[r] rows just before the first forecast row.
  std::span<const double> lagged_covariate(const NeuralPanelSample& s, std::size_t r) const {
    const std::size_t end = s.start + n_lags;
    return std::span(series[s.series].lagged_columns[r]).subspan(end - lag_counts[r], lag_counts[r]);
  }
};

// The specs in their fixed order: built-in seasonalities (daily, weekly, yearly), custom
// seasonalities, events, future regressors.
std::vector<FutureFeatureSpec> neural_panel_feature_specs(const NeuralPanelConfig& config);

// Validates a copy of the configuration, then builds every series' windows. A lagged regressor with
// more lags than n_lags skips the windows that would read before the series' first row.
NeuralResult<NeuralPanelDesign> neural_panel_design_features(const ForecastFrame& frame, const NeuralPanelConfig& config);

// (position, period) in hours.
std::pair<double, double> seasonal_phase(const SeasonalityBasis& basis, const Timestamp& timestamp);

using CustomConditions = std::map<std::string, std::optional<std::string>>;

// The term, unconditional or multiplied by its condition covariate (first map, then second); a
// not-a-number covariate counts as missing.
Result<double, CoreError> apply_seasonality_condition(const std::string& spec_name,
                                                      const std::optional<std::string>& condition_name, double term,
                                                      const CovariateMap& first, const CovariateMap* second,
                                                      const CustomConditions& conditions);

// The value of a feature_spec at a training row; a not-a-number covariate counts as missing.
Result<double, CoreError> future_feature_value(const FutureFeatureSpec& feature_spec, const ForecastRow& row,
                                               const NeuralPanelConfig& config);

// The value of a feature_spec at a future timestamp, from the step's known covariates, else the series'
// static ones.
Result<double, CoreError> future_feature_value_at(const FutureFeatureSpec& feature_spec, const Timestamp& timestamp,
                                                  const CovariateMap* known, const CovariateMap* static_covariates,
                                                  const CustomConditions& conditions);

// `series_rows` for every id of `series_ids` in one pass over the frame.
std::vector<std::vector<const ForecastRow*>> neural_panel_series_rows(const ForecastFrame& frame,
                                                                      const std::vector<std::string>& series_ids);

// The covariate's value when the map holds it and it is not the missing marker.
std::optional<double> present_covariate(const CovariateMap* covariates, const std::string& name);

}  // namespace velquarion
