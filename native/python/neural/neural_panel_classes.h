// The Python classes `NeuralPanelForecaster` (one neural panel model over every series of a frame)
// and `LaneNeuralPanelForecaster` (the same over origin-destination lanes, forecasting lanes never
// seen from related fitted ones), each owning one core forecaster value.
#pragma once

#include <cstdint>
#include <string_view>

#include "neural/forecasting/neural_panel_fit.h"
#include "neural/forecasting/neural_panel_lane.h"
#include "neural/forecasting/neural_panel_metadata.h"
#include "python/class_object.h"

namespace velquarion::python {

struct NeuralPanelValue {
  NeuralPanelForecaster model;

  Result<void, CoreError> fit(const ForecastFrame& frame) { return neural_panel_fit(model, frame); }
  Result<ForecastResult, CoreError> predict(std::uint64_t horizon) const { return neural_panel_predict(model, horizon); }
  JsonValue metadata() const { return neural_panel_metadata_json(model); }
  const NeuralPanelForecaster& panel() const { return model; }
};

struct LaneNeuralPanelValue {
  LaneNeuralPanelForecaster model;

  Result<void, CoreError> fit(const ForecastFrame& frame) { return lane_neural_panel_fit(model, frame); }
  Result<ForecastResult, CoreError> predict(std::uint64_t horizon) const {
    return lane_neural_panel_predict(model, horizon);
  }
  JsonValue metadata() const { return lane_neural_panel_metadata_json(model); }
  const NeuralPanelForecaster& panel() const { return model.inner; }
};

struct NeuralPanelForecasterClass : ClassTag<NeuralPanelForecasterClass, NeuralPanelValue> {
  static constexpr std::string_view name = "NeuralPanelForecaster";
  static const ClassDefinition& definition();
};
struct LaneNeuralPanelForecasterClass : ClassTag<LaneNeuralPanelForecasterClass, LaneNeuralPanelValue> {
  static constexpr std::string_view name = "LaneNeuralPanelForecaster";
  static const ClassDefinition& definition();
};

}  // namespace velquarion::python
