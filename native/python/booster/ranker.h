// The Python class `VelquarionRanker`: its state (the 21 constructor settings as passed and the
// fitted model), the training configuration built before each fit, and the settings of a ranker
// rebuilt from a loaded model. The class definition is in ranker.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/booster/ranker.h"
#include "python/booster/options.h"
#include "python/class_object.h"

namespace velquarion::python {

struct RankerState {
  BoosterOptions options;
  std::string objective = "lambdarank";
  GraphOptions graph;
  std::optional<RankerModel> model;
};

std::expected<RankerTrainingConfig, PyErr> build_ranker_training_config(const RankerState& state);

// A fitted state around a loaded model: n_estimators its tree count, the objective's Python name
// (from the stored configuration, else the model's own), the rest from the stored configuration.
RankerState ranker_settings_from_model(RankerModel model);

struct VelquarionRankerClass : ClassTag<VelquarionRankerClass, RankerState> {
  static constexpr std::string_view name = "VelquarionRanker";
  static const ClassDefinition& definition();
};

}  // namespace velquarion::python
