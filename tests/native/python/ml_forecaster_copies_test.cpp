// The boxed copies of the boosted lag, direct and rectified-recursive values: the same forecasts as
// the original, nothing shared with it after a refit, their kind's model name, and the kept fit
// horizon of the horizon forecasters surviving the box.
#include <memory>

#include <gtest/gtest.h>

#include "core/booster/training_config.h"
#include "core/forecasting/lag/feature_config.h"
#include "core/lag_fixtures.h"
#include "python/forecasting/ml_forecasters.h"
#include "python/forecasting/statistical_forecasters.h"

namespace velquarion::python {
namespace {

using testing::frame_of;
using testing::series_rows;
using testing::wave;

// Trains small boosted forecasters on a two-series panel and checks that a boxed copy keeps its
// own fitted state while the original is refitted. The copy is then refitted through the
// interface, which has to bring back the first forecast. A last test works on the direct
// forecaster itself, where the fitted model and the horizon it was fitted for must change together
// or not at all.
TrainingConfig small_booster() {
  TrainingConfig config = default_training_config();
  config.n_estimators = 6;
  config.min_samples_leaf = 2;
  return config;
}

LagFeatureConfig lags_1_2() {
  LagFeatureConfig config = default_lag_feature_config();
  config.lags = {1, 2};
  return config;
}

// Two series of 30 points whose waves differ by an offset of 2 in the seed. Equal seeds give equal
// panels, which the refit comparison relies on.
ForecastFrame panel(double seed) {
  return frame_of({series_rows("a", wave(30, seed)), series_rows("b", wave(30, seed + 2.0))});
}

// The horizon passed here must suit the one held by the model: the direct and rectified cases use
// the same number for both, 3 and 2.
template <class C>
void expect_independent_copy(typename C::Native model, std::string_view name, std::uint64_t horizon) {
  ASSERT_TRUE(model.fit(panel(0.0)));
  const ForecastResult expected = *model.predict(horizon);
  std::unique_ptr<Forecaster> copy = box_forecaster_copy<C>(model);
  EXPECT_EQ(copy->name(), name);
  ASSERT_TRUE(model.fit(panel(5.0)));
  // Shows that the second panel leads to another forecast; without that, the next check could pass
  // for a copy that shares state.
  EXPECT_NE(*model.predict(horizon), expected);
  EXPECT_EQ(*copy->predict(horizon), expected);
  // Refitting the box goes through the interface, with the kind's own horizon.
  ASSERT_TRUE(copy->fit(panel(0.0)));
  // Exact equality after a new training run, so the fit has to be deterministic for the same panel
  // and settings.
  EXPECT_EQ(*copy->predict(horizon), expected);
}

TEST(MlForecasterCopies, PredictAsTheOriginalAndShareNothing) {
  auto lag = build_lag_model_config(lags_1_2(), small_booster(), LagTargetMode::level(), std::nullopt, "cpu");
  ASSERT_TRUE(lag) << lag.error().display();
  expect_independent_copy<VelquarionLagForecasterClass>(LagForecasterValue(*lag), "velquarion_lag", 4);
  auto direct = build_direct_forecaster_config(lags_1_2(), small_booster(), "cpu");
  ASSERT_TRUE(direct);
  expect_independent_copy<VelquarionDirectForecasterClass>(DirectForecasterValue(*direct, 3), "velquarion_direct", 3);
  auto rectified = build_rectified_recursive_config(lags_1_2(), small_booster(), "cpu");
  ASSERT_TRUE(rectified);
  expect_independent_copy<RectifiedRecursiveForecasterClass>(RectifiedForecasterValue(*rectified, 2),
                                                             "velquarion_rectified_recursive", 2);
}

TEST(MlForecasterCopies, FailedRefitKeepsFitAndHorizon) {
  DirectForecasterValue direct(*build_direct_forecaster_config(lags_1_2(), small_booster(), "cpu"), 2);
  ASSERT_TRUE(direct.fit(panel(0.0)));
  const ForecastResult before = *direct.predict(2);
  // Horizon 0 is refused, and the error must leave both the old model and the old horizon of 2 in
  // place.
  EXPECT_EQ(direct.refit(panel(1.0), 0).error().display(), "invalid input: forecast horizon must be positive");
  EXPECT_EQ(direct.fit_horizon, 2u);
  EXPECT_EQ(*direct.predict(2), before);
  // A successful refit replaces the horizon as well, so predicting 4 steps now works.
  ASSERT_TRUE(direct.refit(panel(1.0), 4));
  EXPECT_EQ(direct.fit_horizon, 4u);
  EXPECT_TRUE(direct.predict(4));
}

}  // namespace
}  // namespace velquarion::python
