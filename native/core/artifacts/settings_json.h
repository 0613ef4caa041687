// The JSON forms of the booster settings that the model artifacts store: the row graph and the two
// graph settings that carry one, the regression loss with its parameter records, the classifier
// and ranker objectives, and the three stored training configurations. Declared here once; the
// model records (core/artifacts/model_json.h) nest them, and the getters of the Python boosting
// classes write them compactly. The backend selection is declared with its type
// (accelerator/backend.h), the tree settings with theirs (core/tree/tree_json.h).
//
// Absent on reading, and left out on writing: an absent backend or graph setting, empty
// monotonic and interaction constraints, empty class weights. constant_lambda_l2, fuzzy_kernel
// and loss are always written and default on reading to 0.0, Linear and L2.
#pragma once

#include <string_view>
#include <tuple>

#include "accelerator/backend.h"
#include "core/booster/classifier.h"
#include "core/booster/ranker.h"
#include "core/booster/training_config.h"
#include "core/graph_regularization/row_graph.h"
#include "core/loss/loss_config.h"
#include "core/tree/leaf_smoothing.h"
#include "core/tree/tree_json.h"
#include "json/json.h"

namespace velquarion {

// Read as written: the graph invariants are checked where a read graph is used (artifact checks).
template <>
struct JsonRecord<CsrGraph> {
  static constexpr std::string_view name = "CsrGraph";
  static constexpr auto fields = std::tuple{
      json_field("node_count", &CsrGraph::node_count),
      json_field("indptr", &CsrGraph::indptr),
      json_field("indices", &CsrGraph::indices),
      json_field("weights", &CsrGraph::weights),
  };
};

template <>
struct JsonRecord<GraphSplitRegularization> {
  static constexpr std::string_view name = "GraphSplitRegularization";
  static constexpr auto fields = std::tuple{
      json_field("graph", &GraphSplitRegularization::graph),
      json_field("lambda", &GraphSplitRegularization::lambda),
  };
};

template <>
struct JsonRecord<GraphLeafSmoothing> {
  static constexpr std::string_view name = "GraphLeafSmoothing";
  static constexpr auto fields = std::tuple{
      json_field("graph", &GraphLeafSmoothing::graph),
      json_field("lambda", &GraphLeafSmoothing::lambda),
      json_field("iterations", &GraphLeafSmoothing::iterations),
  };
};

template <>
struct JsonRecord<HuberLossConfig> {
  static constexpr std::string_view name = "HuberLossConfig";
  static constexpr auto fields = std::tuple{json_field("delta", &HuberLossConfig::delta)};
};

template <>
struct JsonRecord<LogL2LossConfig> {
  static constexpr std::string_view name = "LogL2LossConfig";
  static constexpr auto fields = std::tuple{json_field("offset", &LogL2LossConfig::offset).or_default(1.0)};
};

template <>
struct JsonRecord<QuantileLossConfig> {
  static constexpr std::string_view name = "QuantileLossConfig";
  static constexpr auto fields = std::tuple{json_field("alpha", &QuantileLossConfig::alpha)};
};

template <>
struct JsonEnum<LossConfig> {
  static constexpr std::string_view name = "LossConfig";
  static constexpr auto variants = std::tuple{
      json_unit_variant<L2Loss>("L2"),
      json_unit_variant<L1Loss>("L1"),
      json_newtype_variant<HuberLossConfig>("Huber"),
      json_newtype_variant<LogL2LossConfig>("LogL2"),
      json_newtype_variant<QuantileLossConfig>("Quantile"),
  };
};

template <>
struct JsonEnum<ClassifierObjective> {
  static constexpr std::string_view name = "ClassifierObjective";
  static constexpr auto variants = std::array{
      json_variant_name("BinaryLogLoss", ClassifierObjective::BinaryLogLoss),
      json_variant_name("MulticlassLogLoss", ClassifierObjective::MulticlassLogLoss),
  };
};

template <>
struct JsonEnum<RankerObjective> {
  static constexpr std::string_view name = "RankerObjective";
  static constexpr auto variants = std::array{
      json_variant_name("PairwiseLogit", RankerObjective::PairwiseLogit),
      json_variant_name("LambdaRank", RankerObjective::LambdaRank),
  };
};

namespace artifact_detail {

// The fields every stored training configuration opens with: the backend, then the 13
// `BoostingSettings` in their order. `C` is the stored record (the members live in its bases).
template <class C>
constexpr auto shared_config_fields() {
  return std::tuple{
      json_field("backend", &C::backend).or_default().omit_when_absent(),
      json_field("n_estimators", &C::n_estimators),
      json_field("learning_rate", &C::learning_rate),
      json_field("max_depth", &C::max_depth),
      json_field("min_samples_leaf", &C::min_samples_leaf),
      json_field("min_gain", &C::min_gain),
      json_field("splitters", &C::splitters),
      json_field("leaf_predictor", &C::leaf_predictor),
      json_field("linear_leaf_features", &C::linear_leaf_features),
      json_field("linear_lambda_l2", &C::linear_lambda_l2),
      json_field("constant_lambda_l2", &C::constant_lambda_l2).or_default(0.0),
      json_field("fuzzy", &C::fuzzy),
      json_field("fuzzy_bandwidth", &C::fuzzy_bandwidth),
      json_field("fuzzy_kernel", &C::fuzzy_kernel).or_default(FuzzyKernel::Linear),
  };
}

}  // namespace artifact_detail

template <>
struct JsonRecord<TrainingConfigMetadata> {
  using C = TrainingConfigMetadata;
  static constexpr std::string_view name = "TrainingConfigMetadata";
  static constexpr auto fields = std::tuple_cat(
      artifact_detail::shared_config_fields<C>(),
      std::tuple{
          json_field("loss", &C::loss).or_default(LossConfig{L2Loss{}}),
          json_field("monotonic_constraints", &C::monotonic_constraints).or_default().omit_when_empty(),
          json_field("interaction_constraints", &C::interaction_constraints).or_default().omit_when_empty(),
          json_field("graph_split_regularization", &C::graph_split_regularization).or_default().omit_when_absent(),
          json_field("graph_leaf_smoothing", &C::graph_leaf_smoothing).or_default().omit_when_absent(),
      });
};
VQ_JSON_EXTERN_RECORD(TrainingConfigMetadata);

template <>
struct JsonRecord<ClassifierTrainingConfigMetadata> {
  using C = ClassifierTrainingConfigMetadata;
  static constexpr std::string_view name = "ClassifierTrainingConfigMetadata";
  static constexpr auto fields = std::tuple_cat(
      artifact_detail::shared_config_fields<C>(),
      std::tuple{
          json_field("objective", &C::objective),
          json_field("class_count", &C::class_count),
          json_field("class_weights", &C::class_weights).or_default().omit_when_empty(),
          json_field("graph_leaf_smoothing", &C::graph_leaf_smoothing).or_default().omit_when_absent(),
      });
};
VQ_JSON_EXTERN_RECORD(ClassifierTrainingConfigMetadata);

template <>
struct JsonRecord<RankerTrainingConfigMetadata> {
  using C = RankerTrainingConfigMetadata;
  static constexpr std::string_view name = "RankerTrainingConfigMetadata";
  static constexpr auto fields = std::tuple_cat(
      artifact_detail::shared_config_fields<C>(),
      std::tuple{
          json_field("objective", &C::objective),
          json_field("graph_leaf_smoothing", &C::graph_leaf_smoothing).or_default().omit_when_absent(),
      });
};
VQ_JSON_EXTERN_RECORD(RankerTrainingConfigMetadata);

}  // namespace velquarion
