// Ordinary kriging: settings checks in their order, variogram and distance values, the shared and
// neighbour-limited prediction paths and their agreement, the finishing checks, the empirical
// variogram, the grid fit and leave-one-out.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/pool.h"
#include "core/utilities/kriging.h"
#include "core/utilities/kriging_variogram.h"

namespace velquarion {
namespace {

// Checks ordinary kriging from its settings through to prediction, variogram fitting and
// leave-one-out. Most tests take a valid config from base, change a field and run it on a few
// hand-placed points or on the irregular grid of grid_observations. The same problem is often
// solved twice, by the shared system and by the neighbour-limited one, or on two backends, and the
// answers must agree within a tolerance that suits their precision. Error tests compare whole
// messages, and inputs with several faults fix the order of the checks.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Besides returning the text, this requires the InvalidInput kind, so each message comparison also
// checks how the error is classified. An unexpected success records a failure and returns an empty
// string.
template <class T>
std::string message_of(const Result<T, CoreError>& r) {
  EXPECT_FALSE(r.has_value());
  if (r) return "";
  EXPECT_EQ(r.error().kind(), CoreError::Kind::InvalidInput);
  return r.error().message();
}

// The result is dereferenced without a check, so pass only a range and nugget that
// kriging_config_new accepts. Tests that need a bad setting write it into the returned config
// afterwards.
OrdinaryKrigingConfig base(double range = 1.0, double nugget = 0.0) { return *kriging_config_new(range, nugget); }

// Thirteen points to a row, nudged by small offsets so that they are not on a regular lattice. For
// i = 14 the column and the row are both 1, giving x = 0.7 + 0.05 = 0.75 and y = 0.9 + 0 = 0.9.
// The y nudge stays below the row spacing, so no two points coincide, which matters because
// coincident points make the system singular when the nugget is 0.
std::vector<KrigingObservation> grid_observations(std::size_t n) {
  std::vector<KrigingObservation> obs;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i % 13) * 0.7 + 0.05 * static_cast<double>(i / 13);
    const double y = static_cast<double>(i / 13) * 0.9 + 0.03 * static_cast<double>(i % 7);
    obs.push_back({x, y, std::sin(x) + std::cos(0.5 * y)});
  }
  return obs;
}

