// The JSON forms of the booster model artifacts: the regressor `Model`, `ClassifierModel` and
// `RankerModel` with the `ModelMetadata` and `TrainingMetric` records they carry, and the
// `QuantileRegressorSet` text. Declared here once; the model files, the weights file, the quantile
// set text and the compact getters of the Python boosting classes all derive from these tables.
// The trees come from core/tree/tree_json.h, the schema from core/data/feature_schema_json.h.
//
// Written: metadata, feature_schema and training_config left out when absent, training_history
// when empty; target_name always (null when absent). Read: those fields absent or null give none,
// a missing history is empty, a missing prediction transform Identity. Nothing is compared while
// reading: the loaders check versions and shapes afterwards (core/artifacts/model_files.h).
#pragma once

#include <string_view>
#include <tuple>

#include "core/artifacts/settings_json.h"
#include "core/booster/classifier.h"
#include "core/booster/model.h"
#include "core/booster/quantile_set.h"
#include "core/booster/ranker.h"
#include "core/booster/training_config.h"
#include "core/data/feature_schema_json.h"
#include "core/tree/tree_json.h"
#include "json/json.h"

namespace velquarion {

template <>
struct JsonRecord<ModelMetadata> {
  static constexpr std::string_view name = "ModelMetadata";
  static constexpr auto fields = std::tuple{
      json_field("library_name", &ModelMetadata::library_name),
      json_field("library_version", &ModelMetadata::library_version),
      json_field("description", &ModelMetadata::description).or_default().omit_when_absent(),
  };
};

template <>
struct JsonRecord<TrainingMetric> {
  static constexpr std::string_view name = "TrainingMetric";
  static constexpr auto fields = std::tuple{
      json_field("iteration", &TrainingMetric::iteration),
      json_field("name", &TrainingMetric::name),
      json_field("value", &TrainingMetric::value),
  };
};

template <>
struct JsonRecord<Model> {
  static constexpr std::string_view name = "Model";
  static constexpr auto fields = std::tuple{
      json_field("artifact_version", &Model::artifact_version),
      json_field("metadata", &Model::metadata).or_default().omit_when_absent(),
      json_field("init_prediction", &Model::init_prediction),
      json_field("learning_rate", &Model::learning_rate),
      json_field("feature_count", &Model::feature_count),
      json_field("feature_schema", &Model::feature_schema).or_default().omit_when_absent(),
      json_field("target_name", &Model::target_name).or_default(),
      json_field("training_config", &Model::training_config).or_default().omit_when_absent(),
      json_field("training_history", &Model::training_history).or_default().omit_when_empty(),
      json_field("prediction_transform", &Model::prediction_transform).or_default(PredictionTransform::Identity),
      json_field("trees", &Model::trees),
  };
};
VQ_JSON_EXTERN_RECORD(Model);

template <>
struct JsonRecord<ClassifierModel> {
  static constexpr std::string_view name = "ClassifierModel";
  static constexpr auto fields = std::tuple{
      json_field("artifact_version", &ClassifierModel::artifact_version),
      json_field("metadata", &ClassifierModel::metadata).or_default().omit_when_absent(),
      json_field("objective", &ClassifierModel::objective),
      json_field("init_margins", &ClassifierModel::init_margins),
      json_field("learning_rate", &ClassifierModel::learning_rate),
      json_field("feature_count", &ClassifierModel::feature_count),
      json_field("feature_schema", &ClassifierModel::feature_schema).or_default().omit_when_absent(),
      json_field("class_values", &ClassifierModel::class_values),
      json_field("training_config", &ClassifierModel::training_config).or_default().omit_when_absent(),
      json_field("training_history", &ClassifierModel::training_history).or_default().omit_when_empty(),
      json_field("trees", &ClassifierModel::trees),
  };
};
VQ_JSON_EXTERN_RECORD(ClassifierModel);

template <>
struct JsonRecord<RankerModel> {
  static constexpr std::string_view name = "RankerModel";
  static constexpr auto fields = std::tuple{
      json_field("artifact_version", &RankerModel::artifact_version),
      json_field("metadata", &RankerModel::metadata).or_default().omit_when_absent(),
      json_field("objective", &RankerModel::objective),
      json_field("init_score", &RankerModel::init_score),
      json_field("learning_rate", &RankerModel::learning_rate),
      json_field("feature_count", &RankerModel::feature_count),
      json_field("feature_schema", &RankerModel::feature_schema).or_default().omit_when_absent(),
      json_field("training_config", &RankerModel::training_config).or_default().omit_when_absent(),
      json_field("training_history", &RankerModel::training_history).or_default().omit_when_empty(),
      json_field("trees", &RankerModel::trees),
  };
};
VQ_JSON_EXTERN_RECORD(RankerModel);

// The metadata as an in-memory object (library_name, library_version and, when present,
// description), for the metadata documents of the machine-learning forecasters.
JsonValue serialize_model_metadata(const ModelMetadata& metadata);

// The text of `dumps` and `loads`: compact, `backend` left out when the set has none.
template <>
struct JsonRecord<QuantileRegressorSet> {
  static constexpr std::string_view name = "QuantileRegressorSet";
  static constexpr auto fields = std::tuple{
      json_field("quantiles", &QuantileRegressorSet::quantiles),
      json_field("models", &QuantileRegressorSet::models),
      json_field("backend", &QuantileRegressorSet::backend).or_default().omit_when_absent(),
  };
};
VQ_JSON_EXTERN_RECORD(QuantileRegressorSet);

}  // namespace velquarion
