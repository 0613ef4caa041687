// The relational GraphSAGE encoder: directed edges that carry a relation id, one mean and one
// weight matrix per relation in every layer, trained by the homogeneous encoder's edge objective
// (the relation shapes only the aggregates). Reached from the Python relational encoder class,
// the HinSAGE encoder (which holds one) and the standalone relational models.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "neural/graphsage/graphsage.h"

namespace velquarion {

struct HeteroGraphSageConfig {
  std::vector<std::uint64_t> hidden_dims{16};
  std::uint64_t epochs = 20;
  float learning_rate = 0.05f;
  std::uint64_t negative_samples = 4;
  std::uint64_t seed = 944113506060168831ULL;
  float l2_regularization = 1e-5f;
  BackendSelection backend = cpu_backend_selection();

  friend bool operator==(const HeteroGraphSageConfig&, const HeteroGraphSageConfig&) = default;
};

struct HeteroTypedEdge {
  std::uint64_t source = 0;
  std::uint64_t target = 0;
  std::uint64_t relation = 0;

  friend bool operator==(const HeteroTypedEdge&, const HeteroTypedEdge&) = default;
};

// "HeteroTypedEdge { source: 3, target: 7, relation: 1 }".
std::string hetero_edge_text(const HeteroTypedEdge& edge);

struct HeteroGraph {
  std::vector<HeteroTypedEdge> edges;
  NeighborLists neighbor_tensor;  // list (v, r) at slot v·relation_count + r
  std::uint64_t node_count = 0;
  std::uint64_t relation_count = 0;
};

struct HeteroGraphSageLayer {
  std::uint64_t in_dim = 0;
  std::uint64_t out_dim = 0;
  std::vector<float> self_weight;
  std::vector<std::vector<float>> relation_weights;  // one in × out matrix per relation
  std::vector<float> bias;

  friend bool operator==(const HeteroGraphSageLayer&, const HeteroGraphSageLayer&) = default;
};

struct HeteroGraphSageEncoder {
  HeteroGraphSageConfig config;
  std::vector<HeteroGraphSageLayer> layers;
  std::vector<float> loss_curve;
  std::optional<NeighborLists> fitted_neighbors;
  std::uint64_t input_dim = 0;
  std::uint64_t output_dim = 0;
  std::uint64_t relation_count = 0;
};

// Every edge and the counts, checked without allocating anything.
Result<void, NeuralError> hetero_check_graph(std::uint64_t node_count, std::uint64_t relation_count,
                                             std::span<const HeteroTypedEdge> edges);
Result<HeteroGraph, NeuralError> hetero_graph_from_edges(std::uint64_t node_count, std::uint64_t relation_count,
                                                         std::span<const HeteroTypedEdge> edges);

Result<HeteroGraphSageEncoder, NeuralError> hetero_graphsage_new(HeteroGraphSageConfig config, std::uint64_t input_dim,
                                                                 std::uint64_t relation_count);
// Trains the encoder; on failure it is left as it was.
Result<FeatureRows, NeuralError> hetero_graphsage_fit(HeteroGraphSageEncoder& encoder, const HeteroGraph& graph,
                                                      std::span<const std::vector<float>> features);
// The graph checks, then the row count, then the graph and the fit.
Result<FeatureRows, NeuralError> hetero_graphsage_fit_edges(HeteroGraphSageEncoder& encoder, std::uint64_t node_count,
                                                            std::span<const HeteroTypedEdge> edges,
                                                            std::span<const std::vector<float>> features);
Result<FeatureRows, NeuralError> hetero_graphsage_encode(const HeteroGraphSageEncoder& encoder,
                                                         std::span<const std::vector<float>> features);
Result<FeatureRows, NeuralError> hetero_graphsage_encode_graph(const HeteroGraphSageEncoder& encoder,
                                                               const HeteroGraph& graph,
                                                               std::span<const std::vector<float>> features);

std::vector<float> hetero_graphsage_loss_curve(const HeteroGraphSageEncoder& encoder);
HeteroGraphSageConfig hetero_graphsage_encoder_config(const HeteroGraphSageEncoder& encoder);

std::vector<SageLayerView> hetero_layer_views(std::span<HeteroGraphSageLayer> layers);

}  // namespace velquarion
