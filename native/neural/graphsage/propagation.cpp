// The passes of the mean-aggregation layers and the edge objective (see propagation.h).
#include "neural/graphsage/propagation.h"

#include <cmath>
#include <limits>

#include "accelerator/dense_operations.h"
#include "accelerator/operations.h"
#include "accelerator/size_math.h"
#include "accelerator/tensor_operations.h"
#include "common/memory.h"
#include "common/pool.h"
#include "common/splitmix64.h"

namespace velquarion {
namespace {

// Runs forward passes, gradients and Adam updates for layers that join a node's own row with the
// mean of its neighbours' rows per relation. sage_train drives the rest: in each epoch
// sage_forward fills a pass with activations and caches, the edge loss gives a gradient on the
// last activations, sage_gradients walks the layers backwards over those caches, and SageAdam
// changes the weights through the layer views. Neighbour lists are indexed by slot v * relations +
// r throughout, and matrix 0 of a layer belongs to the node itself, matrix r + 1 to relation r.
// Large work may go to an accelerator backend, while small work stays in the CPU loops. The
// incoming lists must exist before gradients are taken.
constexpr std::size_t kNodesPerTask = 64;

NeuralError from_accelerator(const AcceleratorError& error) {
  return NeuralError(NeuralError::Kind::InvalidArgument, error.message());
}

// Once a multiplication overflows the total stays empty, so a later factor, even 0, doesn't bring
// a value back.
std::optional<std::uint64_t> product(std::initializer_list<std::uint64_t> factors) {
  std::optional<std::uint64_t> total = 1;
  for (std::uint64_t f : factors) {
    if (total) total = checked_mul(*total, f);
  }
  return total;
}

// Whether `work` (nothing when it overflowed) stays on the CPU for this selection.
bool stays_on_cpu(const BackendSelection& selection, std::optional<std::uint64_t> work) {
  // Work that overflowed counts as large and goes to the backend; work exactly at the minimum does
  // too.
  return selection.selected == "cpu" || (work && *work < kSageBackendMinimumWork);
}

float inverse_length(std::size_t length) { return 1.0f / static_cast<float>(length); }

// The block matrix of the backend path: R·n rows, relation-major (row r·n + v holds list (v, r),
// column r·n + u), one 1/length per entry. Nothing when 32-bit offsets and ids cannot hold it.
struct BlockCsr {
  std::vector<std::uint32_t> indptr;
  std::vector<std::uint32_t> indices;
  std::vector<float> weights;
};

// Turns the lists into one sparse matrix whose product with the stacked input gives the relation
// means. With n = 3 and 2 relations, node 1 under relation 1 with neighbours {0, 2} becomes row 1
// * 3 + 1 = 4 with columns 3 and 5, both weighted 0.5. An empty return sends the callers to their
// CPU loops, so it isn't an error.
std::optional<BlockCsr> block_csr(const SageAdjacency& adjacency) {
  const std::size_t n = adjacency.node_count, relations = adjacency.relation_count;
  const auto rows = checked_mul(n, relations);
  constexpr std::uint64_t kLimit = std::numeric_limits<std::uint32_t>::max();
  // Column ids stay below the row count and offsets don't exceed the entry count, so bounding
  // these two makes the 32-bit casts below lossless.
  if (!rows || *rows >= kLimit || adjacency.lists.ids.size() >= kLimit) return std::nullopt;
  BlockCsr csr;
  csr.indptr.reserve(*rows + 1);
  csr.indptr.push_back(0);
  csr.indices.reserve(adjacency.lists.ids.size());
  csr.weights.reserve(adjacency.lists.ids.size());
  for (std::size_t r = 0; r < relations; ++r) {
    for (std::size_t v = 0; v < n; ++v) {
      // The source lists run node by node while the matrix rows run relation by relation, so the
      // slot is computed instead of walked in order.
      const auto list = adjacency.lists[v * relations + r];
      const float scale = list.empty() ? 0.0f : inverse_length(list.size());
      for (std::uint64_t u : list) {
        csr.indices.push_back(static_cast<std::uint32_t>(r * n + u));
        csr.weights.push_back(scale);
      }
      // Pushed for empty lists too: the repeated offset makes an empty row, which yields a zero
      // mean.
      csr.indptr.push_back(static_cast<std::uint32_t>(csr.indices.size()));
    }
  }
  return csr;
}

// `copies` stacked copies of `rows`.
std::vector<float> stacked(std::span<const float> rows, std::size_t copies) {
  std::vector<float> out;
  out.reserve(rows.size() * copies);
  for (std::size_t c = 0; c < copies; ++c) out.insert(out.end(), rows.begin(), rows.end());
  return out;
}

// Copies the input rows into `concatenated` (row width (R + 1)·in) and fills the relation means.
Result<void, NeuralError> aggregate(std::span<const float> h, std::size_t in, const SageAdjacency& adjacency,
                                    const BackendSelection& selection, std::vector<float>& concatenated) {
  const std::size_t n = adjacency.node_count, relations = adjacency.relation_count;
  const std::size_t width = (relations + 1) * in;
  concatenated.assign(n * width, 0.0f);
  // Block 0 of a row is the node's own input. Chunks cover separate nodes and so write separate
  // rows.
  parallel_for_chunks(n, kNodesPerTask, [&](std::size_t begin, std::size_t end) {
    for (std::size_t v = begin; v < end; ++v) std::copy_n(h.data() + v * in, in, concatenated.data() + v * width);
  });
  std::optional<BlockCsr> csr;
  // The matrix is built just for the backend path. If it can't be held in 32 bits, csr stays empty
  // and the CPU loop below takes over.
  if (!stays_on_cpu(selection, product({n, relations, in}))) csr = block_csr(adjacency);
  if (!csr) {
    parallel_for_chunks(n, kNodesPerTask, [&](std::size_t begin, std::size_t end) {
      for (std::size_t v = begin; v < end; ++v) {
        for (std::size_t r = 0; r < relations; ++r) {
          const auto list = adjacency.lists[v * relations + r];
          // Nothing to average: the block keeps the zeros from the assign above, and a division by
          // a zero length is avoided.
          if (list.empty()) continue;
          const float scale = inverse_length(list.size());
          // Relation r follows the node's own block. With in = 2 and 2 relations a row is 6 wide,
          // and relation 1 fills columns 4 and 5.
          float* dst = concatenated.data() + v * width + (r + 1) * in;
          for (std::uint64_t u : list) {
            const float* src = h.data() + u * in;
            for (std::size_t k = 0; k < in; ++k) dst[k] += src[k] * scale;
          }
        }
      }
    });
    return {};
  }
  // The matrix is block diagonal with a column range for each relation, so it needs one copy of
  // the input per relation.
  const std::vector<float> values = stacked(h, relations);
  auto result = csr_diffusion(selection, csr->indptr, csr->indices, csr->weights, in, values);
  if (!result) return std::unexpected(from_accelerator(result.error()));
  for (std::size_t r = 0; r < relations; ++r) {
    for (std::size_t v = 0; v < n; ++v) {
      // Moves the means from relation-major rows back to the node-major layout that the dense
      // layer expects.
      std::copy_n(result->data() + (r * n + v) * in, in, concatenated.data() + v * width + (r + 1) * in);
    }
  }
  return {};
}

// Two equal forms, chosen by sign so that exp gets an argument of at most 0 and can't overflow. At
// s = -100 the first form would compute exp(100), which is infinite in a float, and return 0,
// whereas the second keeps a tiny positive value.
float sigmoid(float s) {
  if (s >= 0.0f) return 1.0f / (1.0f + std::exp(-s));
  const float e = std::exp(s);
  return e / (1.0f + e);
}

float dot(const float* a, const float* b, std::size_t width) {
  float sum = 0.0f;
  for (std::size_t f = 0; f < width; ++f) sum += a[f] * b[f];
  return sum;
}

// Bounds for the logarithms of the loss. The lower one keeps log away from 0 and limits a single
// term to 23 * ln 2, about 15.9. The gradients use the unclamped sigmoid.
constexpr float kLowerClamp = 0x1p-23f;
constexpr float kUpperClamp = 1.0f - 0x1p-23f;
// Limits the random tries per negative, so a source linked to nearly all nodes can't hold up
// training; after that sage_train searches for a free id directly.
constexpr int kRejectionDraws = 32;

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  const auto p = checked_mul(a, b);
  return p ? *p : std::numeric_limits<std::uint64_t>::max();
}

}  // namespace

