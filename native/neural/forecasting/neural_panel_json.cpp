// The neural panel state text: the variant forms of the feature definitions, the checks of a state
// read back or about to be written, and the two state operations.
#include "neural/forecasting/neural_panel_json.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include "neural/forecasting/neural_panel_design.h"

namespace velquarion {
namespace neural_panel_json {

// Only a custom basis carries its period into the text; for the three fixed kinds the period is
// dropped and comes back as 0.
Basis to_variant(const SeasonalityBasis& basis) {
  switch (basis.kind) {
    case SeasonalityBasis::Kind::Daily: return DailyBasis{};
    case SeasonalityBasis::Kind::Weekly: return WeeklyBasis{};
    case SeasonalityBasis::Kind::Yearly: return YearlyBasis{};
    case SeasonalityBasis::Kind::Custom: break;
  }
  return CustomBasis{basis.period};
}

SeasonalityBasis from_variant(const Basis& basis) {
  // The cases follow the order of the alternatives in Basis, so reordering that variant would
  // silently turn one kind into another.
  switch (basis.index()) {
    case 0: return {SeasonalityBasis::Kind::Daily, 0.0};
    case 1: return {SeasonalityBasis::Kind::Weekly, 0.0};
    case 2: return {SeasonalityBasis::Kind::Yearly, 0.0};
    default: return {SeasonalityBasis::Kind::Custom, std::get<CustomBasis>(basis).period};
  }
}

Feature to_variant(const FutureFeatureSpec& definition) {
  switch (definition.kind) {
    case FutureFeatureSpec::Kind::Seasonality:
      // The members are filled by position and must follow the declaration order of
      // SeasonalityFeature.
      return SeasonalityFeature{definition.name,           definition.basis,
                                definition.harmonic,       definition.is_cosine,
                                definition.component_mode, definition.global_local_mode,
                                definition.condition_name};
    case FutureFeatureSpec::Kind::Event:
      return EventFeature{definition.name, definition.component_mode, definition.global_local_mode};
    case FutureFeatureSpec::Kind::Regressor: break;
  }
  // Events and regressors keep just their name and the two modes; basis, harmonic, cosine flag and
  // condition are not carried over.
  return RegressorFeature{definition.name, definition.component_mode, definition.global_local_mode};
}

// Takes the feature as an rvalue so that its strings can be moved into the definition instead of
// copied.
FutureFeatureSpec from_variant(Feature&& feature) {
  FutureFeatureSpec definition;
  if (auto* s = std::get_if<SeasonalityFeature>(&feature)) {
    definition.kind = FutureFeatureSpec::Kind::Seasonality;
    definition.name = std::move(s->name);
    definition.basis = s->basis;
    definition.harmonic = s->harmonic;
    definition.is_cosine = s->is_cosine;
    definition.component_mode = s->component_mode;
    definition.global_local_mode = s->global_local_mode;
    definition.condition_name = std::move(s->condition_name);
    return definition;
  }
  std::visit(
      [&](auto& named) {
        // std::visit compiles this body for every alternative. Seasonality has already returned
        // above, so its instance is left empty.
        if constexpr (!std::is_same_v<std::decay_t<decltype(named)>, SeasonalityFeature>) {
          definition.name = std::move(named.name);
          definition.component_mode = named.component_mode;
          definition.global_local_mode = named.global_local_mode;
        }
      },
      feature);
  // Moving the name out does not change which alternative the variant holds, so the index is still
  // valid here. Event has to remain alternative 1.
  definition.kind = feature.index() == 1 ? FutureFeatureSpec::Kind::Event : FutureFeatureSpec::Kind::Regressor;
  return definition;
}

}  // namespace neural_panel_json

namespace {

// These traits let holds_non_finite choose a branch by container type at compile time: false in
// general, true in the partial specialisation for each container.
template <class T>
inline constexpr bool is_vector = false;
template <class T, class A>
inline constexpr bool is_vector<std::vector<T, A>> = true;
template <class T>
inline constexpr bool is_map = false;
template <class K, class V, class C, class A>
inline constexpr bool is_map<std::map<K, V, C, A>> = true;
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <class T>
inline constexpr bool is_pair = false;
template <class A, class B>
inline constexpr bool is_pair<std::pair<A, B>> = true;

// Whether a float the writer would turn into null stands anywhere in `value`; `path` then names the
// record fields leading to it ("fitted_rows.target").
template <class T>
bool holds_non_finite(const T& value, std::string& path) {
  if constexpr (std::is_floating_point_v<T>) {
    return !std::isfinite(value);
  } else if constexpr (std::is_same_v<T, SeasonalityBasis>) {
    // The period of a fixed kind is not written, so a non-finite one there does no harm and must
    // not block a save.
    return value.kind == SeasonalityBasis::Kind::Custom && !std::isfinite(value.period);
  } else if constexpr (std::is_same_v<T, FutureFeatureSpec>) {
    // A basis is written only for seasonality features, so for events and regressors it is not
    // looked at.
    if (value.kind != FutureFeatureSpec::Kind::Seasonality || !holds_non_finite(value.basis, path)) return false;
    // The basis check leaves `path` untouched, so the field name is set here for the enclosing
    // record to prefix.
    path = "basis";
    return true;
  } else if constexpr (is_vector<T>) {
    // Stops at the first hit. The path gets no element index, nor a key for the maps below, so a
    // message names the field but not the series or row.
    for (const auto& item : value) {
      if (holds_non_finite(item, path)) return true;
    }
    return false;
  } else if constexpr (is_map<T>) {
    // Only the mapped values are examined, not the keys.
    for (const auto& [key, item] : value) {
      if (holds_non_finite(item, path)) return true;
    }
    return false;
  } else if constexpr (is_optional<T>) {
    return value.has_value() && holds_non_finite(*value, path);
  } else if constexpr (is_pair<T>) {
    return holds_non_finite(value.first, path) || holds_non_finite(value.second, path);
  } else if constexpr (JsonDeclaredRecord<T>) {
    // The fold visits the declared fields in order and, once `found` is set, skips the rest. The
    // path grows from the inside out: the innermost record sets its field name, and each enclosing
    // one puts its own in front with a dot.
    bool found = false;
    std::apply(
        [&](const auto&... field) {
          (void)((!found && holds_non_finite(value.*field.member, path) &&
                  (path = path.empty() ? std::string(field.name) : std::string(field.name) + "." + path, found = true)) ||
                 ...);
        },
        JsonRecord<T>::fields);
    return found;
  } else {
    // Everything else counts as finite. A new type that carries floats needs a branch above or a
    // declared record, or its numbers would pass unchecked.
    return false;
  }
}

// Gives every refusal of a state the same beginning, so callers pass only the reason.
JsonError invalid_state(std::string_view reason) {
  return JsonError::custom(fmt::format("invalid neural panel state: {}", reason));
}

// A map keyed by series id holds exactly the fitted series (`required`) or only fitted series.
template <class Map>
JsonStatus check_series_keys(std::string_view field, const Map& map, const std::set<std::string>& ids,
                             bool required) {
  for (const auto& [id, value] : map) {
    if (!ids.contains(id)) return std::unexpected(invalid_state(fmt::format("`{}` names series '{}', which is not fitted (not in `series_ids`)", field, id)));
  }
  // All keys are known to be fitted series by now, so equal sizes mean equal sets. The search runs
  // only on a mismatch, to name the first missing series.
  if (required && map.size() != ids.size()) {
    for (const std::string& id : ids) {
      if (!map.contains(id)) return std::unexpected(invalid_state(fmt::format("`{}` has no entry for series '{}'", field, id)));
    }
  }
  return {};
}

// `by` names the setting the length comes from, when it is one.
JsonStatus check_length(std::string_view field, std::size_t got, std::size_t expected, std::string_view by = {}) {
  if (got == expected) return {};
  // Naming the setting tells the reader of the error which configuration value the list disagrees
  // with.
  if (!by.empty()) {
    return std::unexpected(
        invalid_state(fmt::format("`{}` holds {} values, expected {} by `{}`", field, got, expected, by)));
  }
  return std::unexpected(invalid_state(fmt::format("`{}` holds {} values, expected {}", field, got, expected)));
}

template <class Map>
JsonStatus check_names(std::string_view field, const Map& map, const std::set<std::string>& names) {
  // Keys are unique in both containers, so equal size plus membership of every key proves the sets
  // equal. An empty configuration therefore demands an empty map.
  bool same = map.size() == names.size();
  for (const auto& [name, value] : map) same = same && names.contains(name);
  if (same) return {};
  return std::unexpected(invalid_state(fmt::format("`{}` does not name the configured {} entries", field, names.size())));
}

JsonStatus check_network(std::string_view field, const std::optional<MlpState>& network, std::uint64_t input_width,
                         std::uint64_t output_width, const std::vector<std::uint64_t>& hidden_layers) {
  // A zero input width means the configuration uses no such network, as with n_lags 0 for ar_net,
  // and then a stored one is refused rather than ignored.
  if (input_width == 0) {
    if (network) return std::unexpected(invalid_state(fmt::format("`{}` is present but the configuration trains none", field)));
    return {};
  }
  if (!network) return std::unexpected(invalid_state(fmt::format("`{}` is missing", field)));
  // Compares the declared widths only; check_state has already matched the actual weight matrices
  // to them through check_mlp_state.
  if (network->input_width != input_width || network->output_width != output_width ||
      network->hidden_layers != hidden_layers) {
    return std::unexpected(invalid_state(fmt::format("`{}` widths disagree with the configuration", field)));
  }
  return {};
}

// A fitted state as the fit leaves it: every series map keyed by the fitted series, every list as
// long as the configuration makes it, the deterministic parts (feature definitions, changepoints,
// quantile order) equal to what the configuration gives.
JsonStatus check_fitted_state(const NeuralPanelForecaster& state) {
  // Must be called only on a fitted state, since the scaler is dereferenced without a test.
  // check_state ensures this through is_fitted().
  const NeuralPanelConfig& config = state.config;
  // The lower bound also shuts out zero and negative scales.
  if (!(std::isfinite(state.scaler->scale) && state.scaler->scale >= 1e-12 && std::isfinite(state.scaler->mean))) {
    return std::unexpected(invalid_state("`scaler` must have a finite mean and a finite scale of at least 1e-12"));
  }
  if (state.series_ids.empty()) return std::unexpected(invalid_state("`series_ids` is empty"));
  const std::set<std::string> ids(state.series_ids.begin(), state.series_ids.end());
  // The set drops repeats, so a smaller size reveals one: three entries with two distinct ids
  // fail.
  if (ids.size() != state.series_ids.size()) return std::unexpected(invalid_state("`series_ids` repeats a series"));
  // The five maps required here are read with .at(id) further down, which would throw on a missing
  // series; these checks have to come first.
  VQ_TRY_VOID(check_series_keys("last_rows", state.last_rows, ids, true));
  VQ_TRY_VOID(check_series_keys("fitted_rows", state.fitted_rows, ids, true));
  VQ_TRY_VOID(check_series_keys("series_lengths", state.series_lengths, ids, true));
  VQ_TRY_VOID(check_series_keys("target_tails", state.target_tails, ids, true));
  VQ_TRY_VOID(check_series_keys("lagged_covariate_tails", state.lagged_covariate_tails, ids, true));
  // With a local or mixed trend each series needs its level and slope, while its coefficient list
  // may be absent.
  const bool local_trend = config.trend_mode != NeuralPanelGlobalLocalMode::Global;
  VQ_TRY_VOID(check_series_keys("local_levels", state.local_levels, ids, local_trend));
  VQ_TRY_VOID(check_series_keys("local_slopes", state.local_slopes, ids, local_trend));
  VQ_TRY_VOID(check_series_keys("local_trend_coefficients", state.local_trend_coefficients, ids, false));
  VQ_TRY_VOID(check_series_keys("local_feature_weights", state.local_feature_weights, ids, false));
  VQ_TRY_VOID(check_series_keys("local_feature_weight_values", state.local_feature_weight_values, ids, false));
  VQ_TRY_VOID(check_series_keys("static_future_covariates", state.static_future_covariates, ids, false));
  // neural_panel_trend_value would add stray local coefficients under a global mode when the trend
  // is on, so they are refused here.
  if (!local_trend && !(state.local_levels.empty() && state.local_slopes.empty() && state.local_trend_coefficients.empty())) {
    return std::unexpected(invalid_state("a global trend_mode has no per-series trend entries"));
  }
  const std::uint64_t width = neural_panel_window_width(config);
  // The configured lagged names, compared below with each series' tails and later with
  // covariate_weights.
  std::set<std::string> lagged;
  for (const auto& [name, lags] : config.lagged_regressors) lagged.insert(name);
  for (const std::string& id : state.series_ids) {
    const std::uint64_t length = state.series_lengths.at(id);
    const std::vector<ForecastRow>& rows = state.fitted_rows.at(id);
    // The stored length sets both the time scale of the trend and the number of rows, so the two
    // have to agree; a series shorter than the window could not have been fitted.
    if (length < width || rows.size() != length) {
      return std::unexpected(invalid_state(fmt::format(
          "`series_lengths` of series '{}' is {} with {} `fitted_rows`; a fitted series has at least {} rows and one "
          "length", id, length, rows.size(), width)));
    }
    // Only the timestamps are compared, as that is the part of the last row from which forecasts
    // are dated.
    if (rows.back().timestamp != state.last_rows.at(id).timestamp) {
      return std::unexpected(invalid_state(fmt::format("`last_rows` of series '{}' is not its last fitted row", id)));
    }
    // One target is kept even when the configuration has no lags: n_lags 0 expects a tail of 1,
    // n_lags 7 one of 7.
    VQ_TRY_VOID(check_length(fmt::format("target_tails.{}", id), state.target_tails.at(id).size(),
                             std::max<std::uint64_t>(config.n_lags, 1), "config.n_lags"));
    const auto& tails = state.lagged_covariate_tails.at(id);
    // The names are matched before the loop, which looks up each configured one with .at(name).
    VQ_TRY_VOID(check_names(fmt::format("lagged_covariate_tails.{}", id), tails, lagged));
    for (const auto& [name, lags] : config.lagged_regressors) {
      // A tail cannot be longer than its series: 10 lags over 6 rows expect 6 values.
      VQ_TRY_VOID(check_length(fmt::format("lagged_covariate_tails.{}.{}", id, name), tails.at(name).size(),
                               std::min<std::uint64_t>(lags, length)));
    }
  }
  // The count comes from the file: compare it before it sizes the expected list.
  if (state.trend_changepoints.size() != config.n_changepoints) {
    return std::unexpected(invalid_state(fmt::format("`trend_changepoints` are not the {} changepoints of the configuration",
                                                     config.n_changepoints)));
  }
  std::vector<double> changepoints;
  // Spreads the changepoints evenly inside the first part of the series' scaled time, leaving out
  // both ends. A range of 0.8 with 3 changepoints gives 0.2, 0.4 and 0.6.
  const double range = std::clamp(config.changepoints_range, 0.0, 1.0);
  for (std::uint64_t i = 0; i < config.n_changepoints; ++i) {
    changepoints.push_back(static_cast<double>(i + 1) * range / static_cast<double>(config.n_changepoints + 1));
  }
  // The doubles are compared exactly, so the expression above has to round just as the one that
  // produced the saved list; even reordering its multiplication and division could refuse a good
  // state.
  if (state.trend_changepoints != changepoints) {
    return std::unexpected(invalid_state(fmt::format("`trend_changepoints` are not the {} changepoints of the configuration",
                                                     config.n_changepoints)));
  }
  // A fit without a trend solves for the level alone.
  const std::size_t trend_terms = config.trend == NeuralPanelTrendMode::Off ? 1 : changepoints.size() + 2;
  VQ_TRY_VOID(check_length("global_trend_coefficients", state.global_trend_coefficients.size(), trend_terms));
  for (const auto& [id, coefficients] : state.local_trend_coefficients) {
    VQ_TRY_VOID(check_length(fmt::format("local_trend_coefficients.{}", id), coefficients.size(), trend_terms));
  }
  // One weight per lag, so without lags the list must be empty.
  VQ_TRY_VOID(check_length("ar_weights", state.ar_weights.size(), config.n_lags, "config.n_lags"));
  VQ_TRY_VOID(check_names("covariate_weights", state.covariate_weights, lagged));
  std::set<std::string> regressors;
  for (const auto& [name, mode] : config.future_regressors) regressors.insert(name);
  VQ_TRY_VOID(check_names("future_regressor_weights", state.future_regressor_weights, regressors));
  const std::vector<FutureFeatureSpec> specs = neural_panel_feature_specs(config);
  // The whole definitions are compared, order included, because weights are matched to features by
  // position.
  if (state.future_feature_specs != specs) {
    return std::unexpected(invalid_state("`future_feature_specs` are not the feature definitions of the configuration"));
  }
  bool schema_matches = state.feature_schema.size() == specs.size();
  // The size test in the loop condition keeps the index inside feature_schema when the lengths
  // differ.
  for (std::size_t j = 0; schema_matches && j < specs.size(); ++j) schema_matches = state.feature_schema[j] == specs[j].name;
  if (!schema_matches) return std::unexpected(invalid_state("`feature_schema` does not name the feature definitions"));
  // A list that is too short would not fail in neural_panel_feature_weight; it would quietly fall
  // back to the weights by name. The exact length rules that out.
  VQ_TRY_VOID(check_length("feature_weight_values", state.feature_weight_values.size(), specs.size()));
  for (const auto& [id, values] : state.local_feature_weight_values) {
    VQ_TRY_VOID(check_length(fmt::format("local_feature_weight_values.{}", id), values.size(), specs.size()));
  }
  // The median leads and the other levels follow in configured order: 0.1, 0.5, 0.9 becomes 0.5,
  // 0.1, 0.9. The residual offsets are stored in this order, so a different one would give levels
  // each other's offsets.
  std::vector<double> order{0.5};
  for (double level : config.quantiles) {
    if (level != 0.5) order.push_back(level);
  }
  if (state.quantile_output_order != order) {
    return std::unexpected(invalid_state("`quantile_output_order` is not the configured quantiles, 0.5 first"));
  }
  VQ_TRY_VOID(check_length("quantile_residual_diffs", state.quantile_residual_diffs.size(), order.size()));
  // Both networks share one output width because their outputs are summed slot by slot in a
  // forecast.
  const std::uint64_t outputs = neural_panel_output_width(config);
  VQ_TRY_VOID(check_network("ar_net", state.ar_net, config.n_lags, outputs, config.ar_layers));
  VQ_TRY_VOID(check_network("covar_net", state.covar_net, neural_panel_lagged_input_width(config), outputs,
                            config.lagged_reg_layers));
  return {};
}

JsonStatus check_state(const NeuralPanelForecaster& state) {
  // Validation may rewrite the quantiles, so it runs on a copy; any difference from the original
  // shows that the state was not in canonical form.
  NeuralPanelConfig checked = state.config;
  if (auto valid = neural_panel_config_validate(checked, NeuralPanelChangepoints::AsSaved); !valid) {
    return std::unexpected(invalid_state(valid.error().message()));
  }
  if (checked.quantiles != state.config.quantiles) {
    return std::unexpected(invalid_state("quantiles must be ascending, distinct at 12 decimals and hold 0.5"));
  }
  // Runs for unfitted states too, and before the fitted checks, which trust the declared widths to
  // describe the stored layers.
  for (const auto& [name, network] : {std::pair{"ar_net", &state.ar_net}, std::pair{"covar_net", &state.covar_net}}) {
    if (!network->has_value()) continue;
    if (auto shape = check_mlp_state(**network); !shape) {
      return std::unexpected(invalid_state(fmt::format("{} {}", name, shape.error())));
    }
  }
  if (state.is_fitted()) return check_fitted_state(state);
  // A fit sets the scaler and the frequency together, with the series; an unfitted state has none.
  if (state.scaler.has_value() != state.frequency.has_value()) {
    return std::unexpected(invalid_state(fmt::format("`{}` is missing beside `{}`", state.scaler ? "frequency" : "scaler",
                                                     state.scaler ? "scaler" : "frequency")));
  }
  // With neither scaler nor frequency, forecasts would call the state unfitted, so series, last
  // rows or a training cutoff beside them contradict it.
  if (!state.series_ids.empty() || !state.last_rows.empty() || state.train_cutoff) {
    return std::unexpected(invalid_state("`scaler` is missing in a state with fitted series"));
  }
  return {};
}

CoreError serialization_error(std::string message) {
  // The message goes in as an argument, not as the format string, so braces in a series id or
  // field name are left alone.
  return CoreError::make(CoreError::Kind::Serialization, "{}", message);
}

}  // namespace

Result<void, std::string> check_mlp_state(const MlpState& network) {
  // The chain of widths from input to output; layer l maps widths[l] to widths[l + 1]. Input 4,
  // one hidden layer of 8 and output 3 give 4, 8, 3 and thus two layers.
  std::vector<std::uint64_t> widths{network.input_width};
  widths.insert(widths.end(), network.hidden_layers.begin(), network.hidden_layers.end());
  widths.push_back(network.output_width);
  // Has to pass before the loop, as it is what keeps widths[l + 1] within the list.
  if (network.layers.size() + 1 != widths.size()) {
    return std::unexpected(
        fmt::format("has {} layers, expected {} (one more than hidden_layers)", network.layers.size(), widths.size() - 1));
  }
  for (std::size_t l = 0; l < network.layers.size(); ++l) {
    const DenseLayer& layer = network.layers[l];
    // A layer has one weight row and one bias per output, so the first layer of the 4, 8, 3
    // network needs 8 of each.
    if (layer.weights.size() != widths[l + 1] || layer.biases.size() != widths[l + 1]) {
      return std::unexpected(fmt::format("layer {} has {} weight rows and {} biases, expected {} of each", l,
                                         layer.weights.size(), layer.biases.size(), widths[l + 1]));
    }
    for (std::size_t o = 0; o < layer.weights.size(); ++o) {
      // Every row is measured by itself, since rows are separate vectors and one could be shorter
      // than the others.
      if (layer.weights[o].size() != widths[l]) {
        return std::unexpected(fmt::format("layer {} weight row {} has {} values, expected {}", l, o,
                                           layer.weights[o].size(), widths[l]));
      }
    }
  }
  return {};
}

namespace {
// Used by both directions, so reading and writing refuse such a number in the same words.
std::string non_finite_message(const std::string& field) {
  return fmt::format("neural panel state field `{}` holds a non-finite number, which its text cannot hold", field);
}
}  // namespace

// A null the readers take as not-a-number (a frame row's missing target) is refused here as the
// writer refuses it, so every state read saves again.
JsonStatus JsonRecord<NeuralPanelForecaster>::after_read(NeuralPanelForecaster& state) {
  std::string field;
  // Looking for non-finite numbers first gives an error that names the field, where check_state
  // might report the same number as a mere mismatch.
  if (holds_non_finite(state, field)) return std::unexpected(JsonError::custom(non_finite_message(field)));
  return check_state(state);
}

Result<std::string, CoreError> neural_panel_to_json(const NeuralPanelForecaster& forecaster) {
  std::string field;
  // Both refusals come before the writer is created, so a failed save yields no partial text.
  if (holds_non_finite(forecaster, field)) return std::unexpected(serialization_error(non_finite_message(field)));
  // A save refuses what its load would refuse.
  if (auto valid = check_state(forecaster); !valid) return std::unexpected(serialization_error(valid.error().display()));
  std::string out;
  // Just a starting capacity; the string grows as needed.
  out.reserve(128);
  JsonWriter writer(out, JsonStyle::Pretty);
  write_json_to(writer, forecaster);
  return out;
}

Result<NeuralPanelForecaster, CoreError> neural_panel_from_json(std::string_view text) {
  // The state checks sit in after_read and are not repeated here; a failure arrives as a JsonError
  // and leaves as a Serialization error, like those of neural_panel_to_json.
  auto state = read_json<NeuralPanelForecaster>(text);
  if (!state) return std::unexpected(serialization_error(state.error().display()));
  return std::move(*state);
}

}  // namespace velquarion
