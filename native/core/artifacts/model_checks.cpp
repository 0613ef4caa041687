// The outside-input checks of the booster models.
#include "core/artifacts/model_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/memory.h"
#include "common/numbers.h"
#include "common/text.h"
#include "core/booster/classifier_predict.h"
#include "core/data/dataset.h"
#include "core/data/feature_schema.h"
#include "core/loss/loss_config.h"
#include "core/numeric/quantile_levels.h"
#include "core/graph_regularization/row_graph.h"
#include "core/tree/ensemble.h"
#include "core/tree/node.h"

namespace velquarion {
namespace {

Result<void, CoreError> check_stored_graph(const CsrGraph& graph, std::string_view setting) {
  if (auto checked = check_csr_graph(graph); !checked) {
    return std::unexpected(core_invalid("training_config.{}.graph: {}", setting, checked.error().message()));
  }
  return {};
}

// The schema a fit stores: the dataset's own (valid, matching its columns) or the default one, so
// its dense entries are exactly the model's columns, any sparse-set entries after them.
Result<void, CoreError> check_stored_schema(const std::optional<FeatureSchema>& schema, std::size_t feature_count) {
  if (!schema) return {};
  auto refuse = [](const CoreError& error) {
    return std::unexpected(core_invalid("feature_schema: {}", error.message()));
  };
  if (auto valid = validate_feature_schema(*schema); !valid) return refuse(valid.error());
  if (schema->names.empty()) return {};
  const auto dense = static_cast<std::size_t>(std::ranges::count_if(
      schema->kinds, [](const FeatureKind& kind) { return kind.tag != FeatureKind::Tag::SparseSet; }));
  if (dense != feature_count) {
    return std::unexpected(core_invalid("feature_schema has {} dense features for feature_count {}", dense, feature_count));
  }
  if (auto matches = check_schema_matches_dataset(*schema, feature_count, schema->names.size() - feature_count);
      !matches) {
    return refuse(matches.error());
  }
  return {};
}

// A stored backend record as a resolution makes it: a known requested name, a selected backend this
// library runs, among those listed and the requested one unless "auto" (the getters report it).
Result<void, CoreError> check_stored_backend(const std::optional<BackendSelection>& backend, std::string_view field) {
  if (!backend) return {};
  const auto requested = parse_compute_backend(backend->requested);
  if (!requested) {
    return std::unexpected(core_invalid("{}.requested {} names no compute backend", field, debug_quote(backend->requested)));
  }
  constexpr std::string_view runnable[] = {"cpu", "metal", "webgpu"};
  const std::string selected = debug_quote(backend->selected);
  if (std::ranges::find(runnable, std::string_view(backend->selected)) == std::end(runnable)) {
    return std::unexpected(core_invalid("{}.selected {} names no backend this library runs", field, selected));
  }
  if (std::ranges::find(backend->available, backend->selected) == backend->available.end()) {
    return std::unexpected(core_invalid("{}.selected {} is not one of {}.available", field, selected, field));
  }
  // A named request selects that backend; "auto" one of those listed.
  if (*requested != ComputeBackend::Auto && backend->selected != compute_backend_name(*requested)) {
    return std::unexpected(core_invalid("{}.selected {} is not what {}.requested {} selects", field, selected, field,
                                        debug_quote(backend->requested)));
  }
  return {};
}

template <class Config>
Result<void, CoreError> check_stored_config_backend(const std::optional<Config>& config) {
  return config ? check_stored_backend(config->backend, "training_config.backend") : Result<void, CoreError>{};
}

// Every prediction scales the trees by the model's own rate; a fit stores the rate it was given in
// both places.
template <class Config>
Result<void, CoreError> check_stored_learning_rate(double learning_rate, const std::optional<Config>& config) {
  if (config && config->learning_rate != learning_rate) {
    return std::unexpected(core_invalid("learning_rate {} disagrees with training_config.learning_rate {}",
                                        format_plain_f64(learning_rate), format_plain_f64(config->learning_rate)));
  }
  return {};
}

// Settings that every fit refuses: a record holding one is a state no fit could make, and a later
// fit of the loaded object would run with it (a negative rate boosts away from the targets).
// `min_gain` stays free, as the standalone regressors' boosters take any value of it. A value
// that is not finite is left to the writer's check: no file holds one.
Result<void, CoreError> check_stored_rate(double learning_rate) {
  if (std::isfinite(learning_rate) && !(learning_rate > 0.0)) {
    return std::unexpected(core_invalid("learning_rate {} must be positive and finite", format_plain_f64(learning_rate)));
  }
  return {};
}

Result<void, CoreError> check_stored_settings(const BoostingSettings& config) {
  if (config.min_samples_leaf == 0) return std::unexpected(core_invalid("training_config.min_samples_leaf 0 must be positive"));
  for (const auto& [name, value] : {std::pair<std::string_view, double>{"linear_lambda_l2", config.linear_lambda_l2},
                                    {"constant_lambda_l2", config.constant_lambda_l2},
                                    {"fuzzy_bandwidth", config.fuzzy_bandwidth}}) {
    if (value < 0.0) {
      return std::unexpected(
          core_invalid("training_config.{} {} must be finite and non-negative", name, format_plain_f64(value)));
    }
  }
  for (std::size_t i = 0; i < config.splitters.size(); ++i) {
    const SplitterKind& s = config.splitters[i];
    if (s.tag == SplitterKind::Tag::AxisHistogram && s.bins < 2) {
      return std::unexpected(core_invalid("training_config.splitters[{}].bins {} must be at least 2", i, s.bins));
    }
    if (s.tag == SplitterKind::Tag::Periodic && std::isfinite(s.period) && !(s.period > 0.0)) {
      return std::unexpected(core_invalid("training_config.splitters[{}].period {} must be positive and finite", i,
                                          format_plain_f64(s.period)));
    }
  }
  return {};
}

template <class Config>
Result<void, CoreError> check_stored_rate_and_settings(double learning_rate, const std::optional<Config>& config) {
  VQ_TRY_VOID(check_stored_rate(learning_rate));
  return config ? check_stored_settings(*config) : Result<void, CoreError>{};
}

// The loss parameters the regressor's fit refuses otherwise.
Result<void, CoreError> check_stored_loss(const LossConfig& loss) {
  if (const auto* huber = std::get_if<HuberLossConfig>(&loss); huber && std::isfinite(huber->delta) && !(huber->delta > 0.0)) {
    return std::unexpected(
        core_invalid("training_config.loss Huber delta {} must be positive and finite", format_plain_f64(huber->delta)));
  }
  if (const auto* q = std::get_if<QuantileLossConfig>(&loss); q && std::isfinite(q->alpha) && !(q->alpha > 0.0 && q->alpha < 1.0)) {
    return std::unexpected(core_invalid("training_config.loss Quantile alpha {} must be in (0, 1)", format_plain_f64(q->alpha)));
  }
  if (const auto* log = std::get_if<LogL2LossConfig>(&loss); log && std::isfinite(log->offset) && !(std::abs(log->offset - 1.0) <= 1e-12)) {
    return std::unexpected(core_invalid("training_config.loss LogL2 offset {} must be 1.0", format_plain_f64(log->offset)));
  }
  return {};
}

// Whether a histogram splitter of these settings takes its fast path, which scores bins from
// running sums and grows plain axis splits whatever the routing: the squared losses without
// monotone constraints or a split graph (the classifier's and the ranker's trees always do).
bool histogram_grows_hard_splits(const BoostingSettings& config, bool squared_loss_unconstrained) {
  return squared_loss_unconstrained &&
         std::ranges::any_of(config.splitters, [](const SplitterKind& s) { return s.tag == SplitterKind::Tag::AxisHistogram; });
}

// The trees against the settings that grew them: every split is wrapped for soft routing exactly
// when the settings route softly, with their bandwidth and kernel, except the plain axis splits of
// a histogram fast path; linear leaves come only from the linear leaf predictor, each over the
// configured features (every column when none are).
Result<void, CoreError> check_trees_against_settings(std::span<const Tree> trees, const BoostingSettings& config,
                                                     std::size_t feature_count, bool squared_loss_unconstrained,
                                                     std::size_t first_index = 0) {
  const bool soft = config.fuzzy && config.fuzzy_bandwidth > 0.0;
  const bool hard_axis_allowed = histogram_grows_hard_splits(config, squared_loss_unconstrained);
  std::vector<std::uint64_t> leaf_features = config.linear_leaf_features;
  if (leaf_features.empty()) {
    leaf_features.resize(feature_count);
    for (std::size_t f = 0; f < feature_count; ++f) leaf_features[f] = f;
  }
  std::optional<CoreError> failure;
  for (std::size_t t = 0; t < trees.size() && !failure; ++t) {
    const std::size_t index = first_index + t;
    walk_preorder(trees[t].root, [&](const Node& node, std::size_t) {
      if (const auto* branch = node.get_if<Branch>()) {
        const auto* fuzzy = std::get_if<FuzzySplit>(&branch->split.kind);
        const bool fast_histogram_split =
            soft && hard_axis_allowed && std::holds_alternative<AxisSplit>(branch->split.kind);
        if ((fuzzy != nullptr) != soft && !fast_histogram_split) {
          failure = core_invalid("tree {} has a {} split, but training_config.fuzzy is {} with fuzzy_bandwidth {}",
                                 index, fuzzy ? "fuzzy" : "hard", config.fuzzy, format_plain_f64(config.fuzzy_bandwidth));
        } else if (fuzzy && (fuzzy->bandwidth != config.fuzzy_bandwidth || fuzzy->kernel != config.fuzzy_kernel)) {
          failure = core_invalid("tree {} has a fuzzy split whose bandwidth or kernel disagrees with "
                                 "training_config.fuzzy_bandwidth and fuzzy_kernel",
                                 index);
        }
      } else if (const auto* linear = node.get_if<LinearLeaf>()) {
        if (config.leaf_predictor != LeafPredictorKind::Linear) {
          failure = core_invalid("tree {} has a linear leaf, but training_config.leaf_predictor is not Linear", index);
        } else if (linear->model.features != leaf_features) {
          failure = core_invalid("tree {} has a linear leaf whose features are not training_config.linear_leaf_features",
                                 index);
        }
      }
      return !failure;
    });
  }
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

template <class Config>
Result<void, CoreError> check_tree_lists_against_settings(std::span<const std::vector<Tree>> lists,
                                                          const std::optional<Config>& config,
                                                          std::size_t feature_count) {
  if (!config) return {};
  std::size_t index = 0;
  for (const auto& list : lists) {
    VQ_TRY_VOID(check_trees_against_settings(list, *config, feature_count, true, index));
    index += list.size();
  }
  return {};
}

template <class Config, class Objective>
Result<void, CoreError> check_stored_objective(const std::optional<Config>& config, Objective objective,
                                               std::string_view (*name)(Objective)) {
  if (config && config->objective != objective) {
    return std::unexpected(core_invalid("training_config.objective {} disagrees with the model's objective {}",
                                        name(config->objective), name(objective)));
  }
  return {};
}

// The regressor's stored settings against what its fit made of them: the expm1 transform exactly
// for the log loss, and one monotonic constraint per column when any is given.
Result<void, CoreError> check_stored_regressor_config(const Model& model) {
  if (!model.training_config) return {};
  const TrainingConfigMetadata& config = *model.training_config;
  const bool log_loss = std::holds_alternative<LogL2LossConfig>(config.loss);
  if (log_loss != (model.prediction_transform == PredictionTransform::Expm1)) {
    return std::unexpected(core_invalid("prediction_transform disagrees with training_config.loss {}",
                                        loss_variant_name(config.loss)));
  }
  const auto& constraints = config.monotonic_constraints;
  if (!constraints.empty() && constraints.size() != model.feature_count) {
    return std::unexpected(core_invalid("training_config.monotonic_constraints has length {}, but the model has {} "
                                        "features",
                                        constraints.size(), model.feature_count));
  }
  for (const std::int8_t c : constraints) {
    if (c < -1 || c > 1) {
      return std::unexpected(core_invalid("training_config.monotonic_constraints values must be -1, 0, or 1"));
    }
  }
  return {};
}

// The classes a fit makes: K class values 0, 1, ..., K - 1 with K within the supported count, and
// stored settings that name the same K and at most one finite, non-negative weight per class.
Result<void, CoreError> check_stored_classes(const ClassifierModel& model) {
  const std::size_t k = model.class_values.size();
  if (k > kMaxClassCount) {
    return std::unexpected(core_invalid("class_values holds {} classes, more than the supported {}", k, kMaxClassCount));
  }
  for (std::size_t c = 0; c < k; ++c) {
    if (model.class_values[c] != static_cast<double>(c)) {
      return std::unexpected(core_invalid("class_values[{}] is {}, but a classifier numbers its classes from 0", c,
                                          model.class_values[c]));
    }
  }
  if (!model.training_config) return {};
  const ClassifierTrainingConfigMetadata& config = *model.training_config;
  if (config.class_count != k) {
    return std::unexpected(core_invalid("training_config.class_count {} disagrees with the {} class_values",
                                        config.class_count, k));
  }
  if (!config.class_weights.empty() && config.class_weights.size() != k) {
    return std::unexpected(core_invalid("training_config.class_weights has length {}, but classifier has {} classes",
                                        config.class_weights.size(), k));
  }
  for (const double w : config.class_weights) {
    if (!(std::isfinite(w) && w >= 0.0)) {
      return std::unexpected(core_invalid("training_config.class_weights must be finite and non-negative"));
    }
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
  VQ_TRY_VOID(check_stored_schema(model.feature_schema, model.feature_count));
  VQ_TRY_VOID(check_stored_regressor_config(model));
  VQ_TRY_VOID(check_stored_learning_rate(model.learning_rate, model.training_config));
  VQ_TRY_VOID(check_stored_rate_and_settings(model.learning_rate, model.training_config));
  if (model.training_config) VQ_TRY_VOID(check_stored_loss(model.training_config->loss));
  VQ_TRY_VOID(check_stored_config_backend(model.training_config));
  if (const auto& config = model.training_config) {
    const bool squared_loss_unconstrained =
        (std::holds_alternative<L2Loss>(config->loss) || std::holds_alternative<LogL2LossConfig>(config->loss)) &&
        config->monotonic_constraints.empty() && !config->graph_split_regularization;
    VQ_TRY_VOID(check_trees_against_settings(model.trees, *config, model.feature_count, squared_loss_unconstrained));
  }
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
  // The objective and the classes are each recorded twice: a copy that disagrees is named before
  // the shape they give the margins and trees is checked.
  VQ_TRY_VOID(check_stored_objective(model.training_config, model.objective, &classifier_objective_name));
  VQ_TRY_VOID(check_stored_classes(model));
  VQ_TRY_VOID(check_classifier_model_shape(model));
  VQ_TRY_VOID(check_ensemble_features(model.trees, model.feature_count));
  VQ_TRY_VOID(check_stored_schema(model.feature_schema, model.feature_count));
  VQ_TRY_VOID(check_stored_learning_rate(model.learning_rate, model.training_config));
  VQ_TRY_VOID(check_stored_rate_and_settings(model.learning_rate, model.training_config));
  VQ_TRY_VOID(check_stored_config_backend(model.training_config));
  VQ_TRY_VOID(check_tree_lists_against_settings(model.trees, model.training_config, model.feature_count));
  return check_leaf_smoothing_graph(model.training_config);
}

Result<void, CoreError> check_ranker_model_artifact(const RankerModel& model) {
  VQ_TRY_VOID(check_ensemble_features(model.trees, model.feature_count));
  VQ_TRY_VOID(check_stored_schema(model.feature_schema, model.feature_count));
  VQ_TRY_VOID(check_stored_objective(model.training_config, model.objective, &ranker_objective_name));
  VQ_TRY_VOID(check_stored_learning_rate(model.learning_rate, model.training_config));
  VQ_TRY_VOID(check_stored_rate_and_settings(model.learning_rate, model.training_config));
  VQ_TRY_VOID(check_stored_config_backend(model.training_config));
  if (model.training_config) {
    VQ_TRY_VOID(check_trees_against_settings(model.trees, *model.training_config, model.feature_count, true));
  }
  return check_leaf_smoothing_graph(model.training_config);
}

// Construction, fit and prediction refuse these; a loaded set is refused with their words.
Result<void, CoreError> check_quantile_set_artifact(const QuantileRegressorSet& set) {
  VQ_TRY_VOID(validate_quantile_levels(set.quantiles));
  VQ_TRY_VOID(check_stored_backend(set.backend, "backend"));
  if (set.models.empty()) return std::unexpected(core_invalid("quantile regressor set must contain at least one model"));
  if (set.models.size() != set.quantiles.size())
    return std::unexpected(core_invalid("quantiles and values must have the same length: {} quantiles for {} models",
                                        set.quantiles.size(), set.models.size()));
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
    // Each member is fitted with the pinball loss at its own level.
    const auto& config = set.models[m].training_config;
    const auto* loss = config ? std::get_if<QuantileLossConfig>(&config->loss) : nullptr;
    if (config && (loss == nullptr || loss->alpha != set.quantiles[m])) {
      return std::unexpected(core_invalid("models[{}]: training_config.loss is not the pinball loss at its level "
                                          "quantiles[{}] = {}",
                                          m, m, set.quantiles[m]));
    }
  }
  return {};
}

}  // namespace velquarion
