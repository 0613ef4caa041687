// The lock-released chains of the forecasting module functions whose core is in place: the two
// Kalman filters (forecasts only for a positive horizon), hierarchy reconciliation (its errors
// made pending inside the call) and the one-call series forecast (fit, then predict). Each runs
// on values converted out of Python before the lock is released and stops at its first error.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/forecasting/frame.h"
#include "core/forecasting/reconciliation.h"
#include "core/forecasting/result.h"
#include "core/utilities/kalman.h"
#include "python/forecasting/unlocked_call.h"

namespace velquarion::python {

template <class Filter>
struct KalmanCallOutput {
  Filter filter;
  std::vector<double> forecast;                        // the means, steps 1..horizon
  std::vector<KalmanForecastRow> forecast_distribution;  // empty with `forecast` for horizon 0
};

Result<KalmanCallOutput<LocalLinearTrendKalmanResult>, CoreError> kalman_filter_chain(
    std::span<const double> values, const LocalLinearTrendKalmanConfig& config, std::uint64_t horizon,
    double interval_z);
Result<KalmanCallOutput<LocalLevelKalmanResult>, CoreError> local_level_kalman_filter_chain(
    std::span<const double> values, double level_process_variance, double observation_variance, std::uint64_t horizon,
    double interval_z);

// {"backend_requested":..,"backend_selected":..,"values":[[..]..]}: the reconciler, then the
// reconciliation, stopping at the first error.
Result<std::string, CoreError> hierarchy_reconcile_json(ForecastHierarchy hierarchy, ReconciliationMethod method,
                                                        const std::optional<std::string>& backend,
                                                        const ForecastMatrix& base_forecasts);

// Fit on the frame, then predict the horizon; a failed fit never predicts.
template <class Model>
Result<ForecastResult, CoreError> series_forecast_chain(Model& model, const ForecastFrame& frame,
                                                        std::uint64_t horizon) {
  VQ_TRY_VOID(model.fit(frame));
  return model.predict(horizon);
}

// The lock-released call whose error is a pending Python exception built inside it.
template <class F>
auto unlocked_pending_call(F&& work) -> std::invoke_result_t<F&> {
  return without_gil(work);
}

// Reconciliation with its errors made pending ValueErrors without the lock.
inline std::expected<std::string, PyErr> hierarchy_reconcile_chain(ForecastHierarchy hierarchy,
                                                                   ReconciliationMethod method,
                                                                   const std::optional<std::string>& backend,
                                                                   const ForecastMatrix& base_forecasts) {
  return unlocked_pending_call([&]() -> std::expected<std::string, PyErr> {
    return to_py_result(hierarchy_reconcile_json(std::move(hierarchy), std::move(method), backend, base_forecasts));
  });
}

}  // namespace velquarion::python
