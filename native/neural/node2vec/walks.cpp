// The node2vec walks (see walks.h).
#include "neural/node2vec/walks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <variant>

#include "common/pool.h"

namespace velquarion {
namespace {

// Turns a weighted edge list into flat adjacency arrays and draws biased random walks from them.
// build_walk_graph stores the out-edges by source beside a sorted, undirected neighbour list,
// which the bias rule searches. Each step picks an edge by modulus, or weighs the out-edges and
// draws from an alias table built for that step. A walk's random stream depends only on its index
// and the seed, so threads and chunk sizes do not change its nodes. Weights are expected to have
// passed node2vec_edge_weights before the graph is built, and node2vec_check_walk_bias before
// walks are drawn.
constexpr std::uint64_t kWalkStateMix = 0xc0ffee77d15a5eedULL;
constexpr std::size_t kWalkChunk = 256;
constexpr std::size_t kWalksAbreast = 8;

template <class... Args>
NeuralError invalid(fmt::format_string<Args...> format, Args&&... args) {
  return NeuralError::make(NeuralError::Kind::InvalidArgument, format, std::forward<Args>(args)...);
}

// isfinite rejects NaN and infinity. Zero is usable here; build_walk_graph later drops such edges.
bool usable_weight(float w) { return std::isfinite(w) && w >= 0.0f; }

// Buffers reused by every step of the walks one task runs.
struct AliasScratch {
  AliasTable table;
  // Each weight times the count over the total, so the average is 1. The two stacks hold the
  // bucket indices below 1 and those at or above it.
  std::vector<float> scaled;
  std::vector<std::uint64_t> small, large;
};

// Vose's construction over weights whose 32-bit sum `total` is positive.
void fill_alias(std::span<const float> weights, float total, AliasScratch& scratch) {
  // Example: weights {1, 3} with total 4 scale to {0.5, 1.5}. Bucket 0 gets prob 0.5 and alias 1;
  // bucket 1 drops to 1.0 and stays unpaired with prob 1. Index 0 is then drawn with chance 1/2 *
  // 1/2 = 1/4, and index 1 with 3/4.
  const std::size_t n = weights.size();
  AliasTable& table = scratch.table;
  std::vector<float>& scaled = scratch.scaled;
  std::vector<std::uint64_t>& small = scratch.small;
  std::vector<std::uint64_t>& large = scratch.large;
  table.prob.assign(n, 0.0f);
  table.alias.resize(n);
  scaled.resize(n);
  small.clear();
  large.clear();
  const float count = static_cast<float>(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Multiplying first makes weight times count the largest intermediate value, which is the
    // product node2vec_check_walk_bias tests for overflow.
    scaled[i] = (weights[i] * count) / total;
    // An unpaired bucket keeps itself as alias, so either outcome of the acceptance draw returns
    // it.
    table.alias[i] = i;
    (scaled[i] < 1.0f ? small : large).push_back(i);
  }
  while (!small.empty() && !large.empty()) {
    const std::uint64_t s = small.back();
    small.pop_back();
    const std::uint64_t l = large.back();
    large.pop_back();
    table.prob[s] = scaled[s];
    table.alias[s] = l;
    // The large bucket gave 1 - scaled[s] of its mass to fill bucket s. What remains decides which
    // stack it returns to.
    scaled[l] = (scaled[l] + scaled[s]) - 1.0f;
    (scaled[l] < 1.0f ? small : large).push_back(l);
  }
  // Whatever stayed unpaired is always accepted.
  for (std::uint64_t i : small) table.prob[i] = 1.0f;
  // In exact arithmetic the leftovers all equal 1, but rounding can strand an index on either
  // stack, so both are drained.
  for (std::uint64_t i : large) table.prob[i] = 1.0f;
}

// Takes one more value from the generator besides the caller's bucket_draw. The table must not be
// empty, as its size is the modulus. The strict comparison keeps a bucket of probability 0 from
// accepting itself even when u is 0.
std::uint64_t draw_alias(const AliasTable& table, std::uint64_t bucket_draw, SplitMix64& generator) {
  const std::uint64_t bucket = bucket_draw % table.prob.size();
  const float u = splitmix_unit(generator.next());
  return table.prob[bucket] > u ? bucket : table.alias[bucket];
}

// 1 for a node whose out-edges all carry the same weight. Unbiased, such a step's alias table
// accepts every bucket (all its scaled weights are equal, so none is paired), so the step is
// z mod out-degree with the acceptance draw taken and unused: no table is built.
std::vector<std::uint8_t> even_weight_nodes(const WalkGraph& graph) {
  // Bytes rather than std::vector<bool>, whose packed bits would make neighbouring chunks write to
  // the same word.
  std::vector<std::uint8_t> even(graph.node_count);
  parallel_for_chunks(graph.node_count, 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t v = begin; v < end; ++v) {
      const auto first = graph.weights.begin() + static_cast<std::ptrdiff_t>(graph.offsets[v]);
      const auto last = graph.weights.begin() + static_cast<std::ptrdiff_t>(graph.offsets[v + 1]);
      // A node without out-edges counts as even: all_of over an empty range is true and never
      // dereferences first. step() ends the walk there before reading the flag.
      even[v] = std::all_of(first, last, [&](float w) { return w == *first; });
    }
  });
  return even;
}

