// The five split generators: the worked examples, the checks and their order, the buffered split
// against the direct whole-matrix definition on both distance paths, the mended size overflows,
// and equal results on 1 and 8 threads.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "accelerator/dense_operations.h"
#include "common/pool.h"
#include "geo_core/spatial_splits.h"
#include "geo_core/temporal_splits.h"

namespace velquarion {
namespace {

using U = std::vector<std::uint64_t>;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Valid metadata for a chosen row count. The fixed texts satisfy the metadata rule, which the
// unchecked dereference relies on; tests pass a count that differs from their data to provoke the
// length errors.
SplitMetadata metadata(std::uint64_t rows) {
  return *validate_split_metadata("sha256:abc", "EPSG:3857", "v1", {}, std::nullopt, rows, std::nullopt);
}

CoordinateMatrix coords(std::vector<double> x, std::vector<double> y) {
  return *coordinate_matrix_new(std::move(x), std::move(y), std::nullopt, std::nullopt);
}

// Draws the points from a fixed seed, so repeated runs of one build see the same data. Scaling by
// 4, rounding and dividing snaps values to quarters: 12.34 becomes 49.36, then 49, then 12.25.
CoordinateMatrix random_coords(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 100.0);
  std::vector<double> x(n), y(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = std::round(u(rng) * 4) / 4;  // a grid, so that some distances equal the buffer exactly
    y[i] = std::round(u(rng) * 4) / 4;
  }
  return coords(std::move(x), std::move(y));
}

std::string message_of(const GeoResult<SplitManifest>& m) { return m ? std::string() : m.error().display(); }

TEST(SpatialBlockCv, BlocksInCoordinateOrder) {
  // x descending, so the coordinate order is the reverse of the rows.
  std::vector<double> x, y(10, 0.0);
  // Row 9 gets x = 0 and row 0 gets x = 9, so fold contents in row order and in coordinate order
  // can be told apart.
  for (int i = 0; i < 10; ++i) x.push_back(9.0 - i);
  const auto m = spatial_block_cv(coords(x, y), 3, metadata(10), "s");
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(m->split_kind, "spatial_block_cv");
  // Must stop the test on a mismatch, since the folds are indexed below.
  ASSERT_EQ(m->folds.size(), 3u);
  // Ten rows in three blocks give sizes 3, 3 and 4. The coordinate order starts 9, 8, 7, and that
  // first block is then sorted for the test list.
  EXPECT_EQ(m->folds[0].test_indices, (U{7, 8, 9}));  // bounds 0, 3, 6, 10; tests ascending
  EXPECT_EQ(m->folds[1].test_indices, (U{4, 5, 6}));
  EXPECT_EQ(m->folds[2].test_indices, (U{0, 1, 2, 3}));
  EXPECT_EQ(m->folds[0].train_indices, (U{6, 5, 4, 3, 2, 1, 0}));  // training rows keep coordinate order
  EXPECT_EQ(m->folds[2].fold_id, "block_2");

  // -0.0 sorts before +0.0; equal coordinates keep row order.
  EXPECT_EQ(coordinate_order(coords({0.0, -0.0, 1.0, 0.0}, {5.0, 5.0, 0.0, 5.0})), (U{1, 0, 3, 2}));
  // Equal x values fall back to y, so row 1 with y = -1.0 comes first. Rows 0 and 2 agree in both
  // and keep their row order.
  EXPECT_EQ(coordinate_order(coords({1.0, 1.0, 1.0}, {2.0, -1.0, 2.0})), (U{1, 0, 2}));

  // As many folds as rows is the upper limit, and it leaves one test row per fold.
  const auto one_each = spatial_block_cv(coords({1, 2, 3}, {1, 2, 3}), 3, metadata(3), "s");
  ASSERT_TRUE(one_each);
  for (const auto& fold : one_each->folds) EXPECT_EQ(fold.test_indices.size(), 1u);
  // With three rows, 4 is the first count too many, and 0 and 1 are too few. The largest integer
  // shows that the bound holds without any wrapping arithmetic.
  for (std::uint64_t k : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{4}, kMax}) {
    EXPECT_EQ(message_of(spatial_block_cv(coords({1, 2, 3}, {1, 2, 3}), k, metadata(3), "s")),
              "n_folds must be between 2 and row count");
  }
  // The fold count and metadata are valid here, so the blank id is what fails, with the same
  // message that the manifest check gives.
  EXPECT_EQ(message_of(spatial_block_cv(coords({1, 2, 3}, {1, 2, 3}), 2, metadata(3), " ")),
            "split manifests require ids and at least one fold");
}

