// The saved forms' lists of free parameters, by form name, for the field-edit tests: each list is
// the one written beside its form's reader, so the tests read what the loaders promise.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/artifacts/model_checks.h"
#include "core/data/categorical_json.h"
#include "core/forecasting/local/local_state_json.h"
#include "core/forecasting/piecewise/artifact_json.h"
#include "core/utilities/kriging_variogram.h"
#include "geo_st/graph_transformer/lsttn_shards.h"
#include "geo_st/graph_transformer/transformer_records.h"
#include "geo_st/graph_wavenet.h"
#include "geo_st/propagation_delay.h"
#include "geo_st/readout_support.h"
#include "neural/deep/artifacts.h"
#include "neural/deep/pair_temporal_artifacts.h"
#include "neural/forecasting/neural_panel_json.h"
#include "python/testing/free_parameters_neural.h"
#include "spatial_econ/model_artifact.h"

namespace velquarion::python::testing {

// Builds a fresh map from form name to owned strings out of constant lists that live beside the
// readers. The plain table is copied first, then the two forms that extend the shared forecaster
// list are composed, and `add_neural_form_free_parameters` completes the same map last. The path
// lists are not repeated here, so a change beside a reader shows up on the next build.
inline std::map<std::string, std::vector<std::string>> saved_form_free_parameters() {
  // A new saved form needs a row here or in one of the later steps to appear in the result. The
  // spans only view the constants; nothing is copied yet.
  const std::pair<std::string_view, std::span<const std::string_view>> forms[] = {
      {"booster_model", kBoosterModelFreeParameters},
      {"piecewise_forecaster", kPiecewiseFreeParameters},
      {"piecewise_forecaster_unfitted", kPiecewiseUnfittedFreeParameters},
      {"local_state", kLocalStateFreeParameters},
      {"neural_panel", kNeuralPanelFreeParameters},
      {"neural_panel_unfitted", kNeuralPanelUnfittedFreeParameters},
      {"graph_transformer", kGraphTransformerFreeParameters},
      {"graph_transformer_shared_state", kLsttnSharedStateFreeParameters},
      {"graph_transformer_checkpoint", kGraphTransformerCheckpointFreeParameters},
      {"graph_forecaster", kGraphForecasterFreeParameters},
      {"spatial_regression", kSpatialRegressionFreeParameters},
      {"directional_pair_artifact", deep::kDirectionalPairFreeParameters},
      {"deep_decision_artifact", deep::kDeepDecisionFreeParameters},
      {"temporal_entity_artifact", deep::kTemporalEntityFreeParameters},
      {"kriging_variogram", kKrigingVariogramFreeParameters},
      {"categorical_encoder", kCategoricalEncoderFreeParameters},
  };
  std::map<std::string, std::vector<std::string>> lists;
  // Assignment replaces, so if a form name stood twice in the table, the later row would win.
  for (const auto& [form, paths] : forms) lists[std::string(form)] = {paths.begin(), paths.end()};
  // Two graph forecasters free a setting of their own beside the shared list.
  using Own = std::pair<std::string_view, std::span<const std::string_view>>;
  for (const auto& [form, own] : {Own{"graph_wavenet", kGraphWaveNetFreeParameters},
                                  Own{"propagation_delay", kPropagationDelayFreeParameters}}) {
    // Indexing creates the entry when the name is new, and the reference then fills it in place.
    std::vector<std::string>& list = lists[std::string(form)];
    // The shared paths go in first and the form's own follow, so shared paths a and b with own
    // path c give a, b, c.
    list.assign(kGraphForecasterFreeParameters.begin(), kGraphForecasterFreeParameters.end());
    list.insert(list.end(), own.begin(), own.end());
  }
  add_neural_form_free_parameters(lists);
  return lists;
}

}  // namespace velquarion::python::testing