// One walk written into `out` (room for walk_length nodes), a step at a time.
template <class Id>
class Walker {
 public:
  // Resets all state, so one walker can serve walk after walk. It keeps only pointers and a span,
  // so graph, config, even and out must outlive its steps. node_count must be positive for the
  // modulus below.
  void start(std::uint64_t walk_index, const WalkGraph& graph, const Node2VecConfig& config,
             std::span<const std::uint8_t> even, Id* out) {
    graph_ = &graph;
    config_ = &config;
    even_ = even;
    out_ = out;
    length_ = 1;
    // Consecutive indices cycle through the nodes: with 3 nodes, walks 0 to 5 start at 0, 1, 2, 0,
    // 1, 2.
    out[0] = static_cast<Id>(walk_index % graph.node_count);
    // The multiplier is odd, so even with wraparound distinct indices give distinct starting
    // states under one seed.
    generator_ = SplitMix64{(walk_index * 0x9E3779B97F4A7C15ULL) ^ config.seed ^ kWalkStateMix};
    // Compares the reciprocals, as node2vec_transition_weights does, so both agree on when the
    // bias has no effect.
    unbiased_ = 1.0f / config.p == 1.0f && 1.0f / config.q == 1.0f;
  }

  // Adds one node; false once the walk has ended.
  bool step(std::vector<float>& weights, AliasScratch& scratch) {
    const WalkGraph& graph = *graph_;
    // Cleared before the early returns because the caller adds cost() even after a step that
    // returned false.
    cost_ = 0;
    if (length_ >= config_->walk_length) return false;
    const std::uint64_t current = out_[length_ - 1];
    const std::uint64_t degree = graph.out_degree(current);
    // A dead end leaves the walk shorter than walk_length; length() tells how much of the output
    // is filled.
    if (degree == 0) return false;
    const std::uint64_t z = generator_.next();
    std::uint64_t edge = 0;
    // The first step has no previous node, so the bias cannot apply and even weights suffice
    // whatever p and q are.
    if (even_[current] && (unbiased_ || length_ == 1)) {
      edge = z % degree;
      // Stands in for the draw that draw_alias would take, so the later steps see the same stream
      // as if a table had been used.
      generator_.next();
      cost_ = 1;
    } else {
      cost_ = degree;
      const std::optional<std::uint64_t> previous =
          length_ >= 2 ? std::optional<std::uint64_t>(out_[length_ - 2]) : std::nullopt;
      node2vec_transition_weights(graph, current, previous, config_->p, config_->q, weights);
      float total = 0.0f;
      for (float w : weights) total += w;
      // The graph holds no zero weights, but a small weight times a small factor can underflow:
      // 1e-30 * 1e-20 is 0 in 32 bits. If all do, the choice is uniform, as fill_alias would
      // divide by zero.
      if (total <= 0.0f) {
        edge = z % degree;
      } else {
        fill_alias(weights, total, scratch);
        edge = draw_alias(scratch.table, z, generator_);
      }
    }
    // edge is a position within the current node's own out-edges, hence the offset added to it.
    out_[length_++] = static_cast<Id>(graph.targets[graph.offsets[current] + edge]);
    return true;
  }

