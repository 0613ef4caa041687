// The row graph's checks and the worked examples of the energy, the leaf graph and the smoothing.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/graph_regularization/graph_split_regularizer.h"
#include "core/graph_regularization/row_graph.h"

namespace velquarion {
namespace {

// These tests fix the exact error texts of the row graph's builders and checks, and work the
// degrees, the energy and the split penalty through on graphs small enough to follow by hand. A
// graph reaches the functions by one of two routes: through a builder that validates it, or as a
// plain aggregate standing for a record read from a file, which the later checks must validate
// again. The helper folds a build result into one string, "ok" or the message, so accepted and
// refused graphs can share one table. Messages are compared in full, so rewording one breaks the
// tests.
std::string error_of(const Result<CsrGraph, CoreError>& result) {
  return result.has_value() ? std::string("ok") : result.error().message();
}

TEST(RowGraph, ConstructionChecksInOrder) {
  struct Case {
    const char* why;
    std::uint64_t nodes;
    std::vector<std::uint64_t> indptr, indices;
    std::vector<double> weights;
    // The full expected error text, or "ok" when the graph must be accepted.
    const char* message;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Where a row breaks two rules, its message shows which check comes first. Three nodes with
  // offsets {0, 1, 1} are one offset short and also end at 1 instead of 2, yet the length is
  // reported. The decreasing offsets {0, 2, 1, 2} start at 0 and end at the edge count, so that
  // only the order check can catch them.
  const std::vector<Case> cases = {
      {"one node without edges is valid", 1, {0, 0}, {}, {}, "ok"},
      {"no nodes", 0, {0}, {}, {}, "graph must contain at least one node"},
      {"offsets one short, before their order", 3, {0, 1, 1}, {0, 1}, {1, 1}, "CSR indptr length must equal node_count + 1"},
      {"empty offsets", 1, {}, {}, {}, "CSR indptr length must equal node_count + 1"},
      {"offsets not from 0", 1, {1, 1}, {0}, {1}, "CSR indptr must start at 0 and end at edge count"},
      {"offsets not to edge count", 2, {0, 1, 1}, {0, 1}, {1, 1}, "CSR indptr must start at 0 and end at edge count"},
      {"weights short", 2, {0, 1, 2}, {0, 1}, {1}, "CSR indices and weights must have the same length"},
      {"decreasing offsets", 3, {0, 2, 1, 2}, {0, 1}, {1, 1}, "CSR indptr must be non-decreasing"},
      {"target past the nodes", 2, {0, 1, 1}, {2}, {1}, "CSR edge index out of node range"},
      {"negative zero weight passes", 2, {0, 1, 1}, {1}, {-0.0}, "ok"},
      {"tiny negative weight", 2, {0, 1, 1}, {1}, {-1e-300}, "CSR weights must be finite and non-negative"},
      {"NaN weight", 2, {0, 1, 1}, {1}, {nan}, "CSR weights must be finite and non-negative"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(build_csr_graph(c.nodes, c.indptr, c.indices, c.weights)), c.message) << c.why;
  }
}

// Edges are grouped by source node. Node 0 keeps 0.5 then 0.25, both to node 2 and not merged, its
// zero-weight edge to node 1 is gone, node 1 has none and node 2 has one. The offsets therefore
// run 0, 2, 2, 3.
TEST(RowGraph, FromEdgesDropsZeroWeightsAndKeepsRepeatsInInputOrder) {
  const std::vector<GraphEdge> edges = {{2, 0, 1.0}, {0, 2, 0.5}, {0, 1, 0.0}, {0, 2, 0.25}};
  const auto graph = csr_graph_from_edges(3, edges);
  ASSERT_TRUE(graph.has_value()) << graph.error().message();
  EXPECT_EQ(graph->indptr, (std::vector<std::uint64_t>{0, 2, 2, 3}));
  EXPECT_EQ(graph->indices, (std::vector<std::uint64_t>{2, 2, 0}));
  EXPECT_EQ(graph->weights, (std::vector<double>{0.5, 0.25, 1.0}));

  const char* edge_message = "graph edges must reference valid nodes with finite non-negative weights";
  // Targets count from 0, so with three nodes the index 3 is the first invalid one.
  const std::vector<GraphEdge> past_end = {{0, 3, 1.0}};
  EXPECT_EQ(error_of(csr_graph_from_edges(3, past_end)), edge_message);
  const std::vector<GraphEdge> nan_weight = {{0, 1, std::numeric_limits<double>::quiet_NaN()}};
  EXPECT_EQ(error_of(csr_graph_from_edges(3, nan_weight)), edge_message);
  EXPECT_EQ(error_of(csr_graph_from_edges(0, {})), "graph must contain at least one node");
}

TEST(RowGraph, NeighborsDegreesAndEnergy) {
  const auto graph = build_csr_graph(2, {0, 1, 2}, {1, 0}, {2.0, 2.0});
  ASSERT_TRUE(graph.has_value());
  const std::vector<double> values = {1.0, 3.0};
  // Each of the two stored edges gives 2 × (1 − 3)² = 8. The energy is half their sum of 16, so a
  // link stored in both directions counts once.
  EXPECT_EQ(graph_laplacian_energy(*graph, values).value(), 8.0);
  const std::vector<double> constant = {5.0, 5.0};
  EXPECT_EQ(graph_laplacian_energy(*graph, constant).value(), 0.0);
  EXPECT_EQ(weighted_degrees(*graph), (std::vector<double>{2.0, 2.0}));
  // Node 1 owns the index range from offset 1 to offset 2, a single edge back to node 0. Asking
  // for node 2, equal to the node count, is an error and not an empty list.
  const auto neighbors = graph_neighbors(*graph, 1);
  ASSERT_TRUE(neighbors.has_value());
  EXPECT_EQ(neighbors->targets.size(), 1u);
  EXPECT_EQ(neighbors->targets[0], 0u);
  EXPECT_EQ(graph_neighbors(*graph, 2).error().message(), "node index out of graph range");

  const std::vector<double> short_values = {1.0};
  EXPECT_EQ(graph_laplacian_energy(*graph, short_values).error().message(), "graph value count must match node_count");
  const std::vector<double> infinite = {1.0, std::numeric_limits<double>::infinity()};
  EXPECT_EQ(graph_laplacian_energy(*graph, infinite).error().message(), "graph values must be finite");

  // A node without edges is valid: its degree is 0 and it adds nothing to the energy, whatever its
  // value.
  const auto lonely = build_csr_graph(1, {0, 0}, {}, {});
  EXPECT_EQ(weighted_degrees(*lonely), (std::vector<double>{0.0}));
  const std::vector<double> one = {42.0};
  EXPECT_EQ(graph_laplacian_energy(*lonely, one).value(), 0.0);
}

TEST(RowGraph, SplitRegularizationChecksCountThenLambdaThenStructure) {
  // Five nodes need six offsets, all 0 here because there are no edges. The graph itself is valid
  // and only the row count of 4 disagrees.
  GraphSplitRegularization setting{CsrGraph{5, {0, 0, 0, 0, 0, 0}, {}, {}}, 1.0};
  EXPECT_EQ(check_graph_split_regularization(setting, 4).error().message(),
            "graph split regularization node_count 5 must match training row count 4");
  // With the row count now matching, the negative lambda is what gets refused.
  setting.lambda = -1.0;
  EXPECT_EQ(check_graph_split_regularization(setting, 5).error().message(),
            "graph split regularization lambda must be finite and non-negative");
  // A record read from a file bypasses build_csr_graph: its edge past the nodes is still refused.
  setting = GraphSplitRegularization{CsrGraph{2, {0, 1, 1}, {7}, {1.0}}, 0.5};
  EXPECT_EQ(check_graph_split_regularization(setting, 2).error().message(), "CSR edge index out of node range");
}

// The split penalty is the tree learner's; these are the row graph's worked examples through it.
TEST(RowGraph, SplitPenaltyExamples) {
  const CsrGraph pair = build_csr_graph(2, {0, 1, 2}, {1, 0}, {2.0, 2.0}).value();
  const std::vector<double> values = {1.0, 3.0};
  // The penalty is lambda times the energy: 0.5 × 8 = 4.
  EXPECT_EQ(new_graph_split_regularizer(GraphSplitRegularization{pair, 0.5}, values).value(), 4.0);
  const std::vector<double> infinite = {1.0, std::numeric_limits<double>::infinity()};
  // With lambda 0 the penalty is 0 even for an infinite value, which the next call, with lambda 1,
  // refuses. A finiteness check moved ahead of the lambda 0 case would break this.
  EXPECT_EQ(new_graph_split_regularizer(GraphSplitRegularization{pair, 0.0}, infinite).value(), 0.0);
  EXPECT_EQ(new_graph_split_regularizer(GraphSplitRegularization{pair, 1.0}, infinite).error().message(),
            "graph values must be finite");
  const CsrGraph five{5, {0, 0, 0, 0, 0, 0}, {}, {}};
  // The row count in this message is the number of values passed in, here 4.
  EXPECT_EQ(new_graph_split_regularizer(GraphSplitRegularization{five, 1.0}, std::vector<double>(4, 0.0)).error().message(),
            "graph split regularization node_count 5 must match training row count 4");
}

}  // namespace
}  // namespace velquarion
