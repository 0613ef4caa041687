// The JSON forms of the neural panel forecaster: its state document (31 members in declaration
// order, pretty text streamed straight from the fields and read straight into them) and every
// record inside it (configuration, mode words, seasonality bases and feature definitions as
// one-key variant objects, networks, the target scaler). All are record tables of json/record.h;
// the feature definitions and bases convert to a std::variant of their kinds at the codec.
// A state read back is checked before it is used: the configuration again, its quantiles already
// canonical, and every network's layers against their widths.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "common/errors.h"
#include "core/forecasting/frame_json.h"
#include "core/forecasting/time_json.h"
#include "json/json.h"
#include "neural/forecasting/neural_panel_forecaster.h"

namespace velquarion {

template <>
struct JsonEnum<NeuralPanelTrendMode> {
  static constexpr std::string_view name = "NeuralPanelTrendMode";
  static constexpr std::array variants = {
      json_variant_name("Off", NeuralPanelTrendMode::Off),
      json_variant_name("PiecewiseLinear", NeuralPanelTrendMode::PiecewiseLinear),
  };
};

template <>
struct JsonEnum<NeuralPanelComponentMode> {
  static constexpr std::string_view name = "NeuralPanelComponentMode";
  static constexpr std::array variants = {
      json_variant_name("Additive", NeuralPanelComponentMode::Additive),
      json_variant_name("Multiplicative", NeuralPanelComponentMode::Multiplicative),
  };
};

template <>
struct JsonEnum<NeuralPanelGlobalLocalMode> {
  static constexpr std::string_view name = "NeuralPanelGlobalLocalMode";
  static constexpr std::array variants = {
      json_variant_name("Global", NeuralPanelGlobalLocalMode::Global),
      json_variant_name("Local", NeuralPanelGlobalLocalMode::Local),
      json_variant_name("Glocal", NeuralPanelGlobalLocalMode::Glocal),
  };
};

template <>
struct JsonEnum<NeuralPanelLoss> {
  static constexpr std::string_view name = "NeuralPanelLoss";
  static constexpr std::array variants = {
      json_variant_name("SmoothL1", NeuralPanelLoss::SmoothL1),
      json_variant_name("Mse", NeuralPanelLoss::Mse),
      json_variant_name("Mae", NeuralPanelLoss::Mae),
      json_variant_name("Pinball", NeuralPanelLoss::Pinball),
  };
};

// The kinds of SeasonalityBasis and FutureFeatureSpec as the alternatives of a std::variant, the
// form the variant tables of json/record.h read and write.
namespace neural_panel_json {

struct DailyBasis {};
struct WeeklyBasis {};
struct YearlyBasis {};
struct CustomBasis {
  double period = 0.0;
};
using Basis = std::variant<DailyBasis, WeeklyBasis, YearlyBasis, CustomBasis>;

struct SeasonalityFeature {
  std::string name;
  SeasonalityBasis basis;
  std::uint64_t harmonic = 0;
  bool is_cosine = false;
  NeuralPanelComponentMode component_mode = NeuralPanelComponentMode::Additive;
  NeuralPanelGlobalLocalMode global_local_mode = NeuralPanelGlobalLocalMode::Global;
  std::optional<std::string> condition_name;
};
// Events and regressors carry the same members; the tag tells them apart.
template <FutureFeatureSpec::Kind K>
struct NamedFeature {
  std::string name;
  NeuralPanelComponentMode component_mode = NeuralPanelComponentMode::Additive;
  NeuralPanelGlobalLocalMode global_local_mode = NeuralPanelGlobalLocalMode::Global;
};
using EventFeature = NamedFeature<FutureFeatureSpec::Kind::Event>;
using RegressorFeature = NamedFeature<FutureFeatureSpec::Kind::Regressor>;
using Feature = std::variant<SeasonalityFeature, EventFeature, RegressorFeature>;

Basis to_variant(const SeasonalityBasis& basis);
SeasonalityBasis from_variant(const Basis& basis);
Feature to_variant(const FutureFeatureSpec& definition);
FutureFeatureSpec from_variant(Feature&& feature);

}  // namespace neural_panel_json

template <>
struct JsonRecord<neural_panel_json::CustomBasis> {
  static constexpr std::string_view name = "Custom";
  static constexpr auto fields = std::tuple{json_field("period", &neural_panel_json::CustomBasis::period)};
};

template <>
struct JsonEnum<neural_panel_json::Basis> {
  static constexpr std::string_view name = "SeasonalityBasis";
  static constexpr auto variants = std::tuple{
      json_unit_variant<neural_panel_json::DailyBasis>("Daily"),
      json_unit_variant<neural_panel_json::WeeklyBasis>("Weekly"),
      json_unit_variant<neural_panel_json::YearlyBasis>("Yearly"),
      json_struct_variant<neural_panel_json::CustomBasis>("Custom"),
  };
};

template <>
struct JsonRecord<neural_panel_json::SeasonalityFeature> {
  using S = neural_panel_json::SeasonalityFeature;
  static constexpr std::string_view name = "Seasonality";
  static constexpr auto fields = std::tuple{
      json_field("name", &S::name),
      json_field("basis", &S::basis),
      json_field("harmonic", &S::harmonic),
      json_field("is_cosine", &S::is_cosine),
      json_field("component_mode", &S::component_mode),
      json_field("global_local_mode", &S::global_local_mode),
      json_field("condition_name", &S::condition_name),
  };
};

template <FutureFeatureSpec::Kind K>
struct JsonRecord<neural_panel_json::NamedFeature<K>> {
  using S = neural_panel_json::NamedFeature<K>;
  static constexpr std::string_view name = K == FutureFeatureSpec::Kind::Event ? "Event" : "Regressor";
  static constexpr auto fields = std::tuple{
      json_field("name", &S::name),
      json_field("component_mode", &S::component_mode),
      json_field("global_local_mode", &S::global_local_mode),
  };
};

template <>
struct JsonEnum<neural_panel_json::Feature> {
  static constexpr std::string_view name = "FutureFeatureSpec";
  static constexpr auto variants = std::tuple{
      json_struct_variant<neural_panel_json::SeasonalityFeature>("Seasonality"),
      json_struct_variant<neural_panel_json::EventFeature>("Event"),
      json_struct_variant<neural_panel_json::RegressorFeature>("Regressor"),
  };
};

// The struct types written through their variant form.
template <class T, class Variant>
struct JsonVariantFormCodec {
  using value_type = T;
  static void write(JsonWriter& w, const T& value) { JsonEnumCodec<Variant>::write(w, neural_panel_json::to_variant(value)); }
  template <class R>
  static JsonStatus read(R& r, T& out) {
    Variant held;
    VQ_TRY_VOID(JsonEnumCodec<Variant>::read(r, held));
    out = neural_panel_json::from_variant(std::move(held));
    return {};
  }
  static JsonStatus from_value(const JsonValue& v, T& out) {
    Variant held;
    VQ_TRY_VOID(JsonEnumCodec<Variant>::from_value(v, held));
    out = neural_panel_json::from_variant(std::move(held));
    return {};
  }
};

template <>
struct JsonCodec<SeasonalityBasis> : JsonVariantFormCodec<SeasonalityBasis, neural_panel_json::Basis> {};
template <>
struct JsonCodec<FutureFeatureSpec> : JsonVariantFormCodec<FutureFeatureSpec, neural_panel_json::Feature> {};

template <>
struct JsonRecord<NeuralPanelConfig> {
  using C = NeuralPanelConfig;
  static constexpr std::string_view name = "NeuralPanelConfig";
  static constexpr auto fields = std::tuple{
      json_field("n_lags", &C::n_lags),
      json_field("n_forecasts", &C::n_forecasts),
      json_field("quantiles", &C::quantiles),
      json_field("trend", &C::trend),
      json_field("n_changepoints", &C::n_changepoints),
      json_field("changepoints_range", &C::changepoints_range),
      json_field("daily_fourier_order", &C::daily_fourier_order),
      json_field("weekly_fourier_order", &C::weekly_fourier_order),
      json_field("yearly_fourier_order", &C::yearly_fourier_order),
      json_field("custom_seasonalities", &C::custom_seasonalities),
      json_field("custom_seasonality_conditions", &C::custom_seasonality_conditions),
      json_field("seasonality_mode", &C::seasonality_mode),
      json_field("events", &C::events),
      json_field("event_mode", &C::event_mode),
      json_field("future_regressors", &C::future_regressors),
      json_field("lagged_regressors", &C::lagged_regressors),
      json_field("ar_layers", &C::ar_layers),
      json_field("lagged_reg_layers", &C::lagged_reg_layers),
      json_field("trend_mode", &C::trend_mode),
      json_field("seasonality_global_local", &C::seasonality_global_local),
      json_field("event_global_local", &C::event_global_local).or_default(NeuralPanelGlobalLocalMode::Global),
      json_field("regressor_global_local", &C::regressor_global_local).or_default(NeuralPanelGlobalLocalMode::Global),
      json_field("local_l2", &C::local_l2),
      json_field("seed", &C::seed).with_codec<JsonU64Codec>(),
      json_field("loss", &C::loss),
      json_field("epochs", &C::epochs),
      json_field("learning_rate", &C::learning_rate),
      json_field("weight_decay", &C::weight_decay),
      json_field("newer_sample_weight", &C::newer_sample_weight),
      // Resolved in the running build at the moment of reading, not necessarily the CPU.
      json_field("backend", &C::backend).or_default(&default_backend_selection),
  };
};

template <>
struct JsonRecord<StandardScaler> {
  static constexpr std::string_view name = "StandardScaler";
  static constexpr auto fields = std::tuple{
      json_field("mean", &StandardScaler::mean),
      json_field("scale", &StandardScaler::scale),
  };
};

template <>
struct JsonRecord<DenseLayer> {
  static constexpr std::string_view name = "DenseLayer";
  static constexpr auto fields = std::tuple{
      json_field("weights", &DenseLayer::weights),
      json_field("biases", &DenseLayer::biases),
  };
};

template <>
struct JsonRecord<MlpState> {
  static constexpr std::string_view name = "MlpState";
  static constexpr auto fields = std::tuple{
      json_field("input_width", &MlpState::input_width),
      json_field("output_width", &MlpState::output_width),
      json_field("hidden_layers", &MlpState::hidden_layers),
      json_field("layers", &MlpState::layers),
  };
};

// What a fit sets freely in a neural panel state (key paths: `[]` an element, `*` any key): the
// scaler, the trend and weights, both networks' layers, the residual quantile gaps, the rows and
// tails kept from the training frame, and the frame's frequency: a fit on a frame that allows
// irregular rows keeps any frequency beside rows of any spacing, and the state keeps no mark of
// that, so nothing in it can judge the frequency (it only steps the forecasts' timestamps). Every
// other field agrees with the configuration and the rest of the state or is refused by name; the
// reference and the field-edit tests read this list.
inline constexpr auto kNeuralPanelFreeParameters = std::to_array<std::string_view>({
    "scaler.mean", "scaler.scale", "frequency", "global_level", "global_slope", "local_levels", "local_slopes",
    "global_trend_coefficients", "local_trend_coefficients", "ar_weights", "covariate_weights", "feature_weights",
    "local_feature_weights", "ar_net.layers", "covar_net.layers", "quantile_residual_diffs",
    "future_regressor_weights", "feature_weight_values", "local_feature_weight_values", "target_tails",
    "lagged_covariate_tails", "last_rows.*.target",
});

// An unfitted state holds only the settings, which a fit reads as a constructor's arguments: each
// is the user's to set.
inline constexpr auto kNeuralPanelUnfittedFreeParameters = std::to_array<std::string_view>({"config", "len(config.**)"});

// The object form needs the eleven members without a default; the array form also needs the three
// nullable ones (scaler, frequency, train_cutoff), so in effect all 31 elements.
template <>
struct JsonRecord<NeuralPanelForecaster> {
  using F = NeuralPanelForecaster;
  static constexpr std::string_view name = "NeuralPanelForecaster";
  static constexpr auto fields = std::tuple{
      json_field("config", &F::config),
      json_field("scaler", &F::scaler),
      json_field("frequency", &F::frequency),
      json_field("last_rows", &F::last_rows),
      json_field("fitted_rows", &F::fitted_rows).or_default(),
      json_field("series_ids", &F::series_ids),
      json_field("global_level", &F::global_level),
      json_field("global_slope", &F::global_slope),
      json_field("local_levels", &F::local_levels),
      json_field("local_slopes", &F::local_slopes),
      json_field("series_lengths", &F::series_lengths).or_default(),
      json_field("trend_changepoints", &F::trend_changepoints).or_default(),
      json_field("global_trend_coefficients", &F::global_trend_coefficients).or_default(),
      json_field("local_trend_coefficients", &F::local_trend_coefficients).or_default(),
      json_field("target_tails", &F::target_tails).or_default(),
      json_field("lagged_covariate_tails", &F::lagged_covariate_tails).or_default(),
      json_field("ar_weights", &F::ar_weights),
      json_field("covariate_weights", &F::covariate_weights),
      json_field("feature_weights", &F::feature_weights).or_default(),
      json_field("local_feature_weights", &F::local_feature_weights).or_default(),
      json_field("ar_net", &F::ar_net).or_default(),
      json_field("covar_net", &F::covar_net).or_default(),
      json_field("quantile_output_order", &F::quantile_output_order).or_default(),
      json_field("quantile_residual_diffs", &F::quantile_residual_diffs).or_default(),
      json_field("future_regressor_weights", &F::future_regressor_weights),
      json_field("feature_schema", &F::feature_schema),
      json_field("future_feature_specs", &F::future_feature_specs).or_default(),
      json_field("feature_weight_values", &F::feature_weight_values).or_default(),
      json_field("local_feature_weight_values", &F::local_feature_weight_values).or_default(),
      json_field("static_future_covariates", &F::static_future_covariates).or_default(),
      json_field("train_cutoff", &F::train_cutoff),
  };
  // "invalid neural panel state: {}" when the configuration fails its checks or is not in
  // canonical form, or a network's layers disagree with its widths.
  static JsonStatus after_read(NeuralPanelForecaster& state);
};

// The state as pretty text. A state holding a non-finite float is refused (its text could not be
// read back), the serialization error naming the field.
Result<std::string, CoreError> neural_panel_to_json(const NeuralPanelForecaster& forecaster);
// A forecaster from its state text, object or array form; every failure is a serialization error.
Result<NeuralPanelForecaster, CoreError> neural_panel_from_json(std::string_view text);

// The layer count and every layer's rows and biases against the widths
// [input_width, hidden_layers..., output_width]; the failure text names what disagrees.
Result<void, std::string> check_mlp_state(const MlpState& network);

}  // namespace velquarion
