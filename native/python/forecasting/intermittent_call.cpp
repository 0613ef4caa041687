// The intermittent-demand forecast by method name (see the header).
#include "python/forecasting/intermittent_call.h"

#include <optional>
#include <string>

#include "common/text.h"
#include "core/forecasting/intermittent/methods.h"
#include "python/forecasting/unlocked_call.h"

namespace velquarion::python {
namespace {

// Resolves a method name to the core's enum and runs that forecast with the lock released. The
// comparison is exact, so "SBA" or "croston " gives nullopt, which the entry function below turns
// into an error quoting the text before any forecasting starts.
std::optional<IntermittentMethod> intermittent_method_from_text(std::string_view method) {
  if (method == "croston") return IntermittentMethod::Croston;
  if (method == "sba") return IntermittentMethod::Sba;
  if (method == "tsb") return IntermittentMethod::Tsb;
  return std::nullopt;
}

}  // namespace

std::expected<std::vector<double>, PyErr> intermittent_demand_forecast_for_method(std::span<const double> values,
                                                                                  std::uint64_t horizon,
                                                                                  std::string_view method, double alpha,
                                                                                  double beta) {
  const auto kind = intermittent_method_from_text(method);
  if (!kind) return std::unexpected(value_error_from_text("unsupported intermittent demand method " + debug_quote(method)));
  // The lambda borrows the span, so the storage behind `values` has to stay alive and unchanged
  // until this call returns, even though other Python threads may run meanwhile.
  return unlocked_core_call(
      [&] { return intermittent_demand_forecast_values(values, horizon, *kind, alpha, beta); });
}

}  // namespace velquarion::python
