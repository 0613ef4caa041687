// The neural panel state text: the variant forms of the feature definitions, the checks of a state
// read back or about to be written, and the two state operations.
#include "neural/forecasting/neural_panel_json.h"

#include <cmath>
#include <map>
#include <type_traits>
#include <utility>
#include <vector>

namespace velquarion {
namespace neural_panel_json {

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
      return SeasonalityFeature{definition.name,           definition.basis,
                                definition.harmonic,       definition.is_cosine,
                                definition.component_mode, definition.global_local_mode,
                                definition.condition_name};
    case FutureFeatureSpec::Kind::Event:
      return EventFeature{definition.name, definition.component_mode, definition.global_local_mode};
    case FutureFeatureSpec::Kind::Regressor: break;
  }
  return RegressorFeature{definition.name, definition.component_mode, definition.global_local_mode};
}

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
        if constexpr (!std::is_same_v<std::decay_t<decltype(named)>, SeasonalityFeature>) {
          definition.name = std::move(named.name);
          definition.component_mode = named.component_mode;
          definition.global_local_mode = named.global_local_mode;
        }
      },
      feature);
  definition.kind = feature.index() == 1 ? FutureFeatureSpec::Kind::Event : FutureFeatureSpec::Kind::Regressor;
  return definition;
}

}  // namespace neural_panel_json

namespace {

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
    return value.kind == SeasonalityBasis::Kind::Custom && !std::isfinite(value.period);
  } else if constexpr (std::is_same_v<T, FutureFeatureSpec>) {
    if (value.kind != FutureFeatureSpec::Kind::Seasonality || !holds_non_finite(value.basis, path)) return false;
    path = "basis";
    return true;
  } else if constexpr (is_vector<T>) {
    for (const auto& item : value) {
      if (holds_non_finite(item, path)) return true;
    }
    return false;
  } else if constexpr (is_map<T>) {
    for (const auto& [key, item] : value) {
      if (holds_non_finite(item, path)) return true;
    }
    return false;
  } else if constexpr (is_optional<T>) {
    return value.has_value() && holds_non_finite(*value, path);
  } else if constexpr (is_pair<T>) {
    return holds_non_finite(value.first, path) || holds_non_finite(value.second, path);
  } else if constexpr (JsonDeclaredRecord<T>) {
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
    return false;
  }
}

JsonError invalid_state(std::string_view reason) {
  return JsonError::custom(fmt::format("invalid neural panel state: {}", reason));
}

JsonStatus check_state(const NeuralPanelForecaster& state) {
  NeuralPanelConfig checked = state.config;
  if (auto valid = neural_panel_config_validate(checked); !valid) {
    return std::unexpected(invalid_state(valid.error().message()));
  }
  if (checked.quantiles != state.config.quantiles) {
    return std::unexpected(invalid_state("quantiles must be ascending, distinct at 12 decimals and hold 0.5"));
  }
  for (const auto& [name, network] : {std::pair{"ar_net", &state.ar_net}, std::pair{"covar_net", &state.covar_net}}) {
    if (!network->has_value()) continue;
    if (auto shape = check_mlp_state(**network); !shape) {
      return std::unexpected(invalid_state(fmt::format("{} {}", name, shape.error())));
    }
  }
  return {};
}

CoreError serialization_error(std::string message) {
  return CoreError::make(CoreError::Kind::Serialization, "{}", message);
}

}  // namespace

Result<void, std::string> check_mlp_state(const MlpState& network) {
  std::vector<std::uint64_t> widths{network.input_width};
  widths.insert(widths.end(), network.hidden_layers.begin(), network.hidden_layers.end());
  widths.push_back(network.output_width);
  if (network.layers.size() + 1 != widths.size()) {
    return std::unexpected(
        fmt::format("has {} layers, expected {} (one more than hidden_layers)", network.layers.size(), widths.size() - 1));
  }
  for (std::size_t l = 0; l < network.layers.size(); ++l) {
    const DenseLayer& layer = network.layers[l];
    if (layer.weights.size() != widths[l + 1] || layer.biases.size() != widths[l + 1]) {
      return std::unexpected(fmt::format("layer {} has {} weight rows and {} biases, expected {} of each", l,
                                         layer.weights.size(), layer.biases.size(), widths[l + 1]));
    }
    for (std::size_t o = 0; o < layer.weights.size(); ++o) {
      if (layer.weights[o].size() != widths[l]) {
        return std::unexpected(fmt::format("layer {} weight row {} has {} values, expected {}", l, o,
                                           layer.weights[o].size(), widths[l]));
      }
    }
  }
  return {};
}

JsonStatus JsonRecord<NeuralPanelForecaster>::after_read(NeuralPanelForecaster& state) { return check_state(state); }

Result<std::string, CoreError> neural_panel_to_json(const NeuralPanelForecaster& forecaster) {
  std::string field;
  if (holds_non_finite(forecaster, field)) {
    return std::unexpected(serialization_error(
        fmt::format("neural panel state field `{}` holds a non-finite number, which its text cannot hold", field)));
  }
  // A save refuses what its load would refuse.
  if (auto valid = check_state(forecaster); !valid) return std::unexpected(serialization_error(valid.error().display()));
  std::string out;
  out.reserve(128);
  JsonWriter writer(out, JsonStyle::Pretty);
  write_json_to(writer, forecaster);
  return out;
}

Result<NeuralPanelForecaster, CoreError> neural_panel_from_json(std::string_view text) {
  auto state = read_json<NeuralPanelForecaster>(text);
  if (!state) return std::unexpected(serialization_error(state.error().display()));
  return std::move(*state);
}

}  // namespace velquarion
