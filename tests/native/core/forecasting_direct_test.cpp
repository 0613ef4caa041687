// The horizon training rows and the direct forecaster: row counts per horizon, origins that see
// nothing after themselves, the error tables of fit and predict in order, metadata key sets, the
// fitted-horizon limit, and identical results whatever the thread count or prediction path.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/pool.h"
#include "core/forecasting/direct/direct_forecaster.h"
#include "core/forecasting/direct/horizon_rows.h"
#include "horizon_fixtures.h"
#include "test_support.h"

namespace velquarion {
namespace {

using testing::calendar_only;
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

// Stands for a missing target in a frame and for an absent baseline in the rectifier rows.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Hands back an unfitted forecaster, so each test has to call fit itself. The default lags of 1
// and 2 mean that the first usable origin is row 1.
DirectForecaster direct(LagFeatureConfig features = lag_features({1, 2}), std::string_view backend = "cpu") {
  return ok(build_direct_forecaster_config(std::move(features), small_booster(), backend));
}

// With n rows and a longest lag of 3, the origins run from 2 to n - 1 - h, which makes n - 2 - h
// rows: 8 - h for series a and 4 - h for series b. At h = 1 that is 7 + 3 = 10.
TEST(HorizonRows, OneRowPerOriginWithEnoughHistory) {
  // Series of 10 and 6 rows with lags up to 3: origin j needs j + 1 >= 3 rows and j + h <= n - 1.
  const auto series = ok(prepare_horizon_series(
      frame_of({series_rows("a", wave(10, 0.0)), series_rows("b", wave(6, 1.0))})));
  const auto layout = layout_of(lag_features({1, 3}));
  for (std::uint64_t h = 1; h <= 3; ++h) {
    const auto set = ok(build_direct_horizon_rows(series, layout, h));
    EXPECT_EQ(set.targets.size(), (8 - h) + (4 - h)) << "horizon " << h;
    EXPECT_EQ(set.targets.front(), wave(10, 0.0)[2 + h]) << "the first origin is row 2, labelled h rows on";
  }
  // At h = 5 series a still gives 8 - 5 = 3 rows while series b has no origin left. A series that
  // runs out is passed over, and the build fails only once no series gives a row, as at h = 8
  // below.
  EXPECT_EQ(ok(build_direct_horizon_rows(series, layout, 5)).targets.size(), 3u) << "series b (6 rows) gives none";
  EXPECT_EQ(error_of(build_direct_horizon_rows(series, layout, 8)),
            "not enough history to build direct forecast training rows");
}

// Leakage guard: a feature row may depend on targets up to its origin and no further. Only the
// value of row 7 changes between the two builds, so both hold the same origins and can be compared
// row by row.
TEST(HorizonRows, PerturbingLaterTargetsLeavesEarlierOriginsAlone) {
  auto targets = wave(12, 0.0);
  const auto layout = layout_of(lag_features({1, 2}));
  const auto before = ok(build_direct_horizon_rows(ok(prepare_horizon_series(frame_of({series_rows("a", targets)}))),
                                                   layout, 2));
  targets[7] += 100.0;
  const auto after = ok(build_direct_horizon_rows(ok(prepare_horizon_series(frame_of({series_rows("a", targets)}))),
                                                  layout, 2));
  // Rows are origins 1, 2, ...: the origin of row r is r + 1, its label row r + 3.
  for (std::size_t r = 0; r < before.targets.size(); ++r) {
    const std::size_t origin = r + 1;
    // From origin 7 on, the lags may read the changed row, so those feature rows are allowed to
    // differ and are not compared.
    if (origin < 7) {
      EXPECT_TRUE(std::ranges::equal(before.dataset.row(r), after.dataset.row(r))) << "origin " << origin;
    }
    // At horizon 2 the changed row 7 is the label of origin 5 alone. That origin's features must
    // still match, although its label does not.
    if (origin + 2 != 7) {
      EXPECT_EQ(before.targets[r], after.targets[r]) << "origin " << origin;
    }
  }
}

// A rectifier row learns the label minus the baseline of its origin, so an origin without a finite
// baseline can't give a row. Origins 0 to 3 lie before the list and origin 5 is NaN, which leaves
// origin 4 with y[5] - 0.5 and origin 6 with y[7] - 1.5.
TEST(HorizonRows, RectifierRowsNeedAPresentBaseline) {
  const auto series = ok(prepare_horizon_series(frame_of({series_rows("a", wave(8, 0.0))})));
  RectifierBaselines baselines;
  baselines.horizons = 1;
  baselines.first_origin = {4};
  baselines.values = {{0.5, kNaN, 1.5}};  // origins 4, 5 (absent), 6; origin 7 beyond the list
  const auto set = ok(build_rectifier_horizon_rows(series, layout_of(lag_features({1})), 1, baselines));
  const auto y = wave(8, 0.0);
  EXPECT_EQ(set.targets, (std::vector<double>{y[5] - 0.5, y[7] - 1.5}));
}

// The series id reads like a message about short history. Lack of history lets a row be skipped,
// but a missing covariate must fail the fit, so the two can't be told apart by searching the error
// text, which includes the id.
TEST(HorizonRows, SkipWordsInASeriesIdDoNotHideACovariateFailure) {
  LagFeatureConfig features = lag_features({1});
  features.covariate_features = {"price"};
  const std::string id = "does not have enough prior history";
  auto rows = series_rows(id, wave(6, 0.0));
  for (std::size_t k = 0; k < rows.size(); ++k) {
    // One gap in the middle is enough: the other rows have a price, so the error can only come
    // from row 2.
    if (k != 2) rows[k].covariates["price"] = 1.0;
  }
  auto f = direct(features);
  EXPECT_EQ(error_of(fit_direct_forecaster(f, frame_of({rows}), 1)),
            "missing covariate price for series does not have enough prior history");
}

// The first two calls also pass a horizon of 0, so their messages show that the frame checks run
// before the horizon check.
TEST(DirectFit, ErrorsInOrder) {
  auto nan_frame = wave_panel(1, 10);
  nan_frame.rows[3].target = kNaN;
  auto irregular = wave_panel(1, 10);
  irregular.metadata.allow_irregular = true;
  auto f = direct(lag_features({1, 2}));
  EXPECT_EQ(error_of(fit_direct_forecaster(f, nan_frame, 0)),
            "velquarion_direct requires observed finite targets; drop missing target rows or use a model that "
            "supports allow_missing_targets");
  EXPECT_EQ(error_of(fit_direct_forecaster(f, irregular, 0)),
            "velquarion_direct requires a regular ForecastFrame; use a regularized frame or a model that supports "
            "irregular history");
  EXPECT_EQ(error_of(fit_direct_forecaster(f, wave_panel(1, 10), 0)), "forecast horizon must be positive");
  // The shortest series decides, however long the others are: series b has 4 rows, so horizon 3
  // leaves 4 - 3 = 1 prior observation where the lags need 2. Horizon 4 leaves 0, and the
  // subtraction must not go below that.
  const auto short_and_long = frame_of({series_rows("a", wave(20, 0.0)), series_rows("b", wave(4, 1.0))});
  EXPECT_EQ(error_of(fit_direct_forecaster(f, short_and_long, 3)),
            "velquarion_direct lag configuration requires at least 2 prior observations per training row, but the "
            "shortest series can provide at most 1");
  EXPECT_EQ(error_of(fit_direct_forecaster(f, short_and_long, 4)),
            "velquarion_direct lag configuration requires at least 2 prior observations per training row, but the "
            "shortest series can provide at most 0")
      << "H equal to the shortest length leaves nothing";
  EXPECT_FALSE(f.fitted);
}

// Without lags, the check on prior observations has nothing to reject, so the horizon itself must
// be caught. Work or memory in proportion to 2^40 horizons would stall here. With 30 rows, horizon
// 30 is the smallest that fails, since no origin j satisfies j + 30 <= 29.
TEST(DirectFit, HugeHorizonFailsAtOnce) {
  auto f = direct(calendar_only());
  EXPECT_EQ(error_of(fit_direct_forecaster(f, wave_panel(2, 30), std::uint64_t{1} << 40)),
            "not enough history to build direct forecast training rows");
  EXPECT_EQ(error_of(fit_direct_forecaster(f, wave_panel(2, 30), 30)),
            "not enough history to build direct forecast training rows");
}

// An unfitted forecaster given horizon 0 reports the horizon, so that check comes before the
// fitted one.
TEST(DirectPredict, ErrorsInOrderAndHorizonLimit) {
  auto f = direct();
  EXPECT_EQ(error_of(predict_direct_forecaster(f, 0)), "forecast horizon must be positive");
  EXPECT_EQ(error_of(predict_direct_forecaster(f, 1)), "forecaster must be fitted before predict");
  // The series differ in length and start date, so a timestamp counted from a shared end would be
  // wrong for at least one of them.
  const auto frame = frame_of({series_rows("a", wave(30, 0.0)), series_rows("b", wave(25, 1.0), testing::day(2024, 2, 1))});
  ok(fit_direct_forecaster(f, frame, 3));
  EXPECT_EQ(error_of(predict_direct_forecaster(f, 4)), "direct forecaster was fitted for 3 horizons but 4 were requested");
  const auto result = ok(predict_direct_forecaster(f, 2));
  ASSERT_EQ(result.predictions.size(), 4u);
  const auto& rows_b = f.fitted->histories.at("b");
  for (const auto& p : result.predictions) {
    EXPECT_EQ(p.model, "velquarion_direct");
    const auto& history = f.fitted->histories.at(p.series_id);
    EXPECT_EQ(p.timestamp, *history.back().timestamp.plus_seconds(86400 * static_cast<std::int64_t>(p.horizon)))
        << "each series steps on from its own last row";
    // Rebuilds the feature row from the stored history and scores it by hand. Models are stored
    // from index 0, so horizon 1 uses models[0].
    const auto row = ok(validate_series_history(f.lag_config, p.series_id, history, p.timestamp, nullptr));
    EXPECT_EQ(p.mean, evaluate_horizon_model(f.fitted->models[p.horizon - 1], row)) << "the model of its own horizon";
  }
  EXPECT_EQ(rows_b.size(), 25u);
  // With lags up to 2, a series of n rows gives n - 1 - h rows, so the totals for horizons 1 to 3
  // are 51, 49 and 47.
  EXPECT_EQ(f.fitted->training_rows_by_horizon, (std::vector<std::uint64_t>{(29 - 1) + (24 - 1), 27 + 22, 26 + 21}));
}

// Fitting adds exactly two keys, fitted_horizon and training_rows_by_horizon; the unfitted form
// leaves them out instead of writing nulls.
TEST(DirectMetadata, KeySetsUnfittedAndFitted) {
  auto f = direct();
  EXPECT_EQ(keys_of(direct_forecaster_metadata(f)),
            (std::vector<std::string>{"backend", "booster_config", "feature_names", "lag_config", "model", "strategy"}));
  ok(fit_direct_forecaster(f, wave_panel(2, 20), 2));
  const auto fitted = direct_forecaster_metadata(f);
  EXPECT_EQ(keys_of(fitted), (std::vector<std::string>{"backend", "booster_config", "feature_names", "fitted_horizon",
                                                       "lag_config", "model", "strategy", "training_rows_by_horizon"}));
  EXPECT_EQ(fitted.find("fitted_horizon")->as_unsigned(), 2u);
  EXPECT_EQ(fitted.find("strategy")->as_string(), "direct");
}

TEST(DirectForecaster, SameBitsForAnyThreadCountAndPath) {
  const auto frame = wave_panel(5, 40);
  const auto run = [&](std::size_t threads) {
    ThreadPool pool(threads);
    return pool.install([&] {
      auto f = direct(lag_features({1, 2, 7}));
      ok(fit_direct_forecaster(f, frame, 4));
      // Copied after the fit, so both forecasters hold the same trained models and only the
      // selected backend, which steers the prediction path, differs.
      auto step_major = f;
      step_major.backend.selected = "metal";
      const auto result = ok(predict_direct_forecaster(f, 4));
      EXPECT_EQ(ok(predict_direct_forecaster(step_major, 4)), result) << threads << " threads";
      return std::pair{f.fitted->training_rows_by_horizon, result};
    });
  };
  // Compares the row counts and the predictions exactly, with no tolerance, so even a changed
  // order of floating-point sums between 1 and 8 threads would show.
  EXPECT_EQ(run(1), run(8));
}

}  // namespace
}  // namespace velquarion
