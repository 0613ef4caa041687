// The spatial regressions' weights builder: its checks in order, the zero diagonal, dropped zeros,
// summed duplicates and row standardisation.
#include <gtest/gtest.h>

#include <cmath>

#include "spatial_econ/spatial_weights_builder.h"

namespace velquarion {
namespace {

using U = std::vector<std::uint64_t>;
using F = std::vector<double>;

// Runs a table of triplet inputs through the builder and compares error text, then builds two
// small matrices to pin the stored values with and without row standardisation.
TEST(SpatialWeightsBuilder, TripletsChecksAndStandardisation) {
  // Success maps to an empty string, so a table row with an empty message expects the build to
  // succeed.
  auto message = [](const SpatialEconResult<SpatialWeights>& r) { return r ? std::string() : r.error().display(); };
  const struct {
    std::uint64_t n_rows, n_cols;
    U rows, cols;
    F values;
    std::string_view message;
  } cases[] = {
      {2, 3, {}, {}, {}, "spatial weights must be square"},
      {2, 2, {0, 1}, {1, 0}, {1.0}, "weights rows, cols, and values must have the same length"},
      {3, 3, {0, 1}, {1, 1}, {1.0, 2.0}, "spatial econometric weights must have a zero diagonal"},
      {3, 3, {0, 1}, {1, 1}, {NAN, 2.0}, "spatial weights must contain only finite values"},
      {3, 3, {0}, {1}, {-1.0}, "geo core error: edges must reference valid nodes with non-negative finite weights"},
      {3, 3, {3}, {1}, {1.0}, "geo core error: edges must reference valid nodes with non-negative finite weights"},
      {0, 0, {}, {}, {}, "geo core error: n_nodes must be positive"},
      {3, 3, {1}, {1}, {-0.0}, ""},  // zero on the diagonal is dropped
  };
  for (const auto& c : cases) {
    // The NaN row also holds 2.0 on the diagonal at (1,1), so it pins that the finite-value
    // message wins there.
    EXPECT_EQ(message(build_spatial_weights(c.n_rows, c.n_cols, c.rows, c.cols, c.values, true)), c.message);
  }
  // Row 0 sums to 4, giving 1/4 and 3/4, both exact in binary, so exact comparison works.
  const auto standard = *build_spatial_weights(3, 3, {0, 0}, {1, 2}, {1.0, 3.0}, true);
  EXPECT_EQ(standard.data, (F{0.25, 0.75}));
  EXPECT_TRUE(standard.row_normalized);
  // Nodes 1 and 2 count as isolated although row 0 points at them, because their own rows are
  // empty.
  EXPECT_EQ(*spatial_weights_isolated_nodes(standard), (U{1, 2}));
  // The two (0,1) entries merge as 1 + 2 = 3, beside the untouched 3 at (0,2).
  const auto raw = *build_spatial_weights(3, 3, {0, 0, 0}, {1, 2, 1}, {1.0, 3.0, 2.0}, false);
  EXPECT_EQ(raw.data, (F{3.0, 3.0}));
  EXPECT_FALSE(raw.row_normalized);
}

}  // namespace
}  // namespace velquarion