// One offset more than there are slots, all zero, so each slot spans an empty range.
NeighborLists empty_neighbor_lists(std::size_t slots) {
  NeighborLists lists;
  lists.offsets.assign(slots + 1, 0);
  return lists;
}

// Treats the slot index as the node id, so the lists must have one slot per node. They must also
// be sorted, because the insertion point comes from a binary search, and the result stays sorted.
NeighborLists neighbor_lists_with_self_loops(const NeighborLists& lists) {
  NeighborLists out;
  out.offsets.reserve(lists.offsets.size());
  out.ids.reserve(lists.ids.size() + lists.slots());
  for (std::size_t v = 0; v < lists.slots(); ++v) {
    const auto list = lists[v];
    const auto at = std::lower_bound(list.begin(), list.end(), v);
    out.ids.insert(out.ids.end(), list.begin(), at);
    out.ids.push_back(v);
    // Skips an entry equal to v so that the loop appears once. For v = 2, {1, 4} becomes {1, 2,
    // 4}, and {1, 2, 4} stays as it is.
    out.ids.insert(out.ids.end(), at == list.end() || *at != v ? at : at + 1, list.end());
    out.offsets.push_back(out.ids.size());
  }
  return out;
}

// Inverts the lists by a counting sort: for each node, the slots whose lists contain it. For two
// nodes, one relation and lists {1} and {0, 1}, the offsets become {0, 1, 3} and the slots {1, 0,
// 1}.
void SageAdjacency::with_incoming() {
  // A second call does nothing, so the lists must not change once this has run.
  if (!incoming_offsets.empty()) return;
  incoming_offsets.assign(node_count + 1, 0);
  // Counting at u + 1 lets the running sum below turn the counts into start offsets in place.
  for (std::uint64_t u : lists.ids) ++incoming_offsets[u + 1];
  for (std::size_t u = 0; u < node_count; ++u) incoming_offsets[u + 1] += incoming_offsets[u];
  incoming_slots.resize(lists.ids.size());
  std::vector<std::uint64_t> cursor(incoming_offsets.begin(), incoming_offsets.end() - 1);
  // Slots are visited in ascending order, so each node's incoming slots come out ascending. The
  // gather in sage_gradients needs that to meet the slots of one source node side by side.
  for (std::size_t slot = 0; slot < lists.slots(); ++slot) {
    for (std::uint64_t u : lists[slot]) incoming_slots[cursor[u]++] = slot;
  }
}