  std::uint64_t length() const { return length_; }
  // The neighbours the last step weighed: one for a step drawn without weights.
  std::uint64_t cost() const { return cost_; }

 private:
  const WalkGraph* graph_ = nullptr;
  const Node2VecConfig* config_ = nullptr;
  std::span<const std::uint8_t> even_;
  Id* out_ = nullptr;
  std::uint64_t length_ = 0;
  SplitMix64 generator_{0};
  bool unbiased_ = true;
  std::uint64_t cost_ = 0;
};

// Neighbours weighed between two looks for a stop: a weighted step from a hub weighs all of its
// neighbours, so a chunk of walks through one is seconds, while a look per cheap step would cost
// more than the step.
constexpr std::uint64_t kWeighedPerLook = 1 << 15;

}  // namespace

std::string Node2VecConfigFault::value_text() const {
  return std::visit([](auto v) { return fmt::format("{}", v); }, value);
}

// Returns the first rule that fails, so the order of the rows decides what is reported: dim 0 with
// epochs 0 names dim. Each row states what must hold, so a NaN rate, p or q fails its comparison
// and is rejected.
std::optional<Node2VecConfigFault> node2vec_config_fault(const Node2VecConfig& c) {
  constexpr std::string_view kWalks = "walk_length, walks_per_node, and window_size must be positive";
  constexpr std::string_view kCounts = "epochs and negative_samples must be positive";
  constexpr std::string_view kNegatives = "negative_samples must be at most 1024";
  static_assert(kMaxNode2VecNegativeSamples == 1024, "the message names the bound");
  constexpr std::string_view kRates = "learning rates must be positive/non-negative";
  constexpr std::string_view kBias = "p and q must be positive";
  const std::pair<bool, Node2VecConfigFault> checks[] = {
      {c.dim > 0, {"dim", c.dim, "dim must be positive"}},
      {c.walk_length > 0, {"walk_length", c.walk_length, kWalks}},
      {c.walks_per_node > 0, {"walks_per_node", c.walks_per_node, kWalks}},
      {c.window_size > 0, {"window_size", c.window_size, kWalks}},
      {c.epochs > 0, {"epochs", c.epochs, kCounts}},
      {c.negative_samples > 0, {"negative_samples", c.negative_samples, kCounts}},
      {c.negative_samples <= kMaxNode2VecNegativeSamples, {"negative_samples", c.negative_samples, kNegatives}},
      {c.learning_rate > 0.0f, {"learning_rate", c.learning_rate, kRates}},
      {c.min_learning_rate >= 0.0f, {"min_learning_rate", c.min_learning_rate, kRates}},
      {c.p > 0.0f, {"p", c.p, kBias}},
      {c.q > 0.0f, {"q", c.q, kBias}},
      {c.l2_regularization >= 0.0f, {"l2_regularization", c.l2_regularization, "l2_regularization must be non-negative"}},
  };
  for (const auto& [holds, fault] : checks) {
    if (!holds) return fault;
  }
  return std::nullopt;
}

Result<void, NeuralError> node2vec_config_validate(const Node2VecConfig& config) {
  // The rule goes in as an argument because fmt requires the format string itself to be known at
  // compile time.
  if (auto fault = node2vec_config_fault(config)) return std::unexpected(invalid("{}", fault->rule));
  return {};
}

// Needs each node's list sorted, as build_walk_graph leaves it. Edges count in both directions, so
// the order of a and b does not matter for a graph built there.
bool WalkGraph::are_neighbors(std::uint64_t a, std::uint64_t b) const {
  const auto begin = neighbors.begin() + static_cast<std::ptrdiff_t>(neighbor_offsets[a]);
  const auto end = neighbors.begin() + static_cast<std::ptrdiff_t>(neighbor_offsets[a + 1]);
  return std::binary_search(begin, end, b);
}

