// The relational GraphSAGE encoder (see hetero_graphsage.h).
#include "neural/graphsage/hetero_graphsage.h"

#include <fmt/format.h>

#include "accelerator/size_math.h"
#include "common/interrupt.h"
#include "common/memory.h"
#include "common/splitmix64.h"

namespace velquarion {
namespace {

// Runs the shared forward pass over the relational layers and splits the final activations into
// rows. The views borrow the encoder's own weights, so nothing is copied.
Result<FeatureRows, NeuralError> encode_with(const HeteroGraphSageEncoder& encoder, std::span<const float> features,
                                             std::size_t rows, SageAdjacency adjacency) {
  auto& layers = const_cast<std::vector<HeteroGraphSageLayer>&>(encoder.layers);  // read only
  const auto views = hetero_layer_views(layers);
  SageForwardPass pass = VQ_TRY(sage_forward(features, rows, views, adjacency, encoder.config.backend));
  return sage_rows(pass.activations.back(), encoder.output_dim);
}

}  // namespace

// Doubled braces are fmt's escape for a literal brace, so the text shows one on each side.
std::string hetero_edge_text(const HeteroTypedEdge& edge) {
  return fmt::format("HeteroTypedEdge {{ source: {}, target: {}, relation: {} }}", edge.source, edge.target,
                     edge.relation);
}

// The counts are tested before the edges, and within an edge the order is source, target,
// relation, which fixes the error reported when several are wrong. Ids start at zero, so with
// relation_count 3 the relations 0, 1 and 2 are valid. No edges at all is accepted.
Result<void, NeuralError> hetero_check_graph(std::uint64_t node_count, std::uint64_t relation_count,
                                             std::span<const HeteroTypedEdge> edges) {
  if (node_count == 0) return std::unexpected(neural_invalid("node_count must be positive for a heterogeneous graph"));
  if (relation_count == 0) {
    return std::unexpected(neural_invalid("relation_count must be positive for a heterogeneous graph"));
  }
  for (const HeteroTypedEdge& edge : edges) {
    if (edge.source >= node_count) {
      return std::unexpected(neural_invalid("node id {} exceeds graph size {}", edge.source, node_count));
    }
    if (edge.target >= node_count) {
      return std::unexpected(neural_invalid("node id {} exceeds graph size {}", edge.target, node_count));
    }
    if (edge.relation >= relation_count) {
      return std::unexpected(neural_invalid("relation id {} exceeds relation count {}", edge.relation, relation_count));
    }
  }
  return {};
}

// Flattens the node and relation pair into a single slot index, so that the list builder of the
// homogeneous graph can be used unchanged.
Result<HeteroGraph, NeuralError> hetero_graph_from_edges(std::uint64_t node_count, std::uint64_t relation_count,
                                                         std::span<const HeteroTypedEdge> edges) {
  VQ_TRY_VOID(hetero_check_graph(node_count, relation_count, edges));
  // The product can overflow 64 bits, for instance 2^40 nodes times 2^30 relations; slots is then
  // empty and the test below stops before reading it. A product that does fit must still pass the
  // memory check with one entry more.
  const auto slots = checked_count(node_count, relation_count);
  if (!slots || !values_fit_in_memory(static_cast<unsigned __int128>(*slots) + 1, sizeof(std::uint64_t))) {
    return std::unexpected(
        neural_invalid("node_count {} times relation_count {} is too large", node_count, relation_count));
  }
  HeteroGraph graph;
  // The plain multiplication is sound here because checked_count has already accepted the same
  // product.
  graph.neighbor_tensor = neighbor_lists_from(node_count * relation_count, edges.size(), [&](std::size_t e) {
    // With relation_count 3, an edge from node 2 under relation 1 goes to slot 2 × 3 + 1 = 7, and
    // node 2 owns slots 6 to 8. Edge checks keep the relation below relation_count, without which
    // an edge would land among the next node's lists.
    return SageEdge{edges[e].source * relation_count + edges[e].relation, edges[e].target};
  });
  graph.edges.assign(edges.begin(), edges.end());
  graph.node_count = node_count;
  graph.relation_count = relation_count;
  return graph;
}

// Matrix 0 of a view is the self matrix and matrix r + 1 belongs to relation r. The order must be
// kept, as the passes receive bare pointers with nothing to tell the matrices apart. The views
// stay valid only while the layers' vectors are neither resized nor destroyed.
std::vector<SageLayerView> hetero_layer_views(std::span<HeteroGraphSageLayer> layers) {
  std::vector<SageLayerView> views;
  views.reserve(layers.size());
  for (HeteroGraphSageLayer& layer : layers) {
    SageLayerView view;
    view.in = layer.in_dim;
    view.out = layer.out_dim;
    view.bias = layer.bias.data();
    view.matrices.reserve(layer.relation_weights.size() + 1);
    view.matrices.push_back(layer.self_weight.data());
    for (auto& matrix : layer.relation_weights) view.matrices.push_back(matrix.data());
    views.push_back(std::move(view));
  }
  return views;
}

// Checks run from the general to the relational, then the weights are drawn from one seeded
// stream. An interrupt in mid-draw returns at once and drops the partly filled encoder.
Result<HeteroGraphSageEncoder, NeuralError> hetero_graphsage_new(HeteroGraphSageConfig config, std::uint64_t input_dim,
                                                                 std::uint64_t relation_count) {
  if (input_dim == 0) return std::unexpected(neural_invalid("input feature dimension must be positive"));
  if (relation_count == 0) return std::unexpected(neural_invalid("relation_count must be positive for a hetero model"));
  VQ_TRY_VOID(validate_hidden_dims(config.hidden_dims));
  VQ_TRY_VOID(graphsage_check_backend(config.backend));
  // Two matrices, the self matrix and one relation, are the least a layer can have. A failure here
  // is therefore due to the widths alone, and the relation count is judged separately below.
  VQ_TRY_VOID(check_encoder_sizes(input_dim, config.hidden_dims, 2, config.epochs, config.negative_samples));
  // Every layer holds one matrix per relation, each a vector of its own beside its training copies:
  // with small layers the vectors' own bytes are what a large relation count cannot hold, so the
  // count is what is named.
  ByteEstimate bytes;
  std::uint64_t fan_in = input_dim;
  for (std::uint64_t fan_out : config.hidden_dims) {
    // The extra one is the self matrix. With 3 relations and a layer of 8 × 16, this adds 4
    // matrices of 128 × 4 × 4 = 2048 bytes each, plus each one's vector object and heap block.
    bytes.add(static_cast<unsigned __int128>(relation_count) + 1,
              sizeof(std::vector<float>) + kHeapBlockBytes +
                  static_cast<unsigned __int128>(fan_in) * fan_out * kSageTrainingCopies * sizeof(float));
    fan_in = fan_out;
  }
  // Tested once after all layers are added, since the message names the relation count and not a
  // layer.
  if (!bytes.fits()) {
    return std::unexpected(
        neural_invalid("relation_count {} is too large: its weight matrices cannot be held", relation_count));
  }
  HeteroGraphSageEncoder encoder;
  encoder.input_dim = input_dim;
  encoder.relation_count = relation_count;
  encoder.output_dim = config.hidden_dims.empty() ? input_dim : config.hidden_dims.back();
  SplitMix64 stream{config.seed};
  std::uint64_t in = input_dim;
  // Wide layers hold tens of millions of weights drawn in one stream: a second of draws, looked
  // between by time.
  PacedLook look;
  // Captures the stream and in by reference, so successive calls continue the same sequence and
  // each uses the input width of the layer being built. The width must therefore advance only
  // after the layer's matrices are filled.
  auto fill = [&](std::vector<float>& matrix, std::uint64_t size) -> InterruptStatus {
    matrix.resize(size);
    for (float& w : matrix) {
      VQ_TRY_VOID(look());
      w = sage_initial_weight(stream.next(), in);
    }
    return {};
  };
  for (std::uint64_t out : config.hidden_dims) {
    HeteroGraphSageLayer layer;
    layer.in_dim = in;
    layer.out_dim = out;
    layer.relation_weights.resize(relation_count);
    // Relation matrices are drawn in id order and the self matrix after them. This order is part
    // of what a seed means: changing it would give other weights for the same seed.
    for (auto& matrix : layer.relation_weights) VQ_TRY_VOID(fill(matrix, in * out));
    VQ_TRY_VOID(fill(layer.self_weight, in * out));
    layer.bias.assign(out, 0.0f);
    encoder.layers.push_back(std::move(layer));
    in = out;
  }
  // Comes last because the loop above still reads the widths from config.
  encoder.config = std::move(config);
  return encoder;
}

// Follows the same plan as the homogeneous fit: train a copy, then commit. No self loops are added
// here; a node's own features enter through the self matrix.
Result<FeatureRows, NeuralError> hetero_graphsage_fit(HeteroGraphSageEncoder& encoder, const HeteroGraph& graph,
                                                      std::span<const std::vector<float>> features) {
  const std::vector<float> flat =
      VQ_TRY(sage_flatten_rows(features, encoder.input_dim, static_cast<std::size_t>(graph.node_count)));
  // An encoder without layers takes no training, and fitted_neighbors stays as it was.
  if (encoder.layers.empty()) return sage_identity_fit(features, encoder.config.epochs, encoder.loss_curve);
  SageAdjacency adjacency = SageAdjacency::of(graph.node_count, graph.relation_count, graph.neighbor_tensor);
  std::vector<SageEdge> edges(graph.edges.size());
  // The training objective takes plain node pairs, so the relation is dropped. Two edges that
  // differ only in relation become two equal pairs and both count.
  for (std::size_t e = 0; e < edges.size(); ++e) edges[e] = {graph.edges[e].source, graph.edges[e].target};
  std::vector<HeteroGraphSageLayer> layers = encoder.layers;
  // These point at the local copy, which is what sage_train modifies; the encoder's own weights
  // remain intact if it fails.
  const auto views = hetero_layer_views(layers);
  const HeteroGraphSageConfig& config = encoder.config;
  const SageTrainingSettings settings{.epochs = config.epochs,
                                      .learning_rate = config.learning_rate,
                                      .negative_samples = config.negative_samples,
                                      .seed = config.seed,
                                      .l2_regularization = config.l2_regularization};
  std::vector<float> loss_curve;
  const std::vector<float> embeddings =
      VQ_TRY(sage_train(views, adjacency, flat, edges, settings, config.backend, loss_curve));
  // The three assignments follow the last step that can return an error, so weights, loss curve
  // and neighbour lists come from the same fit.
  encoder.layers = std::move(layers);
  encoder.loss_curve = std::move(loss_curve);
  encoder.fitted_neighbors = graph.neighbor_tensor;
  return sage_rows(embeddings, encoder.output_dim);
}

Result<FeatureRows, NeuralError> hetero_graphsage_fit_edges(HeteroGraphSageEncoder& encoder, std::uint64_t node_count,
                                                            std::span<const HeteroTypedEdge> edges,
                                                            std::span<const std::vector<float>> features) {
  // The relation limit is the encoder's own, fixed at construction, so an edge cannot name a
  // relation that has no weight matrix.
  VQ_TRY_VOID(hetero_check_graph(node_count, encoder.relation_count, edges));
  if (node_count != features.size()) {
    return std::unexpected(neural_invalid("expected {} rows of features, got {}", node_count, features.size()));
  }
  const HeteroGraph graph = VQ_TRY(hetero_graph_from_edges(node_count, encoder.relation_count, edges));
  return hetero_graphsage_fit(encoder, graph, features);
}

// Embeds rows with no graph supplied, and accepts any number of them. The fitted lists serve only
// if their slot count matches.
Result<FeatureRows, NeuralError> hetero_graphsage_encode(const HeteroGraphSageEncoder& encoder,
                                                         std::span<const std::vector<float>> features) {
  const std::vector<float> flat = VQ_TRY(sage_flatten_rows(features, encoder.input_dim, std::nullopt));
  if (encoder.layers.empty() || features.empty()) return FeatureRows(features.begin(), features.end());
  const std::size_t rows = features.size();
  const std::size_t relations = encoder.relation_count;
  // After a fit on 10 nodes with 3 relations there are 30 slots, so 10 rows reuse the fitted
  // lists. Eleven rows would need 33, so they get empty lists, one for each row and relation.
  NeighborLists lists = encoder.fitted_neighbors && encoder.fitted_neighbors->slots() == rows * relations
                            ? *encoder.fitted_neighbors
                            : empty_neighbor_lists(rows * relations);
  return encode_with(encoder, flat, rows,
                     SageAdjacency::of(rows, relations, std::move(lists)));
}

// The rows must agree with the graph's node count. Its own lists are used for this call only: the
// encoder is const, so its fitted lists stay in place for later calls.
Result<FeatureRows, NeuralError> hetero_graphsage_encode_graph(const HeteroGraphSageEncoder& encoder,
                                                               const HeteroGraph& graph,
                                                               std::span<const std::vector<float>> features) {
  const std::vector<float> flat =
      VQ_TRY(sage_flatten_rows(features, encoder.input_dim, static_cast<std::size_t>(graph.node_count)));
  if (encoder.layers.empty()) return FeatureRows(features.begin(), features.end());
  return encode_with(
      encoder, flat, graph.node_count,
      SageAdjacency::of(graph.node_count, graph.relation_count, graph.neighbor_tensor));
}

// Returned by value, so the caller's copy is not affected by a later fit.
std::vector<float> hetero_graphsage_loss_curve(const HeteroGraphSageEncoder& encoder) { return encoder.loss_curve; }
HeteroGraphSageConfig hetero_graphsage_encoder_config(const HeteroGraphSageEncoder& encoder) { return encoder.config; }

}  // namespace velquarion
