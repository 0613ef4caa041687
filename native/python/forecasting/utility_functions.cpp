// The list-based one-call module functions of the forecasting family: the intermittent-demand
// forecast of one value list.
#include <cstdint>
#include <string_view>
#include <vector>

#include "python/forecasting/intermittent_call.h"
#include "python/function.h"

namespace velquarion::python {

VQ_MODULE_FUNCTION(utility_intermittent_demand_forecast,
                   "(values, horizon, method=\"croston\", alpha=0.1, beta=0.1)",
                   [](std::vector<double> values, std::uint64_t horizon, std::string_view method, double alpha,
                      double beta) { return intermittent_demand_forecast_for_method(values, horizon, method, alpha, beta); });

}  // namespace velquarion::python
