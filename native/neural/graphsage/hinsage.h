// The HinSAGE encoder: typed nodes and relations declared by (source type, relation, target
// type) triples around one relational GraphSAGE encoder, which does all the learning. This layer
// checks graphs and edges against the schema, keeps at most a set number of neighbours per node
// and relation (the lowest ids, nothing random) and builds the pair rows of link prediction.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "neural/graphsage/hetero_graphsage.h"

namespace velquarion {

struct HinSageConfig {
  std::vector<std::uint64_t> hidden_dims{16};
  std::uint64_t epochs = 20;
  float learning_rate = 0.05f;
  std::uint64_t negative_samples = 4;
  std::uint64_t seed = 11609406442174222900ULL;
  float l2_regularization = 1e-5f;
  std::vector<std::uint64_t> neighbor_samples;
  BackendSelection backend = cpu_backend_selection();

  friend bool operator==(const HinSageConfig&, const HinSageConfig&) = default;
};

// (source node type, relation id, target node type).
using EdgeTypeTriple = std::array<std::uint64_t, 3>;

// "(0, 1, 2)".
std::string edge_type_triple_text(const EdgeTypeTriple& triple);

struct HinSageEncoder {
  HinSageConfig config;
  std::vector<EdgeTypeTriple> edge_type_triples;
  HeteroGraphSageEncoder inner;
  std::uint64_t node_type_count = 0;
  std::uint64_t relation_count = 0;
};

struct HinSageGraph {
  std::vector<std::uint64_t> node_types;
  std::vector<EdgeTypeTriple> edge_type_triples;
  std::vector<HeteroTypedEdge> edges;
  std::uint64_t node_count = 0;
  std::uint64_t node_type_count = 0;
  std::uint64_t relation_count = 0;
};

// The settings of the inner encoder, all taken from the outer ones.
HeteroGraphSageConfig hinsage_inner_config(const HinSageConfig& config);

Result<HinSageEncoder, NeuralError> hinsage_new(HinSageConfig config, std::uint64_t input_dim,
                                                std::uint64_t node_type_count,
                                                std::vector<EdgeTypeTriple> edge_type_triples);
Result<HinSageGraph, NeuralError> hinsage_validate_node_types(std::vector<std::uint64_t> node_types,
                                                              std::uint64_t node_type_count,
                                                              std::uint64_t relation_count,
                                                              std::vector<EdgeTypeTriple> edge_type_triples,
                                                              std::vector<HeteroTypedEdge> edges);
Result<void, NeuralError> hinsage_check_graph_matches_encoder(const HinSageEncoder& encoder, const HinSageGraph& graph);
Result<HeteroGraph, NeuralError> hinsage_graph_from_edges(const HinSageGraph& graph,
                                                          std::span<const std::uint64_t> neighbor_samples);

Result<FeatureRows, NeuralError> hinsage_fit(HinSageEncoder& encoder, const HinSageGraph& graph,
                                             std::span<const std::vector<float>> features);
Result<FeatureRows, NeuralError> hinsage_encode(const HinSageEncoder& encoder,
                                                std::span<const std::vector<float>> features);
Result<FeatureRows, NeuralError> hinsage_encode_graph(const HinSageEncoder& encoder, const HinSageGraph& graph,
                                                      std::span<const std::vector<float>> features);
// One row per pair: the source row, the target row, |difference|, product.
Result<FeatureRows, NeuralError> hinsage_link_embeddings(std::span<const std::vector<float>> embeddings,
                                                         std::span<const SageEdge> pairs);

std::vector<float> hinsage_loss_curve(const HinSageEncoder& encoder);
HinSageConfig hinsage_encoder_config(const HinSageEncoder& encoder);

}  // namespace velquarion
