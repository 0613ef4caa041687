// `utility_series_forecast`: one value list forecast by one classical forecaster chosen by name,
// configured from a JSON parameter object. The list becomes a one-series daily frame before the
// name is looked at; both, the fit and the predict run with the lock released.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "core/forecasting/frequency.h"
#include "core/forecasting/local/arima.h"
#include "core/forecasting/local/ets.h"
#include "core/forecasting/local/kalman_forecasters.h"
#include "core/forecasting/local/naive.h"
#include "core/forecasting/local/theta.h"
#include "core/forecasting/panel.h"
#include "core/forecasting/timestamp.h"
#include "json/json.h"
#include "python/forecasting/forecast_calls.h"
#include "python/forecasting/forecast_json.h"
#include "python/forecasting/unlocked_call.h"
#include "python/function.h"

namespace velquarion::python {
namespace {

// The parameters of one call: a JSON object, or no keys for any other JSON value. A null member
// counts as absent.
class SeriesParameters {
 public:
  // Anything but an object leaves value_ null, so each lookup finds nothing and the callers'
  // fallbacks apply. The argument is kept by address and must outlive this object.
  explicit SeriesParameters(const JsonValue& value) : value_(value.is_object() ? &value : nullptr) {}

  // The fallback stands in for an absent or null member only. A member of the wrong type is an
  // error naming the key, so {"alpha": "0.3"} fails instead of running with the default.
  Result<double, CoreError> number(std::string_view key, double fallback) const {
    const JsonValue* v = find(key);
    if (v == nullptr) return fallback;
    if (!v->is_number()) return std::unexpected(core_invalid("parameter {} must be numeric", key));
    return v->as_f64();
  }
  Result<std::optional<double>, CoreError> optional_number(std::string_view key) const {
    // Absence is settled here first, so the 0.0 passed to number below is never the value
    // returned.
    if (find(key) == nullptr) return std::optional<double>();
    return std::optional<double>(VQ_TRY(number(key, 0.0)));
  }
  Result<std::optional<std::uint64_t>, CoreError> optional_count(std::string_view key) const {
    const JsonValue* v = find(key);
    if (v == nullptr) return std::optional<std::uint64_t>();
    // The kind test refuses -1 and "12" alike, before as_unsigned is called.
    if (v->kind() != JsonValue::Kind::Unsigned) {
      return std::unexpected(core_invalid("parameter {} must be a nonnegative integer", key));
    }
    return std::optional<std::uint64_t>(v->as_unsigned());
  }
  // An explicit zero is kept, since value_or acts only on an empty optional: with fallback 1,
  // {"p": 0} gives 0 and {} gives 1.
  Result<std::uint64_t, CoreError> count(std::string_view key, std::uint64_t fallback) const {
    return VQ_TRY(optional_count(key)).value_or(fallback);
  }
  // A given array replaces the whole fallback, with no merging. An empty array counts as given, so
  // it does not bring the fallback back.
  Result<std::vector<double>, CoreError> numbers(std::string_view key, std::vector<double> fallback) const {
    const JsonValue* v = find(key);
    if (v == nullptr) return fallback;
    if (!v->is_array()) return std::unexpected(core_invalid("parameter {} must be a numeric array", key));
    return numbers_from_json_array(v->as_array(), key);
  }