// Returns one activation more than there are layers, with the input at index 0 and the embeddings
// at the back. caches[l] holds what sage_gradients needs from layer l: the joined input and the
// values before the nonlinearity.
Result<SageForwardPass, NeuralError> sage_forward(std::span<const float> input, std::size_t node_count,
                                                  std::span<const SageLayerView> layers,
                                                  const SageAdjacency& adjacency, const BackendSelection& selection) {
  SageForwardPass pass;
  pass.rows = node_count;
  if (node_count == 0) {
    // One empty activation lets callers read activations.back() without a special case for an
    // empty graph.
    pass.activations.emplace_back();
    return pass;
  }
  if (!layers.empty() && layers.front().matrices.size() != adjacency.relation_count + 1) {
    return std::unexpected(neural_invalid("relation count must match hetero neighbor tensor"));
  }
  VQ_ASSERT(adjacency.node_count == node_count, "adjacency of {} nodes for {} rows", adjacency.node_count, node_count);
  pass.activations.emplace_back(input.begin(), input.end());
  pass.caches.reserve(layers.size());
  for (const SageLayerView& layer : layers) {
    // Refers into pass.activations. The push_back at the end of the loop may move the elements, so
    // h must not be used after it.
    const std::vector<float>& h = pass.activations.back();
    VQ_ASSERT(h.size() == node_count * layer.in, "layer input of {} values for {} rows of {}", h.size(), node_count,
              layer.in);
    // A layer over millions of nodes takes seconds: a look for a stop before and after its means.
    VQ_TRY_VOID(check_interrupt());
    SageLayerCache cache;
    VQ_TRY_VOID(aggregate(h, layer.in, adjacency, selection, cache.concatenated));
    VQ_TRY_VOID(check_interrupt());
    const std::size_t width = layer.matrices.size() * layer.in;
    std::vector<float> weights;
    weights.reserve(width * layer.out);
    // Stacks the matrices in block order into a single matrix of width by out, so one dense
    // product replaces a product per relation.
    for (const float* matrix : layer.matrices) weights.insert(weights.end(), matrix, matrix + layer.in * layer.out);
    const auto work = product({node_count, layer.matrices.size(), layer.in, layer.out});
    BackendSelection dense_selection = selection;
    // Small products are switched to the CPU on their own measure, which includes the output
    // width. The means and the product of one layer can therefore run in different places.
    if (selection.selected != "cpu" && work && *work < kSageBackendMinimumWork) {
      auto cpu = select_backend_for_operation(std::string_view("cpu"), AcceleratorOperation::Dense);
      if (!cpu) return std::unexpected(from_accelerator(cpu.error()));
      dense_selection = *std::move(cpu);
    }
    auto dense = dense_layer_flat(dense_selection, cache.concatenated, width, weights,
                                  std::span<const float>(layer.bias, layer.out));
    if (!dense) return std::unexpected(from_accelerator(dense.error()));
    cache.pre_activation = *std::move(dense);
    // A copy, because the cached values must keep their signs: the backward pass reads from them
    // which outputs were cut to zero.
    std::vector<float> z = cache.pre_activation;
    // The last layer stays linear, so embeddings may be negative. It is recognised by address,
    // which works because the loop variable is a reference into the span.
    if (&layer != &layers.back()) {
      parallel_for_chunks(z.size(), 4096, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) z[i] = z[i] > 0.0f ? z[i] : 0.0f;
      });
    }
    pass.caches.push_back(std::move(cache));
    pass.activations.push_back(std::move(z));
  }
  return pass;
}

