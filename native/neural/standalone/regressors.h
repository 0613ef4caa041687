// The five standalone regressors: an embedding table or a graph encoder joined with the boosted
// regressor. A fit trains a fresh table or encoder aside, builds the design rows, fits the booster
// and installs table or encoder, model, mode, width and graph together only when all succeeded,
// so a failed fit leaves predictions as they were. Reached from the Python standalone classes;
// their records are artifacts.h.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "neural/artifact/embedding_table.h"
#include "neural/graphsage/hinsage.h"
#include "neural/node2vec/node2vec.h"
#include "neural/standalone/design_rows.h"

namespace velquarion {

// Rows are keyed by id instead of graph node, so this variant has no mode and no pair form.
// `table` and `model` start empty and belong together: the model's splits refer to the vectors of
// the table it was fitted on, so replacing one without the other would make predictions
// meaningless.
struct StandaloneNeuralEmbeddingRegressor {
  std::uint64_t dim = 0;
  ArtifactFallbackKind fallback = GlobalMeanVector{};
  // Unset is not the same as 0, which is a seed of its own. embedding_table_train turns an unset
  // value into kEmbeddingTableDefaultSeed, so training without a seed is still repeatable.
  std::optional<std::uint64_t> random_state;
  // Plays the part of λ in update_embedding_row, where a row moves from its prior by count /
  // (count + λ) of the full step when the direction has unit length. With 1.0, an id seen once
  // goes 1/2 of the way and one seen 9 times goes 9/10. embedding_table_train refuses zero,
  // negative and non-finite values.
  double support_prior_strength = 1.0;
  StandaloneBoosterConfig booster_config;
  std::optional<EmbeddingTable> table;
  std::optional<Model> model;
  std::uint64_t dense_width = 0;
};

Result<StandaloneNeuralEmbeddingRegressor, NeuralError> standalone_embedding_regressor_new(
    std::uint64_t dim, ArtifactFallbackKind fallback, std::optional<std::uint64_t> random_state,
    double support_prior_strength, StandaloneBoosterConfig booster_config);
// `ids[i]` goes with `y[i]`, and an id may repeat: table training merges repeats, so ids {7, 7}
// with targets {1, 3} become one row of mean 2 and support 2. Targets come in as 64-bit values
// while embedding_table_train takes 32-bit ones, so 1e39 is finite here but has no finite float
// form.
Result<void, NeuralError> standalone_embedding_regressor_fit(StandaloneNeuralEmbeddingRegressor& regressor,
                                                             std::span<const std::uint64_t> ids,
                                                             std::span<const double> y, std::optional<DenseRows> dense);
Result<std::vector<double>, NeuralError> standalone_embedding_regressor_predict(
    const StandaloneNeuralEmbeddingRegressor& regressor, std::span<const std::uint64_t> ids,
    std::optional<DenseRows> dense);
// Takes a table instead of a regressor so that rows can be built from a freshly trained table
// while the regressor still holds its previous one.
Result<std::vector<std::vector<double>>, NeuralError> standalone_embedding_regressor_design_rows(
    const EmbeddingTable& table, std::span<const std::uint64_t> ids, std::optional<DenseRows> dense);

// Keeps no edges, unlike the three graph encoders below: prediction receives just row numbers and
// optional dense columns, so what it needs of the graph has to come from `encoder`.
struct StandaloneNode2VecRegressor {
  std::optional<Model> model;
  Node2VecConfig encoder_config;
  StandaloneBoosterConfig booster_config;
  Node2VecEncoder encoder;
  std::uint64_t dense_width = 0;
  // Has to match the model: a pair fit builds its rows from two nodes, so its booster cannot read
  // rows built from one.
  StandaloneRegressionMode mode = StandaloneRegressionMode::Node;
};

struct StandaloneGraphSageRegressor {
  std::optional<Model> model;
  GraphSageConfig encoder_config;
  StandaloneBoosterConfig booster_config;
  GraphSageEncoder encoder;
  std::uint64_t input_dim = 0;
  // An owned copy, because fit receives a borrowed span and predict takes node features but no
  // edges. It must change together with `encoder` and `model`, or nodes would be encoded over a
  // graph the booster was not fitted on.
  std::vector<SageEdge> edges;
  std::uint64_t dense_width = 0;
  StandaloneRegressionMode mode = StandaloneRegressionMode::Node;
};

struct StandaloneHeteroGraphSageRegressor {
  std::optional<Model> model;
  HeteroGraphSageConfig encoder_config;
  StandaloneBoosterConfig booster_config;
  HeteroGraphSageEncoder encoder;
  std::uint64_t input_dim = 0;
  // Set at construction and not counted from the edges, so a relation missing from one fit's edges
  // does not change it.
  std::uint64_t relation_count = 0;
  std::vector<HeteroTypedEdge> edges;
  std::uint64_t dense_width = 0;
  StandaloneRegressionMode mode = StandaloneRegressionMode::Node;
};

struct StandaloneHinSageRegressor {
  std::optional<Model> model;
  HinSageConfig encoder_config;
  StandaloneBoosterConfig booster_config;
  HinSageEncoder encoder;
  std::uint64_t input_dim = 0;
  std::uint64_t node_type_count = 0;
  std::vector<EdgeTypeTriple> edge_type_triples;
  // Comes from fit, whereas the type triples come from construction. Predict is given features
  // without types, so those features must keep the node numbering used in the fit.
  std::vector<std::uint64_t> node_types;
  std::vector<HeteroTypedEdge> edges;
  std::uint64_t dense_width = 0;
  StandaloneRegressionMode mode = StandaloneRegressionMode::Node;
};

// The rows and targets of one fit; `row_targets` makes it a pair fit.
struct StandaloneRows {
  // The spans here own nothing; the caller's buffers must outlive the call.
  std::span<const std::uint64_t> row_nodes;
  std::span<const double> y;
  // Second node of each pair, not regression targets, which are `y`. With row_nodes {0, 1},
  // row_targets {2, 3} and y {5, 6}, the pair (0, 2) has target 5 and (1, 3) has 6. Presence
  // selects the pair form, so an empty span is not the same as nullopt.
  std::optional<std::span<const std::uint64_t>> row_targets = std::nullopt;
  std::optional<DenseRows> dense = std::nullopt;
};

// The rows of one prediction.
struct StandalonePredictRows {
  std::span<const std::uint64_t> row_nodes;
  // Give it exactly when the fit had it, since the fitted mode fixes how a row is laid out.
  std::optional<std::span<const std::uint64_t>> row_targets = std::nullopt;
  std::optional<DenseRows> dense = std::nullopt;
};

Result<StandaloneNode2VecRegressor, NeuralError> standalone_node2vec_regressor_new(Node2VecConfig config,
                                                                                  StandaloneBoosterConfig booster);
Result<StandaloneGraphSageRegressor, NeuralError> standalone_graphsage_regressor_new(GraphSageConfig config,
                                                                                    std::uint64_t input_dim,
                                                                                    StandaloneBoosterConfig booster);
Result<StandaloneHeteroGraphSageRegressor, NeuralError> standalone_hetero_graphsage_regressor_new(
    HeteroGraphSageConfig config, std::uint64_t input_dim, std::uint64_t relation_count, StandaloneBoosterConfig booster);
Result<StandaloneHinSageRegressor, NeuralError> standalone_hinsage_regressor_new(
    HinSageConfig config, std::uint64_t input_dim, std::uint64_t node_type_count,
    std::vector<EdgeTypeTriple> edge_type_triples, StandaloneBoosterConfig booster);

// `edge_weights` runs parallel to `edges`, one weight per edge in the same order.
Result<void, NeuralError> standalone_node2vec_regressor_fit(StandaloneNode2VecRegressor& regressor,
                                                            std::uint64_t node_count,
                                                            std::span<const Node2VecEdge> edges, const StandaloneRows& rows,
                                                            std::optional<std::span<const float>> edge_weights);
Result<void, NeuralError> standalone_graphsage_regressor_fit(StandaloneGraphSageRegressor& regressor,
                                                             std::span<const std::vector<float>> node_features,
                                                             std::span<const SageEdge> edges, const StandaloneRows& rows);
Result<void, NeuralError> standalone_hetero_graphsage_regressor_fit(StandaloneHeteroGraphSageRegressor& regressor,
                                                                    std::span<const std::vector<float>> node_features,
                                                                    std::span<const HeteroTypedEdge> edges,
                                                                    const StandaloneRows& rows);
Result<void, NeuralError> standalone_hinsage_regressor_fit(StandaloneHinSageRegressor& regressor,
                                                           std::span<const std::vector<float>> node_features,
                                                           std::span<const std::uint64_t> node_types,
                                                           std::span<const HeteroTypedEdge> edges,
                                                           const StandaloneRows& rows);

Result<std::vector<double>, NeuralError> standalone_node2vec_regressor_predict(const StandaloneNode2VecRegressor& regressor,
                                                                               const StandalonePredictRows& rows);
// The edges come from the fit, but node features are passed again, so they may hold new values for
// the same nodes.
Result<std::vector<double>, NeuralError> standalone_graphsage_regressor_predict(
    const StandaloneGraphSageRegressor& regressor, std::span<const std::vector<float>> node_features,
    const StandalonePredictRows& rows);
Result<std::vector<double>, NeuralError> standalone_hetero_graphsage_regressor_predict(
    const StandaloneHeteroGraphSageRegressor& regressor, std::span<const std::vector<float>> node_features,
    const StandalonePredictRows& rows);
Result<std::vector<double>, NeuralError> standalone_hinsage_regressor_predict(
    const StandaloneHinSageRegressor& regressor, std::span<const std::vector<float>> node_features,
    const StandalonePredictRows& rows);

}  // namespace velquarion
