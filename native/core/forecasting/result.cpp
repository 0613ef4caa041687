// Forecast result assembly (see result.h). Each constructor is one pass of checks in input order,
// one stable sort and one pass over sorted neighbours; interval and detail owners are found by
// bisection in the sorted predictions.
#include "core/forecasting/result.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <span>
#include <utility>

#include "common/numbers.h"

namespace velquarion {

namespace {

// Sorts `rows` stably by `less`, moving each row once (rows carry texts and JSON values).
template <class Row, class Less>
void stable_sort_rows(std::vector<Row>& rows, Less less) {
  if (std::is_sorted(rows.begin(), rows.end(), less)) return;
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return less(rows[a], rows[b]); });
  std::vector<Row> sorted;
  sorted.reserve(rows.size());
  for (const std::size_t i : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

template <class Row>
bool key_less(const Row& a, const Row& b) {
  return forecast_row_key(a) < forecast_row_key(b);
}

bool has_owner(std::span<const ForecastPrediction> sorted_predictions, const ForecastRowKey& key) {
  const auto it = std::lower_bound(sorted_predictions.begin(), sorted_predictions.end(), key,
                                   [](const ForecastPrediction& p, const ForecastRowKey& k) { return forecast_row_key(p) < k; });
  return it != sorted_predictions.end() && forecast_row_key(*it) == key;
}

// "series {}, timestamp {}, horizon {}, model {}" of a row, as the messages end.
template <class Row>
std::string row_place(const Row& row) {
  return fmt::format("series {}, timestamp {}, horizon {}, model {}", row.series_id, row.timestamp, row.horizon,
                     row.model);
}

std::expected<void, CoreError> check_interval(const ForecastIntervalPrediction& interval,
                                              std::span<const ForecastPrediction> sorted_predictions) {
  if (interval.horizon == 0) return std::unexpected(core_invalid("forecast interval horizon values must be positive"));
  if (!std::isfinite(interval.level) || !(interval.level > 0.0) || !(interval.level < 1.0)) {
    return std::unexpected(core_invalid("forecast interval levels must be finite and in (0, 1)"));
  }
  if (!std::isfinite(interval.lower) || !std::isfinite(interval.upper)) {
    return std::unexpected(core_invalid("forecast interval bounds must be finite"));
  }
  if (interval.lower > interval.upper) {
    return std::unexpected(core_invalid("forecast interval lower bounds must not exceed upper bounds"));
  }
  if (!has_owner(sorted_predictions, forecast_row_key(interval))) {
    return std::unexpected(core_invalid("forecast interval has no matching prediction for {}", row_place(interval)));
  }
  return {};
}

std::expected<void, CoreError> check_detail(const ForecastPredictionDetail& detail,
                                            std::span<const ForecastPrediction> sorted_predictions) {
  if (detail.horizon == 0) return std::unexpected(core_invalid("forecast detail horizon values must be positive"));
  const std::pair<std::string_view, const std::optional<double>*> numbers[] = {
      {"base_mean", &detail.base_mean},
      {"spatial_correction", &detail.spatial_correction},
      {"kriging_variance", &detail.kriging_variance},
  };
  for (const auto& [name, value] : numbers) {
    if (value->has_value() && !std::isfinite(**value)) {
      return std::unexpected(core_invalid("forecast detail {} values must be finite", name));
    }
  }
  if (detail.kriging_variance && *detail.kriging_variance < 0.0) {
    return std::unexpected(core_invalid("forecast detail kriging_variance values must be nonnegative"));
  }
  if (!has_owner(sorted_predictions, forecast_row_key(detail))) {
    return std::unexpected(core_invalid("forecast detail has no matching prediction for {}", row_place(detail)));
  }
  return {};
}

}  // namespace

bool forecast_interval_row_less(const ForecastIntervalPrediction& a, const ForecastIntervalPrediction& b) {
  const auto by_key = forecast_row_key(a) <=> forecast_row_key(b);
  if (by_key != 0) return by_key < 0;
  VQ_ASSERT(!std::isnan(a.level) && !std::isnan(b.level), "interval levels are finite");
  return a.level < b.level;
}

std::expected<ForecastResult, CoreError> forecast_result_from_predictions(std::vector<ForecastPrediction> predictions) {
  if (predictions.empty()) return std::unexpected(core_invalid("forecast result must contain at least one prediction"));
  for (const ForecastPrediction& p : predictions) {
    if (p.horizon == 0) return std::unexpected(core_invalid("forecast horizon values must be positive"));
    if (!std::isfinite(p.mean)) return std::unexpected(core_invalid("forecast means must be finite"));
  }
  stable_sort_rows(predictions, key_less<ForecastPrediction>);
  for (std::size_t i = 1; i < predictions.size(); ++i) {
    if (forecast_row_key(predictions[i - 1]) == forecast_row_key(predictions[i])) {
      return std::unexpected(core_invalid("duplicate forecast prediction for {}", row_place(predictions[i])));
    }
  }
  return ForecastResult{std::move(predictions), {}, {}};
}

std::expected<ForecastResult, CoreError> forecast_result_attach_intervals(
    std::vector<ForecastPrediction> predictions, std::vector<ForecastIntervalPrediction> intervals) {
  ForecastResult result = VQ_TRY(forecast_result_from_predictions(std::move(predictions)));
  for (const ForecastIntervalPrediction& interval : intervals) VQ_TRY_VOID(check_interval(interval, result.predictions));
  stable_sort_rows(intervals, forecast_interval_row_less);
  for (std::size_t i = 1; i < intervals.size(); ++i) {
    const ForecastIntervalPrediction& later = intervals[i];
    if (forecast_row_key(intervals[i - 1]) == forecast_row_key(later) &&
        std::abs(later.level - intervals[i - 1].level) < 1e-12) {
      return std::unexpected(core_invalid("duplicate forecast interval level {} for {}", format_plain_f64(later.level),
                                          row_place(later)));
    }
  }
  result.intervals = std::move(intervals);
  return result;
}

std::expected<ForecastResult, CoreError> forecast_result_details(std::vector<ForecastPrediction> predictions,
                                                                 std::vector<ForecastIntervalPrediction> intervals,
                                                                 std::vector<ForecastPredictionDetail> details) {
  ForecastResult result = VQ_TRY(forecast_result_attach_intervals(std::move(predictions), std::move(intervals)));
  for (const ForecastPredictionDetail& detail : details) VQ_TRY_VOID(check_detail(detail, result.predictions));
  stable_sort_rows(details, key_less<ForecastPredictionDetail>);
  for (std::size_t i = 1; i < details.size(); ++i) {
    if (forecast_row_key(details[i - 1]) == forecast_row_key(details[i])) {
      return std::unexpected(core_invalid("duplicate forecast detail for {}", row_place(details[i])));
    }
  }
  result.details = std::move(details);
  return result;
}

}  // namespace velquarion