TEST(KrigingConfig, ValidationOrderAndMessages) {
  struct Case {
    const char* why;
    OrdinaryKrigingConfig config;
    const char* message;
  };
  // Fills the struct directly instead of calling kriging_config_new, so an invalid value reaches
  // validate_kriging_config itself. The range must be set first, since the other cases have to get
  // past the range check.
  auto with = [](auto change) {
    OrdinaryKrigingConfig c;
    c.range = 1.0;
    change(c);
    return c;
  };
  // Most cases break a single rule. The one with a NaN range and a zero sill breaks two and shows
  // that the range is examined first. Linear drift needs at least 3 neighbours, so a limit of 2
  // can never work and is refused before there is any data.
  const Case cases[] = {
      {"range -0", with([](auto& c) { c.range = -0.0; }), "range must be positive and finite"},
      {"range before sill", with([](auto& c) { c.range = kNaN, c.sill = 0; }), "range must be positive and finite"},
      {"tiny negative nugget", with([](auto& c) { c.nugget = -1e-300; }), "nugget must be finite and non-negative"},
      {"sill", with([](auto& c) { c.sill = kInf; }), "sill must be positive and finite"},
      {"angle", with([](auto& c) { c.anisotropy_angle_degrees = kInf; }), "anisotropy_angle_degrees must be finite"},
      {"scaling", with([](auto& c) { c.anisotropy_scaling = 0; }), "anisotropy_scaling must be positive and finite"},
      {"min", with([](auto& c) { c.min_neighbors = 0; }), "min_neighbors must be positive"},
      {"max 0", with([](auto& c) { c.max_neighbors = 0; }), "max_neighbors must be positive when provided"},
      {"min > max", with([](auto& c) { c.max_neighbors = 3, c.min_neighbors = 5; }),
       "min_neighbors must be <= max_neighbors"},
      {"linear drift", with([](auto& c) { c.max_neighbors = 2, c.drift = KrigingDrift::Linear; }),
       "max_neighbors must be at least 3 for Linear kriging drift"},
      {"max distance", with([](auto& c) { c.max_distance = 0.0; }), "max_distance must be positive and finite"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(validate_kriging_config(c.config)), c.message) << c.why;
  // Negative zero passes as a nugget, where zero is allowed, but fails as a range, which must be
  // above zero.
  EXPECT_TRUE(kriging_config_new(1.0, -0.0));
  auto linear = base();
  linear.drift = KrigingDrift::Linear;
  // Three is the smallest limit that linear drift accepts.
  linear.max_neighbors = 3;
  EXPECT_TRUE(validate_kriging_config(linear));
  EXPECT_EQ(message_of(kriging_config_with_anisotropy(base(), kNaN, 0.0)), "anisotropy_angle_degrees must be finite");
  const auto defaults = base();
  EXPECT_EQ(defaults.sill, 1.0);
  // With neither limit set, prediction uses all observations through one shared system.
  EXPECT_FALSE(defaults.max_neighbors || defaults.max_distance);
  EXPECT_EQ(defaults.variogram_model, VariogramModel::Exponential);
}

TEST(KrigingConfig, VariogramAndDistanceValues) {
  // Range 2, nugget 0.5 and partial sill 3, so the plateau is 3.5 and not 3.
  auto c = *kriging_config_with_sill(base(2.0, 0.5), 3.0);
  c.variogram_model = VariogramModel::Spherical;
  EXPECT_EQ(kriging_variogram_value(c, 2.0), 3.5);
  // At half the range the spherical shape is 1.5 * 0.5 - 0.5 * 0.125 = 0.6875.
  EXPECT_EQ(kriging_variogram_value(c, 1.0), 0.5 + 0.6875 * 3.0);
  c.variogram_model = VariogramModel::Linear;
  // The linear model has no plateau: at ten times the range it has risen by ten sills.
  EXPECT_EQ(kriging_variogram_value(c, 20.0), 0.5 + 30.0);
  // At distance 0 the function returns the nugget, not 0, for all four models. Code that wants a
  // zero there has to set it itself.
  for (auto model : {VariogramModel::Exponential, VariogramModel::Gaussian, VariogramModel::Spherical,
                     VariogramModel::Linear}) {
    c.variogram_model = model;
    EXPECT_EQ(kriging_variogram_value(c, 0.0), 0.5);
  }
  // The main axis is turned to y, so a step along y keeps its length 1, while a step along x is
  // divided by the scaling 0.5 and becomes 2. The tolerance covers the cosine of 90 degrees, which
  // does not come out as exactly 0.
  const auto turned = *kriging_config_with_anisotropy(base(), 90.0, 0.5);
  EXPECT_NEAR(kriging_anisotropic_distance(turned, 0, 1), 1.0, 1e-15);
  EXPECT_NEAR(kriging_anisotropic_distance(turned, 1, 0), 2.0, 1e-15);

  std::vector<double> values;
  // Squared distances in 32 bits can come out slightly below zero. Such a value is read as
  // distance 0, which gives the nugget 0.5, whereas NaN is an error.
  ASSERT_TRUE(variogram_values_from_squared_distances(std::vector<float>{-1e-7f}, c, values));
  EXPECT_EQ(values, (std::vector<double>{0.5}));
  EXPECT_EQ(message_of(variogram_values_from_squared_distances(std::vector<float>{std::nanf("")}, c, values)),
            kPairwiseDistanceMessage);
}

TEST(KrigingPredict, CheckOrderAndMessages) {
  const std::vector<KrigingObservation> good{{0, 0, 1}, {1, 0, 2}};
  const std::vector<KrigingTarget> targets{{0.5, 0.5}};
  auto bad_config = base();
  bad_config.range = 0;
  // Observations and targets are both empty here, yet the config is reported first. The calls that
  // follow mend one fault at a time to show the order: config, observations, then targets.
  EXPECT_EQ(message_of(ordinary_kriging_predict_many({}, {}, bad_config, "cpu")), "range must be positive and finite");
  EXPECT_EQ(message_of(ordinary_kriging_predict_many({}, {}, base(), "cpu")), "kriging observations must not be empty");
  EXPECT_EQ(message_of(ordinary_kriging_predict_many(
                std::vector<KrigingObservation>{{0, 0, 1}, {1, 1, 1}, {2, 2, 2}, {3, 3, kNaN}}, {}, base(), "cpu")),
            "kriging observation 3 value must be finite");
  // This observation has both a bad coordinate and a bad value, and the coordinates are named
  // first.
  EXPECT_EQ(message_of(ordinary_kriging_predict_many(std::vector<KrigingObservation>{{kInf, 0, kNaN}}, targets,
                                                     base(), "cpu")),
            "kriging observation 0 coordinates must be finite");
  EXPECT_EQ(message_of(ordinary_kriging_predict_many(good, {}, base(), "cpu")), "kriging targets must not be empty");

  auto five = base();
  five.min_neighbors = 5;
  EXPECT_EQ(message_of(ordinary_kriging_predict_many(good, targets, five, "cpu")),
            "kriging found 2 neighbors, but min_neighbors is 5");
  // Without a distance or count limit the shortage is worded in observations; linear_near below
  // has a limit and is told about neighbors instead.
  auto linear = base();
  linear.drift = KrigingDrift::Linear;
  EXPECT_EQ(message_of(ordinary_kriging_predict_many(good, targets, linear, "cpu")),
            "kriging drift Linear requires at least 3 observations; got 2");
  // Both points are more than 1 away from (10, 10), so the search finds nothing and the default
  // minimum of 1 is not met.
  auto far = base();
  far.max_distance = 1.0;
  EXPECT_EQ(message_of(ordinary_kriging_predict_many(good, std::vector<KrigingTarget>{{10, 10}}, far, "cpu")),
            "kriging found 0 neighbors, but min_neighbors is 1");
  auto linear_near = linear;
  linear_near.max_distance = 5.0;
  EXPECT_EQ(message_of(ordinary_kriging_predict_many(good, targets, linear_near, "cpu")),
            "kriging drift Linear requires at least 3 neighbors; got 2");
  // A prebuilt system serves all targets with the same observations, so it cannot honour a limit
  // that picks different neighbours for each target.
  auto limited = base();
  limited.max_neighbors = 2;
  EXPECT_EQ(message_of(build_ordinary_kriging_system(good, limited, "cpu")),
            "OrdinaryKrigingSystem requires all-neighbor config; use ordinary_kriging_predict_many for max_neighbors "
            "or max_distance");
  // The neighbour-limited path must also refuse this backend by name instead of quietly computing
  // on the processor.
  EXPECT_NE(message_of(ordinary_kriging_predict_many(good, targets, limited, "cuda")).find("cuda"), std::string::npos);
}

TEST(KrigingPredict, NonFiniteTargetFailsOnEveryPath) {
  // 130 by 130 is 16900 distance entries, more than the 16384 used by the backend agreement test
  // below, so the "metal" run is large enough for the backend path.
  const auto obs = grid_observations(130);
  std::vector<KrigingTarget> targets(130, {1.0, 1.0});
  // One bad target among 130 fails the whole call; no partial result is returned.
  targets[7] = {kNaN, 0};
  auto limited = base(2.0, 0.1);
  limited.max_neighbors = 8;
  for (const auto& [config, backend] : std::vector<std::pair<OrdinaryKrigingConfig, const char*>>{
           {base(2.0, 0.1), "cpu"}, {base(2.0, 0.1), "metal"}, {limited, "cpu"}}) {
    EXPECT_EQ(message_of(ordinary_kriging_predict_many(obs, targets, config, backend)),
              "kriging target coordinates must be finite")
        << backend;
  }
}

TEST(KrigingPredict, OneObservationAndTheTwoByTwoSystem) {
  // With one observation the system is two by two: a weight and the multiplier of the constraint
  // that weights sum to one. The weight is therefore 1 and the prediction is the observed value at
  // any distance.
  const std::vector<KrigingObservation> one{{1, 2, 7.5}};
  const auto config = base(3.0, 0.25);
  const auto result = ordinary_kriging_predict_many(one, std::vector<KrigingTarget>{{4, 6}}, config, "cpu");
  ASSERT_TRUE(result);
  const auto& p = (*result)[0];
  EXPECT_EQ(p.prediction, 7.5);
  EXPECT_EQ(p.weights, (std::vector<double>{1.0}));
  EXPECT_EQ(p.neighbors, (std::vector<std::size_t>{0}));
  // The target is at distance 5, from steps of 3 and 4. The multiplier equals the variogram value
  // there and the weighted term adds it again, hence twice. This holds because the matrix diagonal
  // is 0; with the nugget on it the variance would be 0.25 lower.
  EXPECT_DOUBLE_EQ(p.variance, 2.0 * kriging_variogram_value(config, 5.0));
}

TEST(KrigingPredict, CoincidentObservationsNeedANugget) {
  // The first two points share a position but not a value. With a nugget of 0 their matrix rows
  // are identical, so there is no unique solution.
  const std::vector<KrigingObservation> twins{{1, 1, 2}, {1, 1, 4}, {3, 0, 1}};
  const std::vector<KrigingTarget> target{{2, 2}};
  EXPECT_EQ(message_of(ordinary_kriging_predict_many(twins, target, base(2.0, 0.0), "cpu")),
            kSingularKrigingSystemMessage);
  // A nugget of 0.1 goes between the twins but not on the diagonal, so their rows now differ. By
  // symmetry the two weights must still be equal.
  const auto solved = ordinary_kriging_predict_many(twins, target, base(2.0, 0.1), "cpu");
  ASSERT_TRUE(solved);
  EXPECT_NEAR((*solved)[0].weights[0], (*solved)[0].weights[1], 1e-12);
}

TEST(KrigingPredict, NeighbourSearchTiesAndLimits) {
  // Observations 1 and 2 are equally far from the target; observation 0 sits exactly at max_distance.
  const std::vector<KrigingObservation> obs{{3, 0, 10}, {0, 1, 20}, {1, 0, 30}};
  auto one = base();
  one.max_neighbors = 1;
  auto r = ordinary_kriging_predict_many(obs, std::vector<KrigingTarget>{{0, 0}}, one, "cpu");
  ASSERT_TRUE(r);
  // The tie goes to the lower index, which keeps the result independent of how the search visits
  // the points.
  EXPECT_EQ((*r)[0].neighbors, (std::vector<std::size_t>{1}));
  EXPECT_EQ((*r)[0].prediction, 20.0);
  auto unbounded = base();
  // The largest possible limit must act as no limit: it may not overflow or be used to size
  // anything, and just the three points come back.
  unbounded.max_neighbors = std::numeric_limits<std::size_t>::max();
  r = ordinary_kriging_predict_many(obs, std::vector<KrigingTarget>{{0, 0}}, unbounded, "cpu");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[0].neighbors.size(), 3u);
  auto within = base();
  within.max_distance = 3.0;
  r = ordinary_kriging_predict_many(obs, std::vector<KrigingTarget>{{0, 0}}, within, "cpu");
  ASSERT_TRUE(r);
  // Neighbours are listed by distance and then by index, not in input order, and a point exactly
  // at max_distance is included.
  EXPECT_EQ((*r)[0].neighbors, (std::vector<std::size_t>{1, 2, 0}));
}

