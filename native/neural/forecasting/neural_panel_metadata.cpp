// The neural panel metadata document, assembled key by key from the state; each value is a copy.
#include "neural/forecasting/neural_panel_metadata.h"

#include "json/json.h"
#include "json/value_builders.h"
#include "neural/forecasting/neural_panel_forecast.h"
#include "neural/forecasting/neural_panel_json.h"

namespace velquarion {
namespace {

// The variant name of a mode, as its JSON table spells it.
template <class E>
JsonValue mode_value(E mode) {
  // The search compares by value, so the order of the table's entries and the numeric values of
  // the modes don't matter. A mode added to an enum must also get an entry in its table, or it
  // ends in the fault below.
  for (const auto& variant : JsonEnum<E>::variants) {
    if (variant.value == mode) return JsonValue(variant.name);
  }
  // Reached only when no entry matched. The message prints the underlying number because there is
  // no name to print.
  fault("neural panel mode {} has no name", static_cast<int>(mode));
}

// An absent network becomes null instead of a missing key, so a reader finds ar_net and covar_net
// in the document either way.
JsonValue optional_mlp_value(const std::optional<MlpState>& network) {
  return network ? mlp_state_to_value(*network) : JsonValue(nullptr);
}

// Each key is set unconditionally, with no test of whether the forecaster was fitted. The set of
// keys therefore stays the same, and only the values differ.
JsonValue component_params(const NeuralPanelForecaster& f) {
  JsonValue params = JsonValue::object();
  params.set("global_level", json_value_from_f64(f.global_level));
  params.set("global_slope", json_value_from_f64(f.global_slope));
  params.set("local_levels", json_value_from_text_f64_map(f.local_levels));
  params.set("local_slopes", json_value_from_text_f64_map(f.local_slopes));
  params.set("series_lengths", json_value_from_text_u64_map(f.series_lengths));
  params.set("trend_changepoints", json_value_from_f64_slice(f.trend_changepoints));
  params.set("global_trend_coefficients", json_value_from_f64_slice(f.global_trend_coefficients));
  params.set("local_trend_coefficients", json_value_from_text_f64_list_map(f.local_trend_coefficients));
  params.set("target_tails", json_value_from_text_f64_list_map(f.target_tails));
  params.set("ar_weights", json_value_from_f64_slice(f.ar_weights));
  // From here some keys differ from the member they are read from: covariate_weights is published
  // as lagged_regressor_weights, and the two feature weight maps as nonstationary ones. Renaming a
  // member must leave the key alone, since readers look up the key.
  params.set("lagged_regressor_weights", json_value_from_text_f64_map(f.covariate_weights));
  params.set("nonstationary_feature_weights", json_value_from_text_f64_map(f.feature_weights));
  params.set("local_nonstationary_feature_weights", json_value_from_nested_text_f64_map(f.local_feature_weights));
  params.set("ar_net", optional_mlp_value(f.ar_net));
  params.set("covar_net", optional_mlp_value(f.covar_net));
  params.set("quantile_output_order", json_value_from_f64_slice(f.quantile_output_order));
  params.set("quantile_residual_diffs", json_value_from_f64_slice(f.quantile_residual_diffs));
  params.set("future_regressor_weights", json_value_from_text_f64_map(f.future_regressor_weights));
  return params;
}

}  // namespace

JsonValue neural_panel_config_to_value(const NeuralPanelConfig& c) {
  JsonValue future_regressors = JsonValue::object();
  // The map's values are enum modes, so each one goes through mode_value and the object is filled
  // by hand instead of by one of the map builders.
  for (const auto& [name, mode] : c.future_regressors) future_regressors.set(name, mode_value(mode));
  JsonValue out = JsonValue::object();
  out.set("n_lags", c.n_lags);
  out.set("n_forecasts", c.n_forecasts);
  out.set("quantiles", json_value_from_f64_slice(c.quantiles));
  out.set("trend", mode_value(c.trend));
  out.set("n_changepoints", c.n_changepoints);
  out.set("changepoints_range", json_value_from_f64(c.changepoints_range));
  out.set("daily_fourier_order", c.daily_fourier_order);
  out.set("weekly_fourier_order", c.weekly_fourier_order);
  out.set("yearly_fourier_order", c.yearly_fourier_order);
  out.set("custom_seasonalities", json_value_from_text_period_order_map(c.custom_seasonalities));
  out.set("custom_seasonality_conditions", json_value_from_text_optional_text_map(c.custom_seasonality_conditions));
  out.set("seasonality_mode", mode_value(c.seasonality_mode));
  out.set("events", json_value_from_text_i32_list_map(c.events));
  out.set("event_mode", mode_value(c.event_mode));
  // The local object isn't used again, so it is moved into the document instead of copied.
  out.set("future_regressors", std::move(future_regressors));
  out.set("lagged_regressors", json_value_from_text_u64_map(c.lagged_regressors));
  out.set("ar_layers", json_value_from_u64_list(c.ar_layers));
  out.set("lagged_reg_layers", json_value_from_u64_list(c.lagged_reg_layers));
  out.set("trend_mode", mode_value(c.trend_mode));
  out.set("seasonality_global_local", mode_value(c.seasonality_global_local));
  out.set("event_global_local", mode_value(c.event_global_local));
  out.set("regressor_global_local", mode_value(c.regressor_global_local));
  out.set("local_l2", json_value_from_f64(c.local_l2));
  out.set("seed", c.seed);
  out.set("loss", mode_value(c.loss));
  out.set("epochs", c.epochs);
  out.set("learning_rate", json_value_from_f64(c.learning_rate));
  out.set("weight_decay", json_value_from_f64(c.weight_decay));
  out.set("newer_sample_weight", c.newer_sample_weight);
  out.set("backend", backend_selection_to_value(c.backend));
  return out;
}

// Gives one row per output and one bias per output, following weights[o][k]. A layer from 3 inputs
// to 4 outputs is written as 4 rows of 3 numbers and 4 biases.
JsonValue dense_layer_to_value(const DenseLayer& layer) {
  JsonValue out = JsonValue::object();
  out.set("weights", json_value_from_f64_rows(layer.weights));
  out.set("biases", json_value_from_f64_slice(layer.biases));
  return out;
}

JsonValue mlp_state_to_value(const MlpState& network) {
  JsonValue::Array layers;
  layers.reserve(network.layers.size());
  // Layers keep their running order, input side first, so a reader can replay the network from the
  // array alone. With input width 3, one hidden layer of 4 and output width 1, the array has two
  // entries.
  for (const DenseLayer& layer : network.layers) layers.push_back(dense_layer_to_value(layer));
  JsonValue out = JsonValue::object();
  out.set("input_width", network.input_width);
  out.set("output_width", network.output_width);
  out.set("hidden_layers", json_value_from_u64_list(network.hidden_layers));
  out.set("layers", JsonValue(std::move(layers)));
  return out;
}

JsonValue backend_selection_to_value(const BackendSelection& selection) { return serialize_backend_selection(selection); }

// Quantiles, seed, changepoint count, lag count and lagged regressors appear both inside config
// and outside it. Both places read the same f.config, so they agree; a change to how one is
// written needs the same change in the other.
JsonValue neural_panel_metadata_json(const NeuralPanelForecaster& f) {
  const NeuralPanelConfig& config = f.config;
  JsonValue out = JsonValue::object();
  out.set("model", kNeuralPanelModelName);
  out.set("config", neural_panel_config_to_value(config));
  // Starts as null and turns into an object only when a scaler is present, so an unscaled
  // forecaster is told apart from one with centre 0 and scale 1.
  JsonValue normalization(nullptr);
  if (f.scaler) {
    normalization = JsonValue::object();
    normalization.set("center", json_value_from_f64(f.scaler->mean));
    normalization.set("scale", json_value_from_f64(f.scaler->scale));
  }
  out.set("normalization", std::move(normalization));
  out.set("component_params", component_params(f));
  out.set("quantiles", json_value_from_f64_slice(config.quantiles));
  out.set("series_id_map", json_value_from_text_list(f.series_ids));
  // This is the configured number of changepoints; their fitted values are under component_params
  // as trend_changepoints.
  out.set("changepoints", config.n_changepoints);
  out.set("feature_schema", json_value_from_text_list(f.feature_schema));
  out.set("static_future_covariates", json_value_from_nested_text_f64_map(f.static_future_covariates));
  JsonValue lag_config = JsonValue::object();
  lag_config.set("n_lags", config.n_lags);
  lag_config.set("lagged_regressors", json_value_from_text_u64_map(config.lagged_regressors));
  out.set("lag_config", std::move(lag_config));
  out.set("seed", config.seed);
  // Both branches are wrapped in JsonValue so that the conditional has one type, and the cut-off
  // is dereferenced only when it is set.
  out.set("train_cutoff", f.train_cutoff ? JsonValue(*f.train_cutoff) : JsonValue(nullptr));
  return out;
}

std::string neural_panel_metadata_text(const NeuralPanelForecaster& forecaster) {
  return write_json(neural_panel_metadata_json(forecaster), JsonStyle::Compact);
}

}  // namespace velquarion
