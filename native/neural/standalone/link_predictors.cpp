// The standalone link predictors (see link_predictors.h).
#include "neural/standalone/link_predictors.h"

#include <limits>

#include "accelerator/dense_operations.h"
#include "accelerator/operations.h"

namespace velquarion {

// Decides where one batch of pairs is scored: the caller's selection is kept only when it is not
// the CPU and the batch is large, otherwise a CPU selection is resolved for pair scoring. With
// rows of width 64, 256 pairs make 16384 units of work and keep the selection, while 255 pairs
// make 16320 and go to the CPU.
Result<BackendSelection, NeuralError> link_scoring_selection(std::span<const std::vector<float>> embeddings,
                                                             std::size_t pair_count, const BackendSelection& selection) {
  // The first row's width stands for the whole table. An empty table gives 0, so the work is 0 and
  // the CPU is chosen.
  const std::uint64_t width = embeddings.empty() ? 0 : embeddings.front().size();
  // The division tests for overflow before the product is formed. With width 128, 2^57 pairs would
  // multiply to 2^64, wrap to 0 and pass for a tiny batch; here they count as large. The width
  // test also keeps the division from dividing by zero.
  const bool large = width != 0 && pair_count > (std::numeric_limits<std::uint64_t>::max() / width)
                         ? true
                         : width * pair_count >= kLinkScoringAcceleratedWork;
  if (selection.selected != "cpu" && large) return selection;
  // A caller that already selected the CPU lands here too, so its selection is replaced by one
  // resolved for pair scoring alone.
  auto cpu = select_backend_for_operation("cpu", AcceleratorOperation::PairScoring);
  if (!cpu) return std::unexpected(neural_invalid("{}", cpu.error().display()));
  return *std::move(cpu);
}

// Shared last step of the four predictors: picks the backend for this many pairs, runs the scorer
// on it and turns its failures into this module's error type.
Result<std::vector<double>, NeuralError> link_pair_scores(std::span<const std::vector<float>> embeddings,
                                                          std::span<const NodePair> pairs,
                                                          const BackendSelection& selection) {
  const BackendSelection chosen = VQ_TRY(link_scoring_selection(embeddings, pairs.size(), selection));
  auto scores = pair_sigmoid_scores(chosen, embeddings, pairs);
  if (!scores) {
    const std::string text = scores.error().display();
    // The scorer's range error is recognised by its wording alone, so this text must match the
    // scorer's message. If the two drift apart, the error still comes back, but with the scorer's
    // own words.
    if (text.find("pair scoring node ids must be within") != std::string::npos) {
      return std::unexpected(neural_invalid("source or target node id exceeds node count"));
    }
    // The text is passed as an argument and not as the format, so braces inside it stay literal.
    return std::unexpected(neural_invalid("{}", text));
  }
  return *std::move(scores);
}

// ---- constructors

Result<StandaloneNode2VecLinkPredictor, NeuralError> standalone_node2vec_link_predictor_new(
    Node2VecConfig config, std::optional<std::string_view> backend) {
  // The backend is resolved once for both scoring and training, before an encoder exists, and the
  // same selection later serves fits and scores.
  auto selection = select_backend_for_operations(backend, kNode2VecLinkOperations);
  if (!selection) return std::unexpected(neural_invalid("{}", selection.error().display()));
  Node2VecEncoder encoder = VQ_TRY(node2vec_new(config, selection->selected));
  // The config and the selection are moved only now, after node2vec_new has read both.
  return StandaloneNode2VecLinkPredictor{std::move(config), std::move(encoder), *std::move(selection)};
}

Result<StandaloneGraphSageLinkPredictor, NeuralError> standalone_graphsage_link_predictor_new(GraphSageConfig config,
                                                                                            std::uint64_t input_dim) {
  // The scoring backend is checked first, so a config that cannot score is refused before any
  // encoder is made.
  VQ_TRY_VOID(check_link_scoring_backend(config.backend));
  GraphSageEncoder encoder = VQ_TRY(graphsage_new(config, input_dim));
  // The initialisers are positional and follow the struct's field order: the empty braces are the
  // edges, which stay empty until a fit.
  return StandaloneGraphSageLinkPredictor{std::move(config), std::move(encoder), {}, input_dim};
}

Result<StandaloneHeteroGraphSageLinkPredictor, NeuralError> standalone_hetero_graphsage_link_predictor_new(
    HeteroGraphSageConfig config, std::uint64_t input_dim, std::uint64_t relation_count) {
  VQ_TRY_VOID(check_link_scoring_backend(config.backend));
  HeteroGraphSageEncoder encoder = VQ_TRY(hetero_graphsage_new(config, input_dim, relation_count));
  return StandaloneHeteroGraphSageLinkPredictor{std::move(config), std::move(encoder), {}, input_dim, relation_count};
}

Result<StandaloneHinSageLinkPredictor, NeuralError> standalone_hinsage_link_predictor_new(
    HinSageConfig config, std::uint64_t input_dim, std::uint64_t node_type_count,
    std::vector<EdgeTypeTriple> edge_type_triples) {
  VQ_TRY_VOID(check_link_scoring_backend(config.backend));
  // The triples go to the encoder before they are moved into the predictor, which needs its own
  // copy to rebuild graphs and encoders.
  HinSageEncoder encoder = VQ_TRY(hinsage_new(config, input_dim, node_type_count, edge_type_triples));
  return StandaloneHinSageLinkPredictor{std::move(config), std::move(encoder), std::move(edge_type_triples),
                                        {}, {}, input_dim, node_type_count};
}

// ---- fits: graph, fresh encoder, training, then the encoder and graph installed together

Result<void, NeuralError> standalone_node2vec_link_predictor_fit(StandaloneNode2VecLinkPredictor& predictor,
                                                                 std::uint64_t node_count,
                                                                 std::span<const Node2VecEdge> edges,
                                                                 std::optional<std::span<const float>> edge_weights) {
  // A new encoder is made from the stored config, so a second fit starts over and does not
  // continue from the rows learned by the first.
  Node2VecEncoder encoder = VQ_TRY(node2vec_new(predictor.encoder_config, predictor.backend.selected));
  // An error returns here, before the assignment below, and leaves the earlier encoder in place.
  VQ_TRY(node2vec_fit(encoder, node_count, edges, edge_weights));
  predictor.encoder = std::move(encoder);
  return {};
}

Result<void, NeuralError> standalone_graphsage_link_predictor_fit(StandaloneGraphSageLinkPredictor& predictor,
                                                                  std::span<const std::vector<float>> node_features,
                                                                  std::span<const SageEdge> edges) {
  // The number of feature rows is the node count of the graph. Building it first lets bad edges
  // fail before an encoder is made.
  const HomogeneousGraph graph = VQ_TRY(graphsage_build_graph(node_features.size(), edges));
  GraphSageEncoder encoder = VQ_TRY(graphsage_new(predictor.encoder_config, predictor.input_dim));
  VQ_TRY(graphsage_fit(encoder, graph, node_features));
  predictor.encoder = std::move(encoder);
  // The edges are copied because the span belongs to the caller, while every later scoring call
  // rebuilds the graph from them.
  predictor.edges.assign(edges.begin(), edges.end());
  return {};
}

Result<void, NeuralError> standalone_hetero_graphsage_link_predictor_fit(
    StandaloneHeteroGraphSageLinkPredictor& predictor, std::span<const std::vector<float>> node_features,
    std::span<const HeteroTypedEdge> edges) {
  // The relation count comes from construction, not from the edges, so the graph and the encoder
  // below agree on it even when some relation has no edge.
  const HeteroGraph graph = VQ_TRY(hetero_graph_from_edges(node_features.size(), predictor.relation_count, edges));
  HeteroGraphSageEncoder encoder =
      VQ_TRY(hetero_graphsage_new(predictor.encoder_config, predictor.input_dim, predictor.relation_count));
  VQ_TRY(hetero_graphsage_fit(encoder, graph, node_features));
  predictor.encoder = std::move(encoder);
  predictor.edges.assign(edges.begin(), edges.end());
  return {};
}

Result<void, NeuralError> standalone_hinsage_link_predictor_fit(StandaloneHinSageLinkPredictor& predictor,
                                                                std::span<const std::vector<float>> node_features,
                                                                std::span<const std::uint64_t> node_types,
                                                                std::span<const HeteroTypedEdge> edges) {
  // The number of edge type triples is passed as the relation count. The spans are copied into
  // temporaries here, and the predictor's own fields stay untouched until training has succeeded.
  const HinSageGraph graph = VQ_TRY(hinsage_validate_node_types(
      {node_types.begin(), node_types.end()}, predictor.node_type_count, predictor.edge_type_triples.size(),
      predictor.edge_type_triples, {edges.begin(), edges.end()}));
  HinSageEncoder encoder = VQ_TRY(hinsage_new(predictor.encoder_config, predictor.input_dim,
                                              predictor.node_type_count, predictor.edge_type_triples));
  VQ_TRY(hinsage_fit(encoder, graph, node_features));
  predictor.encoder = std::move(encoder);
  // Node types and edges are replaced together with the encoder, since scoring rebuilds the graph
  // from both and runs this encoder on it.
  predictor.node_types.assign(node_types.begin(), node_types.end());
  predictor.edges.assign(edges.begin(), edges.end());
  return {};
}

// ---- scores

Result<std::vector<double>, NeuralError> standalone_node2vec_link_predictor_predict_scores(
    const StandaloneNode2VecLinkPredictor& predictor, std::span<const NodePair> pairs) {
  // The rows come from the encoder alone, so this call takes neither features nor edges.
  const FeatureRows embeddings = VQ_TRY(node2vec_encode(predictor.encoder));
  return link_pair_scores(embeddings, pairs, predictor.backend);
}

Result<std::vector<double>, NeuralError> standalone_graphsage_link_predictor_predict_scores(
    const StandaloneGraphSageLinkPredictor& predictor, std::span<const std::vector<float>> node_features,
    std::span<const NodePair> pairs) {
  // The graph joins the fit's edges with the node count of the features given now, so those
  // features must cover the nodes the stored edges name.
  const HomogeneousGraph graph = VQ_TRY(graphsage_build_graph(node_features.size(), predictor.edges));
  const FeatureRows embeddings = VQ_TRY(graphsage_encode_graph(predictor.encoder, graph, node_features));
  return link_pair_scores(embeddings, pairs, predictor.encoder_config.backend);
}

Result<std::vector<double>, NeuralError> standalone_hetero_graphsage_link_predictor_predict_scores(
    const StandaloneHeteroGraphSageLinkPredictor& predictor, std::span<const std::vector<float>> node_features,
    std::span<const NodePair> pairs) {
  // Uses the same builder and relation count as the fit, which gives the encoder a graph of the
  // shape it was trained on.
  const HeteroGraph graph =
      VQ_TRY(hetero_graph_from_edges(node_features.size(), predictor.relation_count, predictor.edges));
  const FeatureRows embeddings = VQ_TRY(hetero_graphsage_encode_graph(predictor.encoder, graph, node_features));
  return link_pair_scores(embeddings, pairs, predictor.encoder_config.backend);
}

Result<std::vector<double>, NeuralError> standalone_hinsage_link_predictor_predict_scores(
    const StandaloneHinSageLinkPredictor& predictor, std::span<const std::vector<float>> node_features,
    std::span<const NodePair> pairs) {
  // Node types and edges both come from the last fit; the caller supplies features only, in the
  // node order of that fit.
  const HinSageGraph graph =
      VQ_TRY(hinsage_validate_node_types(predictor.node_types, predictor.node_type_count,
                                         predictor.edge_type_triples.size(), predictor.edge_type_triples,
                                         predictor.edges));
  const FeatureRows embeddings = VQ_TRY(hinsage_encode_graph(predictor.encoder, graph, node_features));
  return link_pair_scores(embeddings, pairs, predictor.encoder_config.backend);
}

}  // namespace velquarion