// Takes the gradient on the embeddings and fills all_grads[l] for each layer, last to first. The
// weights are read and not changed, so the caller must apply the update after this returns. The
// pass must come from the same layers and adjacency.
Result<void, NeuralError> sage_gradients(std::span<const SageLayerView> layers, const SageForwardPass& pass,
                                         const SageAdjacency& adjacency, std::vector<float> output_grad,
                                         const BackendSelection& selection, std::vector<SageLayerGradient>& all_grads) {
  const std::size_t n = pass.rows, relations = adjacency.relation_count;
  // The CPU gather reads the incoming lists, so with_incoming must have run first.
  VQ_ASSERT(adjacency.incoming_offsets.size() == n + 1, "backward step without incoming lists");
  std::vector<float> upstream = std::move(output_grad);
  all_grads.resize(layers.size());
  for (std::size_t l = layers.size(); l-- > 0;) {
    VQ_TRY_VOID(check_interrupt());
    const SageLayerView& layer = layers[l];
    const SageLayerCache& cache = pass.caches[l];
    const std::size_t in = layer.in, out = layer.out, matrices = layer.matrices.size();
    const std::size_t width = matrices * in;
    const float* c = cache.concatenated.data();
    const float* p = cache.pre_activation.data();
    const float* u_grad = upstream.data();
    const bool linear = l + 1 == layers.size();
    // Mirrors the forward rule: hidden outputs pass a gradient where the value was above 0, and
    // the last layer passes it everywhere.
    auto active = [&](std::size_t v, std::size_t o) { return linear || p[v * out + o] > 0.0f; };

    // Weight gradients: one task per (matrix, input) row, each entry summed over nodes in order.
    std::vector<float>& grads = all_grads[l].matrices;
    grads.assign(matrices * in * out, 0.0f);
    parallel_for(matrices * in, [&](std::size_t task) {
      // A stopped task leaves its row unfinished. The check at the end of the layer is there to
      // return the error before the sums are used.
      if (!check_interrupt()) return;
      const std::size_t m = task / in, i = task % in;
      // A task owns one row of the gradient, so tasks don't write to the same entries. With in =
      // 3, task 4 is input 1 of matrix 1.
      float* g_row = grads.data() + (m * in + i) * out;
      for (std::size_t v = 0; v < n; ++v) {
        // An empty list left zeros in this block, so the node adds nothing to this matrix.
        if (m > 0 && adjacency.lists[v * relations + (m - 1)].empty()) continue;
        const float x = c[v * width + m * in + i];
        for (std::size_t o = 0; o < out; ++o) {
          if (active(v, o)) g_row[o] += x * u_grad[v * out + o];
        }
      }
    });
    std::vector<float>& bias_grad = all_grads[l].bias;
    bias_grad.assign(out, 0.0f);
    for (std::size_t v = 0; v < n; ++v) {
      for (std::size_t o = 0; o < out; ++o) {
        if (active(v, o)) bias_grad[o] += u_grad[v * out + o];
      }
    }

    // The input gradient, from the weights before the update; nothing consumes the first layer's.
    std::vector<float> down;
    if (l > 0) {
      down.assign(n * in, 0.0f);
      std::optional<BlockCsr> csr;
      if (!stays_on_cpu(selection, product({n, relations, in}))) csr = block_csr(adjacency);
      const float* self_w = layer.matrices[0];
      if (!csr) {
        // Each node gathers what the sequential scatter would send it, in that scatter's order:
        // by source node, then output, the node's own part, then relation. A node of wide layers is
        // seconds of strided reads, so its outputs are looked between by time.
        parallel_for_chunks(n, kNodesPerTask, [&](std::size_t begin, std::size_t end) {
          PacedLook look;
          for (std::size_t u = begin; u < end; ++u) {
            float* d = down.data() + u * in;
            const std::uint64_t* entry = adjacency.incoming_slots.data() + adjacency.incoming_offsets[u];
            const std::uint64_t* entries_end = adjacency.incoming_slots.data() + adjacency.incoming_offsets[u + 1];
            bool own_done = false;
            while (entry != entries_end || !own_done) {
              // Dividing a slot by the relation count gives the node that owns the list. When the
              // entries run out, n serves as a source beyond all nodes, so the node's own part
              // still gets its turn.
              const std::size_t next_source = entry != entries_end ? *entry / relations : n;
              // Merges the node's own part into the ascending sources. For u = 2, 2 relations and
              // incoming slots 1, 4 and 7, the order is source 0, then source 2 with the own part
              // first, then source 3.
              const bool own = !own_done && u <= next_source;
              const std::size_t v = own ? u : next_source;
              own_done = own_done || own;
              const std::uint64_t* group_end = entry;
              while (group_end != entries_end && *group_end / relations == v) ++group_end;
              for (std::size_t o = 0; o < out; ++o) {
                if (!look()) return;
                if (!active(v, o)) continue;
                const float g = u_grad[v * out + o];
                if (own) {
                  for (std::size_t i = 0; i < in; ++i) d[i] += self_w[i * out + o] * g;
                }
                for (const std::uint64_t* e = entry; e != group_end; ++e) {
                  // The mean was taken over the source node's list, so its length gives the
                  // factor, not the number of incoming entries.
                  const float scale = inverse_length(adjacency.lists[*e].size());
                  const float* w = layer.matrices[*e % relations + 1];
                  for (std::size_t i = 0; i < in; ++i) d[i] += (w[i * out + o] * g) * scale;
                }
              }
              // When the own part came before the next source, the group was empty and entry stays
              // where it was.
              entry = group_end;
            }
          }
        });
      } else {
        // Gradient on the relation means, in the relation-major order of the matrix rows. Row r *
        // n + v is written by the task that holds v, so chunks don't collide.
        std::vector<float> aggregate_grad(relations * n * in, 0.0f);
        parallel_for_chunks(n, kNodesPerTask, [&](std::size_t begin, std::size_t end) {
          PacedLook look;
          for (std::size_t v = begin; v < end; ++v) {
            for (std::size_t o = 0; o < out; ++o) {
              if (!look()) return;
              if (!active(v, o)) continue;
              const float g = u_grad[v * out + o];
              // The node's own part bypasses the matrix and goes straight into the input gradient.
              for (std::size_t i = 0; i < in; ++i) down[v * in + i] += self_w[i * out + o] * g;
              for (std::size_t r = 0; r < relations; ++r) {
                if (adjacency.lists[v * relations + r].empty()) continue;
                const float* w = layer.matrices[r + 1];
                float* da = aggregate_grad.data() + (r * n + v) * in;
                for (std::size_t i = 0; i < in; ++i) da[i] += w[i * out + o] * g;
              }
            }
          }
        });
        // The chunks above may have returned early, so a stop is looked for before their sums
        // reach the backend.
        VQ_TRY_VOID(check_interrupt());
        std::vector<float> x(n * in);
        // The layer input is recovered from block 0 of the cached rows, to give the backward call
        // the same values as the forward one.
        for (std::size_t v = 0; v < n; ++v) std::copy_n(c + v * width, in, x.data() + v * in);
        const std::vector<float> values = stacked(x, relations);
        auto back =
            csr_diffusion_backward(selection, csr->indptr, csr->indices, csr->weights, in, values, aggregate_grad);
        if (!back) return std::unexpected(from_accelerator(back.error()));
        const std::vector<float>& value_grad = back->first;
        parallel_for_chunks(n, kNodesPerTask, [&](std::size_t begin, std::size_t end) {
          for (std::size_t v = begin; v < end; ++v) {
            for (std::size_t i = 0; i < in; ++i) {
              // The forward pass fed one copy of the input per relation, so the input's gradient
              // is the sum over the copies.
              float sum = value_grad[v * in + i];
              for (std::size_t r = 1; r < relations; ++r) sum += value_grad[(r * n + v) * in + i];
              down[v * in + i] += sum;
            }
          }
        });
      }
    }

    VQ_TRY_VOID(check_interrupt());
    // The input gradient of layer l is the output gradient of layer l - 1. After the first layer
    // it is empty and the loop ends.
    upstream = std::move(down);
  }
  return {};
}