// The buffered split as first defined: the whole distance matrix, then the buffer per fold.
std::vector<SplitFold> direct_buffered_folds(const CoordinateMatrix& c, std::uint64_t k, double buffer,
                                             const std::optional<BackendSelection>& kernel) {
  const std::size_t n = c.size();
  // Needs n * n doubles: 400 rows take 160,000 of them, about 1.3 MB. This reference is therefore
  // meant for small inputs.
  std::vector<double> d(n * n);
  // With a kernel the reference uses the backend's own squared distances on 32-bit points. Rows
  // lying right on the buffer could otherwise fall on different sides through rounding alone.
  if (kernel) {
    std::vector<std::vector<float>> points;
    for (std::size_t i = 0; i < n; ++i) points.push_back({float(c.x[i]), float(c.y[i])});
    const auto s = *pairwise_squared_distances(*kernel, points, points);
    // Rounding can leave a square slightly below zero, and its root would be NaN. As NaN <= buffer
    // is false, a row at the test location would then wrongly stay in training, hence the clamp to
    // 0.
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) d[i * n + j] = std::sqrt(std::max(double(s[i][j]), 0.0));
  } else {
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j)
        d[i * n + j] = std::sqrt((c.x[i] - c.x[j]) * (c.x[i] - c.x[j]) + (c.y[i] - c.y[j]) * (c.y[i] - c.y[j]));
  }
  // Starts from the plain blocks; the buffer takes rows out of training and leaves test rows and
  // fold ids alone.
  auto folds = spatial_block_cv(c, k, metadata(n), "s")->folds;
  for (auto& fold : folds) {
    // A training row goes as soon as one test row lies within the buffer, with equality included.
    // The erase keeps the order of the remaining rows, which the comparison of whole folds depends
    // on.
    std::erase_if(fold.train_indices, [&](std::uint64_t a) {
      return std::ranges::any_of(fold.test_indices, [&](std::uint64_t t) { return d[a * n + t] <= buffer; });
    });
  }
  return folds;
}

TEST(BufferedSpatialCv, MatchesTheWholeMatrixDefinition) {
  const auto c = random_coords(400, 7);
  // On the quarter grid these distances can occur exactly: 0.25 is one step, and
  // 3.5355339059327378 is the diagonal of a 2.5 by 2.5 square, where the rounding of the square
  // root decides. They test the inclusive comparison, not just clear cases.
  for (double buffer : {0.0, 0.25, 1.0, 3.5355339059327378, 7.0}) {
    for (std::string_view backend : {"cpu", "metal"}) {
      const auto m = buffered_spatial_cv(c, 4, metadata(400), "s", backend, buffer);
      ASSERT_TRUE(m) << m.error().display();
      // Stays empty for "cpu", which sends the reference down its 64-bit branch.
      std::optional<BackendSelection> kernel;
      if (backend != "cpu") kernel = *select_pairwise_distance_backend(backend);
      EXPECT_EQ(m->folds, direct_buffered_folds(c, 4, buffer, kernel)) << backend << " " << buffer;
    }
  }
  // Below 128 rows every backend uses the 64-bit distances.
  const auto small = random_coords(100, 3);
  EXPECT_EQ(buffered_spatial_cv(small, 3, metadata(100), "s", "metal", 2.0)->folds,
            direct_buffered_folds(small, 3, 2.0, std::nullopt));
}

