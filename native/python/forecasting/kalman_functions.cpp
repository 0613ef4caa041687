// The Kalman filter module functions: `utility_kalman_filter` (local linear trend) and
// `utility_local_level_kalman_filter`. The variances are checked with the lock held; the filter,
// smoother, the forecasts of a positive horizon and the text run with it released.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/utilities/kalman.h"
#include "python/forecasting/forecast_calls.h"
#include "python/forecasting/kalman_json.h"
#include "python/forecasting/unlocked_call.h"
#include "python/function.h"

namespace velquarion::python {
// Filters a list of values and returns the outcome as one JSON text. Both functions take the same
// path: the variances become a checked config, the size of the text is tested, and then filter
// chain and text writing share one unlocked call. A failing step returns its error at once, so the
// filter does not start on a bad variance or an oversized request.
VQ_MODULE_FUNCTION(
    utility_kalman_filter,
    "(values, level_process_variance=0.05, trend_process_variance=0.005, observation_variance=1.0, horizon=0, "
    "interval_z=1.959963984540054)",
    [](std::vector<double> values, double level_process_variance, double trend_process_variance,
       double observation_variance, std::uint64_t horizon, double interval_z) -> std::expected<std::string, PyErr> {
      const auto config = VQ_TRY(to_py_result(kalman_config_from_values(level_process_variance, trend_process_variance, observation_variance)));
      // The horizon comes straight from the caller and may be any 64-bit number, so it is weighed
      // before the chain makes rows for it. `true` selects the trend row sizes.
      VQ_TRY_VOID(to_py_result(check_kalman_text_size(values.size(), horizon, true)));
      // The filter rows live inside this lambda and are gone when it returns; just the finished
      // string leaves it.
      return unlocked_core_call([&]() -> Result<std::string, CoreError> {
        const auto run = VQ_TRY(kalman_filter_chain(values, config, horizon, interval_z));
        return kalman_filter_text(run.filter, run.forecast, run.forecast_distribution, interval_z);
      });
    });

VQ_MODULE_FUNCTION(
    utility_local_level_kalman_filter,
    "(values, level_process_variance=0.05, observation_variance=1.0, horizon=0, interval_z=1.959963984540054)",
    [](std::vector<double> values, double level_process_variance, double observation_variance, std::uint64_t horizon,
       double interval_z) -> std::expected<std::string, PyErr> {
      const auto config = VQ_TRY(to_py_result(validate_local_level_kalman_config(level_process_variance, observation_variance)));
      // `false` selects the smaller level row sizes and has to match the text function called
      // below.
      VQ_TRY_VOID(to_py_result(check_kalman_text_size(values.size(), horizon, false)));
      return unlocked_core_call([&]() -> Result<std::string, CoreError> {
        const auto run = VQ_TRY(local_level_kalman_filter_chain(values, config.level_process_variance,
                                                                config.observation_variance, horizon, interval_z));
        return local_level_kalman_filter_text(run.filter, run.forecast, run.forecast_distribution, interval_z);
      });
    });

}  // namespace velquarion::python
