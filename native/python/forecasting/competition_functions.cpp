// The competition metric module functions: the RMSSE scale, WRMSSE with its per-series breakdown,
// the equal-weight level average, the ordered non-negative weights and sMAPE / MASE / OWA. Each
// converts its arguments with the lock held, runs one competition score with the lock released,
// and returns a float, a dict or compact JSON text.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/interrupt.h"
#include "core/forecasting/competition.h"
#include "python/forecasting/forecast_json.h"
#include "python/forecasting/unlocked_call.h"
#include "python/function.h"

namespace velquarion::python {
namespace {

// (series id, training values, actual values, forecast values, weight)
using WrmsseTuple = std::tuple<std::string, std::vector<double>, std::vector<double>, std::vector<double>, double>;
using NamedFloats = std::vector<std::pair<std::string, double>>;

std::vector<WrmsseSeries> wrmsse_series_from(std::vector<WrmsseTuple> tuples) {
  std::vector<WrmsseSeries> series;
  series.reserve(tuples.size());
  for (auto& [id, training, actual, forecast, weight] : tuples) {
    series.push_back({std::move(id), std::move(training), std::move(actual), std::move(forecast), weight});
  }
  return series;
}

}  // namespace

VQ_MODULE_FUNCTION(rmsse_scale_value, "(train, seasonal_period=1)",
                   [](std::vector<double> train, std::uint64_t seasonal_period) {
                     return unlocked_core_call([&] { return seasonal_difference_scale(train, seasonal_period); });
                   });

VQ_MODULE_FUNCTION(wrmsse_value, "(series, seasonal_period=1)",
                   [](std::vector<WrmsseTuple> series, std::uint64_t seasonal_period) -> std::expected<std::string, PyErr> {
                     const std::vector<WrmsseSeries> records = wrmsse_series_from(std::move(series));
                     const auto breakdown = VQ_TRY(unlocked_core_call([&] { return wrmsse(records, seasonal_period); }));
                     return without_gil([&] { return wrmsse_breakdown_to_json(breakdown); });
                   });

VQ_MODULE_FUNCTION(aggregate_equal_level_wrmsse_value, "(level_scores)",
                   [](NamedFloats level_scores) -> std::expected<std::string, PyErr> {
                     const auto breakdown =
                         VQ_TRY(unlocked_core_call([&] { return aggregate_equal_level_wrmsse(level_scores); }));
                     return without_gil([&] { return level_wrmsse_breakdown_to_json(breakdown); });
                   });

// A repeated id keeps one entry; the dict's keys come in byte order.
VQ_MODULE_FUNCTION(ordered_nonnegative_weights_value, "(ids, raw_weights)",
                   [](std::vector<std::string> ids,
                      NamedFloats raw_weights) -> std::expected<std::map<std::string, double>, PyErr> {
                     // The dict's map is built with the lock released too: millions of ids take a second.
                     return unlocked_core_call([&]() -> Result<std::map<std::string, double>, CoreError> {
                       auto weights = VQ_TRY(ordered_nonnegative_weights(ids, raw_weights));
                       std::map<std::string, double> out;
                       PacedLook look;
                       // The first of a repeated id stays, as the map's range constructor keeps it.
                       for (auto& [id, weight] : weights) {
                         VQ_TRY_VOID(look());
                         out.emplace_hint(out.end(), std::move(id), weight);
                       }
                       return out;
                     });
                   });

VQ_MODULE_FUNCTION(
    competition_forecast_metrics_value,
    "(training_series, actuals, forecasts, seasonality, baseline_smape=None, baseline_mase=None)",
    [](std::vector<std::vector<double>> training_series, std::vector<double> actuals, std::vector<double> forecasts,
       std::uint64_t seasonality, std::optional<double> baseline_smape,
       std::optional<double> baseline_mase) -> std::expected<std::string, PyErr> {
      if (baseline_smape.has_value() != baseline_mase.has_value()) {
        return std::unexpected(value_error_from_static_text("baseline_smape and baseline_mase must be provided together"));
      }
      std::optional<CompetitionBaseline> baseline;
      if (baseline_smape) baseline = CompetitionBaseline{*baseline_smape, *baseline_mase};
      const auto metrics = VQ_TRY(unlocked_core_call(
          [&] { return competition_forecast_metrics(training_series, actuals, forecasts, seasonality, baseline); }));
      return competition_metrics_to_json(metrics);
    });

}  // namespace velquarion::python
