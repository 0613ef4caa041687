// The intermittent-demand forecast of one value list by method name, shared by
// `utility_intermittent_demand_forecast` and the intermittent models of `utility_series_forecast`.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "python/pyerr.h"

namespace velquarion::python {

// "croston", "sba" or "tsb", byte for byte; any other text fails before the lock is released
// (ValueError without the invalid-input prefix). The forecast runs with the lock released.
std::expected<std::vector<double>, PyErr> intermittent_demand_forecast_for_method(std::span<const double> values,
                                                                                  std::uint64_t horizon,
                                                                                  std::string_view method, double alpha,
                                                                                  double beta);

}  // namespace velquarion::python
