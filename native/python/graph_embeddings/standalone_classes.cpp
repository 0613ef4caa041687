// The standalone classes of standalone_classes.h. Their members are declared once here over the
// model's file functions and backend text; each class lists its fit and predict and places the
// shared members in its own table order. The booster's backend is the `backend` argument, "cpu"
// for None; the GraphSAGE-family encoders resolve it for their operations first.
#include "python/graph_embeddings/standalone_classes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "neural/standalone/artifacts.h"
#include "neural/standalone/link_predictors.h"
#include "neural/standalone/regressors.h"
#include "python/errors_to_pyerr.h"
#include "python/fit_aside.h"
#include "python/function.h"
#include "python/gil.h"
#include "python/graph_embeddings/embedding_features_class.h"
#include "python/graph_embeddings/encoder_settings.h"
#include "python/graph_embeddings/graph_arguments.h"

namespace velquarion::python {
namespace {

using Dense = std::optional<std::vector<std::vector<double>>>;
using Ids = std::vector<std::uint64_t>;
using Scores = std::expected<std::vector<double>, PyErr>;
using Done = std::expected<void, PyErr>;

// Carries the difference between no dense features and an empty list of them into the native call:
// None gives nullopt, whereas an empty list still gives an engaged optional.
std::optional<DenseRows> dense_rows(const Dense& dense) {
  return dense ? std::optional<DenseRows>(*dense) : std::nullopt;
}

// Returns a view, not a copy, so the vector passed in must outlive the result; binding a temporary
// here would leave the span dangling. For example, [3, 7] gives a span of length 2 over the
// caller's storage, and None gives nullopt.
std::optional<std::span<const std::uint64_t>> optional_ids(const std::optional<Ids>& ids) {
  return ids ? std::optional<std::span<const std::uint64_t>>(*ids) : std::nullopt;
}

// Follows the same lifetime rule as optional_ids. None means that no weights were given and is
// passed on as nullopt; no default weights are filled in here.
std::optional<std::span<const float>> optional_weights(const std::optional<std::vector<float>>& weights) {
  return weights ? std::optional<std::span<const float>>(*weights) : std::nullopt;
}

// Bundles the row arguments shared by the fits of the four graph regressors. The optional target
// ids go in as a view of the caller's vector, so the bundle must be used while the fit arguments
// are still alive. Callers therefore build it from named lambda parameters, never from
// temporaries.
StandaloneRows fit_rows(const Ids& row_nodes, const std::vector<double>& y, const std::optional<Ids>& row_targets,
                        const Dense& dense) {
  return StandaloneRows{row_nodes, y, optional_ids(row_targets), dense_rows(dense)};
}

// The counterpart of fit_rows for prediction, without y. It has the same lifetime rule: the
// arguments must stay alive until the native predict has returned.
StandalonePredictRows predict_rows(const Ids& row_nodes, const std::optional<Ids>& row_targets, const Dense& dense) {
  return StandalonePredictRows{row_nodes, optional_ids(row_targets), dense_rows(dense)};
}

// Gathers the booster arguments in the field order of StandaloneBoosterConfig. The backend is
// copied into an owned string, so the result does not depend on the argument's lifetime. None
// becomes "cpu"; other text is passed on as given and is not checked here, which leaves any
// rejection to the model's constructor function, whose result the callers convert.
StandaloneBoosterConfig booster_settings(std::uint64_t n_estimators, double learning_rate, std::uint64_t max_depth,
                                         std::uint64_t min_samples_leaf, double min_gain,
                                         const std::optional<std::string>& backend) {
  return StandaloneBoosterConfig{n_estimators, learning_rate, max_depth, min_samples_leaf, min_gain,
                                 backend ? *backend : std::string("cpu")};
}

// Runs a model's file work with the lock released (its fits go through fit_aside).
template <class Work>
Done unlocked(Work work) {
  // The order of the two calls matters: the work finishes and the lock is taken back before
  // to_py_result turns a native failure into a Python error. The work itself must not touch Python
  // objects.
  return to_py_result(without_gil(work));
}

// Save is a template argument, not a captured value, so the lambda needs no captures beyond its
// parameters and each model gets its own member at compile time. The model is taken as const, so
// saving cannot assign to its fields.
template <class Native, auto Save>
constexpr auto save_method() {
  return method<"save_artifact_json", "(path)">([](const Native& self, TextPath path) -> Done {
    // Capturing by reference is enough because the work has finished before this call returns,
    // while self and path are still in scope.
    return unlocked([&] { return Save(self, path.path); });
  });
}

// Takes the class tag C instead of the native type because the result must be wrapped as an
// instance of that Python class. Being a class method, it needs no existing object and replaces
// nothing: each successful call gives a new model.
template <class C, auto Load>
constexpr auto load_method() {
  return class_method<"load_artifact_json", "(path)">([](TextPath path) -> std::expected<ClassObject<C>, PyErr> {
    // A failed read leaves through VQ_TRY with the Python error, before any ClassObject has been
    // made, so the caller never receives a partly loaded instance.
    auto loaded = VQ_TRY(to_py_result(without_gil([&] { return Load(path.path); })));
    return ClassObject<C>{std::move(loaded)};
  });
}

// Reports the text stored in the booster settings. A regressor constructed with backend=None
// therefore answers "cpu", because booster_settings has already replaced None. It fits only native
// types that have a booster_config, which is why the link predictors do not use it.
template <class Native>
constexpr auto booster_backend_getter() {
  return getter<"backend">([](const Native& self) { return self.booster_config.backend; });
}

// Used by the GraphSAGE-family link predictors, whose backend was resolved while their encoder
// settings were built. It reports that selection, so the answer may differ from the text the
// caller passed, and it is a string even when the argument was None.
template <class Native>
constexpr auto encoder_backend_getter() {
  return getter<"backend">([](const Native& self) { return self.encoder_config.backend.selected; });
}

// Five constructor parameters shared by the six GraphSAGE-family classes. It is a macro because a
// fragment of a parameter list cannot be written as a function or type. Its order must match the
// signature strings: `input_dim, VQ_SAGE_ARGUMENTS, add_self_loop` expands to input_dim,
// hidden_dims, epochs, learning_rate, negative_samples, seed, add_self_loop. Changing it means
// changing all six strings.
#define VQ_SAGE_ARGUMENTS                                                                                      \
  std::optional<std::vector<std::uint64_t>> hidden_dims, std::uint64_t epochs, float learning_rate,            \
      std::uint64_t negative_samples, std::uint64_t seed

}  // namespace

// The one regressor here that works from ids alone: it takes no edges and no node features, so fit
// and predict pass ids and the optional dense rows straight to the native functions without a row
// bundle.
const ClassDefinition& StandaloneNeuralEmbeddingRegressorClass::definition() {
  using N = StandaloneNeuralEmbeddingRegressor;
  // As in the other definitions below, the table is a function-local static: it is built on the
  // first call and the same object is returned afterwards. The signature strings hold the Python
  // names and defaults, and their order must match the lambda parameters.
  static const ClassDefinition definition = define_class<StandaloneNeuralEmbeddingRegressorClass>(
      constructor<"(dim, fallback=\"global_mean_vector\", random_state=None, support_prior_strength=1.0, "
                  "n_estimators=80, learning_rate=0.07, max_depth=4, min_samples_leaf=2, min_gain=0.0, backend=None)">(
          [](std::uint64_t dim, std::string fallback, std::optional<std::uint64_t> random_state,
             double support_prior_strength, std::uint64_t n_estimators, double learning_rate, std::uint64_t max_depth,
             std::uint64_t min_samples_leaf, double min_gain,
             std::optional<std::string> backend) -> std::expected<N, PyErr> {
            // The fallback text is parsed first, so an unknown name returns its error before any
            // model is constructed.
            ArtifactFallbackKind kind = VQ_TRY(parse_fallback_kind(fallback, std::nullopt));
            // With only the required dim given, the booster receives 80 estimators, a learning
            // rate of 0.07, depth 4, at least 2 samples per leaf, a minimum gain of 0.0 and the
            // "cpu" backend.
            return to_py_result(standalone_embedding_regressor_new(
                dim, kind, random_state, support_prior_strength,
                booster_settings(n_estimators, learning_rate, max_depth, min_samples_leaf, min_gain, backend)));
          }),
      method<"fit", "(ids, y, dense=None)">([](N& self, Ids ids, std::vector<double> y, Dense dense) -> Done {
        // The callback must write to the model it receives, not to self, so that a failing fit
        // leaves the existing object as it was. The captured arguments are owned by the outer
        // lambda and live until fit_aside returns.
        return fit_aside(self, [&](N& model) {
          return standalone_embedding_regressor_fit(model, ids, y, dense_rows(dense));
        });
      }),
      method<"predict", "(ids, dense=None)">([](const N& self, Ids ids, Dense dense) -> Scores {
        // The inputs are already native vectors owned by this call, so the prediction can read
        // them without the interpreter lock.
        return to_py_result(
            without_gil([&] { return standalone_embedding_regressor_predict(self, ids, dense_rows(dense)); }));
      }),
      booster_backend_getter<N>(), save_method<N, &save_standalone_embedding_regressor_file>(),
      load_method<StandaloneNeuralEmbeddingRegressorClass, &load_standalone_embedding_regressor_file>());
  return definition;
}

// Combines a node2vec encoder with a booster, and so has two learning rates: learning_rate is a
// float for the walk embeddings, and booster_learning_rate is a double for the booster. Only the
// second goes through booster_settings.
const ClassDefinition& StandaloneNode2VecRegressorClass::definition() {
  using N = StandaloneNode2VecRegressor;
  static const ClassDefinition definition = define_class<StandaloneNode2VecRegressorClass>(
      constructor<"(dim=16, walk_length=16, walks_per_node=8, window_size=5, epochs=3, learning_rate=0.025, "
                  "min_learning_rate=0.0001, negative_samples=5, p=1.0, q=1.0, seed=11723646991005258292, "
                  "l2_regularization=0.0, normalize=True, n_estimators=80, booster_learning_rate=0.07, max_depth=4, "
                  "min_samples_leaf=2, min_gain=0.0, backend=None)">(
          [](std::uint64_t dim, std::uint64_t walk_length, std::uint64_t walks_per_node, std::uint64_t window_size,
             std::uint64_t epochs, float learning_rate, float min_learning_rate, std::uint64_t negative_samples,
             float p, float q, std::uint64_t seed, float l2_regularization, bool normalize, std::uint64_t n_estimators,
             double booster_learning_rate, std::uint64_t max_depth, std::uint64_t min_samples_leaf, double min_gain,
             std::optional<std::string> backend) -> std::expected<N, PyErr> {
            // The thirteen values are matched to fields by position. Several neighbours have the
            // same type, such as p and q, so a swapped pair would compile and silently change the
            // training.
            Node2VecConfig config{dim, walk_length, walks_per_node, window_size, epochs, learning_rate,
                                  min_learning_rate, negative_samples, p, q, seed, l2_regularization, normalize};
            // The backend argument enters through the booster settings alone; the node2vec
            // configuration has no field for it, and it is not passed separately here.
            return to_py_result(standalone_node2vec_regressor_new(
                config, booster_settings(n_estimators, booster_learning_rate, max_depth, min_samples_leaf, min_gain,
                                         backend)));
          }),
      method<"fit", "(node_count, edges, row_nodes, y, row_targets=None, dense=None, edge_weights=None)">(
          [](N& self, std::uint64_t node_count, std::vector<Node2VecEdge> edges, Ids row_nodes, std::vector<double> y,
             std::optional<Ids> row_targets, Dense dense, std::optional<std::vector<float>> edge_weights) -> Done {
            // Built outside the callback from the lambda's own parameters, so the views in it stay
            // valid for the whole fit. Moving from row_nodes, y, row_targets or dense after this
            // line would invalidate them.
            const StandaloneRows rows = fit_rows(row_nodes, y, row_targets, dense);
            return fit_aside(self, [&](N& model) {
              // The weights view is made at the call and points into the edge_weights parameter,
              // which outlives it. None reaches the native fit as nullopt.
              return standalone_node2vec_regressor_fit(model, node_count, edges, rows, optional_weights(edge_weights));
            });
          }),
      method<"predict", "(row_nodes, row_targets=None, dense=None)">(
          [](const N& self, Ids row_nodes, std::optional<Ids> row_targets, Dense dense) -> Scores {
            // Prediction takes neither node_count nor edges, so the graph side of the answer has
            // to come from what the fitted model holds.
            const StandalonePredictRows rows = predict_rows(row_nodes, row_targets, dense);
            return to_py_result(without_gil([&] { return standalone_node2vec_regressor_predict(self, rows); }));
          }),
      save_method<N, &save_standalone_node2vec_regressor_file>(), booster_backend_getter<N>(),
      load_method<StandaloneNode2VecRegressorClass, &load_standalone_node2vec_regressor_file>());
  return definition;
}

// The GraphSAGE variant works on node features, so its constructor needs input_dim, and predict
// takes the features again. The edges are given only to fit.
const ClassDefinition& StandaloneGraphSageRegressorClass::definition() {
  using N = StandaloneGraphSageRegressor;
  static const ClassDefinition definition = define_class<StandaloneGraphSageRegressorClass>(
      constructor<"(input_dim, hidden_dims=None, epochs=20, learning_rate=0.05, negative_samples=4, "
                  "seed=6491827049810084062, add_self_loop=True, l2_regularization=1e-5, n_estimators=80, "
                  "booster_learning_rate=0.07, max_depth=4, min_samples_leaf=2, min_gain=0.0, backend=None)">(
          [](std::uint64_t input_dim, VQ_SAGE_ARGUMENTS, bool add_self_loop, float l2_regularization,
             std::uint64_t n_estimators, double booster_learning_rate, std::uint64_t max_depth,
             std::uint64_t min_samples_leaf, double min_gain,
             std::optional<std::string> backend) -> std::expected<N, PyErr> {
            // The braces group the settings common to the family, with l2_regularization last
            // although add_self_loop stands before it in the Python signature. hidden_dims is
            // moved and must not be read afterwards; None arrives as an empty optional. An error
            // from the settings step returns before the model is built.
            GraphSageConfig config = VQ_TRY(graphsage_settings(
                {std::move(hidden_dims), epochs, learning_rate, negative_samples, seed, l2_regularization},
                add_self_loop, backend));
            // The same backend argument is used twice: graphsage_settings has already read it for
            // the encoder, and booster_settings now reads it for the booster. It must therefore
            // not be moved into the first call.
            return to_py_result(standalone_graphsage_regressor_new(
                std::move(config), input_dim,
                booster_settings(n_estimators, booster_learning_rate, max_depth, min_samples_leaf, min_gain, backend)));
          }),
      method<"fit", "(node_features, edges, row_nodes, y, row_targets=None, dense=None)">(
          [](N& self, FeatureRowsArgument features, TupleList<SageEdge> edges, Ids row_nodes, std::vector<double> y,
             std::optional<Ids> row_targets, Dense dense) -> Done {
            const StandaloneRows rows = fit_rows(row_nodes, y, row_targets, dense);
            return fit_aside(self, [&](N& model) {
              // The argument wrappers are opened here: the native fit sees features.rows and
              // edges.items, not the Python-side conversion types.
              return standalone_graphsage_regressor_fit(model, features.rows, edges.items, rows);
            });
          }),
      method<"predict", "(node_features, row_nodes, row_targets=None, dense=None)">(
          [](const N& self, FeatureRowsArgument features, Ids row_nodes, std::optional<Ids> row_targets,
             Dense dense) -> Scores {
            // The bundle refers to parameters of this lambda, so it can be read while the lock is
            // released and is gone when the call ends.
            const StandalonePredictRows rows = predict_rows(row_nodes, row_targets, dense);
            return to_py_result(
                without_gil([&] { return standalone_graphsage_regressor_predict(self, features.rows, rows); }));
          }),
      booster_backend_getter<N>(), save_method<N, &save_standalone_graphsage_regressor_file>(),
      load_method<StandaloneGraphSageRegressorClass, &load_standalone_graphsage_regressor_file>());
  return definition;
}

// Differs from the plain GraphSAGE regressor in its graph arguments: the edges are typed,
// relation_count is fixed at construction, and there is no add_self_loop setting. The default seed
// is its own as well.
const ClassDefinition& StandaloneHeteroGraphSageRegressorClass::definition() {
  using N = StandaloneHeteroGraphSageRegressor;
  static const ClassDefinition definition = define_class<StandaloneHeteroGraphSageRegressorClass>(
      constructor<"(input_dim, relation_count, hidden_dims=None, epochs=20, learning_rate=0.05, negative_samples=4, "
                  "seed=944113506060168831, l2_regularization=1e-5, n_estimators=80, booster_learning_rate=0.07, "
                  "max_depth=4, min_samples_leaf=2, min_gain=0.0, backend=None)">(
          [](std::uint64_t input_dim, std::uint64_t relation_count, VQ_SAGE_ARGUMENTS, float l2_regularization,
             std::uint64_t n_estimators, double booster_learning_rate, std::uint64_t max_depth,
             std::uint64_t min_samples_leaf, double min_gain,
             std::optional<std::string> backend) -> std::expected<N, PyErr> {
            // hetero_graphsage_settings takes the same group of shared settings but has no
            // self-loop argument, so the backend follows the group directly.
            HeteroGraphSageConfig config = VQ_TRY(hetero_graphsage_settings(
                {std::move(hidden_dims), epochs, learning_rate, negative_samples, seed, l2_regularization}, backend));
            // The size arguments go in the order input_dim, relation_count. Both are 64-bit
            // integers, so the compiler would not notice if they were exchanged.
            return to_py_result(standalone_hetero_graphsage_regressor_new(
                std::move(config), input_dim, relation_count,
                booster_settings(n_estimators, booster_learning_rate, max_depth, min_samples_leaf, min_gain, backend)));
          }),
      method<"fit", "(node_features, edges, row_nodes, y, row_targets=None, dense=None)">(
          [](N& self, FeatureRowsArgument features, TupleList<HeteroTypedEdge> edges, Ids row_nodes,
             std::vector<double> y, std::optional<Ids> row_targets, Dense dense) -> Done {
            const StandaloneRows rows = fit_rows(row_nodes, y, row_targets, dense);
            return fit_aside(self, [&](N& model) {
              // The relation of each edge travels inside the edge items, so no separate relation
              // list is passed beside them.
              return standalone_hetero_graphsage_regressor_fit(model, features.rows, edges.items, rows);
            });
          }),
      method<"predict", "(node_features, row_nodes, row_targets=None, dense=None)">(
          [](const N& self, FeatureRowsArgument features, Ids row_nodes, std::optional<Ids> row_targets,
             Dense dense) -> Scores {
            const StandalonePredictRows rows = predict_rows(row_nodes, row_targets, dense);
            return to_py_result(
                without_gil([&] { return standalone_hetero_graphsage_regressor_predict(self, features.rows, rows); }));
          }),
      booster_backend_getter<N>(), save_method<N, &save_standalone_hetero_graphsage_regressor_file>(),
      load_method<StandaloneHeteroGraphSageRegressorClass, &load_standalone_hetero_graphsage_regressor_file>());
  return definition;
}

// Adds typed nodes to typed edges. The constructor fixes the number of node types and the allowed
// edge type triples, while the type of each node is given to fit. Predict takes no node_types, so
// the caller supplies them only when training.
const ClassDefinition& StandaloneHinSageRegressorClass::definition() {
  using N = StandaloneHinSageRegressor;
  static const ClassDefinition definition = define_class<StandaloneHinSageRegressorClass>(
      constructor<"(input_dim, node_type_count, edge_type_triples, hidden_dims=None, epochs=20, learning_rate=0.05, "
                  "negative_samples=4, seed=11609406442174222900, l2_regularization=1e-5, neighbor_samples=None, "
                  "n_estimators=80, booster_learning_rate=0.07, max_depth=4, min_samples_leaf=2, min_gain=0.0, "
                  "backend=None)">(
          [](std::uint64_t input_dim, std::uint64_t node_type_count, TupleList<EdgeTypeTriple> edge_type_triples,
             VQ_SAGE_ARGUMENTS, float l2_regularization, std::optional<std::vector<std::uint64_t>> neighbor_samples,
             std::uint64_t n_estimators, double booster_learning_rate, std::uint64_t max_depth,
             std::uint64_t min_samples_leaf, double min_gain,
             std::optional<std::string> backend) -> std::expected<N, PyErr> {
            // neighbor_samples is separate from the shared group because only the HinSAGE classes
            // have it. It is moved as an optional, so None is passed on as None and no sample
            // counts are chosen here.
            HinSageConfig config = VQ_TRY(hinsage_settings(
                {std::move(hidden_dims), epochs, learning_rate, negative_samples, seed, l2_regularization},
                std::move(neighbor_samples), backend));
            // The triples are moved out of their argument wrapper into the model, which avoids a
            // copy; edge_type_triples must not be read after this call.
            return to_py_result(standalone_hinsage_regressor_new(
                std::move(config), input_dim, node_type_count, std::move(edge_type_triples.items),
                booster_settings(n_estimators, booster_learning_rate, max_depth, min_samples_leaf, min_gain, backend)));
          }),
      method<"fit", "(node_features, node_types, edges, row_nodes, y, row_targets=None, dense=None)">(
          [](N& self, FeatureRowsArgument features, Ids node_types, TupleList<HeteroTypedEdge> edges, Ids row_nodes,
             std::vector<double> y, std::optional<Ids> row_targets, Dense dense) -> Done {
            const StandaloneRows rows = fit_rows(row_nodes, y, row_targets, dense);
            return fit_aside(self, [&](N& model) {
              // node_types is passed as its own argument beside the row bundle, because it
              // describes nodes of the graph and not training rows.
              return standalone_hinsage_regressor_fit(model, features.rows, node_types, edges.items, rows);
            });
          }),
      method<"predict", "(node_features, row_nodes, row_targets=None, dense=None)">(
          [](const N& self, FeatureRowsArgument features, Ids row_nodes, std::optional<Ids> row_targets,
             Dense dense) -> Scores {
            const StandalonePredictRows rows = predict_rows(row_nodes, row_targets, dense);
            return to_py_result(
                without_gil([&] { return standalone_hinsage_regressor_predict(self, features.rows, rows); }));
          }),
      booster_backend_getter<N>(), save_method<N, &save_standalone_hinsage_regressor_file>(),
      load_method<StandaloneHinSageRegressorClass, &load_standalone_hinsage_regressor_file>());
  return definition;
}

// The link predictors have no booster, no targets and no dense rows: fit learns from the graph
// alone and predict_scores takes node pairs. This one reads its backend from the model itself, so
// it has its own getter instead of a shared one.
const ClassDefinition& StandaloneNode2VecLinkPredictorClass::definition() {
  using N = StandaloneNode2VecLinkPredictor;
  static const ClassDefinition definition = define_class<StandaloneNode2VecLinkPredictorClass>(
      constructor<"(dim=16, walk_length=16, walks_per_node=8, window_size=5, epochs=3, learning_rate=0.025, "
                  "min_learning_rate=0.0001, negative_samples=5, p=1.0, q=1.0, seed=11723646991005258292, "
                  "l2_regularization=0.0, normalize=True, backend=None)">(
          [](std::uint64_t dim, std::uint64_t walk_length, std::uint64_t walks_per_node, std::uint64_t window_size,
             std::uint64_t epochs, float learning_rate, float min_learning_rate, std::uint64_t negative_samples,
             float p, float q, std::uint64_t seed, float l2_regularization, bool normalize,
             std::optional<std::string> backend) -> std::expected<N, PyErr> {
            Node2VecConfig config{dim, walk_length, walks_per_node, window_size, epochs, learning_rate,
                                  min_learning_rate, negative_samples, p, q, seed, l2_regularization, normalize};
            // Unlike booster_settings, this keeps None as nullopt and leaves the choice of backend
            // to the native function. The string_view points into the backend parameter, which
            // lives until the constructor lambda returns.
            return to_py_result(standalone_node2vec_link_predictor_new(
                config, backend ? std::optional<std::string_view>(*backend) : std::nullopt));
          }),
      method<"fit", "(node_count, edges, edge_weights=None)">(
          [](N& self, std::uint64_t node_count, std::vector<Node2VecEdge> edges,
             std::optional<std::vector<float>> edge_weights) -> Done {
            // The edges and weights are captured by reference from the parameters above, so they
            // must not be moved into the callback's call.
            return fit_aside(self, [&](N& model) {
              return standalone_node2vec_link_predictor_fit(model, node_count, edges, optional_weights(edge_weights));
            });
          }),
      method<"predict_scores", "(pairs)">([](const N& self, std::vector<NodePair> pairs) -> Scores {
        // Scoring needs only the pairs, with no node features, because the node2vec model carries
        // its learned state from fit.
        return to_py_result(without_gil([&] { return standalone_node2vec_link_predictor_predict_scores(self, pairs); }));
      }),
      getter<"backend">([](const N& self) { return self.backend.selected; }),
      save_method<N, &save_standalone_node2vec_link_predictor_file>(),
      load_method<StandaloneNode2VecLinkPredictorClass, &load_standalone_node2vec_link_predictor_file>());
  return definition;
}

// Scores node pairs with a GraphSAGE encoder. Unlike the node2vec predictor, it takes the node
// features again in predict_scores, so the caller must supply them for each scoring call.
const ClassDefinition& StandaloneGraphSageLinkPredictorClass::definition() {
  using N = StandaloneGraphSageLinkPredictor;
  static const ClassDefinition definition = define_class<StandaloneGraphSageLinkPredictorClass>(
      constructor<"(input_dim, hidden_dims=None, epochs=20, learning_rate=0.05, negative_samples=4, "
                  "seed=6491827049810084062, add_self_loop=True, l2_regularization=1e-5, backend=None)">(
          [](std::uint64_t input_dim, VQ_SAGE_ARGUMENTS, bool add_self_loop, float l2_regularization,
             std::optional<std::string> backend) -> std::expected<N, PyErr> {
            // LinkScoring is stated explicitly because the backend is resolved for the operations
            // it will run. The GraphSAGE regressor leaves this argument at its default, so the
            // same backend text can be resolved under a different use in the two classes.
            GraphSageConfig config = VQ_TRY(graphsage_settings(
                {std::move(hidden_dims), epochs, learning_rate, negative_samples, seed, l2_regularization},
                add_self_loop, backend, SageBackendUse::LinkScoring));
            // config already carries the resolved backend, so nothing further is passed for it. It
            // is moved and must not be read after this call.
            return to_py_result(standalone_graphsage_link_predictor_new(std::move(config), input_dim));
          }),
      method<"fit", "(node_features, edges)">(
          [](N& self, FeatureRowsArgument features, std::vector<SageEdge> edges) -> Done {
            // The edges arrive as a plain vector here and are passed as they are, whereas the
            // regressor's fit unwraps a TupleList first.
            return fit_aside(self, [&](N& model) {
              return standalone_graphsage_link_predictor_fit(model, features.rows, edges);
            });
          }),
      method<"predict_scores", "(node_features, pairs)">(
          [](const N& self, FeatureRowsArgument features, std::vector<NodePair> pairs) -> Scores {
            return to_py_result(without_gil(
                [&] { return standalone_graphsage_link_predictor_predict_scores(self, features.rows, pairs); }));
          }),
      encoder_backend_getter<N>(), save_method<N, &save_standalone_graphsage_link_predictor_file>(),
      load_method<StandaloneGraphSageLinkPredictorClass, &load_standalone_graphsage_link_predictor_file>());
  return definition;
}

// Takes relation_count at construction and typed edges in fit, but the pairs to score have the
// same NodePair type as in the plain GraphSAGE predictor, so no relation is passed with them.
const ClassDefinition& StandaloneHeteroGraphSageLinkPredictorClass::definition() {
  using N = StandaloneHeteroGraphSageLinkPredictor;
  static const ClassDefinition definition = define_class<StandaloneHeteroGraphSageLinkPredictorClass>(
      constructor<"(input_dim, relation_count, hidden_dims=None, epochs=20, learning_rate=0.05, negative_samples=4, "
                  "seed=944113506060168831, l2_regularization=1e-5, backend=None)">(
          [](std::uint64_t input_dim, std::uint64_t relation_count, VQ_SAGE_ARGUMENTS, float l2_regularization,
             std::optional<std::string> backend) -> std::expected<N, PyErr> {
            // The settings are checked and the backend resolved for link scoring before the model
            // exists; a failure in either returns from here as a Python error.
            HeteroGraphSageConfig config = VQ_TRY(hetero_graphsage_settings(
                {std::move(hidden_dims), epochs, learning_rate, negative_samples, seed, l2_regularization}, backend, SageBackendUse::LinkScoring));
            return to_py_result(
                standalone_hetero_graphsage_link_predictor_new(std::move(config), input_dim, relation_count));
          }),
      method<"fit", "(node_features, edges)">(
          [](N& self, FeatureRowsArgument features, std::vector<HeteroTypedEdge> edges) -> Done {
            return fit_aside(self, [&](N& model) {
              return standalone_hetero_graphsage_link_predictor_fit(model, features.rows, edges);
            });
          }),
      method<"predict_scores", "(node_features, pairs)">(
          [](const N& self, FeatureRowsArgument features, std::vector<NodePair> pairs) -> Scores {
            // Features and pairs belong to this call and the model is only read, so nothing in the
            // callback needs the interpreter lock.
            return to_py_result(without_gil(
                [&] { return standalone_hetero_graphsage_link_predictor_predict_scores(self, features.rows, pairs); }));
          }),
      encoder_backend_getter<N>(), save_method<N, &save_standalone_hetero_graphsage_link_predictor_file>(),
      load_method<StandaloneHeteroGraphSageLinkPredictorClass,
                  &load_standalone_hetero_graphsage_link_predictor_file>());
  return definition;
}

// Has the largest set of graph arguments among the link predictors: node types and edge type
// triples as well as typed edges. As with the HinSAGE regressor, node_types is given to fit and
// not repeated at prediction.
const ClassDefinition& StandaloneHinSageLinkPredictorClass::definition() {
  using N = StandaloneHinSageLinkPredictor;
  static const ClassDefinition definition = define_class<StandaloneHinSageLinkPredictorClass>(
      constructor<"(input_dim, node_type_count, edge_type_triples, hidden_dims=None, epochs=20, learning_rate=0.05, "
                  "negative_samples=4, seed=11609406442174222900, l2_regularization=1e-5, neighbor_samples=None, "
                  "backend=None)">(
          [](std::uint64_t input_dim, std::uint64_t node_type_count, std::vector<EdgeTypeTriple> edge_type_triples,
             VQ_SAGE_ARGUMENTS, float l2_regularization, std::optional<std::vector<std::uint64_t>> neighbor_samples,
             std::optional<std::string> backend) -> std::expected<N, PyErr> {
            // Combines the two additions seen above: neighbor_samples is moved in as an optional,
            // and LinkScoring selects the operations for which the backend is resolved.
            HinSageConfig config = VQ_TRY(hinsage_settings(
                {std::move(hidden_dims), epochs, learning_rate, negative_samples, seed, l2_regularization},
                std::move(neighbor_samples), backend, SageBackendUse::LinkScoring));
            // Here the triples are a plain vector, so the vector itself is moved; the regressor
            // moves the items member of its wrapper instead.
            return to_py_result(standalone_hinsage_link_predictor_new(std::move(config), input_dim, node_type_count,
                                                                      std::move(edge_type_triples)));
          }),
      method<"fit", "(node_features, node_types, edges)">(
          [](N& self, FeatureRowsArgument features, Ids node_types, std::vector<HeteroTypedEdge> edges) -> Done {
            return fit_aside(self, [&](N& model) {
              // The native order is rows, node types, edges, which matches the Python signature.
              // Node types are ids in their own vector, separate from the typed edges.
              return standalone_hinsage_link_predictor_fit(model, features.rows, node_types, edges);
            });
          }),
      method<"predict_scores", "(node_features, pairs)">(
          [](const N& self, FeatureRowsArgument features, std::vector<NodePair> pairs) -> Scores {
            return to_py_result(without_gil(
                [&] { return standalone_hinsage_link_predictor_predict_scores(self, features.rows, pairs); }));
          }),
      encoder_backend_getter<N>(), save_method<N, &save_standalone_hinsage_link_predictor_file>(),
      load_method<StandaloneHinSageLinkPredictorClass, &load_standalone_hinsage_link_predictor_file>());
  return definition;
}

#undef VQ_SAGE_ARGUMENTS

}  // namespace velquarion::python
