// The lag-plus forecaster: holdout split, temporary base fit, the three correction layers, the
// holdout comparison that keeps or drops them, and the refit on the whole frame.
#include "core/forecasting/lag_plus/lag_plus.h"

#include <cmath>
#include <tuple>
#include <vector>

#include "core/forecasting/direct/horizon_rows.h"
#include "core/forecasting/frame_construction.h"

namespace velquarion {
namespace {

// Fitting holds back the last rows of each series, forecasts them with a temporary base and turns
// the misses into additive corrections. The step layer is learned first, the optional seasonal
// layer on what the step layer leaves, and the series layer on what both leave, so the three can
// be summed without counting an error twice. Base and corrected forecasts are then scored on the
// same held rows, and a losing set of corrections is emptied while its scores stay for the
// metadata. Prediction runs the base refitted on the whole frame and adds whatever the maps hold,
// so it must follow a successful fit.
struct HoldoutRecord {
  const std::string* series_id;
  std::uint64_t step;
  double actual;
  Timestamp timestamp;
};

// One entry per holdout record, at the same index; the scoring loop relies on that when it reads
// residuals[i].bucket. The id is borrowed from the grouped histories, as in the holdout records.
struct Residual {
  const std::string* series_id;
  std::uint64_t step;
  double value;
  std::uint64_t bucket;
};

// rmse_wape is the mean of WAPE and an RMSE divided by the mean absolute actual, which puts both
// halves on a relative scale.
struct HoldoutScores {
  double rmse = 0.0;
  double wape = 0.0;
  double rmse_wape = 0.0;
};

// The config is only read here, so one config can serve the initial build, the holdout fit and the
// refit, each with a forecaster of its own.
Result<GlobalLagForecaster, CoreError> new_base(const LagPlusConfig& config) {
  return build_lag_model_config(duplicate_lag_feature_config(config.feature_config), config.booster_config,
                                config.target_mode, std::nullopt, config.backend);
}

// Sum in order, then (s / n) * (n / (n + k)); a non-finite correction is left out (it counts as 0).
template <class Key, class Map>
void shrink_into(const std::map<Key, std::vector<double>, std::less<>>& groups, double strength, Map& out) {
  // Groups are created only by a push_back, so n is at least 1. With strength 4, residuals 3 and 5
  // give (8 / 2) * (2 / 6) = 1.33, while eight residuals of the same mean give 4 * (8 / 12) =
  // 2.67. Strength 0 keeps the plain mean.
  for (const auto& [key, values] : groups) {
    double sum = 0.0;
    for (double v : values) sum += v;
    const auto n = static_cast<double>(values.size());
    const double correction = (sum / n) * (n / (n + strength));
    if (std::isfinite(correction)) out.emplace(key, correction);
  }
}

// A missing key means no correction. This covers steps beyond the validation window, buckets and
// series not met in the holdout, and the emptied maps of a fit whose corrections lost.
template <class Map, class Key>
double lookup(const Map& map, const Key& key) {
  const auto found = map.find(key);
  return found == map.end() ? 0.0 : found->second;
}

// Takes sums rather than means; count must not be 0. Actuals 10 and 30 forecast as 12 and 26 give
// squared 20, absolute 6 and actual 40: RMSE is 3.162, the normalized part 3.162 / 20 = 0.158,
// WAPE 0.15 and the blend 0.154.
HoldoutScores holdout_scores(double squared, double absolute, double absolute_actual, std::size_t count) {
  const auto n = static_cast<double>(count);
  const double mse = squared / n;
  const double rmse = std::sqrt(mse);
  const double scale = absolute_actual / n;
  // When every actual is 0 there is no scale to divide by: an exact forecast scores 0 and any
  // other miss is blown up by the 1e-12 divisor.
  const double normalized = scale > 0.0 ? rmse / scale : (mse == 0.0 ? 0.0 : rmse / 1e-12);
  const double wape = absolute_actual > 0.0 ? absolute / absolute_actual : 0.0;
  return HoldoutScores{rmse, wape, (normalized + wape) * 0.5};
}

double objective_value(ForecastObjective objective, const HoldoutScores& scores) {
  switch (objective) {
    case ForecastObjective::Rmse:
      return scores.rmse;
    case ForecastObjective::Wape:
      return scores.wape;
    case ForecastObjective::RmseWape:
      return scores.rmse_wape;
  }
  // An enum can hold a value outside its named cases, and such a value scores as the blend.
  return scores.rmse_wape;
}

using PredictionKey = std::tuple<std::string_view, Timestamp, std::uint64_t>;

// Everything learned on the holdout; the base is fitted on the training part only.
Result<LagPlusFittedState, CoreError> learn_corrections(const LagPlusConfig& config, const ForecastFrame& frame) {
  const SeriesHistories histories = group_rows_by_series(frame.rows);
  if (histories.empty()) return std::unexpected(core_invalid("LagPlus requires at least one series for validation"));
  std::size_t shortest = std::numeric_limits<std::size_t>::max();
  for (const auto& [id, rows] : histories) shortest = std::min(shortest, rows.size());
  // Two rows are the least that leave one to train on and one to hold back.
  if (shortest < 2) return std::unexpected(core_invalid("LagPlus requires at least two rows per series for a real holdout"));
  std::uint64_t window = 0;
  if (config.validation_window) {
    if (*config.validation_window >= shortest) {
      return std::unexpected(core_invalid(
          "LagPlus validation_window must be smaller than every series history; minimum history is {}, got {}",
          shortest, *config.validation_window));
    }
    window = *config.validation_window;
  } else {
    // A fifth of the shortest series, between 1 and 8: 4 rows give 1, 23 give 4, and 40 or more
    // give 8. Both branches leave window below shortest.
    window = shortest < 5 ? 1 : std::min<std::uint64_t>(shortest / 5, 8);
  }

  std::vector<ForecastRow> training;
  std::vector<HoldoutRecord> holdout;
  for (const auto& [id, rows] : histories) {
    // The window is already below the shortest length; the unsigned subtraction that follows
    // depends on it.
    if (rows.size() <= window) return std::unexpected(core_invalid("not enough history for LagPlus validation"));
    const std::size_t split = rows.size() - static_cast<std::size_t>(window);
    training.insert(training.end(), rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(split));
    // Steps count from 1 to match the horizon numbers of the forecasts. Ten rows with a window of
    // 2 split at 8, so rows 8 and 9 become steps 1 and 2.
    for (std::size_t k = split; k < rows.size(); ++k) {
      // The record points at the key inside histories, which must therefore stay alive and
      // unchanged until scoring ends.
      holdout.push_back(HoldoutRecord{&id, k - split + 1, rows[k].target, rows[k].timestamp});
    }
  }
  const ForecastFrame training_frame = VQ_TRY(validate_forecast_frame(std::move(training), frame.frequency, frame.metadata));
  // A base that had already seen the held rows would show misses smaller than those of real
  // forecasts.
  GlobalLagForecaster base = VQ_TRY(new_base(config));
  VQ_TRY_VOID(lag_forecaster_fit(base, training_frame));
  const ForecastResult forecast = VQ_TRY(lag_forecaster_predict(base, window));
  // The keys view id text owned by forecast, so forecast must outlive this map.
  std::map<PredictionKey, double> predicted;
  for (const auto& p : forecast.predictions) predicted.emplace(PredictionKey{p.series_id, p.timestamp, p.horizon}, p.mean);

  const auto period = config.seasonal_bucket_period;
  std::vector<Residual> residuals;
  for (const auto& record : holdout) {
    // Timestamp and step must both agree. A held row that is off the regular frequency, for
    // example after a gap, finds no forecast and fails the fit instead of being compared with the
    // wrong date.
    const auto found = predicted.find(PredictionKey{*record.series_id, record.timestamp, record.step});
    if (found == predicted.end()) {
      return std::unexpected(core_invalid("missing LagPlus validation forecast for series {}, timestamp {}, horizon {}",
                                          *record.series_id, record.timestamp, record.step));
    }
    const std::uint64_t bucket = period ? lag_plus_seasonal_bucket(record.timestamp, *period) : 0;
    // Actual minus forecast, so a positive correction raises a forecast that was too low. The
    // bucket 0 used without a period is never read.
    residuals.push_back(Residual{record.series_id, record.step, record.actual - found->second, bucket});
  }

  LagPlusFittedState state;
  state.validation_window = window;
  state.objective = config.objective;
  // A step group pools all series and holds one residual from each, so the number of series
  // decides how strongly this layer is shrunk.
  std::map<std::uint64_t, std::vector<double>, std::less<>> by_step;
  for (const auto& r : residuals) by_step[r.step].push_back(r.value);
  shrink_into(by_step, config.shrinkage_strength, state.corrections);
  if (period) {
    std::map<std::uint64_t, std::vector<double>, std::less<>> by_bucket;
    // Only the shrunk step correction is subtracted; the part that shrinkage held back stays
    // available to this layer.
    for (const auto& r : residuals) by_bucket[r.bucket].push_back(r.value - lookup(state.corrections, r.step));
    shrink_into(by_bucket, config.shrinkage_strength, state.seasonal_corrections);
  }
  // With one series, a window of 1, strength 4 and no period, a residual of 7 gives a step
  // correction of 7 / 5 = 1.4. The remaining 5.6 gives a series correction of 1.12, so the
  // forecast moves by 2.52 in total.
  std::map<std::string, std::vector<double>, std::less<>> by_series;
  for (const auto& r : residuals) {
    double rest = r.value - lookup(state.corrections, r.step);
    if (period) rest -= lookup(state.seasonal_corrections, r.bucket);
    by_series[*r.series_id].push_back(rest);
  }
  shrink_into(by_series, config.shrinkage_strength, state.series_corrections);

  double base_squared = 0.0, corrected_squared = 0.0, base_absolute = 0.0, corrected_absolute = 0.0, actual_sum = 0.0;
  for (std::size_t i = 0; i < holdout.size(); ++i) {
    const auto& record = holdout[i];
    const auto found = predicted.find(PredictionKey{*record.series_id, record.timestamp, record.step});
    if (found == predicted.end()) return std::unexpected(core_invalid("missing LagPlus validation prediction"));
    const double a = record.actual;
    const double f = found->second;
    // c is the corrected forecast, built from the same terms in the same order as in
    // lag_plus_predict, so the score measures what a caller would receive.
    double c = lookup(state.corrections, record.step) + f;
    if (period) c += lookup(state.seasonal_corrections, residuals[i].bucket);
    c += lookup(state.series_corrections, *record.series_id);
    base_squared += (f - a) * (f - a);
    corrected_squared += (c - a) * (c - a);
    base_absolute += std::abs(f - a);
    corrected_absolute += std::abs(c - a);
    actual_sum += std::abs(a);
  }
  const HoldoutScores base_scores = holdout_scores(base_squared, base_absolute, actual_sum, holdout.size());
  const HoldoutScores corrected_scores = holdout_scores(corrected_squared, corrected_absolute, actual_sum, holdout.size());
  state.base_rmse = base_scores.rmse;
  state.corrected_rmse = corrected_scores.rmse;
  state.base_wape = base_scores.wape;
  state.corrected_wape = corrected_scores.wape;
  state.base_objective = objective_value(config.objective, base_scores);
  state.corrected_objective = objective_value(config.objective, corrected_scores);
  state.enabled = state.base_objective >= state.corrected_objective;  // a tie keeps them; NaN drops them
  // Emptying the maps is what switches the corrections off: prediction does not test enabled, it
  // just finds nothing to add.
  if (!state.enabled) {
    state.corrections.clear();
    state.seasonal_corrections.clear();
    state.series_corrections.clear();
  }
  return state;
}

// JSON has no spelling for NaN or infinity.
JsonValue number_or_null(double value) { return std::isfinite(value) ? JsonValue(value) : JsonValue(nullptr); }

template <class Map>
JsonValue corrections_object(const Map& map) {
  JsonValue out = JsonValue::object();
  for (const auto& [key, value] : map) {
    // Object keys must be text, so steps and buckets are written in decimal. The test has to be
    // made at compile time because std::to_string does not accept a string key.
    if constexpr (std::is_integral_v<std::decay_t<decltype(key)>>) {
      out.set(std::to_string(key), number_or_null(value));
    } else {
      out.set(key, number_or_null(value));
    }
  }
  return out;
}

}  // namespace

// Only the date counts, so all hours of a day share a bucket. With period 7, 1 January 1970 is day
// 719163 and falls in bucket 4. The period must not be 0, which build_lag_plus_config rejects.
std::uint64_t lag_plus_seasonal_bucket(const Timestamp& timestamp, std::uint64_t period) {
  const DateTimeFields fields = timestamp.fields();
  // days_from_civil counts from 1970-01-01; 1 January of the year 1 is day 1.
  const std::int64_t day = days_from_civil(fields.year, fields.month, fields.day) - days_from_civil(1, 1, 1) + 1;
  if (day >= 0) return static_cast<std::uint64_t>(day) % period;
  // The negation is done unsigned, where it cannot overflow. Day -3 with period 7 has rest 3 and
  // lands in bucket 4, and day -7 lands in bucket 0, which continues the cycle of the positive
  // days.
  const std::uint64_t rest = (0 - static_cast<std::uint64_t>(day)) % period;
  return rest == 0 ? 0 : period - rest;
}

Result<LagPlusForecaster, CoreError> build_lag_plus_config(LagPlusConfig config) {
  // An absent optional never equals 0, so leaving the window out passes this check.
  if (config.validation_window == std::uint64_t{0}) {
    return std::unexpected(core_invalid("LagPlus validation_window must be positive"));
  }
  // A negative strength could bring n + strength to 0 or below in shrink_into.
  if (!std::isfinite(config.shrinkage_strength) || config.shrinkage_strength < 0.0) {
    return std::unexpected(core_invalid("LagPlus shrinkage_strength must be finite and non-negative"));
  }
  if (config.seasonal_bucket_period == std::uint64_t{0}) {
    return std::unexpected(core_invalid("LagPlus seasonal_bucket_period must be positive"));
  }
  // The base has to be built before the next statement moves the config away.
  GlobalLagForecaster base = VQ_TRY(new_base(config));
  return LagPlusForecaster{std::move(config), std::move(base), std::nullopt};
}

Result<void, CoreError> lag_plus_fit(LagPlusForecaster& forecaster, const ForecastFrame& frame) {
  VQ_TRY_VOID(check_learned_forecaster_frame(frame, kLagPlusName));
  LagPlusFittedState state = VQ_TRY(learn_corrections(forecaster.config, frame));
  // Trained apart from forecaster.base, so an error here leaves an earlier fit usable.
  GlobalLagForecaster base = VQ_TRY(new_base(forecaster.config));
  VQ_TRY_VOID(lag_forecaster_fit(base, frame));
  forecaster.base = std::move(base);
  forecaster.fitted = std::move(state);
  return {};
}

Result<ForecastResult, CoreError> lag_plus_predict(const LagPlusForecaster& forecaster, std::uint64_t horizon) {
  if (horizon == 0) return std::unexpected(core_invalid("forecast horizon must be positive"));
  if (!forecaster.fitted) return std::unexpected(core_invalid("LagPlus must be fitted"));
  const LagPlusFittedState& state = *forecaster.fitted;
  const ForecastResult base = VQ_TRY(lag_forecaster_predict(forecaster.base, horizon));
  const auto period = forecaster.config.seasonal_bucket_period;
  std::vector<ForecastPrediction> out;
  out.reserve(base.predictions.size());
  for (const auto& p : base.predictions) {
    // Step corrections exist only up to the validation window: after a window of 3, steps 4 and 5
    // of a longer horizon get just the seasonal and series parts.
    double mean = p.mean + lookup(state.corrections, p.horizon);
    if (period) mean += lookup(state.seasonal_corrections, lag_plus_seasonal_bucket(p.timestamp, *period));
    mean += lookup(state.series_corrections, p.series_id);
    out.push_back(ForecastPrediction{p.series_id, p.timestamp, p.horizon, std::string(kLagPlusName), mean});
  }
  return forecast_result_from_predictions(std::move(out));
}

JsonValue lag_plus_metadata(const LagPlusForecaster& forecaster) {
  const LagPlusConfig& config = forecaster.config;
  JsonValue out = JsonValue::object();
  out.set("backend", JsonValue(config.backend));
  out.set("base_metadata", lag_forecaster_metadata(forecaster.base));
  out.set("base_model", JsonValue(kLagForecasterName));
  out.set("model", JsonValue(kLagPlusName));
  out.set("seasonal_bucket_period",
          config.seasonal_bucket_period ? JsonValue(*config.seasonal_bucket_period) : JsonValue(nullptr));
  out.set("shrinkage_strength", number_or_null(config.shrinkage_strength));
  // Before a fit the state is null and every fitted entry is still written, as null, so the set of
  // keys does not change.
  const LagPlusFittedState* state = forecaster.fitted ? &*forecaster.fitted : nullptr;
  const auto fitted_number = [&](double LagPlusFittedState::*field) {
    return state ? number_or_null(state->*field) : JsonValue(nullptr);
  };
  out.set("base_objective", fitted_number(&LagPlusFittedState::base_objective));
  out.set("base_rmse", fitted_number(&LagPlusFittedState::base_rmse));
  out.set("base_wape", fitted_number(&LagPlusFittedState::base_wape));
  out.set("corrected_objective", fitted_number(&LagPlusFittedState::corrected_objective));
  out.set("corrected_rmse", fitted_number(&LagPlusFittedState::corrected_rmse));
  out.set("corrected_wape", fitted_number(&LagPlusFittedState::corrected_wape));
  // Dropped corrections show as empty objects, which tells them apart from the null of an unfitted
  // forecaster.
  out.set("corrections", state ? corrections_object(state->corrections) : JsonValue(nullptr));
  out.set("enabled", state ? JsonValue(state->enabled) : JsonValue(nullptr));
  out.set("objective", state ? JsonValue(forecast_objective_name(state->objective)) : JsonValue(nullptr));
  out.set("seasonal_corrections", state ? corrections_object(state->seasonal_corrections) : JsonValue(nullptr));
  out.set("series_corrections", state ? corrections_object(state->series_corrections) : JsonValue(nullptr));
  out.set("validation_window", state ? JsonValue(state->validation_window) : JsonValue(nullptr));
  return out;
}

}  // namespace velquarion
