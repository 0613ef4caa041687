// The nearest-neighbour Gaussian process: construction and fit checks, duplicate detection, the
// KD-tree against the exhaustive search, modes, failed fits keeping the model, the local
// prediction's worked values and failures, and path and thread-count agreement.
#include <cstdint>
#include <vector>

#include "common/pool.h"
#include "geostats/neighbors.h"
#include "geostats/nngp.h"
#include "support.h"

namespace velquarion {
namespace {

using testing::failure_text;
using testing::invalid;
using testing::kNaN;
using Points = std::vector<PlanePoint>;
using Values = std::vector<double>;
using Matrix = std::vector<std::vector<double>>;

// The result of create is dereferenced unchecked, so the configuration and backend must be valid;
// tests of refused ones call create themselves. The processor backend is the default because many
// tests compare results exactly.
NearestNeighborGpModel model_with(CovarianceModelConfig config = {}, const char* backend = "cpu") {
  return *NearestNeighborGpModel::create(config, backend);
}

// The expected text names the lower row first, and rows count from zero.
std::string duplicate_text(std::size_t i, std::size_t j) {
  return invalid("duplicate coordinates at rows " + std::to_string(i) + " and " + std::to_string(j) +
                 "; jitter or aggregate duplicates before fitting");
}

TEST(Nngp, ConstructionAndFitChecks) {
  CovarianceModelConfig bad;
  bad.range = 0;
  // The configuration is invalid as well, yet the message names the backend: the backend is
  // resolved before the settings are checked.
  EXPECT_NE(failure_text(NearestNeighborGpModel::create(bad, "bogus")).find("bogus"), std::string::npos);
  EXPECT_EQ(failure_text(NearestNeighborGpModel::create(bad, "cpu")), invalid("range must be finite and positive"));
  auto m = model_with();
  // The row counts are compared first, so one point without values is a mismatch; only when both
  // are empty is the lack of observations reported.
  EXPECT_EQ(failure_text(m.fit(Points{{0, 0}}, Values{})), invalid("coords and y must have the same row count"));
  EXPECT_EQ(failure_text(m.fit({}, {})), invalid("at least one observation is required"));
  EXPECT_EQ(failure_text(m.fit(Points{{0, 0}, {1, kNaN}}, Values{1, 2})), invalid("non-finite coordinate or target at row 1"));
  EXPECT_EQ(failure_text(m.fit(Points{{0, 0}, {1, 1}}, Values{1, kNaN})), invalid("non-finite coordinate or target at row 1"));
  // None of the refused fits above may leave the model marked as fitted, so the prediction below
  // must still fail as NotFitted.
  EXPECT_FALSE(m.fitted());
  const auto unfitted = m.predict(Points{{0, 0}});
  ASSERT_FALSE(unfitted);
  EXPECT_EQ(unfitted.error().kind(), GeostatsError::Kind::NotFitted);
  EXPECT_EQ(unfitted.error().display(), "model is not fitted");
}

TEST(Nngp, DuplicateDetection) {
  auto exact = model_with();
  // 0.0 and -0.0 are equal numbers with different bits, so a lookup keyed on the raw bits would
  // miss this pair.
  EXPECT_EQ(failure_text(exact.fit(Points{{0.0, 1.0}, {-0.0, 1.0}}, Values{1, 2})), duplicate_text(0, 1));
  // Rows 1 and 2 coincide, and so do rows 0 and 3. The exact check reports 1 and 2, the pair
  // completed first when reading down the rows; the tolerance check reports 0 and 3, the pair with
  // the lowest first row.
  const Points rows{{0, 0}, {5, 5}, {5, 5}, {0, 0}};
  EXPECT_EQ(failure_text(exact.fit(rows, Values{1, 2, 3, 4})), duplicate_text(1, 2));
  CovarianceModelConfig tolerant;
  tolerant.duplicate_tolerance = 0.5;
  auto near = model_with(tolerant);
  EXPECT_EQ(failure_text(near.fit(rows, Values{1, 2, 3, 4})), duplicate_text(0, 3));
  // The tolerance reads untransformed coordinates, whatever the anisotropy.
  tolerant.duplicate_tolerance = 1.0;
  tolerant.anisotropy_scaling = 0.01;
  auto squeezed = model_with(tolerant);
  EXPECT_EQ(failure_text(squeezed.fit(Points{{0, 0}, {0, 0.9}}, Values{1, 2})), duplicate_text(0, 1));
  // Above the switch-over, the accelerated tolerance test finds the same first pair.
  auto points = testing::scattered_points(130);
  // Two pairs are planted 0.01 apart, inside the tolerance of 0.05: rows 40 and 120, and rows 70
  // and 90. Row 90 comes before row 120, so a search that stopped at the earliest second row would
  // name the wrong pair; the lowest first row wins on both backends.
  points[120] = {points[40][0] + 0.01, points[40][1]};
  points[90] = {points[70][0], points[70][1] + 0.01};
  tolerant.anisotropy_scaling = 1.0;
  tolerant.duplicate_tolerance = 0.05;
  for (const char* backend : {"cpu", "metal"}) {
    auto model = model_with(tolerant, backend);
    EXPECT_EQ(failure_text(model.fit(points, testing::field_values(points))), duplicate_text(40, 120)) << backend;
  }
}

TEST(Nngp, FailedFitKeepsTheEarlierModel) {
  auto m = model_with();
  ASSERT_TRUE(m.fit(Points{{0, 0}, {1, 0}, {0, 1}}, Values{1, 2, 3}));
  const auto before = *m.predict(Points{{0.3, 0.3}});
  // Both fits fail, one on duplicate points and one on an asymmetric matrix. If either stored its
  // data or its mode before its checks were done, the prediction below would change or be refused.
  EXPECT_FALSE(m.fit(Points{{0, 0}, {0, 0}}, Values{7, 8}));
  EXPECT_FALSE(m.fit_from_distance_matrix(Matrix{{0, 1}, {2, 0}}, Values{1, 2}));
  EXPECT_FALSE(m.uses_precomputed_distances());
  const auto after = *m.predict(Points{{0.3, 0.3}});
  EXPECT_EQ(before[0].mean, after[0].mean);
  // Points 1 and 2 are equally far from (0.3, 0.3), so the lower index comes first.
  EXPECT_EQ(before[0].neighbors, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_TRUE(m.predict({})->empty());
  // A neighbour count beyond the training size is sized by the training set.
  CovarianceModelConfig all;
  all.n_neighbors = SIZE_MAX;
  auto wide = model_with(all);
  ASSERT_TRUE(wide.fit(Points{{0, 0}, {1, 0}, {0, 1}}, Values{1, 2, 3}));
  // The earlier model already used all three points, so the larger neighbour count must give the
  // very same mean.
  EXPECT_EQ((*wide.predict(Points{{0.3, 0.3}}))[0].mean, before[0].mean);
}

TEST(Nngp, SinglePointPrediction) {
  CovarianceModelConfig config;
  // Without a nugget the model reproduces its training data: at (1, 1) the mean is the observed
  // value and the variance falls to zero.
  config.nugget = 0.0;
  config.sill = 2.0;
  auto m = model_with(config);
  ASSERT_TRUE(m.fit(Points{{1, 1}}, Values{4.5}));
  const auto p = *m.predict(Points{{1, 1}, {4, 5}});
  EXPECT_EQ(p[0].mean, 4.5);
  EXPECT_NEAR(p[0].variance, 0.0, 1e-12);
  // The second query is 5 away from (1, 1), and the default kernel and range give a correlation of
  // exp(-5). The variance is the sill less c²/2, about 1.99991.
  const double c = 2.0 * std::exp(-5.0);
  // The mean stays at the level of the neighbours where correlation fades. A predictor centred on
  // zero would give 4.5 × exp(-5), about 0.03.
  EXPECT_EQ(p[1].mean, 4.5);
  EXPECT_NEAR(p[1].variance, 2.0 - c * c / 2.0, 1e-12);
}

TEST(Nngp, KdTreeMatchesTheExhaustiveSearch) {
  // Integer grid points: many equal distances, so ties must fall to the lower index in both.
  Points grid;
  // Since 7 and 30 share no factor, (i * 7) % 30 visits each column once. The 900 points are
  // distinct, but their index order does not follow x, so a tie settled by position instead of
  // index shows up.
  for (int i = 0; i < 30; ++i)
    for (int j = 0; j < 30; ++j) grid.push_back({static_cast<double>((i * 7) % 30), static_cast<double>(j)});
  const KdTree tree = *kd_tree_build(grid);
  // Queries fall on whole and half coordinates, some outside the grid, which yields many exact
  // ties.
  for (double qx = -1.0; qx <= 30.0; qx += 2.5) {
    for (double qy = -1.0; qy <= 30.0; qy += 3.5) {
      for (std::size_t k : {1, 4, 9, 17}) {
        // The lists must match in order as well as content. The tree may not skip a branch whose
        // bound only equals the worst distance kept, since a tied point of lower index may lie
        // there.
        ASSERT_EQ(kd_tree_nearest(tree, grid, {qx, qy}, k), exhaustive_nearest_neighbors(grid, {qx, qy}, k));
      }
    }
  }
  EXPECT_EQ(kd_tree_nearest(tree, grid, {0.5, 0.5}, 5000).size(), grid.size());
}

TEST(Nngp, TreeAndBruteForcePredictIdentically) {
  const auto points = testing::scattered_points(300);
  const auto values = testing::field_values(points);
  CovarianceModelConfig config;
  config.anisotropy_angle_degrees = 30;
  config.anisotropy_scaling = 0.7;
  config.n_neighbors = 12;
  // The threshold is inclusive: 300 points with a threshold of 300 are searched exhaustively, and
  // with 299 a tree is built.
  config.brute_force_threshold = points.size();
  auto brute = model_with(config);
  config.brute_force_threshold = points.size() - 1;
  auto treed = model_with(config);
  ASSERT_TRUE(brute.fit(points, values) && treed.fit(points, values));
  EXPECT_FALSE(brute.has_kd_tree());
  EXPECT_TRUE(treed.has_kd_tree());
  Points queries;
  for (int q = 0; q < 200; ++q) queries.push_back({0.1 * q, 0.07 * q});
  const auto a = *brute.predict(queries);
  const auto b = *treed.predict(queries);
  for (std::size_t q = 0; q < queries.size(); ++q) {
    // Means and variances are compared exactly, which relies on both searches listing the
    // neighbours in the same order, as the order affects rounding in the solve.
    EXPECT_EQ(a[q].neighbors, b[q].neighbors);
    EXPECT_EQ(a[q].mean, b[q].mean);
    EXPECT_EQ(a[q].variance, b[q].variance);
  }
  // One bad query refuses the whole call; no partial predictions are returned.
  EXPECT_EQ(failure_text(brute.predict(Points{{0, 0}, {kNaN, 1}})), invalid("prediction coordinates must be finite"));
}

TEST(Nngp, ProcessorPathsAreThreadCountIndependentAndTheBackendAgrees) {
  const auto points = testing::scattered_points(200);
  const auto values = testing::field_values(points);
  Points queries;
  for (int q = 0; q < 100; ++q) queries.push_back({0.2 * q, 0.13 * q});
  auto cpu = model_with();
  ASSERT_TRUE(cpu.fit(points, values));
  ThreadPool one(1), eight(8);
  // The call runs inside each pool in turn. Exact equality below requires that no result depends
  // on how the queries are shared among threads.
  const auto a = one.install([&] { return cpu.predict(queries); });
  const auto b = eight.install([&] { return cpu.predict(queries); });
  ASSERT_TRUE(a && b);
  for (std::size_t q = 0; q < queries.size(); ++q) {
    EXPECT_EQ((*a)[q].mean, (*b)[q].mean);
    EXPECT_EQ((*a)[q].variance, (*b)[q].variance);
  }
  auto metal = model_with({}, "metal");  // 100 × 200 ≥ 16384: the accelerated search
  ASSERT_TRUE(metal.fit(points, values));
  const auto c = metal.predict(queries);
  ASSERT_TRUE(c);
  // Distances ranked in 32 bits may swap near ties, so the means are compared within a tolerance
  // and the neighbour lists not at all.
  for (std::size_t q = 0; q < queries.size(); ++q) EXPECT_NEAR((*a)[q].mean, (*c)[q].mean, 1e-3);
  // The batch is large enough for the accelerated search, yet the message is the model's own, so
  // the queries are checked before the distances are computed.
  EXPECT_EQ(failure_text(metal.predict(Points(200, {kNaN, 0}))), invalid("prediction coordinates must be finite"));
}

TEST(Nngp, DistanceMode) {
  auto m = model_with();
  const std::string name = "training distance matrix";
  struct Case {
    Matrix d;
    Values y;
    std::string text;
  };
  const Case cases[] = {
      {{{0, 1}}, {1, 2}, invalid(name + " must be square with one row per target")},
      {{{0, -1}, {-1, 0}}, {1, 2}, invalid(name + " must contain finite non-negative distances")},
      {{{0, 1}, {1.1, 0}}, {1, 2}, invalid(name + " must be symmetric")},
      {{{2e-10, 1}, {1, 0}}, {1, 2}, invalid(name + " diagonal must be zero")},
      {{}, {}, invalid("at least one observation is required")},
      {{{0, 1}, {1, 0}}, {1, kNaN}, invalid("training targets must be finite")},
  };
  // One model serves all the cases, because a refused fit leaves nothing behind for the next.
  for (const auto& c : cases) EXPECT_EQ(failure_text(m.fit_from_distance_matrix(c.d, c.y)), c.text);
  // A diagonal entry of 5e-11 is accepted as zero, while 2e-10 in the cases above is not.
  ASSERT_TRUE(m.fit_from_distance_matrix(Matrix{{5e-11, 1, 2}, {1, 0, 1}, {2, 1, 0}}, Values{1, 2, 3}));
  EXPECT_TRUE(m.uses_precomputed_distances());
  EXPECT_EQ(failure_text(m.predict(Points{{0, 0}})),
            invalid("model was fit with a distance matrix; use predict_from_distance_matrix"));
  // Each query row needs one distance per training row; this one has two for three.
  EXPECT_EQ(failure_text(m.predict_from_distance_matrix(Matrix{{1, 1}})),
            invalid("prediction distance matrix must be finite query-by-training distances"));
  const auto p = m.predict_from_distance_matrix(Matrix{{0.5, 1, 0.5}});
  ASSERT_TRUE(p);
  // Queries at 0.5 from rows 0 and 2 tie, so row 0 leads and row 1, at distance 1, comes last.
  EXPECT_EQ((*p)[0].neighbors, (std::vector<std::size_t>{0, 2, 1}));

  auto coordinates = model_with();
  ASSERT_TRUE(coordinates.fit(Points{{0, 0}}, Values{1}));
  EXPECT_EQ(failure_text(coordinates.predict_from_distance_matrix(Matrix{{1}})),
            invalid("model was fit with coordinates; use predict for coordinate queries"));

  // Accepted but indefinite: d(0,1) = d(1,2) = 0 while d(0,2) = 10.
  auto indefinite = model_with();
  // The fit checks shape, sign, symmetry and diagonal but not the triangle inequality.
  // Correlations of 1, 1 and nearly 0 give a lowest eigenvalue near 1 - √2 ≈ -0.41 times the sill,
  // far beyond what a jitter of 1e-8 can lift, so the failure appears only when a prediction
  // solves the system.
  ASSERT_TRUE(indefinite.fit_from_distance_matrix(Matrix{{0, 0, 10}, {0, 0, 0}, {10, 0, 0}}, Values{1, 2, 3}));
  EXPECT_EQ(failure_text(indefinite.predict_from_distance_matrix(Matrix{{1, 1, 1}})),
            "linear solve failed: covariance matrix is not positive definite after jitter 0.00000001");
}

}  // namespace
}  // namespace velquarion
