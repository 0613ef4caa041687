// The row readers of row_readers.h.
#include "python/forecasting/row_readers.h"

#include <utility>

#include "core/forecasting/timestamp.h"
#include "python/errors_to_pyerr.h"

namespace velquarion::python {

std::expected<std::vector<PiecewiseLinearEvent>, PyErr> collect_event_rows(std::vector<EventRow> rows) {
  std::vector<PiecewiseLinearEvent> events;
  events.reserve(rows.size());
  for (auto& [name, text, lower, upper] : rows) {
    auto timestamp = VQ_TRY(to_py_result(parse_forecast_timestamp(text)));
    events.push_back(PiecewiseLinearEvent{std::move(name), timestamp, lower.value_or(0), upper.value_or(0)});
  }
  return events;
}

std::expected<std::vector<ForecastActual>, PyErr> collect_actual_rows(std::vector<ActualRow> rows) {
  std::vector<ForecastActual> actuals;
  actuals.reserve(rows.size());
  for (auto& [series_id, text, horizon, value] : rows) {
    auto timestamp = VQ_TRY(to_py_result(parse_forecast_timestamp(text)));
    actuals.push_back(ForecastActual{std::move(series_id), timestamp, horizon, value});
    // Read with the lock held: a long list runs the signal handlers as it goes.
    VQ_TRY_VOID(convert_detail::note_converted_item());
  }
  return actuals;
}

}  // namespace velquarion::python
