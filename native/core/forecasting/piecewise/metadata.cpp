// The piecewise-linear seasonal metadata report.
#include "core/forecasting/piecewise/metadata.h"

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "common/pool.h"
#include "core/numeric/error_moments.h"
#include "json/value_builders.h"

namespace velquarion {
namespace {

// Builds a JSON report by copying the forecaster's configuration key by key, then adding one
// figure computed from the fitted residuals. Small helpers turn optional values, timestamps,
// seasonalities and events into JSON, and an unset optional becomes null, so its key is still
// present. The word functions translate enumerations and are shared by the nested seasonality
// entries and the top level. The residual figure is computed in parallel by series and is asked
// for only when a fitted state exists; nothing here changes the forecaster.
JsonValue optional_number(const std::optional<double>& value) {
  return value ? json_value_from_f64(*value) : JsonValue(nullptr);
}

JsonValue optional_text(const std::optional<std::string>& value) { return value ? JsonValue(*value) : JsonValue(nullptr); }

// Event and changepoint timestamps both pass through here, in the same form the posterior reports
// use for their record timestamps, so the texts can be compared directly.
JsonValue timestamp_text(const Timestamp& t) { return JsonValue(format_timestamp(t, TimestampForm::RecordWholeSeconds)); }

JsonValue seasonality_value(const PiecewiseLinearSeasonality& s) {
  JsonValue out = JsonValue::object();
  out.set("condition_name", optional_text(s.condition_name));
  out.set("fourier_order", JsonValue(s.fourier_order));
  out.set("l2_regularization", optional_number(s.l2_regularization));
  // Null says that this seasonality carries no mode of its own, which is different from an
  // explicit "additive".
  out.set("mode", s.mode ? JsonValue(piecewise_mode_word(*s.mode)) : JsonValue(nullptr));
  out.set("name", JsonValue(s.name));
  out.set("period_days", json_value_from_f64(s.period_days));
  return out;
}

JsonValue event_value(const PiecewiseLinearEvent& e) {
  JsonValue out = JsonValue::object();
  out.set("lower_window", JsonValue(e.lower_window));
  out.set("name", JsonValue(e.name));
  out.set("timestamp", timestamp_text(e.timestamp));
  out.set("upper_window", JsonValue(e.upper_window));
  return out;
}

}  // namespace

// The returned views point at string literals, so they stay valid for the whole program and
// callers may keep them without copying.
std::string_view piecewise_growth_word(PiecewiseGrowth growth) {
  switch (growth) {
    case PiecewiseGrowth::Linear: return "linear";
    case PiecewiseGrowth::Flat: return "flat";
    case PiecewiseGrowth::Logistic: return "logistic";
  }
  // Reached only by a value outside the three enumerators; without it such a value would run off
  // the end of a non-void function, which is undefined behaviour.
  return "linear";
}

// Every value other than Multiplicative reads as "additive", so a new mode needs its own branch
// here.
std::string_view piecewise_mode_word(PiecewiseComponentMode mode) {
  return mode == PiecewiseComponentMode::Multiplicative ? "multiplicative" : "additive";
}

// Pools the squares of all series before taking one root, so longer series weigh more; it is not a
// mean of per-series figures. With residuals {3, 4} and {0, 0} the sum is 25 over 4 values, giving
// sqrt(6.25) = 2.5.
double piecewise_residual_rmse(const FittedPiecewiseLinearSeasonalState& state) {
  std::vector<const std::vector<double>*> residuals;
  residuals.reserve(state.series.size());
  // The binding must be a reference: the stored pointers refer to the vectors inside the state,
  // and a copy would leave them dangling after each turn of the loop.
  for (const auto& [id, series] : state.series) residuals.push_back(&series.residuals);
  // Each task reads one series and returns its own sum, so no total is shared between threads.
  const auto sums = parallel_map(residuals.size(), [&](std::size_t i) {
    double sum = 0.0;
    for (const double r : *residuals[i]) sum += r * r;
    return sum;
  });
  // Floating-point addition depends on order, so the partial sums are added here in index order,
  // and the result does not vary with which task finished first.
  double total = 0.0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < sums.size(); ++i) {
    total += sums[i];
    count += residuals[i]->size();
  }
  // Covers both no series and series with empty residual lists; the division below would otherwise
  // be 0/0, a NaN.
  if (count == 0) return 0.0;
  const double plain = std::sqrt(total / static_cast<double>(count));
  if (std::isfinite(plain)) return plain;
  // Finite residuals whose squares overflow (targets of 1e200): the root mean square relative to
  // the largest, finite as the figure is.
  std::vector<double> all;
  all.reserve(count);
  // The fallback needs all residuals in one sequence, so they are copied in the same id order.
  // This extra memory is spent only when the plain figure is not finite.
  for (const auto* list : residuals) all.insert(all.end(), list->begin(), list->end());
  return error_moments(all).root_mean_square;
}