TEST(BufferedSpatialCv, ChecksAndEdges) {
  // Rows 0 and 1 share a location, and five folds on five rows test one row at a time.
  const auto c = coords({0, 0, 1, 5, 6}, {0, 0, 0, 0, 0});
  // Buffer 0 drops only training rows at a test row's location; -0.0 is 0.
  const auto zero = buffered_spatial_cv(c, 5, metadata(5), "s", "cpu", -0.0);
  ASSERT_TRUE(zero) << zero.error().display();
  // Fold 0 tests row 0, and row 1 is at distance 0, so it is dropped. Fold 2 tests row 2, which is
  // alone at x = 1, so the other four rows stay.
  EXPECT_EQ(zero->folds[0].train_indices, (U{2, 3, 4}));
  EXPECT_EQ(zero->folds[2].train_indices, (U{0, 1, 3, 4}));
  EXPECT_EQ(zero->split_kind, "buffered_spatial_cv");
  for (double bad : {-1e-300, double(NAN), double(INFINITY)}) {
    EXPECT_EQ(message_of(buffered_spatial_cv(c, 1, metadata(5), "s", "nope", bad)),
              "buffer_distance must be finite and non-negative");  // checked before everything else
  }
  // With the buffer now valid, the fold count is reported before the unknown backend name; the
  // next call corrects the count as well and reaches the name.
  EXPECT_EQ(message_of(buffered_spatial_cv(c, 1, metadata(5), "s", "nope", 1.0)), "n_folds must be between 2 and row count");
  EXPECT_EQ(message_of(buffered_spatial_cv(c, 2, metadata(5), "s", "nope", 1.0)),
            "unknown compute backend \"nope\"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu");
  // The points span 6 units, so a buffer of 100 empties the training lists, and a fold without
  // training rows is refused.
  EXPECT_EQ(message_of(buffered_spatial_cv(c, 2, metadata(5), "s", "cpu", 100.0)), "invalid split fold");
}

TEST(BufferedSpatialCv, SameFoldsOnOneAndEightThreads) {
  const auto c = random_coords(20000, 11);
  // Runs the split on the first rows of the shared points inside a pool of the given size. Working
  // on a copy keeps the points whole for later runs.
  auto run = [&](std::size_t threads, std::size_t rows, std::string_view backend) {
    ThreadPool pool(threads);
    CoordinateMatrix part = c;
    part.x.resize(rows);
    part.y.resize(rows);
    return pool.install([&] { return buffered_spatial_cv(part, 5, metadata(rows), "s", backend, 0.6); });
  };
  // A full matrix for 20,000 rows would take 400 million doubles, so this size is compared between
  // thread counts and not with the direct definition.
  const auto one = run(1, 20000, "cpu");
  ASSERT_TRUE(one) << one.error().display();
  EXPECT_EQ(*one, *run(8, 20000, "cpu"));
  // Five folds test 4,000 rows at a time, which leaves 16,000 for training before the buffer
  // applies.
  EXPECT_LT(one->folds[0].train_indices.size(), 16000u);  // the buffer removed rows
  EXPECT_EQ(*run(1, 2000, "metal"), *run(8, 2000, "metal"));
}

TEST(GroupSpatialCv, DealsSortedLabels) {
  // The sorted distinct labels a, b, c are dealt in turn: a to fold 0, b to fold 1, c to fold 0
  // again. Fold 0 therefore tests rows 1 and 3 for a and row 2 for c, and no label is split
  // between training and test.
  const auto m = group_spatial_cv({"b", "a", "c", "a"}, 2, metadata(4), "g");
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(m->folds[0].fold_id, "group_0");
  EXPECT_EQ(m->folds[0].test_indices, (U{1, 2, 3}));
  EXPECT_EQ(m->folds[0].train_indices, (U{0}));
  EXPECT_EQ(m->folds[1].test_indices, (U{0}));
  EXPECT_EQ(m->folds[1].train_indices, (U{1, 2, 3}));
  // Upper case first, nothing folded.
  EXPECT_EQ(group_spatial_cv({"a", "B"}, 2, metadata(2), "g")->folds[0].test_indices, (U{1}));
  EXPECT_EQ(message_of(group_spatial_cv({"a", "b"}, 2, metadata(3), "g")), "groups length must match row_count");
  // Three distinct labels allow 2 or 3 folds: 4 and 1 are refused, and 3 is accepted below.
  EXPECT_EQ(message_of(group_spatial_cv({"a", "b", "c"}, 4, metadata(3), "g")), "n_folds must fit the number of groups");
  EXPECT_EQ(message_of(group_spatial_cv({"a", "b", "c"}, 1, metadata(3), "g")), "n_folds must fit the number of groups");
  EXPECT_EQ(group_spatial_cv({"a", "b", "c"}, 3, metadata(3), "g")->folds.size(), 3u);
}