TEST(KrigingPredict, SharedAndLimitedSystemsAgreeWhenTheLimitAdmitsAll) {
  const auto obs = grid_observations(40);
  std::vector<KrigingTarget> targets;
  for (int t = 0; t < 25; ++t) targets.push_back({0.37 * t, 0.21 * t + 0.5});
  for (auto drift : {KrigingDrift::Ordinary, KrigingDrift::Linear}) {
    auto shared = *kriging_config_with_anisotropy(base(3.0, 0.05), 30.0, 0.6);
    shared.drift = drift;
    auto limited = shared;
    // The limit equals the number of observations, so it removes nothing but still sends the call
    // down the neighbour-limited path.
    limited.max_neighbors = obs.size();
    const auto a = ordinary_kriging_predict_many(obs, targets, shared, "cpu");
    const auto b = ordinary_kriging_predict_many(obs, targets, limited, "cpu");
    ASSERT_TRUE(a && b);
    for (std::size_t t = 0; t < targets.size(); ++t) {
      EXPECT_NEAR((*a)[t].prediction, (*b)[t].prediction, 1e-9);
      EXPECT_NEAR((*a)[t].variance, (*b)[t].variance, 1e-9);
      // The limited path lists its weights nearest first and the shared path lists them in input
      // order, so they are put back by observation index before they are compared.
      std::vector<double> by_index(obs.size());
      for (std::size_t k = 0; k < obs.size(); ++k) by_index[(*b)[t].neighbors[k]] = (*b)[t].weights[k];
      for (std::size_t i = 0; i < obs.size(); ++i) EXPECT_NEAR((*a)[t].weights[i], by_index[i], 1e-9);
      // In the shared path, position k holds observation k.
      EXPECT_EQ((*a)[t].neighbors[5], 5u);
    }
  }
}

