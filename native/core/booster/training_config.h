// The settings of one boosted regression fit, the records a fitted model keeps about its own
// training (its settings as used, its history, the library that made it), and the plan that pairs
// the settings with a resolved compute backend. Filled by the Python boosting classes, the
// machine-learning forecasters and the quantile regressor set; checked and stored by the fit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "accelerator/backend.h"
#include "core/booster/boosting_settings.h"
#include "core/graph_regularization/row_graph.h"
#include "core/loss/loss_config.h"
#include "core/tree/leaf_smoothing.h"
#include "core/tree/settings.h"
#include "core/tree/split.h"

namespace velquarion {

// The 18 settings in their fixed order (also the key order of the stored record after `backend`):
// the 13 shared ones, then the loss, the constraints and the two graphs. A copy is a deep copy,
// graphs included.
struct TrainingConfig : BoostingSettings {
  LossConfig loss = L2Loss{};
  std::vector<std::int8_t> monotonic_constraints;  // empty, or one of -1, 0, 1 per dense feature
  std::vector<std::vector<std::uint64_t>> interaction_constraints;
  std::optional<GraphSplitRegularization> graph_split_regularization;
  std::optional<GraphLeafSmoothing> graph_leaf_smoothing;

  friend bool operator==(const TrainingConfig&, const TrainingConfig&) = default;
};

TrainingConfig default_training_config();

// The settings as a fitted model stores them: the compute backend resolved for the fit, then the
// 18 settings with the splitters as the fit resolved them (19 fields).
struct TrainingConfigMetadata : TrainingConfig {
  std::optional<BackendSelection> backend;

  friend bool operator==(const TrainingConfigMetadata&, const TrainingConfigMetadata&) = default;
};

// One training-history entry; iterations count from 1.
struct TrainingMetric {
  std::uint64_t iteration = 0;
  std::string name;
  double value = 0.0;

  friend bool operator==(const TrainingMetric&, const TrainingMetric&) = default;
};

struct ModelMetadata {
  std::string library_name;
  std::string library_version;
  std::optional<std::string> description;

  friend bool operator==(const ModelMetadata&, const ModelMetadata&) = default;
};

inline constexpr std::string_view kLibraryName = "velquarion-core";
inline constexpr std::string_view kLibraryVersion = "0.3.11";

// library "velquarion-core", version "0.3.11", no description: what every fit stores.
ModelMetadata default_model_metadata();

struct TrainingPlan {
  TrainingConfig config;
  BackendSelection backend;
};

}  // namespace velquarion
