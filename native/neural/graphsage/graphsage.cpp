// The homogeneous GraphSAGE encoder (see graphsage.h).
#include "neural/graphsage/graphsage.h"

#include <string>

#include <fmt/format.h>

#include "accelerator/operations.h"
#include "accelerator/size_math.h"
#include "common/interrupt.h"
#include "common/memory.h"
#include "common/splitmix64.h"

namespace velquarion {
namespace {

// Forward passes only read through the views.
std::vector<SageLayerView> read_views(const std::vector<GraphSageLayer>& layers) {
  // SageLayerView is built from mutable layers because training writes through the same pointers,
  // so the constness is cast away here. The views point into the vectors of the given layers,
  // which must stay alive and unresized while a pass uses them.
  return graphsage_layer_views(std::span<GraphSageLayer>(const_cast<GraphSageLayer*>(layers.data()), layers.size()));
}

// Shared tail of both encode functions: it runs one forward pass and cuts the last layer's flat
// activations into rows of output_dim values. Callers return earlier when there are no layers, so
// the last activation here is the output of a real layer, whose width is output_dim.
Result<FeatureRows, NeuralError> encode_with(const GraphSageEncoder& encoder, std::span<const float> features,
                                             std::size_t rows, SageAdjacency adjacency) {
  const auto views = read_views(encoder.layers);
  SageForwardPass pass = VQ_TRY(sage_forward(features, rows, views, adjacency, encoder.config.backend));
  return sage_rows(pass.activations.back(), encoder.output_dim);
}

// A homogeneous graph is the one-relation case of the shared adjacency, so list v belongs to node
// v with no slot arithmetic.
SageAdjacency homogeneous_adjacency(std::size_t node_count, NeighborLists lists) {
  return SageAdjacency::of(node_count, 1, std::move(lists));
}

}  // namespace

// An empty list passes: it gives an encoder without layers, which hands features back unchanged. A
// zero width is refused because it would make weight matrices with no elements and leave the next
// layer without input.
Result<void, NeuralError> validate_hidden_dims(std::span<const std::uint64_t> hidden_dims) {
  for (std::uint64_t width : hidden_dims) {
    if (width == 0) return std::unexpected(neural_invalid("hidden_dims must contain only positive values"));
  }
  return {};
}

// Run at construction, so an unsuitable backend is reported before any weights are drawn. Dense
// has a message of its own, while forward and backward CSR share one, since training needs both
// directions and either one alone is not enough.
Result<void, NeuralError> graphsage_check_backend(const BackendSelection& backend) {
  const std::string& name = backend.selected;
  if (!backend_implements_operation(name, AcceleratorOperation::Dense)) {
    return std::unexpected(neural_invalid("backend {} does not implement GraphSAGE dense propagation", name));
  }
  if (!backend_implements_operation(name, AcceleratorOperation::CsrDiffusion) ||
      !backend_implements_operation(name, AcceleratorOperation::CsrDiffusionBackward)) {
    return std::unexpected(
        neural_invalid("backend {} does not implement GraphSAGE CSR aggregation and backward propagation", name));
  }
  return {};
}

// Both limits are inclusive and zero is accepted for either count, so 1024 negative samples pass
// and 1025 fail.
Result<void, NeuralError> check_training_counts(std::uint64_t epochs, std::uint64_t negative_samples) {
  if (epochs > kMaxGraphSageEpochs) return std::unexpected(neural_invalid("epochs is too large"));
  if (negative_samples > kMaxGraphSageNegativeSamples) {
    return std::unexpected(neural_invalid("negative_samples {} is too large: at most {} are drawn per edge",
                                          negative_samples, kMaxGraphSageNegativeSamples));
  }
  return {};
}

// Counts are checked first, then widths are walked as a chain in which each layer's output is the
// next one's input. With input_dim 8, hidden_dims {16, 4} and 2 matrices, the first layer adds 8 ×
// 16 × 2 × 4 × 4 = 4096 bytes and the second 16 × 4 × 32 = 2048. Biases are not counted.
Result<void, NeuralError> check_encoder_sizes(std::uint64_t input_dim, std::span<const std::uint64_t> hidden_dims,
                                              std::uint64_t matrices, std::uint64_t epochs,
                                              std::uint64_t negative_samples) {
  VQ_TRY_VOID(check_training_counts(epochs, negative_samples));
  // A fit holds every weight four times (the weights, their gradient and Adam's two moments), all
  // layers at once: the layer at which that total passes what memory holds is the one named.
  ByteEstimate bytes;
  std::uint64_t in = input_dim;
  for (std::size_t l = 0; l < hidden_dims.size(); ++l) {
    const std::uint64_t out = hidden_dims[l];
    // The products are widened to 128 bits before multiplying, since two 64-bit widths can
    // overflow 64 bits and a wrapped total would look small enough to pass.
    bytes.add(static_cast<unsigned __int128>(in) * out,
              static_cast<unsigned __int128>(matrices) * kSageTrainingCopies * sizeof(float));
    // Tested inside the loop rather than after it, so that l, in and out still describe the layer
    // that broke the limit when the message is built.
    if (!bytes.fits()) {
      // The first layer's input width is the caller's input_dim: named with it.
      const std::string input = l == 0 ? fmt::format("input_dim {} and ", in) : std::string();
      return std::unexpected(neural_invalid("{}hidden_dims entry {} ({}) give{} a layer of {} × {} weights too large "
                                            "to hold", input, l, out, l == 0 ? "" : "s", in, out));
    }
    in = out;
  }
  return {};
}

// The self matrix comes first and the neighbour matrix second, the order in which the relational
// encoder also lists its matrices for the shared passes. The pointers are writable, so training
// through a view changes the layer itself.
std::vector<SageLayerView> graphsage_layer_views(std::span<GraphSageLayer> layers) {
  std::vector<SageLayerView> views;
  views.reserve(layers.size());
  for (GraphSageLayer& layer : layers) {
    views.push_back(SageLayerView{.in = layer.in_dim,
                                  .out = layer.out_dim,
                                  .matrices = {layer.self_weight.data(), layer.neigh_weight.data()},
                                  .bias = layer.bias.data()});
  }
  return views;
}

// All checks come before the first allocation, and the size check is also what makes the later in
// * out products fit in 64 bits. The encoder is a local value, so an interrupt during the draws
// discards it whole.
Result<GraphSageEncoder, NeuralError> graphsage_new(GraphSageConfig config, std::uint64_t input_dim) {
  if (input_dim == 0) return std::unexpected(neural_invalid("input feature dimension must be positive"));
  VQ_TRY_VOID(validate_hidden_dims(config.hidden_dims));
  VQ_TRY_VOID(graphsage_check_backend(config.backend));
  VQ_TRY_VOID(check_encoder_sizes(input_dim, config.hidden_dims, 2, config.epochs, config.negative_samples));
  GraphSageEncoder encoder;
  encoder.input_dim = input_dim;
  // Without layers the output is the input itself, so its width is input_dim.
  encoder.output_dim = config.hidden_dims.empty() ? input_dim : config.hidden_dims.back();
  SplitMix64 stream{config.seed};
  std::uint64_t in = input_dim;
  // Wide layers hold tens of millions of weights drawn in one stream: a second of draws, looked
  // between by time.
  PacedLook look;
  for (std::uint64_t out : config.hidden_dims) {
    GraphSageLayer layer;
    layer.in_dim = in;
    layer.out_dim = out;
    layer.self_weight.resize(in * out);
    layer.neigh_weight.resize(in * out);
    // Each step takes two draws from the stream, one for the self matrix and then one for the
    // neighbour matrix. The weights for a seed depend on this interleaving: filling one matrix
    // fully before the other would give different values for the same seed.
    for (std::uint64_t k = 0; k < in * out; ++k) {
      VQ_TRY_VOID(look());
      layer.self_weight[k] = sage_initial_weight(stream.next(), in);
      layer.neigh_weight[k] = sage_initial_weight(stream.next(), in);
    }
    layer.bias.assign(out, 0.0f);
    encoder.layers.push_back(std::move(layer));
    in = out;
  }
  // Moved only after the loop, which iterates over config.hidden_dims; moving the config earlier
  // would take that vector away from under it.
  encoder.config = std::move(config);
  return encoder;
}

// The first bad edge ends the scan, and its source is tested before its target. With node_count 5
// the ids 0 to 4 are valid and 5 is refused. An empty edge list is valid and describes a graph of
// isolated nodes.
Result<void, NeuralError> graphsage_check_graph(std::uint64_t node_count, std::span<const SageEdge> edges) {
  if (node_count == 0) return std::unexpected(neural_invalid("node_count must be positive for a homogeneous graph"));
  for (const auto& [source, target] : edges) {
    if (source >= node_count) return std::unexpected(neural_invalid("node id {} exceeds graph size {}", source, node_count));
    if (target >= node_count) return std::unexpected(neural_invalid("node id {} exceeds graph size {}", target, node_count));
  }
  return {};
}

Result<HomogeneousGraph, NeuralError> graphsage_build_graph(std::uint64_t node_count, std::span<const SageEdge> edges) {
  VQ_TRY_VOID(graphsage_check_graph(node_count, edges));
  // The sum is taken in 128 bits so that the largest 64-bit node_count does not wrap to zero
  // entries and pass the check.
  if (!values_fit_in_memory(static_cast<unsigned __int128>(node_count) + 1, sizeof(std::uint64_t))) {
    return std::unexpected(neural_invalid("node_count {} is too large", node_count));
  }
  HomogeneousGraph graph;
  // The edge's source picks the list and its target goes into it, so information flows from target
  // to source. A reverse edge must be given separately if both ends are to see each other.
  graph.neighbors = neighbor_lists_from(node_count, edges.size(), [&](std::size_t e) { return edges[e]; });
  // The edges are kept as given, repeats included: an edge listed twice counts twice in training,
  // although its target appears once in the neighbour list.
  graph.edges.assign(edges.begin(), edges.end());
  graph.node_count = node_count;
  return graph;
}

NeighborLists graphsage_neighbor_lists(const NeighborLists& neighbors) { return neighbor_lists_with_self_loops(neighbors); }

// Training works on a copy of the layers and the encoder is written only after it succeeds. The
// returned rows are the embeddings that training produced for the graph's own nodes.
Result<FeatureRows, NeuralError> graphsage_fit(GraphSageEncoder& encoder, const HomogeneousGraph& graph,
                                               std::span<const std::vector<float>> node_features) {
  const std::vector<float> features =
      VQ_TRY(sage_flatten_rows(node_features, encoder.input_dim, static_cast<std::size_t>(graph.node_count)));
  // With no layers there is nothing to train; neighbor_lists is left untouched on this path.
  if (encoder.layers.empty()) return sage_identity_fit(node_features, encoder.config.epochs, encoder.loss_curve);
  NeighborLists lists = encoder.config.add_self_loop ? graphsage_neighbor_lists(graph.neighbors) : graph.neighbors;
  // The lists are copied into the adjacency, not moved, because the same lists are stored in the
  // encoder at the end.
  SageAdjacency adjacency = homogeneous_adjacency(graph.node_count, lists);
  std::vector<GraphSageLayer> layers = encoder.layers;
  // The views point into the local copy, so each weight update lands there. This copy must not be
  // resized until sage_train returns.
  const auto views = graphsage_layer_views(layers);
  const GraphSageConfig& config = encoder.config;
  const SageTrainingSettings settings{.epochs = config.epochs,
                                      .learning_rate = config.learning_rate,
                                      .negative_samples = config.negative_samples,
                                      .seed = config.seed,
                                      .l2_regularization = config.l2_regularization};
  std::vector<float> loss_curve;
  const std::vector<float> embeddings =
      VQ_TRY(sage_train(views, adjacency, features, graph.edges, settings, config.backend, loss_curve));
  // Reached only when training succeeded; an error returns from the statement above. The lists are
  // stored with their self loops, if configured, so a later encode aggregates over what training
  // used.
  encoder.layers = std::move(layers);
  encoder.loss_curve = std::move(loss_curve);
  encoder.neighbor_lists = std::move(lists);
  return sage_rows(embeddings, encoder.output_dim);
}

Result<FeatureRows, NeuralError> graphsage_fit_edges(GraphSageEncoder& encoder, std::uint64_t node_count,
                                                     std::span<const SageEdge> edges,
                                                     std::span<const std::vector<float>> node_features) {
  // graphsage_build_graph repeats this check, but having it here first means a bad edge is
  // reported ahead of a wrong row count.
  VQ_TRY_VOID(graphsage_check_graph(node_count, edges));
  if (node_count != node_features.size()) {
    return std::unexpected(neural_invalid("expected {} rows of features, got {}", node_count, node_features.size()));
  }
  const HomogeneousGraph graph = VQ_TRY(graphsage_build_graph(node_count, edges));
  return graphsage_fit(encoder, graph, node_features);
}

// Embeds rows without being given a graph. No row count is imposed, and no layers or no rows
// simply return a copy of the input.
Result<FeatureRows, NeuralError> graphsage_encode(const GraphSageEncoder& encoder,
                                                  std::span<const std::vector<float>> node_features) {
  const std::vector<float> features = VQ_TRY(sage_flatten_rows(node_features, encoder.input_dim, std::nullopt));
  if (encoder.layers.empty() || node_features.empty()) return FeatureRows(node_features.begin(), node_features.end());
  const std::size_t rows = node_features.size();
  // The row count alone decides: after a fit on 10 nodes, 10 rows are taken as those nodes in the
  // same order and use the fitted lists. For 9 or 11 rows, or before a fit, each row gets an empty
  // list.
  NeighborLists lists = encoder.neighbor_lists && encoder.neighbor_lists->slots() == rows ? *encoder.neighbor_lists
                                                                                         : empty_neighbor_lists(rows);
  return encode_with(encoder, features, rows, homogeneous_adjacency(rows, std::move(lists)));
}

// Uses the lists of the given graph and neither reads nor replaces the fitted ones. Self loops
// follow the encoder's own setting, so the aggregates are formed the same way as in training.
Result<FeatureRows, NeuralError> graphsage_encode_graph(const GraphSageEncoder& encoder, const HomogeneousGraph& graph,
                                                        std::span<const std::vector<float>> node_features) {
  const std::vector<float> features =
      VQ_TRY(sage_flatten_rows(node_features, encoder.input_dim, static_cast<std::size_t>(graph.node_count)));
  if (encoder.layers.empty()) return FeatureRows(node_features.begin(), node_features.end());
  NeighborLists lists = encoder.config.add_self_loop ? graphsage_neighbor_lists(graph.neighbors) : graph.neighbors;
  return encode_with(encoder, features, graph.node_count, homogeneous_adjacency(graph.node_count, std::move(lists)));
}

std::vector<float> graphsage_loss_curve(const GraphSageEncoder& encoder) { return encoder.loss_curve; }
GraphSageConfig graphsage_encoder_config(const GraphSageEncoder& encoder) { return encoder.config; }
GraphSageConfig market_graphsage_config() { return GraphSageConfig{}; }

}  // namespace velquarion
