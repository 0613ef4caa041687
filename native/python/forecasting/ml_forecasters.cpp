// The classes of ml_forecasters.h: constructors over the settings builders of lag_settings.h and
// their methods, each running the core's work with the interpreter lock released.
#include "python/forecasting/ml_forecasters.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "python/fit_aside.h"
#include "python/forecasting/frame_classes.h"
#include "python/forecasting/lag_settings.h"
#include "python/forecasting/statistical_forecasters.h"
#include "python/forecasting/unlocked_call.h"
#include "python/function.h"

namespace velquarion::python {

// Turns Python keywords into boosted forecasters and connects their fit, predict and metadata
// calls to the core. Each constructor packs its converted arguments into one record by position,
// passes it to a settings builder and wraps the result in the value type the class holds; a
// refusal returns before an object exists. The two horizon classes share one template and differ
// in their tag and builder. The index built first here serves predict_with_known_future: it is
// filled row by row in frame order, so the last row of a repeated key decides, and it lives for
// that one call.
Result<KnownFutureCovariates, CoreError> known_future_map(const ForecastFrame& frame) {
  KnownFutureCovariates known;
  // A row copies all its covariates: looked for by time.
  PacedLook look;
  for (std::size_t i = 0; i < frame.rows.size(); ++i) {
    // Runs before each row is copied; an error from it leaves the function at once and the
    // half-filled map is dropped, so a caller gets the whole index or none.
    VQ_TRY_VOID(look());
    const ForecastRow& row = frame.rows[i];
    // insert_or_assign rather than emplace, because emplace would keep the first row of a repeated
    // key. With two rows for ("a", t), x=1 and then x=2, the entry ends as x=2, and a covariate
    // present in the first row alone is gone.
    known.insert_or_assign({row.series_id, row.timestamp}, row.covariates);
  }
  return known;
}

namespace {

using Sizes = std::optional<std::vector<std::uint64_t>>;
using Percents = std::optional<std::vector<std::uint8_t>>;
using Names = std::optional<std::vector<std::string>>;
using Indicators = std::optional<std::map<std::string, std::vector<double>>>;
using Count = std::optional<std::uint64_t>;
using Real = std::optional<double>;

// A template over the class tag, since the lambda needs the tag's Native type. It suits value
// types with a refit(frame, horizon) method, which the lag forecaster's class does not use.
template <class C>
auto refit_horizon_method() {
  return method<"refit_horizon", "(frame, horizon)">(
      [](typename C::Native& self, Ref<ForecastFrameClass> frame, std::uint64_t horizon) -> std::expected<void, PyErr> {
        // Calls refit on the model handed to the lambda, not on self. refit stores the new horizon
        // after the core fit succeeds: with a kept horizon of 3, a failed refit for 7 leaves 3 for
        // the next plain fit.
        return fit_aside(self, [&](typename C::Native& model) { return model.refit(*frame, horizon); });
      });
}

// One text for both horizon classes, so their keywords and defaults cannot drift apart. Names are
// matched to the constructor lambda's parameters by position; a new keyword needs the same place
// in both.
inline constexpr char kHorizonSignature[] =
    "(fit_horizon=1, lags=None, rolling_windows=None, n_estimators=None, learning_rate=None, max_depth=None, "
    "min_samples_leaf=None, backend=\"cpu\")";

// Build is the settings builder as a compile-time argument. It must accept a
// HorizonForecasterArguments and return a record with forecaster and fit_horizon, which is all the
// constructor reads from it.
template <class C, auto Build>
ClassDefinition horizon_forecaster_definition() {
  using N = typename C::Native;
  return define_class<C>(
      constructor<kHorizonSignature>([](std::uint64_t fit_horizon, Sizes lags, Sizes rolling_windows, Count n_estimators,
                                        Real learning_rate, Count max_depth, Count min_samples_leaf,
                                        std::string backend) -> std::expected<N, PyErr> {
        // Filled by position, so the order must follow the fields of HorizonForecasterArguments.
        // Swapping lags with rolling_windows, or max_depth with min_samples_leaf, would still
        // compile.
        auto settings = VQ_TRY(Build(HorizonForecasterArguments{fit_horizon, std::move(lags), std::move(rolling_windows),
                                                                n_estimators, learning_rate, max_depth, min_samples_leaf,
                                                                std::move(backend)}));
        // Takes the horizon from the builder's result, so the value kept for later fits is the one
        // the builder returned with these settings.
        return N(std::move(settings.forecaster), settings.fit_horizon);
      }),
      forecaster_fit_method<N>(), refit_horizon_method<C>(), forecaster_predict_method<N>(),
      forecaster_metadata_method<N>());
}

}  // namespace

const ClassDefinition& VelquarionLagForecasterClass::definition() {
  // Built on the first call and kept for the life of the process; later calls return the same
  // object, which lets callers hold the reference.
  static const ClassDefinition definition = define_class<VelquarionLagForecasterClass>(
      constructor<"(lags=None, rolling_windows=None, partial_rolling_mean_windows=None, rolling_std_windows=None, "
                  "rolling_min_windows=None, rolling_max_windows=None, ewm_alpha_percents=None, difference_lags=None, "
                  "rolling_trend_windows=None, covariate_features=None, covariate_indicator_values=None, "
                  "covariate_calendar_interactions=False, calendar_features=True, rich_calendar_features=False, "
                  "elapsed_calendar_features=False, elapsed_calendar_periods=None, recursive=True, "
                  "prediction_interval_levels=None, n_estimators=None, learning_rate=None, max_depth=None, "
                  "min_samples_leaf=None, min_gain=None, splitters=None, trend_features=True, target_mode=\"level\", "
                  "backend=\"cpu\")">(
          [](Sizes lags, Sizes rolling_windows, Sizes partial_rolling_mean_windows, Sizes rolling_std_windows,
             Sizes rolling_min_windows, Sizes rolling_max_windows, Percents ewm_alpha_percents, Sizes difference_lags,
             Sizes rolling_trend_windows, Names covariate_features, Indicators covariate_indicator_values,
             bool covariate_calendar_interactions, bool calendar_features, bool rich_calendar_features,
             bool elapsed_calendar_features, Sizes elapsed_calendar_periods, bool recursive,
             std::optional<std::vector<double>> prediction_interval_levels, Count n_estimators, Real learning_rate,
             Count max_depth, Count min_samples_leaf, Real min_gain, Names splitters, bool trend_features,
             std::string target_mode, std::string backend) -> std::expected<LagForecasterValue, PyErr> {
            // The nesting does not follow the keyword order: trend_features comes after splitters
            // in Python but closes the feature record here. Each field is given, so the defaults
            // written in the argument structs play no part; those in the signature text count.
            LagForecasterArguments arguments{
                LagFeatureArguments{std::move(lags), std::move(rolling_windows), std::move(partial_rolling_mean_windows),
                                    std::move(rolling_std_windows), std::move(rolling_min_windows),
                                    std::move(rolling_max_windows), std::move(ewm_alpha_percents),
                                    std::move(difference_lags), std::move(rolling_trend_windows),
                                    std::move(covariate_features), std::move(covariate_indicator_values),
                                    covariate_calendar_interactions, calendar_features, rich_calendar_features,
                                    elapsed_calendar_features, std::move(elapsed_calendar_periods), trend_features},
                recursive,
                std::move(prediction_interval_levels),
                BoosterOverrides{n_estimators, learning_rate, max_depth, min_samples_leaf, min_gain, std::move(splitters)},
                std::move(target_mode),
                std::move(backend)};
            // A ValueError from the builder returns here, before a LagForecasterValue is made.
            return LagForecasterValue(VQ_TRY(lag_forecaster_settings_from_python(std::move(arguments))));
          }),
      forecaster_fit_method<LagForecasterValue>(), forecaster_predict_method<LagForecasterValue>(),
      method<"predict_with_known_future", "(horizon, frame)">(
          [](const LagForecasterValue& self, std::uint64_t horizon,
             Ref<ForecastFrameClass> frame) -> std::expected<ClassObject<ForecastResultClass>, PyErr> {
            auto result = VQ_TRY(unlocked_core_call([&]() -> Result<ForecastResult, CoreError> {
              // Built inside the unlocked call, so indexing a large frame does not hold up other
              // Python threads. The map must outlive the prediction below, which receives its
              // address.
              const KnownFutureCovariates known = VQ_TRY(known_future_map(*frame));
              return lag_forecaster_predict_with_known_future(self.forecaster, horizon, &known);
            }));
            // The Python result is wrapped after the unlocked call has returned, from a plain core
            // value.
            return ClassObject<ForecastResultClass>{std::move(result)};
          }),
      forecaster_metadata_method<LagForecasterValue>());
  return definition;
}

const ClassDefinition& VelquarionDirectForecasterClass::definition() {
  static const ClassDefinition definition =
      horizon_forecaster_definition<VelquarionDirectForecasterClass, &direct_forecaster_settings_from_python>();
  return definition;
}

const ClassDefinition& RectifiedRecursiveForecasterClass::definition() {
  static const ClassDefinition definition =
      horizon_forecaster_definition<RectifiedRecursiveForecasterClass, &rectified_recursive_settings_from_python>();
  return definition;
}

}  // namespace velquarion::python
