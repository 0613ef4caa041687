// The saved form of the piecewise-linear seasonal forecaster: the record declarations of the
// artifact envelope, the forecaster, its configuration, the custom seasonality and event records,
// the fitted state and its per-series records, the enumerations by variant name and the horizon
// maps keyed by decimal strings. Declared once here; the writer and every reader derive from it.
#pragma once

#include <charconv>
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>

#include "common/errors.h"
#include "core/forecasting/frame_json.h"
#include "core/forecasting/piecewise/forecaster.h"
#include "core/forecasting/time_json.h"
#include "json/json.h"

namespace velquarion {

// The first thing load_piecewise_artifact_json compares once the text has parsed, by exact
// equality and ahead of the schema version, the configuration rules and the fitted state.
// serialize_piecewise_artifact writes the same constant, so changing its text makes every artifact
// saved before unloadable.
inline constexpr std::string_view kPiecewiseArtifactKind = "velquarion_piecewise_linear_seasonal";
// Matched for equality, not as a minimum: while it is 1, a text with 0 or 2 is refused. Raising it
// therefore also refuses the texts saved under 1, unless the loader is taught to accept both.
inline constexpr std::uint32_t kPiecewiseArtifactSchemaVersion = 1;

// What a fit sets freely in a piecewise forecaster (key paths: `[]` an element, `*` any key,
// `len(P)` the count and order of P's elements): each series' coefficients, covariance (its values:
// one is kept whenever the uncertainty settings ask for it), residuals and scales, the kept frames' targets, the
// settings that only a forecast reads (a fit under other values of them makes the same state), and
// the custom seasonalities' periods (a fit under another period differs in the free fields alone).
// Every other field agrees with the configuration and the rest or is refused by name; the
// reference and the field-edit tests read this list.
inline constexpr auto kPiecewiseFreeParameters = std::to_array<std::string_view>({
    "model.fitted.series.*.coefficients", "model.fitted.series.*.coefficient_covariance",
    "model.config.custom_seasonalities[].period_days",
    "model.fitted.series.*.residuals", "model.fitted.series.*.transformed_residual_scale",
    "model.fitted.series.*.trend_delta_scale", "model.fitted.series.*.regressor_stats",
    "model.fitted.frame.rows[].target", "model.fitted.history_frame.rows[].target",
    "model.config.future_regressors", "model.config.future_regressors_by_series", "model.config.trend_adjustments",
    "model.config.trend_adjustments_by_series", "model.config.residual_shock_window",
    "model.config.residual_shock_scale", "model.config.residual_shock_decay", "model.config.interval_levels",
    "len(model.config.interval_levels)", "model.config.quantile_levels", "len(model.config.quantile_levels)",
    "model.config.uncertainty_samples", "model.config.trend_uncertainty_policy", "model.config.trend_uncertainty_scale",
    "model.config.coefficient_uncertainty_scale", "model.config.uncertainty_seed",
});

// An unfitted state holds only the settings, which a fit reads as a constructor's arguments: each
// is the user's to set.
inline constexpr auto kPiecewiseUnfittedFreeParameters = std::to_array<std::string_view>({"model.config", "len(model.config.**)"});

// serialize_piecewise_artifact fills this by position (kind, version, forecaster), so the order of
// the members matters to it as well as their names.
struct PiecewiseLinearSeasonalArtifact {
  std::string kind;
  // Zero is not the supported version, so an envelope whose version was never set does not pass
  // for a current one.
  std::uint32_t schema_version = 0;
  PiecewiseLinearSeasonalForecaster model;
};

// Horizon maps: an object whose keys are the steps in decimal, in numeric order.
template <>
struct JsonCodec<HorizonMultipliers> {
  using value_type = HorizonMultipliers;
  // JSON keys are strings, so each step is spelled in decimal; numeric order puts "2" before "10",
  // where text order would do the reverse. Multipliers are passed on unchecked: the serializer
  // runs the configuration rules before it writes anything.
  static void write(JsonWriter& w, const HorizonMultipliers& map) {
    w.begin_object();
    for (const auto& [horizon, multiplier] : map) {
      w.key(std::to_string(horizon));
      JsonCodec<double>::write(w, multiplier);
    }
    w.end_object();
  }
  // Reads straight from the text, while from_value does the same from a parsed tree; both share
  // parse_key and the duplicate rule, and a change to one belongs in the other. The map is cleared
  // first, so nothing from an earlier value survives, but an error midway leaves the entries read
  // so far: use the map only on success.
  template <class R>
  static JsonStatus read(R& r, HorizonMultipliers& out) {
    out.clear();
    return r.read_container(std::string_view("a map"), nullptr, [&]() -> JsonStatus {
      // One flag for the whole object, declared outside the loop: set anew on each turn, it would
      // present every member to next_key as the first one.
      bool first = true;
      for (;;) {
        bool more = false;
        std::string_view key;
        VQ_TRY_VOID(r.next_key(first, more, key));
        // The normal end of the loop, and of an empty object, which gives an empty map; every
        // other way out is an error passed up by the macros.
        if (!more) return {};
        // The key is only a view, so it becomes a number before the reader moves on, and nothing
        // needs its text afterwards. A bad key thus fails before its value is looked at.
        const auto horizon = VQ_TRY(parse_key(key));
        VQ_TRY_VOID(r.parse_colon());
        double value = 0.0;
        VQ_TRY_VOID(JsonCodec<double>::read(r, value));
        // Different spellings can name one step, and the later one wins: {"3": 1.1, "03": 0.9}
        // leaves the single entry 3 with 0.9.
        out.insert_or_assign(horizon, value);
      }
    });
  }
  // The map is emptied even when the value turns out not to be an object, so a type error leaves
  // it empty and not with its old entries.
  static JsonStatus from_value(const JsonValue& v, HorizonMultipliers& out) {
    out.clear();
    if (!v.is_object()) return std::unexpected(json_invalid_type(v.unexpected(), "a map"));
    for (const auto& [key, member] : v.as_object()) {
      const auto horizon = VQ_TRY(parse_key(key));
      double value = 0.0;
      VQ_TRY_VOID(JsonCodec<double>::from_value(member, value));
      out.insert_or_assign(horizon, value);
    }
    return {};
  }

