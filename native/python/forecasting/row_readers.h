// The row readers of the forecasting bindings: event rows of the piecewise-linear seasonal
// constructor and actual rows of the metric evaluation, each collected in input order with its
// timestamp text parsed; the first text that does not parse stops the collection.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/forecasting/metrics.h"
#include "core/forecasting/piecewise/config.h"
#include "python/pyerr.h"

namespace velquarion::python {

// (name, timestamp, lower window, upper window); an absent window is 0.
using EventRow = std::tuple<std::string, std::string, std::optional<std::int32_t>, std::optional<std::int32_t>>;
// (series id, timestamp, horizon, value).
using ActualRow = std::tuple<std::string, std::string, std::uint64_t, double>;

// A timestamp that does not parse raises ValueError "invalid input: {}" with the parser's message.
std::expected<std::vector<PiecewiseLinearEvent>, PyErr> collect_event_rows(std::vector<EventRow> rows);
std::expected<std::vector<ForecastActual>, PyErr> collect_actual_rows(std::vector<ActualRow> rows);

}  // namespace velquarion::python
