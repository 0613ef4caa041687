// The JSON forms of the backtest results: the metric set, one fold's result (its metrics and
// predictions) and the whole run's folds and mean metrics, keys in declared order.
#pragma once

#include <string_view>
#include <tuple>

#include "core/forecasting/backtesting.h"
#include "core/forecasting/metrics.h"
#include "core/forecasting/result_json.h"
#include "json/json.h"

namespace velquarion {

template <>
struct JsonRecord<ForecastMetricSet> {
  static constexpr std::string_view name = "ForecastMetricSet";
  static constexpr auto fields = std::tuple{
      json_field("mae", &ForecastMetricSet::mae),
      json_field("rmse", &ForecastMetricSet::rmse),
      json_field("normalized_rmse", &ForecastMetricSet::normalized_rmse),
      json_field("wape", &ForecastMetricSet::wape),
      json_field("smape", &ForecastMetricSet::smape),
      json_field("bias", &ForecastMetricSet::bias),
      json_field("mase", &ForecastMetricSet::mase),
  };
};

template <>
struct JsonRecord<BacktestFoldResult> {
  static constexpr std::string_view name = "BacktestFoldResult";
  static constexpr auto fields = std::tuple{
      json_field("fold", &BacktestFoldResult::fold),
      json_field("metrics", &BacktestFoldResult::metrics),
      json_field("predictions", &BacktestFoldResult::predictions),
  };
};

template <>
struct JsonRecord<BacktestResult> {
  static constexpr std::string_view name = "BacktestResult";
  static constexpr auto fields = std::tuple{
      json_field("folds", &BacktestResult::folds),
      json_field("metrics", &BacktestResult::metrics),
  };
};

}  // namespace velquarion