Result<std::vector<float>, NeuralError> node2vec_edge_weights(std::size_t edge_count,
                                                              std::optional<std::span<const float>> weights) {
  // Missing weights mean 1 for each edge, whereas a span that is present but empty is an error
  // unless there are no edges.
  if (!weights) return std::vector<float>(edge_count, 1.0f);
  if (weights->size() != edge_count) return std::unexpected(invalid("edge_weights length must match edge count"));
  for (float w : *weights) {
    if (!usable_weight(w)) return std::unexpected(invalid("edge_weights must be finite and non-negative"));
  }
  return std::vector<float>(weights->begin(), weights->end());
}

// Ids are unsigned, so only the upper bound needs a test. With node_count 0 any edge fails;
// self-loops and repeated edges pass.
Result<void, NeuralError> node2vec_check_endpoints(std::uint64_t node_count, std::span<const Node2VecEdge> edges) {
  for (const auto& [source, target] : edges) {
    if (source >= node_count || target >= node_count) {
      return std::unexpected(invalid("edge endpoint must be in [0, node_count)"));
    }
  }
  return {};
}

Result<WalkGraph, NeuralError> build_walk_graph(std::uint64_t node_count, std::span<const Node2VecEdge> edges,
                                                std::span<const float> weights) {
  // Endpoints must be checked before the counting below, which indexes by them. The weights are
  // read by edge index without a check, so there must be one for each edge.
  VQ_TRY_VOID(node2vec_check_endpoints(node_count, edges));
  WalkGraph graph;
  graph.node_count = node_count;
  // Counts go one slot ahead so that the running sum turns them into starts. Edges 0->1, 0->2,
  // 2->0 over 3 nodes count as {0, 2, 0, 1} and sum to {0, 2, 2, 3}: node 1 has an empty range.
  graph.offsets.assign(node_count + 1, 0);
  graph.neighbor_offsets.assign(node_count + 1, 0);
  for (std::size_t e = 0; e < edges.size(); ++e) {
    // The filling pass below must skip exactly the same edges, or its cursors would not match the
    // ranges counted here.
    if (weights[e] == 0.0f) continue;
    ++graph.offsets[edges[e].first + 1];
    ++graph.neighbor_offsets[edges[e].first + 1];
    ++graph.neighbor_offsets[edges[e].second + 1];
  }
  for (std::uint64_t v = 0; v < node_count; ++v) {
    graph.offsets[v + 1] += graph.offsets[v];
    graph.neighbor_offsets[v + 1] += graph.neighbor_offsets[v];
  }
  graph.targets.resize(graph.offsets[node_count]);
  graph.weights.resize(graph.offsets[node_count]);
  std::vector<std::uint64_t> neighbors(graph.neighbor_offsets[node_count]);
  {
    // One write cursor per node, leaving out the final offset, which is only an end. Out-edges
    // keep their input order, and repeated edges stay separate with their own weights.
    std::vector<std::uint64_t> next(graph.offsets.begin(), graph.offsets.end() - 1);
    std::vector<std::uint64_t> next_neighbor(graph.neighbor_offsets.begin(), graph.neighbor_offsets.end() - 1);
    for (std::size_t e = 0; e < edges.size(); ++e) {
      if (weights[e] == 0.0f) continue;
      const auto [s, t] = edges[e];
      graph.targets[next[s]] = t;
      graph.weights[next[s]++] = weights[e];
      neighbors[next_neighbor[s]++] = t;
      neighbors[next_neighbor[t]++] = s;
    }
  }
  // Each node's list sorted and made distinct in place, then compacted in node order.
  std::vector<std::uint64_t> distinct(node_count);
  // The nodes' ranges do not overlap, so chunks can sort them without locking.
  parallel_for_chunks(node_count, 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t v = begin; v < end; ++v) {
      auto first = neighbors.begin() + static_cast<std::ptrdiff_t>(graph.neighbor_offsets[v]);
      auto last = neighbors.begin() + static_cast<std::ptrdiff_t>(graph.neighbor_offsets[v + 1]);
      std::sort(first, last);
      distinct[v] = static_cast<std::uint64_t>(std::unique(first, last) - first);
    }
  });
  std::uint64_t at = 0;
  for (std::uint64_t v = 0; v < node_count; ++v) {
    // Read before the slot is overwritten with the new start. As at never exceeds from, copying
    // forward never overwrites a list still to be moved.
    const std::uint64_t from = graph.neighbor_offsets[v];
    graph.neighbor_offsets[v] = at;
    std::copy_n(neighbors.begin() + static_cast<std::ptrdiff_t>(from), distinct[v],
                neighbors.begin() + static_cast<std::ptrdiff_t>(at));
    at += distinct[v];
  }
  // The last slot still held the total before duplicates were removed.
  graph.neighbor_offsets[node_count] = at;
  neighbors.resize(at);
  neighbors.shrink_to_fit();
  graph.neighbors = std::move(neighbors);
  return graph;
}