// Sizes both moments from the layers and starts them at zero. The state is addressed by position,
// so later steps must pass layers of the same shapes in the same order.
SageAdam::SageAdam(std::span<const SageLayerView> layers) {
  first_.resize(layers.size());
  for (std::size_t l = 0; l < layers.size(); ++l) {
    first_[l].matrices.assign(layers[l].matrices.size() * layers[l].in * layers[l].out, 0.0f);
    first_[l].bias.assign(layers[l].out, 0.0f);
  }
  second_ = first_;
}

void SageAdam::step(std::span<const SageLayerView> layers, std::span<const SageLayerGradient> grads,
                    float learning_rate, float l2) {
  constexpr float kBeta1 = 0.9f, kBeta2 = 0.999f, kEpsilon = 1e-8f;
  // The powers advance once per step and before the corrections are taken; at their starting value
  // the corrections would be 0 and would be divided by. At step 1 the corrections are 0.1 and
  // 0.001, which cancel the (1 - beta) factors, so a weight without decay moves by about
  // learning_rate against the sign of its gradient.
  beta1_power_ *= kBeta1;
  beta2_power_ *= kBeta2;
  const float first_correction = 1.0f - beta1_power_, second_correction = 1.0f - beta2_power_;
  auto update = [&](float* w, const float* g, float* m, float* v, std::size_t count, float decay) {
    parallel_for_chunks(count, 4096, [&](std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) {
        // The decay enters the gradient and so passes through both moments, instead of shrinking
        // the weight separately.
        const float gk = g[k] + decay * w[k];
        m[k] = kBeta1 * m[k] + (1.0f - kBeta1) * gk;
        v[k] = kBeta2 * v[k] + (1.0f - kBeta2) * gk * gk;
        w[k] -= learning_rate * (m[k] / first_correction) / (std::sqrt(v[k] / second_correction) + kEpsilon);
      }
    });
  };
  for (std::size_t l = 0; l < layers.size(); ++l) {
    const SageLayerView& layer = layers[l];
    const std::size_t size = layer.in * layer.out;
    for (std::size_t i = 0; i < layer.matrices.size(); ++i) {
      update(layer.matrices[i], grads[l].matrices.data() + i * size, first_[l].matrices.data() + i * size,
             second_[l].matrices.data() + i * size, size, l2);
    }
    // Biases get a decay of 0, so the l2 setting acts on the matrices alone.
    update(layer.bias, grads[l].bias.data(), first_[l].bias.data(), second_[l].bias.data(), layer.out, 0.0f);
  }
}

