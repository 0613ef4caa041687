// The HinSAGE encoder (see hinsage.h).
#include "neural/graphsage/hinsage.h"

#include <cmath>

#include <fmt/format.h>

#include "common/pool.h"

namespace velquarion {

// Wraps the relational encoder held in `inner` with a schema of typed nodes and relations.
// hinsage_new checks the schema and builds the encoder, and hinsage_validate_node_types checks
// node types and edges and yields the HinSageGraph that the other functions index without further
// range checks. Fitting and graph encoding first compare that graph with the encoder, then thin
// its neighbour lists, then hand the result to the inner encoder. hinsage_link_embeddings stands
// apart and works on finished embedding rows. Failures travel back as NeuralError values, which
// the VQ_TRY macros pass on to the caller.
std::string edge_type_triple_text(const EdgeTypeTriple& triple) {
  return fmt::format("({}, {}, {})", triple[0], triple[1], triple[2]);
}

// Leaves out neighbor_samples, because the cap is applied to the graph by hinsage_graph_from_edges
// before the inner encoder sees it.
HeteroGraphSageConfig hinsage_inner_config(const HinSageConfig& config) {
  return {.hidden_dims = config.hidden_dims,
          .epochs = config.epochs,
          .learning_rate = config.learning_rate,
          .negative_samples = config.negative_samples,
          .seed = config.seed,
          .l2_regularization = config.l2_regularization,
          .backend = config.backend};
}

// Refuses an unusable schema or configuration before the inner encoder is built, so a returned
// encoder has at least one node type and one relation.
Result<HinSageEncoder, NeuralError> hinsage_new(HinSageConfig config, std::uint64_t input_dim,
                                                std::uint64_t node_type_count,
                                                std::vector<EdgeTypeTriple> edge_type_triples) {
  if (node_type_count == 0) {
    return std::unexpected(neural_invalid("node_type_count must be positive for a HinSAGE encoder"));
  }
  if (edge_type_triples.empty()) {
    return std::unexpected(neural_invalid("edge_type_triples must be non-empty for a HinSAGE encoder"));
  }
  for (std::size_t i = 0; i < edge_type_triples.size(); ++i) {
    const auto& [source, relation, target] = edge_type_triples[i];
    // The relation id has to equal the triple's position, since edge_type_triples is later indexed
    // by relation id. For example (0, 0, 1), (1, 1, 0) passes, while the same two triples swapped
    // fail at i = 0, where the relation is 1.
    if (relation != i) {
      return std::unexpected(neural_invalid("edge_type_triples relation ids must be zero-based and ordered"));
    }
    if (source >= node_type_count || target >= node_type_count) {
      return std::unexpected(neural_invalid("edge_type_triples contain out-of-range node type ids"));
    }
  }
  VQ_TRY_VOID(validate_hidden_dims(config.hidden_dims));
  // An empty list means no cap for the encoder; otherwise entry r is the cap of relation r, so the
  // lengths must agree.
  if (!config.neighbor_samples.empty() && config.neighbor_samples.size() != edge_type_triples.size()) {
    return std::unexpected(neural_invalid("neighbor_samples must be empty or have one entry per relation"));
  }
  HinSageEncoder encoder;
  encoder.inner = VQ_TRY(hetero_graphsage_new(hinsage_inner_config(config), input_dim, edge_type_triples.size()));
  encoder.node_type_count = node_type_count;
  encoder.relation_count = edge_type_triples.size();
  // The moves come last: the inner configuration and both uses of the relation count above read
  // these objects while they still hold their contents.
  encoder.edge_type_triples = std::move(edge_type_triples);
  encoder.config = std::move(config);
  return encoder;
}

// Takes the vectors by value and moves them into the graph once the checks have passed. In the
// returned graph each edge has node ids below node_count and a relation below relation_count, and
// agrees with its triple.
Result<HinSageGraph, NeuralError> hinsage_validate_node_types(std::vector<std::uint64_t> node_types,
                                                              std::uint64_t node_type_count,
                                                              std::uint64_t relation_count,
                                                              std::vector<EdgeTypeTriple> edge_type_triples,
                                                              std::vector<HeteroTypedEdge> edges) {
  if (node_types.empty()) return std::unexpected(neural_invalid("node_types must be non-empty for a HinSAGE graph"));
  if (node_type_count == 0) {
    return std::unexpected(neural_invalid("node_type_count must be positive for a HinSAGE graph"));
  }
  if (relation_count == 0) return std::unexpected(neural_invalid("relation_count must be positive for a hetero model"));
  if (relation_count != edge_type_triples.size()) {
    return std::unexpected(neural_invalid("edge_type_triples length must match relation_count"));
  }
  for (std::uint64_t type : node_types) {
    if (type >= node_type_count) {
      return std::unexpected(neural_invalid("node type id {} exceeds node_type_count {}", type, node_type_count));
    }
  }
  // A relation id is held to its range here and not to its position. The edge comparison below and
  // the later comparison with the encoder's ordered triples tie ids to positions.
  for (const auto& [source, relation, target] : edge_type_triples) {
    if (source >= node_type_count || target >= node_type_count) {
      return std::unexpected(neural_invalid("edge_type_triples contain out-of-range node type ids"));
    }
    if (relation >= relation_count) {
      return std::unexpected(neural_invalid("relation id {} exceeds relation count {}", relation, relation_count));
    }
  }
  // Read before node_types is moved into the result, and used as the bound for the edge end
  // points.
  const std::uint64_t node_count = node_types.size();
  for (const HeteroTypedEdge& edge : edges) {
    // These three range checks must precede the triple comparison, which indexes node_types by
    // both end points and edge_type_triples by the relation.
    if (edge.source >= node_count) {
      return std::unexpected(neural_invalid("node id {} exceeds graph size {}", edge.source, node_count));
    }
    if (edge.target >= node_count) {
      return std::unexpected(neural_invalid("node id {} exceeds graph size {}", edge.target, node_count));
    }
    if (edge.relation >= relation_count) {
      return std::unexpected(neural_invalid("relation id {} exceeds relation count {}", edge.relation, relation_count));
    }
    const EdgeTypeTriple& triple = edge_type_triples[edge.relation];
    // Builds the triple that the edge implies and compares it whole. With node_types {0, 1} and
    // triple (0, 0, 1), an edge from node 0 to node 1 under relation 0 matches; the reverse edge
    // implies (1, 0, 0) and is refused, so direction matters.
    if (triple != EdgeTypeTriple{node_types[edge.source], edge.relation, node_types[edge.target]}) {
      // The triples may be a loaded file's, taken as given: the refusal says which setting refused.
      return std::unexpected(neural_invalid("edge {} does not match relation type triple {} of edge_type_triples",
                                            hetero_edge_text(edge), edge_type_triple_text(triple)));
    }
  }
  return HinSageGraph{.node_types = std::move(node_types),
                      .edge_type_triples = std::move(edge_type_triples),
                      .edges = std::move(edges),
                      .node_count = node_count,
                      .node_type_count = node_type_count,
                      .relation_count = relation_count};
}

// The triples are compared in order as well as by content: a relation id stands for a position, so
// the same triples in another order would give the ids other meanings.
Result<void, NeuralError> hinsage_check_graph_matches_encoder(const HinSageEncoder& encoder, const HinSageGraph& graph) {
  if (graph.node_type_count != encoder.node_type_count) {
    return std::unexpected(neural_invalid("HinSAGE graph node_type_count does not match encoder"));
  }
  if (graph.relation_count != encoder.relation_count) {
    return std::unexpected(neural_invalid("HinSAGE graph relation_count does not match encoder"));
  }
  if (graph.edge_type_triples != encoder.edge_type_triples) {
    return std::unexpected(neural_invalid("HinSAGE graph edge_type_triples do not match encoder"));
  }
  return {};
}

// Builds the full neighbour lists first, cuts each one to its prefix, and builds the graph again
// from the surviving edges. The full build is needed because the cap counts neighbours per node
// and relation, which the flat edge list doesn't show.
Result<HeteroGraph, NeuralError> hinsage_graph_from_edges(const HinSageGraph& graph,
                                                          std::span<const std::uint64_t> neighbor_samples) {
  if (neighbor_samples.empty()) return hetero_graph_from_edges(graph.node_count, graph.relation_count, graph.edges);
  if (neighbor_samples.size() != graph.relation_count) {
    return std::unexpected(neural_invalid("neighbor_samples must be empty or have one entry per relation"));
  }
  const HeteroGraph full = VQ_TRY(hetero_graph_from_edges(graph.node_count, graph.relation_count, graph.edges));
  std::vector<HeteroTypedEdge> kept;
  for (std::uint64_t v = 0; v < graph.node_count; ++v) {
    for (std::uint64_t r = 0; r < graph.relation_count; ++r) {
      // The lists are laid out node by node with the relations side by side, so node 2 under
      // relation 1 of 3 is list 2 * 3 + 1 = 7.
      const auto list = full.neighbor_tensor[v * graph.relation_count + r];
      const std::uint64_t limit = neighbor_samples[r];
      // A cap of 0 keeps the whole list, as does a cap at or above its length. For a list of 5,
      // caps of 0 and 9 keep 5 entries and a cap of 2 keeps 2.
      const std::size_t m = limit == 0 || limit >= list.size() ? list.size() : limit;
      for (std::size_t j = 0; j < m; ++j) kept.push_back({v, list[j], r});
    }
  }
  return hetero_graph_from_edges(graph.node_count, graph.relation_count, kept);
}

// Trains the inner encoder in place. The schema comparison runs first, then the row count, so no
// lists are built for input that is going to be refused.
Result<FeatureRows, NeuralError> hinsage_fit(HinSageEncoder& encoder, const HinSageGraph& graph,
                                             std::span<const std::vector<float>> features) {
  VQ_TRY_VOID(hinsage_check_graph_matches_encoder(encoder, graph));
  if (graph.node_count != features.size()) {
    return std::unexpected(neural_invalid("expected {} rows of features, got {}", graph.node_count, features.size()));
  }
  // The same thinning is applied in hinsage_encode_graph, so training and encoding average over
  // neighbourhoods cut by the same rule.
  const HeteroGraph limited = VQ_TRY(hinsage_graph_from_edges(graph, encoder.config.neighbor_samples));
  return hetero_graphsage_fit(encoder.inner, limited, features);
}

// Takes no graph, so neither the schema comparison nor the neighbour cap applies on this path.
Result<FeatureRows, NeuralError> hinsage_encode(const HinSageEncoder& encoder,
                                                std::span<const std::vector<float>> features) {
  return hetero_graphsage_encode(encoder.inner, features);
}

// Encodes a graph given by the caller. It may differ from the fitted one in nodes and edges but
// must have the same node type count and the same ordered triples.
Result<FeatureRows, NeuralError> hinsage_encode_graph(const HinSageEncoder& encoder, const HinSageGraph& graph,
                                                      std::span<const std::vector<float>> features) {
  VQ_TRY_VOID(hinsage_check_graph_matches_encoder(encoder, graph));
  const HeteroGraph limited = VQ_TRY(hinsage_graph_from_edges(graph, encoder.config.neighbor_samples));
  return hetero_graphsage_encode_graph(encoder.inner, limited, features);
}

Result<FeatureRows, NeuralError> hinsage_link_embeddings(std::span<const std::vector<float>> embeddings,
                                                         std::span<const SageEdge> pairs) {
  if (embeddings.empty() || embeddings.front().empty()) {
    return std::unexpected(neural_invalid("embeddings must be non-empty with positive width"));
  }
  const std::size_t w = embeddings.front().size(), n = embeddings.size();
  // Widths are settled here once, because the pair loop reads w values from both rows without
  // looking at their sizes.
  for (const auto& row : embeddings) {
    if (row.size() != w) return std::unexpected(neural_invalid("embedding rows must have consistent width"));
  }
  // A pair's row depends on that pair and on the shared embeddings, which are just read, so the
  // tasks need no locking. No pairs is valid input, unlike no embeddings.
  return try_parallel_map(pairs.size(), [&](std::size_t p) -> Result<std::vector<float>, NeuralError> {
    VQ_TRY_VOID(check_interrupt());
    const auto [i, j] = pairs[p];
    if (i >= n) return std::unexpected(neural_invalid("node id {} exceeds graph size {}", i, n));
    if (j >= n) return std::unexpected(neural_invalid("node id {} exceeds graph size {}", j, n));
    // Four blocks of width w. With a = {1, 2} and b = {3, 5} the row is {1, 2, 3, 5, 2, 3, 3, 10}.
    // Swapping the pair swaps the first two blocks and leaves the last two as they are.
    std::vector<float> row(4 * w);
    const auto& a = embeddings[i];
    const auto& b = embeddings[j];
    for (std::size_t k = 0; k < w; ++k) {
      row[k] = a[k];
      row[w + k] = b[k];
      row[2 * w + k] = std::fabs(a[k] - b[k]);
      row[3 * w + k] = a[k] * b[k];
    }
    return row;
  });
}

// Hands out a copy, so the caller's curve is unaffected by a later fit.
std::vector<float> hinsage_loss_curve(const HinSageEncoder& encoder) { return encoder.inner.loss_curve; }
HinSageConfig hinsage_encoder_config(const HinSageEncoder& encoder) { return encoder.config; }

}  // namespace velquarion
