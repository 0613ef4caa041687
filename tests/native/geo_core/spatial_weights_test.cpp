// Spatial weights: the checked constructor's order of checks, construction from edges (sums,
// symmetric mode, sorted columns, the node-count bound), row normalisation, symmetry and isolation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "geo_core/spatial_weights.h"

namespace velquarion {
namespace {

using U = std::vector<std::uint64_t>;
using F = std::vector<double>;

// Gives the error text, or an empty string for success, so that "" in a table of expected messages
// stands for accepted input.
std::string message_of(const GeoResult<SpatialWeights>& r) { return r ? std::string() : r.error().display(); }

TEST(SpatialWeightsRecord, ValidateChecksInOrder) {
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  // The offsets {0, 2, 1, 1} have the right length of 4 and end at the one stored entry, so just
  // the drop from 2 to 1 makes them invalid. An index equal to n_nodes, such as 2 for two nodes,
  // is the first one out of range.
  const struct {
    std::uint64_t n;
    U indptr, indices;
    F data;
    std::optional<std::vector<std::string>> ids;
    std::string_view message;
  } cases[] = {
      {0, {0}, {}, {}, std::nullopt, "invalid CSR indptr for n_nodes/nnz"},
      {2, {0, 1, 2}, {1}, {1.0}, std::nullopt, "invalid CSR indptr for n_nodes/nnz"},  // last offset is not nnz
      {huge, {0}, {}, {}, std::nullopt, "invalid CSR indptr for n_nodes/nnz"},         // n_nodes + 1 would wrap
      {3, {0, 2, 1, 1}, {0}, {1.0}, std::nullopt, "invalid CSR shape"},                  // decreasing offsets
      {2, {0, 1, 1}, {1}, {}, std::nullopt, "invalid CSR shape"},                       // one weight fewer
      {2, {0, 1, 1}, {2}, {1.0}, std::nullopt, "CSR indices and data must be valid"},
      {2, {0, 1, 1}, {1}, {-1.0}, std::nullopt, "CSR indices and data must be valid"},
      {2, {0, 1, 1}, {1}, {NAN}, std::nullopt, "CSR indices and data must be valid"},
      {2, {0, 1, 1}, {1}, {1.0}, std::vector<std::string>{"a"}, "node_ids length must match n_nodes"},
      {2, {0, 2, 2}, {1, 1}, {-0.0, 2.0}, std::vector<std::string>{"", ""}, ""},  // duplicates stay, -0.0 passes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of(spatial_weights_validate(c.n, c.indptr, c.indices, c.data, c.ids, true)), c.message);
  }
}

// Row i owns the entries from indptr[i] up to indptr[i + 1]. For 0 -> 2 and 0 -> 1 on three nodes,
// {0, 2, 2, 2} gives row 0 both entries and leaves rows 1 and 2 empty.
TEST(SpatialWeightsRecord, FromEdges) {
  // Symmetric mode enters an edge in both directions and adds what coincides: 0 -> 1 at 1.0 and 1
  // -> 0 at 2.0 give 3.0 both ways. A self-loop is its own reverse, so 2.0 must stay 2.0 and not
  // become 4.0.
  const struct {
    std::uint64_t n;
    std::vector<WeightedEdge> edges;
    bool symmetric;
    U indptr, indices;
    F data;
  } cases[] = {
      {3, {{0, 1, 1.0}, {0, 1, 2.0}}, false, {0, 1, 1, 1}, {1}, {3.0}},  // repeated edges add up
      {3, {{0, 1, 1.0}}, true, {0, 1, 2, 2}, {1, 0}, {1.0, 1.0}},
      {3, {{1, 1, 2.0}}, true, {0, 0, 1, 1}, {1}, {2.0}},  // a self-loop once
      {3, {{0, 1, 1.0}, {1, 0, 2.0}}, true, {0, 1, 2, 2}, {1, 0}, {3.0, 3.0}},
      {3, {{0, 2, 1.0}, {0, 1, 1.0}}, false, {0, 2, 2, 2}, {1, 2}, {1.0, 1.0}},  // columns ascend
      {3, {{2, 0, 0.0}}, false, {0, 0, 0, 1}, {0}, {0.0}},                       // zero weights are stored
      {2, {}, false, {0, 0, 0}, {}, {}},
  };
  for (const auto& c : cases) {
    const auto w = spatial_weights_from_edges(c.n, c.edges, c.symmetric);
    // Stops the test on an error, because the lines below dereference the result.
    ASSERT_TRUE(w) << w.error().display();
    EXPECT_EQ(w->indptr, c.indptr);
    EXPECT_EQ(w->indices, c.indices);
    EXPECT_EQ(w->data, c.data);
    EXPECT_FALSE(w->row_normalized);
  }
  const std::string edges_message = "edges must reference valid nodes with non-negative finite weights";
  // A valid edge precedes the bad one, so checking the first edge alone would not be enough. With
  // three nodes, index 3 is just out of range and is tried at both ends of an edge.
  for (const WeightedEdge& bad : {WeightedEdge{0, 3, 1.0}, WeightedEdge{0, 1, -1.0}, WeightedEdge{0, 1, NAN},
                                  WeightedEdge{3, 0, 1.0}}) {
    EXPECT_EQ(message_of(spatial_weights_from_edges(3, {{0, 1, 1.0}, bad}, false)), edges_message);
  }
  EXPECT_EQ(message_of(spatial_weights_from_edges(3, {{0, 1, -0.0}}, false)), "");
  EXPECT_EQ(message_of(spatial_weights_from_edges(0, {}, false)), "n_nodes must be positive");
  // A node count whose offsets cannot exist is refused, never allocated.
  EXPECT_TRUE(message_of(spatial_weights_from_edges(std::numeric_limits<std::uint64_t>::max(), {}, false))
                  .ends_with("its CSR offsets cannot be allocated"));
  // Here n + 1 does not wrap, unlike the maximum above, but 2^60 + 1 offsets of eight bytes pass
  // 2^63 bytes. A wrap check alone would let this count through to the allocation.
  EXPECT_TRUE(message_of(spatial_weights_from_edges(std::uint64_t{1} << 60, {}, false))
                  .ends_with("its CSR offsets cannot be allocated"));
}

TEST(SpatialWeightsRecord, NormalizeSymmetryIsolation) {
  const auto w = *spatial_weights_validate(4, {0, 2, 3, 3, 3}, {1, 2, 0}, {2.0, 2.0, 0.0}, std::nullopt, false);
  const auto normal = *spatial_weights_row_normalize(w);
  // Row 0 sums to 4.0, so its weights become 0.5. Row 1 sums to 0 and its weight stays 0.0, where
  // a plain division would give NaN.
  EXPECT_EQ(normal.data, (F{0.5, 0.5, 0.0}));
  EXPECT_TRUE(normal.row_normalized);
  // A node is isolated when its own row stores nothing. Node 2 is listed although row 0 points to
  // it, and node 1 is not, although its single entry weighs 0.0.
  EXPECT_EQ(*spatial_weights_isolated_nodes(w), (U{2, 3}));

  // The two directions differ by exactly 0.5, so the tolerance is shown to be inclusive: 0.5
  // passes and 0.49 does not.
  const auto pair = *spatial_weights_validate(2, {0, 1, 2}, {1, 0}, {1.0, 1.5}, std::nullopt, false);
  EXPECT_TRUE(*spatial_weights_is_symmetric(pair, 0.5));
  EXPECT_FALSE(*spatial_weights_is_symmetric(pair, 0.49));
  // An unusable tolerance yields the answer false rather than an error.
  for (double bad : {-1.0, double(NAN), double(INFINITY)}) EXPECT_FALSE(*spatial_weights_is_symmetric(pair, bad));
  // The absent reverse entry counts as a weight of 0, which makes the difference 1.0.
  const auto one_way = *spatial_weights_validate(2, {0, 1, 1}, {1}, {1.0}, std::nullopt, false);
  EXPECT_FALSE(*spatial_weights_is_symmetric(one_way, 0.99));
  EXPECT_TRUE(*spatial_weights_is_symmetric(one_way, 1.0));
  // A later duplicate column of a row replaces the earlier weight.
  const auto dup = *spatial_weights_validate(2, {0, 2, 3}, {1, 1, 0}, {9.0, 1.0, 1.0}, std::nullopt, false);
  // Row 0 must hold 1.0 to match row 1 at tolerance 0; adding the duplicates would give 10.0, and
  // keeping the first would give 9.0.
  EXPECT_TRUE(*spatial_weights_is_symmetric(dup, 0.0));
  EXPECT_TRUE(*spatial_weights_is_symmetric(*spatial_weights_from_edges(3, {}, false), 0.0));
}

}  // namespace
}  // namespace velquarion
