// The homogeneous GraphSAGE encoder: one kind of node, one relation. Its settings, graph, layers
// and value; construction with seeded weights, training on the edge objective, and embedding the
// training graph, new rows or a new graph. Reached from the Python encoder class, the standalone
// GraphSAGE models and the market structure forecaster (`market_graphsage_config`).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "accelerator/backend.h"
#include "accelerator/operations.h"
#include "common/errors.h"
#include "neural/graphsage/propagation.h"

namespace velquarion {

struct GraphSageConfig {
  std::vector<std::uint64_t> hidden_dims{16};
  std::uint64_t epochs = 20;
  float learning_rate = 0.05f;
  std::uint64_t negative_samples = 4;
  std::uint64_t seed = 6491827049810084062ULL;
  bool add_self_loop = true;
  float l2_regularization = 1e-5f;
  BackendSelection backend = cpu_backend_selection();

  friend bool operator==(const GraphSageConfig&, const GraphSageConfig&) = default;
};

// What a GraphSAGE-family encoder's backend is resolved for: the dense propagation and the CSR
// aggregation of training; a link predictor also scores its pairs there.
inline constexpr std::array kGraphSageOperations{AcceleratorOperation::Dense, AcceleratorOperation::CsrDiffusion,
                                                 AcceleratorOperation::CsrDiffusionBackward};
inline constexpr std::array kGraphSageLinkOperations{AcceleratorOperation::Dense, AcceleratorOperation::CsrDiffusion,
                                                     AcceleratorOperation::CsrDiffusionBackward,
                                                     AcceleratorOperation::PairScoring};

struct GraphSageLayer {
  std::uint64_t in_dim = 0;
  std::uint64_t out_dim = 0;
  std::vector<float> self_weight;   // in × out, row-major by input
  std::vector<float> neigh_weight;  // the same layout, applied to the neighbours' mean
  std::vector<float> bias;

  friend bool operator==(const GraphSageLayer&, const GraphSageLayer&) = default;
};

struct HomogeneousGraph {
  NeighborLists neighbors;  // per node, the distinct targets of its edges, ascending
  std::vector<SageEdge> edges;
  std::uint64_t node_count = 0;
};

struct GraphSageEncoder {
  GraphSageConfig config;
  std::vector<GraphSageLayer> layers;
  std::vector<float> loss_curve;
  std::optional<NeighborLists> neighbor_lists;
  std::uint64_t input_dim = 0;
  std::uint64_t output_dim = 0;
};

using FeatureRows = std::vector<std::vector<float>>;

// The widest epoch count an encoder accepts: its loss curve holds one float per epoch.
inline constexpr std::uint64_t kMaxGraphSageEpochs = 0x7FFFFFFF;
// The most negatives an edge draws in an epoch: nothing a fit allocates is sized by the count, and
// every edge's draws run within one epoch, between two checks for Ctrl-C.
inline constexpr std::uint64_t kMaxGraphSageNegativeSamples = 1024;

// The settings that count training work, bounded at construction and at load alike.
Result<void, NeuralError> check_training_counts(std::uint64_t epochs, std::uint64_t negative_samples);

Result<void, NeuralError> validate_hidden_dims(std::span<const std::uint64_t> hidden_dims);
Result<void, NeuralError> graphsage_check_backend(const BackendSelection& backend);
// The copies of each weight a fit holds: the weights, their gradient and Adam's two moments.
inline constexpr std::uint64_t kSageTrainingCopies = 4;

// The checks every encoder construction shares after its own: the training counts and, for the layers
// of (in, out) widths with `matrices` weight matrices each, the training copies of their weights
// within what memory holds.
Result<void, NeuralError> check_encoder_sizes(std::uint64_t input_dim, std::span<const std::uint64_t> hidden_dims,
                                              std::uint64_t matrices, std::uint64_t epochs,
                                              std::uint64_t negative_samples);

Result<GraphSageEncoder, NeuralError> graphsage_new(GraphSageConfig config, std::uint64_t input_dim);

// The node count and every edge, checked without allocating anything.
Result<void, NeuralError> graphsage_check_graph(std::uint64_t node_count, std::span<const SageEdge> edges);
Result<HomogeneousGraph, NeuralError> graphsage_build_graph(std::uint64_t node_count, std::span<const SageEdge> edges);
NeighborLists graphsage_neighbor_lists(const NeighborLists& neighbors);

// Trains the encoder; on failure it is left as it was.
Result<FeatureRows, NeuralError> graphsage_fit(GraphSageEncoder& encoder, const HomogeneousGraph& graph,
                                               std::span<const std::vector<float>> node_features);
// The graph checks, then the row count against node_count, then the graph, then the fit: no
// memory is sized by node_count before the rows agree with it.
Result<FeatureRows, NeuralError> graphsage_fit_edges(GraphSageEncoder& encoder, std::uint64_t node_count,
                                                     std::span<const SageEdge> edges,
                                                     std::span<const std::vector<float>> node_features);
Result<FeatureRows, NeuralError> graphsage_encode(const GraphSageEncoder& encoder,
                                                  std::span<const std::vector<float>> node_features);
Result<FeatureRows, NeuralError> graphsage_encode_graph(const GraphSageEncoder& encoder, const HomogeneousGraph& graph,
                                                        std::span<const std::vector<float>> node_features);

std::vector<float> graphsage_loss_curve(const GraphSageEncoder& encoder);
GraphSageConfig graphsage_encoder_config(const GraphSageEncoder& encoder);
GraphSageConfig market_graphsage_config();

// The layers as the passes see them (pointers into `layers`).
std::vector<SageLayerView> graphsage_layer_views(std::span<GraphSageLayer> layers);

}  // namespace velquarion
