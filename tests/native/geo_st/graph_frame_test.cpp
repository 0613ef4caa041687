// The graph temporal frame and its adjacency: every check in its order with its text, the
// optional parts' edge cases, and the three graph operations on the examples that pin them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "geo_st/graph_frame.h"
#include "support.h"

namespace velquarion {
namespace {

using testing::display_of;
using testing::ring_frame;

// NaN fails every ordered comparison, so a check written only as value < 0 would let it through.
// The weight cases below use it for that reason.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Applies one change to a new frame of 3 nodes and 6 time steps, so no case sees another's damage.
// An empty string means the frame was accepted; otherwise the bare message is returned, without
// the prefix that display_of shows.
std::string frame_message(const std::function<void(GraphTemporalFrame&)>& change) {
  GraphTemporalFrame frame = ring_frame(3, 6, 2);
  change(frame);
  const auto result = validate_graph_frame(frame);
  return result ? "" : result.error().message();
}

// A frame with several faults must report the first one in the order of the checks. Clearing the
// node ids also leaves every other part with the wrong width and the graph broken, yet the node id
// message wins.
TEST(GraphFrame, ChecksRunInOrderWithTheirTexts) {
  struct Case {
    // Printed when a case fails, since several cases share the same message.
    const char* why;
    std::function<void(GraphTemporalFrame&)> change;
    std::string message;
  };
  // Edge values matter here. The horizon must be below the 6 time steps, so 6 itself fails. A
  // weight of -1e-300 is rejected, but -0.0 is accepted because it is not less than zero. The
  // owner mask needs both the right length and at least one true entry. Covariates with zero
  // features have the right outer shape and fail only in the later check of the feature axis.
  const std::vector<Case> cases = {
      {"valid", [](auto&) {}, ""},
      {"no nodes, even with a broken graph", [](auto& f) { f.node_ids.clear(); f.adjacency.indptr = {1}; },
       "node ids cannot be empty"},
      {"owner mask all false", [](auto& f) { f.owner_mask = std::vector<bool>(3, false); },
       "owner mask must match node ids and select at least one owner"},
      {"owner mask too short", [](auto& f) { f.owner_mask = std::vector<bool>{true}; },
       "owner mask must match node ids and select at least one owner"},
      {"owner mask fine", [](auto& f) { f.owner_mask = std::vector<bool>{false, true, false}; }, ""},
      {"timestamps short", [](auto& f) { f.timestamps.pop_back(); }, "timestamps and target must have the same length"},
      {"horizon 0", [](auto& f) { f.horizon = 0; }, "target length must exceed a positive horizon"},
      {"horizon equals T", [](auto& f) { f.horizon = 6; }, "target length must exceed a positive horizon"},
      {"target mask short row", [](auto& f) { f.target_mask = GeoStMaskRows(6, 2, 1); },
       "target mask must have shape [time, node]"},
      {"imputed mask short", [](auto& f) { f.imputed_mask = GeoStMaskRows(5, 3, 1); },
       "imputed mask must have shape [time, node]"},
      {"negative weight", [](auto& f) { f.target_weights = GeoStFrameRows(6, 3, 1.0); (*f.target_weights)[2][1] = -1e-300; },
       "target weights must be finite, non-negative, and have shape [time, node]"},
      {"negative zero weight", [](auto& f) { f.target_weights = GeoStFrameRows(6, 3, -0.0); }, ""},
      {"NaN weight", [](auto& f) { f.target_weights = GeoStFrameRows(6, 3, kNaN); },
       "target weights must be finite, non-negative, and have shape [time, node]"},
      {"NaN target", [](auto& f) { f.target[3][0] = kNaN; }, "active target values must be finite with shape [time, node]"},
      {"NaN target under a false mask", [](auto& f) {
         f.target[3][0] = kNaN;
         // The mask starts with every value active and then hides only the NaN. This shows that
         // the finite check skips masked values one by one.
         f.target_mask = GeoStMaskRows(6, 3, 1);
         (*f.target_mask)[3][0] = false;
       }, ""},
      {"NaN target under a true mask", [](auto& f) {
         f.target[3][0] = kNaN;
         // Having a mask does not switch the check off: the same NaN fails while its entry is
         // active.
         f.target_mask = GeoStMaskRows(6, 3, 1);
       }, "active target values must be finite with shape [time, node]"},
      {"narrow target", [](auto& f) { f.target = GeoStFrameRows(6, 2, 1.0); }, "active target values must be finite with shape [time, node]"},
      {"graph index beyond nodes", [](auto& f) { f.adjacency.indices[1] = 3; }, "CSR edge index exceeds node count"},
      {"roles without covariates", [](auto& f) { f.covariate_roles = std::vector<std::string>{"a"}; },
       "covariate roles require covariates"},
      {"covariates short", [](auto& f) { f.covariates = FlatCovariates(5, 3, 3, 1.0); },
       "covariates must have shape [time, node, feature]"},
      {"covariates for too few nodes", [](auto& f) { f.covariates = FlatCovariates(6, 2, 3, 1.0); },
       "covariates must have shape [time, node, feature]"},
      {"covariates without features", [](auto& f) { f.covariates = FlatCovariates(6, 3, 0, 0.0); },
       "covariates must have a non-empty, finite, consistent feature axis"},
      {"covariate NaN", [](auto& f) { f.covariates = FlatCovariates(6, 3, 3, 1.0); (*f.covariates)[5][0][1] = kNaN; },
       "covariates must have a non-empty, finite, consistent feature axis"},
      {"covariates fine", [](auto& f) { f.covariates = FlatCovariates(6, 3, 3, 1.0); }, ""},
      {"blank role", [](auto& f) {
         f.covariates = FlatCovariates(6, 3, 3, 1.0);
         // The middle name consists of a space, a tab and U+3000, the ideographic space. Blank
         // therefore means Unicode white space and not just ASCII. The number of names is right,
         // so only the blank one can cause the failure.
         f.covariate_roles = std::vector<std::string>{"a", " \t\u3000", "c"};
       }, "covariate roles must name every covariate channel"},
      {"two roles for three channels", [](auto& f) {
         f.covariates = FlatCovariates(6, 3, 3, 1.0);
         // Both names are good, so the failure comes from the count alone: 2 names for 3 channels.
         f.covariate_roles = std::vector<std::string>{"a", "b"};
       }, "covariate roles must name every covariate channel"},
  };
  for (const auto& c : cases) EXPECT_EQ(frame_message(c.change), c.message) << c.why;
}

// Frames larger than one chunk of the checks: a fault in the last value is still found, and a hidden
// one stays hidden.
TEST(GraphFrame, ChecksReadEveryChunk) {
  // With 3 nodes this gives 150000 target values, and 300000 covariate values at two features.
  constexpr std::size_t kSteps = 50000;
  struct Case {
    const char* why;
    std::function<void(GraphTemporalFrame&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"last target", [](auto& f) { f.target[kSteps - 1][2] = kNaN; },
       "active target values must be finite with shape [time, node]"},
      {"last target hidden", [](auto& f) {
         f.target[kSteps - 1][2] = kNaN;
         // Only the last entry of the mask is cleared, so target and mask must be read at the same
         // position in every chunk. A shift by one would expose the NaN.
         f.target_mask = GeoStMaskRows(kSteps, 3, 1);
         (*f.target_mask)[kSteps - 1][2] = 0;
       }, ""},
      {"late weight", [](auto& f) {
         f.target_weights = GeoStFrameRows(kSteps, 3, 1.0);
         (*f.target_weights)[kSteps - 2][0] = -1.0;
       }, "target weights must be finite, non-negative, and have shape [time, node]"},
      {"last covariate", [](auto& f) {
         // The last step, node and feature together give flat position 299999, the end of the
         // covariates.
         f.covariates = FlatCovariates(kSteps, 3, 2, 0.5);
         (*f.covariates)[kSteps - 1][2][1] = kNaN;
       }, "covariates must have a non-empty, finite, consistent feature axis"},
  };
  // Built once and copied for each case, so a change made by one case does not reach the next.
  const GraphTemporalFrame base = ring_frame(3, kSteps, 2);
  for (const auto& c : cases) {
    GraphTemporalFrame frame = base;
    c.change(frame);
    // Runs the check through on_threads with 4, since the result must not depend on how the chunks
    // are shared out.
    const auto result = testing::on_threads(4, [&] { return validate_graph_frame(frame); });
    EXPECT_EQ(result ? "" : result.error().message(), c.message) << c.why;
  }
}

// Building an adjacency reports its first fault in a fixed order: indptr length, matching edge
// arrays, both ends of indptr, its order, the indices and last the weights.
TEST(GraphFrame, AdjacencyChecksRunInOrder) {
  struct Case {
    const char* why;
    CsrAdjacency graph;
    std::size_t nodes;
    std::string message;
  };
  // Each bad graph is correct up to the check it targets. In the decreasing case indptr 0, 2, 1, 2
  // starts and ends properly, so only the step from 2 to 1 is wrong. Where the start is 1 and a
  // weight is also missing, the length message comes first. Zero nodes still need an indptr of one
  // entry, so an empty one fails. Self-loops, duplicate edges and negative weights are all
  // allowed.
  const std::vector<Case> cases = {
      {"valid with a self-loop and a duplicate", {{0, 2, 3}, {1, 1, 1}, {1.0, 2.0, -3.0}}, 2, ""},
      {"indptr too long", {{0, 0, 0, 0}, {}, {}}, 2, "CSR indptr length must equal node_count + 1"},
      {"no nodes", {{}, {}, {}}, 0, "CSR indptr length must equal node_count + 1"},
      {"lengths differ before a bad start", {{1, 1, 1}, {0}, {}}, 2, "CSR indices and weights must have the same length"},
      {"starts at 1", {{1, 1, 1}, {0}, {1.0}}, 2, "CSR indptr must start at 0 and end at the edge count"},
      {"ends short", {{0, 1, 1}, {0, 1}, {1.0, 1.0}}, 2, "CSR indptr must start at 0 and end at the edge count"},
      {"decreasing", {{0, 2, 1, 2}, {0, 1}, {1.0, 1.0}}, 3, "CSR indptr must be nondecreasing"},
      {"index beyond", {{0, 1, 1}, {2}, {1.0}}, 2, "CSR edge index exceeds node count"},
      {"infinite weight", {{0, 1, 1}, {1}, {std::numeric_limits<double>::infinity()}}, 2, "CSR weights must be finite"},
  };
  for (const auto& c : cases) {
    const auto built = graph_frame_adjacency(c.graph.indptr, c.graph.indices, c.graph.data, c.nodes);
    EXPECT_EQ(built ? "" : built.error().message(), c.message) << c.why;
    // Every adjacency fault uses the same kind as a frame fault, so callers can tell them apart
    // only by the message.
    if (!built) {
      EXPECT_EQ(built.error().kind(), GeoStError::Kind::InvalidFrame);
    }
  }
  // For zero nodes indptr must have length 1, and here it has 2. The display text puts the kind's
  // prefix before the message.
  EXPECT_EQ(display_of(graph_frame_adjacency({0, 0}, {}, {}, 0)),
            "invalid graph temporal frame: CSR indptr length must equal node_count + 1");
}

TEST(GraphFrame, FromPartsReturnsTheValidatedFrame) {
  GraphTemporalFrame f = ring_frame(2, 4, 1);
  // All the optional parts are absent, which must be valid, and the frequency is set by the
  // argument.
  auto built = graph_frame_from_numpy(f.node_ids, f.timestamps, f.target, std::nullopt, f.adjacency, 1, "H", std::nullopt,
                                      std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(built) << display_of(built);
  EXPECT_EQ(built->target, f.target);
  EXPECT_EQ(built->frequency, "H");
  // The same parts with horizon 4 equal the number of time steps and fail, which shows that this
  // constructor runs the frame checks.
  EXPECT_EQ(display_of(graph_frame_from_numpy(f.node_ids, f.timestamps, f.target, std::nullopt, f.adjacency, 4, "H",
                                              std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt)),
            "invalid graph temporal frame: target length must exceed a positive horizon");
}

// Row 0 holds 2 and -2: the absolute sum is 4, giving 0.5 and -0.5, where a signed sum would be 0.
// Row 1 sums to 0 and keeps its zeros instead of becoming NaN. Row 2 has no edges. The structure
// stays unchanged, stored zeros included.
TEST(GraphFrame, RowNormalisationDividesByAbsoluteSums) {
  const CsrAdjacency graph{{0, 2, 4, 4}, {0, 1, 0, 2}, {2.0, -2.0, 0.0, 0.0}};
  const CsrAdjacency normalized = csr_row_normalized(graph);
  EXPECT_EQ(normalized.indptr, graph.indptr);
  EXPECT_EQ(normalized.indices, graph.indices);
  EXPECT_EQ(normalized.data, (std::vector<double>{0.5, -0.5, 0.0, 0.0}));
}

TEST(GraphFrame, ReverseGraphIsRowNormalisedInSourceOrder) {
  // Edges 0 to 1 with weight 2 and 2 to 1 with weight 6 both land in row 1 of the reverse graph.
  // Their sum is 8, so the weights become 0.25 and 0.75. Nodes 0 and 2 receive no edges, so their
  // rows are empty.
  const CsrAdjacency graph{{0, 1, 1, 2}, {1, 1}, {2.0, 6.0}};
  const CsrAdjacency reverse = csr_transpose(graph, 3);
  EXPECT_EQ(reverse.indptr, (std::vector<std::uint64_t>{0, 0, 2, 2}));
  EXPECT_EQ(reverse.indices, (std::vector<std::uint64_t>{0, 2}));
  EXPECT_EQ(reverse.data, (std::vector<double>{0.25, 0.75}));
  // Duplicates keep their stored order among equal sources.
  const CsrAdjacency doubled = csr_transpose(CsrAdjacency{{0, 2, 3}, {1, 1, 1}, {1.0, 3.0, 4.0}}, 2);
  // Both edges from node 0 are kept and not merged. Over the row sum of 8, the weights 1, 3 and 4
  // become 0.125, 0.375 and 0.5.
  EXPECT_EQ(doubled.indices, (std::vector<std::uint64_t>{0, 0, 1}));
  EXPECT_EQ(doubled.data, (std::vector<double>{0.125, 0.375, 0.5}));
}

TEST(GraphFrame, SparseProductSumsInEdgeOrder) {
  const CsrAdjacency graph{{0, 2, 2, 3}, {1, 2, 0}, {2.0, -1.0, 0.5}};
  // Filled with 9 so that a stale value shows. The product must overwrite its output, even for row
  // 1, which has no edges and has to become 0.
  std::vector<double> out{9.0, 9.0, 9.0};
  csr_matvec(graph, std::vector<double>{4.0, 1.0, 3.0}, out);
  // Row 0 is 2 x 1 - 1 x 3 = -1, and row 2 is 0.5 x 4 = 2.
  EXPECT_EQ(out, (std::vector<double>{-1.0, 0.0, 2.0}));
  std::vector<double> prefix{9.0};
  // The length of the output decides how many rows are computed, so one slot receives row 0 alone.
  csr_matvec(graph, std::vector<double>{4.0, 1.0, 3.0}, prefix);
  EXPECT_EQ(prefix, std::vector<double>{-1.0});
  // An empty output asks for no rows. The empty input is then never indexed, although the graph
  // refers to nodes 0 to 2.
  csr_matvec(graph, std::vector<double>{}, std::span<double>());
}

// Each result row holds the number of edges from one start node to every node, following edges
// from row to column only.
TEST(GraphFrame, HopDistancesFollowTheStoredDirection) {
  constexpr std::uint64_t far = kUnreachableHops;
  // 0 -> 1 -> 2 with a self-loop on 1 and a duplicate edge, weights playing no part.
  const CsrAdjacency path{{0, 1, 4, 4}, {1, 1, 2, 2}, {5.0, -1.0, 0.0, 3.0}};
  const auto distances = csr_hop_distances(path, 3);
  ASSERT_TRUE(distances);
  // A node is 0 hops from itself, so the self-loop on 1 adds nothing. The edge from 1 to 2 counts
  // once even though it is stored twice, and its stored zero weight does not remove it.
  EXPECT_EQ((*distances)[0], (std::vector<std::uint64_t>{0, 1, 2}));
  // Node 1 cannot go back to 0, and node 2 has no outgoing edges. Such pairs hold the unreachable
  // marker and not 0, which would read as the node itself.
  EXPECT_EQ((*distances)[1], (std::vector<std::uint64_t>{far, 0, 1}));
  EXPECT_EQ((*distances)[2], (std::vector<std::uint64_t>{far, far, 0}));
  // A shorter path found later in the queue still wins: 0 -> 3 directly, and 0 -> 1 -> 2 -> 3.
  const CsrAdjacency shortcut{{0, 2, 3, 4, 4}, {1, 3, 2, 3}, {1.0, 1.0, 1.0, 1.0}};
  // Node 3 is reached from 0 in one hop, and the three-hop route must not replace that value
  // later.
  EXPECT_EQ((*csr_hop_distances(shortcut, 4))[0], (std::vector<std::uint64_t>{0, 1, 2, 1}));
  // No nodes is a success with an empty table, not an error.
  EXPECT_TRUE(csr_hop_distances(CsrAdjacency{{0}, {}, {}}, 0)->empty());
  // With 2^40 nodes the table would need 2^80 values, more than a 64-bit count can hold. The size
  // must be refused before anything is allocated or the graph is read, since the adjacency passed
  // here is empty.
  EXPECT_EQ(display_of(csr_hop_distances(CsrAdjacency{}, std::size_t{1} << 40)),
            "invalid graph temporal frame: hop distances between 1099511627776 nodes need 1099511627776 squared "
            "values, which do not fit in memory");
}

}  // namespace
}  // namespace velquarion
