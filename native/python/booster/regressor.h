// The Python class `VelquarionRegressor`: its state (the 25 constructor settings as passed, the
// fitted model and its compiled flat form), the training configuration built from the settings
// before each fit, and the settings rebuilt from a loaded model. The class definition (constructor,
// fits, predictions, explanations, files and properties) is in regressor.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/booster/model.h"
#include "core/booster/training_config.h"
#include "core/tree/flat_ensemble.h"
#include "python/booster/options.h"
#include "python/class_object.h"

namespace velquarion::python {

struct RegressorState {
  BoosterOptions options;
  std::string loss = "l2";
  double quantile_alpha = 0.5;
  double huber_delta = 1.0;
  double log_offset = 1.0;
  std::vector<std::int8_t> monotonic_constraints;
  GraphOptions graph;
  std::optional<Model> model;
  std::optional<FlatEnsemble> flat_ensemble;  // compiled from `model` when it flattens
};

// The configuration of a fit from the kept settings and the splitters and leaf predictor the fit
// has just parsed: graph, then loss, then kernel; no interaction constraints or split graph.
std::expected<TrainingConfig, PyErr> build_regressor_training_config(const RegressorState& state,
                                                                    std::vector<SplitterKind> splitters,
                                                                    LeafPredictorKind leaf_predictor);

// Replaces the model and its flat form together.
void install_regressor_model(RegressorState& state, std::optional<Model> model);

// A fitted state around a loaded model, its settings taken from the model's stored configuration.
RegressorState regressor_settings_from_model(Model model);

struct VelquarionRegressorClass : ClassTag<VelquarionRegressorClass, RegressorState> {
  static constexpr std::string_view name = "VelquarionRegressor";
  static const ClassDefinition& definition();
};

}  // namespace velquarion::python
