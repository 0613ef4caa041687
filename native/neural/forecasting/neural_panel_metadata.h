// The metadata document of a neural panel forecaster, fitted or not: configuration, target
// normalisation, fitted component parameters and networks, vocabularies, lag set-up and training
// cut-off, as one value tree (keys ascending, non-finite numbers null). Also the value forms of
// the records other reports embed. None of these fails.
#pragma once

#include <string>

#include "json/value.h"
#include "neural/forecasting/neural_panel_forecaster.h"

namespace velquarion {

JsonValue neural_panel_config_to_value(const NeuralPanelConfig& config);
JsonValue mlp_state_to_value(const MlpState& network);
JsonValue dense_layer_to_value(const DenseLayer& layer);
JsonValue backend_selection_to_value(const BackendSelection& selection);

JsonValue neural_panel_metadata_json(const NeuralPanelForecaster& forecaster);
// The document as compact text: what the metadata_json method returns.
std::string neural_panel_metadata_text(const NeuralPanelForecaster& forecaster);

}  // namespace velquarion
