// `VelquarionRegressor`: construction with its order of checks, the three fits, predictions in
// list and array form, additive terms, exact feature contributions and their base value, the
// TreeSHAP export, the model and weights files, and the 33 read-only properties.
#include "python/booster/regressor.h"

#include <span>
#include <utility>

#include <fmt/format.h>

#include "common/memory.h"
#include "core/artifacts/model_files.h"
#include "core/artifacts/weights_artifact.h"
#include "core/booster/fit.h"
#include "core/explain/contributions.h"
#include "core/explain/tree_shap_export.h"
#include "core/tree/accelerated_prediction.h"
#include "core/tree/ensemble_prediction.h"
#include "core/tree/prediction_checks.h"
#include "python/booster/booster_members.h"
#include "python/booster/booster_common.h"
#include "python/booster/input_forms.h"
#include "python/booster/thread_pool.h"
#include "python/file_path.h"
#include "python/function.h"
#include "python/numpy.h"

namespace velquarion::python {
namespace {

// Wraps one RegressorState as a Python class: the constructor checks the settings before an object
// exists, each fit turns them into a fresh training configuration, and predictions read the model
// that the last fit or load installed. A prediction first asks for the fitted model, then brings
// the input into native form, runs the computation on the pool with the interpreter lock released,
// and turns a core error into a Python one. The model and its flat form are the shared state, and
// they change together, through install_regressor_model. The fit code here writes no setting, so
// an object can be fitted again.
constexpr std::string_view kName = "VelquarionRegressor";

using Rows = std::vector<std::vector<double>>;
using Predictions = std::expected<std::vector<double>, PyErr>;
using RowResult = std::expected<RowLists, PyErr>;

// A per-row result of `rows` rows of `cols` values is held twice, as the native rows and as the
// caller's lists of floats: one that could never be held is refused before any row is computed,
// naming the argument that sets the rows.
std::expected<void, PyErr> check_row_lists_fit(std::string_view what, std::size_t rows, std::size_t cols) {
  // The product is taken in 128 bits because two 64-bit counts could wrap to a small number and
  // pass. For 1,000 rows by 101 values it counts 101,000 cells, each at 8 bytes plus
  // kPythonFloatBytes, then a container and 8 bytes for each of the 1,000 rows, then one outer
  // container.
  ByteEstimate bytes;
  bytes.add(static_cast<unsigned __int128>(rows) * cols, sizeof(double) + kPythonFloatBytes)
      .add(rows, python_tuple_bytes(0) + sizeof(double))
      .add(1, python_tuple_bytes(0));
  if (bytes.fits()) return {};
  return std::unexpected(value_error_from_text(fmt::format(
      "invalid input: {} of {} rows of x by {} values need {} bytes, more than memory holds", what, rows, cols,
      bytes.total())));
}

// The construction checks in their order; the first failure creates no object.
std::expected<void, PyErr> check_regressor_settings(const RegressorState& s) {
  // With several bad arguments the caller sees the error of the earliest check: thread count,
  // numeric parameters, loss, tree options, then graph inputs. Moving a line changes which message
  // is raised.
  VQ_TRY_VOID(check_n_threads(s.options.n_threads));
  BoosterParams params = booster_params_of(s.options);
  // These three numbers live beside the shared options, not in them, so booster_params_of cannot
  // supply them. Without the copies the validation would not see the caller's values.
  params.quantile_alpha = s.quantile_alpha;
  params.huber_delta = s.huber_delta;
  params.log_offset = s.log_offset;
  VQ_TRY_VOID(validate_booster_params(params));
  // The parsed loss is dropped, since only success matters here; build_regressor_training_config
  // parses it again from the same fields before each fit.
  VQ_TRY_VOID(parse_regression_loss(s.loss, s.quantile_alpha, s.huber_delta, s.log_offset));
  VQ_TRY_VOID(parse_tree_options(s.options));
  return validate_graph_smoothing_inputs(s.graph);
}

// Every fit after its dataset is built: the configuration, then the backend resolution and the
// boosting inside the pool; the inputs are released there, without the interpreter lock.
std::expected<void, PyErr> fit_regressor(RegressorState& self, TrainingInputs inputs) {
  // All the parsing happens before the pool is entered, so a setting that does not parse ends the
  // call before any training and leaves the current model as it was.
  auto splitters = VQ_TRY(parse_splitter(self.options.splitters));
  const LeafPredictorKind leaf = VQ_TRY(parse_leaf_predictor(self.options.leaf_predictor));
  TrainingConfig config = VQ_TRY(build_regressor_training_config(self, std::move(splitters), leaf));
  const std::string backend = self.options.backend;
  // The work moves `config` out, so it can run only once. A failure in here returns before the
  // install below, which means a failed refit keeps the previous model and its flat form.
  Model model =
      VQ_TRY(train_in_pool(self.options, std::move(inputs), [&](const TrainingInputs& in) -> Result<Model, CoreError> {
        const TrainingPlan plan = VQ_TRY(resolve_training_backend(std::move(config), backend));
        return booster_fit_regressor(plan, in.dataset, in.targets, in.weights());
      }));
  install_regressor_model(self, std::move(model));
  return {};
}

// Serves both `predict` and `predict_mixed`. The fitted check comes first, so an unfitted object
// is reported before the rows are converted. This list form goes through a Dataset and does not
// consult the compiled flat ensemble.
Predictions predict_rows(const RegressorState& self, Rows x, std::optional<SparseSetLists> sparse_sets) {
  const Model* model = VQ_TRY(fitted_model(self.model, kName));
  const Dataset dataset = VQ_TRY(dataset_from_rows(std::move(x), std::move(sparse_sets), std::nullopt));
  return to_py_result(run_booster_work(
      self.options.n_threads, [&] { return regressor_predict_dispatch(regressor_ensemble(*model), dataset); }));
}

// Each row yields one value more than the model has trees: 100 trees and 10 rows give 10 lists of
// 101 values. The size check has to stand before the dataset is built, because `x` is moved into
// it and its row count could no longer be read.
RowResult additive_rows(const RegressorState& self, Rows x, std::optional<SparseSetLists> sparse_sets) {
  const Model* model = VQ_TRY(fitted_model(self.model, kName));
  VQ_TRY_VOID(check_row_lists_fit("additive terms", x.size(), model->trees.size() + 1));
  const Dataset dataset = VQ_TRY(dataset_from_rows(std::move(x), std::move(sparse_sets), std::nullopt));
  auto terms = run_booster_work(self.options.n_threads,
                                [&] { return regressor_predict_additive(regressor_ensemble(*model), dataset); });
  return RowLists{VQ_TRY(to_py_result(std::move(terms)))};
}

// A flat ensemble exists only for models without list-valued sparse splits; the sparse columns
// are then not consulted at all.
Result<std::vector<double>, CoreError> predict_matrix(const Model& model, const FlatEnsemble* flat, std::size_t rows,
                                                      std::size_t cols, std::span<const double> values,
                                                      const SparseArrays& sparse) {
  const RegressorEnsemble view = regressor_ensemble(model);
  std::vector<double> out;
  if (flat != nullptr) {
    // The flat predictor receives only the compiled form and the matrix, so the input is checked
    // here against the model's own view. The other branch hands that view to its predictor
    // directly.
    VQ_TRY_VOID(check_prediction_matrix(view, rows, cols, values));
    out = VQ_TRY(predict_flat_ensemble(*flat, rows, cols, values));
  } else {
    out = VQ_TRY(regressor_predict_arrays(view, rows, cols, values, sparse));
  }
  // Both branches meet at this check, so the same rule for acceptable outputs holds whichever path
  // computed them. One refused value fails the whole call and no partial result is returned.
  VQ_TRY_VOID(check_finite_predictions(out));
  return out;
}

}  // namespace

// g++ 16 at -O1 warns that an optional's payload may be destroyed uninitialised: it is destroyed
// only when engaged (GCC bug 80635).
#pragma GCC diagnostic push
#ifndef __clang__  // clang has no such warning
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Reads the state without changing it and returns an independent configuration, so every fit
// starts from the settings as they were passed. The splitters and leaf predictor arrive already
// parsed, while the fuzzy kernel is parsed here and joined with them.
std::expected<TrainingConfig, PyErr> build_regressor_training_config(const RegressorState& state,
                                                                    std::vector<SplitterKind> splitters,
                                                                    LeafPredictorKind leaf_predictor) {
  // Partial graph inputs were refused at construction; the row graph is built again here.
  auto smoothing = VQ_TRY(build_graph_leaf_smoothing(state.graph));
  LossConfig loss =
      VQ_TRY(parse_regression_loss(state.loss, state.quantile_alpha, state.huber_delta, state.log_offset));
  const FuzzyKernel kernel = VQ_TRY(parse_fuzzy_kernel(state.options.fuzzy_kernel));
  // The defaults come first and the settings are laid over them; the other way round would wipe
  // out the caller's values.
  TrainingConfig config = default_training_config();
  fill_boosting_settings(config, state.options, ParsedTreeOptions{std::move(splitters), leaf_predictor, kernel});
  config.loss = std::move(loss);
  config.monotonic_constraints = state.monotonic_constraints;
  // This class takes no argument for either of the next two fields, so they are emptied explicitly
  // instead of keeping whatever the defaults hold.
  config.interaction_constraints.clear();
  config.graph_split_regularization.reset();
  config.graph_leaf_smoothing = std::move(smoothing);
  return config;
}
#pragma GCC diagnostic pop

void install_regressor_model(RegressorState& state, std::optional<Model> model) {
  state.model = std::move(model);
  // Compiles from `state.model`, since the parameter has just been moved from. When there is no
  // model, or it has no flat form, the old flat ensemble is cleared too; a stale one would make
  // `predict_arrays` answer for the previous model.
  state.flat_ensemble = state.model ? compile_flat_axis_ensemble(regressor_ensemble(*state.model)) : std::nullopt;
}

RegressorState regressor_settings_from_model(Model model) {
  RegressorState state;
  // A reference into `model`, not a copy, so everything needed from it must be read before `model`
  // is moved at the end of this function.
  const auto& stored = model.training_config;
  // The tree count and learning rate are handed over from the model itself, so they are available
  // even when it carries no stored configuration.
  state.options = options_from_stored_config(stored, model.trees.size(), model.learning_rate);
  if (stored) {
    state.loss = std::string(regression_loss_name(stored->loss));
    // At most one of these three alternatives matches, and the other numbers keep the state's
    // defaults. A stored Huber loss with delta 2.0 gives huber_delta 2.0, quantile_alpha 0.5 and
    // log_offset 1.0, even if the saved object had been constructed with another alpha.
    if (const auto* quantile = std::get_if<QuantileLossConfig>(&stored->loss)) state.quantile_alpha = quantile->alpha;
    if (const auto* huber = std::get_if<HuberLossConfig>(&stored->loss)) state.huber_delta = huber->delta;
    if (const auto* log_l2 = std::get_if<LogL2LossConfig>(&stored->loss)) state.log_offset = log_l2->offset;
    state.monotonic_constraints = stored->monotonic_constraints;
    state.graph = graph_settings_from_leaf_smoothing(stored->graph_leaf_smoothing);
  }
  // Must be the last use of `model`: the move ends the validity of what `stored` refers to. Going
  // through the install also compiles the flat form, so a loaded model predicts by the same paths
  // as a fitted one.
  install_regressor_model(state, std::move(model));
  return state;
}

const ClassDefinition& VelquarionRegressorClass::definition() {
  using S = RegressorState;
  namespace m = booster_members;
  // Built once, at the first call, and shared afterwards. The signature text and the lambda's
  // parameters must list the same 25 settings in the same order, since the lambda's parameter
  // names mean nothing at run time; swapping two doubles such as quantile_alpha and huber_delta
  // would still compile.
  static const ClassDefinition definition = define_class<VelquarionRegressorClass>(
      constructor<"(n_estimators=100, learning_rate=0.05, max_depth=4, min_samples_leaf=20, min_gain=1e-8, "
                  "loss=\"l2\", quantile_alpha=0.5, huber_delta=1.0, log_offset=1.0, splitters=None, "
                  "leaf_predictor=\"constant\", linear_leaf_features=None, l2_regularization=1.0, "
                  "constant_l2_regularization=0.0, fuzzy=False, fuzzy_bandwidth=0.0, fuzzy_kernel=\"linear\", "
                  "n_threads=None, monotonic_constraints=None, graph_indptr=None, graph_indices=None, "
                  "graph_weights=None, graph_smoothing=0.0, graph_smoothing_iterations=4, backend=\"cpu\")">(
          [](std::uint64_t n_estimators, double learning_rate, std::uint64_t max_depth, std::uint64_t min_samples_leaf,
             double min_gain, std::string loss, double quantile_alpha, double huber_delta, double log_offset,
             std::optional<std::vector<std::string>> splitters, std::string leaf_predictor,
             std::optional<std::vector<std::uint64_t>> linear_leaf_features, double l2_regularization,
             double constant_l2_regularization, bool fuzzy, double fuzzy_bandwidth, std::string fuzzy_kernel,
             std::optional<std::uint64_t> n_threads, std::optional<std::vector<std::int8_t>> monotonic_constraints,
             std::optional<std::vector<std::uint64_t>> graph_indptr,
             std::optional<std::vector<std::uint64_t>> graph_indices, std::optional<std::vector<double>> graph_weights,
             double graph_smoothing, std::uint64_t graph_smoothing_iterations,
             std::string backend) -> std::expected<RegressorState, PyErr> {
            RegressorState s;
            // The arguments are matched by position and several neighbours share a type, so a
            // change of order here may go unnoticed by the compiler.
            s.options = booster_options(n_estimators, learning_rate, max_depth, min_samples_leaf, min_gain,
                                        std::move(splitters), std::move(leaf_predictor),
                                        std::move(linear_leaf_features), l2_regularization,
                                        constant_l2_regularization, fuzzy, fuzzy_bandwidth, std::move(fuzzy_kernel),
                                        n_threads, std::move(backend));
            s.loss = std::move(loss);
            s.quantile_alpha = quantile_alpha;
            s.huber_delta = huber_delta;
            s.log_offset = log_offset;
            // None and an empty list become the same empty vector, so the property later reads
            // back as empty and not as None.
            s.monotonic_constraints = monotonic_constraints.value_or(std::vector<std::int8_t>{});
            s.graph = GraphOptions{std::move(graph_indptr), std::move(graph_indices), std::move(graph_weights),
                                   graph_smoothing, graph_smoothing_iterations};
            VQ_TRY_VOID(check_regressor_settings(s));
            return s;
          }),
      m::backend_getters<S>(), m::fit_methods<S, &fit_regressor>(),
      method<"fit_mixed", "(x, y, sparse_sets, feature_schema_json=None, sample_weight=None)">(
          [](S& self, Rows x, std::vector<double> y, SparseSetLists sparse_sets,
             std::optional<std::string> feature_schema_json,
             std::optional<std::vector<double>> sample_weight) -> std::expected<void, PyErr> {
            // The schema text is used only while the dataset is built. Errors in the rows, sparse
            // sets or schema therefore surface before fit_regressor starts, and from there on the
            // fit takes the common path.
            Dataset dataset = VQ_TRY(dataset_from_rows(std::move(x), std::move(sparse_sets), feature_schema_json));
            return fit_regressor(self, TrainingInputs{std::move(dataset), std::move(y), std::move(sample_weight)});
          }),
      method<"predict", "(x, sparse_sets=None)">(
          [](const S& self, Rows x, std::optional<SparseSetLists> sparse_sets) -> Predictions {
            return predict_rows(self, std::move(x), std::move(sparse_sets));
          }),
      method<"predict_arrays", "(x, sparse_offsets=None, sparse_ids=None)">(
          [](const S& self, ArrayView<double, 2> x, std::optional<CompressedColumns> sparse_offsets,
             std::optional<CompressedColumns> sparse_ids) -> std::expected<OwnedArray<double>, PyErr> {
            const Model* model = VQ_TRY(fitted_model(self.model, kName));
            const auto values = VQ_TRY(x.row_major());
            // This object, like `values` and `flat`, is used by reference inside the work, so it
            // has to stay alive until run_booster_work returns.
            const SparseArraysView sparse(sparse_offsets, sparse_ids);
            // A null pointer selects the general path in predict_matrix. With a flat form present,
            // the sparse arguments have no influence on the result.
            const FlatEnsemble* flat = self.flat_ensemble ? &*self.flat_ensemble : nullptr;
            auto predictions = run_booster_work(self.options.n_threads, [&] {
              return predict_matrix(*model, flat, x.rows(), x.columns(), values, sparse.get());
            });
            auto out = VQ_TRY(to_py_result(std::move(predictions)));
            // One dimension, one prediction per row: an input of shape (3, 5) returns an array of
            // shape (3,).
            return OwnedArray<double>{std::move(out), {static_cast<Py_ssize_t>(x.rows())}};
          }),
      method<"predict_mixed", "(x, sparse_sets)">([](const S& self, Rows x, SparseSetLists sparse_sets) -> Predictions {
        return predict_rows(self, std::move(x), std::move(sparse_sets));
      }),
      method<"predict_additive", "(x, sparse_sets=None)">(
          [](const S& self, Rows x, std::optional<SparseSetLists> sparse_sets) -> RowResult {
            return additive_rows(self, std::move(x), std::move(sparse_sets));
          }),
      method<"predict_additive_arrays", "(x, sparse_offsets=None, sparse_ids=None)">(
          [](const S& self, ArrayView<double, 2> x, std::optional<CompressedColumns> sparse_offsets,
             std::optional<CompressedColumns> sparse_ids) -> RowResult {
            const Model* model = VQ_TRY(fitted_model(self.model, kName));
            // Refuses an oversized result before the values are put in row order and before the
            // pool is used.
            VQ_TRY_VOID(check_row_lists_fit("additive terms", x.rows(), model->trees.size() + 1));
            const auto values = VQ_TRY(x.row_major());
            const SparseArraysView sparse(sparse_offsets, sparse_ids);
            auto terms = run_booster_work(self.options.n_threads, [&] {
              return regressor_predict_additive_arrays(regressor_ensemble(*model), x.rows(), x.columns(), values,
                                                       sparse.get());
            });
            return RowLists{VQ_TRY(to_py_result(std::move(terms)))};
          }),
      method<"predict_feature_contributions_arrays", "(x)",
             "Return exact path-dependent TreeSHAP values followed by the base value.">(
          [](const S& self, ArrayView<double, 2> x) -> RowResult {
            const Model* model = VQ_TRY(fitted_model(self.model, kName));
            // The width comes from the model, not from `x`: 3 features give 4 values per row, the
            // last being the base value.
            VQ_TRY_VOID(check_row_lists_fit("feature contributions", x.rows(), model->feature_count + 1));
            const auto values = VQ_TRY(x.row_major());
            auto contributions = run_booster_work(self.options.n_threads, [&] {
              return predict_with_contributions(regressor_ensemble(*model), x.rows(), x.columns(), values);
            });
            return RowLists{VQ_TRY(to_py_result(std::move(contributions)))};
          }),
      method<"feature_contribution_base_value">([](const S& self) -> std::expected<double, PyErr> {
        const Model* model = VQ_TRY(fitted_model(self.model, kName));
        // Runs on the calling thread with the interpreter lock held; neither the pool nor
        // n_threads plays a part.
        return to_py_result(feature_contribution_base_value(regressor_ensemble(*model)));
      }),
      method<"tree_shap_ensemble_json", "()",
             "Serialize the exact axis-tree ensemble accepted by SHAP's TreeExplainer.">(
          [](const S& self) -> std::expected<std::string, PyErr> {
            const Model* model = VQ_TRY(fitted_model(self.model, kName));
            // Releases the interpreter lock but does not enter the pool, so n_threads has no
            // effect. Both building and writing the JSON happen inside, and the text becomes a
            // Python result only once the lock is held again.
            return to_py_result(without_gil([&]() -> Result<std::string, CoreError> {
              const JsonValue ensemble = VQ_TRY(tree_shap_ensemble_json(regressor_ensemble(*model)));
              return write_json(ensemble);
            }));
          }),
      m::file_methods<VelquarionRegressorClass, &save_model_file, &save_model_weights_file, &load_model_file,
                      &load_model_weights_file, &regressor_settings_from_model>(),
      m::boosting_getters<S>(), m::splitters<S>(), getter<"loss">([](const S& s) { return s.loss; }),
      getter<"quantile_alpha">([](const S& s) { return s.quantile_alpha; }),
      getter<"huber_delta">([](const S& s) { return s.huber_delta; }),
      getter<"log_offset">([](const S& s) { return s.log_offset; }), m::tree_option_getters<S>(),
      getter<"monotonic_constraints">([](const S& s) { return s.monotonic_constraints; }), m::graph_getters<S>(),
      getter<"is_fitted">([](const S& s) { return s.model.has_value(); }), m::feature_count<S>(),
      getter<"requires_sparse_sets">(
          [](const S& s) { return s.model.has_value() && requires_sparse_sets(regressor_ensemble(*s.model)); }),
      m::model_record_getters<S>());
  return definition;
}

}  // namespace velquarion::python
