// The walks of a node2vec fit: edge weights checked or defaulted, the walk graph (weighted
// out-edge lists in edge order and undirected neighbour lists), Vose alias tables, and the
// second-order walks biased by p and q. Each walk owns a SplitMix64 stream seeded from the
// configuration's seed and its walk index alone, so the walks never depend on the schedule.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/splitmix64.h"
#include "neural/node2vec/config.h"

namespace velquarion {

using Node2VecEdge = std::pair<std::uint64_t, std::uint64_t>;

// Out-edges of weight 0 are in neither structure; node v's out-edges are entries offsets[v] ..
// offsets[v + 1] of targets and weights, its neighbours (either direction, distinct, ascending)
// entries neighbor_offsets[v] .. neighbor_offsets[v + 1] of neighbors.
struct WalkGraph {
  std::uint64_t node_count = 0;
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint64_t> targets;
  std::vector<float> weights;
  std::vector<std::uint64_t> neighbor_offsets;
  std::vector<std::uint64_t> neighbors;

  std::uint64_t out_degree(std::uint64_t v) const { return offsets[v + 1] - offsets[v]; }
  bool are_neighbors(std::uint64_t a, std::uint64_t b) const;
};

struct AliasTable {
  std::vector<float> prob;
  std::vector<std::uint64_t> alias;
};

// Walk i at nodes[i × stride] .. + lengths[i]; Id is 32-bit below 2^32 nodes.
template <class Id>
struct Node2VecWalks {
  std::uint64_t stride = 0;
  std::vector<Id> nodes;
  std::vector<std::uint64_t> lengths;
};

// (output converted to the nearest float) × 2^-64, in [0, 1].
inline float splitmix_unit(std::uint64_t output) { return static_cast<float>(output) * 0x1p-64f; }

Result<std::vector<float>, NeuralError> node2vec_edge_weights(std::size_t edge_count,
                                                              std::optional<std::span<const float>> weights);
// The endpoint check of build_walk_graph alone, allocating nothing.
Result<void, NeuralError> node2vec_check_endpoints(std::uint64_t node_count, std::span<const Node2VecEdge> edges);
Result<WalkGraph, NeuralError> build_walk_graph(std::uint64_t node_count, std::span<const Node2VecEdge> edges,
                                                std::span<const float> weights);
// Refuses edge weights whose biased transition weights, their per-node sums or the alias table's
// scaled values could overflow the 32-bit range.
Result<void, NeuralError> node2vec_check_walk_bias(const WalkGraph& graph, const Node2VecConfig& config);

Result<AliasTable, NeuralError> build_alias_table(std::span<const float> weights);
// Two generator outputs: the bucket, then the acceptance draw.
std::uint64_t sample_alias(const AliasTable& table, SplitMix64& generator);

void node2vec_transition_weights(const WalkGraph& graph, std::uint64_t current, std::optional<std::uint64_t> previous,
                                 float p, float q, std::vector<float>& out);

std::vector<std::uint64_t> node2vec_random_walk(std::uint64_t walk_index, const WalkGraph& graph,
                                                const Node2VecConfig& config);
// node_count × walks_per_node walks in walk-index order, walk i starting at i mod node_count. When the
// call is interrupted some walks are left unwalked, and the caller's next check_interrupt() fails.
template <class Id>
Node2VecWalks<Id> node2vec_generate_walks(const WalkGraph& graph, const Node2VecConfig& config);

extern template Node2VecWalks<std::uint32_t> node2vec_generate_walks(const WalkGraph&, const Node2VecConfig&);
extern template Node2VecWalks<std::uint64_t> node2vec_generate_walks(const WalkGraph&, const Node2VecConfig&);

}  // namespace velquarion
