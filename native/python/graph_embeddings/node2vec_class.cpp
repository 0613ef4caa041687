// `Node2VecEncoder` (see node2vec_class.h). The walks' sizes are bounded by the model before any
// buffer is sized by the caller's node count.
#include "python/graph_embeddings/node2vec_class.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "neural/node2vec/artifact.h"
#include "python/errors_to_pyerr.h"
#include "python/function.h"
#include "python/gil.h"
#include "python/graph_embeddings/encoder_members.h"
#include "python/graph_embeddings/graph_arguments.h"

namespace velquarion::python {
namespace {

// Binds the generic artifact members to node2vec. The struct holds no state: each static forwards
// to one native function, and the deduced return types pass that function's result through
// unchanged, so error handling stays with the code that uses these operations.
struct Node2VecOps {
  using Encoder = Node2VecEncoder;
  static auto loss_curve(const Encoder& e) { return node2vec_loss_curve(e); }
  static auto to_json(const Encoder& e) { return node2vec_to_artifact_json(e); }
  static auto save(const Encoder& e, const std::string& path) { return save_node2vec_encoder_file(e, path); }
  static auto load(const std::string& path) { return load_node2vec_encoder_file(path); }
};

}  // namespace

// Two getters derive their answer from trained state instead of the configuration: node_count is
// the number of embedding rows, and is_fitted tests the loss curve, not the embeddings. Code that
// fills one of them must therefore fill the other for the two to agree.
const ClassDefinition& Node2VecEncoderClass::definition() {
  using E = Node2VecEncoder;
  using RowsResult = std::expected<FeatureRows, PyErr>;
  // A function-local static is built once, on the first call, and every later call returns the
  // same object, so callers may keep the reference.
  static const ClassDefinition definition = define_class<Node2VecEncoderClass>(
      constructor<"(dim=16, walk_length=16, walks_per_node=8, window_size=5, epochs=3, learning_rate=0.025, "
                  "min_learning_rate=0.0001, negative_samples=5, p=1.0, q=1.0, seed=11723646991005258292, "
                  "l2_regularization=0.0, normalize=True, backend=\"cpu\")">(
          [](std::uint64_t dim, std::uint64_t walk_length, std::uint64_t walks_per_node, std::uint64_t window_size,
             std::uint64_t epochs, float learning_rate, float min_learning_rate, std::uint64_t negative_samples,
             float p, float q, std::uint64_t seed, float l2_regularization, bool normalize,
             std::string backend) -> std::expected<E, PyErr> {
            // This is positional initialization, so the order must follow the fields of
            // Node2VecConfig. Neighbours such as window_size and epochs share a type, and swapping
            // them would still compile.
            Node2VecConfig config{dim,           walk_length, walks_per_node, window_size, epochs,
                                  learning_rate, min_learning_rate, negative_samples, p,  q,
                                  seed,          l2_regularization, normalize};
            return to_py_result(node2vec_new(config, backend));
          }),
      method<"fit", "(node_count, edges, edge_weights=None)">(
          [](E& self, std::uint64_t node_count, std::vector<Node2VecEdge> edges,
             std::optional<std::vector<float>> edge_weights) -> RowsResult {
            // Starts from the settings held by self and its already selected backend. If
            // construction fails, VQ_TRY returns here and self has not been touched.
            E fresh = VQ_TRY(to_py_result(node2vec_new(self.config, self.backend.selected)));
            // The span views the vector owned by this lambda's parameter, which outlives the
            // training call. None becomes nullopt, while an empty list stays a present span of
            // length zero.
            const auto weights = edge_weights ? std::optional<std::span<const float>>(*edge_weights) : std::nullopt;
            // The callback must train the encoder it is handed. Using self inside it would alter
            // the installed encoder before the outcome is known.
            return train_and_install(self, std::move(fresh), [&](E& encoder) {
              return node2vec_fit(encoder, node_count, edges, weights);
            });
          }),
      method<"encode">([](const E& self) -> RowsResult {
        // Only native data is touched while the lock is released; the conversion to a Python error
        // happens after without_gil has returned.
        return to_py_result(without_gil([&] { return node2vec_encode(self); }));
      }),
      encoder_artifact_methods<Node2VecEncoderClass, Node2VecOps>(),
      getter<"output_dim">([](const E& self) { return self.config.dim; }),
      getter<"node_count">([](const E& self) { return static_cast<std::uint64_t>(self.embeddings.size()); }),
      getter<"is_fitted">([](const E& self) { return !self.loss_curve.empty(); }),
      getter<"config_seed">([](const E& self) { return self.config.seed; }),
      getter<"config_epochs">([](const E& self) { return self.config.epochs; }),
      getter<"config_learning_rate">([](const E& self) { return self.config.learning_rate; }),
      getter<"backend">([](const E& self) { return self.backend.selected; }),
      getter<"config_negative_samples">([](const E& self) { return self.config.negative_samples; }),
      getter<"config_p">([](const E& self) { return self.config.p; }),
      getter<"config_q">([](const E& self) { return self.config.q; }));
  return definition;
}

}  // namespace velquarion::python
