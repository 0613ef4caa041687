// The five standalone regressors (see regressors.h).
#include "neural/standalone/regressors.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/pool.h"
#include "neural/trainer/embedding_table_train.h"

namespace velquarion {
namespace {

// The shared fit: checks, then `train` (graph, fresh encoder, its fit: the encoder and its
// embedding rows), then the booster; everything is installed at the end.
template <class Regressor, class Train, class Commit>
Result<void, NeuralError> fit_graph_regressor(Regressor& regressor, const StandaloneRows& rows, Train&& train,
                                              Commit&& commit_graph) {
  // Targets and row lengths are checked before training, so a bad argument costs no encoder fit.
  VQ_TRY_VOID(check_standalone_targets(rows.y, rows.row_nodes, rows.row_targets));
  // `train` touches only local objects and hands back both results as a pair, so a failure in it
  // leaves the regressor as it was.
  auto [encoder, embeddings] = VQ_TRY(train());
  // Training's own embedding rows are used directly, which avoids a second encoding of the same
  // graph. This is the last step that returns an error, so nothing may be installed above it.
  StandaloneBoosterFit fit = VQ_TRY(standalone_fit_from_embeddings(regressor.booster_config, embeddings, rows.row_nodes,
                                                                   rows.y, rows.row_targets, rows.dense));
  // From here on the encoder, model, mode and dense width change as one set. A prediction reads
  // them all, and mixing two fits would give the booster rows it was not trained on.
  regressor.encoder = std::move(encoder);
  regressor.model = std::move(fit.model);
  regressor.mode = fit.mode;
  regressor.dense_width = fit.dense_width;
  // The graph goes in last, through a callback, because each regressor keeps different parts of
  // it. Copying it any earlier would leave new edges beside the old encoder if the booster fit
  // failed.
  commit_graph();
  return {};
}

// Shared prediction: state and argument checks, then a fresh encoding, then the booster on the
// design rows.
template <class Regressor, class Encode>
Result<std::vector<double>, NeuralError> predict_graph_regressor(const Regressor& regressor,
                                                                 const StandalonePredictRows& rows, Encode&& encode) {
  // Must stay first. It refuses a regressor without a model, which the dereference below depends
  // on, and it does so before the cost of encoding.
  VQ_TRY_VOID(check_standalone_predict(regressor.model, regressor.mode, regressor.dense_width,
                                       rows.row_targets.has_value(), rows.dense));
  // `encode` is called only after the checks; it rebuilds the graph where the encoder needs one.
  const FeatureRows embeddings = VQ_TRY(encode());
  return standalone_predict_from_embeddings(*regressor.model, embeddings, rows.row_nodes, rows.row_targets, rows.dense);
}

// Names the return type of the training lambdas. They leave with either an error or a pair, so the
// type cannot be deduced and has to be written out.
template <class Encoder>
using Trained = Result<std::pair<Encoder, FeatureRows>, NeuralError>;

}  // namespace

// ---- embedding table

Result<StandaloneNeuralEmbeddingRegressor, NeuralError> standalone_embedding_regressor_new(
    std::uint64_t dim, ArtifactFallbackKind fallback, std::optional<std::uint64_t> random_state,
    double support_prior_strength, StandaloneBoosterConfig booster_config) {
  // A zero dimension is refused at once, before the booster settings are looked at, so it is the
  // error reported when both are wrong.
  if (dim == 0) return std::unexpected(neural_invalid("dim must be positive"));
  VQ_TRY_VOID(validate_standalone_booster_config(booster_config));
  // Starts with neither table nor model, the state that prediction reports as not fitted. No table
  // is built here; the values below are stored for the fit to use.
  StandaloneNeuralEmbeddingRegressor regressor;
  regressor.dim = dim;
  regressor.fallback = fallback;
  regressor.random_state = random_state;
  regressor.support_prior_strength = support_prior_strength;
  regressor.booster_config = std::move(booster_config);
  return regressor;
}

// Builds the rows for both fit and prediction, so the column order is the same in each: dense
// values first, then the embedding of the row's id. With 3 dense values and an embedding of 8,
// column 3 is the first embedding value.
Result<std::vector<std::vector<double>>, NeuralError> standalone_embedding_regressor_design_rows(
    const EmbeddingTable& table, std::span<const std::uint64_t> ids, std::optional<DenseRows> dense) {
  // Row i pairs ids[i] with dense row i, so the counts must match; the parallel loop below indexes
  // the dense list without another check. A missing dense list passes.
  if (dense && dense->size() != ids.size()) {
    return std::unexpected(
        neural_invalid("{} length {} does not match {} length {}", "dense", dense->size(), "ids", ids.size()));
  }
  // The size is checked before any row is allocated. Dense rows of width 3 and a table of
  // dimension 8 give 11 features per row.
  VQ_TRY_VOID(check_design_rows_fit(ids.size(), standalone_dense_width(dense) + table.metadata.dim));
  return try_parallel_map(ids.size(), [&](std::size_t i) -> Result<std::vector<double>, NeuralError> {
    // Checked once per row, so a long build can be stopped between rows.
    VQ_TRY_VOID(check_interrupt());
    // The lookup returns a plain view and not a Result, so an id the table has not learned does
    // not fail the row here. The view is copied into the row below.
    const std::span<const float> embedding = embedding_row_with_fallback(table, ids[i]);
    // Without dense values this is an empty span, and the row is the embedding alone.
    const std::span<const double> dense_row = dense ? std::span<const double>((*dense)[i]) : std::span<const double>();
    std::vector<double> row;
    row.reserve(dense_row.size() + embedding.size());
    row.insert(row.end(), dense_row.begin(), dense_row.end());
    // The embedding's floats widen to double here without changing value.
    row.insert(row.end(), embedding.begin(), embedding.end());
    return row;
  });
}

// Trains the table on the ids and targets, then the booster on rows read from that table. Both
// stay local until the booster has succeeded.
Result<void, NeuralError> standalone_embedding_regressor_fit(StandaloneNeuralEmbeddingRegressor& regressor,
                                                             std::span<const std::uint64_t> ids,
                                                             std::span<const double> y, std::optional<DenseRows> dense) {
  VQ_TRY_VOID(check_standalone_target_values(y));
  // Compared after the targets themselves, so an empty `y` is reported as an empty target whatever
  // the number of ids.
  if (ids.size() != y.size()) return std::unexpected(neural_invalid("ids and target must have the same length"));
  std::vector<float> targets(y.size());
  // Only the table trains on these 32-bit targets. The booster below gets the original doubles, so
  // this rounding does not reach the labels it fits.
  std::transform(y.begin(), y.end(), targets.begin(), [](double v) { return static_cast<float>(v); });
  // The table runs on the booster config's backend; this regressor has no encoder config to name
  // another.
  EmbeddingTable table = VQ_TRY(embedding_table_train(regressor.dim, ids, targets, regressor.support_prior_strength,
                                                      regressor.fallback, regressor.random_state,
                                                      regressor.booster_config.backend));
  // Uses the new local table, not the one stored in the regressor, which may still be that of an
  // earlier fit.
  auto rows = VQ_TRY(standalone_embedding_regressor_design_rows(table, ids, dense));
  Model model = VQ_TRY(standalone_fit_booster(regressor.booster_config, std::move(rows), y));
  // Every step that can return an error is done, so table, model and width are replaced together.
  regressor.table = std::move(table);
  regressor.model = std::move(model);
  // Records 0 when the fit had no dense values; a prediction is held to the same width.
  regressor.dense_width = standalone_dense_width(dense);
  return {};
}

// Predicts one value per id, using the stored table for the embeddings and the stored model for
// the result.
Result<std::vector<double>, NeuralError> standalone_embedding_regressor_predict(
    const StandaloneNeuralEmbeddingRegressor& regressor, std::span<const std::uint64_t> ids,
    std::optional<DenseRows> dense) {
  // Both optionals are tested because both are dereferenced below.
  if (!regressor.table || !regressor.model) return std::unexpected(neural_invalid("model is not fitted"));
  // Comes before the row build: the booster expects the fit's number of columns, and a different
  // dense width would shift every embedding column.
  VQ_TRY_VOID(check_predict_dense_width(dense, regressor.dense_width));
  auto rows = VQ_TRY(standalone_embedding_regressor_design_rows(*regressor.table, ids, dense));
  return standalone_predict_booster(*regressor.model, std::move(rows));
}

// ---- constructors

Result<StandaloneNode2VecRegressor, NeuralError> standalone_node2vec_regressor_new(Node2VecConfig config,
                                                                                  StandaloneBoosterConfig booster) {
  // The booster settings are checked before the encoder is made, as in all the regressor
  // constructors here.
  VQ_TRY_VOID(validate_standalone_booster_config(booster));
  // The node2vec encoder takes its backend from the booster config, so both stages share one
  // setting.
  Node2VecEncoder encoder = VQ_TRY(node2vec_new(config, booster.backend));
  // An empty model marks the regressor as unfitted even though an encoder exists. Designated
  // initialisers must follow the struct's declaration order; fields left out keep their defaults.
  return StandaloneNode2VecRegressor{.model = std::nullopt, .encoder_config = std::move(config),
                                     .booster_config = std::move(booster), .encoder = std::move(encoder)};
}

Result<StandaloneGraphSageRegressor, NeuralError> standalone_graphsage_regressor_new(GraphSageConfig config,
                                                                                    std::uint64_t input_dim,
                                                                                    StandaloneBoosterConfig booster) {
  VQ_TRY_VOID(validate_standalone_booster_config(booster));
  GraphSageEncoder encoder = VQ_TRY(graphsage_new(config, input_dim));
  // Config and booster settings are moved only after the encoder has been built from them. The
  // edges start empty and are filled by a fit.
  return StandaloneGraphSageRegressor{.model = std::nullopt, .encoder_config = std::move(config),
                                      .booster_config = std::move(booster), .encoder = std::move(encoder),
                                      .input_dim = input_dim, .edges = {}};
}

Result<StandaloneHeteroGraphSageRegressor, NeuralError> standalone_hetero_graphsage_regressor_new(
    HeteroGraphSageConfig config, std::uint64_t input_dim, std::uint64_t relation_count,
    StandaloneBoosterConfig booster) {
  VQ_TRY_VOID(validate_standalone_booster_config(booster));
  HeteroGraphSageEncoder encoder = VQ_TRY(hetero_graphsage_new(config, input_dim, relation_count));
  return StandaloneHeteroGraphSageRegressor{.model = std::nullopt, .encoder_config = std::move(config),
                                            .booster_config = std::move(booster), .encoder = std::move(encoder),
                                            .input_dim = input_dim, .relation_count = relation_count, .edges = {}};
}

Result<StandaloneHinSageRegressor, NeuralError> standalone_hinsage_regressor_new(
    HinSageConfig config, std::uint64_t input_dim, std::uint64_t node_type_count,
    std::vector<EdgeTypeTriple> edge_type_triples, StandaloneBoosterConfig booster) {
  VQ_TRY_VOID(validate_standalone_booster_config(booster));
  // The triples are passed here first and moved into the regressor below, where later fits and
  // predictions read them.
  HinSageEncoder encoder = VQ_TRY(hinsage_new(config, input_dim, node_type_count, edge_type_triples));
  return StandaloneHinSageRegressor{.model = std::nullopt, .encoder_config = std::move(config),
                                    .booster_config = std::move(booster), .encoder = std::move(encoder),
                                    .input_dim = input_dim, .node_type_count = node_type_count,
                                    .edge_type_triples = std::move(edge_type_triples), .node_types = {}, .edges = {}};
}

// ---- fits

Result<void, NeuralError> standalone_node2vec_regressor_fit(StandaloneNode2VecRegressor& regressor,
                                                            std::uint64_t node_count,
                                                            std::span<const Node2VecEdge> edges, const StandaloneRows& rows,
                                                            std::optional<std::span<const float>> edge_weights) {
  // The lambdas capture by reference, which holds because fit_graph_regressor calls them before it
  // returns.
  return fit_graph_regressor(
      regressor, rows,
      [&]() -> Trained<Node2VecEncoder> {
        // Made anew from the stored config for each fit. regressor.encoder is left alone, so the
        // previous fit still predicts if this one fails.
        Node2VecEncoder encoder = VQ_TRY(node2vec_new(regressor.encoder_config, regressor.booster_config.backend));
        VQ_TRY(node2vec_fit(encoder, node_count, edges, edge_weights));
        // The rows are read back through the same call that prediction uses, so the booster trains
        // on the values it will later be given. The empty callback that follows means no graph is
        // kept, since this encoder needs none to encode.
        FeatureRows embeddings = VQ_TRY(node2vec_encode(encoder));
        return std::pair{std::move(encoder), std::move(embeddings)};
      },
      [] {});
}

Result<void, NeuralError> standalone_graphsage_regressor_fit(StandaloneGraphSageRegressor& regressor,
                                                             std::span<const std::vector<float>> node_features,
                                                             std::span<const SageEdge> edges, const StandaloneRows& rows) {
  return fit_graph_regressor(
      regressor, rows,
      [&]() -> Trained<GraphSageEncoder> {
        // Built before the encoder, with one node per feature row, so invalid edges are refused
        // before any training.
        const HomogeneousGraph graph = VQ_TRY(graphsage_build_graph(node_features.size(), edges));
        GraphSageEncoder encoder = VQ_TRY(graphsage_new(regressor.encoder_config, regressor.input_dim));
        // This fit returns the embedding rows itself, so no separate encoding follows.
        FeatureRows embeddings = VQ_TRY(graphsage_fit(encoder, graph, node_features));
        // Both are moved into the pair; the rows serve the booster fit and are then dropped, while
        // the encoder is kept.
        return std::pair{std::move(encoder), std::move(embeddings)};
      },
      [&] { regressor.edges.assign(edges.begin(), edges.end()); });
}

Result<void, NeuralError> standalone_hetero_graphsage_regressor_fit(StandaloneHeteroGraphSageRegressor& regressor,
                                                                    std::span<const std::vector<float>> node_features,
                                                                    std::span<const HeteroTypedEdge> edges,
                                                                    const StandaloneRows& rows) {
  return fit_graph_regressor(
      regressor, rows,
      [&]() -> Trained<HeteroGraphSageEncoder> {
        // Takes the relation count fixed at construction, and the prediction below passes the same
        // one, so both graphs have the same relations.
        const HeteroGraph graph = VQ_TRY(hetero_graph_from_edges(node_features.size(), regressor.relation_count, edges));
        HeteroGraphSageEncoder encoder =
            VQ_TRY(hetero_graphsage_new(regressor.encoder_config, regressor.input_dim, regressor.relation_count));
        FeatureRows embeddings = VQ_TRY(hetero_graphsage_fit(encoder, graph, node_features));
        return std::pair{std::move(encoder), std::move(embeddings)};
      },
      [&] { regressor.edges.assign(edges.begin(), edges.end()); });
}

// The only regressor fit here that stores two parts of the graph, node types and edges, as its
// prediction takes neither from the caller.
Result<void, NeuralError> standalone_hinsage_regressor_fit(StandaloneHinSageRegressor& regressor,
                                                           std::span<const std::vector<float>> node_features,
                                                           std::span<const std::uint64_t> node_types,
                                                           std::span<const HeteroTypedEdge> edges,
                                                           const StandaloneRows& rows) {
  return fit_graph_regressor(
      regressor, rows,
      [&]() -> Trained<HinSageEncoder> {
        // Validates the types and edges against the triples before training. It is given copies of
        // the caller's spans, and the regressor's stored graph is not changed until the callback
        // below.
        const HinSageGraph graph = VQ_TRY(hinsage_validate_node_types(
            {node_types.begin(), node_types.end()}, regressor.node_type_count, regressor.edge_type_triples.size(),
            regressor.edge_type_triples, {edges.begin(), edges.end()}));
        HinSageEncoder encoder = VQ_TRY(hinsage_new(regressor.encoder_config, regressor.input_dim,
                                                    regressor.node_type_count, regressor.edge_type_triples));
        FeatureRows embeddings = VQ_TRY(hinsage_fit(encoder, graph, node_features));
        return std::pair{std::move(encoder), std::move(embeddings)};
      },
      [&] {
        // Both lists are replaced, not appended to, so nothing of an earlier fit's graph remains.
        regressor.node_types.assign(node_types.begin(), node_types.end());
        regressor.edges.assign(edges.begin(), edges.end());
      });
}

// ---- predictions

Result<std::vector<double>, NeuralError> standalone_node2vec_regressor_predict(const StandaloneNode2VecRegressor& regressor,
                                                                               const StandalonePredictRows& rows) {
  // The encoder's learned rows are all it needs, so there are no features to pass and no graph to
  // rebuild.
  return predict_graph_regressor(regressor, rows, [&] { return node2vec_encode(regressor.encoder); });
}

Result<std::vector<double>, NeuralError> standalone_graphsage_regressor_predict(
    const StandaloneGraphSageRegressor& regressor, std::span<const std::vector<float>> node_features,
    const StandalonePredictRows& rows) {
  // The return type is written out because the body can leave early with an error from the graph
  // build as well as with encoded rows.
  return predict_graph_regressor(regressor, rows, [&]() -> Result<FeatureRows, NeuralError> {
    // Combines the fit's edges with the node count of the features passed now. Row nodes in `rows`
    // refer to these feature rows.
    const HomogeneousGraph graph = VQ_TRY(graphsage_build_graph(node_features.size(), regressor.edges));
    return graphsage_encode_graph(regressor.encoder, graph, node_features);
  });
}

Result<std::vector<double>, NeuralError> standalone_hetero_graphsage_regressor_predict(
    const StandaloneHeteroGraphSageRegressor& regressor, std::span<const std::vector<float>> node_features,
    const StandalonePredictRows& rows) {
  return predict_graph_regressor(regressor, rows, [&]() -> Result<FeatureRows, NeuralError> {
    // The edges come from the regressor, so new feature values can be predicted on without passing
    // the graph again.
    const HeteroGraph graph =
        VQ_TRY(hetero_graph_from_edges(node_features.size(), regressor.relation_count, regressor.edges));
    return hetero_graphsage_encode_graph(regressor.encoder, graph, node_features);
  });
}

// Needs features in the node order of the fit, because the stored node types are matched to nodes
// by position.
Result<std::vector<double>, NeuralError> standalone_hinsage_regressor_predict(
    const StandaloneHinSageRegressor& regressor, std::span<const std::vector<float>> node_features,
    const StandalonePredictRows& rows) {
  return predict_graph_regressor(regressor, rows, [&]() -> Result<FeatureRows, NeuralError> {
    // The stored types and edges pass through the same validation as at the fit, which is also
    // what produces the graph to encode.
    const HinSageGraph graph =
        VQ_TRY(hinsage_validate_node_types(regressor.node_types, regressor.node_type_count,
                                           regressor.edge_type_triples.size(), regressor.edge_type_triples,
                                           regressor.edges));
    return hinsage_encode_graph(regressor.encoder, graph, node_features);
  });
}

}  // namespace velquarion
