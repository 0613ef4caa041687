// The encoder classes of graphsage_classes.h. The three share one method group (encode,
// loss_curve and the artifact methods) over a table of their model operations; their fits differ
// only in the graph they check first. Graphs are checked before anything is sized by a caller's
// node count, and the row count is compared with it before a graph is built.
#include "python/graph_embeddings/graphsage_classes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/memory.h"
#include "neural/graphsage/artifact.h"
#include "python/errors_to_pyerr.h"
#include "python/function.h"
#include "python/gil.h"
#include "python/graph_embeddings/encoder_members.h"
#include "python/graph_embeddings/encoder_settings.h"
#include "python/graph_embeddings/graph_arguments.h"
#include "python/member_group.h"

namespace velquarion::python {
namespace {

using RowsResult = std::expected<FeatureRows, PyErr>;
using Rows = std::span<const std::vector<float>>;

// Defines three Python encoder classes over the C++ models. A table of static functions for each
// model lets shared templates provide encoding, memory estimates, getters and artifact methods for
// encoders that store their shape in different places. Calls that take a graph check it and
// estimate memory, then do the heavy work with the lock released. Fitting trains a fresh encoder
// made from the stored settings and puts it in place of the old one on success, while encoding
// only reads the encoder. Errors travel as std::expected, and the first one ends the call.
std::expected<void, PyErr> check_row_count(std::uint64_t node_count, std::size_t rows) {
  if (node_count == rows) return {};
  return std::unexpected(
      neural_invalid_argument_to_pyerr(fmt::format("expected {} rows of features, got {}", node_count, rows)));
}

// The model operations each class's shared members call.
struct HomogeneousOps {
  using Encoder = GraphSageEncoder;
  static auto encode(const Encoder& e, Rows rows) { return graphsage_encode(e, rows); }
  static auto loss_curve(const Encoder& e) { return graphsage_loss_curve(e); }
  static auto to_json(const Encoder& e) { return graphsage_to_artifact_json(e); }
  static auto save(const Encoder& e, const std::string& path) { return save_graphsage_encoder_file(e, path); }
  static auto load(const std::string& path) { return load_graphsage_encoder_file(path); }
  // Gives the stored curve by reference, so is_fitted can test it for emptiness without going
  // through the loss_curve operation that serves Python.
  static const std::vector<float>& curve(const Encoder& e) { return e.loss_curve; }
  static std::uint64_t input_dim(const Encoder& e) { return e.input_dim; }
  static std::uint64_t output_dim(const Encoder& e) { return e.output_dim; }
  static std::span<const std::uint64_t> hidden_dims(const Encoder& e) { return e.config.hidden_dims; }
  // The factor check_encoding_fits applies to a layer's aggregated inputs. It is constant here,
  // while in the other two tables it grows with the relation count.
  static std::uint64_t matrices(const Encoder&) { return 2; }
};

// The templates find these functions by name, so the table must offer the same names as
// HomogeneousOps; a missing one fails to compile where a template uses it.
struct HeteroOps {
  using Encoder = HeteroGraphSageEncoder;
  static auto encode(const Encoder& e, Rows rows) { return hetero_graphsage_encode(e, rows); }
  static auto loss_curve(const Encoder& e) { return hetero_graphsage_loss_curve(e); }
  static auto to_json(const Encoder& e) { return hetero_graphsage_to_artifact_json(e); }
  static auto save(const Encoder& e, const std::string& path) { return save_hetero_graphsage_encoder_file(e, path); }
  static auto load(const std::string& path) { return load_hetero_graphsage_encoder_file(path); }
  static const std::vector<float>& curve(const Encoder& e) { return e.loss_curve; }
  static std::uint64_t input_dim(const Encoder& e) { return e.input_dim; }
  static std::uint64_t output_dim(const Encoder& e) { return e.output_dim; }
  static std::span<const std::uint64_t> hidden_dims(const Encoder& e) { return e.config.hidden_dims; }
  // An encoder with 3 relations counts 4 aggregated input blocks for each layer.
  static std::uint64_t matrices(const Encoder& e) { return e.relation_count + 1; }
};

// The encoder wraps an inner one. Shape, layer widths, relation count and loss curve are read from
// `inner`, while encoding and the artifact operations take the outer encoder.
struct HinSageOps {
  using Encoder = HinSageEncoder;
  static auto encode(const Encoder& e, Rows rows) { return hinsage_encode(e, rows); }
  static auto loss_curve(const Encoder& e) { return hinsage_loss_curve(e); }
  static auto to_json(const Encoder& e) { return hinsage_to_artifact_json(e); }
  static auto save(const Encoder& e, const std::string& path) { return save_hinsage_encoder_file(e, path); }
  static auto load(const std::string& path) { return load_hinsage_encoder_file(path); }
  static const std::vector<float>& curve(const Encoder& e) { return e.inner.loss_curve; }
  static std::uint64_t input_dim(const Encoder& e) { return e.inner.input_dim; }
  static std::uint64_t output_dim(const Encoder& e) { return e.inner.output_dim; }
  static std::span<const std::uint64_t> hidden_dims(const Encoder& e) { return e.inner.config.hidden_dims; }
  static std::uint64_t matrices(const Encoder& e) { return e.inner.relation_count + 1; }
};

// What a pass over `rows` nodes holds with its result: the input copy, each layer's aggregated
// inputs, pre-activations and activations, the embedding rows and, at the caller, their lists of
// floats. Refused before the graph is built when it could never be held, naming `argument`.
template <class Ops>
std::expected<void, PyErr> check_encoding_fits(const typename Ops::Encoder& e, std::string_view argument,
                                               std::uint64_t rows) {
  using Wide = unsigned __int128;
  // Width of the current layer's input: the model's input width at first, then the output width of
  // the layer before.
  std::uint64_t in = Ops::input_dim(e);
  ByteEstimate bytes;
  // Widened before multiplying, because the product of two 64-bit counts can exceed 64 bits: 2^40
  // rows of 2^30 values are 2^70 values.
  bytes.add(static_cast<Wide>(rows) * in, sizeof(float));
  // For 10 rows, input width 4, hidden_dims [16] and 2 matrices, the input copy counts 10 × 4 × 4
  // = 160 bytes. The layer adds 10 × 4 × 2 × 4 = 320 for aggregated inputs and 10 × 16 × 2 × 4 =
  // 1280 for pre-activations and activations. `in` may change only after both terms are added,
  // since the first needs the old width.
  for (const std::uint64_t out : Ops::hidden_dims(e)) {
    bytes.add(static_cast<Wide>(rows) * in, static_cast<Wide>(Ops::matrices(e)) * sizeof(float))
        .add(static_cast<Wide>(rows) * out, 2 * sizeof(float));
    in = out;
  }
  const std::uint64_t width = Ops::output_dim(e);
  // The first term is the fixed cost of a row, whatever its width: vector header, heap block,
  // Python container and the pointer to it. The second is the cost of a value, counted once as a
  // C++ float and once as a Python float object, because both forms exist together while the
  // result is converted.
  bytes.add(rows, sizeof(std::vector<float>) + kHeapBlockBytes + python_tuple_bytes(0) + sizeof(void*))
      .add(static_cast<Wide>(rows) * width, sizeof(float) + kPythonFloatBytes);
  if (bytes.fits()) return {};
  // `rows` appears twice in the text, as the value of the named argument and as the first
  // dimension of the embeddings.
  return std::unexpected(neural_invalid_argument_to_pyerr(
      fmt::format("{} {} gives embeddings of {} × {} values whose pass and result need {} bytes, more than memory "
                  "holds",
                  argument, rows, rows, width, bytes.total())));
}

// Builds the encode method for one table. No graph or node count is passed, so the number of
// feature rows drives the estimate and a refusal names node_features. Rows of unequal width get
// past this point and are left to the model operation.
template <class Ops>
constexpr auto encode_method() {
  using E = typename Ops::Encoder;
  return method<"encode", "(node_features)">([](const E& self, FeatureRowsArgument features) -> RowsResult {
    VQ_TRY_VOID(check_encoding_fits<Ops>(self, "node_features", features.rows.size()));
    return to_py_result(without_gil([&] { return Ops::encode(self, features.rows); }));
  });
}

// input_dim, output_dim.
template <class Ops>
constexpr auto shape_getters() {
  using E = typename Ops::Encoder;
  return member_group(getter<"input_dim">([](const E& self) { return Ops::input_dim(self); }),
                      getter<"output_dim">([](const E& self) { return Ops::output_dim(self); }));
}

// No separate flag is kept: an encoder counts as fitted exactly when its loss curve has entries.
// Code that replaces an encoder must therefore carry the curve along with it.
template <class Ops>
constexpr auto is_fitted_getter() {
  using E = typename Ops::Encoder;
  return getter<"is_fitted">([](const E& self) { return !Ops::curve(self).empty(); });
}


}  // namespace

// The definition is a function-local static, so it is built on the first call and later calls
// return the same object. The lambdas registered in it capture nothing and get the encoder as
// `self` on each call.
const ClassDefinition& GraphSageEncoderClass::definition() {
  using E = GraphSageEncoder;
  static const ClassDefinition definition = define_class<GraphSageEncoderClass>(
      constructor<"(input_dim, hidden_dims=None, epochs=20, learning_rate=0.05, negative_samples=4, "
                  "seed=6491827049810084062, add_self_loop=True, l2_regularization=1e-5, backend=None)">(
          [](std::uint64_t input_dim, std::optional<std::vector<std::uint64_t>> hidden_dims, std::uint64_t epochs,
             float learning_rate, std::uint64_t negative_samples, std::uint64_t seed, bool add_self_loop,
             float l2_regularization, std::optional<std::string> backend) -> std::expected<E, PyErr> {
            // The inner braces fill SageArguments by position, so they must follow its member
            // order. add_self_loop is passed apart because only this family has it, and the
            // backend use stays at its default, Encoding.
            GraphSageConfig config = VQ_TRY(graphsage_settings(
                {std::move(hidden_dims), epochs, learning_rate, negative_samples, seed, l2_regularization},
                add_self_loop, backend));
            // Construction runs with the lock held, unlike the fit, which makes its fresh encoder
            // with the lock released.
            return to_py_result(graphsage_new(std::move(config), input_dim));
          }),
      method<"fit", "(node_count, edges, node_features)">(
          [](E& self, std::uint64_t node_count, TupleList<SageEdge> edges, FeatureRowsArgument features) -> RowsResult {
            // The graph check comes before the estimate, so a call that fails both reports the
            // graph error.
            VQ_TRY_VOID(to_py_result(graphsage_check_graph(node_count, edges.items)));
            VQ_TRY_VOID(check_encoding_fits<HomogeneousOps>(self, "node_features", features.rows.size()));
            // Starts from the stored settings and input width, not from the current weights, so a
            // second fit begins anew instead of continuing the first.
            const auto make = [&] { return graphsage_new(self.config, self.input_dim); };
            // Training writes to the `encoder` it is handed, never to `self`, so that a failed run
            // leaves the old encoder in place. The edges and rows are borrowed from this call's
            // parameters.
            return train_and_install(self, make, [&](E& encoder) {
              return graphsage_fit_edges(encoder, node_count, edges.items, features.rows);
            });
          }),
      encode_method<HomogeneousOps>(),
      method<"encode_graph", "(node_count, edges, node_features)">(
          [](const E& self, std::uint64_t node_count, TupleList<SageEdge> edges,
             FeatureRowsArgument features) -> RowsResult {
            VQ_TRY_VOID(to_py_result(graphsage_check_graph(node_count, edges.items)));
            // From here on node_count equals the number of rows, so the estimate below can use it
            // and name it in a refusal. A node_count of 5 with 4 rows stops here with "expected 5
            // rows of features, got 4".
            VQ_TRY_VOID(check_row_count(node_count, features.rows.size()));
            VQ_TRY_VOID(check_encoding_fits<HomogeneousOps>(self, "node_count", node_count));
            // The graph is built with the lock still held; only the encoding pass below releases
            // it.
            const HomogeneousGraph graph = VQ_TRY(to_py_result(graphsage_build_graph(node_count, edges.items)));
            return to_py_result(without_gil([&] { return graphsage_encode_graph(self, graph, features.rows); }));
          }),
      encoder_artifact_methods<GraphSageEncoderClass, HomogeneousOps>(),
      shape_getters<HomogeneousOps>(),
      is_fitted_getter<HomogeneousOps>(),
      getter<"config_seed">([](const E& self) { return self.config.seed; }),
      getter<"config_epochs">([](const E& self) { return self.config.epochs; }),
      getter<"config_learning_rate">([](const E& self) { return self.config.learning_rate; }),
      getter<"config_negative_samples">([](const E& self) { return self.config.negative_samples; }),
      getter<"config_add_self_loop">([](const E& self) { return self.config.add_self_loop; }),
      getter<"config_l2_regularization">([](const E& self) { return self.config.l2_regularization; }),
      getter<"hidden_dims">([](const E& self) { return self.config.hidden_dims; }));
  return definition;
}

// relation_count is fixed at construction and kept on the encoder. The graph checks, graph
// building and refitting below all take it from there, so a caller passes it once and never again
// with a graph.
const ClassDefinition& HeteroGraphSageEncoderClass::definition() {
  using E = HeteroGraphSageEncoder;
  static const ClassDefinition definition = define_class<HeteroGraphSageEncoderClass>(
      constructor<"(input_dim, relation_count, hidden_dims=None, epochs=20, learning_rate=0.05, negative_samples=4, "
                  "seed=944113506060168831, l2_regularization=1e-5, backend=None)">(
          [](std::uint64_t input_dim, std::uint64_t relation_count, std::optional<std::vector<std::uint64_t>> hidden_dims,
             std::uint64_t epochs, float learning_rate, std::uint64_t negative_samples, std::uint64_t seed,
             float l2_regularization, std::optional<std::string> backend) -> std::expected<E, PyErr> {
            HeteroGraphSageConfig config = VQ_TRY(hetero_graphsage_settings(
                {std::move(hidden_dims), epochs, learning_rate, negative_samples, seed, l2_regularization}, backend));
            // relation_count goes in beside the config, not as part of it, so code that recreates
            // the encoder has to hand over both.
            return to_py_result(hetero_graphsage_new(std::move(config), input_dim, relation_count));
          }),
      method<"fit", "(node_count, edges, node_features)">(
          [](E& self, std::uint64_t node_count, TupleList<HeteroTypedEdge> edges,
             FeatureRowsArgument features) -> RowsResult {
            // The check is given the encoder's relation count as well as node_count, because each
            // edge here carries a relation id besides its two ends.
            VQ_TRY_VOID(to_py_result(hetero_check_graph(node_count, self.relation_count, edges.items)));
            VQ_TRY_VOID(check_encoding_fits<HeteroOps>(self, "node_features", features.rows.size()));
            // Takes the relation count from `self` along with the config and the input width, so
            // the replacement keeps the shape of the encoder it replaces.
            const auto make = [&] { return hetero_graphsage_new(self.config, self.input_dim, self.relation_count); };
            return train_and_install(self, make, [&](E& encoder) {
              return hetero_graphsage_fit_edges(encoder, node_count, edges.items, features.rows);
            });
          }),
      encode_method<HeteroOps>(),
      method<"encode_graph", "(node_count, edges, node_features)">(
          [](const E& self, std::uint64_t node_count, TupleList<HeteroTypedEdge> edges,
             FeatureRowsArgument features) -> RowsResult {
            VQ_TRY_VOID(to_py_result(hetero_check_graph(node_count, self.relation_count, edges.items)));
            VQ_TRY_VOID(check_row_count(node_count, features.rows.size()));
            VQ_TRY_VOID(check_encoding_fits<HeteroOps>(self, "node_count", node_count));
            // Uses the encoder's own relation count, not one derived from the edges: for an
            // encoder with 3 relations, a list that uses only relation 0 still gives a graph built
            // for 3.
            const HeteroGraph graph =
                VQ_TRY(to_py_result(hetero_graph_from_edges(node_count, self.relation_count, edges.items)));
            return to_py_result(
                without_gil([&] { return hetero_graphsage_encode_graph(self, graph, features.rows); }));
          }),
      encoder_artifact_methods<HeteroGraphSageEncoderClass, HeteroOps>(),
      getter<"relation_count">([](const E& self) { return self.relation_count; }),
      shape_getters<HeteroOps>(),
      is_fitted_getter<HeteroOps>());
  return definition;
}

namespace {

// Checks node types and edges against the schema the encoder was made with and returns the graph
// in the same step, so no separate build call follows. Both vectors are taken by value and moved
// on; a caller that moves its lists in must not read them afterwards.
std::expected<HinSageGraph, PyErr> hinsage_graph(const HinSageEncoder& self, std::vector<std::uint64_t> node_types,
                                                 std::vector<HeteroTypedEdge> edges) {
  return to_py_result(hinsage_validate_node_types(std::move(node_types), self.node_type_count, self.relation_count,
                                                  self.edge_type_triples, std::move(edges)));
}

}  // namespace

// Differs from the other two classes in that a graph is described by a list of node types, one
// entry for each node, in place of a node count. The node and relation schema is given once, at
// construction, and later graphs are held to it.
const ClassDefinition& HinSageEncoderClass::definition() {
  using E = HinSageEncoder;
  static const ClassDefinition definition = define_class<HinSageEncoderClass>(
      constructor<"(input_dim, node_type_count, edge_type_triples, hidden_dims=None, epochs=20, learning_rate=0.05, "
                  "negative_samples=4, seed=11609406442174222900, l2_regularization=1e-5, neighbor_samples=None, "
                  "backend=None)">(
          [](std::uint64_t input_dim, std::uint64_t node_type_count, TupleList<EdgeTypeTriple> edge_type_triples,
             std::optional<std::vector<std::uint64_t>> hidden_dims, std::uint64_t epochs, float learning_rate,
             std::uint64_t negative_samples, std::uint64_t seed, float l2_regularization,
             std::optional<std::vector<std::uint64_t>> neighbor_samples,
             std::optional<std::string> backend) -> std::expected<E, PyErr> {
            // neighbor_samples travels outside SageArguments because the other families have no
            // such setting.
            HinSageConfig config = VQ_TRY(hinsage_settings(
                {std::move(hidden_dims), epochs, learning_rate, negative_samples, seed, l2_regularization},
                std::move(neighbor_samples), backend));
            return to_py_result(
                hinsage_new(std::move(config), input_dim, node_type_count, std::move(edge_type_triples.items)));
          }),
      method<"fit", "(node_types, edges, node_features)">(
          [](E& self, std::vector<std::uint64_t> node_types, TupleList<HeteroTypedEdge> edges,
             FeatureRowsArgument features) -> RowsResult {
            // Must come before the graph is made: that call moves node_types away and leaves the
            // vector empty, so an estimate taken later would be for 0 rows.
            VQ_TRY_VOID(check_encoding_fits<HinSageOps>(self, "node_types", node_types.size()));
            const HinSageGraph graph = VQ_TRY(hinsage_graph(self, std::move(node_types), std::move(edges.items)));
            // The input width comes from the inner encoder, the rest from the outer one. The
            // triples are passed without a move, since `self` has to stay whole in case training
            // fails.
            const auto make = [&] {
              return hinsage_new(self.config, self.inner.input_dim, self.node_type_count, self.edge_type_triples);
            };
            // The graph is already built, so the training step only borrows it, whereas the other
            // two fits hand over the raw edges.
            return train_and_install(self, make,
                                     [&](E& encoder) { return hinsage_fit(encoder, graph, features.rows); });
          }),
      encode_method<HinSageOps>(),
      method<"encode_graph", "(node_types, edges, node_features)">(
          [](const E& self, std::vector<std::uint64_t> node_types, TupleList<HeteroTypedEdge> edges,
             FeatureRowsArgument features) -> RowsResult {
            // As in fit, the size is read while node_types still holds its entries.
            VQ_TRY_VOID(check_encoding_fits<HinSageOps>(self, "node_types", node_types.size()));
            const HinSageGraph graph = VQ_TRY(hinsage_graph(self, std::move(node_types), std::move(edges.items)));
            return to_py_result(without_gil([&] { return hinsage_encode_graph(self, graph, features.rows); }));
          }),
      method<"link_embeddings", "(embeddings, pairs)">(
          [](const E&, FeatureRowsArgument embeddings, TupleList<SageEdge> pairs) -> RowsResult {
            // Nothing is read from the encoder, whose parameter has no name: the result depends on
            // the given embeddings and pairs alone, so an encoder that was never fitted gives the
            // same answer.
            return to_py_result(without_gil([&] { return hinsage_link_embeddings(embeddings.rows, pairs.items); }));
          }),
      encoder_artifact_methods<HinSageEncoderClass, HinSageOps>(),
      getter<"node_type_count">([](const E& self) { return self.node_type_count; }),
      getter<"relation_count">([](const E& self) { return self.relation_count; }),
      shape_getters<HinSageOps>(),
      getter<"edge_type_triples">([](const E& self) { return triple_tuples(self.edge_type_triples); }),
      getter<"neighbor_samples">([](const E& self) { return self.config.neighbor_samples; }),
      is_fitted_getter<HinSageOps>());
  return definition;
}

}  // namespace velquarion::python
