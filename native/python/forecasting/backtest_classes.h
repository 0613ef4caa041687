// The Python classes of rolling-origin validation: `ForecastMetricSet` (accuracy scores and their
// evaluation), `RollingOriginSplitter` and `ForecastFold` (the cut of a frame into folds),
// `BacktestFoldResult` and `BacktestResult` (read-only outcomes) and `RollingOriginBacktester`,
// whose run methods fit a fresh forecaster copy on each fold with the interpreter lock released.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/forecasting/backtesting.h"
#include "core/forecasting/metrics.h"
#include "core/forecasting/splitters.h"
#include "python/class_object.h"

namespace velquarion::python {

struct RollingOriginBacktester {
  RollingOriginSplitter splitter;
  std::optional<std::uint64_t> mase_seasonality;  // at least 1 when present
};

struct ForecastMetricSetClass : ClassTag<ForecastMetricSetClass, ForecastMetricSet> {
  static constexpr std::string_view name = "ForecastMetricSet";
  static const ClassDefinition& definition();
};
struct ForecastFoldClass : ClassTag<ForecastFoldClass, ForecastFold> {
  static constexpr std::string_view name = "ForecastFold";
  static const ClassDefinition& definition();
};
struct RollingOriginSplitterClass : ClassTag<RollingOriginSplitterClass, RollingOriginSplitter> {
  static constexpr std::string_view name = "RollingOriginSplitter";
  static const ClassDefinition& definition();
};
struct BacktestFoldResultClass : ClassTag<BacktestFoldResultClass, BacktestFoldResult> {
  static constexpr std::string_view name = "BacktestFoldResult";
  static const ClassDefinition& definition();
};
struct BacktestResultClass : ClassTag<BacktestResultClass, BacktestResult> {
  static constexpr std::string_view name = "BacktestResult";
  static const ClassDefinition& definition();
};
struct RollingOriginBacktesterClass : ClassTag<RollingOriginBacktesterClass, RollingOriginBacktester> {
  static constexpr std::string_view name = "RollingOriginBacktester";
  static const ClassDefinition& definition();
};

}  // namespace velquarion::python