TEST(RollingOriginPanelSplit, Examples) {
  // A has five rows and B has six. The shorter entity sets the last origin, 4 + 1 = 5, so row 10,
  // the sixth of B, is in no fold.
  const auto panel = *panel_index_new({"A", "B", "A", "B", "A", "B", "A", "B", "A", "B", "B"}, std::nullopt);
  const auto m = rolling_origin_panel_split(panel, 2, 1, 1, metadata(11), "r");
  ASSERT_TRUE(m) << m.error().display();
  ASSERT_EQ(m->folds.size(), 3u);
  // At origin 2 the first two rows of A (0, 2) and of B (1, 3) train, and the next row of each, 4
  // and 5, tests. The lists are in ascending row order, not grouped by entity.
  EXPECT_EQ(m->folds[0], (SplitFold{"origin_2", {0, 1, 2, 3}, {4, 5}}));
  EXPECT_EQ(m->folds[1], (SplitFold{"origin_3", {0, 1, 2, 3, 4, 5}, {6, 7}}));
  EXPECT_EQ(m->folds[2], (SplitFold{"origin_4", {0, 1, 2, 3, 4, 5, 6, 7}, {8, 9}}));

  std::vector<std::string> ids(5, "e");
  // Growing the vector keeps the five "e" rows and appends seven "f" rows.
  ids.resize(12, "f");
  const auto five_seven = *panel_index_new(ids, std::nullopt);
  const auto two = rolling_origin_panel_split(five_seven, 2, 2, 1, metadata(12), "r");
  ASSERT_TRUE(two);
  // With horizon 2 and five rows in the shorter entity, origins 2 and 3 fit, while 4 + 2 = 6 does
  // not.
  EXPECT_EQ(two->folds.size(), 2u);
  EXPECT_EQ(two->folds[1].fold_id, "origin_3");
  // A step past the rows gives one fold; case matters in entity ids.
  EXPECT_EQ(rolling_origin_panel_split(five_seven, 2, 2, 100, metadata(12), "r")->folds.size(), 1u);
  // As two entities, "a" and "A" have one row each, too few for one training and one test row.
  // Folding case would make them one entity of two rows, and the split would succeed.
  EXPECT_EQ(message_of(rolling_origin_panel_split(*panel_index_new({"a", "A"}, std::nullopt), 1, 1, 1, metadata(2), "r")),
            "not enough panel rows for requested horizon");
}

TEST(RollingOriginPanelSplit, SizesAndOverflows) {
  const auto panel = *panel_index_new({"a", "a", "a", "a"}, std::nullopt);
  // The entity has four rows. A step of kMax takes origin 1 to 0, and a step of kMax - 1 takes it
  // to kMax, where adding the horizon of 3 wraps to 2. Either wrapped value would look like a
  // valid small one, so the sums need guarding.
  const struct {
    std::uint64_t min_train, horizon, step, rows;
    std::string_view message;
    std::size_t folds;
  } cases[] = {
      {1, 1, 0, 4, "invalid rolling panel split sizes", 0},
      {0, 1, 1, 4, "invalid rolling panel split sizes", 0},
      {1, 1, 1, 5, "invalid rolling panel split sizes", 0},
      {4, 1, 1, 4, "not enough panel rows for requested horizon", 0},
      {kMax, 2, 1, 4, "not enough panel rows for requested horizon", 0},  // the sum wraps to 1
      {2, kMax, 1, 4, "not enough panel rows for requested horizon", 0},
      {1, 1, kMax, 4, "", 1},  // the next origin wraps: the folds end
      {1, 3, kMax - 1, 4, "", 1},
      {1, 1, 1, 4, "", 3},
  };
  for (const auto& c : cases) {
    const auto m = rolling_origin_panel_split(panel, c.min_train, c.horizon, c.step, metadata(c.rows), "r");
    EXPECT_EQ(message_of(m), c.message) << c.min_train << " " << c.horizon << " " << c.step;
    if (m) {
      EXPECT_EQ(m->folds.size(), c.folds);
    }
  }
}

