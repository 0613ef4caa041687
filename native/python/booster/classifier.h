// The Python class `VelquarionClassifier`: its state (the 23 constructor settings as passed and
// the fitted model), the training configuration built before each fit, and the settings of a
// classifier rebuilt from a loaded model. The class definition is in classifier.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/booster/classifier.h"
#include "python/booster/options.h"
#include "python/class_object.h"

namespace velquarion::python {

struct ClassifierState {
  BoosterOptions options;
  std::string objective = "auto";
  std::uint64_t class_count = 2;
  std::vector<double> class_weights;  // empty: unweighted
  GraphOptions graph;
  std::optional<ClassifierModel> model;
};

std::expected<ClassifierTrainingConfig, PyErr> build_classifier_training_config(const ClassifierState& state);

// A fitted state around a loaded model: n_estimators the stored boosting iterations, class_count
// the class values, the objective's Python name, the rest from the stored configuration.
ClassifierState classifier_settings_from_model(ClassifierModel model);

struct VelquarionClassifierClass : ClassTag<VelquarionClassifierClass, ClassifierState> {
  static constexpr std::string_view name = "VelquarionClassifier";
  static const ClassDefinition& definition();
};

}  // namespace velquarion::python