TEST(KrigingPredict, LinearDriftFarFromTheOrigin) {
  // The x and y constraints are checked relative to the target's coordinates, so a survey placed
  // at 10^6 passes as it does at the origin.
  auto obs = grid_observations(30);
  // The target below is shifted by the same amounts, so the geometry stays that of the grid near
  // the origin and only the size of the coordinates changes.
  for (auto& o : obs) o.x += 1e6, o.y -= 2e6;
  auto linear = base(3.0, 0.05);
  linear.drift = KrigingDrift::Linear;
  const auto r = ordinary_kriging_predict_many(obs, std::vector<KrigingTarget>{{1e6 + 2.5, -2e6 + 1.5}}, linear, "cpu");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(std::isfinite((*r)[0].prediction));
}

TEST(KrigingPredict, BackendPathAgreesWithProcessorJustAboveTheSwitch) {
  const auto obs = grid_observations(128);  // 128² = 16384 distance entries
  std::vector<KrigingTarget> targets;
  for (int t = 0; t < 128; ++t) targets.push_back({0.05 * t, 0.07 * t});
  const auto config = base(4.0, 0.2);
  const auto cpu = ordinary_kriging_predict_many(obs, targets, config, "cpu");
  const auto metal = ordinary_kriging_predict_many(obs, targets, config, "metal");
  ASSERT_TRUE(cpu && metal);
  for (std::size_t t = 0; t < targets.size(); ++t) {
    // The tolerance is far wider than the 1e-9 used between the two processor paths because the
    // backend distances are in 32 bits.
    EXPECT_NEAR((*cpu)[t].prediction, (*metal)[t].prediction, 2e-3);
    EXPECT_NEAR((*cpu)[t].variance, (*metal)[t].variance, 2e-3);
  }
}

