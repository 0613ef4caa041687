// The outside-input checks of the booster models.
#include "core/artifacts/model_checks.h"

#include <optional>
#include <string_view>

#include "common/memory.h"
#include "core/booster/classifier_predict.h"
#include "core/numeric/quantile_levels.h"
#include "core/graph_regularization/row_graph.h"
#include "core/tree/ensemble.h"

namespace velquarion {
namespace {

Result<void, CoreError> check_stored_graph(const CsrGraph& graph, std::string_view setting) {
  if (auto checked = check_csr_graph(graph); !checked) {
    return std::unexpected(core_invalid("training_config.{}.graph: {}", setting, checked.error().message()));
  }
  return {};
}

template <class Config>
Result<void, CoreError> check_leaf_smoothing_graph(const std::optional<Config>& config) {
  if (config && config->graph_leaf_smoothing) {
    VQ_TRY_VOID(check_stored_graph(config->graph_leaf_smoothing->graph, "graph_leaf_smoothing"));
  }
  return {};
}

}  // namespace

Result<void, CoreError> check_model_artifact(const Model& model) {
  VQ_TRY_VOID(check_ensemble_features(model.trees, model.feature_count));
  VQ_TRY_VOID(check_leaf_smoothing_graph(model.training_config));
  if (model.training_config && model.training_config->graph_split_regularization) {
    VQ_TRY_VOID(check_stored_graph(model.training_config->graph_split_regularization->graph,
                                   "graph_split_regularization"));
  }
  return {};
}

Result<void, CoreError> check_classifier_model_artifact(const ClassifierModel& model) {
  if (model.objective == ClassifierObjective::MulticlassLogLoss && model.class_values.size() < 2) {
    return std::unexpected(core_invalid("classifier model shape mismatch: multiclass_logloss needs at least 2 "
                                        "class_values, found {}",
                                        model.class_values.size()));
  }
  VQ_TRY_VOID(check_classifier_model_shape(model));
  VQ_TRY_VOID(check_ensemble_features(model.trees, model.feature_count));
  return check_leaf_smoothing_graph(model.training_config);
}

Result<void, CoreError> check_ranker_model_artifact(const RankerModel& model) {
  VQ_TRY_VOID(check_ensemble_features(model.trees, model.feature_count));
  return check_leaf_smoothing_graph(model.training_config);
}

// Construction, fit and prediction refuse these; a loaded set is refused with their words.
Result<void, CoreError> check_quantile_set_artifact(const QuantileRegressorSet& set) {
  VQ_TRY_VOID(validate_quantile_levels(set.quantiles));
  if (set.models.empty()) return std::unexpected(core_invalid("quantile regressor set must contain at least one model"));
  if (set.models.size() != set.quantiles.size())
    return std::unexpected(core_invalid("quantiles and values must have the same length"));
  for (std::size_t m = 0; m < set.models.size(); ++m) {
    const std::uint64_t features = set.models[m].feature_count;
    if (!values_fit_in_memory(features, sizeof(double)))
      return std::unexpected(core_invalid("models[{}]: feature_count {} is more than any input row could hold", m, features));
    if (features != set.models.front().feature_count)
      return std::unexpected(core_invalid("models[{}]: feature_count {} differs from the first model's {}", m, features,
                                          set.models.front().feature_count));
  }
  for (std::size_t m = 0; m < set.models.size(); ++m) {
    if (auto checked = check_model_artifact(set.models[m]); !checked) {
      return std::unexpected(core_invalid("models[{}]: {}", m, checked.error().message()));
    }
  }
  return {};
}

}  // namespace velquarion