// double(draw), double(n) are integers <= 2^64, fmod of them is their exact remainder, and double(n) == n to 2^53.
std::uint64_t sage_negative_candidate(std::uint64_t draw, std::uint64_t n) {
  // The draw is rounded to a double first, and that is part of the result: 2^53 + 1 becomes 2^53,
  // whose remainder by 3 is 2, while the integer itself would give 0.
  const double x = static_cast<double>(draw);
  // Draws near the top round up to 2^64, which a 64-bit cast can't hold, so they take the 128-bit
  // path below.
  if (n <= (std::uint64_t{1} << 53) && x < 0x1p64) return static_cast<std::uint64_t>(x) % n;
  using Wide = unsigned __int128;
  return static_cast<std::uint64_t>(static_cast<Wide>(x) % static_cast<Wide>(static_cast<double>(n)));
}

// Trains full-batch, with one weight update per epoch, and changes the weights through the layer
// views. Returns the embeddings of the final weights, and puts one loss per epoch into loss_curve.
Result<std::vector<float>, NeuralError> sage_train(std::span<const SageLayerView> layers, SageAdjacency& adjacency,
                                                   std::span<const float> features, std::span<const SageEdge> edges,
                                                   const SageTrainingSettings& settings,
                                                   const BackendSelection& selection, std::vector<float>& loss_curve) {
  const std::size_t n = adjacency.node_count;
  loss_curve.clear();
  // With fewer than two nodes there is nothing to contrast, so the negatives are turned off.
  const std::uint64_t k = n < 2 ? 0 : settings.negative_samples;
  const std::uint64_t e_count = edges.size();
  const std::uint64_t k_plus_one = k == std::numeric_limits<std::uint64_t>::max() ? k : k + 1;
  // Averages the gradient over the scored pairs: 10 edges with 4 negatives give 1 / 50 = 0.02.
  // Without edges this is 1 / 0, but then no pair is scored and it isn't used.
  const float scale = 1.0f / static_cast<float>(saturating_mul(e_count, k_plus_one));
  // The distinct targets of each source's edges (not the training lists: no self loops added).
  const NeighborLists targets = neighbor_lists_from(n, e_count, [&](std::size_t e) { return edges[e]; });
  if (e_count > 0) adjacency.with_incoming();
  // One stream for the whole fit, consumed in edge order. Changing the order of the edges or the
  // number of draws changes the negatives that follow.
  SplitMix64 negatives{settings.seed};
  // The curve grows as the epochs run: epochs set the time of a fit, never what it reserves.
  std::vector<float> grad;
  std::vector<SageLayerGradient> weight_grads;
  SageAdam adam(layers);
  for (std::uint64_t epoch = 0; epoch < settings.epochs; ++epoch) {
    VQ_TRY_VOID(check_interrupt());
    SageForwardPass pass = VQ_TRY(sage_forward(features, n, layers, adjacency, selection));
    const std::vector<float>& z = pass.activations.back();
    const std::size_t w = layers.back().out;
    // Rebuilt each epoch, since the previous epoch's buffer was moved into sage_gradients.
    grad.assign(n * w, 0.0f);
    float loss = 0.0f;
    // Adds the gradient of a score, the dot product of two rows, times c: either row receives the
    // other one. If a and b are the same node, both additions land on its row, as the derivative
    // of a squared length requires.
    auto pull = [&](std::uint64_t a, std::uint64_t b, float c) {
      float* ga = grad.data() + a * w;
      float* gb = grad.data() + b * w;
      const float* za = z.data() + a * w;
      const float* zb = z.data() + b * w;
      for (std::size_t f = 0; f < w; ++f) {
        ga[f] += zb[f] * c;
        gb[f] += za[f] * c;
      }
    };
    // An edge is as long as the embeddings are wide, and its negatives as many as asked: by time.
    PacedLook look;
    for (std::size_t e = 0; e < e_count; ++e) {
      VQ_TRY_VOID(look());
      const auto [u, v] = edges[e];
      const float sigma = sigmoid(dot(z.data() + u * w, z.data() + v * w, w));
      // The derivative of -log(sigma) by the score is sigma - 1. With sigma = 0.8 and scale = 0.02
      // the factor is -0.004, which draws the two rows together in the descent step.
      pull(u, v, (sigma - 1.0f) * scale);
      // The loss is a plain sum over pairs, while the gradient carries the scale.
      loss = loss - std::log(std::min(std::max(sigma, kLowerClamp), kUpperClamp));
      const auto set = targets[u];
      // A source linked to all nodes has no negative to draw, so its edge contributes just the
      // positive term.
      if (k == 0 || set.size() >= n) continue;
      for (std::uint64_t j = 0; j < k; ++j) {
        std::uint64_t candidate = 0;
        bool found = false;
        for (int draw = 0; draw < kRejectionDraws && !found; ++draw) {
          candidate = sage_negative_candidate(negatives.next(), n);
          found = set.empty() || !std::binary_search(set.begin(), set.end(), candidate);
        }
        if (!found) {
          // Finds the smallest id that isn't a target, relying on the set being sorted and
          // distinct: for {0, 1, 3} the walk stops at 2.
          candidate = 0;
          while (candidate < set.size() && set[candidate] == candidate) ++candidate;
          if (candidate >= n) break;
        }
        const float sigma_neg = sigmoid(dot(z.data() + u * w, z.data() + candidate * w, w));
        // The derivative of -log(1 - sigma) is sigma itself, so this factor is positive and pushes
        // the rows apart.
        pull(u, candidate, sigma_neg * scale);
        loss = loss - std::log(std::max(1.0f - sigma_neg, kLowerClamp));
      }
    }
    // Measured before this epoch's update. Without edges the curve holds zeros and the weights
    // stay as they were.
    loss_curve.push_back(loss);
    if (e_count > 0) {
      VQ_TRY_VOID(check_interrupt());
      VQ_TRY_VOID(sage_gradients(layers, pass, adjacency, std::move(grad), selection, weight_grads));
      adam.step(layers, weight_grads, settings.learning_rate, settings.l2_regularization);
      grad = {};
    }
  }
  // Another pass is needed because the last update came after the last forward pass. With 0 epochs
  // it encodes with the starting weights.
  SageForwardPass final_pass = VQ_TRY(sage_forward(features, n, layers, adjacency, selection));
  std::vector<float> embeddings = std::move(final_pass.activations.back());
  for (float x : embeddings) {
    if (!std::isfinite(x)) return std::unexpected(neural_invalid("GraphSAGE training produced non-finite embeddings"));
  }
  return embeddings;
}