 private:
  // The one place where a missing key, a null member and a non-object value become the same
  // answer, which the typed readers above rely on.
  const JsonValue* find(std::string_view key) const {
    if (value_ == nullptr) return nullptr;
    const JsonValue* v = value_->find(key);
    return v == nullptr || v->is_null() ? nullptr : v;
  }
  // Borrowed, not owned; null means there are no parameters.
  const JsonValue* value_;
};

using BoxedForecaster = std::unique_ptr<Forecaster>;

// Lets branches that build different model types return one type. A failed settings check passes
// through unchanged; a valid model is moved to the heap behind the Forecaster interface.
template <class Model>
Result<BoxedForecaster, CoreError> boxed(Result<Model, CoreError> model) {
  if (!model) return std::unexpected(std::move(model).error());
  return BoxedForecaster(std::make_unique<Model>(*std::move(model)));
}

// Fallback grids shared by the two self-tuning Kalman branches. numbers takes its fallback by
// value, so each call works on a copy and these stay intact.
const std::vector<double> kLevelVarianceGrid{0.001, 0.01, 0.05, 0.1};
const std::vector<double> kTrendVarianceGrid{0.0001, 0.001, 0.005, 0.01};
const std::vector<double> kObservationVarianceGrid{0.1, 0.5, 1.0, 2.0};

// Names exactly as listed; a hyphenated alias replaces every underscore.
Result<BoxedForecaster, CoreError> series_forecaster(std::string_view model, const SeriesParameters& p) {
  // Each branch reads just its own keys and nothing reports the rest, so a misspelt key leaves its
  // default in force. This branch reads none.
  if (model == "naive") return BoxedForecaster(std::make_unique<NaiveForecaster>());
  if (model == "seasonal_naive" || model == "seasonal-naive") {
    return boxed(new_seasonal_naive_settings(VQ_TRY(p.count("season_length", 1))));
  }
  if (model == "theta") {
    // Read into a local before the call below, because C++ does not fix the order in which
    // arguments are evaluated. With both parameters wrong, theta is the one reported.
    const double theta = VQ_TRY(p.number("theta", 2.0));
    // The fallback for alpha is 0.5 here, while the ThetaForecaster constructor defaults to 0.2,
    // so the two entry points differ when alpha is left out.
    return boxed(theta_config_for_series_utility(theta, VQ_TRY(p.number("alpha", 0.5))));
  }
  if (model == "optimized_theta" || model == "optimized-theta") {
    auto theta_grid = VQ_TRY(p.numbers("theta_grid", {1.0, 2.0}));
    return boxed(optimized_theta_config_for_series_utility(std::move(theta_grid),
                                                           VQ_TRY(p.numbers("alpha_grid", {0.2, 0.5, 0.8}))));
  }
  if (model == "ets") {
    const double alpha = VQ_TRY(p.number("alpha", 0.5));
    const double beta = VQ_TRY(p.number("beta", 0.1));
    // gamma and season_length stay optional all the way to ets_forecaster_new, so it can tell a
    // setting left out from one given as 0.
    const auto gamma = VQ_TRY(p.optional_number("gamma"));
    return boxed(ets_forecaster_new(alpha, beta, gamma, VQ_TRY(p.optional_count("season_length"))));
  }
  if (model == "arima") {
    // With no parameters the order is (1, 0, 0), a first-order autoregression.
    const std::uint64_t order_p = VQ_TRY(p.count("p", 1));
    const std::uint64_t order_d = VQ_TRY(p.count("d", 0));
    return boxed(arima_forecaster_new(order_p, order_d, VQ_TRY(p.count("q", 0))));
  }
  if (model == "auto_arima" || model == "auto-arima") {
    const std::uint64_t max_p = VQ_TRY(p.count("max_p", 3));
    const std::uint64_t max_d = VQ_TRY(p.count("max_d", 1));
    return boxed(auto_arima_config(max_p, max_d, VQ_TRY(p.count("max_q", 2))));
  }
  // Plain "kalman" means the model with both a level and a trend variance; the level-only model
  // has to be asked for by its own name below.
  if (model == "kalman" || model == "local_linear_trend_kalman" || model == "local-linear-trend-kalman") {
    const double level = VQ_TRY(p.number("level_process_variance", 0.05));
    const double trend = VQ_TRY(p.number("trend_process_variance", 0.005));
    return boxed(kalman_forecaster_new(level, trend, VQ_TRY(p.number("observation_variance", 1.0))));
  }
  if (model == "local_level_kalman" || model == "local-level-kalman") {
    const double level = VQ_TRY(p.number("level_process_variance", 0.05));
    return boxed(local_level_kalman_forecaster_new(level, VQ_TRY(p.number("observation_variance", 1.0))));
  }
  // The hyphenated spelling exists for the self-tuning name alone; "auto-kalman" falls through to
  // the unknown-model error.
  if (model == "auto_kalman" || model == "self_tuning_kalman" || model == "self-tuning-kalman") {
    auto level = VQ_TRY(p.numbers("level_process_variance_grid", kLevelVarianceGrid));
    auto trend = VQ_TRY(p.numbers("trend_process_variance_grid", kTrendVarianceGrid));
    auto observation = VQ_TRY(p.numbers("observation_variance_grid", kObservationVarianceGrid));
    // validation_window has no fallback here: when absent it reaches the core as an empty
    // optional.
    return boxed(auto_kalman_grid_config(std::move(level), std::move(trend), std::move(observation),
                                         VQ_TRY(p.optional_count("validation_window"))));
  }
  if (model == "auto_local_level_kalman" || model == "auto-local-level-kalman") {
    auto level = VQ_TRY(p.numbers("level_process_variance_grid", kLevelVarianceGrid));
    auto observation = VQ_TRY(p.numbers("observation_variance_grid", kObservationVarianceGrid));
    return boxed(auto_local_level_kalman_grid_config(std::move(level), std::move(observation),
                                                     VQ_TRY(p.optional_count("validation_window"))));
  }
  // Matching is case-sensitive, so "Naive" and an empty name end here too.
  return std::unexpected(core_invalid("unknown utility series forecast model {}", debug_quote(model)));
}

// The caller gives no dates, so the rows get made-up daily ones from a fixed start. They do not
// show in the answer, as the module function returns the means alone.
Result<ForecastFrame, CoreError> single_series_frame(std::span<const double> values) {
  const Timestamp start = VQ_TRY(parse_forecast_timestamp("1970-01-01"));
  auto rows = VQ_TRY(single_series_rows_from_values(values, start, ForecastFrequency::Daily));
  return forecast_frame_with_default_metadata(std::move(rows), ForecastFrequency::Daily);
}

}  // namespace

VQ_MODULE_FUNCTION(
    utility_series_forecast, "(model, values, horizon, params_json=None)",
    [](std::string_view model, std::vector<double> values, std::uint64_t horizon,
       std::optional<std::string> params_json) -> std::expected<std::vector<double>, PyErr> {
      JsonValue params;
      // Malformed text fails here, before the values are looked at. Valid JSON that is not an
      // object, such as [1], is accepted and leaves every parameter at its default.
      if (params_json) params = VQ_TRY(read_prefixed_json<JsonValue>(*params_json, "params_json must be valid JSON: "));
      // Capturing by reference works because the call hands back its result before this function
      // returns. The body must not touch Python objects, since it runs without the lock.
      return unlocked_core_call([&]() -> Result<std::vector<double>, CoreError> {
        // Built first, so when both the values and the model name are bad, the error is the one
        // about the values.
        const ForecastFrame frame = VQ_TRY(single_series_frame(values));
        // The SeriesParameters temporary ends with this statement, while params, which it points
        // into, lives on outside the lambda.
        const BoxedForecaster forecaster = VQ_TRY(series_forecaster(model, SeriesParameters(params)));
        // The forecaster is local to the call, so no fitted state carries over to the next one.
        const ForecastResult result = VQ_TRY(series_forecast_chain(*forecaster, frame, horizon));
        return prediction_means(result.predictions);
      });
    });

}  // namespace velquarion::python
