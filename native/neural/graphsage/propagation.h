// The mean-aggregation layers shared by the GraphSAGE-family encoders: neighbour lists in one
// flat form, the forward pass and the backward step over a stack of layers, and the unsupervised
// edge objective that trains them. The homogeneous encoder is the case of one relation: its
// `neigh_weight` is the one relation matrix. Small layers run on the CPU whatever the selection;
// every sum has a fixed order, so CPU results do not depend on the thread count. The hidden layers
// are rectified and the last is linear: the edge objective needs embeddings whose dot products can
// fall below zero, or every random pair scores at least σ(0) and the loss cannot leave chance.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "accelerator/backend.h"
#include "common/errors.h"
#include "neural/neural_invalid.h"

namespace velquarion {

using SageEdge = std::pair<std::uint64_t, std::uint64_t>;

// `slots` lists of node ids, list s at ids[offsets[s] .. offsets[s + 1]). A relational graph
// keeps list (v, r) at slot v·R + r.
struct NeighborLists {
  std::vector<std::uint64_t> offsets{0};
  std::vector<std::uint64_t> ids;

  std::size_t slots() const { return offsets.size() - 1; }
  std::span<const std::uint64_t> operator[](std::size_t slot) const {
    return {ids.data() + offsets[slot], ids.data() + offsets[slot + 1]};
  }
  friend bool operator==(const NeighborLists&, const NeighborLists&) = default;
};

// `slots` empty lists.
NeighborLists empty_neighbor_lists(std::size_t slots);

// The lists of slot key(e) for every edge e, each sorted ascending without repeats; `keys` gives
// (slot, id) per edge, all slots below `slots`.
template <class Key>
NeighborLists neighbor_lists_from(std::size_t slots, std::size_t edge_count, Key&& key);

// Each node's own id added to its list when absent (one relation).
NeighborLists neighbor_lists_with_self_loops(const NeighborLists& lists);

// One layer as the passes see it: in × out matrices, the node's own first, then one per relation.
struct SageLayerView {
  std::size_t in = 0;
  std::size_t out = 0;
  std::vector<float*> matrices;
  float* bias = nullptr;
};

// What the gradient needs of one layer.
struct SageLayerCache {
  std::vector<float> pre_activation;  // rows × out
  std::vector<float> concatenated;    // rows × (R + 1)·in: the input row, then each relation's mean
};

struct SageForwardPass {
  std::size_t rows = 0;
  std::vector<std::vector<float>> activations;  // row-major; entry 0 the input, the last the embeddings
  std::vector<SageLayerCache> caches;
};

// The graph a pass runs over: n nodes, R lists per node. The transposed entries are needed by the
// backward step only and built by `with_incoming`.
struct SageAdjacency {
  std::size_t node_count = 0;
  std::size_t relation_count = 1;
  NeighborLists lists;
  // For each node u, the (source v, relation r) whose list holds u, by v then r.
  std::vector<std::uint64_t> incoming_offsets;
  std::vector<std::uint64_t> incoming_slots;  // v·R + r

  static SageAdjacency of(std::size_t node_count, std::size_t relation_count, NeighborLists lists) {
    SageAdjacency adjacency;
    adjacency.node_count = node_count;
    adjacency.relation_count = relation_count;
    adjacency.lists = std::move(lists);
    return adjacency;
  }
  void with_incoming();
};

// The work a step hands to the backend only from this many units; overflow counts as large.
inline constexpr std::uint64_t kSageBackendMinimumWork = 16384;

Result<SageForwardPass, NeuralError> sage_forward(std::span<const float> input, std::size_t node_count,
                                                  std::span<const SageLayerView> layers,
                                                  const SageAdjacency& adjacency, const BackendSelection& selection);

// The gradient of each layer's matrices (in `matrices` order, in × out each) and bias.
struct SageLayerGradient {
  std::vector<float> matrices;
  std::vector<float> bias;
};

// The weight gradients of every layer, from the last to the first, for `output_grad`, the gradient
// of the last activation; the weights are not changed. `grads` is resized to the layers and its
// buffers reused. Needs `adjacency.with_incoming()`.
Result<void, NeuralError> sage_gradients(std::span<const SageLayerView> layers, const SageForwardPass& pass,
                                         const SageAdjacency& adjacency, std::vector<float> output_grad,
                                         const BackendSelection& selection, std::vector<SageLayerGradient>& grads);

// Adam over the weights of one fit: the step of each weight is set by its own gradient history,
// so one learning rate suits every graph size and the loss scale. The L2 decay joins the matrix
// gradients, not the biases'. The moments start at zero with the fit.
class SageAdam {
 public:
  explicit SageAdam(std::span<const SageLayerView> layers);
  void step(std::span<const SageLayerView> layers, std::span<const SageLayerGradient> grads, float learning_rate,
            float l2);