// Maps a 64-bit draw evenly onto the range from -0.1 / sqrt(in) to 0.1 / sqrt(in). For in = 4 and
// a draw of 3 * 2^62, u is 0.75, t goes to 0.5, then 0.25, then 0.025.
float sage_initial_weight(std::uint64_t draw, std::uint64_t in) {
  const float u = static_cast<float>(draw) * 0x1p-64f;
  float t = u + u;
  t = t + (-1.0f);
  t = t * (1.0f / std::sqrt(static_cast<float>(in)));
  t = t * 0.1f;
  return t;
}

// Learns nothing: the result is a copy of the input rows, with a zero loss for each epoch asked
// for.
Result<std::vector<std::vector<float>>, NeuralError> sage_identity_fit(std::span<const std::vector<float>> rows,
                                                                       std::uint64_t epochs,
                                                                       std::vector<float>& loss_curve) {
  // The zero curve is this fit's result and is written at once: one that could never be held is
  // refused before it is made.
  if (!values_fit_in_memory(epochs, sizeof(float))) {
    return std::unexpected(neural_invalid("epochs {} gives a loss curve of {} bytes, more than memory holds", epochs,
                                          static_cast<unsigned __int128>(epochs) * sizeof(float)));
  }
  loss_curve.assign(epochs, 0.0f);
  return std::vector<std::vector<float>>(rows.begin(), rows.end());
}

