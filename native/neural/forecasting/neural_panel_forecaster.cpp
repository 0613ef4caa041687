// The unfitted forecaster, the trend at a position, the feature weight of a feature_spec and the AR
// input of a row.
#include "neural/forecasting/neural_panel_forecaster.h"

#include <algorithm>
#include <limits>

namespace velquarion {

NeuralResult<NeuralPanelForecaster> neural_panel_new(NeuralPanelConfig config) {
  // Validation comes before the move because it may rewrite the configuration, and the forecaster
  // has to hold the rewritten form. Scaler and frequency stay empty, so is_fitted() is false.
  VQ_TRY_VOID(neural_panel_config_validate(config));
  NeuralPanelForecaster forecaster;
  forecaster.config = std::move(config);
  return forecaster;
}

double neural_panel_trend_value(const NeuralPanelForecaster& forecaster, const std::string& series_id,
                                std::uint64_t position) {
  const auto local = forecaster.local_trend_coefficients.find(series_id);
  const std::vector<double>* local_list =
      local == forecaster.local_trend_coefficients.end() ? nullptr : &local->second;
  const std::vector<double>& global = forecaster.global_trend_coefficients;
  // Without a trend only the intercepts count and `position` has no effect. The stored global
  // level stands in when there are no global coefficients.
  if (forecaster.config.trend == NeuralPanelTrendMode::Off) {
    double value = global.empty() ? forecaster.global_level : global[0];
    if (forecaster.config.trend_mode != NeuralPanelGlobalLocalMode::Global && local_list != nullptr &&
        !local_list->empty()) {
      value += (*local_list)[0];
    }
    return value;
  }
  const auto length = forecaster.series_lengths.find(series_id);
  const std::uint64_t l = length == forecaster.series_lengths.end() ? 0 : length->second;
  // Time is scaled by the series' own length, so its last training row is at t = 1 and forecasts
  // lie beyond: length 101 and position 110 give t = 1.1. A series of one row, or an unknown one,
  // stays at t = 0.
  const double t = l > 1 ? static_cast<double>(position) / static_cast<double>(l - 1) : 0.0;
  const std::size_t local_size = local_list == nullptr ? 0 : local_list->size();
  // The longer list decides, but never beyond intercept, slope and one term per changepoint, which
  // keeps the index i − 2 below inside trend_changepoints.
  const std::size_t terms = std::min(std::max(global.size(), local_size), forecaster.trend_changepoints.size() + 2);
  double value = 0.0;
  for (std::size_t i = 0; i < terms; ++i) {
    double c = i < global.size() ? global[i] : 0.0;
    // trend_mode is not consulted here as it is above. Local coefficients add in whenever they are
    // stored, so a global mode relies on there being none, which check_fitted_state enforces for
    // saved states.
    if (i < local_size) c += (*local_list)[i];
    // Each changepoint term is zero until t passes it and then grows linearly. For a changepoint
    // at 0.4, t = 0.3 gives 0 and t = 1.1 gives 0.7.
    const double basis = i == 0 ? 1.0 : i == 1 ? t : std::max(t - forecaster.trend_changepoints[i - 2], 0.0);
    value += c * basis;
  }
  return value;
}

std::uint64_t neural_panel_row_position(const NeuralPanelForecaster& forecaster, const std::string& series_id,
                                        std::int64_t from_end) {
  const auto length = forecaster.series_lengths.find(series_id);
  // An unknown or empty series counts as having its last row at 0, which also avoids wrapping 0 −
  // 1.
  const std::uint64_t last = length == forecaster.series_lengths.end() || length->second == 0 ? 0 : length->second - 1;
  if (from_end >= 0) {
    const auto back = static_cast<std::uint64_t>(from_end);
    // With five rows, 2 from the end is position 2, while 9 from the end stops at 0.
    return back > last ? 0 : last - back;
  }
  // Negates in two steps because the smallest int64 has no positive counterpart: −3 becomes 2 + 1
  // = 3.
  const std::uint64_t ahead = static_cast<std::uint64_t>(-(from_end + 1)) + 1;
  return ahead > std::numeric_limits<std::uint64_t>::max() - last ? std::numeric_limits<std::uint64_t>::max()
                                                                  : last + ahead;
}

double neural_panel_feature_weight(const NeuralPanelForecaster& forecaster, const std::string& series_id,
                                   std::size_t feature_spec) {
  // `feature_spec` must be a valid index into future_feature_specs; it is not checked here.
  const FutureFeatureSpec& definition = forecaster.future_feature_specs[feature_spec];
  double global = 0.0;
  // The named map is consulted only when the positional list is too short to hold the index.
  if (feature_spec < forecaster.feature_weight_values.size()) {
    global = forecaster.feature_weight_values[feature_spec];
  } else if (auto it = forecaster.feature_weights.find(definition.name); it != forecaster.feature_weights.end()) {
    global = it->second;
  }
  // Resolved independently of the global weight, so one may come by position and the other by
  // name.
  double local = 0.0;
  const auto by_position = forecaster.local_feature_weight_values.find(series_id);
  if (by_position != forecaster.local_feature_weight_values.end() && feature_spec < by_position->second.size()) {
    local = by_position->second[feature_spec];
  } else if (auto series = forecaster.local_feature_weights.find(series_id);
             series != forecaster.local_feature_weights.end()) {
    if (auto it = series->second.find(definition.name); it != series->second.end()) local = it->second;
  }
  switch (definition.global_local_mode) {
    case NeuralPanelGlobalLocalMode::Global:
      return global;
    case NeuralPanelGlobalLocalMode::Local:
      return local;
    case NeuralPanelGlobalLocalMode::Glocal:
      return global + local;
  }
  return global;
}

double neural_panel_ar_input_value(const NeuralPanelForecaster& forecaster, const std::string& series_id, double z,
                                   double trend) {
  const auto statics = forecaster.static_future_covariates.find(series_id);
  if (statics == forecaster.static_future_covariates.end()) return z - trend;
  double additive = 0.0, multiplicative = 0.0;
  for (std::size_t k = 0; k < forecaster.future_feature_specs.size(); ++k) {
    const FutureFeatureSpec& feature = forecaster.future_feature_specs[k];
    // Seasonal and event features are passed over even if a static covariate shares their name.
    if (feature.kind != FutureFeatureSpec::Kind::Regressor) continue;
    const auto value = statics->second.find(feature.name);
    if (value == statics->second.end()) continue;
    const double v = value->second * neural_panel_feature_weight(forecaster, series_id, k);
    (feature.component_mode == NeuralPanelComponentMode::Multiplicative ? multiplicative : additive) += v;
  }
  // Undoes the forecast's own composition: z = 3, trend 2, additive 0.5 and multiplicative 0.1
  // leave 3 − 2 − 0.5 − 0.2 = 0.3 for the network.
  return z - trend - additive - multiplicative * trend;
}

}  // namespace velquarion
