// The gradient-boosted ranker: its settings, the fitted `RankerModel`, and the fit that grows one
// tree per iteration on Newton steps of a pairwise ranking objective over query groups, with the
// pair probabilities of large workloads computed on a compute backend. Called by the Python
// ranker class; `ranker_metrics` serves its `metrics` methods.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "accelerator/backend.h"
#include "accelerator/operations.h"
#include "common/errors.h"
#include "core/booster/training_config.h"
#include "core/data/dataset.h"
#include "core/metrics/ranking.h"
#include "core/objectives/objective.h"
#include "core/tree/ensemble.h"
#include "core/tree/leaf_smoothing.h"
#include "core/tree/node.h"

namespace velquarion {

enum class RankerObjective { PairwiseLogit, LambdaRank };

// "PairwiseLogit" or "LambdaRank".
std::string_view ranker_objective_name(RankerObjective objective);

struct RankerTrainingConfig : BoostingSettings {
  RankerObjective objective = RankerObjective::LambdaRank;
  std::optional<GraphLeafSmoothing> graph_leaf_smoothing;

  friend bool operator==(const RankerTrainingConfig&, const RankerTrainingConfig&) = default;
};

struct RankerTrainingConfigMetadata : RankerTrainingConfig {
  std::optional<BackendSelection> backend;

  friend bool operator==(const RankerTrainingConfigMetadata&, const RankerTrainingConfigMetadata&) = default;
};

struct RankerTrainingPlan {
  RankerTrainingConfig config;
  BackendSelection backend;
};

// A row's score: init_score + learning_rate × Σ tree outputs.
struct RankerModel {
  std::uint32_t artifact_version = 1;
  std::optional<ModelMetadata> metadata;
  RankerObjective objective = RankerObjective::LambdaRank;
  double init_score = 0.0;
  double learning_rate = 0.0;
  std::size_t feature_count = 0;
  std::optional<FeatureSchema> feature_schema;
  std::optional<RankerTrainingConfigMetadata> training_config;
  std::vector<TrainingMetric> training_history;  // "train/ndcg", "train/map", "train/mrr" per iteration
  std::vector<Tree> trees;

  friend bool operator==(const RankerModel&, const RankerModel&) = default;
};

RankerEnsemble ranker_ensemble(const RankerModel& model);

// dense, pair_scoring, then csr_diffusion with graph smoothing.
std::vector<AcceleratorOperation> ranker_required_operations(bool graph_leaf_smoothing);

Result<RankerTrainingPlan, CoreError> resolve_ranker_backend(RankerTrainingConfig config,
                                                             std::optional<std::string_view> backend);

Result<RankerModel, CoreError> booster_fit_ranker(const RankerTrainingPlan& plan, const Dataset& dataset,
                                                  std::span<const double> targets,
                                                  std::span<const std::uint64_t> group_sizes,
                                                  std::optional<std::span<const double>> sample_weights);

// Pair counts at or above this go to a selected accelerator.
inline constexpr std::uint64_t kRankerAcceleratedPairs = 16384;

// Nothing on "cpu", without groups or below the pair threshold; otherwise the objective's
// gradients with the pair probabilities worked out on the backend.
Result<std::optional<std::vector<GradientPair>>, CoreError> accelerated_ranking_gradients(
    bool ndcg_weighting, std::span<const double> targets, std::span<const double> scores,
    std::span<const double> sample_weights, std::span<const std::uint64_t> group_sizes,
    const BackendSelection& selection);

// Scores the rows with the model (the stored backend, or the CPU without one), then measures them.
Result<RankingMetrics, CoreError> ranker_metrics(const RankerModel& model, const Dataset& dataset,
                                                 std::span<const double> targets,
                                                 std::span<const std::uint64_t> group_sizes);

}  // namespace velquarion