// Joins the rows into one row-major buffer. The row count is checked when the caller gives one,
// and the widths are checked before the parallel copy, which would otherwise write over
// neighbouring rows or past the end.
Result<std::vector<float>, NeuralError> sage_flatten_rows(std::span<const std::vector<float>> rows,
                                                          std::size_t width,
                                                          std::optional<std::size_t> expected_rows) {
  if (expected_rows && *expected_rows != rows.size()) {
    return std::unexpected(neural_invalid("expected {} rows of features, got {}", *expected_rows, rows.size()));
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].size() != width) {
      return std::unexpected(neural_invalid("row {} has width {}, expected {}", r, rows[r].size(), width));
    }
  }
  std::vector<float> flat(rows.size() * width);
  parallel_for_chunks(rows.size(), 1024, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) std::copy(rows[r].begin(), rows[r].end(), flat.begin() + r * width);
  });
  return flat;
}

// The reverse of sage_flatten_rows. A width of 0 gives no rows instead of a division by zero, and
// values beyond the last whole row are left out.
std::vector<std::vector<float>> sage_rows(std::span<const float> flat, std::size_t width) {
  const std::size_t rows = width == 0 ? 0 : flat.size() / width;
  std::vector<std::vector<float>> out(rows);
  parallel_for_chunks(rows, 1024, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) out[r].assign(flat.begin() + r * width, flat.begin() + (r + 1) * width);
  });
  return out;
}

}  // namespace velquarion
