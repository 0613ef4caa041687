// The intermittent-demand methods over one value list (zero, Croston, SBA, TSB, ADIDA), each a flat
// forecast of one level; the holdout loss that compares a forecast with held-out values; and the
// one-call forecast of the Python utility. Pure computation: no frames, threads or state. Used by
// the intermittent-demand forecasters beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "core/forecasting/objective.h"

namespace velquarion {

// Codes 0 … 4; the order breaks ties in the method selection.
enum class IntermittentMethod { Zero = 0, Croston = 1, Sba = 2, Tsb = 3, Adida = 4 };
std::string_view intermittent_method_name(IntermittentMethod method);

struct IntermittentDemandConfig {
  std::optional<std::uint64_t> validation_window;
  double alpha = 0.2;
  double beta = 0.2;
  std::uint64_t adida_bucket_size = 7;
  ForecastObjective objective = ForecastObjective::Wape;
};

// `horizon` copies of the method's level; zero checks nothing.
Result<std::vector<double>, CoreError> intermittent_method_forecast(IntermittentMethod method, std::span<const double> values,
                                                                    std::uint64_t horizon,
                                                                    const IntermittentDemandConfig& config);
// The smoothed demand size over the smoothed interval; `values` holds a positive value.
double croston_level(std::span<const double> values, double alpha);
double intermittent_validation_loss(std::span<const double> actual, std::span<const double> forecasts,
                                    ForecastObjective objective);
// The one-call forecast (croston, sba or tsb), with its own checks and texts.
Result<std::vector<double>, CoreError> intermittent_demand_forecast_values(std::span<const double> values,
                                                                           std::uint64_t horizon, IntermittentMethod method,
                                                                           double alpha, double beta);

}  // namespace velquarion
