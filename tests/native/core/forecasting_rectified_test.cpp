// Rectifier cross-validation and the rectified-recursive forecaster: the validation window table,
// where baselines sit and what they read, the error tables in order, metadata key sets, corrected
// means, a failed refit that changes nothing, and identical results for any thread count or path.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "common/pool.h"
#include "core/forecasting/direct/horizon_rows.h"
#include "core/forecasting/direct/rectified_forecaster.h"
#include "core/forecasting/direct/rectifier_baselines.h"
#include "horizon_fixtures.h"
#include "test_support.h"

namespace velquarion {
namespace {

using testing::error_of;
using testing::frame_of;
using testing::keys_of;
using testing::lag_features;
using testing::layout_of;
using testing::ok;
using testing::series_rows;
using testing::small_booster;
using testing::wave;
using testing::wave_panel;

// Stands in for a missing target. NaN compares unequal even to itself, so it can't be checked with
// a plain equality.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Returns a new unfitted forecaster on each call, so no test sees state left by another. The
// default lags 1 and 2 mean a training row needs two earlier observations, and the error texts
// below depend on that number.
RectifiedForecaster rectified(LagFeatureConfig features = lag_features({1, 2})) {
  return ok(build_rectified_recursive_config(std::move(features), small_booster(), "cpu"));
}

// Each row of the table pins one pressure on the window. With horizon 1, 30 rows would not tell a
// cap apart, but 200 rows give just 28; four rows still give 1; and a horizon of 12 widens the
// window to 12, which uses up exactly the 20 - 8 rows left over.
TEST(RectifierWindow, Table) {
  struct Case {
    std::uint64_t shortest, required, horizon, window;
  };
  for (const auto& c : std::vector<Case>{{30, 8, 3, 6}, {200, 8, 1, 28}, {4, 2, 1, 1}, {20, 8, 12, 12}}) {
    EXPECT_EQ(ok(rectifier_validation_window(c.shortest, c.required, c.horizon)), c.window)
        << c.shortest << " rows, R " << c.required << ", H " << c.horizon;
  }
  // Five rows are fewer than the eight required, so this fails before any holdout is considered.
  EXPECT_EQ(error_of(rectifier_validation_window(5, 8, 1)),
            "rectified recursive cross-validation requires at least 8 training rows per series before its holdout");
  // Here the series has the three training rows, but 10 - 3 leaves seven, one short of a holdout
  // for horizon 8.
  EXPECT_EQ(error_of(rectifier_validation_window(10, 3, 8)),
            "rectified recursive fitting requires a holdout of at least 8 rows while retaining 3 training rows; "
            "shortest series has 10 rows");
}

TEST(RectifierBaselines, LateOriginsOnlyAndNothingAfterTheOrigin) {
  // Builds the same two-series frame around the given targets, with series b fixed at 30 rows, so
  // two runs differ just by what the caller changed in series a.
  const auto layout = layout_of(lag_features({1, 2}));
  auto long_targets = wave(40, 0.0);
  const auto run = [&](const std::vector<double>& targets) {
    const auto frame = frame_of({series_rows("a", targets), series_rows("b", wave(30, 1.0))});
    const auto series = ok(prepare_horizon_series(frame));
    return ok(cross_validate_rectifier_baselines(frame, series, layout, small_booster(), 3, "cpu"));
  };
  const auto baselines = run(long_targets);
  EXPECT_EQ(baselines.validation_window, 6u) << "from the shortest series (30 rows)";
  // The first origin is n - W - 1 for each series: 40 - 6 - 1 = 33 and 30 - 6 - 1 = 23. Step 1
  // from there lands on the first of the last six rows.
  EXPECT_EQ(baselines.first_origin, (std::vector<std::size_t>{33, 23}));
  EXPECT_FALSE(baselines.at(0, 32, 1)) << "before n - W - 1";
  for (std::uint64_t p = 1; p <= 3; ++p) EXPECT_TRUE(baselines.at(0, 33, p)) << "the first origin, step " << p;
  EXPECT_FALSE(baselines.at(0, 39, 1)) << "the last row never yields";
  // An origin o has a baseline for step p while o + p is still a row. From 38, step 1 reaches row
  // 39, the last one, and step 2 would need row 40.
  EXPECT_TRUE(baselines.at(0, 38, 1));
  EXPECT_FALSE(baselines.at(0, 38, 2)) << "past the series end";

  long_targets[39] += 50.0;  // after every origin that has a baseline
  const auto perturbed = run(long_targets);
  ASSERT_EQ(perturbed.values.size(), baselines.values.size());
  // Bits are compared because NaN is not equal to itself, and a plain comparison would also treat
  // 0.0 and -0.0 as the same. Origin 38 forecasts row 39, so a baseline that read its own target
  // would change here.
  for (std::size_t s = 0; s < baselines.values.size(); ++s) {
    EXPECT_TRUE(std::ranges::equal(perturbed.values[s], baselines.values[s], [](double x, double y) {
      return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
    })) << "series " << s;
  }
}

// The bad frames are passed with horizon 0 as well, which shows that the frame checks are reported
// before the horizon check. Later cases use a clean frame and fail one step further on.
TEST(RectifiedFit, ErrorsInOrder) {
  auto nan_frame = wave_panel(1, 20);
  nan_frame.rows[3].target = kNaN;
  auto irregular = wave_panel(1, 20);
  irregular.metadata.allow_irregular = true;
  auto f = rectified();
  EXPECT_EQ(error_of(fit_rectified_recursive(f, nan_frame, 0)),
            "velquarion_rectified_recursive requires observed finite targets; drop missing target rows or use a "
            "model that supports allow_missing_targets");
  EXPECT_EQ(error_of(fit_rectified_recursive(f, irregular, 0)),
            "velquarion_rectified_recursive requires a regular ForecastFrame; use a regularized frame or a model "
            "that supports irregular history");
  EXPECT_EQ(error_of(fit_rectified_recursive(f, wave_panel(1, 20), 0)), "forecast horizon must be positive");
  // Holding back 19 of 20 rows leaves one prior observation, while lag 2 needs two.
  EXPECT_EQ(error_of(fit_rectified_recursive(f, wave_panel(1, 20), 19)),
            "velquarion_rectified_recursive lag configuration requires at least 2 prior observations per training "
            "row, but the shortest series can provide at most 1");
  // Now 10 - 8 = 2 prior rows satisfy the lags, so the holdout check is reached: 8 + 3 = 11 rows
  // are needed and there are 10.
  EXPECT_EQ(error_of(fit_rectified_recursive(f, wave_panel(1, 10), 8)),
            "rectified recursive fitting requires a holdout of at least 8 rows while retaining 3 training rows; "
            "shortest series has 10 rows");
  // After this run of refused fits the forecaster still counts as unfitted.
  EXPECT_FALSE(f.fitted);
}

TEST(RectifiedPredict, ErrorsHorizonLimitAndCorrectedMeans) {
  auto f = rectified();
  // The horizon is checked before the fitted state, since this forecaster would fail both checks.
  EXPECT_EQ(error_of(predict_rectified_recursive(f, 0)), "forecast horizon must be positive");
  EXPECT_EQ(error_of(predict_rectified_recursive(f, 1)), "forecaster must be fitted before predict");
  const auto frame = wave_panel(3, 30);
  ok(fit_rectified_recursive(f, frame, 2));
  // Three steps are refused because the fit covered two. Asking for fewer, as the calls below do
  // with one, is accepted.
  EXPECT_EQ(error_of(predict_rectified_recursive(f, 3)),
            "rectified recursive forecaster was fitted for 2 horizons but 3 were requested");
  // The base forecast is taken separately so that the correction can be rebuilt by hand. Rows are
  // matched by position, which relies on both results listing the three series in the same order.
  const auto base = ok(lag_forecaster_predict(f.base, 1));
  const auto result = ok(predict_rectified_recursive(f, 1));
  ASSERT_EQ(result.predictions.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& p = result.predictions[i];
    EXPECT_EQ(p.model, "velquarion_rectified_recursive");
    // Rebuilds the feature row from the history kept by the fit, at the forecast's own timestamp.
    const auto row = ok(validate_series_history(f.lag_config, p.series_id, f.fitted->histories.at(p.series_id),
                                                p.timestamp, nullptr));
    // The final mean is the recursive forecast plus the rectifier's output. models[0] serves step
    // 1, so the index is the horizon minus one. The comparison is exact, so the sum must use these
    // same two terms.
    EXPECT_EQ(p.mean, base.predictions[i].mean + evaluate_horizon_model(f.fitted->models[0], row));
  }
}

TEST(RectifiedMetadata, KeySetsUnfittedAndFitted) {
  // Key lists are compared whole and in sorted order, so adding or renaming a key breaks this
  // test. Fitting adds three: fitted_horizon, training_rows_by_horizon and validation_window.
  auto f = rectified();
  EXPECT_EQ(keys_of(rectified_recursive_metadata(f)),
            (std::vector<std::string>{"backend", "booster_config", "feature_names", "lag_config", "model", "recursive",
                                      "strategy"}));
  ok(fit_rectified_recursive(f, wave_panel(2, 30), 1));
  const auto fitted = rectified_recursive_metadata(f);
  EXPECT_EQ(keys_of(fitted),
            (std::vector<std::string>{"backend", "booster_config", "feature_names", "fitted_horizon", "lag_config",
                                      "model", "recursive", "strategy", "training_rows_by_horizon",
                                      "validation_window"}));
  EXPECT_EQ(fitted.find("fitted_horizon")->as_unsigned(), 1u);
  // 30 rows per series give a window of 6, as in the window table.
  EXPECT_EQ(fitted.find("validation_window")->as_unsigned(), 6u);
  // The base forecaster's metadata is nested under "recursive" and keeps its own model name.
  EXPECT_EQ(fitted.find("recursive")->find("model")->as_string(), "velquarion_lag");
}

TEST(RectifiedFit, FailedRefitKeepsBaseAndRectifiers) {
  // A forecast sums the base and the rectifiers, so comparing the whole result before and after
  // notices a change in either. The refit must therefore replace both together, after its last
  // check has passed.
  auto f = rectified();
  ok(fit_rectified_recursive(f, wave_panel(2, 30), 2));
  const auto before = ok(predict_rectified_recursive(f, 2));
  // Passes the lag history check (10 - 8 = 2 prior rows) but leaves no holdout of 8 rows.
  EXPECT_FALSE(fit_rectified_recursive(f, wave_panel(2, 10), 8).has_value());
  EXPECT_EQ(ok(predict_rectified_recursive(f, 2)), before);
}

TEST(RectifiedForecaster, SameBitsForAnyThreadCountAndPath) {
  // The frame is shared by both runs, so the thread count is the one difference between them.
  const auto frame = wave_panel(4, 40);
  const auto run = [&](std::size_t threads) {
    ThreadPool pool(threads);
    return pool.install([&] {
      auto f = rectified(lag_features({1, 2, 7}));
      ok(fit_rectified_recursive(f, frame, 3));
      // The copy is taken after fitting and given another backend name, so both forecasters hold
      // the same fitted models and a mismatch can come from prediction alone.
      auto step_major = f;
      step_major.backend.selected = "metal";
      const auto result = ok(predict_rectified_recursive(f, 3));
      EXPECT_EQ(ok(predict_rectified_recursive(step_major, 3)), result) << threads << " threads";
      // Returning the row counts along with the forecasts also compares how many rows each horizon
      // trained on, not just the final numbers.
      return std::pair{f.fitted->training_rows_by_horizon, result};
    });
  };
  EXPECT_EQ(run(1), run(8));
}

}  // namespace
}  // namespace velquarion