 private:
  std::vector<SageLayerGradient> first_, second_;
  float beta1_power_ = 1.0f, beta2_power_ = 1.0f;
};

struct SageTrainingSettings {
  std::uint64_t epochs = 0;
  float learning_rate = 0.0f;
  std::uint64_t negative_samples = 0;
  std::uint64_t seed = 0;
  float l2_regularization = 0.0f;
};

// Full-batch training on the edge objective, then the final forward pass: the embeddings
// (rows × output width) and one loss per epoch. A failure leaves the layers partly updated; the
// encoders train copies.
Result<std::vector<float>, NeuralError> sage_train(std::span<const SageLayerView> layers, SageAdjacency& adjacency,
                                                   std::span<const float> features, std::span<const SageEdge> edges,
                                                   const SageTrainingSettings& settings,
                                                   const BackendSelection& selection, std::vector<float>& loss_curve);

// The negative node of one SplitMix64 output among `n` >= 1 nodes: the remainder of both as doubles.
std::uint64_t sage_negative_candidate(std::uint64_t draw, std::uint64_t n);

// The initial weight of one SplitMix64 output for a layer of input width `in`.
float sage_initial_weight(std::uint64_t draw, std::uint64_t in);

// Feature rows as one row-major buffer after the checks every encoder makes: the count ("expected
// {} rows of features, got {}", only when `expected_rows` is given) and the widths.
Result<std::vector<float>, NeuralError> sage_flatten_rows(std::span<const std::vector<float>> rows,
                                                          std::size_t width,
                                                          std::optional<std::size_t> expected_rows);
std::vector<std::vector<float>> sage_rows(std::span<const float> flat, std::size_t width);

// The fit of an encoder without layers: its features unchanged and a zero loss curve of `epochs`
// entries (refused when that curve could never be held).
Result<std::vector<std::vector<float>>, NeuralError> sage_identity_fit(std::span<const std::vector<float>> rows,
                                                                       std::uint64_t epochs,
                                                                       std::vector<float>& loss_curve);

// ---- template definitions

template <class Key>
NeighborLists neighbor_lists_from(std::size_t slots, std::size_t edge_count, Key&& key) {
  NeighborLists lists;
  lists.offsets.assign(slots + 1, 0);
  for (std::size_t e = 0; e < edge_count; ++e) ++lists.offsets[key(e).first + 1];
  for (std::size_t s = 0; s < slots; ++s) lists.offsets[s + 1] += lists.offsets[s];
  lists.ids.resize(edge_count);
  std::vector<std::uint64_t> cursor(lists.offsets.begin(), lists.offsets.end() - 1);
  for (std::size_t e = 0; e < edge_count; ++e) {
    const auto [slot, id] = key(e);
    lists.ids[cursor[slot]++] = id;
  }
  std::uint64_t write = 0;
  for (std::size_t s = 0; s < slots; ++s) {
    auto first = lists.ids.begin() + static_cast<std::ptrdiff_t>(lists.offsets[s]);
    auto last = lists.ids.begin() + static_cast<std::ptrdiff_t>(lists.offsets[s + 1]);
    std::sort(first, last);
    auto end = std::unique(first, last);
    lists.offsets[s] = write;
    for (auto it = first; it != end; ++it) lists.ids[write++] = *it;
  }
  lists.offsets[slots] = write;
  lists.ids.resize(write);
  lists.ids.shrink_to_fit();
  return lists;
}

}  // namespace velquarion