 private:
  // Accepts the whole range of an unsigned 64-bit integer, 0 included; whether a step makes sense
  // for a forecast is not decided here.
  static std::expected<std::uint64_t, JsonError> parse_key(std::string_view key) {
    std::uint64_t horizon = 0;
    // from_chars skips no blanks and takes no plus sign, and no minus sign for an unsigned type,
    // so " 3", "+3" and "-3" all fail. It ignores the locale, and leading zeros are allowed.
    const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), horizon);
    // Success alone is not enough, as parsing stops at the first character that is no digit: "12a"
    // gives 12 without an error, but end then points at the "a" and the key is refused.
    // "18446744073709551616", one above the largest value, fails through ec instead.
    if (ec != std::errc() || end != key.data() + key.size() || key.empty())
      return std::unexpected(JsonError::custom("horizon key " + std::string(key) + " is not an unsigned integer"));
    return horizon;
  }
};

// The saved text holds the quoted name, not the enumerator's number, so enumerators may be
// reordered freely, while changing a quoted name breaks the artifacts already saved with it. A new
// enumerator needs an entry here to have a name. The same holds for the enumerations below.
template <>
struct JsonEnum<PiecewiseGrowth> {
  static constexpr std::string_view name = "PiecewiseGrowth";
  // The array's length is deduced from the entries, so adding a variant needs no count kept in
  // step.
  static constexpr std::array variants = {json_variant_name("Linear", PiecewiseGrowth::Linear),
                                          json_variant_name("Flat", PiecewiseGrowth::Flat),
                                          json_variant_name("Logistic", PiecewiseGrowth::Logistic)};
};
template <>
struct JsonEnum<PiecewiseComponentMode> {
  static constexpr std::string_view name = "PiecewiseComponentMode";
  static constexpr std::array variants = {json_variant_name("Additive", PiecewiseComponentMode::Additive),
                                          json_variant_name("Multiplicative", PiecewiseComponentMode::Multiplicative)};
};
template <>
struct JsonEnum<PiecewiseFitLoss> {
  static constexpr std::string_view name = "PiecewiseFitLoss";
  static constexpr std::array variants = {json_variant_name("Squared", PiecewiseFitLoss::Squared),
                                          json_variant_name("Huber", PiecewiseFitLoss::Huber)};
};
// None is a variant with its own name, so it is saved as that text and is not the same as an
// absent or null setting.
template <>
struct JsonEnum<RegressorStandardization> {
  static constexpr std::string_view name = "RegressorStandardization";
  static constexpr std::array variants = {json_variant_name("None", RegressorStandardization::None),
                                          json_variant_name("Auto", RegressorStandardization::Auto)};
};
// The policy is among the settings only a forecast reads, so a fitted artifact stays consistent
// with its state whichever of the two names it holds.
template <>
struct JsonEnum<TrendUncertaintyPolicy> {
  static constexpr std::string_view name = "TrendUncertaintyPolicy";
  static constexpr std::array variants = {json_variant_name("Normal", TrendUncertaintyPolicy::Normal),
                                          json_variant_name("Laplace", TrendUncertaintyPolicy::Laplace)};
};