JsonValue local_forecaster_metadata_piecewise_linear_seasonal(const PiecewiseLinearSeasonalForecaster& forecaster) {
  // A reference, because the configuration can hold long regressor lists that need no copy here.
  const auto& c = forecaster.config;
  JsonValue out = JsonValue::object();
  out.set("model", JsonValue(kPiecewiseModelName));
  out.set("growth", JsonValue(piecewise_growth_word(c.growth)));
  out.set("component_mode", JsonValue(piecewise_mode_word(c.component_mode)));
  out.set("fit_loss", JsonValue(c.fit_loss == PiecewiseFitLoss::Huber ? "huber" : "squared"));
  out.set("huber_delta", json_value_from_f64(c.huber_delta));
  out.set("irls_iterations", JsonValue(c.irls_iterations));
  out.set("changepoints", JsonValue(c.changepoints));
  out.set("changepoint_range", json_value_from_f64(c.changepoint_range));
  JsonValue::Array changepoint_timestamps;
  for (const auto& t : c.changepoint_timestamps) changepoint_timestamps.push_back(timestamp_text(t));
  out.set("changepoint_timestamps", JsonValue(std::move(changepoint_timestamps)));
  out.set("yearly_fourier_order", JsonValue(c.yearly_fourier_order));
  out.set("weekly_fourier_order", JsonValue(c.weekly_fourier_order));
  out.set("daily_fourier_order", JsonValue(c.daily_fourier_order));
  out.set("auto_yearly_seasonality", JsonValue(c.auto_yearly_seasonality));
  out.set("auto_weekly_seasonality", JsonValue(c.auto_weekly_seasonality));
  out.set("auto_daily_seasonality", JsonValue(c.auto_daily_seasonality));
  JsonValue::Array seasonalities;
  for (const auto& s : c.custom_seasonalities) seasonalities.push_back(seasonality_value(s));
  out.set("custom_seasonalities", JsonValue(std::move(seasonalities)));
  out.set("changepoint_l2_regularization", json_value_from_f64(c.changepoint_l2_regularization));
  out.set("changepoint_l1_regularization", json_value_from_f64(c.changepoint_l1_regularization));
  out.set("seasonality_l2_regularization", json_value_from_f64(c.seasonality_l2_regularization));
  // The yearly, weekly and daily strengths are optional, so null marks one that was not set, while
  // 0 is an explicit value.
  out.set("yearly_l2_regularization", optional_number(c.yearly_l2_regularization));
  out.set("weekly_l2_regularization", optional_number(c.weekly_l2_regularization));
  out.set("daily_l2_regularization", optional_number(c.daily_l2_regularization));
  out.set("event_l2_regularization", json_value_from_f64(c.event_l2_regularization));
  out.set("regressor_l2_regularization", json_value_from_f64(c.regressor_l2_regularization));
  out.set("event_l2_regularization_by_name", json_value_from_text_f64_map(c.event_l2_regularization_by_name));
  out.set("regressor_l2_regularization_by_name", json_value_from_text_f64_map(c.regressor_l2_regularization_by_name));
  JsonValue::Array events;
  for (const auto& e : c.events) events.push_back(event_value(e));
  out.set("events", JsonValue(std::move(events)));
  out.set("event_mode", c.event_mode ? JsonValue(piecewise_mode_word(*c.event_mode)) : JsonValue(nullptr));
  out.set("extra_regressors", json_value_from_text_list(c.extra_regressors));
  // The map builder takes text values, so the enumerations are first turned into owned strings in
  // a temporary map.
  std::map<std::string, std::string> modes;
  for (const auto& [name, mode] : c.regressor_modes) modes.emplace(name, piecewise_mode_word(mode));
  out.set("regressor_modes", json_value_from_text_text_map(modes));
  out.set("extra_regressor_monotonic_constraints", json_value_from_text_i8_map(c.extra_regressor_monotonic_constraints));
  out.set("regressor_standardization",
          JsonValue(c.regressor_standardization == RegressorStandardization::None ? "none" : "auto"));
  out.set("future_regressors", json_value_from_text_f64_list_map(c.future_regressors));
  out.set("future_regressors_by_series", json_value_from_nested_f64_list_map(c.future_regressors_by_series));
  out.set("trend_adjustments", json_value_from_index_f64_map(c.trend_adjustments));
  out.set("trend_adjustments_by_series", json_value_from_nested_index_f64_map(c.trend_adjustments_by_series));
  out.set("residual_shock_window", JsonValue(c.residual_shock_window));
  out.set("residual_shock_scale", json_value_from_f64(c.residual_shock_scale));
  out.set("residual_shock_decay", json_value_from_f64(c.residual_shock_decay));
  out.set("interval_levels", json_value_from_f64_slice(c.interval_levels));
  out.set("quantile_levels", json_value_from_f64_slice(c.quantile_levels));
  out.set("uncertainty_samples", JsonValue(c.uncertainty_samples));
  out.set("trend_uncertainty_policy",
          JsonValue(c.trend_uncertainty_policy == TrendUncertaintyPolicy::Normal ? "normal" : "laplace"));
  out.set("trend_uncertainty_scale", json_value_from_f64(c.trend_uncertainty_scale));
  out.set("coefficient_uncertainty_scale", json_value_from_f64(c.coefficient_uncertainty_scale));
  out.set("uncertainty_seed", JsonValue(c.uncertainty_seed));
  // The cap may be absent and is then null, whereas the floor is a plain number and is always
  // reported as one.
  out.set("cap", optional_number(c.cap));
  out.set("floor", json_value_from_f64(c.floor));
  out.set("cap_regressor", optional_text(c.cap_regressor));
  out.set("floor_regressor", optional_text(c.floor_regressor));
  // The check must come before the dereference, since reading an empty optional is undefined. Null
  // means unfitted, while 0 can come from a fitted state with no residuals or with residuals that
  // are all zero. The figure is not cached, so each call on a fitted forecaster walks all
  // residuals again.
  out.set("residual_rmse",
          forecaster.fitted ? json_value_from_f64(piecewise_residual_rmse(*forecaster.fitted)) : JsonValue(nullptr));
  return out;
}

}  // namespace velquarion
