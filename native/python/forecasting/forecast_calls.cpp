// The Kalman, reconciliation and one-call chains of the forecasting module functions.
#include "python/forecasting/forecast_calls.h"

#include <utility>

#include "json/json.h"
#include "python/forecasting/forecast_json.h"

namespace velquarion::python {

Result<KalmanCallOutput<LocalLinearTrendKalmanResult>, CoreError> kalman_filter_chain(
    std::span<const double> values, const LocalLinearTrendKalmanConfig& config, std::uint64_t horizon,
    double interval_z) {
  // The filter runs first and its failure ends the chain. The two empty lists are what a zero
  // horizon returns, and in that case `interval_z` is never read.
  KalmanCallOutput<LocalLinearTrendKalmanResult> out{VQ_TRY(local_linear_trend_kalman_filter(values, config)), {}, {}};
  if (horizon == 0) return out;
  // This refers into `out.filter`, so the filter result must stay in `out` unmoved until both
  // forecasts are made.
  const TrendFinalState& last = out.filter.final_state;
  out.forecast = VQ_TRY(kalman_forecast(horizon, last.level, last.trend));
  // Starts from the same final level and trend as the means above, so the two lists describe one
  // forecast.
  out.forecast_distribution = VQ_TRY(
      kalman_forecast_with_intervals(out.filter.final_covariance, config, horizon, last.level, last.trend, interval_z));
  return out;
}

Result<KalmanCallOutput<LocalLevelKalmanResult>, CoreError> local_level_kalman_filter_chain(
    std::span<const double> values, double level_process_variance, double observation_variance, std::uint64_t horizon,
    double interval_z) {
  KalmanCallOutput<LocalLevelKalmanResult> out{
      VQ_TRY(local_level_kalman_filter(values, level_process_variance, observation_variance)), {}, {}};
  if (horizon == 0) return out;
  const LocalLevelFinalState& last = out.filter.final_state;
  out.forecast = VQ_TRY(local_level_kalman_forecast(horizon, last.level));
  // The state here is a single level, so its uncertainty is one variance kept in the final state,
  // where the trend chain passes a 2×2 covariance.
  out.forecast_distribution = VQ_TRY(local_level_kalman_forecast_with_intervals(
      horizon, last.level, last.variance, level_process_variance, observation_variance, interval_z));
  return out;
}

Result<std::string, CoreError> hierarchy_reconcile_json(ForecastHierarchy hierarchy, ReconciliationMethod method,
                                                        const std::optional<std::string>& backend,
                                                        const ForecastMatrix& base_forecasts) {
  std::optional<std::string_view> requested;
  // A view into the caller's string, which outlives this call; without a backend it stays empty,
  // which is distinct from a named one.
  if (backend) requested = *backend;
  const HierarchyReconciler reconciler =
      VQ_TRY(new_hierarchy_reconciler(std::move(hierarchy), std::move(method), requested));
  // Reconciled before the document is started, so an error never leaves half-written JSON.
  const ForecastMatrix values = VQ_TRY(reconcile_hierarchy(reconciler, base_forecasts));
  JsonValue document = JsonValue::object();
  document.set("backend_requested", JsonValue(reconciler.backend.requested));
  document.set("backend_selected", JsonValue(reconciler.backend.selected));
  document.set("values", f64_rows_to_json_array(values));
  return write_json(document);
}

}  // namespace velquarion::python
