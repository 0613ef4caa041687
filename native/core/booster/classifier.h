// The gradient-boosted classifier: its settings, the fitted `ClassifierModel`, the fit that grows
// one tree per output and iteration on Newton steps of a log-loss objective, and the multiclass
// softmax, gradients and log loss on a compute backend. Called by the Python classifier class;
// the prediction code (classifier_predict.h) shares the backend softmax.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "accelerator/backend.h"
#include "accelerator/operations.h"
#include "common/errors.h"
#include "core/booster/training_config.h"
#include "core/data/dataset.h"
#include "core/data/feature_schema.h"
#include "core/objectives/objective.h"
#include "core/tree/leaf_smoothing.h"
#include "core/tree/node.h"

namespace velquarion {

enum class ClassifierObjective { BinaryLogLoss, MulticlassLogLoss };

// "BinaryLogLoss" or "MulticlassLogLoss".
std::string_view classifier_objective_name(ClassifierObjective objective);

// The largest class count a classifier accepts: K sizes the class table, the initial margins and
// the rows × K margin matrix, and a label such as 1e15 must not ask for such buffers.
inline constexpr std::uint64_t kMaxClassCount = 65536;

struct ClassifierTrainingConfig : BoostingSettings {
  ClassifierObjective objective = ClassifierObjective::BinaryLogLoss;
  std::uint64_t class_count = 2;       // the least number of classes
  std::vector<double> class_weights;   // one per class, or empty
  std::optional<GraphLeafSmoothing> graph_leaf_smoothing;

  friend bool operator==(const ClassifierTrainingConfig&, const ClassifierTrainingConfig&) = default;
};

// The settings as the model stores them: `class_count` is the derived K; the splitters unchanged.
struct ClassifierTrainingConfigMetadata : ClassifierTrainingConfig {
  std::optional<BackendSelection> backend;

  friend bool operator==(const ClassifierTrainingConfigMetadata&, const ClassifierTrainingConfigMetadata&) = default;
};

struct ClassifierTrainingPlan {
  ClassifierTrainingConfig config;
  BackendSelection backend;
};

// Margin c of a row: init_margins[c] + learning_rate × Σ over iterations of tree c's output.
struct ClassifierModel {
  std::uint32_t artifact_version = 1;
  std::optional<ModelMetadata> metadata;
  ClassifierObjective objective = ClassifierObjective::BinaryLogLoss;
  std::vector<double> init_margins;  // D values
  double learning_rate = 0.0;
  std::size_t feature_count = 0;
  std::optional<FeatureSchema> feature_schema;
  std::vector<double> class_values;  // 0, 1, ..., K − 1
  std::optional<ClassifierTrainingConfigMetadata> training_config;
  std::vector<TrainingMetric> training_history;
  std::vector<std::vector<Tree>> trees;  // per iteration, D trees in output order

  friend bool operator==(const ClassifierModel&, const ClassifierModel&) = default;
};

// dense, then csr_row_softmax for MulticlassLogLoss, then csr_diffusion with graph smoothing.
std::vector<AcceleratorOperation> classifier_required_operations(ClassifierObjective objective,
                                                                 bool graph_leaf_smoothing);

Result<ClassifierTrainingPlan, CoreError> resolve_classifier_training_backend(ClassifierTrainingConfig config,
                                                                              std::optional<std::string_view> backend);

Result<ClassifierModel, CoreError> booster_fit_classifier(const ClassifierTrainingPlan& plan, const Dataset& dataset,
                                                          std::span<const double> labels,
                                                          std::optional<std::span<const double>> sample_weights);

Result<std::unique_ptr<Objective>, CoreError> new_classifier_objective(ClassifierObjective objective,
                                                                       std::uint64_t class_count);

// sample_weight[i] × class_weights[label i] when class weights are given, else sample_weight[i],
// written over the sample weights (a fit holds one array of a row's weights, not two).
std::vector<double> classifier_row_weights(std::vector<double> sample_weights, std::span<const double> labels,
                                           std::span<const double> class_weights);

// Work at or above this many margins goes to a selected accelerator.
inline constexpr std::uint64_t kClassifierAcceleratedWork = 16384;

// Nothing on "cpu" or below the work threshold; otherwise the row softmax of the margins (rows of
// `dimension`) as 32-bit floats in the margins' layout.
Result<std::optional<std::vector<float>>, CoreError> classifier_softmax_on_backend(const BackendSelection& selection,
                                                                                   std::span<const double> margins,
                                                                                   std::size_t rows,
                                                                                   std::size_t dimension);

Result<std::optional<std::vector<GradientPair>>, CoreError> classifier_gradients_on_backend(
    ClassifierObjective objective, std::span<const double> labels, std::span<const double> margins,
    std::span<const double> weights, std::size_t dimension, const BackendSelection& selection);

Result<std::optional<ObjectiveMetric>, CoreError> classifier_logloss_on_backend(ClassifierObjective objective,
                                                                                std::span<const double> labels,
                                                                                std::span<const double> margins,
                                                                                std::size_t dimension,
                                                                                const BackendSelection& selection);

}  // namespace velquarion
