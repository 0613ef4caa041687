// The Python classes of the market structure forecaster: `MarketPanelFrame`, built once from
// Python lists (coordinates and the expert texts read first) into the validated native frame, and
// `MarketStructureForecaster`, whose fit, forecasts and reports run without the lock and answer
// as compact JSON texts.
#pragma once

#include <string_view>

#include "market/state_json.h"
#include "python/class_object.h"

namespace velquarion::python {

struct MarketPanelFrameClass : ClassTag<MarketPanelFrameClass, MarketPanelFrame> {
  static constexpr std::string_view name = "MarketPanelFrame";
  static const ClassDefinition& definition();
};

struct MarketStructureForecasterClass : ClassTag<MarketStructureForecasterClass, MarketStructureForecaster> {
  static constexpr std::string_view name = "MarketStructureForecaster";
  static const ClassDefinition& definition();
};

}  // namespace velquarion::python
