// The settings builder and the class definition of auto_forecast_class.h.
#include "python/forecasting/auto_forecast_class.h"

#include <map>
#include <vector>

#include <fmt/format.h>

#include "common/text.h"
#include "core/forecasting/objective.h"
#include "python/errors_to_pyerr.h"
#include "python/forecasting/statistical_forecasters.h"
#include "python/function.h"

namespace velquarion::python {
namespace {

using Sizes = std::optional<std::vector<std::uint64_t>>;
using Count = std::optional<std::uint64_t>;
using Real = std::optional<double>;

}  // namespace

// Carries the Python constructor's keywords to a configured automatic forecaster. The constructor
// lambda packs the converted keywords into an AutoForecastArguments, and
// auto_forecast_settings_from_python turns that into a config, refusing bad values one at a time.
// The core's validation comes last, and its AutoForecaster is wrapped as the class's value. No
// training happens on this path. The lists here are the defaults handed to the shared lag-settings
// resolver.
const LagListDefaults kAutoForecastListDefaults{{1, 2, 3, 7, 14, 28}, {7, 14, 28}, {7, 14, 28}};

std::expected<AutoForecaster, PyErr> auto_forecast_settings_from_python(AutoForecastArguments arguments) {
  // The flag is only tested, not carried into the config. Because it is tested first,
  // recursive=False is reported even when other keywords are wrong too.
  if (!arguments.recursive) {
    return std::unexpected(value_error_from_static_text("AutoForecastModel currently supports recursive=true only"));
  }
  AutoForecastConfig config;
  // This step has no error path of its own, so after the recursive test the first possible refusal
  // comes from the booster keywords. It moves the features out of `arguments`; the lines below
  // read only the other members.
  config.lag_config = resolve_lag_feature_config(std::move(arguments.features), kAutoForecastListDefaults);
  // Each VQ_TRY returns at the first refusal, so the order of these lines decides which message a
  // caller with several mistakes sees: a bad target_mode together with a bad objective reports the
  // target_mode.
  config.training_config = VQ_TRY(checked_booster_config(arguments.booster));
  config.target_mode = VQ_TRY(parse_lag_target_mode(arguments.target_mode));
  auto objective = parse_forecast_objective(arguments.objective);
  // The parser's own error is dropped for one built here, which needs arguments.objective again;
  // the text must therefore not be moved into the parser above.
  if (!objective) {
    // The class shows the caller's text quoted, as every refused text from Python is shown.
    return std::unexpected(core_error_to_pyerr(core_invalid(
        "unknown forecast objective {}; expected 'rmse', 'wape', or 'rmse_wape'", debug_quote(arguments.objective))));
  }
  config.objective = *objective;
  config.backend = std::move(arguments.backend);
  // From here on the numbers are copied as given, without any range test; judging them is left to
  // the validation call at the end.
  config.season_length = arguments.season_length;
  config.validation_window = arguments.validation_window;
  config.validation_origin_count = arguments.validation_origin_count;
  config.baseline_displacement_gain = arguments.baseline_displacement_gain;
  config.hard_winner_relative_gain = arguments.hard_winner_relative_gain;
  config.min_blend_weight = arguments.min_blend_weight;
  config.max_blend_weight = arguments.max_blend_weight;
  config.max_direct_horizon = arguments.max_direct_horizon;
  config.max_candidate_count = arguments.max_candidate_count;
  // The config is complete before it is handed over, so the core can weigh settings against one
  // another. A refusal comes back as CoreError and to_py_result turns it into the pending Python
  // error.
  return to_py_result(validate_auto_forecast_config(std::move(config)));
}

const ClassDefinition& AutoForecastModelClass::definition() {
  // The signature text and the lambda's parameters are tied by position alone, as C++ parameter
  // names are not visible to the binding templates. Many neighbours share a type (the Sizes lists,
  // the four gain and weight doubles), so swapping two in one place still compiles and silently
  // crosses their values.
  static const ClassDefinition definition = define_forecaster_class<AutoForecastModelClass>(
      constructor<"(lags=None, rolling_windows=None, partial_rolling_mean_windows=None, rolling_std_windows=None, "
                  "rolling_min_windows=None, rolling_max_windows=None, ewm_alpha_percents=None, difference_lags=None, "
                  "rolling_trend_windows=None, covariate_features=None, covariate_indicator_values=None, "
                  "covariate_calendar_interactions=False, calendar_features=True, rich_calendar_features=False, "
                  "elapsed_calendar_features=False, elapsed_calendar_periods=None, season_length=7, "
                  "validation_window=None, validation_origin_count=2, objective=\"rmse_wape\", "
                  "baseline_displacement_gain=0.03, hard_winner_relative_gain=0.05, min_blend_weight=0.15, "
                  "max_blend_weight=0.85, max_direct_horizon=28, max_candidate_count=None, recursive=True, "
                  "n_estimators=None, learning_rate=None, max_depth=None, min_samples_leaf=None, min_gain=None, "
                  "splitters=None, trend_features=True, target_mode=\"level\", backend=\"cpu\")">(
          [](Sizes lags, Sizes rolling_windows, Sizes partial_rolling_mean_windows, Sizes rolling_std_windows,
             Sizes rolling_min_windows, Sizes rolling_max_windows, std::optional<std::vector<std::uint8_t>> ewm_alpha_percents,
             Sizes difference_lags, Sizes rolling_trend_windows, std::optional<std::vector<std::string>> covariate_features,
             std::optional<std::map<std::string, std::vector<double>>> covariate_indicator_values,
             bool covariate_calendar_interactions, bool calendar_features, bool rich_calendar_features,
             bool elapsed_calendar_features, Sizes elapsed_calendar_periods, std::uint64_t season_length,
             Count validation_window, std::uint64_t validation_origin_count, std::string objective,
             double baseline_displacement_gain, double hard_winner_relative_gain, double min_blend_weight,
             double max_blend_weight, std::uint64_t max_direct_horizon, Count max_candidate_count, bool recursive,
             Count n_estimators, Real learning_rate, Count max_depth, Count min_samples_leaf, Real min_gain,
             std::optional<std::vector<std::string>> splitters, bool trend_features, std::string target_mode,
             std::string backend) -> std::expected<AutoForecastModelValue, PyErr> {
            // Aggregate initialisation, so the order is that of the struct's members and not of
            // the keywords: trend_features comes near the end of the signature but closes
            // LagFeatureArguments. Every member is given a value, so the defaults Python callers
            // get are those in the signature text, not the struct's initialisers; a changed
            // default has to be changed in both.
            AutoForecastArguments arguments{
                LagFeatureArguments{std::move(lags), std::move(rolling_windows), std::move(partial_rolling_mean_windows),
                                    std::move(rolling_std_windows), std::move(rolling_min_windows),
                                    std::move(rolling_max_windows), std::move(ewm_alpha_percents),
                                    std::move(difference_lags), std::move(rolling_trend_windows),
                                    std::move(covariate_features), std::move(covariate_indicator_values),
                                    covariate_calendar_interactions, calendar_features, rich_calendar_features,
                                    elapsed_calendar_features, std::move(elapsed_calendar_periods), trend_features},
                season_length,
                validation_window,
                validation_origin_count,
                std::move(objective),
                baseline_displacement_gain,
                hard_winner_relative_gain,
                min_blend_weight,
                max_blend_weight,
                max_direct_horizon,
                max_candidate_count,
                recursive,
                BoosterOverrides{n_estimators, learning_rate, max_depth, min_samples_leaf, min_gain, std::move(splitters)},
                std::move(target_mode),
                std::move(backend)};
            // A refusal leaves through VQ_TRY as the pending error, so no model value is made from
            // settings that failed a check.
            return AutoForecastModelValue{VQ_TRY(auto_forecast_settings_from_python(std::move(arguments)))};
          }));
  return definition;
}

}  // namespace velquarion::python
