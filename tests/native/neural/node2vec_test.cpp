// node2vec: configuration checks, the walk graph and alias tables, the seeded walks, and the fit
// (initial rows, path, determinism across thread counts, failures that leave the encoder as it was).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <limits>

#include "common/pool.h"
#include "neural/node2vec/node2vec.h"

namespace velquarion {
namespace {

// Gives "ok" or the error's display text, so accepted and refused inputs can sit in one table of
// expected strings.
template <class T>
std::string message(const Result<T, NeuralError>& result) {
  return result ? std::string("ok") : result.error().display();
}

// A ring with chords, a duplicate, a self loop and a zero-weight edge.
std::vector<Node2VecEdge> ring(std::uint64_t n) {
  std::vector<Node2VecEdge> edges;
  // Edge 2v is v → v+1 and edge 2v+1 is v → v+5, both modulo n. The tests pick weights by this
  // position: index 7 is the chord 3 → 8 in `ring(40)`, and index 3 is 1 → 6 in `ring(12)`.
  for (std::uint64_t v = 0; v < n; ++v) {
    edges.push_back({v, (v + 1) % n});
    edges.push_back({v, (v + 5) % n});
  }
  // These two make 2n+2 edges in all. The first repeats edge 0, and the self loop on node 3 needs
  // n to be at least 4.
  edges.push_back({0, 1});
  edges.push_back({3, 3});
  return edges;
}

TEST(Node2Vec, ConfigurationChecksInOrder) {
  struct Case {
    void (*change)(Node2VecConfig&);
    std::string message;
  };
  // The first setting broken in check order decides the message. NaN fails like a bad value. An
  // infinite learning rate passes, even with a minimum of 5, and its effect is caught by the fit
  // as non-finite embeddings.
  const Case cases[] = {
      {[](Node2VecConfig& c) { c.dim = 0, c.walk_length = 0; }, "dim must be positive"},
      {[](Node2VecConfig& c) { c.window_size = 0, c.epochs = 0; }, "walk_length, walks_per_node, and window_size must be positive"},
      {[](Node2VecConfig& c) { c.negative_samples = 0, c.learning_rate = 0; }, "epochs and negative_samples must be positive"},
      {[](Node2VecConfig& c) { c.learning_rate = std::numeric_limits<float>::quiet_NaN(); }, "learning rates must be positive/non-negative"},
      {[](Node2VecConfig& c) { c.min_learning_rate = -1e-9f, c.p = 0; }, "learning rates must be positive/non-negative"},
      {[](Node2VecConfig& c) { c.q = std::numeric_limits<float>::quiet_NaN(), c.l2_regularization = -1; }, "p and q must be positive"},
      {[](Node2VecConfig& c) { c.l2_regularization = std::numeric_limits<float>::quiet_NaN(); }, "l2_regularization must be non-negative"},
      {[](Node2VecConfig& c) { c.learning_rate = std::numeric_limits<float>::infinity(), c.min_learning_rate = 5; }, "ok"},
  };
  for (const Case& c : cases) {
    Node2VecConfig config;
    // Starts from the defaults, so what the lambda sets is all that can fail.
    c.change(config);
    const auto encoder = node2vec_new(config, "cpu");
    EXPECT_EQ(message(encoder), c.message == "ok" ? "ok" : "invalid argument: " + c.message);
  }
  EXPECT_EQ(message(node2vec_new(Node2VecConfig{}, "tpu")),
            "invalid argument: unknown compute backend \"tpu\"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or "
            "webgpu");
  const auto fresh = *node2vec_new(Node2VecConfig{}, "cpu");
  EXPECT_EQ(fresh.backend.selected, "cpu");
  EXPECT_EQ(message(node2vec_encode(fresh)), "invalid argument: Node2VecEncoder must be fitted before encode");
}

TEST(Node2Vec, EdgeWeightsAndWalkGraph) {
  // Without weights, every edge counts 1.0.
  EXPECT_EQ(*node2vec_edge_weights(3, std::nullopt), std::vector<float>(3, 1.0f));
  // One NaN is used against two edges and then against one: the length is checked before the
  // values.
  const std::vector<float> bad{std::numeric_limits<float>::quiet_NaN()};
  EXPECT_EQ(message(node2vec_edge_weights(2, std::span<const float>(bad))),
            "invalid argument: edge_weights length must match edge count");
  EXPECT_EQ(message(node2vec_edge_weights(1, std::span<const float>(bad))),
            "invalid argument: edge_weights must be finite and non-negative");
  // Negative zero compares equal to zero and so passes the non-negative check.
  const std::vector<float> negative_zero{-0.0f, 2.0f};
  EXPECT_EQ(message(node2vec_edge_weights(2, std::span<const float>(negative_zero))), "ok");

  const std::vector<Node2VecEdge> edges{{0, 1}, {2, 0}, {1, 2}, {0, 1}};
  // Weights pair with edges by position. The two copies of 0 → 1 weigh 1 and 2, and 2 → 0, the
  // only edge leaving node 2, weighs 0.
  const std::vector<float> weights{1.0f, 0.0f, 3.0f, 2.0f};
  const WalkGraph graph = *build_walk_graph(3, edges, weights);
  EXPECT_EQ(graph.out_degree(0), 2u) << "the duplicate is listed once per copy";
  EXPECT_EQ(graph.out_degree(2), 0u) << "a zero-weight edge is not followed";
  // Walks follow edges in their direction, but `are_neighbors` ignores direction: 1 and 0 are
  // neighbours through 0 → 1 alone.
  EXPECT_TRUE(graph.are_neighbors(1, 0)) << "an edge makes neighbours both ways";
  EXPECT_FALSE(graph.are_neighbors(2, 0)) << "nor does it count as a neighbour";
  // Node ids are half-open: with three nodes, 3 is already out of range.
  EXPECT_EQ(message(build_walk_graph(3, std::vector<Node2VecEdge>{{0, 3}}, std::vector<float>{1.0f})),
            "invalid argument: edge endpoint must be in [0, node_count)");
}

TEST(Node2Vec, AliasTablesPairBucketsAsVoseDoes) {
  const std::vector<float> weights{1.0f, 2.0f, 3.0f, 4.0f};
  const AliasTable table = *build_alias_table(weights);
  const std::vector<float> prob{0.4f, 0.8f, 1.0f, 0.8f};
  for (std::size_t i = 0; i < prob.size(); ++i) EXPECT_NEAR(table.prob[i], prob[i], 1e-6f) << i;
  EXPECT_EQ(table.alias, (std::vector<std::uint64_t>{3, 3, 2, 2}));
  SplitMix64 generator{5};
  // A second generator with the same seed replays the draw by hand: the first output picks the
  // bucket by remainder, the second decides between the bucket and its alias.
  SplitMix64 replay{5};
  const std::uint64_t bucket = replay.next() % 4;
  const float u = splitmix_unit(replay.next());
  EXPECT_EQ(sample_alias(table, generator), table.prob[bucket] > u ? bucket : table.alias[bucket]);
  EXPECT_EQ(generator.state, replay.state) << "two outputs per draw";
  struct Case {
    std::vector<float> weights;
    std::string message;
  };
  const Case cases[] = {
      {{}, "alias sampler requires at least one weight"},
      {{1.0f, -1.0f}, "alias sampler weights must be finite and non-negative"},
      {{0.0f, -0.0f}, "alias sampler weights must have positive total mass"},
  };
  for (const Case& c : cases) EXPECT_EQ(message(build_alias_table(c.weights)), "invalid argument: " + c.message);
}

// Walk i starts at node i modulo the node count, so with five nodes walk 5 starts at 0, walk 4 at
// 4 and walk 7 at 2.
TEST(Node2Vec, WalksFollowTheirSeededStreams) {
  Node2VecConfig config;
  config.walk_length = 5;
  config.walks_per_node = 2;
  config.p = config.q = std::numeric_limits<float>::infinity();
  // 0 → 1 → {2, 3} → 0: from 1 (previous 0) both targets weigh 0, so one output picks uniformly.
  const std::vector<Node2VecEdge> edges{{0, 1}, {1, 2}, {1, 3}, {2, 0}, {3, 0}};
  const WalkGraph graph = *build_walk_graph(5, edges, std::vector<float>(edges.size(), 1.0f));
  // The stream depends on the walk's index and the config seed alone, so a walk comes out the same
  // whichever order or thread produces it. The 5 here must match the index passed below.
  SplitMix64 stream{(5 * 0x9E3779B97F4A7C15ULL) ^ config.seed ^ 0xc0ffee77d15a5eedULL};
  // The step 0 → 1 uses up two outputs although there is one edge to take. The third output then
  // decides between 2 and 3.
  stream.next();
  stream.next();
  const std::uint64_t choice = stream.next() % 2 == 0 ? 2 : 3;
  // `walk_length` counts nodes, the start included: five nodes, four steps.
  EXPECT_EQ(node2vec_random_walk(5, graph, config), (std::vector<std::uint64_t>{0, 1, choice, 0, 1}));
  EXPECT_EQ(node2vec_random_walk(4, graph, config), (std::vector<std::uint64_t>{4})) << "no out-edges";

  const auto walks = node2vec_generate_walks<std::uint32_t>(graph, config);
  // Five nodes with two walks each. Walk i begins at `i * stride` in one flat array, and entries
  // past `lengths[i]` are not part of it.
  ASSERT_EQ(walks.lengths.size(), 10u);
  for (std::uint64_t i = 0; i < 10; ++i) {
    const auto one = node2vec_random_walk(i, graph, config);
    ASSERT_EQ(walks.lengths[i], one.size());
    for (std::size_t j = 0; j < one.size(); ++j) EXPECT_EQ(walks.nodes[i * walks.stride + j], one[j]);
  }
  config.walk_length = 1;
  EXPECT_EQ(node2vec_random_walk(7, graph, config), (std::vector<std::uint64_t>{2}));
}

// Each step built as its own alias table and drawn with sample_alias: nodes whose out-edges weigh
// the same (sums that round, a single edge) take the same nodes as uneven ones would.
TEST(Node2Vec, WalkStepsDrawFromTheirAliasTables) {
  // Every node has an out-edge, so no walk stops early. Nodes 0 and 1 have equal weights, node 4 a
  // single edge, and nodes 2 and 3 uneven ones, with a self loop on 3.
  const std::vector<Node2VecEdge> edges{{0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 2}, {2, 3},
                                        {2, 0}, {3, 0}, {3, 1}, {3, 2}, {3, 3}, {4, 0}};
  const std::vector<float> weights{0.1f, 0.1f, 0.1f, 1.5f, 1.5f, 0.7f, 0.2f, 3.0f, 1.0f, 1.0f, 2.0f, 0.3f};
  const WalkGraph graph = *build_walk_graph(5, edges, weights);
  for (const auto& [p, q] : {std::pair{1.0f, 1.0f}, std::pair{0.5f, 2.0f}, std::pair{1.0f, 0.25f}}) {
    Node2VecConfig config;
    config.walk_length = 12;
    config.p = p;
    config.q = q;
    // Forty walks over five nodes give each start eight different streams.
    for (std::uint64_t i = 0; i < 40; ++i) {
      SplitMix64 stream{(i * 0x9E3779B97F4A7C15ULL) ^ config.seed ^ 0xc0ffee77d15a5eedULL};
      std::vector<std::uint64_t> expected{i % 5};
      std::vector<float> step;
      while (expected.size() < config.walk_length) {
        const std::uint64_t current = expected.back();
        // The first step has no previous node, so there is nothing for p and q to act on.
        const auto previous = expected.size() >= 2 ? std::optional(expected[expected.size() - 2]) : std::nullopt;
        node2vec_transition_weights(graph, current, previous, p, q, step);
        // A draw takes two outputs. If the walker used more or fewer on some step, all later steps
        // of that walk would shift, so comparing whole walks also checks the count.
        const std::uint64_t edge = sample_alias(*build_alias_table(step), stream);
        // The draw is a position among the current node's own out-edges. `offsets[current]` turns
        // it into an index into `targets`.
        expected.push_back(graph.targets[graph.offsets[current] + edge]);
      }
      EXPECT_EQ(node2vec_random_walk(i, graph, config), expected) << i << " p " << p << " q " << q;
    }
  }
}

// Four nodes with window 1 give 1 + 2 + 2 + 1 = 6 pairs. Three nodes under the largest window give
// 2 each, also 6, which holds only if position plus window does not wrap around.
TEST(Node2Vec, PairCountsWithHugeWindows) {
  EXPECT_EQ(skipgram_pair_count(1, 5), 0u);
  EXPECT_EQ(skipgram_pair_count(4, 1), 6u);
  EXPECT_EQ(skipgram_pair_count(3, std::numeric_limits<std::uint64_t>::max()), 6u);
}

TEST(Node2Vec, OneNodeWalksKeepTheNormalisedInitialRows) {
  Node2VecConfig config;
  config.dim = 3;
  // One-node walks yield no pairs, so nothing is trained. The loss curve is four zeros, and the
  // fit returns the starting rows scaled to unit length, on the "metal" backend too.
  config.walk_length = 1;
  config.epochs = 4;
  config.window_size = std::numeric_limits<std::uint64_t>::max();
  auto encoder = *node2vec_new(config, "metal");
  const FeatureRows rows = *node2vec_fit(encoder, 2, std::vector<Node2VecEdge>{}, std::nullopt);
  EXPECT_EQ(encoder.loss_curve, std::vector<float>(4, 0.0f));
  // One stream fills the rows in node order. Values lie around zero within 0.5/dim: for dim 3, a
  // unit draw of 0.75 becomes 0.25 * 2 * 0.1667 = 0.083.
  SplitMix64 g{config.seed ^ 0x5eed5eedULL};
  for (std::size_t v = 0; v < 2; ++v) {
    std::vector<float> row(3);
    float squares = 0.0f;
    for (float& x : row) {
      x = ((splitmix_unit(g.next()) - 0.5f) * 2.0f) * (0.5f / 3.0f);
      // Summed in float and in column order, because the rows are compared for exact equality.
      squares += x * x;
    }
    for (float& x : row) x /= std::sqrt(squares);
    EXPECT_EQ(rows[v], row) << v;
  }
  // Context rows start at zero and stay zero when no pair touches them.
  EXPECT_EQ(encoder.context_embeddings, FeatureRows(2, std::vector<float>(3, 0.0f)));
  EXPECT_EQ(*node2vec_encode(encoder), rows);
}

TEST(Node2Vec, FitsAreBitIdenticalAtAnyThreadCount) {
  Node2VecConfig config;
  config.dim = 8;
  config.l2_regularization = 0.001f;
  config.p = 0.5f;
  config.q = 2.0f;
  std::vector<float> weights(ring(40).size(), 1.5f);
  // Zeroes the chord 3 → 8, so the fit also meets an edge that walks do not follow.
  weights[7] = 0.0f;
  // `install` runs the whole fit inside a pool of the given size, so the thread count is what
  // changes between fits of one backend.
  auto fit_on = [&](std::size_t threads, std::string_view backend) {
    ThreadPool pool(threads);
    return pool.install([&] {
      auto encoder = *node2vec_new(config, backend);
      // 41 nodes for a ring of 40: node 40 has no edges, and its walks hold just itself.
      node2vec_fit(encoder, 41, ring(40), std::span<const float>(weights)).value();
      return encoder;
    });
  };
  const auto one = fit_on(1, "cpu");
  const auto eight = fit_on(8, "cpu");
  EXPECT_EQ(one.embeddings, eight.embeddings);
  EXPECT_EQ(one.context_embeddings, eight.context_embeddings);
  EXPECT_EQ(one.loss_curve, eight.loss_curve);
  ASSERT_EQ(one.loss_curve.size(), 3u);
  EXPECT_LT(one.loss_curve[2], one.loss_curve[0]) << "the log loss falls";
  // `normalize` is on by default, so each returned row has length 1 within rounding.
  for (const auto& row : one.embeddings) {
    float squares = 0.0f;
    for (float x : row) squares += x * x;
    EXPECT_NEAR(squares, 1.0f, 1e-5f);
  }
  // The accelerated path: AdamW over batch graphs, a squared-error curve of its own.
  config.walks_per_node = 1;
  config.walk_length = 8;
  config.epochs = 2;
  const auto device = fit_on(2, "metal");
  EXPECT_EQ(device.loss_curve, fit_on(8, "metal").loss_curve);
  EXPECT_NE(device.embeddings, one.embeddings);
  for (float loss : device.loss_curve) EXPECT_TRUE(loss > 0.0f && loss < 1.0f) << loss;
}

// The CPU path written out pair by pair and step by step; the fit must give the same bits on a
// small graph whose pairs share rows all the time, with and without weight decay and with more
// negatives than a pair holds side by side.
TEST(Node2Vec, CpuFitsTrainPairAfterPair) {
  const std::vector<Node2VecEdge> edges = ring(12);
  std::vector<float> weights(edges.size(), 1.0f);
  // Edge 3 is the chord 1 → 6. Its weight affects both the walks and the negative sampling below.
  weights[3] = 2.5f;
  const WalkGraph graph = *build_walk_graph(12, edges, weights);
  Node2VecConfig base;
  base.dim = 6;
  base.walks_per_node = 3;
  base.walk_length = 7;
  base.window_size = 2;
  base.epochs = 2;
  base.learning_rate = 0.3f;
  Node2VecConfig decayed = base;
  decayed.l2_regularization = 0.01f;
  decayed.p = 2.0f;
  Node2VecConfig many = base;
  many.negative_samples = 45;
  for (const Node2VecConfig& config : {base, decayed, many}) {
    const std::uint64_t n = 12, dim = config.dim;
    // One generator serves the initial rows, then for each epoch the shuffle and the negatives, in
    // that order. An extra or missing draw at any point changes every value after it.
    SplitMix64 g{config.seed ^ 0x5eed5eedULL};
    std::vector<float> input(n * dim), context(n * dim, 0.0f);
    for (float& x : input) x = ((splitmix_unit(g.next()) - 0.5f) * 2.0f) * (0.5f / static_cast<float>(dim));
    // The walks have streams of their own and are made once. All epochs train on the same pairs.
    const auto walks = node2vec_generate_walks<std::uint64_t>(graph, config);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    for (std::size_t w = 0; w < walks.lengths.size(); ++w) {
      const std::uint64_t* walk = walks.nodes.data() + w * walks.stride;
      const std::uint64_t length = walks.lengths[w];
      for (std::uint64_t j = 0; j < length; ++j) {
        // The bounds 2 and 3 spell out `window_size` 2 and must change with it. In a walk of
        // seven, position 1 takes contexts 0, 2 and 3.
        for (std::uint64_t c = j > 2 ? j - 2 : 0; c < std::min(length, j + 3); ++c) {
          // Skips the centre's own position, not its node: a walk that returns to a node within
          // the window pairs that node with itself.
          if (c != j) pairs.push_back({walk[j], walk[c]});
        }
      }
    }
    std::vector<float> negative_weights(n);
    float sum = 0.0f;
    for (std::uint64_t v = 0; v < n; ++v) {
      float out = 0.0f;
      for (std::uint64_t e = graph.offsets[v]; e < graph.offsets[v + 1]; ++e) out += graph.weights[e];
      // A node's out-weight is raised to at least 1 before the power, so nodes with little or none
      // can still be drawn. Node 1 has 1 + 2.5 = 3.5, which gives about 2.56.
      sum += negative_weights[v] = std::pow(std::max(out, 1.0f), 0.75f);
    }
    for (float& w : negative_weights) w /= sum;
    const AliasTable negatives = *build_alias_table(negative_weights);
    auto step = [&](std::uint64_t c, std::uint64_t x, float label, float rate) {
      float* a = &input[c * dim];
      float* b = &context[x * dim];
      // Copies both rows before changing either one. Otherwise the context update would use the
      // centre row already moved by this step.
      const std::vector<float> a0(a, a + dim), b0(b, b + dim);
      float dot = 0.0f;
      for (std::uint64_t k = 0; k < dim; ++k) dot += a0[k] * b0[k];
      // Two forms of the same logistic function, chosen by sign so that `exp` is not given a large
      // positive argument and cannot overflow.
      const float s = dot >= 0.0f ? 1.0f / (1.0f + std::exp(-dot)) : std::exp(dot) / (std::exp(dot) + 1.0f);
      // Context rows start at zero, so the first positive pair has dot 0 and s 0.5. With rate 0.3
      // its gain is 0.15.
      const float gain = (label - s) * rate;
      for (std::uint64_t k = 0; k < dim; ++k) {
        a[k] += gain * b0[k];
        b[k] += gain * a0[k];
        // Decay comes after the gradient step and acts on the updated values. Swapping the two
        // would change the bits.
        if (config.l2_regularization > 0.0f) {
          a[k] *= 1.0f - rate * config.l2_regularization;
          b[k] *= 1.0f - rate * config.l2_regularization;
        }
      }
      // The floor 2^-23 keeps the logarithm finite and limits the loss of one step to about 15.9.
      return -std::log(std::max(label == 1.0f ? s : 1.0f - s, 0x1p-23f));
    };
    std::vector<float> curve;
    std::uint64_t t = 0;
    const float steps = static_cast<float>(pairs.size() * config.epochs);
    for (std::uint64_t epoch = 0; epoch < config.epochs; ++epoch) {
      // Shuffles from the back. `pairs` is not reset between epochs, so each epoch shuffles the
      // order the last one left.
      for (std::uint64_t m = pairs.size(); m >= 2; --m) std::swap(pairs[m - 1], pairs[g.next() % m]);
      float total = 0.0f;
      for (const auto& [c, x] : pairs) {
        // The rate falls in a straight line over the pairs of all epochs, from 0.3 to 0.15
        // halfway, but not below the minimum. `t` rises once per pair, so a pair's negatives share
        // its rate.
        const float rate = std::max(config.min_learning_rate,
                                    config.learning_rate * (1.0f - static_cast<float>(t++) / steps));
        total += step(c, x, 1.0f, rate);
        for (std::uint64_t d = 0; d < config.negative_samples; ++d) {
          const std::uint64_t y = sample_alias(negatives, g);
          // A negative equal to the true context is dropped, not redrawn, yet its two outputs are
          // spent.
          if (y != x) total += step(c, y, 0.0f, rate);
        }
      }
      // The total includes the negatives' losses but is divided by the number of pairs.
      curve.push_back(total / static_cast<float>(pairs.size()));
    }
    Node2VecConfig raw = config;
    // Normalising would rescale the trained rows, so it is turned off to compare them as training
    // left them.
    raw.normalize = false;
    auto encoder = *node2vec_new(raw, "cpu");
    node2vec_fit(encoder, n, edges, std::span<const float>(weights)).value();
    EXPECT_EQ(encoder.loss_curve, curve);
    for (std::uint64_t v = 0; v < n; ++v) {
      EXPECT_EQ(encoder.embeddings[v], std::vector<float>(&input[v * dim], &input[(v + 1) * dim])) << v;
      EXPECT_EQ(encoder.context_embeddings[v], std::vector<float>(&context[v * dim], &context[(v + 1) * dim])) << v;
    }
  }
}

TEST(Node2Vec, FailedFitsLeaveTheEncoderAsItWas) {
  auto encoder = *node2vec_new(Node2VecConfig{}, "cpu");
  // A successful fit comes first, so that there are rows and a curve for a failed one to damage.
  node2vec_fit(encoder, 10, ring(10), std::nullopt).value();
  const Node2VecEncoder before = encoder;
  // 3e38 is finite, but the largest float is about 3.4e38. Dividing by p = 0.5 doubles it past
  // that.
  const std::vector<float> huge(ring(10).size(), 3e38f);
  Node2VecConfig diverging;
  diverging.learning_rate = std::numeric_limits<float>::infinity();
  struct Case {
    Node2VecConfig config;
    std::uint64_t node_count;
    std::vector<Node2VecEdge> edges;
    std::optional<std::span<const float>> weights;
    std::string message;
  };
  Node2VecConfig biased;
  biased.p = 0.5f;
  Node2VecConfig wide;
  wide.walk_length = std::numeric_limits<std::uint64_t>::max();
  const std::vector<float> short_weights{1.0f};
  // The first two cases also hold an edge to node 9, which is out of range, so they show the node
  // count and then the weight count being checked before endpoints. The sizes 2^40 and 2^64 - 1
  // must come back as messages, not as failed allocations.
  const Case cases[] = {
      {Node2VecConfig{}, 0, {{0, 9}}, std::span<const float>(short_weights), "node_count must be positive"},
      {Node2VecConfig{}, 5, {{0, 9}, {1, 2}}, std::span<const float>(short_weights),
       "edge_weights length must match edge count"},
      {Node2VecConfig{}, 5, {{0, 9}}, std::nullopt, "edge endpoint must be in [0, node_count)"},
      {Node2VecConfig{}, std::uint64_t{1} << 40, {}, std::nullopt,
       "node2vec walks and pairs are too large for this machine: node_count 1099511627776, walks_per_node 8, "
       "walk_length 16, window_size 5 and dim 16"},
      {wide, 3, {}, std::nullopt,
       "node2vec walks and pairs are too large for this machine: node_count 3, walks_per_node 8, "
       "walk_length 18446744073709551615, window_size 5 and dim 16"},
      {biased, 10, ring(10), std::span<const float>(huge), "edge_weights are too large for the walk bias"},
      {diverging, 10, ring(10), std::nullopt, "node2vec training produced non-finite embeddings"},
  };
  for (const Case& c : cases) {
    // Assigned directly to the encoder, so these settings do not go through `node2vec_new`. The
    // old config is put back before the comparison and the next case.
    encoder.config = c.config;
    EXPECT_EQ(message(node2vec_fit(encoder, c.node_count, c.edges, c.weights)), "invalid argument: " + c.message);
    encoder.config = before.config;
    EXPECT_EQ(encoder.embeddings, before.embeddings);
    EXPECT_EQ(encoder.loss_curve, before.loss_curve);
  }
  // Large weights whose sums and scaled values stay finite still fit.
  const std::vector<float> large(ring(10).size(), 1e38f);
  EXPECT_EQ(message(node2vec_fit(encoder, 10, ring(10), std::span<const float>(large))), "ok");

  Node2VecConfig wide_rows;
  // Two nodes of 2^23 columns make 2^24 values in each of the two tables. The constructor accepts
  // this, and the refusal comes from the fit, which knows the node count.
  wide_rows.dim = std::uint64_t{1} << 23;
  wide_rows.epochs = 2;
  auto device = *node2vec_new(wide_rows, "metal");
  EXPECT_EQ(message(node2vec_fit(device, 2, std::vector<Node2VecEdge>{{0, 1}, {1, 0}}, std::nullopt)),
            "invalid argument: node2vec parameter count exceeds the accelerated path");
}

}  // namespace
}  // namespace velquarion