template <>
struct JsonRecord<PiecewiseLinearSeasonality> {
  static constexpr std::string_view name = "PiecewiseLinearSeasonality";
  // Each entry ties a key to a member pointer, and the one tuple serves both writing and reading.
  // The key is the saved format: a member can be renamed in C++ without harm as long as its quoted
  // key stays.
  static constexpr auto fields = std::tuple{
      json_field("name", &PiecewiseLinearSeasonality::name),
      json_field("period_days", &PiecewiseLinearSeasonality::period_days),
      json_field("fourier_order", &PiecewiseLinearSeasonality::fourier_order),
      json_field("mode", &PiecewiseLinearSeasonality::mode),
      json_field("condition_name", &PiecewiseLinearSeasonality::condition_name),
      json_field("l2_regularization", &PiecewiseLinearSeasonality::l2_regularization),
  };
};

template <>
struct JsonRecord<PiecewiseLinearEvent> {
  static constexpr std::string_view name = "PiecewiseLinearEvent";
  static constexpr auto fields = std::tuple{
      json_field("name", &PiecewiseLinearEvent::name),
      json_field("timestamp", &PiecewiseLinearEvent::timestamp),
      json_field("lower_window", &PiecewiseLinearEvent::lower_window),
      json_field("upper_window", &PiecewiseLinearEvent::upper_window),
  };
};

template <>
struct JsonRecord<PiecewiseLinearSeasonalConfig> {
  using C = PiecewiseLinearSeasonalConfig;
  static constexpr std::string_view name = "PiecewiseLinearSeasonalConfig";
  // Many of these members look alike, so a key tied to the wrong one can compile and even survive
  // a save and load, yet misread older texts. On a fitted artifact the loader works out the
  // design's column count and the changepoint days from these settings and compares them with the
  // stored state, so a setting lost here can make a good artifact fail to load.
  static constexpr auto fields = std::tuple{
      json_field("growth", &C::growth),
      json_field("component_mode", &C::component_mode),
      json_field("fit_loss", &C::fit_loss),
      json_field("huber_delta", &C::huber_delta),
      json_field("irls_iterations", &C::irls_iterations),
      json_field("changepoints", &C::changepoints),
      json_field("changepoint_range", &C::changepoint_range),
      json_field("changepoint_timestamps", &C::changepoint_timestamps),
      json_field("yearly_fourier_order", &C::yearly_fourier_order),
      json_field("weekly_fourier_order", &C::weekly_fourier_order),
      json_field("daily_fourier_order", &C::daily_fourier_order),
      json_field("auto_yearly_seasonality", &C::auto_yearly_seasonality),
      json_field("auto_weekly_seasonality", &C::auto_weekly_seasonality),
      json_field("auto_daily_seasonality", &C::auto_daily_seasonality),
      json_field("custom_seasonalities", &C::custom_seasonalities),
      json_field("changepoint_l2_regularization", &C::changepoint_l2_regularization),
      json_field("changepoint_l1_regularization", &C::changepoint_l1_regularization),
      json_field("seasonality_l2_regularization", &C::seasonality_l2_regularization),
      json_field("yearly_l2_regularization", &C::yearly_l2_regularization),
      json_field("weekly_l2_regularization", &C::weekly_l2_regularization),
      json_field("daily_l2_regularization", &C::daily_l2_regularization),
      json_field("event_l2_regularization", &C::event_l2_regularization),
      json_field("regressor_l2_regularization", &C::regressor_l2_regularization),
      json_field("event_l2_regularization_by_name", &C::event_l2_regularization_by_name),
      json_field("regressor_l2_regularization_by_name", &C::regressor_l2_regularization_by_name),
      json_field("events", &C::events),
      json_field("event_mode", &C::event_mode),
      json_field("extra_regressors", &C::extra_regressors),
      json_field("regressor_modes", &C::regressor_modes),
      json_field("extra_regressor_monotonic_constraints", &C::extra_regressor_monotonic_constraints),
      json_field("regressor_standardization", &C::regressor_standardization),
      json_field("future_regressors", &C::future_regressors),
      json_field("future_regressors_by_series", &C::future_regressors_by_series),
      json_field("trend_adjustments", &C::trend_adjustments),
      json_field("trend_adjustments_by_series", &C::trend_adjustments_by_series),
      json_field("residual_shock_window", &C::residual_shock_window),
      json_field("residual_shock_scale", &C::residual_shock_scale),
      json_field("residual_shock_decay", &C::residual_shock_decay),
      json_field("interval_levels", &C::interval_levels),
      json_field("quantile_levels", &C::quantile_levels),
      json_field("uncertainty_samples", &C::uncertainty_samples),
      json_field("trend_uncertainty_policy", &C::trend_uncertainty_policy),
      json_field("trend_uncertainty_scale", &C::trend_uncertainty_scale),
      json_field("coefficient_uncertainty_scale", &C::coefficient_uncertainty_scale),
      json_field("uncertainty_seed", &C::uncertainty_seed),
      json_field("cap", &C::cap),
      json_field("floor", &C::floor),
      json_field("cap_regressor", &C::cap_regressor),
      json_field("floor_regressor", &C::floor_regressor),
  };
};

