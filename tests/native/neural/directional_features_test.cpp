// Directional graph features, directed metapath checks and source-target pair nodes.
#include <gtest/gtest.h>

#include <cmath>

#include "common/pool.h"
#include "neural/graph_features/directional.h"

namespace velquarion {
namespace {

// Folds success and failure into one string, so a table of cases can hold "ok" beside error texts
// and compare them in the same way.
template <class T>
std::string message(const Result<T, NeuralError>& result) {
  return result ? std::string("ok") : result.error().display();
}

using Edges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Finds the column by name, so the expectations do not depend on column order. It puts "graph_" in
// front of the base name, so it fits results computed with the prefix "graph" but not those with
// "g".
float feature(const DirectionalFeatures& f, std::size_t node, std::string_view base) {
  for (std::size_t k = 0; k < f.names.size(); ++k) {
    if (f.names[k] == "graph_" + std::string(base)) return f.rows[node][k];
  }
  // Several callers expect 0.0f, the value returned below. Without a recorded failure, a
  // misspelled name would pass those expectations.
  ADD_FAILURE() << base;
  return 0.0f;
}

TEST(DirectionalFeatures, WorkedCases) {
  // Node 0 has only outgoing edges, node 3 none; 1 -> 2 twice.
  const Edges edges{{0, 1}, {0, 2}, {1, 2}, {1, 2}, {2, 1}};
  // Node 0 reaches the rows (0, 1) and (1, 1) over edges of weight 1 and 2. The similarity
  // expected below uses their plain mean, (0.5, 1); a weighted mean would be (2/3, 1).
  const std::vector<std::vector<float>> embeddings{{1, 0}, {0, 1}, {1, 1}, {2, 2}};
  const std::vector<float> weights{1, 2, 1, 1, 3}, times{10, 20, 1, 1, 2};
  auto f = *graph_directional_features(4, edges, embeddings, weights, times, "graph", std::nullopt, "cpu");
  ASSERT_EQ(f.names.size(), 23u);
  EXPECT_EQ(f.names[11], "graph_flow_asymmetry");
  EXPECT_EQ(feature(f, 0, "source_outbound_strength"), 3.0f);
  // Node 0 sends 1 + 2 = 3 and receives 0, so the ratio is (3 - 0) / (3 + 0) = 1.
  EXPECT_EQ(feature(f, 0, "flow_imbalance_ratio"), 1.0f);
  EXPECT_EQ(feature(f, 0, "source_target_affinity"), 1.0f);
  EXPECT_EQ(feature(f, 0, "target_source_affinity"), 0.0f);
  EXPECT_EQ(feature(f, 0, "flow_asymmetry"), 1.0f);
  // Node 0 has no incoming edge, so there is no mean arrival time and no predecessor mean to
  // compare with. Both features must then be 0 and not NaN from a division by zero.
  EXPECT_EQ(feature(f, 0, "directed_temporal_drift"), 0.0f);
  EXPECT_EQ(feature(f, 0, "target_source_embedding"), 0.0f);
  // Successor mean of node 0 is (0.5, 1): cos with (1, 0).
  EXPECT_EQ(feature(f, 0, "source_target_embedding"), 0.5f / (1.0f * std::sqrt(1.25f)));
  // Node 2: out 3 (time 6), in 2 + 1 + 1 = 4 (time 40 + 1 + 1).
  EXPECT_EQ(feature(f, 2, "directional_market_drift"), 6.0f / 3.0f - 42.0f / 4.0f);
  // The isolated node has the embedding (2, 2), yet nothing of it may reach its row.
  for (std::size_t k = 0; k < 23; ++k) EXPECT_EQ(f.rows[3][k], 0.0f) << f.names[k];

  // Cancelling weights: ratios 0, drift still computed.
  const Edges two{{0, 1}, {1, 0}};
  // Node 0 sends 2 and receives -2, so the total that the ratios divide by is 0. The drift divides
  // by each side alone: 2 / 2 - (-6) / (-2) = 1 - 3 = -2.
  const std::vector<float> cancel{2, -2}, stamps{1, 3};
  auto c = *graph_directional_features(2, two, {{{1, 0}, {0, 1}}}, cancel, stamps, "graph", std::nullopt, std::nullopt);
  EXPECT_EQ(feature(c, 0, "flow_imbalance_ratio"), 0.0f);
  EXPECT_EQ(feature(c, 0, "flow_asymmetry"), 0.0f);
  EXPECT_EQ(feature(c, 0, "source_target_affinity"), 0.0f);
  EXPECT_EQ(feature(c, 0, "directed_temporal_drift"), 2.0f / 2.0f - (-6.0f) / -2.0f);
}

TEST(DirectionalFeatures, RequestsAndChecksInOrder) {
  const Edges edges{{0, 1}};
  const std::vector<std::vector<float>> rows{{1, 0}, {0, 1}};
  // Names are matched with their prefix. "nope" and the bare "flow_asymmetry" are skipped, while
  // the repeated full name yields a second column, so the result follows the request and not a
  // set.
  const std::vector<std::string> request{"graph_flow_asymmetry", "nope", "flow_asymmetry", "graph_flow_asymmetry"};
  auto f = *graph_directional_features(2, edges, rows, std::nullopt, std::nullopt, "graph", request, "cpu");
  EXPECT_EQ(f.names, (std::vector<std::string>{"graph_flow_asymmetry", "graph_flow_asymmetry"}));
  EXPECT_EQ(f.rows[0], (std::vector<float>{1.0f, 1.0f}));
  const std::vector<std::string> nothing{"flow_asymmetry"};
  const std::vector<float> one{1.0f};
  // The endpoint 2 is the first value out of range for two nodes.
  const Edges none, outside{{0, 2}};
  const std::vector<float> empty;
  struct Case {
    Result<DirectionalFeatures, NeuralError> result;
    std::string message;
  };
  // Several cases carry a second fault to pin the order of the checks: the empty prefix comes with
  // a wrong row count, and the bad endpoint with an unknown backend. The last case shows that an
  // empty weight list is valid when there are no edges, while with one edge it is a length
  // mismatch.
  const Case cases[] = {
      {graph_directional_features(3, edges, rows, std::nullopt, std::nullopt, "", std::nullopt, "cpu"),
       "invalid argument: directional feature prefix must be non-empty"},
      {graph_directional_features(3, edges, rows, std::nullopt, std::nullopt, "g", std::nullopt, "cpu"),
       "row count mismatch: expected 3, got 2"},
      {graph_directional_features(0, edges, {}, std::nullopt, std::nullopt, "g", std::nullopt, "cpu"),
       "invalid argument: embedding rows must be finite with a consistent positive width"},
      {graph_directional_features(2, edges, {{{1, 0}, {NAN, 0}}}, std::nullopt, std::nullopt, "g", std::nullopt, "cpu"),
       "invalid argument: embedding rows must be finite with a consistent positive width"},
      {graph_directional_features(2, edges, rows, empty, std::nullopt, "g", std::nullopt, "cpu"),
       "invalid argument: edge_weights length must match edge count"},
      {graph_directional_features(2, edges, rows, one, empty, "g", std::nullopt, "cpu"),
       "invalid argument: edge_timestamps length must match edge count"},
      {graph_directional_features(2, outside, rows, std::nullopt, std::nullopt, "g", std::nullopt, "bogus"),
       "invalid argument: edge endpoint must be in [0, node_count)"},
      {graph_directional_features(2, edges, rows, std::nullopt, std::nullopt, "graph", nothing, "cpu"),
       "invalid argument: directional_features contains no recognized feature names"},
      {graph_directional_features(2, none, rows, empty, std::nullopt, "g", std::nullopt, "cpu"), "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(message(c.result), c.message);
}

// Compares the rows bit for bit and without a tolerance, so work split over threads must not
// change the order in which floats are added.
TEST(DirectionalFeatures, SameRowsAtAnyThreadCount) {
  Edges edges;
  std::vector<float> weights;
  for (std::uint64_t i = 0; i < 3000; ++i) {
    // Both index patterns repeat after 500 steps, so each source-target pair occurs six times,
    // with differing weights. Repeated edges are thus part of what the threads must add up in a
    // fixed order.
    edges.push_back({(i * 7) % 500, (i * 13 + 1) % 500});
    weights.push_back(0.5f + static_cast<float>(i % 9));
  }
  std::vector<std::vector<float>> rows(500, std::vector<float>(8));
  for (std::size_t v = 0; v < rows.size(); ++v) {
    for (std::size_t k = 0; k < 8; ++k) rows[v][k] = std::sin(static_cast<float>(v * 8 + k));
  }
  auto run = [&](std::size_t threads) {
    ThreadPool pool(threads);
    return pool.install([&] {
      return graph_directional_features(500, edges, rows, weights, weights, "graph", std::nullopt, std::nullopt)->rows;
    });
  };
  EXPECT_EQ(run(1), run(8));
}

// A path is read as overlapping triples: in a, r, b, s, c the node b ends the first edge and
// starts the second. The length checks come first, then empty steps, then the schema lookup.
TEST(DirectedMetapath, ChecksInOrder) {
  // The repeated triple shows that a schema with duplicates is accepted.
  const std::vector<TextTriple> schema{{"a", "r", "b"}, {"b", "s", "c"}, {"a", "r", "b"}};
  auto check = [&](std::vector<std::string> steps) { return message(directed_metapath_validate(steps, schema)); };
  EXPECT_EQ(check({"a", "r", "b"}), "ok");
  EXPECT_EQ(check({"a", "r", "b", "s", "c"}), "ok");
  EXPECT_EQ(check({"a"}), "invalid argument: directed metapath must contain node, relation, node");
  EXPECT_EQ(check({"a", "r", "b", "s"}), "invalid argument: directed metapath must alternate node/relation/node");
  EXPECT_EQ(check({"a", "", "b"}), "invalid argument: directed metapath steps must be non-empty");
  // The first edge is in the schema, so the message must name the second one. The quote inside the
  // relation comes out escaped.
  EXPECT_EQ(check({"a", "r", "b", "t\"", "c"}), "invalid argument: metapath edge (\"b\", \"t\\\"\", \"c\") is not in schema");
}

// These triples hold source, target, relation, unlike the schema above, which puts the relation in
// the middle.
TEST(PairNodes, FirstSeenOrderAndTwoEdgesPerInput) {
  const std::vector<TextTriple> edges{{"x", "y", "r1"}, {"x", "y", "r2"}};
  // Both inputs join x to y, so they share one pair node, but each still adds its own two edges: 2
  // originals + 2 * 2 = 6. With the last argument false the originals are left out and 4 remain.
  auto out = *pair_nodes_materialize(edges, "source_to_pair", "pair_to_target", "od_pair", true);
  EXPECT_EQ(out.pair_node_ids, std::vector<std::string>{"od_pair:x:y"});
  ASSERT_EQ(out.edges.size(), 6u);
  EXPECT_EQ(out.edges[0], edges[0]);
  EXPECT_EQ(out.edges[2], (TextTriple{"x", "od_pair:x:y", "source_to_pair"}));
  EXPECT_EQ(out.edges[5], (TextTriple{"od_pair:x:y", "y", "pair_to_target"}));
  EXPECT_EQ(pair_nodes_materialize(edges, "s", "t", "p", false)->edges.size(), 4u);
  // All three names are empty here and the first is reported; filling them in one by one brings
  // out the next check.
  EXPECT_EQ(message(pair_nodes_materialize(edges, "", "", "", true)),
            "invalid argument: source_to_pair_relation must be non-empty");
  EXPECT_EQ(message(pair_nodes_materialize(edges, "s", "", "", true)),
            "invalid argument: pair_to_target_relation must be non-empty");
  EXPECT_EQ(message(pair_nodes_materialize(edges, "s", "t", "", true)), "invalid argument: pair_node_prefix must be non-empty");
}

}  // namespace
}  // namespace velquarion
