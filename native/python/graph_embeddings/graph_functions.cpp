// The graph module functions: directional features of a directed weighted graph, the check of a
// directed metapath against an edge-type schema and the materialisation of source-target pair
// nodes. Each converts its arguments into owned values, releases the lock for the one operation
// and builds plain lists and tuples afterwards.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "neural/graph_features/directional.h"
#include "python/errors_to_pyerr.h"
#include "python/function.h"
#include "python/gil.h"
#include "python/graph_embeddings/graph_arguments.h"

namespace velquarion::python {
namespace {

using TextTuple = std::tuple<std::string, std::string, std::string>;

// Wraps three graph operations as Python module functions, with helpers that move text triples
// between the tuple form used at the Python boundary and the form the operations take. A call owns
// its arguments, runs the operation with the lock released, turns a failure into a Python error
// and moves the results out. The lambdas given to without_gil capture locals by reference, which
// holds because the operation ends before those locals do; they must not touch Python objects.
std::vector<TextTriple> text_triples(std::vector<TextTuple> tuples) {
  std::vector<TextTriple> triples;
  triples.reserve(tuples.size());
  for (auto& [a, b, c] : tuples) triples.push_back(TextTriple{std::move(a), std::move(b), std::move(c)});
  return triples;
}

// The way back from text_triples. The list comes in by value and its strings are moved, so a
// caller that passes a temporary or a moved list copies no text.
std::vector<TextTuple> text_tuples(std::vector<TextTriple> triples) {
  std::vector<TextTuple> tuples;
  tuples.reserve(triples.size());
  for (auto& t : triples) tuples.emplace_back(std::move(t[0]), std::move(t[1]), std::move(t[2]));
  return tuples;
}

// Keeps an absent list apart from an empty one: None gives nullopt, [] gives a span of length 0.
// The span borrows the vector inside the optional, so that optional must outlive it.
template <class T>
std::optional<std::span<const T>> optional_span(const std::optional<std::vector<T>>& values) {
  return values ? std::optional<std::span<const T>>(*values) : std::nullopt;
}

}  // namespace

VQ_MODULE_FUNCTION(
    graph_compute_directional_features,
    "(node_count, edges, embeddings, edge_weights=None, edge_timestamps=None, feature_prefix=\"graph\", "
    "requested_features=None, backend=None)",
    [](std::uint64_t node_count, std::vector<std::pair<std::uint64_t, std::uint64_t>> edges,
       FeatureRowsArgument embeddings, std::optional<std::vector<float>> edge_weights,
       std::optional<std::vector<float>> edge_timestamps, std::string feature_prefix,
       std::optional<std::vector<std::string>> requested_features, std::optional<std::string> backend)
        -> std::expected<std::tuple<std::vector<std::vector<float>>, std::vector<std::string>>, PyErr> {
      // Unlike the weights and timestamps, which stay optional all the way to the operation, None
      // and [] become the same empty request here.
      const std::vector<std::string> requested = requested_features ? std::move(*requested_features)
                                                                    : std::vector<std::string>{};
      DirectionalFeatures features = VQ_TRY(to_py_result(without_gil([&] {
        // The spans and the string_view point into this function's parameters and locals, which
        // stay alive until the operation has returned its own result.
        return graph_directional_features(
            node_count, edges, embeddings.rows, optional_span(edge_weights), optional_span(edge_timestamps),
            feature_prefix, std::span<const std::string>(requested),
            backend ? std::optional<std::string_view>(*backend) : std::nullopt);
      })));
      return std::tuple{std::move(features.rows), std::move(features.names)};
    });

VQ_MODULE_FUNCTION(graph_validate_directed_metapath, "(steps, edge_types)",
                   [](std::vector<std::string> steps, std::vector<TextTuple> edge_types) -> std::expected<void, PyErr> {
                     // Regrouped while the lock is still held. edge_types is moved from at this
                     // point, so only schema may be read below.
                     const std::vector<TextTriple> schema = text_triples(std::move(edge_types));
                     return to_py_result(without_gil([&] { return directed_metapath_validate(steps, schema); }));
                   });

VQ_MODULE_FUNCTION(
    graph_materialize_source_target_pair_nodes,
    "(edges, source_to_pair_relation=\"source_to_pair\", pair_to_target_relation=\"pair_to_target\", "
    "pair_node_prefix=\"od_pair\", include_original_edges=True)",
    [](std::vector<TextTuple> edges, std::string source_to_pair_relation, std::string pair_to_target_relation,
       std::string pair_node_prefix, bool include_original_edges)
        -> std::expected<std::tuple<std::vector<TextTuple>, std::vector<std::string>>, PyErr> {
      // The edges are moved into input, which the operation then reads by reference; edges must
      // not be used after this line.
      const std::vector<TextTriple> input = text_triples(std::move(edges));
      PairNodes nodes = VQ_TRY(to_py_result(without_gil([&] {
        return pair_nodes_materialize(input, source_to_pair_relation, pair_to_target_relation, pair_node_prefix,
                                      include_original_edges);
      })));
      // Edges need regrouping into tuples, while the pair node ids already have the returned form.
      // Each move takes a different member of nodes, so their order does not matter.
      return std::tuple{text_tuples(std::move(nodes.edges)), std::move(nodes.pair_node_ids)};
    });

}  // namespace velquarion::python
