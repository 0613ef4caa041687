// Graph leaf smoothing: the Jacobi sweeps, the leaf graph of a fitted stump, the CPU and
// accelerator paths and the checks of a setting read from a file.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/tree/leaf_smoothing.h"

namespace velquarion {
namespace {

// These tests work graph leaf smoothing through at two levels: the sweeps over a plain vector of
// node values, and the smoothing of a fitted tree, whose leaves become the nodes of a graph summed
// from the row graph. A sweep sets each node to (anchor + lambda × weighted sum of its neighbours)
// / (1 + lambda × degree), where the anchor is the node's original value. The expected numbers
// follow from that formula. The backend name matters only once there is enough work, so most cases
// run on the CPU.
BackendSelection cpu() { return BackendSelection{"cpu", "cpu", {"cpu"}}; }

GraphWithDegrees pair_graph() {
  return csr_graph_with_degrees(build_csr_graph(2, {0, 1, 2}, {1, 0}, {1.0, 1.0}).value());
}

TEST(LeafSmoothing, JacobiSweepsAnchorOnTheOriginalValues) {
  const std::vector<double> anchors = {0.0, 10.0};
  EXPECT_EQ(graph_leaf_smoothing(1.0, 1, anchors, pair_graph(), "cpu").value(), (std::vector<double>{5.0, 5.0}));
  EXPECT_EQ(graph_leaf_smoothing(1.0, 2, anchors, pair_graph(), "cpu").value(), (std::vector<double>{2.5, 7.5}));
  EXPECT_EQ(graph_leaf_smoothing(0.0, 5, anchors, pair_graph(), "no such backend").value(), anchors)
      << "lambda 0 returns the anchors without resolving a backend";
  EXPECT_EQ(graph_leaf_smoothing(1.0, 0, anchors, pair_graph(), "no such backend").value(), anchors);

  // The equal last offsets leave node 2 without edges, so its formula reduces to 7 / 1 in every
  // sweep.
  const auto isolated = csr_graph_with_degrees(build_csr_graph(3, {0, 1, 2, 2}, {1, 0}, {1.0, 1.0}).value());
  const std::vector<double> three = {0.0, 10.0, 7.0};
  EXPECT_EQ(graph_leaf_smoothing(1.0, 3, three, isolated, "cpu").value()[2], 7.0) << "a node without edges keeps its anchor";

  EXPECT_EQ(graph_leaf_smoothing(1.0, 1, std::vector<double>{1.0}, pair_graph(), "cpu").error().message(),
            "graph value count must match node_count");
  EXPECT_EQ(graph_leaf_smoothing(1.0, 1, std::vector<double>{1.0, NAN}, pair_graph(), "cpu").error().message(),
            "graph values must be finite");
  EXPECT_EQ(graph_leaf_smoothing(-1.0, 1, anchors, pair_graph(), "cpu").error().message(),
            "graph smoothing lambda must be finite and non-negative");
  EXPECT_FALSE(graph_leaf_smoothing(1.0, 1, anchors, pair_graph(), "no such backend").has_value());
}

// Each pass is a weighted mean of finite values: where the plain products or sums overflow, the
// value is still that mean, never an infinity or a refusal.
TEST(LeafSmoothing, OverflowingSumsStillGiveTheWeightedMean) {
  // For node 0 the product 1e308 × 4 overflows, although the mean (0 + 4e308) / (1 + 1e308) is 4.
  // Node 1 gets 4 / (1 + 1e308), about 4e-308, which must not be flushed to 0.
  EXPECT_EQ(graph_leaf_smoothing(1e308, 1, std::vector<double>{0.0, 4.0}, pair_graph(), "cpu").value(),
            (std::vector<double>{4.0, 4e-308}));
  // Here the degree overflows: node 0 has two edges of 1e308, and their sum of 2e308 is beyond the
  // largest double. Nodes 1 and 2 have no outgoing edges and keep their anchors.
  const auto heavy = csr_graph_with_degrees(build_csr_graph(3, {0, 2, 2, 2}, {1, 2}, {1e308, 1e308}).value());
  EXPECT_EQ(graph_leaf_smoothing(1.0, 1, std::vector<double>{0.0, 1.0, 1.0}, heavy, "cpu").value(),
            (std::vector<double>{1.0, 1.0, 1.0}));
  // Anchors of opposite sign at the limit of the range make even a difference of two values
  // overflow, so only finiteness is asserted here.
  const double top = std::numeric_limits<double>::max();
  const auto result = graph_leaf_smoothing(0.1, 3, std::vector<double>{top, -top, top}, heavy, "cpu").value();
  for (double value : result) EXPECT_TRUE(std::isfinite(value)) << value;
}

TEST(LeafSmoothing, AcceleratorPathFromSixteenThousandEdgeSweeps) {
  // A ring of 500 nodes stored both ways: 1000 edges. Values that 32-bit floats cannot hold show
  // which path ran: the accelerator rounds them.
  const std::size_t n = 500;
  std::vector<GraphEdge> edges;
  for (std::uint64_t i = 0; i < n; ++i) {
    edges.push_back({i, (i + 1) % n, 0.1});
    edges.push_back({(i + 1) % n, i, 0.1});
  }
  const auto graph = csr_graph_with_degrees(csr_graph_from_edges(n, edges).value());
  ASSERT_EQ(graph.graph.indices.size(), 1000u);
  std::vector<double> anchors(n);
  for (std::size_t i = 0; i < n; ++i) anchors[i] = 0.1 * static_cast<double>(i % 7);
  // With 1000 edges, 16 and 17 sweeps give 16000 and 17000 edge sweeps, one on each side of the
  // switch. Changing the ring's size or the threshold means choosing these counts anew.
  for (std::uint64_t sweeps : {16, 17}) {
    const auto on_cpu = graph_leaf_smoothing(1.0, sweeps, anchors, graph, "cpu").value();
    const auto on_metal = graph_leaf_smoothing(1.0, sweeps, anchors, graph, "metal").value();
    if (sweeps == 16) {
      EXPECT_EQ(on_metal, on_cpu) << "16000 edge sweeps stay on the CPU path";
    } else {
      EXPECT_NE(on_metal, on_cpu) << "17000 edge sweeps go to the accelerator";
      for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(on_metal[i], on_cpu[i], 1e-5);
    }
  }
}

TEST(LeafSmoothing, StumpLeavesPulledAcrossTheRowGraph) {
  // The threshold 1.5 puts rows 0 and 1 in the left leaf and rows 2 and 3 in the right one.
  const Dataset rows = matrix_from_values(4, 1, {0.0, 1.0, 2.0, 3.0}).value();
  Node root(Branch{Split(AxisSplit{0, 1.5, false}), Node(Leaf{0.0, 2.0, 0.0}), Node(Leaf{8.0, 2.0, 0.0}), 1.0, 4.0});
  // Left to right 1 + 2, right to left 1.
  const CsrGraph row_graph = build_csr_graph(4, {0, 1, 2, 3, 3}, {2, 3, 0}, {1.0, 2.0, 1.0}).value();
  // The sweep count comes before lambda here, while the aggregate GraphLeafSmoothing takes lambda
  // first.
  const GraphLeafSmoothing smoothing = new_graph_leaf_smoothing(row_graph, 1, 1.0).value();
  ASSERT_TRUE(smooth_tree_leaves(root, rows, smoothing, cpu()).has_value());
  const auto& branch = *root.get_if<Branch>();
  // Left: (0 + 3 × 8) / (1 + 3) = 6. Right: (8 + 1 × 0) / (1 + 1) = 4. The right leaf uses the old
  // left value 0, not the new 6.
  EXPECT_EQ(branch.left->get_if<Leaf>()->value, 6.0);
  EXPECT_EQ(branch.right->get_if<Leaf>()->value, 4.0);
  EXPECT_EQ(branch.left->get_if<Leaf>()->sample_weight_sum, 2.0) << "only the values change";

  // A tree of one leaf has no other leaf to be pulled towards, so its value stays.
  Node single(Leaf{3.0, 4.0, 0.0});
  ASSERT_TRUE(smooth_tree_leaves(single, rows, smoothing, cpu()).has_value());
  EXPECT_EQ(single.get_if<Leaf>()->value, 3.0);
}

TEST(LeafSmoothing, SettingChecksIncludingReadGraphs) {
  const Dataset rows = matrix_from_values(99, 1, std::vector<double>(99, 1.0)).value();
  // 100 nodes need 101 offsets. All are zero, so the graph is well formed and only its node count
  // is wrong for 99 rows.
  std::vector<std::uint64_t> offsets(101, 0);
  const GraphLeafSmoothing hundred{CsrGraph{100, offsets, {}, {}}, 1.0, 1};
  EXPECT_EQ(check_graph_leaf_smoothing(hundred, 99).error().message(),
            "graph leaf smoothing node_count 100 must match training row count 99");
  Node leaf(Leaf{});
  // Smoothing a tree repeats the check itself, because a setting built as an aggregate never
  // passed through new_graph_leaf_smoothing.
  EXPECT_EQ(smooth_tree_leaves(leaf, rows, hundred, cpu()).error().message(),
            "graph leaf smoothing node_count 100 must match training row count 99");
  EXPECT_EQ(new_graph_leaf_smoothing(CsrGraph{}, 1, NAN).error().message(),
            "graph leaf smoothing lambda must be finite and non-negative");
  EXPECT_TRUE(new_graph_leaf_smoothing(CsrGraph{}, 1, -0.0).has_value());
  // As a file could give it: offsets that decrease.
  const GraphLeafSmoothing broken{CsrGraph{2, {0, 2, 1}, {0}, {1.0}}, 1.0, 1};
  // The offsets {0, 2, 1} have the right length, start at 0 and end at the edge count 1, leaving
  // only their order to refuse.
  EXPECT_EQ(check_graph_leaf_smoothing(broken, 2).error().message(),
            "CSR indptr must be non-decreasing");
}

}  // namespace
}  // namespace velquarion
