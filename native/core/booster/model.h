// The fitted gradient-boosted regressor: its initial prediction, learning rate, trees and the
// records of its training. Produced by the regressor fit and the quantile regressor set; read by
// prediction, explanations, the artifact writers and readers and the Python regressor class.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/booster/training_config.h"
#include "core/data/dataset.h"
#include "core/data/feature_schema.h"
#include "core/tree/ensemble.h"
#include "core/tree/node.h"
#include "core/tree/settings.h"

namespace velquarion {

inline constexpr std::uint32_t kModelArtifactVersion = 1;

struct Model {
  std::uint32_t artifact_version = kModelArtifactVersion;
  std::optional<ModelMetadata> metadata;
  double init_prediction = 0.0;  // on the working scale (logarithmic for LogL2)
  double learning_rate = 0.0;
  std::size_t feature_count = 0;  // dense columns; sparse-set columns are not counted
  std::optional<FeatureSchema> feature_schema;
  std::optional<std::string> target_name;
  std::optional<TrainingConfigMetadata> training_config;
  std::vector<TrainingMetric> training_history;
  PredictionTransform prediction_transform = PredictionTransform::Identity;
  std::vector<Tree> trees;

  friend bool operator==(const Model&, const Model&) = default;
};

// The prediction view of a model (borrowing its trees and its recorded backend selection).
RegressorEnsemble regressor_ensemble(const Model& model);

// One row's additive components: init_prediction, then learning_rate × each tree's output, in tree
// order; they sum to the raw prediction before the prediction transform.
std::vector<double> predict_additive_row(const Model& model, const Dataset& dataset, std::size_t row);

}  // namespace velquarion
