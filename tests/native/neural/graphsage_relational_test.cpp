// The relational and HinSAGE encoders: graphs, initialisation order, training, embedding, the
// schema checks, the neighbour limits and the pair rows.
#include "common/pool.h"
#include "common/splitmix64.h"
#include "graphsage_support.h"

namespace velquarion::testing {
namespace {

// Checks how typed-edge encoders are built, fitted and refused, on small graphs whose answers can
// be worked out by hand. Edges, configs and ramp features come from helpers, an encoder is built
// from a config, fitting runs on a validated graph, and what the encoder keeps or returns is
// compared exactly. Refusals are compared by full message text, and several inputs break more than
// one rule at once to pin which check comes first. The HinSAGE tests add node types, so a graph
// must pass validation against the relation triples before it can be limited or fitted.
std::vector<HeteroTypedEdge> typed_ring(std::uint64_t n) {
  std::vector<HeteroTypedEdge> edges;
  for (std::uint64_t v = 0; v < n; ++v) {
    edges.push_back({v, (v + 1) % n, 0});
    edges.push_back({v, (v + 2) % n, 1});
  }
  edges.push_back({0, 1, 0});
  return edges;
}

HeteroGraphSageConfig hetero_config(std::vector<std::uint64_t> hidden = {4, 3}, std::uint64_t epochs = 3) {
  HeteroGraphSageConfig config;
  config.hidden_dims = std::move(hidden);
  config.epochs = epochs;
  return config;
}

// One generator runs on across both relation matrices and then the own matrix, so each weight
// depends on how many were drawn before it. Filling the matrices in another order would give every
// one of them different numbers for the same seed. The 3 passed with each draw is the input width.
TEST(HeteroGraphSage, FillsRelationMatricesFirstThenTheOwnMatrix) {
  auto encoder = *hetero_graphsage_new(hetero_config({2}), 3, 2);
  // The default config's seed is the right one here, because the helper changes only the hidden
  // sizes and the epochs.
  SplitMix64 stream{hetero_config().seed};
  const auto& layer = encoder.layers[0];
  for (const auto& matrix : layer.relation_weights) {
    for (float w : matrix) EXPECT_EQ(w, sage_initial_weight(stream.next(), 3));
  }
  for (float w : layer.self_weight) EXPECT_EQ(w, sage_initial_weight(stream.next(), 3));
}

TEST(HeteroGraphSage, RefusalsInOrder) {
  // Both the width and the relation count are 0, so the message shows that the width is checked
  // first.
  EXPECT_EQ(message(hetero_graphsage_new(hetero_config(), 0, 0)),
            "invalid argument: input feature dimension must be positive");
  EXPECT_EQ(message(hetero_graphsage_new(hetero_config(), 2, 0)),
            "invalid argument: relation_count must be positive for a hetero model");
  EXPECT_EQ(message(hetero_graphsage_new(hetero_config({0}), 2, 1)),
            "invalid argument: hidden_dims must contain only positive values");
  // The first row has no nodes and no relations, and the node count is named. Rows three and four
  // pair a bad endpoint with the bad relation 5, so endpoints come before relations. The last row
  // multiplies 10^12 by 10^9: 10^21 is beyond the 64-bit limit of about 1.8 * 10^19, and must be
  // refused rather than wrap.
  struct Case {
    std::uint64_t nodes, relations;
    std::vector<HeteroTypedEdge> edges;
    std::string expected;
  } cases[] = {
      {0, 0, {}, "invalid argument: node_count must be positive for a heterogeneous graph"},
      {2, 0, {}, "invalid argument: relation_count must be positive for a heterogeneous graph"},
      {2, 1, {{2, 0, 5}}, "invalid argument: node id 2 exceeds graph size 2"},
      {2, 1, {{1, 3, 5}}, "invalid argument: node id 3 exceeds graph size 2"},
      {2, 1, {{1, 0, 5}}, "invalid argument: relation id 5 exceeds relation count 1"},
      {1'000'000'000'000ULL, 1'000'000'000ULL, {}, "invalid argument: node_count 1000000000000 times relation_count "
                                                   "1000000000 is too large"},
  };
  for (const Case& c : cases) EXPECT_EQ(message(hetero_graph_from_edges(c.nodes, c.relations, c.edges)), c.expected);
  auto encoder = *hetero_graphsage_new(hetero_config(), 2, 2);
  // The row count is reported even for a node count of 10^12, far more than could be held per
  // node.
  EXPECT_EQ(message(hetero_graphsage_fit_edges(encoder, 1'000'000'000'000ULL, {}, ramp_rows(3, 2))),
            "invalid argument: expected 1000000000000 rows of features, got 3");
  // Four nodes, four rows and the right width leave the relation count, 3 against the encoder's 2,
  // as the one mismatch.
  const auto other = *hetero_graph_from_edges(4, 3, {});
  EXPECT_EQ(message(hetero_graphsage_fit(encoder, other, ramp_rows(4, 2))),
            "invalid argument: relation count must match hetero neighbor tensor");
  EXPECT_EQ(message(hetero_graphsage_encode_graph(encoder, other, ramp_rows(4, 2))),
            "invalid argument: relation count must match hetero neighbor tensor");
}

TEST(HeteroGraphSage, TrainsDeterministicallyAndEmbedsWithTheFittedTensor) {
  const auto graph = *hetero_graph_from_edges(30, 2, typed_ring(30));
  const FeatureRows rows = ramp_rows(30, 4);
  // Each call builds a new encoder from the same seed, so a difference between two results could
  // come only from the thread count.
  auto fit_on = [&](std::size_t threads) {
    ThreadPool pool(threads);
    return pool.install([&] {
      auto encoder = *hetero_graphsage_new(hetero_config({5, 3}, 3), 4, 2);
      auto embeddings = *hetero_graphsage_fit(encoder, graph, rows);
      // No graph is passed here: the encoder must reuse the neighbours kept from the fit to
      // reproduce its embeddings.
      EXPECT_EQ(*hetero_graphsage_encode(encoder, rows), embeddings);
      return std::make_pair(embeddings, encoder.loss_curve);
    });
  };
  const auto one = fit_on(1);
  // Exact equality of floats, so sums may not depend on how the work is split among threads.
  EXPECT_EQ(one, fit_on(8));
  EXPECT_EQ(one.second.size(), 3u);
  // With no hidden layers the features come back unchanged, and the loss curve still holds one
  // entry per epoch, each 0.
  auto empty = *hetero_graphsage_new(hetero_config({}, 2), 4, 2);
  EXPECT_EQ(*hetero_graphsage_fit(empty, graph, rows), rows);
  EXPECT_EQ(empty.loss_curve, std::vector<float>(2, 0.0f));
}

HinSageConfig hin_config(std::vector<std::uint64_t> samples = {}) {
  HinSageConfig config;
  config.hidden_dims = {4};
  config.epochs = 2;
  config.neighbor_samples = std::move(samples);
  return config;
}

// A triple reads source type, relation, target type. Relation 0 goes from type 0 to type 1 and
// relation 1 goes back; the middle numbers must count up from 0.
const std::vector<EdgeTypeTriple> kTriples{{0, 0, 1}, {1, 1, 0}};

TEST(HinSage, ConstructionRefusalsInOrder) {
  struct Case {
    HinSageConfig config;
    std::uint64_t types;
    std::vector<EdgeTypeTriple> triples;
    std::string expected;
  } cases[] = {
      {hin_config(), 0, kTriples, "invalid argument: node_type_count must be positive for a HinSAGE encoder"},
      {hin_config(), 2, {}, "invalid argument: edge_type_triples must be non-empty for a HinSAGE encoder"},
      {hin_config(), 2, {{0, 1, 1}, {1, 0, 0}}, "invalid argument: edge_type_triples relation ids must be zero-based and ordered"},
      {hin_config(), 2, {{0, 0, 2}}, "invalid argument: edge_type_triples contain out-of-range node type ids"},
      {hin_config({1}), 2, kTriples, "invalid argument: neighbor_samples must be empty or have one entry per relation"},
  };
  // A width of 3 is valid for each case, so the refusal comes from the case's own arguments.
  for (const Case& c : cases) EXPECT_EQ(message(hinsage_new(c.config, 3, c.types, c.triples)), c.expected);
  EXPECT_EQ(message(hinsage_new(hin_config(), 0, 2, kTriples)), "invalid argument: input feature dimension must be positive");
}

TEST(HinSage, GraphChecksNameTheEdgeAndItsTriple) {
  // Three node types are declared although the triples use only 0 and 1, so type id 3 is the first
  // one out of range.
  auto check = [](std::vector<std::uint64_t> types, std::vector<HeteroTypedEdge> edges) {
    return message(hinsage_validate_node_types(std::move(types), 3, 2, kTriples, std::move(edges)));
  };
  EXPECT_EQ(check({}, {}), "invalid argument: node_types must be non-empty for a HinSAGE graph");
  EXPECT_EQ(check({0, 3}, {}), "invalid argument: node type id 3 exceeds node_type_count 3");
  EXPECT_EQ(check({0, 1}, {{0, 2, 0}}), "invalid argument: node id 2 exceeds graph size 2");
  EXPECT_EQ(check({0, 1}, {{0, 1, 2}}), "invalid argument: relation id 2 exceeds relation count 2");
  // The endpoint types fit relation 1's triple, not relation 0's.
  EXPECT_EQ(check({1, 0}, {{0, 1, 0}}),
            "invalid argument: edge HeteroTypedEdge { source: 0, target: 1, relation: 0 } does not match relation "
            "type triple (0, 0, 1) of edge_type_triples");
  EXPECT_EQ(check({0, 1}, {{0, 1, 0}, {1, 0, 1}}), "ok");
  EXPECT_EQ(message(hinsage_validate_node_types({0}, 3, 3, kTriples, {})),
            "invalid argument: edge_type_triples length must match relation_count");
}

// Relation 0 leaves node 0 for 4, 2, 3 and 2 again. With a limit of 2 the result is 2 and 3:
// duplicates are dropped before counting, otherwise 2 would fill both places. The limit 0 on
// relation 1 means no limit, so its edge stays.
TEST(HinSage, NeighbourLimitsKeepTheLowestIdsOnce) {
  std::vector<std::uint64_t> types{0, 1, 1, 1, 1};
  std::vector<HeteroTypedEdge> edges{{0, 4, 0}, {0, 2, 0}, {0, 3, 0}, {0, 2, 0}, {1, 0, 1}};
  const auto graph = *hinsage_validate_node_types(types, 2, 2, kTriples, edges);
  const std::vector<std::uint64_t> limits{2, 0};
  const auto limited = *hinsage_graph_from_edges(graph, limits);
  EXPECT_EQ(limited.edges, (std::vector<HeteroTypedEdge>{{0, 2, 0}, {0, 3, 0}, {1, 0, 1}}));
  EXPECT_EQ(hinsage_graph_from_edges(graph, {})->edges, edges) << "no limits keep order and duplicates";
  auto encoder = *hinsage_new(hin_config(limits), 3, 2, kTriples);
  // The unlimited graph is passed on purpose: the fit must apply the encoder's own limits and keep
  // the same tensor as the graph limited by hand.
  hinsage_fit(encoder, graph, ramp_rows(5, 3)).value();
  EXPECT_EQ(encoder.inner.fitted_neighbors, limited.neighbor_tensor);
  // The triples equal the encoder's and only the declared type count differs, 3 against 2.
  const auto other = *hinsage_validate_node_types({0, 0, 0, 0, 0}, 3, 2, {{0, 0, 1}, {1, 1, 0}}, {});
  EXPECT_EQ(message(hinsage_fit(encoder, other, ramp_rows(5, 3))),
            "invalid argument: HinSAGE graph node_type_count does not match encoder");
}

// A row holds the source, the target, their absolute differences and their products, so width 2
// becomes 8. For pair (0, 1) the differences are |1 - 3| = 2 and |-2 - 0.5| = 2.5, the products 3
// and -1. Rows follow the order of the pairs, and a node may be paired with itself.
TEST(HinSage, PairRows) {
  const FeatureRows embeddings{{1.0f, -2.0f}, {3.0f, 0.5f}};
  const std::vector<SageEdge> pairs{{1, 1}, {0, 1}};
  const auto rows = *hinsage_link_embeddings(embeddings, pairs);
  EXPECT_EQ(rows[0], (std::vector<float>{3.0f, 0.5f, 3.0f, 0.5f, 0.0f, 0.0f, 9.0f, 0.25f}));
  EXPECT_EQ(rows[1], (std::vector<float>{1.0f, -2.0f, 3.0f, 0.5f, 2.0f, 2.5f, 3.0f, -1.0f}));
  EXPECT_EQ(message(hinsage_link_embeddings({}, pairs)), "invalid argument: embeddings must be non-empty with positive width");
  EXPECT_EQ(message(hinsage_link_embeddings(FeatureRows{{1.0f}, {1.0f, 2.0f}}, pairs)),
            "invalid argument: embedding rows must have consistent width");
  // The first pair is valid, so the check has to reach the later ones.
  const std::vector<SageEdge> bad{{0, 1}, {0, 9}};
  EXPECT_EQ(message(hinsage_link_embeddings(embeddings, bad)), "invalid argument: node id 9 exceeds graph size 2");
  // No pairs is a valid request with an empty answer, unlike no embeddings.
  EXPECT_TRUE(hinsage_link_embeddings(embeddings, {})->empty());
}

}  // namespace
}  // namespace velquarion::testing