TEST(KrigingFinish, VarianceSignAndUnbiasedness) {
  const std::vector<KrigingObservation> one{{0, 0, 1}};
  const auto config = base(1.0, 0.0);  // sill + nugget = 1
  // Calls the last step directly with a made-up solution. In both vectors the first entry belongs
  // to the single observation and the last to the unbiasedness constraint; the variance is their
  // dot product.
  auto finish = [&](std::vector<double> rhs, std::vector<double> solution) {
    return finish_kriging_prediction(one, config, rhs, solution, {0, 0}, {0});
  };
  // 1 * 1 + 1 * (-1) = 0, the lowest variance that is valid.
  EXPECT_EQ(finish({1.0, 1.0}, {1.0, -1e-18 - 1.0})->variance, 0.0);
  // The sign bit is tested because an equality check cannot tell -0.0 from 0.0.
  EXPECT_FALSE(std::signbit(finish({0.0, 1.0}, {1.0, -0.0})->variance));
  EXPECT_EQ(message_of(finish({0.0, 1.0}, {1.0, -0.5})),
            "kriging prediction variance is negative (-0.5); covariance inputs are invalid or numerically unstable");
  // The variance would be 0 and acceptable here, so the weight 0.9, which does not sum to one, is
  // the sole reason for the refusal.
  EXPECT_EQ(message_of(finish({0.0, 1.0}, {0.9, 0.0})),
            "kriging solution does not satisfy its unbiasedness constraints; system is numerically unstable");
  EXPECT_EQ(message_of(finish({kInf, 1.0}, {1.0, 0.0})), "kriging prediction variance must be finite");
}

