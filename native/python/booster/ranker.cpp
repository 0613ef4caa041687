// `VelquarionRanker`: construction with its order of checks, the two fits over query groups,
// scores and ranking metrics in list and array form, the model file methods and the 20 read-only
// properties.
#include "python/booster/ranker.h"

#include <map>
#include <span>
#include <utility>

#include "core/artifacts/model_files.h"
#include "core/tree/accelerated_prediction.h"
#include "python/booster/booster_members.h"
#include "python/booster/booster_common.h"
#include "python/booster/input_forms.h"
#include "python/booster/thread_pool.h"
#include "python/file_path.h"
#include "python/function.h"

namespace velquarion::python {
namespace {

// Binds a ranking booster to Python around one state that holds the options as passed, the
// objective text, the graph options and, once fitted or loaded, the model. The constructor checks
// the whole state, and each fit builds a fresh training configuration from it and replaces the
// model. The list and array forms of prediction and metrics differ only in how they build the
// dataset, then meet in a shared helper that runs in the booster's pool. A loaded model takes the
// reverse path: its stored settings are turned back into options.
constexpr std::string_view kName = "VelquarionRanker";

using Rows = std::vector<std::vector<double>>;
using Groups = std::vector<std::uint64_t>;
using ScoresResult = std::expected<std::vector<double>, PyErr>;
// The metrics as a dict; the map's key order (map, mrr, ndcg) is the dict's.
using MetricsResult = std::expected<std::map<std::string, double>, PyErr>;

// Runs the parsers only for their errors and drops the parsed values, since a fit parses the kept
// texts again. The first failure wins: n_threads=0 with an unknown objective reports the thread
// count. The graph check comes last, so its trial build of the row graph is reached only when the
// cheaper checks pass.
std::expected<void, PyErr> check_ranker_settings(const RankerState& s) {
  VQ_TRY_VOID(check_n_threads(s.options.n_threads));
  VQ_TRY_VOID(validate_booster_params(booster_params_of(s.options)));
  VQ_TRY_VOID(parse_ranking_objective(s.objective));
  VQ_TRY_VOID(parse_tree_options(s.options));
  return validate_graph_smoothing_inputs(s.graph);
}

// The configuration is built before any training starts, so a refused option returns early with
// the old model untouched.
std::expected<void, PyErr> fit_ranker(RankerState& self, TrainingInputs inputs, Groups groups) {
  RankerTrainingConfig config = VQ_TRY(build_ranker_training_config(self));
  const std::string backend = self.options.backend;
  // The assignment happens only on success; a failed training keeps the model the object had
  // before.
  self.model = VQ_TRY(train_in_pool(self.options, std::move(inputs),
                                    [&](const TrainingInputs& in) -> Result<RankerModel, CoreError> {
    // The groups travel by capture, beside the inputs the pool helper hands in. Both they and
    // `config` are moved from, so this callable must run at most once.
    const Groups group_sizes = std::move(groups);
    // The backend text is resolved inside the work, so a refusal here leaves the lambda as a core
    // error and reaches Python the same way as a training error.
    const RankerTrainingPlan plan = VQ_TRY(resolve_ranker_backend(std::move(config), backend));
    return booster_fit_ranker(plan, in.dataset, in.targets, group_sizes, in.weights());
  }));
  return {};
}

// Shared by both prediction forms. The caller must already have obtained `model` from the fitted
// check, and the work runs under the booster's own thread count.
ScoresResult score(const RankerState& self, const RankerModel& model, const Dataset& dataset) {
  return to_py_result(run_booster_work(self.options.n_threads,
                                         [&] { return ranker_predict_dispatch(ranker_ensemble(model), dataset); }));
}

// Shared by both metric forms, which differ only in how they obtain the dataset and targets. The
// references are used only during this call, so the callers' locals live long enough.
MetricsResult measure(const RankerState& self, const RankerModel& model, const Dataset& dataset,
                      const std::vector<double>& targets, const Groups& groups) {
  auto metrics = run_booster_work(self.options.n_threads,
                                  [&] { return ranker_metrics(model, dataset, targets, groups); });
  // A core error is converted and returned here, so the dict is built only from a complete result.
  const RankingMetrics m = VQ_TRY(to_py_result(std::move(metrics)));
  return std::map<std::string, double>{{"map", m.map}, {"mrr", m.mrr}, {"ndcg", m.ndcg}};
}

}  // namespace

// Parses the kept texts afresh and touches no state, so a failure at any step has no side effect.
// Tree options are parsed before the objective here, the reverse of the construction check, so the
// first error can differ when both are bad.
std::expected<RankerTrainingConfig, PyErr> build_ranker_training_config(const RankerState& state) {
  ParsedTreeOptions parsed = VQ_TRY(parse_tree_options(state.options));
  const RankerObjective objective = VQ_TRY(parse_ranking_objective(state.objective));
  auto smoothing = VQ_TRY(build_graph_leaf_smoothing(state.graph));
  RankerTrainingConfig config;
  // Fills only the settings the boosters share; the objective and the smoothing belong to this
  // configuration and are set separately below. `parsed` is consumed here.
  fill_boosting_settings(config, state.options, std::move(parsed));
  config.objective = objective;
  config.graph_leaf_smoothing = std::move(smoothing);
  return config;
}

// Rebuilds the Python-side state from a model, for the loading methods. It takes the model by
// value, so the caller can move it in.
RankerState ranker_settings_from_model(RankerModel model) {
  RankerState state;
  // A reference into `model`, so each read through it must come before the model is moved into the
  // state at the end.
  const auto& stored = model.training_config;
  // The estimator count is the number of trees actually held: a model with 37 trees shows 37,
  // whatever count its training was asked for.
  state.options = options_from_stored_config(stored, model.trees.size(), model.learning_rate);
  // The stored configuration's objective wins; the model's own is the fallback when there is no
  // configuration.
  state.objective = std::string(ranking_objective_name(stored ? stored->objective : model.objective));
  // Without a stored configuration the graph options keep their defaults: no arrays, smoothing 0.0
  // and 4 iterations.
  if (stored) state.graph = graph_settings_from_leaf_smoothing(stored->graph_leaf_smoothing);
  state.model = std::move(model);
  return state;
}

const ClassDefinition& VelquarionRankerClass::definition() {
  using S = RankerState;
  namespace m = booster_members;
  // Built once, on the first call. The getters and methods shared with other boosters come from
  // templates given this state type, and the ranker's own entries stand between them.
  static const ClassDefinition definition = define_class<VelquarionRankerClass>(
      constructor<"(n_estimators=100, learning_rate=0.05, max_depth=4, min_samples_leaf=20, min_gain=1e-8, "
                  "objective=\"lambdarank\", splitters=None, leaf_predictor=\"constant\", linear_leaf_features=None, "
                  "l2_regularization=1.0, constant_l2_regularization=0.0, fuzzy=False, fuzzy_bandwidth=0.0, "
                  "fuzzy_kernel=\"linear\", n_threads=None, graph_indptr=None, graph_indices=None, "
                  "graph_weights=None, graph_smoothing=0.0, graph_smoothing_iterations=4, backend=\"cpu\")">(
          [](std::uint64_t n_estimators, double learning_rate, std::uint64_t max_depth, std::uint64_t min_samples_leaf,
             double min_gain, std::string objective, std::optional<std::vector<std::string>> splitters,
             std::string leaf_predictor, std::optional<std::vector<std::uint64_t>> linear_leaf_features,
             double l2_regularization, double constant_l2_regularization, bool fuzzy, double fuzzy_bandwidth,
             std::string fuzzy_kernel, std::optional<std::uint64_t> n_threads,
             std::optional<std::vector<std::uint64_t>> graph_indptr,
             std::optional<std::vector<std::uint64_t>> graph_indices, std::optional<std::vector<double>> graph_weights,
             double graph_smoothing, std::uint64_t graph_smoothing_iterations,
             std::string backend) -> std::expected<RankerState, PyErr> {
            // The state is filled completely before it is checked, because the check reads the
            // options, the objective and the graph from it.
            RankerState s;
            s.options = booster_options(n_estimators, learning_rate, max_depth, min_samples_leaf, min_gain,
                                        std::move(splitters), std::move(leaf_predictor),
                                        std::move(linear_leaf_features), l2_regularization,
                                        constant_l2_regularization, fuzzy, fuzzy_bandwidth, std::move(fuzzy_kernel),
                                        n_threads, std::move(backend));
            s.objective = std::move(objective);
            s.graph = GraphOptions{std::move(graph_indptr), std::move(graph_indices), std::move(graph_weights),
                                   graph_smoothing, graph_smoothing_iterations};
            // A failure returns the error in place of the state, so no object with refused
            // settings comes into being.
            VQ_TRY_VOID(check_ranker_settings(s));
            return s;
          }),
      m::backend_getters<S>(),
      m::fit_methods<S, &fit_ranker, "(x, y, groups, sample_weight=None, sparse_sets=None, feature_schema_json=None)",
                     "(x, y, groups, sample_weight=None, sparse_offsets=None, sparse_ids=None, "
                     "feature_schema_json=None)",
                     Groups>(),
      method<"predict", "(x, sparse_sets=None)">(
          [](const S& self, Rows x, std::optional<SparseSetLists> sparse_sets) -> ScoresResult {
            // The fitted test precedes the conversion of the inputs, so an unfitted ranker is
            // reported even when `x` is also malformed.
            const RankerModel* model = VQ_TRY(fitted_model(self.model, kName));
            // The nested lists are moved, not copied, into the conversion; `x` must not be used
            // afterwards.
            const Dataset dataset = VQ_TRY(dataset_from_rows(std::move(x), std::move(sparse_sets), std::nullopt));
            return score(self, *model, dataset);
          }),
      method<"predict_arrays", "(x, sparse_offsets=None, sparse_ids=None)">(
          [](const S& self, ArrayView<double, 2> x, std::optional<CompressedColumns> sparse_offsets,
             std::optional<CompressedColumns> sparse_ids) -> ScoresResult {
            const RankerModel* model = VQ_TRY(fitted_model(self.model, kName));
            // Unlike the list form, the array conversion is also given the booster's thread count.
            const Dataset dataset = VQ_TRY(dataset_from_arrays(x, sparse_offsets, sparse_ids, std::nullopt,
                                                               self.options.n_threads));
            return score(self, *model, dataset);
          }),
      method<"metrics", "(x, y, groups, sparse_sets=None)">(
          [](const S& self, Rows x, std::vector<double> y, Groups groups,
             std::optional<SparseSetLists> sparse_sets) -> MetricsResult {
            const RankerModel* model = VQ_TRY(fitted_model(self.model, kName));
            // Built the same way as in `predict`, so the metrics are measured on the dataset that
            // prediction would see for the same rows.
            const Dataset dataset = VQ_TRY(dataset_from_rows(std::move(x), std::move(sparse_sets), std::nullopt));
            return measure(self, *model, dataset, y, groups);
          }),
      method<"metrics_arrays", "(x, y, groups, sparse_offsets=None, sparse_ids=None)">(
          [](const S& self, ArrayView<double, 2> x, ArrayView<double, 1> y, Groups groups,
             std::optional<CompressedColumns> sparse_offsets,
             std::optional<CompressedColumns> sparse_ids) -> MetricsResult {
            const RankerModel* model = VQ_TRY(fitted_model(self.model, kName));
            const Dataset dataset = VQ_TRY(dataset_from_arrays(x, sparse_offsets, sparse_ids, std::nullopt,
                                                               self.options.n_threads));
            // The targets are copied into a vector because the shared helper takes one, and after
            // the dataset, so a refused `x` is reported before a refused `y`.
            const auto targets = VQ_TRY(copy_array_values(y));
            return measure(self, *model, dataset, targets, groups);
          }),
      // The weights file is the model file.
      m::file_methods<VelquarionRankerClass, &save_ranker_model_file, &save_ranker_model_file,
                      &load_ranker_model_file, &load_ranker_model_file, &ranker_settings_from_model>(),
      m::boosting_getters<S>(), getter<"objective">([](const S& s) { return s.objective; }), m::graph_getters<S>(),
      m::splitters<S>(), m::feature_count<S>(),
      getter<"requires_sparse_sets">(
          [](const S& s) { return s.model.has_value() && ranker_requires_sparse_sets(ranker_ensemble(*s.model)); }),
      m::model_record_getters<S>());
  return definition;
}

}  // namespace velquarion::python