TEST(RollingOriginPanelSplit, RefusesFoldsBeyondMemory) {
  // One entity of 1M rows with origins 1, 2, ...: about 5e11 indices (4 TB) in all.
  const PanelIndex panel{std::vector<std::string>(1'000'000, "a"), std::nullopt};
  // Origins 1 to 999,999 each hold as many training rows as the origin, 499,999,500,000 in all,
  // plus one test row apiece: 500,000,499,999. The total has to be known before the folds are
  // built.
  EXPECT_EQ(message_of(rolling_origin_panel_split(panel, 1, 1, 1, metadata(1'000'000), "r")),
            "split of 999999 folds would hold 500000499999 row indices, more than memory allows");
}

TEST(SpatialTemporalBlockedSplit, CrossesBlocksWithOneTimeCut) {
  // Rows 0..5 at x = 0..5 (blocks {0,1,2} and {3,4,5}); time order 5, 0, 1, 4, 2, 3 with rows 1
  // and 4 simultaneous (row order decides).
  const auto c = coords({0, 1, 2, 3, 4, 5}, {0, 0, 0, 0, 0, 0});
  const auto t = *time_index_new({"2024-01-02", "2024-01-03", "2024-01-05", "2024-01-06", "2024-01-03", "2024-01-01"},
                                 std::nullopt, std::nullopt);
  // Three early and two late rows are taken from the time order. Row 3 is the sixth and latest,
  // beyond 3 + 2, and is used in neither window.
  const auto m = spatial_temporal_blocked_split(c, t, 2, 3, 2, metadata(6), "st");
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(m->split_kind, "spatial_temporal_blocked_split");
  // Early window {5, 0, 1}, late window {4, 2}.
  EXPECT_EQ(m->folds[0], (SplitFold{"block_0", {5}, {2}}));
  // Training takes the early rows outside the block, and testing takes the late rows inside it.
  // For block 1 = {3, 4, 5}, that leaves 0 and 1 for training and 4 for testing; row 5 is early
  // but inside the block, so it is left out.
  EXPECT_EQ(m->folds[1], (SplitFold{"block_1", {0, 1}, {4}}));

  const std::string sizes = "coordinate, time, and temporal split sizes are inconsistent";
  // 5 + 2 = 7 rows are asked for where six exist.
  EXPECT_EQ(message_of(spatial_temporal_blocked_split(c, t, 2, 5, 2, metadata(6), "st")), sizes);
  EXPECT_EQ(message_of(spatial_temporal_blocked_split(c, t, 2, kMax, 3, metadata(6), "st")), sizes);  // wraps to 2
  EXPECT_EQ(message_of(spatial_temporal_blocked_split(c, t, 2, 3, 2, metadata(5), "st")), sizes);
  EXPECT_EQ(message_of(spatial_temporal_blocked_split(c, t, 7, 3, 2, metadata(6), "st")),
            "n_folds must be between 2 and row count");
  // A late window of one row holds just row 4 of block 1, so block 0 has nothing to test. An early
  // window of 0 in the next check empties the training lists instead.
  EXPECT_EQ(message_of(spatial_temporal_blocked_split(c, t, 2, 3, 1, metadata(6), "st")), "invalid split fold");
  EXPECT_EQ(message_of(spatial_temporal_blocked_split(c, t, 2, 0, 2, metadata(6), "st")), "invalid split fold");
}

}  // namespace
}  // namespace velquarion
