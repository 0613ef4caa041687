// NeuralPanelForecaster: the configuration it was created with and everything a fit learns, its
// unfitted form, and the two rules the fit, forecasting and the reports share over the state: the
// trend of a series at a position and the feature weight of a feature_spec by its global/local mode.
// Trend, weights, network outputs and residual offsets are in the scaler's standardised units.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/forecasting/frame.h"
#include "core/forecasting/frequency.h"
#include "neural/forecasting/neural_panel_config.h"
#include "neural/forecasting/neural_panel_linear.h"
#include "neural/forecasting/neural_panel_network.h"

namespace velquarion {

struct NeuralPanelForecaster {
  NeuralPanelConfig config;
  std::optional<StandardScaler> scaler;
  std::optional<ForecastFrequency> frequency;
  std::map<std::string, ForecastRow> last_rows;
  std::map<std::string, std::vector<ForecastRow>> fitted_rows;
  std::vector<std::string> series_ids;
  double global_level = 0.0;
  double global_slope = 0.0;
  std::map<std::string, double> local_levels;
  std::map<std::string, double> local_slopes;
  std::map<std::string, std::uint64_t> series_lengths;
  std::vector<double> trend_changepoints;
  std::vector<double> global_trend_coefficients;
  std::map<std::string, std::vector<double>> local_trend_coefficients;
  std::map<std::string, std::vector<double>> target_tails;
  std::map<std::string, std::map<std::string, std::vector<double>>> lagged_covariate_tails;
  std::vector<double> ar_weights;
  std::map<std::string, double> covariate_weights;
  std::map<std::string, double> feature_weights;
  std::map<std::string, std::map<std::string, double>> local_feature_weights;
  std::optional<MlpState> ar_net;
  std::optional<MlpState> covar_net;
  std::vector<double> quantile_output_order;
  std::vector<double> quantile_residual_diffs;
  std::map<std::string, double> future_regressor_weights;
  std::vector<std::string> feature_schema;
  std::vector<FutureFeatureSpec> future_feature_specs;
  std::vector<double> feature_weight_values;
  std::map<std::string, std::vector<double>> local_feature_weight_values;
  std::map<std::string, CovariateMap> static_future_covariates;
  std::optional<std::string> train_cutoff;

  bool is_fitted() const { return frequency.has_value() && scaler.has_value(); }

  friend bool operator==(const NeuralPanelForecaster&, const NeuralPanelForecaster&) = default;
};

// Validates the configuration (quantiles made canonical) and returns the unfitted forecaster.
NeuralResult<NeuralPanelForecaster> neural_panel_new(NeuralPanelConfig config);

// The trend of series `series_id` at `position`, in standardised units; never fails.
double neural_panel_trend_value(const NeuralPanelForecaster& forecaster, const std::string& series_id,
                                std::uint64_t position);

// The trend position of a series' row counted from its end: `from_end` 0 is its last training row,
// a negative value a forecast step (−h for step h), n the row n before the last. Positions are row
// indices within the series, the scale the trend was fitted on, so a forecast continues the trend
// past the last row; never below 0 and saturating at the top.
std::uint64_t neural_panel_row_position(const NeuralPanelForecaster& forecaster, const std::string& series_id,
                                        std::int64_t from_end);

// The weight of feature_spec `feature_spec` (position in future_feature_specs) for a series: global, local or both
// by the feature_spec's mode, each by position first, else by name, else 0.
double neural_panel_feature_weight(const NeuralPanelForecaster& forecaster, const std::string& series_id,
                                   std::size_t feature_spec);

// The AR input of a training or tail row at trend `trend`, its standardised target `z`: what the
// trend and the series' static regressors leave. Those regressors are constant on every row, so
// their fitted effect is a level of the series; the AR targets leave it out, and inputs holding it
// would make the network learn to cancel it. Regressors that vary keep their effect in the inputs:
// a forecast has no values of them at the tail rows.
double neural_panel_ar_input_value(const NeuralPanelForecaster& forecaster, const std::string& series_id, double z,
                                   double trend);

}  // namespace velquarion
