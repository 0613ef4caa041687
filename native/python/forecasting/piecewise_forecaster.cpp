// The class of piecewise_forecaster.h. The constructor converts every argument first, then maps the
// texts (trimmed, ASCII lower-cased, hyphens as underscores) and parses the timestamps in a fixed
// order before the core's whole-configuration check. Every call that takes future inputs applies
// them to its own copy of the model, checks that copy's settings again and runs it without the lock,
// so the object keeps its stored settings.
#include "python/forecasting/piecewise_forecaster.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/text.h"
#include "core/forecasting/piecewise/artifact_json.h"
#include "core/forecasting/piecewise/components.h"
#include "core/forecasting/piecewise/metadata.h"
#include "core/forecasting/piecewise/posterior_reports.h"
#include "json/json.h"
#include "python/forecasting/frame_classes.h"
#include "python/forecasting/row_readers.h"
#include "python/forecasting/statistical_forecasters.h"
#include "python/forecasting/unlocked_call.h"
#include "python/function.h"

namespace velquarion::python {
namespace {

using Levels = std::optional<std::vector<double>>;
using Texts = std::optional<std::vector<std::string>>;
using Penalties = std::optional<std::map<std::string, double>>;
using Regressors = std::optional<FutureRegressorValues>;
using RegressorsBySeries = std::optional<std::map<std::string, FutureRegressorValues>>;
using Adjustments = std::optional<HorizonMultipliers>;
using AdjustmentsBySeries = std::optional<std::map<std::string, HorizonMultipliers>>;
using TimestampTexts = std::optional<std::vector<std::string>>;
using TimestampTextsBySeries = std::optional<std::map<std::string, std::vector<std::string>>>;
using SeasonalityRow = std::tuple<std::string, double, std::uint64_t, std::optional<std::string>,
                                  std::optional<std::string>, std::optional<double>>;
using Model = PiecewiseLinearSeasonalForecaster;
using ModelObject = ClassObject<PiecewiseLinearSeasonalForecasterClass>;

// An argument left out (or None) as the empty list or map.
template <class T>
T or_empty(std::optional<T> value) {
  // Moves the content out of its own by-value parameter; callers pass std::move so that large maps
  // are not copied on the way in.
  return value ? std::move(*value) : T{};
}

// ---- Text vocabularies --------------------------------------------------------------------------

std::string normalized_word(std::string_view text) {
  // Trimming comes first, so a text of blanks ends as the empty word, which the vocabularies below
  // map to a default. Letters outside ASCII keep their case.
  std::string word = ascii_lowercase(trim_unicode_whitespace(text));
  // Lets "Least-Squares" match the table entry "least_squares". Spaces inside a text are not
  // changed, so "least squares" finds no match.
  std::replace(word.begin(), word.end(), '-', '_');
  return word;
}

// One row of a vocabulary table. The text is a view, which suits the string literals used below,
// and must already be in normalised form: an entry with a capital or a hyphen could never match.
template <class E>
struct Word {
  std::string_view text;
  E value;
};

// The variant that the normalised text names, or ValueError "{message}, got {normalised text}".
template <class E, std::size_t N>
std::expected<E, PyErr> parse_word(std::string_view text, const Word<E> (&words)[N], std::string_view message) {
  const std::string word = normalized_word(text);
  // A linear search in table order; several texts may share one value, which is how the aliases
  // work.
  for (const auto& [name, value] : words) {
    if (word == name) return value;
  }
  // The message quotes the normalised word, not the caller's spelling: growth=" Cubic " is
  // reported as "got cubic".
  return std::unexpected(value_error_from_text(fmt::format("{}, got {}", message, word)));
}

// An empty or blank text counts as linear, the same as the signature's default.
std::expected<PiecewiseGrowth, PyErr> parse_growth(std::string_view text) {
  static constexpr Word<PiecewiseGrowth> words[] = {
      {"linear", PiecewiseGrowth::Linear}, {"", PiecewiseGrowth::Linear},
      {"flat", PiecewiseGrowth::Flat}, {"logistic", PiecewiseGrowth::Logistic}};
  return parse_word(text, words, "growth must be 'linear', 'flat', or 'logistic'");
}

// Shared by component_mode, event_mode, the custom seasonality rows and the regressor modes. An
// empty text yields Additive, which is not the same as None: for the optional arguments the
// callers skip this function on None and leave the mode unset.
std::expected<PiecewiseComponentMode, PyErr> parse_component_mode(std::string_view text) {
  static constexpr Word<PiecewiseComponentMode> words[] = {{"additive", PiecewiseComponentMode::Additive},
                                                           {"", PiecewiseComponentMode::Additive},
                                                           {"multiplicative", PiecewiseComponentMode::Multiplicative}};
  return parse_word(text, words, "component_mode must be 'additive' or 'multiplicative'");
}

// The aliases l2, least_squares and robust are accepted, though the error text lists the two main
// names. An empty text means squared, as in the signature.
std::expected<PiecewiseFitLoss, PyErr> parse_fit_loss(std::string_view text) {
  static constexpr Word<PiecewiseFitLoss> words[] = {
      {"squared", PiecewiseFitLoss::Squared}, {"l2", PiecewiseFitLoss::Squared},
      {"least_squares", PiecewiseFitLoss::Squared}, {"", PiecewiseFitLoss::Squared},
      {"huber", PiecewiseFitLoss::Huber}, {"robust", PiecewiseFitLoss::Huber}};
  return parse_word(text, words, "fit_loss must be 'squared' or 'huber'");
}

// Three spellings turn standardization off. An empty text selects Auto, not None, in line with the
// "auto" default.
std::expected<RegressorStandardization, PyErr> parse_regressor_standardization(std::string_view text) {
  static constexpr Word<RegressorStandardization> words[] = {
      {"none", RegressorStandardization::None}, {"off", RegressorStandardization::None},
      {"false", RegressorStandardization::None}, {"auto", RegressorStandardization::Auto},
      {"", RegressorStandardization::Auto}};
  return parse_word(text, words, "regressor_standardization must be 'auto' or 'none'");
}

// gaussian is an alias of normal; an empty text falls back to laplace, the signature's default.
std::expected<TrendUncertaintyPolicy, PyErr> parse_trend_uncertainty_policy(std::string_view text) {
  static constexpr Word<TrendUncertaintyPolicy> words[] = {
      {"normal", TrendUncertaintyPolicy::Normal}, {"gaussian", TrendUncertaintyPolicy::Normal},
      {"laplace", TrendUncertaintyPolicy::Laplace}, {"", TrendUncertaintyPolicy::Laplace}};
  return parse_word(text, words, "trend_uncertainty_policy must be 'laplace' or 'normal'");
}

// ---- Constructor conversions --------------------------------------------------------------------

std::expected<std::vector<Timestamp>, PyErr> parse_timestamps(const std::vector<std::string>& texts) {
  std::vector<Timestamp> timestamps;
  timestamps.reserve(texts.size());
  // Stops at the first text that does not parse and returns its error. Order and repeats are kept
  // as given, so the result has one timestamp per text and its size can be compared with the
  // horizon.
  for (const std::string& text : texts) timestamps.push_back(VQ_TRY(to_py_result(parse_forecast_timestamp(text))));
  return timestamps;
}

std::expected<std::vector<PiecewiseLinearSeasonality>, PyErr> custom_seasonalities_from_rows(
    std::vector<SeasonalityRow> rows) {
  std::vector<PiecewiseLinearSeasonality> seasonalities;
  seasonalities.reserve(rows.size());
  // The names bind by tuple position, so this list must follow SeasonalityRow. A row ("monthly",
  // 30.5, 5, None, None, None) gives period 30.5 and order 5 with no mode, condition or penalty of
  // its own.
  for (auto& [name, period_days, fourier_order, mode, condition_name, l2] : rows) {
    std::optional<PiecewiseComponentMode> parsed;
    // A row without a mode keeps an empty optional, so the core can tell it from a row that asks
    // for additive. A bad mode ends the conversion, and the rows already converted are dropped.
    if (mode) parsed = VQ_TRY(parse_component_mode(*mode));
    // The period, order and penalty are passed on unchecked; the check at the end of the
    // constructor sees them as part of the whole configuration.
    seasonalities.push_back(
        PiecewiseLinearSeasonality{std::move(name), period_days, fourier_order, parsed, std::move(condition_name), l2});
  }
  return seasonalities;
}

// Ascending key order, so of two bad values the one under the smaller key is reported.
std::expected<std::map<std::string, PiecewiseComponentMode>, PyErr> regressor_modes_from_texts(
    const std::map<std::string, std::string>& texts) {
  std::map<std::string, PiecewiseComponentMode> modes;
  // emplace cannot meet an existing key, since the names come from a map already.
  for (const auto& [name, text] : texts) modes.emplace(name, VQ_TRY(parse_component_mode(text)));
  return modes;
}

// ---- Call models --------------------------------------------------------------------------------

// The future inputs of one call; each given one replaces its stored setting whole, also when empty.
struct CallInputs {
  // The callers fill this record by position. interval_levels and quantile_levels have the same
  // type and stand side by side, as do other fields of like shape in pairs of shared and
  // per-series values, so the order here must not change without changing each initialiser.
  Regressors future_regressors;
  RegressorsBySeries future_regressors_by_series;
  Adjustments trend_adjustments;
  AdjustmentsBySeries trend_adjustments_by_series;
  // Zero is a value like the others: a given 0 replaces a stored 100, while None keeps the 100.
  std::optional<std::uint64_t> uncertainty_samples;
  Levels interval_levels;
  Levels quantile_levels;
};

// Tests presence, not content, so a given empty map clears the stored one. The optional stays
// engaged with a moved-from value afterwards, so the input should not be read again.
template <class T>
void replace_if_given(T& setting, std::optional<T>& input) {
  if (input) setting = std::move(*input);
}

// A copy of the whole model with the inputs applied and its settings checked again.
std::expected<Model, PyErr> prepare_piecewise_call_model(const Model& self, CallInputs inputs) {
  // The copy carries the fitted state along with the settings, because the same model is then
  // asked to predict. self is const and stays as it was, even when a later step fails.
  Model model = clone_piecewise_linear_seasonal_forecaster(self);
  // Must be a reference: the replacements have to land in the model that is returned.
  PiecewiseLinearSeasonalConfig& config = model.config;
  replace_if_given(config.future_regressors, inputs.future_regressors);
  replace_if_given(config.future_regressors_by_series, inputs.future_regressors_by_series);
  replace_if_given(config.trend_adjustments, inputs.trend_adjustments);
  replace_if_given(config.trend_adjustments_by_series, inputs.trend_adjustments_by_series);
  replace_if_given(config.uncertainty_samples, inputs.uncertainty_samples);
  replace_if_given(config.interval_levels, inputs.interval_levels);
  replace_if_given(config.quantile_levels, inputs.quantile_levels);
  // Checked once, after all replacements, because what counts is the mix of stored and given
  // settings; a check after each step could refuse a state that a later input completes. It also
  // runs when no input was given.
  VQ_TRY_VOID(to_py_result(piecewise_config_validate(config)));
  return model;
}

// `name` is the argument the texts came from, "future_timestamps" or "future_timestamps_by_series[id]".
std::expected<std::vector<Timestamp>, PyErr> parse_future_timestamps(const std::vector<std::string>& texts,
                                                                     std::uint64_t horizon, std::string_view name) {
  // Parsing comes before the count, so a malformed text is reported even when the number of texts
  // is wrong too.
  std::vector<Timestamp> timestamps = VQ_TRY(parse_timestamps(texts));
  // Each forecast step needs its own timestamp. Two texts for horizon 3 give "future_timestamps
  // length must match horizon; got 2 timestamps for horizon 3".
  if (timestamps.size() != horizon) {
    return std::unexpected(value_error_from_text(fmt::format(
        "{} length must match horizon; got {} timestamps for horizon {}", name, timestamps.size(), horizon)));
  }
  return timestamps;
}

// Refusals come in a fixed order: the interval levels, the combined settings, both timestamp
// arguments at once, the timestamps themselves, and last the core's own errors. Then one of three
// routes runs: one list for all series, a list per series, or the horizon alone.
std::expected<ForecastResult, PyErr> predict_call(const Model& self, std::uint64_t horizon, CallInputs inputs,
                                                  TimestampTexts future_timestamps,
                                                  TimestampTextsBySeries future_timestamps_by_series) {
  // Looks at the levels of this call before the model is copied, so a bad level costs no copy.
  VQ_TRY_VOID(check_prediction_interval_levels(inputs.interval_levels));
  // inputs is used up here; the code below reads the settings from model, not from self or inputs.
  const Model model = VQ_TRY(prepare_piecewise_call_model(self, std::move(inputs)));
  // Presence decides: an empty list together with an empty map is refused as well.
  if (future_timestamps && future_timestamps_by_series) {
    return std::unexpected(
        value_error_from_static_text("pass either future_timestamps or future_timestamps_by_series, not both"));
  }
  if (future_timestamps) {
    // Parsed and counted once, before the series are looked up, so a bad text is reported ahead of
    // an error from the lookup.
    const std::vector<Timestamp> shared = VQ_TRY(parse_future_timestamps(*future_timestamps, horizon, "future_timestamps"));
    const std::vector<std::string> ids = VQ_TRY(to_py_result(fitted_piecewise_series_ids(model)));
    PiecewiseTimestampsBySeries by_series;
    // Each series gets its own copy of the list, which brings both timestamp arguments to one
    // shape. Three fitted series and horizon 7 make three entries of seven timestamps.
    for (const std::string& id : ids) by_series.emplace(id, shared);
    // This call yields the ForecastResult itself, so no separate prediction follows. The lambda
    // borrows model and by_series, which both live until it returns.
    return unlocked_core_call([&] { return check_future_timestamps(model, by_series); });
  }
  if (future_timestamps_by_series) {
    PiecewiseTimestampsBySeries by_series;
    // Series are visited in ascending id order, so of two bad lists the one with the smaller id is
    // reported. Each list must match the horizon by itself.
    for (const auto& [id, texts] : *future_timestamps_by_series) {
      // The id goes into the argument name, so a wrong count for series "b" is reported under
      // future_timestamps_by_series[b].
      by_series.emplace(
          id, VQ_TRY(parse_future_timestamps(texts, horizon, fmt::format("future_timestamps_by_series[{}]", id))));
    }
    return unlocked_core_call([&] { return check_future_timestamps(model, by_series); });
  }
  // Without timestamps the core gets the horizon alone. It must be given model, since self lacks
  // the inputs of this call.
  return unlocked_core_call([&] { return local_forecaster_predict_piecewise_linear_seasonal(model, horizon); });
}

// An export on the call model; the export checks the horizon before the fitted state.
template <class Export>
std::expected<std::string, PyErr> export_call(const Model& self, CallInputs inputs, Export run) {
  // run receives this prepared copy as its parameter. An export that captured self instead would
  // ignore the call's inputs without an error.
  const Model model = VQ_TRY(prepare_piecewise_call_model(self, std::move(inputs)));
  return unlocked_core_call([&] { return run(model); });
}

}  // namespace

const ClassDefinition& PiecewiseLinearSeasonalForecasterClass::definition() {
  // Made on the first call and reused. The signature text and the lambda's parameters are paired
  // by position; many neighbours share a type, so one moved in only one of the two places would
  // still compile and feed the wrong setting.
  static const ClassDefinition definition = define_class<PiecewiseLinearSeasonalForecasterClass>(
      constructor<"(growth=\"linear\", component_mode=\"additive\", changepoints=25, changepoint_range=1.0, "
                  "changepoint_timestamps=None, yearly_fourier_order=0, weekly_fourier_order=3, "
                  "daily_fourier_order=0, auto_yearly_seasonality=True, auto_weekly_seasonality=True, "
                  "auto_daily_seasonality=True, custom_seasonalities=None, changepoint_l2_regularization=0.05, "
                  "changepoint_l1_regularization=0.0, seasonality_l2_regularization=0.01, "
                  "yearly_l2_regularization=None, weekly_l2_regularization=None, daily_l2_regularization=None, "
                  "event_l2_regularization=0.01, regressor_l2_regularization=0.01, "
                  "event_l2_regularization_by_name=None, regressor_l2_regularization_by_name=None, events=None, "
                  "event_mode=None, extra_regressors=None, regressor_modes=None, "
                  "extra_regressor_monotonic_constraints=None, regressor_standardization=\"auto\", "
                  "future_regressors=None, future_regressors_by_series=None, trend_adjustments=None, "
                  "trend_adjustments_by_series=None, residual_shock_window=0, residual_shock_scale=0.0, "
                  "residual_shock_decay=1.0, prediction_interval_levels=None, quantile_levels=None, "
                  "uncertainty_samples=0, trend_uncertainty_policy=\"laplace\", trend_uncertainty_scale=1.0, "
                  "coefficient_uncertainty_scale=1.0, uncertainty_seed=14172296343723622691, cap=None, floor=0.0, "
                  "cap_regressor=None, floor_regressor=None, fit_loss=\"squared\", huber_delta=1.345, "
                  "irls_iterations=5)">(
          [](std::string growth, std::string component_mode, std::uint64_t changepoints, double changepoint_range,
             Texts changepoint_timestamps, std::uint64_t yearly_fourier_order, std::uint64_t weekly_fourier_order,
             std::uint64_t daily_fourier_order, bool auto_yearly_seasonality, bool auto_weekly_seasonality,
             bool auto_daily_seasonality, std::optional<std::vector<SeasonalityRow>> custom_seasonalities,
             double changepoint_l2_regularization, double changepoint_l1_regularization,
             double seasonality_l2_regularization, std::optional<double> yearly_l2_regularization,
             std::optional<double> weekly_l2_regularization, std::optional<double> daily_l2_regularization,
             double event_l2_regularization, double regressor_l2_regularization,
             Penalties event_l2_regularization_by_name, Penalties regressor_l2_regularization_by_name,
             std::optional<std::vector<EventRow>> events, std::optional<std::string> event_mode,
             Texts extra_regressors, std::optional<std::map<std::string, std::string>> regressor_modes,
             std::optional<std::map<std::string, std::int8_t>> extra_regressor_monotonic_constraints,
             std::string regressor_standardization, Regressors future_regressors,
             RegressorsBySeries future_regressors_by_series, Adjustments trend_adjustments,
             AdjustmentsBySeries trend_adjustments_by_series, std::uint64_t residual_shock_window,
             double residual_shock_scale, double residual_shock_decay, Levels prediction_interval_levels,
             Levels quantile_levels, std::uint64_t uncertainty_samples, std::string trend_uncertainty_policy,
             double trend_uncertainty_scale, double coefficient_uncertainty_scale, std::uint64_t uncertainty_seed,
             std::optional<double> cap, double floor, std::optional<std::string> cap_regressor,
             std::optional<std::string> floor_regressor, std::string fit_loss, double huber_delta,
             std::uint64_t irls_iterations) -> std::expected<Model, PyErr> {
            // Both level lists pass the same check, intervals first, ahead of the text arguments.
            // An absent list is passed as an empty optional.
            VQ_TRY_VOID(check_prediction_interval_levels(prediction_interval_levels));
            VQ_TRY_VOID(check_prediction_interval_levels(quantile_levels));
            // Filled step by step below; a failed step returns the error and drops this local, so
            // Python never sees a half-built forecaster.
            PiecewiseLinearSeasonalConfig c;
            // The order of these parsing steps decides which error is seen: with growth="cubic"
            // and fit_loss="l3" the caller hears about growth. Reordering them changes the
            // reported error.
            c.growth = VQ_TRY(parse_growth(growth));
            c.component_mode = VQ_TRY(parse_component_mode(component_mode));
            c.fit_loss = VQ_TRY(parse_fit_loss(fit_loss));
            // None leaves the field as the configuration sets it by default, while an empty list
            // is stored as an empty list.
            if (changepoint_timestamps) c.changepoint_timestamps = VQ_TRY(parse_timestamps(*changepoint_timestamps));
            if (custom_seasonalities) {
              c.custom_seasonalities = VQ_TRY(custom_seasonalities_from_rows(std::move(*custom_seasonalities)));
            }
            if (events) c.events = VQ_TRY(collect_event_rows(std::move(*events)));
            // An absent event_mode is not parsed, so the configuration's own default stays; an
            // empty text would be set as additive.
            if (event_mode) c.event_mode = VQ_TRY(parse_component_mode(*event_mode));
            if (regressor_modes) c.regressor_modes = VQ_TRY(regressor_modes_from_texts(*regressor_modes));
            c.regressor_standardization = VQ_TRY(parse_regressor_standardization(regressor_standardization));
            c.trend_uncertainty_policy = VQ_TRY(parse_trend_uncertainty_policy(trend_uncertainty_policy));
            // From here to the final check nothing can refuse a value: the numbers are copied as
            // they are, so their ranges are judged together with the rest.
            c.huber_delta = huber_delta;
            c.irls_iterations = irls_iterations;
            c.changepoints = changepoints;
            c.changepoint_range = changepoint_range;
            c.yearly_fourier_order = yearly_fourier_order;
            c.weekly_fourier_order = weekly_fourier_order;
            c.daily_fourier_order = daily_fourier_order;
            c.auto_yearly_seasonality = auto_yearly_seasonality;
            c.auto_weekly_seasonality = auto_weekly_seasonality;
            c.auto_daily_seasonality = auto_daily_seasonality;
            c.changepoint_l2_regularization = changepoint_l2_regularization;
            c.changepoint_l1_regularization = changepoint_l1_regularization;
            c.seasonality_l2_regularization = seasonality_l2_regularization;
            // These three stay optional in the configuration, so None remains distinct from an
            // explicit 0.0. They must not be collapsed to a number here.
            c.yearly_l2_regularization = yearly_l2_regularization;
            c.weekly_l2_regularization = weekly_l2_regularization;
            c.daily_l2_regularization = daily_l2_regularization;
            c.event_l2_regularization = event_l2_regularization;
            c.regressor_l2_regularization = regressor_l2_regularization;
            // In the constructor None and an empty container give the same setting. The call
            // methods differ: there None keeps the stored value and an empty container clears it.
            c.event_l2_regularization_by_name = or_empty(std::move(event_l2_regularization_by_name));
            c.regressor_l2_regularization_by_name = or_empty(std::move(regressor_l2_regularization_by_name));
            c.extra_regressors = or_empty(std::move(extra_regressors));
            c.extra_regressor_monotonic_constraints = or_empty(std::move(extra_regressor_monotonic_constraints));
            c.future_regressors = or_empty(std::move(future_regressors));
            c.future_regressors_by_series = or_empty(std::move(future_regressors_by_series));
            c.trend_adjustments = or_empty(std::move(trend_adjustments));
            c.trend_adjustments_by_series = or_empty(std::move(trend_adjustments_by_series));
            c.residual_shock_window = residual_shock_window;
            c.residual_shock_scale = residual_shock_scale;
            c.residual_shock_decay = residual_shock_decay;
            // The keyword prediction_interval_levels is stored under the shorter name
            // interval_levels, the field a predict call may replace.
            c.interval_levels = or_empty(std::move(prediction_interval_levels));
            c.quantile_levels = or_empty(std::move(quantile_levels));
            c.uncertainty_samples = uncertainty_samples;
            c.trend_uncertainty_scale = trend_uncertainty_scale;
            c.coefficient_uncertainty_scale = coefficient_uncertainty_scale;
            // Has to stay an unsigned 64-bit value all the way: the signature's default is above
            // 9223372036854775807, the largest signed one.
            c.uncertainty_seed = uncertainty_seed;
            // cap may be absent, while floor is a plain number that starts at 0.0, so a floor is
            // present in each configuration.
            c.cap = cap;
            c.floor = floor;
            c.cap_regressor = std::move(cap_regressor);
            c.floor_regressor = std::move(floor_regressor);
            // The configuration is moved into the core's check, which returns the model or an
            // error; c must not be used after this.
            return to_py_result(checked_piecewise_config(std::move(c)));
          }),
      forecaster_fit_method<Model>(),
      method<"predict", "(horizon, future_regressors=None, future_regressors_by_series=None, "
                        "prediction_interval_levels=None, uncertainty_samples=None, trend_adjustments=None, "
                        "trend_adjustments_by_series=None, future_timestamps=None, future_timestamps_by_series=None)">(
          [](const Model& self, std::uint64_t horizon, Regressors future_regressors,
             RegressorsBySeries future_regressors_by_series, Levels prediction_interval_levels,
             std::optional<std::uint64_t> uncertainty_samples, Adjustments trend_adjustments,
             AdjustmentsBySeries trend_adjustments_by_series, TimestampTexts future_timestamps,
             TimestampTextsBySeries future_timestamps_by_series) -> std::expected<ClassObject<ForecastResultClass>, PyErr> {
            // The Python order differs from the record's: interval levels precede the sample count
            // in the signature but follow it here. The closing nullopt keeps the stored quantile
            // levels, as predict has no keyword for them.
            CallInputs inputs{std::move(future_regressors), std::move(future_regressors_by_series),
                              std::move(trend_adjustments), std::move(trend_adjustments_by_series),
                              uncertainty_samples, std::move(prediction_interval_levels), std::nullopt};
            auto result = VQ_TRY(predict_call(self, horizon, std::move(inputs), std::move(future_timestamps),
                                              std::move(future_timestamps_by_series)));
            // Wrapped once the forecast exists; an error from predict_call has already returned
            // above.
            return ClassObject<ForecastResultClass>{std::move(result)};
          }),
      method<"metadata_json">(
          [](const Model& self) { return write_json(local_forecaster_metadata_piecewise_linear_seasonal(self)); }),
      method<"to_json">([](const Model& self) {
        // Works on the object itself, with no copy, since there are no call inputs to apply. What
        // is written are therefore the stored settings, not those of an earlier predict call.
        return unlocked_core_call([&] { return serialize_piecewise_artifact(self); });
      }),
      method<"components_json", "(horizon, future_regressors=None, future_regressors_by_series=None, "
                                "trend_adjustments=None, trend_adjustments_by_series=None)">(
          [](const Model& self, std::uint64_t horizon, Regressors future_regressors,
             RegressorsBySeries future_regressors_by_series, Adjustments trend_adjustments,
             AdjustmentsBySeries trend_adjustments_by_series) {
            // The three nullopts stand for the sample count, the interval levels and the quantile
            // levels, which keep their stored values for this export.
            CallInputs inputs{std::move(future_regressors), std::move(future_regressors_by_series),
                              std::move(trend_adjustments), std::move(trend_adjustments_by_series), std::nullopt,
                              std::nullopt, std::nullopt};
            // The lambda's model is the prepared copy, not self. horizon is captured by reference,
            // which holds because export_call finishes before this method returns.
            return export_call(self, std::move(inputs),
                               [&](const Model& model) { return piecewise_components_json_text(model, horizon); });
          }),
      method<"history_components_json">([](const Model& self) {
        // The history needs neither a horizon nor future inputs, so the stored model is read
        // directly.
        return unlocked_core_call([&] { return piecewise_history_components_json_text(self); });
      }),
      method<"samples_json", "(horizon, future_regressors=None, future_regressors_by_series=None, "
                             "uncertainty_samples=None, trend_adjustments=None, trend_adjustments_by_series=None)">(
          [](const Model& self, std::uint64_t horizon, Regressors future_regressors,
             RegressorsBySeries future_regressors_by_series, std::optional<std::uint64_t> uncertainty_samples,
             Adjustments trend_adjustments, AdjustmentsBySeries trend_adjustments_by_series) {
            // A sample count can be given here, so only the two level lists are left at their
            // stored values. uncertainty_samples=0 is passed on as 0, not taken as absent.
            CallInputs inputs{std::move(future_regressors), std::move(future_regressors_by_series),
                              std::move(trend_adjustments), std::move(trend_adjustments_by_series),
                              uncertainty_samples, std::nullopt, std::nullopt};
            return export_call(self, std::move(inputs),
                               [&](const Model& model) { return piecewise_samples_json_text(model, horizon); });
          }),
      method<"quantiles_json", "(horizon, quantile_levels=None, future_regressors=None, "
                               "future_regressors_by_series=None, uncertainty_samples=None, trend_adjustments=None, "
                               "trend_adjustments_by_series=None)">(
          [](const Model& self, std::uint64_t horizon, Levels quantile_levels, Regressors future_regressors,
             RegressorsBySeries future_regressors_by_series, std::optional<std::uint64_t> uncertainty_samples,
             Adjustments trend_adjustments,
             AdjustmentsBySeries trend_adjustments_by_series) -> std::expected<std::string, PyErr> {
            // Refuses bad levels before the model is copied, as predict does for its interval
            // levels.
            VQ_TRY_VOID(check_prediction_interval_levels(quantile_levels));
            // quantile_levels is copied, not moved, because the export below needs it again. After
            // a move it would still count as given, but its list would have been taken.
            CallInputs inputs{std::move(future_regressors), std::move(future_regressors_by_series),
                              std::move(trend_adjustments), std::move(trend_adjustments_by_series),
                              uncertainty_samples, std::nullopt, quantile_levels};
            // The levels travel twice: inside the copy's settings, where the whole configuration
            // is checked with them, and as an argument. With [0.1, 0.9] both hold the two levels;
            // with None the settings keep the stored ones and the argument stays empty.
            return export_call(self, std::move(inputs), [&](const Model& model) {
              return piecewise_quantiles_json_text(model, horizon, quantile_levels);
            });
          }),
      class_method<"from_json", "(value)">([](std::string_view value) -> std::expected<ModelObject, PyErr> {
        // Needs no existing instance. The text is a borrowed view, parsed inside the unlocked
        // call, and the result is an independent Model; a load error returns before an object is
        // made.
        Model model = VQ_TRY(unlocked_core_call([&] { return load_piecewise_artifact_json(value); }));
        return ModelObject{std::move(model)};
      }));
  return definition;
}

}  // namespace velquarion::python
