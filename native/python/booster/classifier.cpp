// `VelquarionClassifier`: construction with its order of checks, the two fits, class predictions,
// probabilities and raw margins in list and array form, the model file methods and the 23
// read-only properties.
#include "python/booster/classifier.h"

#include <cmath>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "common/pool.h"
#include "core/artifacts/model_files.h"
#include "core/booster/classifier_predict.h"
#include "core/tree/prediction_checks.h"
#include "python/booster/booster_members.h"
#include "python/booster/booster_common.h"
#include "python/booster/input_forms.h"
#include "python/booster/thread_pool.h"
#include "python/file_path.h"
#include "python/function.h"

namespace velquarion::python {
namespace {

// Both prediction paths put this name into their refusal, "VelquarionClassifier is not fitted".
constexpr std::string_view kName = "VelquarionClassifier";

using Rows = std::vector<std::vector<double>>;
using RowsResult = std::expected<ProbabilityRows, PyErr>;
using ValuesResult = std::expected<std::vector<double>, PyErr>;

// The constructor runs this on a completed state. The first failing check returns, so the order
// decides which error a caller sees when several settings are wrong. Parsed values are dropped
// here; build_classifier_training_config parses the settings again at fit.
std::expected<void, PyErr> check_classifier_settings(const ClassifierState& s) {
  VQ_TRY_VOID(check_n_threads(s.options.n_threads));
  VQ_TRY_VOID(validate_booster_params(booster_params_of(s.options)));
  // Tested ahead of the objective, so the objective parser is only reached with two or more
  // classes.
  if (s.class_count < 2) return std::unexpected(value_error_from_static_text("class_count must be at least 2"));
  VQ_TRY_VOID(parse_classification_objective(s.objective, s.class_count));
  // An empty vector means that no weights were given, so it passes for any class count. Two
  // weights for three classes are refused with "class_weights has length 2, but class_count is 3".
  if (!s.class_weights.empty() && s.class_weights.size() != s.class_count) {
    return std::unexpected(value_error_from_text(fmt::format("class_weights has length {}, but class_count is {}",
                                                             s.class_weights.size(), s.class_count)));
  }
  for (double weight : s.class_weights) {
    // The finiteness test is needed beside the sign test because NaN < 0.0 is false. A weight of
    // zero is accepted.
    if (!std::isfinite(weight) || weight < 0.0) {
      return std::unexpected(value_error_from_static_text("class_weights must be finite and non-negative"));
    }
  }
  VQ_TRY_VOID(parse_tree_options(s.options));
  return validate_graph_smoothing_inputs(s.graph);
}

// Both `fit` and `fit_arrays` end here through fit_methods. The settings are turned into a config
// first, so a bad setting is reported before work enters the pool.
std::expected<void, PyErr> fit_classifier(ClassifierState& self, TrainingInputs inputs) {
  ClassifierTrainingConfig config = VQ_TRY(build_classifier_training_config(self));
  // A copy of the name, so that the work in the pool does not read the string inside the state
  // while the lock is released.
  const std::string backend = self.options.backend;
  // The model is assigned only after training has succeeded. If the backend cannot be resolved or
  // the training fails, VQ_TRY returns first and an earlier fitted model stays in place.
  self.model = VQ_TRY(train_in_pool(self.options, std::move(inputs),
                                    [&](const TrainingInputs& in) -> Result<ClassifierModel, CoreError> {
    // Moving the config out makes this closure fit for a single run. Resolving the backend inside
    // the work lets its failure travel the same path as a training error.
    const auto plan = VQ_TRY(resolve_classifier_training_backend(std::move(config), backend));
    return booster_fit_classifier(plan, in.dataset, in.targets, in.weights());
  }));
  return {};
}

// The selection recorded at fit; a model without one predicts on the CPU.
const BackendSelection* recorded_backend(const ClassifierModel& model) {
  // The pointer leads into the model and is valid only as long as the model is. Null covers both a
  // model without a training config and a config without a backend.
  return model.training_config && model.training_config->backend ? &*model.training_config->backend : nullptr;
}

// The backend recorded in the model decides where this runs; the `backend` option of the state is
// not consulted, so it cannot redirect a fitted model.
Result<ProbabilityRows, CoreError> probabilities(const ClassifierModel& model, const Dataset& rows) {
  if (const BackendSelection* selection = recorded_backend(model)) {
    return classifier_probabilities(model, rows, *selection);
  }
  return classifier_predict_proba_with_backend(model, rows, "cpu");
}

Result<ProbabilityRows, CoreError> decision_values(const ClassifierModel& model, const Dataset& rows) {
  if (const BackendSelection* selection = recorded_backend(model)) {
    return classifier_margins_on_backend(model, rows, *selection);
  }
  // On this path the input and the model's shape are checked once, before the rows are spread over
  // threads, so a mismatch ends the call before a row's margins are computed.
  VQ_TRY_VOID(check_classifier_predict_input(classifier_ensemble(model), rows));
  VQ_TRY_VOID(check_classifier_model_shape(model));
  // The closure only reads the model and the dataset, which is what lets rows be handled in
  // parallel. predict_dataset has already entered the pool when this runs.
  return parallel_map(rows.rows(), [&](std::size_t row) { return classifier_row_margins(model, rows, row); });
}

// Takes the value type out of the work's core result, so the return type follows the function
// passed in: `probabilities` gives ProbabilityRows, and classifier_predict gives a vector of
// doubles.
template <class Work>
using PredictionOf = typename std::invoke_result_t<Work&, const ClassifierModel&, const Dataset&>::value_type;

// The model's work over the dataset, inside the pool.
template <class Work>
std::expected<PredictionOf<Work>, PyErr> predict_dataset(const ClassifierState& self, const ClassifierModel& model,
                                                         const Dataset& dataset, Work work) {
  // The closure refers to the caller's model, dataset and work, which all outlive this call.
  // Errors are turned into Python errors only after the pool's work has ended.
  return to_py_result(run_booster_work(self.options.n_threads, [&] { return work(model, dataset); }));
}

// The not-fitted test comes after the conversions and before the rows are examined.
template <class Work>
std::expected<PredictionOf<Work>, PyErr> predict_rows(const ClassifierState& self, Rows x,
                                                      std::optional<SparseSetLists> sparse_sets, Work work) {
  const ClassifierModel* model = VQ_TRY(fitted_model(self.model, kName));
  // The null last argument means no feature schema: the prediction methods take none, unlike the
  // two fits.
  const Dataset dataset = VQ_TRY(dataset_from_rows(std::move(x), std::move(sparse_sets), std::nullopt));
  return predict_dataset(self, *model, dataset, work);
}

template <class Work>
std::expected<PredictionOf<Work>, PyErr> predict_arrays(const ClassifierState& self, const ArrayView<double, 2>& x,
                                                        const std::optional<CompressedColumns>& offsets,
                                                        const std::optional<CompressedColumns>& ids, Work work) {
  // As in predict_rows, an unfitted instance is refused before the dataset is built, so a badly
  // shaped array given to it still reports "is not fitted".
  const ClassifierModel* model = VQ_TRY(fitted_model(self.model, kName));
  // A dataset built from arrays can borrow the memory of `x`, so `x` must outlive it; here the
  // dataset is a local and ends first.
  const Dataset dataset = VQ_TRY(dataset_from_arrays(x, offsets, ids, std::nullopt, self.options.n_threads));
  return predict_dataset(self, *model, dataset, work);
}

}  // namespace

// The state keeps its settings as given, so they are parsed anew for each fit. Errors can still
// arise here: a state rebuilt by classifier_settings_from_model has not been through
// check_classifier_settings.
std::expected<ClassifierTrainingConfig, PyErr> build_classifier_training_config(const ClassifierState& state) {
  ParsedTreeOptions parsed = VQ_TRY(parse_tree_options(state.options));
  const ClassifierObjective objective = VQ_TRY(parse_classification_objective(state.objective, state.class_count));
  auto smoothing = VQ_TRY(build_graph_leaf_smoothing(state.graph));
  ClassifierTrainingConfig config;
  // The parsed options are consumed by this call and must not be used below it. The fields that
  // follow are the classifier's own.
  fill_boosting_settings(config, state.options, std::move(parsed));
  config.objective = objective;
  config.class_count = state.class_count;
  config.class_weights = state.class_weights;
  config.graph_leaf_smoothing = std::move(smoothing);
  return config;
}

// The `load` and `load_weights` methods pass a model read from a file through here, so that the
// getters and a later refit find settings that match it.
ClassifierState classifier_settings_from_model(ClassifierModel model) {
  ClassifierState state;
  // A reference into `model`, not a copy, so everything read through it has to come before the
  // model is moved into the state.
  const auto& stored = model.training_config;
  // The tree count and the learning rate are passed beside the config, so they are at hand even
  // for a model that stores none.
  state.options = options_from_stored_config(stored, model.trees.size(), model.learning_rate);
  state.objective = std::string(classification_objective_name(model.objective));
  // The count comes from the model's own class values: values 0, 1 and 2 give 3.
  state.class_count = model.class_values.size();
  // Without a stored config the weights stay empty, which means none, and the graph settings keep
  // their defaults.
  if (stored) {
    state.class_weights = stored->class_weights;
    state.graph = graph_settings_from_leaf_smoothing(stored->graph_leaf_smoothing);
  }
  // This move comes last because `stored` and the lines above read from `model`.
  state.model = std::move(model);
  return state;
}

// The table is a function-local static: it is built on the first call, and later calls return the
// same object.
const ClassDefinition& VelquarionClassifierClass::definition() {
  using S = ClassifierState;
  namespace m = booster_members;
  // The signature text and the lambda's parameters correspond by position: class_count, for
  // example, is seventh in both. A parameter that is added or moved in one needs the same place in
  // the other.
  static const ClassDefinition definition = define_class<VelquarionClassifierClass>(
      constructor<"(n_estimators=100, learning_rate=0.05, max_depth=4, min_samples_leaf=20, min_gain=1e-8, "
                  "objective=\"auto\", class_count=2, class_weights=None, splitters=None, "
                  "leaf_predictor=\"constant\", linear_leaf_features=None, l2_regularization=1.0, "
                  "constant_l2_regularization=0.0, fuzzy=False, fuzzy_bandwidth=0.0, fuzzy_kernel=\"linear\", "
                  "n_threads=None, graph_indptr=None, graph_indices=None, graph_weights=None, graph_smoothing=0.0, "
                  "graph_smoothing_iterations=4, backend=\"cpu\")">(
          [](std::uint64_t n_estimators, double learning_rate, std::uint64_t max_depth, std::uint64_t min_samples_leaf,
             double min_gain, std::string objective, std::uint64_t class_count,
             std::optional<std::vector<double>> class_weights, std::optional<std::vector<std::string>> splitters,
             std::string leaf_predictor, std::optional<std::vector<std::uint64_t>> linear_leaf_features,
             double l2_regularization, double constant_l2_regularization, bool fuzzy, double fuzzy_bandwidth,
             std::string fuzzy_kernel, std::optional<std::uint64_t> n_threads,
             std::optional<std::vector<std::uint64_t>> graph_indptr,
             std::optional<std::vector<std::uint64_t>> graph_indices, std::optional<std::vector<double>> graph_weights,
             double graph_smoothing, std::uint64_t graph_smoothing_iterations,
             std::string backend) -> std::expected<ClassifierState, PyErr> {
            ClassifierState s;
            // These arguments go by position and several neighbours share a type, such as the two
            // regularization values, so a swapped pair would still compile.
            s.options = booster_options(n_estimators, learning_rate, max_depth, min_samples_leaf, min_gain,
                                        std::move(splitters), std::move(leaf_predictor),
                                        std::move(linear_leaf_features), l2_regularization,
                                        constant_l2_regularization, fuzzy, fuzzy_bandwidth, std::move(fuzzy_kernel),
                                        n_threads, std::move(backend));
            s.objective = std::move(objective);
            s.class_count = class_count;
            // None becomes an empty vector, so the class_weights getter gives an empty list, not
            // None, when no weights were set.
            s.class_weights = class_weights.value_or(std::vector<double>{});
            s.graph = GraphOptions{std::move(graph_indptr), std::move(graph_indices), std::move(graph_weights),
                                   graph_smoothing, graph_smoothing_iterations};
            // The checks need the whole state, since the weights are compared with class_count. A
            // failure returns the error in place of a state; on success `model` is still empty
            // until a fit.
            VQ_TRY_VOID(check_classifier_settings(s));
            return s;
          }),
      m::backend_getters<S>(), m::fit_methods<S, &fit_classifier>(),
      method<"predict", "(x, sparse_sets=None)">(
          [](const S& self, Rows x, std::optional<SparseSetLists> sparse_sets) -> ValuesResult {
            // The core function is passed directly here, while predict_proba and decision_function
            // go through the local functions that look up the recorded backend.
            return predict_rows(self, std::move(x), std::move(sparse_sets), &classifier_predict);
          }),
      method<"predict_arrays", "(x, sparse_offsets=None, sparse_ids=None)">(
          [](const S& self, ArrayView<double, 2> x, std::optional<CompressedColumns> sparse_offsets,
             std::optional<CompressedColumns> sparse_ids) -> ValuesResult {
            return predict_arrays(self, x, sparse_offsets, sparse_ids, &classifier_predict);
          }),
      method<"predict_proba", "(x, sparse_sets=None)">(
          [](const S& self, Rows x, std::optional<SparseSetLists> sparse_sets) -> RowsResult {
            return predict_rows(self, std::move(x), std::move(sparse_sets), &probabilities);
          }),
      method<"predict_proba_arrays", "(x, sparse_offsets=None, sparse_ids=None)">(
          [](const S& self, ArrayView<double, 2> x, std::optional<CompressedColumns> sparse_offsets,
             std::optional<CompressedColumns> sparse_ids) -> RowsResult {
            return predict_arrays(self, x, sparse_offsets, sparse_ids, &probabilities);
          }),
      method<"decision_function", "(x, sparse_sets=None)">(
          [](const S& self, Rows x, std::optional<SparseSetLists> sparse_sets) -> RowsResult {
            return predict_rows(self, std::move(x), std::move(sparse_sets), &decision_values);
          }),
      // The weights file is the model file.
      m::file_methods<VelquarionClassifierClass, &save_classifier_model_file, &save_classifier_model_file,
                      &load_classifier_model_file, &load_classifier_model_file, &classifier_settings_from_model>(),
      m::boosting_getters<S>(),
      getter<"objective">([](const S& s) { return s.objective; }),
      getter<"class_count">([](const S& s) { return s.class_count; }),
      getter<"class_weights">([](const S& s) { return s.class_weights; }), m::graph_getters<S>(), m::splitters<S>(),
      m::feature_count<S>(),
      getter<"requires_sparse_sets">([](const S& s) {
        // The has_value test must come first, as the ensemble is taken from the model. An unfitted
        // instance answers false, just as class_values below answers with an empty list and raises
        // nothing.
        return s.model.has_value() && classifier_requires_sparse_sets(classifier_ensemble(*s.model));
      }),
      getter<"class_values">([](const S& s) { return s.model ? s.model->class_values : std::vector<double>{}; }),
      m::model_record_getters<S>());
  return definition;
}

}  // namespace velquarion::python
