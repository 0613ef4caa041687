// The fixed-method intermittent forecasters and the per-series method selection (see
// forecasters.h).
#include "core/forecasting/intermittent/forecasters.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/interrupt.h"

namespace velquarion {

namespace {

// The negated conjunction also rejects NaN and infinities. Zero is refused because a smoothing
// weight of zero would never learn from new data, while exactly 1 is allowed and makes the newest
// value replace the old one.
Result<void, CoreError> check_weight(double value, std::string_view name) {
  if (!(std::isfinite(value) && value > 0.0 && value <= 1.0)) return std::unexpected(core_invalid("{} must be in (0, 1]", name));
  return {};
}

// The frame checks of every intermittent fit, then every target finite and non-negative.
Result<void, CoreError> check_intermittent_frame(const ForecastFrame& frame, std::string_view model) {
  // The shared frame checks run first, so their errors win over a bad target. The row number in
  // the messages below is the position in the whole frame, not within a series.
  VQ_TRY_VOID(require_observed_regular_frame(frame, model));
  for (std::size_t i = 0; i < frame.rows.size(); ++i) {
    const double target = frame.rows[i].target;
    if (!std::isfinite(target)) return std::unexpected(core_invalid("intermittent demand target at row {} must be finite", i));
    if (target < 0.0) return std::unexpected(core_invalid("intermittent demand target at row {} must be non-negative", i));
  }
  return {};
}

// Common constructor of the three fixed methods. It checks alpha before beta, so a caller that
// passes alpha twice sees a bad value reported under the name alpha. The result starts unfitted.
Result<FixedIntermittentForecaster, CoreError> fixed(IntermittentMethod method, double alpha, double beta) {
  VQ_TRY_VOID(check_weight(alpha, "alpha"));
  VQ_TRY_VOID(check_weight(beta, "beta"));
  return FixedIntermittentForecaster{method, alpha, beta, std::nullopt};
}

// Picks one method for a series by scoring each candidate on the last `window` values after
// fitting it on the values before them, then refits the winner on the full history. The caller
// must keep `window` at least 1 and below the series length, since the split subtracts it from n
// and the training part must not be empty.
Result<IntermittentSeriesSelection, CoreError> select_series_method(const SeriesHistory& history, std::uint64_t window,
                                                                    const IntermittentDemandConfig& config) {
  const std::span<const double> y = history.targets;
  const std::size_t n = y.size();
  std::size_t zeros = 0;
  for (double v : y) zeros += v == 0.0 ? 1 : 0;
  const std::span<const double> train = y.first(n - window);
  const std::span<const double> holdout = y.last(window);
  // Zero is a candidate for every series, so the loop below ends with a winner or returns an
  // error. If the training part holds only zeros, the other methods would also forecast a flat
  // zero, so they are not tried.
  std::vector<IntermittentMethod> candidates{IntermittentMethod::Zero};
  bool all_zero = true;
  for (double v : train) all_zero = all_zero && v == 0.0;
  if (!all_zero) {
    candidates.insert(candidates.end(), {IntermittentMethod::Tsb, IntermittentMethod::Sba, IntermittentMethod::Croston});
    // With too few training values for one full bucket, ADIDA returns an error, and that would
    // abort the whole fit instead of just dropping the candidate.
    if (train.size() >= config.adida_bucket_size) candidates.push_back(IntermittentMethod::Adida);
  }
  IntermittentSeriesSelection best;
  bool have_best = false;
  for (IntermittentMethod method : candidates) {
    const std::vector<double> forecast = VQ_TRY(intermittent_method_forecast(method, train, window, config));
    const double loss = intermittent_validation_loss(holdout, forecast, config.objective);
    // A non-finite loss stops the fit here, because comparisons with NaN are false and would make
    // the choice depend on candidate order.
    if (!std::isfinite(loss)) {
      return std::unexpected(core_invalid("intermittent demand method {} produced a non-finite validation loss",
                                          intermittent_method_name(method)));
    }
    // An exact tie goes to the method with the smaller enumerator value, so the order of the
    // candidate list does not affect the result.
    if (!have_best || loss < best.validation_loss ||
        (loss == best.validation_loss && static_cast<int>(method) < static_cast<int>(best.method))) {
      best.method = method;
      best.validation_loss = loss;
      have_best = true;
    }
  }
  // The holdout values now join the training data. One step is enough because these methods
  // forecast a flat line, so element 0 is the level for every horizon.
  const std::vector<double> level = VQ_TRY(intermittent_method_forecast(best.method, y, 1, config));
  // Finite inputs can still overflow while being smoothed, so the level is checked again before it
  // is stored.
  if (!std::isfinite(level[0]) || level[0] < 0.0) {
    return std::unexpected(core_invalid("intermittent method {} produced an invalid fitted level {}",
                                        intermittent_method_name(best.method), level[0]));
  }
  best.level = level[0];
  // Share of zeros over the full history, holdout included: 6 zeros in 8 values give 0.75.
  best.zero_fraction = static_cast<double>(zeros) / static_cast<double>(n);
  best.last_timestamp = history.last_timestamp;
  return best;
}

}  // namespace

// Croston has no second weight; alpha fills the beta slot only so that it passes the range check.
Result<FixedIntermittentForecaster, CoreError> croston_forecaster_new(double alpha) {
  return fixed(IntermittentMethod::Croston, alpha, alpha);
}
Result<FixedIntermittentForecaster, CoreError> sba_forecaster_new(double alpha) {
  return fixed(IntermittentMethod::Sba, alpha, alpha);
}
Result<FixedIntermittentForecaster, CoreError> tsb_forecaster_new(double alpha, double beta) {
  return fixed(IntermittentMethod::Tsb, alpha, beta);
}

// Fits one level per series and keeps the last timestamp as the point forecasts start from.
// Everything is collected in a local state and moved in at the end, so an error or interrupt on
// the way leaves an earlier fit as it was.
Result<void, CoreError> intermittent_levels_fit(FixedIntermittentForecaster& forecaster, const ForecastFrame& frame) {
  VQ_TRY_VOID(check_intermittent_frame(frame, forecaster.name()));
  // The bucket size 7 and the WAPE objective only fill the struct: Croston, SBA and TSB read
  // neither when they forecast.
  const IntermittentDemandConfig config{std::nullopt, forecaster.alpha, forecaster.beta, 7, ForecastObjective::Wape};
  FittedIntermittentState state{VQ_TRY(copy_forecast_frame(frame)), {}, {}};
  const std::vector<SeriesHistory> histories = VQ_TRY(series_histories(frame));
  for (const SeriesHistory& history : histories) {
    VQ_TRY_VOID(check_interrupt());
    const std::vector<double> level = VQ_TRY(intermittent_method_forecast(forecaster.method, history.targets, 1, config));
    // The end hint makes insertion cheap when ids arrive in ascending order; any other order still
    // gives a correct map, only more slowly.
    state.levels.emplace_hint(state.levels.end(), history.series_id, level[0]);
    state.anchors.emplace_hint(state.anchors.end(), history.series_id, history.last_timestamp);
  }
  forecaster.fitted = std::move(state);
  return {};
}

Result<ForecastResult, CoreError> intermittent_levels_predict(const FixedIntermittentForecaster& forecaster,
                                                              std::uint64_t horizon) {
  if (horizon == 0) return std::unexpected(core_invalid("{}", kHorizonMustBePositive));
  if (!forecaster.fitted) return std::unexpected(core_invalid("{} forecaster must be fitted", forecaster.name()));
  // The callbacks below pair entry i of both lists, which relies on the fit storing the same
  // series ids in both maps.
  const auto levels = collect_series_entries(forecaster.fitted->levels);
  const auto anchors = collect_series_entries(forecaster.fitted->anchors);
  return predict_panel(
      forecaster.name(), forecaster.fitted->frame.frequency, horizon, levels.size(),
      [&](std::size_t i) { return std::pair<std::string_view, Timestamp>(*levels[i].first, *anchors[i].second); },
      [&](std::size_t i) { return Result<ConstantStep, CoreError>(ConstantStep{*levels[i].second}); },
      PanelWork::Sequential);
}

JsonValue intermittent_levels_metadata(const FixedIntermittentForecaster& forecaster) {
  JsonValue out = JsonValue::object();
  out.set("model", forecaster.name());
  out.set("alpha", json_number(forecaster.alpha));
  // Beta is reported for TSB alone, as in the other two methods it is just a copy of alpha.
  if (forecaster.method == IntermittentMethod::Tsb) out.set("beta", json_number(forecaster.beta));
  out.set("series_count", forecaster.fitted ? JsonValue(static_cast<std::uint64_t>(forecaster.fitted->levels.size()))
                                            : JsonValue(nullptr));
  return out;
}

Result<IntermittentDemandConfig, CoreError> validate_intermittent_demand_config(const IntermittentDemandConfig& config) {
  VQ_TRY_VOID(check_weight(config.alpha, "alpha"));
  VQ_TRY_VOID(check_weight(config.beta, "beta"));
  if (config.adida_bucket_size == 0) return std::unexpected(core_invalid("intermittent demand ADIDA bucket_size must be positive"));
  // An unset optional never equals 0, so leaving the window out passes this check and lets the fit
  // choose one; only an explicit zero is refused.
  if (config.validation_window == 0u) return std::unexpected(core_invalid("intermittent demand validation_window must be positive"));
  return config;
}

Result<IntermittentDemandForecaster, CoreError> intermittent_demand_forecaster_new(const IntermittentDemandConfig& config) {
  IntermittentDemandForecaster model;
  model.config = VQ_TRY(validate_intermittent_demand_config(config));
  return model;
}

// Uses one holdout length for all series, taken from the shortest history, so that every series
// keeps at least one training value.
Result<void, CoreError> IntermittentDemandForecaster::fit(const ForecastFrame& frame) {
  VQ_TRY_VOID(check_intermittent_frame(frame, name()));
  const std::vector<SeriesHistory> histories = VQ_TRY(series_histories(frame));
  if (histories.empty()) return std::unexpected(core_invalid("intermittent demand selection requires at least one series"));
  std::size_t shortest = histories.front().targets.size();
  for (const SeriesHistory& history : histories) shortest = std::min(shortest, history.targets.size());
  if (shortest <= 1) {
    return std::unexpected(core_invalid("intermittent demand selection requires at least two rows per series for a real holdout"));
  }
  // About a fifth of the shortest history, between 1 and 8: 4 rows give 1, 23 rows give 4, and 40
  // or more give 8. Without the special case, integer division would turn fewer than 5 rows into
  // an empty holdout.
  std::uint64_t window = shortest < 5 ? 1 : std::min<std::uint64_t>(shortest / 5, 8);
  if (config.validation_window) {
    window = *config.validation_window;
    // A configured window is not shortened to fit; it must leave at least one training row in the
    // shortest series.
    if (window >= shortest) {
      return std::unexpected(core_invalid(
          "intermittent demand validation_window must be smaller than every series history; minimum history is {}, got {}",
          shortest, window));
    }
  }
  FittedSeriesModels<IntermittentSeriesSelection> state{frame, {}};
  for (const SeriesHistory& history : histories) {
    state.series.emplace_hint(state.series.end(), history.series_id, VQ_TRY(select_series_method(history, window, config)));
  }
  // Both members change only after every series has succeeded, so they always describe the same
  // fit. The window in use is kept apart from `config`, which lets a later fit derive a new one
  // from its own data.
  fitted = std::move(state);
  validation_window = window;
  return {};
}

Result<ForecastResult, CoreError> IntermittentDemandForecaster::predict(std::uint64_t horizon) const {
  if (horizon == 0) return std::unexpected(core_invalid("{}", kHorizonMustBePositive));
  if (!fitted) return std::unexpected(core_invalid("intermittent demand forecaster must be fitted"));
  return predict_fitted_series_models(fitted, horizon, name(),
                                      [](const IntermittentSeriesSelection& s) { return ConstantStep{s.level}; });
}

JsonValue IntermittentDemandForecaster::metadata() const {
  JsonValue out = JsonValue::object();
  out.set("model", name());
  out.set("alpha", json_number(config.alpha));
  out.set("beta", json_number(config.beta));
  out.set("adida_bucket_size", config.adida_bucket_size);
  out.set("objective", forecast_objective_name(config.objective));
  // Reports the window the fit really used, not the configured one, which may be unset; it is null
  // before a fit.
  out.set("validation_window", fitted ? json_optional_count(validation_window) : JsonValue(nullptr));
  if (!fitted) {
    // Null marks an unfitted model, while a fitted one gets an array with one row per series.
    out.set("series", nullptr);
    return out;
  }
  JsonValue series = JsonValue::array();
  for (const auto& [id, selection] : fitted->series) {
    JsonValue row = JsonValue::object();
    row.set("series_id", id);
    row.set("method", intermittent_method_name(selection.method));
    row.set("level", json_number(selection.level));
    row.set("validation_loss", json_number(selection.validation_loss));
    row.set("zero_fraction", json_number(selection.zero_fraction));
    series.push_back(std::move(row));
  }
  out.set("series", std::move(series));
  return out;
}

}  // namespace velquarion