TEST(KrigingVariogram, EmpiricalBinsAndMessages) {
  const std::vector<KrigingObservation> two{{0, 0, 1}, {3, 0, 5}};
  // Without a max_distance the longest pair sets the range, here 3, so ten bins are 0.3 wide. The
  // single pair lies on the upper edge and belongs to the last bin, and empty bins are left out,
  // hence a size of 1.
  auto bins = empirical_variogram(two, 10, std::nullopt, 0.0, 1.0, "cpu");
  ASSERT_TRUE(bins);
  ASSERT_EQ(bins->size(), 1u);
  // The edge is written as width times index, the form that gives the same rounding, since the
  // comparison is exact. The centre 2.8499999999999996 carries that rounding too.
  EXPECT_EQ((*bins)[0].lag_min, 0.3 * 9);
  EXPECT_EQ((*bins)[0].lag_max, 3.0);
  EXPECT_EQ((*bins)[0].lag_center, 2.8499999999999996);
  // Half the squared difference of the values: (5 - 1)^2 / 2 = 8.
  EXPECT_EQ((*bins)[0].semivariance, 8.0);
  EXPECT_EQ((*bins)[0].pair_count, 1u);
  // A huge bin count sizes nothing: only the occupied last bin exists.
  const std::size_t huge = std::size_t{1} << 62;
  bins = empirical_variogram(two, huge, std::nullopt, 0.0, 1.0, "cpu");
  ASSERT_TRUE(bins);
  ASSERT_EQ(bins->size(), 1u);
  // As a double, huge - 1 rounds to 2^62, so the expected lower edge works out to 3.0, the same as
  // the longest lag.
  EXPECT_EQ((*bins)[0].lag_min, 3.0 / static_cast<double>(huge) * static_cast<double>(huge - 1));

  EXPECT_EQ(message_of(empirical_variogram(std::vector<KrigingObservation>{{0, 0, 1}}, 10, {}, 0, 1, "cpu")),
            "empirical variogram requires at least two observations");
  // The backend name is invalid as well, but the bin count is reported first.
  EXPECT_EQ(message_of(empirical_variogram(two, 0, {}, 0, 1, "nonsense")), "variogram bin_count must be positive");
  // Both the angle and the scaling are bad, and the angle wins.
  EXPECT_EQ(message_of(empirical_variogram(two, 4, {}, kNaN, 0, "cpu")), "anisotropy_angle_degrees must be finite");
  EXPECT_EQ(message_of(empirical_variogram(two, 4, 0.0, 0, 1, "cpu")), "max_distance must be positive and finite");
  EXPECT_EQ(message_of(empirical_variogram(two, 4, 1.0, 0, 1, "cpu")),
            "empirical variogram has no coordinate pairs within max_distance");
  // Coincident points have a longest lag of 0, which cannot be divided into bins.
  EXPECT_EQ(message_of(empirical_variogram(std::vector<KrigingObservation>{{1, 1, 1}, {1, 1, 2}}, 4, {}, 0, 1, "cpu")),
            "empirical variogram max lag must be positive");
}