template <>
struct JsonRecord<PiecewiseLinearRegressorStats> {
  static constexpr std::string_view name = "PiecewiseLinearRegressorStats";
  // The three belong together: with standardized true the loader demands a scale above 1e-12,
  // because the regressor is divided by it. A scale of 1e-13, or exactly 1e-12, is then refused,
  // but passes that test with standardized false.
  static constexpr auto fields = std::tuple{
      json_field("mean", &PiecewiseLinearRegressorStats::mean),
      json_field("scale", &PiecewiseLinearRegressorStats::scale),
      json_field("standardized", &PiecewiseLinearRegressorStats::standardized),
  };
};

template <>
struct JsonRecord<FittedPiecewiseLinearSeasonalSeries> {
  using S = FittedPiecewiseLinearSeasonalSeries;
  static constexpr std::string_view name = "FittedPiecewiseLinearSeasonalSeries";
  // The sizes depend on each other and are checked on load. With 40 rows and a design of 6 columns
  // there must be 40 residuals, 6 coefficients, a feature_count of 6 and a covariance that is 6 x
  // 6, or empty if the settings ask for none. Changepoints are compared with recomputed ones by
  // plain equality, so numbers must come back from the text bit for bit.
  static constexpr auto fields = std::tuple{
      json_field("start_timestamp", &S::start_timestamp),
      json_field("last_timestamp", &S::last_timestamp),
      json_field("last_elapsed_days", &S::last_elapsed_days),
      json_field("changepoints", &S::changepoints),
      json_field("coefficients", &S::coefficients),
      json_field("coefficient_covariance", &S::coefficient_covariance),
      json_field("feature_count", &S::feature_count),
      json_field("residuals", &S::residuals),
      json_field("transformed_residual_scale", &S::transformed_residual_scale),
      json_field("trend_delta_scale", &S::trend_delta_scale),
      json_field("regressor_stats", &S::regressor_stats),
  };
};

template <>
struct JsonRecord<FittedPiecewiseLinearSeasonalState> {
  using S = FittedPiecewiseLinearSeasonalState;
  static constexpr std::string_view name = "FittedPiecewiseLinearSeasonalState";
  // The order counts as well as the keys, since the array form goes by position: a new field
  // belongs at the end, with a default. Without a history frame its checks are skipped, and an
  // empty anchor map means no anchors were kept; a map with entries must cover exactly the fitted
  // series.
  static constexpr auto fields = std::tuple{
      json_field("frame", &S::frame),
      json_field("series", &S::series),
      // The array form may end after `series` or `history_frame`.
      json_field("history_frame", &S::history_frame).or_default(),
      json_field("anchor_timestamp_by_series", &S::anchor_timestamp_by_series).or_default(),
  };
};

template <>
struct JsonRecord<PiecewiseLinearSeasonalForecaster> {
  static constexpr std::string_view name = "PiecewiseLinearSeasonalForecaster";
  // An empty fitted is a valid saved state: the loader then checks the configuration alone. When
  // it is present, the configuration is validated first, because the checks of the state build on
  // it.
  static constexpr auto fields = std::tuple{
      json_field("config", &PiecewiseLinearSeasonalForecaster::config),
      json_field("fitted", &PiecewiseLinearSeasonalForecaster::fitted),
  };
};

template <>
struct JsonRecord<PiecewiseLinearSeasonalArtifact> {
  static constexpr std::string_view name = "PiecewiseLinearSeasonalArtifact";
  // The whole record is parsed before the kind is compared, so another kind of artifact whose
  // model has a different shape is reported as a parse failure, not as an unsupported kind.
  static constexpr auto fields = std::tuple{
      json_field("kind", &PiecewiseLinearSeasonalArtifact::kind),
      json_field("schema_version", &PiecewiseLinearSeasonalArtifact::schema_version),
      json_field("model", &PiecewiseLinearSeasonalArtifact::model),
  };
};

// Compact, deterministic text. Refuses what loading would refuse: a non-finite number (named by
// its place) or a configuration that breaks a rule.
std::expected<std::string, CoreError> serialize_piecewise_artifact(const PiecewiseLinearSeasonalForecaster& forecaster);
// Parse, then kind, then schema_version, then the configuration rules; the fitted state as read.
std::expected<PiecewiseLinearSeasonalForecaster, CoreError> load_piecewise_artifact_json(std::string_view text);

}  // namespace velquarion