Result<void, NeuralError> node2vec_check_walk_bias(const WalkGraph& graph, const Node2VecConfig& config) {
  // The 1 covers neighbours that get no bias. With p 0.5 and q 2 the factor is max(1, 2, 0.5) = 2.
  const float largest_factor = std::max({1.0f, 1.0f / config.p, 1.0f / config.q});
  for (std::uint64_t v = 0; v < graph.node_count; ++v) {
    // Rounding is monotone, so these bound every step's weights, 32-bit sum and scaled values.
    float sum = 0.0f;
    float largest = 0.0f;
    for (std::uint64_t e = graph.offsets[v]; e < graph.offsets[v + 1]; ++e) {
      const float biased = graph.weights[e] * largest_factor;
      sum += biased;
      largest = std::max(largest, biased);
    }
    // The sum bounds the total a step divides by, and largest times degree bounds the product in
    // fill_alias. Either can overflow although each weight is finite.
    if (!std::isfinite(sum) || !std::isfinite(largest * static_cast<float>(graph.out_degree(v)))) {
      return std::unexpected(invalid("edge_weights are too large for the walk bias"));
    }
  }
  return {};
}

Result<AliasTable, NeuralError> build_alias_table(std::span<const float> weights) {
  if (weights.empty()) return std::unexpected(invalid("alias sampler requires at least one weight"));
  float total = 0.0f;
  for (float w : weights) {
    if (!usable_weight(w)) return std::unexpected(invalid("alias sampler weights must be finite and non-negative"));
    total += w;
  }
  // Refuses an all-zero list, since fill_alias divides by the total.
  if (!(total > 0.0f)) return std::unexpected(invalid("alias sampler weights must have positive total mass"));
  AliasScratch scratch;
  fill_alias(weights, total, scratch);
  // A member of a local is not moved implicitly on return, so without std::move the table would be
  // copied.
  return std::move(scratch.table);
}

std::uint64_t sample_alias(const AliasTable& table, SplitMix64& generator) {
  // The first value picks the bucket and the second decides acceptance, the same order as a
  // weighted walk step.
  const std::uint64_t z = generator.next();
  return draw_alias(table, z, generator);
}

void node2vec_transition_weights(const WalkGraph& graph, std::uint64_t current, std::optional<std::uint64_t> previous,
                                 float p, float q, std::vector<float>& out) {
  const float inv_p = 1.0f / p;
  const float inv_q = 1.0f / q;
  // Results follow the out-edge order, so an index drawn from them is directly an edge position
  // for step().
  out.clear();
  // Without a bias every factor is 1: no neighbour needs looking up.
  const bool biased = previous && (inv_p != 1.0f || inv_q != 1.0f);
  for (std::uint64_t e = graph.offsets[current]; e < graph.offsets[current + 1]; ++e) {
    float factor = 1.0f;
    if (biased) {
      const std::uint64_t y = graph.targets[e];
      // Tested first because the previous node is its own neighbour only if it has a self-loop;
      // otherwise going back would get inv_q. With p 2 and q 4, a weight of 1 becomes 0.5 going
      // back, 1 for a neighbour of the previous node and 0.25 elsewhere.
      if (y == *previous) {
        factor = inv_p;
      } else if (!graph.are_neighbors(*previous, y)) {
        factor = inv_q;
      }
    }
    out.push_back(graph.weights[e] * factor);
  }
}