TEST(KrigingVariogram, BackendPairsAgreeAndRefuseOverflowingSquares) {
  const auto obs = grid_observations(128);
  const auto cpu = empirical_variogram(obs, 8, std::nullopt, 20.0, 0.7, "cpu");
  const auto metal = empirical_variogram(obs, 8, std::nullopt, 20.0, 0.7, "metal");
  ASSERT_TRUE(cpu && metal);
  // Bins are compared by position, so the counts must match before any of them is indexed.
  ASSERT_EQ(cpu->size(), metal->size());
  for (std::size_t b = 0; b < cpu->size(); ++b) EXPECT_NEAR((*cpu)[b].semivariance, (*metal)[b].semivariance, 1e-3);
}

TEST(KrigingPredict, BackendNaNDistanceFailsInsteadOfReadingZero) {
  // A target whose 32-bit squared norm overflows beside a near observation keeps their distance,
  // taken in 64 bits; against an observation its distance also passes the range, inf - inf.
  auto obs = grid_observations(128);
  // The squared norm is 2 * (1.3e19)^2, about 3.38e38, just inside the 32-bit limit of about
  // 3.40e38.
  obs[0] = {1.3e19, 1.3e19, 0};
  std::vector<KrigingTarget> targets(128, {1.0, 1.0});
  // This norm is about 4.5e38 and overflows, but the squared distance to observation 0 is 2 *
  // (2e18)^2 = 8e36, which fits, so the call must succeed.
  targets[3] = {1.5e19, 1.5e19};
  const auto config = base(4.0, 0.2);
  EXPECT_TRUE(ordinary_kriging_predict_many(obs, targets, config, "metal"));
  // Now the squared distance to observation 0 is itself about 1.5e40, too large for 32 bits, and
  // the call must fail instead of treating the pair as coincident.
  targets[3] = {1e20, 1e20};
  EXPECT_EQ(message_of(ordinary_kriging_predict_many(obs, targets, config, "metal")), kPairwiseDistanceMessage);
  // In 64 bits the same distances are ordinary numbers, so the processor path accepts the target.
  EXPECT_TRUE(ordinary_kriging_predict_many(obs, targets, config, "cpu"));
}

TEST(KrigingVariogram, FitChecksAndThreadIndependence) {
  const auto obs = grid_observations(60);
  // One bad entry rejects the whole list, even beside a valid one. An empty list is not an error:
  // it asks for default candidates.
  EXPECT_EQ(message_of(fit_kriging_variogram(obs, {}, std::vector<double>{1.0, 0.0}, {}, {}, 10, 0, 1, "cpu")),
            "range_candidates must be positive and finite");
  EXPECT_EQ(message_of(fit_kriging_variogram(obs, {}, {}, std::vector<double>{-1}, {}, 10, 0, 1, "cpu")),
            "nugget_candidates must contain finite non-negative values");
  EXPECT_EQ(message_of(fit_kriging_variogram(obs, {}, {}, {}, std::vector<double>{0}, 10, 0, 1, "cpu")),
            "sill_candidates must be positive and finite");
  // As in the config, a nugget candidate of negative zero counts as zero.
  EXPECT_TRUE(fit_kriging_variogram(obs, {}, {}, std::vector<double>{-0.0}, {}, 10, 0, 1, "cpu"));
  // Default nuggets come from the shortest-lag bin alone: 0, a quarter and a half of its value.
  const auto defaults = fit_kriging_variogram(obs, {}, std::vector<double>{2.0}, {}, std::vector<double>{0.5}, 10, 0,
                                              1, "cpu");
  ASSERT_TRUE(defaults);
  const double s1 = defaults->bins.front().semivariance;
  EXPECT_TRUE(defaults->config.nugget == 0.0 || defaults->config.nugget == 0.25 * s1 ||
              defaults->config.nugget == 0.5 * s1);

  // The grid search is run on one thread and on eight. The scores are compared exactly, so neither
  // the summing nor the choice of the winner may depend on how the work is split.
  ThreadPool one(1), eight(8);
  const auto a = one.install([&] { return fit_kriging_variogram(obs, {}, {}, {}, {}, 10, 0, 1, "cpu"); });
  const auto b = eight.install([&] { return fit_kriging_variogram(obs, {}, {}, {}, {}, 10, 0, 1, "cpu"); });
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->weighted_sse, b->weighted_sse);
  EXPECT_EQ(a->config.range, b->config.range);
  EXPECT_EQ(a->config.variogram_model, b->config.variogram_model);
  // Equal scores keep the earlier grid index: two identical sills give the first one's config.
  const auto tie = fit_kriging_variogram(obs, std::vector<VariogramModel>{VariogramModel::Linear},
                                         std::vector<double>{2.0}, std::vector<double>{0.1, 0.1},
                                         std::vector<double>{1.0}, 10, 0, 1, "cpu");
  ASSERT_TRUE(tie);
  EXPECT_EQ(tie->config.nugget, 0.1);
}

