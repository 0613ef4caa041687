// The four standalone link predictors: a graph encoder joined with the pair scorer σ(e_s · e_t).
// A fit trains a fresh encoder aside and installs it with the graph only on success; scores come
// from a fresh encoding at every call (node2vec: its learned rows). Reached from the Python link
// predictor classes; their records are artifacts.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "neural/artifact/files.h"
#include "neural/graphsage/hinsage.h"
#include "neural/node2vec/node2vec.h"

namespace velquarion {

using NodePair = std::pair<std::uint64_t, std::uint64_t>;

// Width of the first row × pairs below this runs on the CPU whatever the selection.
inline constexpr std::uint64_t kLinkScoringAcceleratedWork = 16384;

// The selection `link_pair_scores` runs on for this work.
Result<BackendSelection, NeuralError> link_scoring_selection(std::span<const std::vector<float>> embeddings,
                                                             std::size_t pair_count, const BackendSelection& selection);
// Pairs hold row indices into `embeddings`, source first. An index outside the rows is reported as
// a source or target node id beyond the node count.
Result<std::vector<double>, NeuralError> link_pair_scores(std::span<const std::vector<float>> embeddings,
                                                          std::span<const NodePair> pairs,
                                                          const BackendSelection& selection);

// What the node2vec link predictor resolves its backend for; its encoder is made with the
// selected name.
inline constexpr std::array kNode2VecLinkOperations{AcceleratorOperation::PairScoring,
                                                    AcceleratorOperation::ScalarGraphTraining};

// Keeps no edges, unlike the other three: a score needs only the encoder's learned rows and the
// node pairs.
struct StandaloneNode2VecLinkPredictor {
  // Kept beside the encoder because every fit builds a new encoder from it.
  Node2VecConfig encoder_config;
  Node2VecEncoder encoder;
  // Resolved at construction. Its selected name makes the encoder at each fit, and the whole
  // selection goes to the pair scorer, which may still fall back to the CPU for small batches.
  BackendSelection backend;
};

// The scoring backend is not a field here; it is read from the encoder config.
struct StandaloneGraphSageLinkPredictor {
  GraphSageConfig encoder_config;
  GraphSageEncoder encoder;
  // The edges of the last successful fit, empty before it. Scoring builds its graph from them, so
  // they must change only together with the encoder.
  std::vector<SageEdge> edges;
  // Fixed at construction and reused to make the fresh encoder of each fit.
  std::uint64_t input_dim = 0;
};

// Adds a relation count to the homogeneous predictor's state, because its graph cannot be rebuilt
// from the edges and a node count alone.
struct StandaloneHeteroGraphSageLinkPredictor {
  HeteroGraphSageConfig encoder_config;
  HeteroGraphSageEncoder encoder;
  std::vector<HeteroTypedEdge> edges;
  std::uint64_t input_dim = 0;
  // Used by the graph builder and the encoder alike; changing it after construction would part the
  // stored encoder from the graphs built for it.
  std::uint64_t relation_count = 0;
};

// Holds everything its graph needs except the features: triples, node types and typed edges.
struct StandaloneHinSageLinkPredictor {
  HinSageConfig encoder_config;
  HinSageEncoder encoder;
  // Set at construction and not altered by a fit. Its length serves as the relation count when the
  // graph is validated.
  std::vector<EdgeTypeTriple> edge_type_triples;
  // Replaced by each successful fit along with the edges, and read back at scoring.
  std::vector<std::uint64_t> node_types;
  std::vector<HeteroTypedEdge> edges;
  std::uint64_t input_dim = 0;
  std::uint64_t node_type_count = 0;
};

// The encoder is already made on return, but it is replaced by a newly made one at the first
// successful fit.
Result<StandaloneNode2VecLinkPredictor, NeuralError> standalone_node2vec_link_predictor_new(
    Node2VecConfig config, std::optional<std::string_view> backend);
Result<StandaloneGraphSageLinkPredictor, NeuralError> standalone_graphsage_link_predictor_new(GraphSageConfig config,
                                                                                            std::uint64_t input_dim);
Result<StandaloneHeteroGraphSageLinkPredictor, NeuralError> standalone_hetero_graphsage_link_predictor_new(
    HeteroGraphSageConfig config, std::uint64_t input_dim, std::uint64_t relation_count);
// The triples are taken by value and kept by the predictor.
Result<StandaloneHinSageLinkPredictor, NeuralError> standalone_hinsage_link_predictor_new(
    HinSageConfig config, std::uint64_t input_dim, std::uint64_t node_type_count,
    std::vector<EdgeTypeTriple> edge_type_triples);

// The node count is a parameter because there are no feature rows to take it from.
Result<void, NeuralError> standalone_node2vec_link_predictor_fit(StandaloneNode2VecLinkPredictor& predictor,
                                                                 std::uint64_t node_count,
                                                                 std::span<const Node2VecEdge> edges,
                                                                 std::optional<std::span<const float>> edge_weights);
// One feature row per node: the number of rows is taken as the node count.
Result<void, NeuralError> standalone_graphsage_link_predictor_fit(StandaloneGraphSageLinkPredictor& predictor,
                                                                  std::span<const std::vector<float>> node_features,
                                                                  std::span<const SageEdge> edges);
Result<void, NeuralError> standalone_hetero_graphsage_link_predictor_fit(
    StandaloneHeteroGraphSageLinkPredictor& predictor, std::span<const std::vector<float>> node_features,
    std::span<const HeteroTypedEdge> edges);
// On failure the node types, edges and encoder of the previous fit all remain.
Result<void, NeuralError> standalone_hinsage_link_predictor_fit(StandaloneHinSageLinkPredictor& predictor,
                                                                std::span<const std::vector<float>> node_features,
                                                                std::span<const std::uint64_t> node_types,
                                                                std::span<const HeteroTypedEdge> edges);

Result<std::vector<double>, NeuralError> standalone_node2vec_link_predictor_predict_scores(
    const StandaloneNode2VecLinkPredictor& predictor, std::span<const NodePair> pairs);
// The features are encoded again with the fitted edges, so changed feature values change the
// scores without a new fit.
Result<std::vector<double>, NeuralError> standalone_graphsage_link_predictor_predict_scores(
    const StandaloneGraphSageLinkPredictor& predictor, std::span<const std::vector<float>> node_features,
    std::span<const NodePair> pairs);
Result<std::vector<double>, NeuralError> standalone_hetero_graphsage_link_predictor_predict_scores(
    const StandaloneHeteroGraphSageLinkPredictor& predictor, std::span<const std::vector<float>> node_features,
    std::span<const NodePair> pairs);
// No node types are passed: those of the fit apply.
Result<std::vector<double>, NeuralError> standalone_hinsage_link_predictor_predict_scores(
    const StandaloneHinSageLinkPredictor& predictor, std::span<const std::vector<float>> node_features,
    std::span<const NodePair> pairs);

}  // namespace velquarion