std::vector<std::uint64_t> node2vec_random_walk(std::uint64_t walk_index, const WalkGraph& graph,
                                                const Node2VecConfig& config) {
  // Sized for the longest walk because the walker writes through a raw pointer, then trimmed to
  // the length reached. walk_length must be at least 1, as start() writes the first node
  // unconditionally.
  std::vector<std::uint64_t> walk(config.walk_length);
  std::vector<float> weights;
  AliasScratch scratch;
  const std::vector<std::uint8_t> even = even_weight_nodes(graph);
  Walker<std::uint64_t> walker;
  walker.start(walk_index, graph, config, even, walk.data());
  while (walker.step(weights, scratch)) {
  }
  walk.resize(walker.length());
  return walk;
}

template <class Id>
Node2VecWalks<Id> node2vec_generate_walks(const WalkGraph& graph, const Node2VecConfig& config) {
  // Since starts cycle through the nodes, this count makes each node begin exactly walks_per_node
  // walks.
  const std::uint64_t count = graph.node_count * config.walks_per_node;
  Node2VecWalks<Id> walks;
  // Walk w begins at w * stride and only its first lengths[w] slots belong to it. The fixed stride
  // lets tasks write their walks without coordinating.
  walks.stride = config.walk_length;
  walks.nodes.resize(count * config.walk_length);
  walks.lengths.resize(count);
  const std::vector<std::uint8_t> even = even_weight_nodes(graph);
  parallel_for_chunks(count, kWalkChunk, [&](std::size_t begin, std::size_t end) {
    // A stopped call leaves its walks unfinished: the caller's next check fails with it.
    if (!check_interrupt()) return;
    // One set of buffers serves all lanes of the task: steps run one after another, and none needs
    // the contents left by the step before.
    std::vector<float> weights;
    AliasScratch scratch;
    // Walks advance side by side, a step each in turn, so one walk's lookups overlap another's;
    // each keeps its own stream, so the nodes are those of the walks taken one by one.
    std::array<Walker<Id>, kWalksAbreast> walkers;
    std::uint64_t weighed = 0;
    for (std::size_t first = begin; first < end; first += kWalksAbreast) {
      // The last group may be narrower: a chunk of 13 walks runs 8 lanes, then 5.
      const std::size_t lanes = std::min(kWalksAbreast, end - first);
      std::array<bool, kWalksAbreast> live{};
      for (std::size_t l = 0; l < lanes; ++l) {
        walkers[l].start(first + l, graph, config, even, walks.nodes.data() + (first + l) * walks.stride);
        live[l] = true;
      }
      // Lanes can finish at different times, so rounds go on until the last one ends, skipping the
      // finished lanes.
      for (std::size_t active = lanes; active > 0;) {
        for (std::size_t l = 0; l < lanes; ++l) {
          if (!live[l]) continue;
          if (!walkers[l].step(weights, scratch)) {
            live[l] = false;
            walks.lengths[first + l] = walkers[l].length();
            --active;
          }
          weighed += walkers[l].cost();
        }
        // Tested once per round, so the count may overshoot. Eight live lanes of cheap steps take
        // 32768 / 8 = 4096 rounds to get here, while one weighted step from a hub of 40000
        // out-edges is enough alone.
        if (weighed >= kWeighedPerLook) {
          weighed = 0;
          if (!check_interrupt()) return;
        }
      }
    }
  });
  return walks;
}

// The template is defined in this source file, so the id widths used elsewhere must be
// instantiated here to link.
template Node2VecWalks<std::uint32_t> node2vec_generate_walks(const WalkGraph&, const Node2VecConfig&);
template Node2VecWalks<std::uint64_t> node2vec_generate_walks(const WalkGraph&, const Node2VecConfig&);

}  // namespace velquarion