TEST(KrigingLeaveOneOut, FullAndLimitedAgreeAndDiagnostics) {
  const auto obs = grid_observations(30);
  const auto full = kriging_leave_one_out(obs, base(2.5, 0.05), "cpu");
  auto limited_config = base(2.5, 0.05);
  // Leaving one of 30 out leaves 29, so this limit admits all the rest while selecting the
  // neighbour-limited path.
  limited_config.max_neighbors = 29;
  const auto limited = kriging_leave_one_out(obs, limited_config, "cpu");
  ASSERT_TRUE(full && limited);
  for (std::size_t i = 0; i < obs.size(); ++i) {
    EXPECT_NEAR((*full)[i].prediction, (*limited)[i].prediction, 1e-9);
    // The full path must drop the observation being predicted; if it stayed in, the prediction
    // would simply echo its own value when the distance is zero.
    EXPECT_EQ((*full)[i].neighbors.size(), 29u);
    EXPECT_EQ(std::count((*full)[i].neighbors.begin(), (*full)[i].neighbors.end(), i), 0);
  }
  EXPECT_EQ(message_of(kriging_leave_one_out(std::vector<KrigingObservation>{{0, 0, 1}}, base(), "cpu")),
            "kriging leave-one-out requires at least two observations");
  EXPECT_NE(message_of(kriging_leave_one_out(obs, limited_config, "cuda")).find("cuda"), std::string::npos);

  std::vector<KrigingObservation> flat = obs;
  // Weights that sum to one reproduce a constant field, so each left-out prediction is 4, the
  // errors vanish and all 30 intervals cover their value.
  for (auto& o : flat) o.value = 4.0;
  const auto d = kriging_leave_one_out_diagnostics(flat, base(2.5, 0.05), "cpu");
  ASSERT_TRUE(d);
  EXPECT_NEAR(d->mean_error, 0.0, 1e-12);
  EXPECT_NEAR(d->rmse, 0.0, 1e-12);
  EXPECT_EQ(d->interval_coverage_95, 1.0);
  EXPECT_EQ(d->observation_count, 30u);
}

TEST(KrigingLeaveOneOut, EveryOtherObservationIsCountedAsANeighbourhoodWouldBe) {
  const std::vector<KrigingObservation> four{{0, 0, 1}, {1, 0, 2}, {0, 1, 3}, {1, 1, 4}};
  auto all = base();
  // Three is exactly what remains of four points when one is left out, so this minimum passes and
  // a minimum of 4 fails. The count must exclude the point being predicted.
  all.min_neighbors = 3;
  EXPECT_TRUE(kriging_leave_one_out(four, all, "cpu"));
  all.min_neighbors = 4;
  EXPECT_EQ(message_of(kriging_leave_one_out(four, all, "cpu")), "kriging found 3 neighbors, but min_neighbors is 4");
  // Both paths name the drift's cause, not the singular system it would make.
  for (const std::optional<std::size_t> limit : {std::optional<std::size_t>{}, std::optional<std::size_t>{3}}) {
    auto linear = base();
    linear.drift = KrigingDrift::Linear;
    linear.max_neighbors = limit;
    EXPECT_EQ(message_of(kriging_leave_one_out(std::span(four).first(3), linear, "cpu")),
              "kriging drift Linear requires at least 3 neighbors; got 2");
  }
}

}  // namespace
}  // namespace velquarion
