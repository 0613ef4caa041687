// Backtests: shared validation horizons, training actuals, the re-validated training frame, the
// averaging of fold metrics, and whole runs that give the same result and the same failure on one
// worker and on eight.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "common/pool.h"
#include "core/forecasting/backtesting.h"
#include "core/forecasting/intermittent/forecasters.h"
#include "core/forecasting/local/naive.h"
#include "core/forecasting/piecewise/forecaster.h"
#include "forecasting_frames.h"
#include "test_support.h"

namespace velquarion {
namespace {

using testing::day;
using testing::daily_panel;
using testing::error_of;
using testing::ok;
using Indices = std::vector<std::uint64_t>;

// Keeps the order of the actuals, so a test can compare order and horizons in one step.
std::vector<std::uint64_t> horizons(const std::vector<ForecastActual>& actuals) {
  std::vector<std::uint64_t> out;
  for (const auto& a : actuals) out.push_back(a.horizon);
  return out;
}

TEST(BacktestFolds, ValidationHorizonsAreSharedAcrossSeries) {
  // a covers days 0..4; b misses day 2, the first validation day.
  const ForecastFrame frame = daily_panel({{"a", {0, 1, 2, 3, 4}}, {"b", {0, 1, 3, 4}}}, [] {
    // Series b skips a day, and without this flag the frame would be refused for its irregular
    // spacing.
    ForecastFrameMetadata m;
    m.allow_irregular = true;
    return m;
  }());
  // Indices run over the whole frame: a holds rows 0 to 4 and b rows 5 to 8, so 7 and 8 are b's
  // days 3 and 4. Horizons count from day 2, the first validation day of any series. Counting
  // within each series would wrongly give b horizons 1 and 2.
  const Indices validation = {2, 3, 4, 7, 8};
  const auto actuals = fold_validation_actuals(frame, validation);
  EXPECT_EQ(horizons(actuals), (std::vector<std::uint64_t>{1, 2, 3, 2, 3})) << "b's first row is at horizon 2";
  EXPECT_EQ(actuals[3].series_id, "b");
  EXPECT_EQ(actuals[3].timestamp, day(3));
  EXPECT_EQ(actuals[3].value, 3.0);
  // Index 6 is b's day 1 and index 0 is a's day 0. Training actuals keep the order of the indices
  // and carry horizon 1 whatever their day.
  const auto training = fold_training_actuals(frame, Indices{6, 0, 0});
  EXPECT_EQ(horizons(training), (std::vector<std::uint64_t>{1, 1, 1}));
  EXPECT_EQ(training[0].series_id, "b");
  EXPECT_EQ(training.size(), 3u) << "repeated indices are kept";
}

TEST(BacktestFolds, TrainingFrameIsValidatedAnew) {
  const ForecastFrame frame = daily_panel({{"a", {0, 1, 2, 3}}, {"b", {0, 1}}});
  // Rows 0 to 3 belong to a, and 4 and 5 to b. The shuffled indices come back as a's days 0 and 1,
  // then b's days 0 and 1.
  const auto train = ok(forecast_frame_from_row_indices(frame, Indices{5, 1, 0, 4}));
  ASSERT_EQ(train.rows.size(), 4u);
  EXPECT_EQ(train.rows[0].series_id, "a") << "rows come back sorted";
  EXPECT_EQ(train.rows[3].timestamp, day(1));
  // A repeated index is an error here, unlike in the training actuals above, because validation
  // sees the same timestamp twice in one series.
  EXPECT_EQ(error_of(forecast_frame_from_row_indices(frame, Indices{0, 0})),
            "duplicate forecast timestamp 2024-01-01 00:00:00 for series a");
  EXPECT_TRUE(error_of(forecast_frame_from_row_indices(frame, Indices{0, 2})).starts_with("irregular forecast frequency"))
      << "the source frame's spacing rule applies to the sub-frame";
}

// Setting wape to twice mae gives it a mean of its own to check, and lets it overflow in the test
// below while mae is still finite.
BacktestFoldResult fold_with(double mae, std::optional<double> mase) {
  BacktestFoldResult fold;
  fold.metrics.mae = mae;
  fold.metrics.wape = 2 * mae;
  fold.metrics.mase = mase;
  return fold;
}

TEST(BacktestFolds, MetricMeans) {
  EXPECT_EQ(aggregate_backtest_metrics({}), std::nullopt);
  // Worked means: mae (1 + 2 + 6) / 3 = 3, and mase (1 + 3) / 2 = 2 over the two folds that have
  // one.
  const std::vector<BacktestFoldResult> folds = {fold_with(1, 1.0), fold_with(2, std::nullopt), fold_with(6, 3.0)};
  const auto mean = aggregate_backtest_metrics(folds).value();
  EXPECT_EQ(mean.mae, 3.0);
  EXPECT_EQ(mean.wape, 6.0);
  EXPECT_EQ(mean.mase, 2.0) << "folds without mase are left out, not counted as zero";
  const std::vector<BacktestFoldResult> without = {fold_with(1, std::nullopt), fold_with(2, std::nullopt)};
  EXPECT_EQ(aggregate_backtest_metrics(without).value().mase, std::nullopt);
  // The mae values sum to 2.5e308, beyond the largest double of about 1.8e308, so adding first and
  // dividing afterwards would give infinity. The wape values, 2e308 and 3e308, are already
  // infinite before any averaging.
  const std::vector<BacktestFoldResult> huge = {fold_with(1e308, 1e308), fold_with(1.5e308, 1.5e308)};
  const auto huge_mean = aggregate_backtest_metrics(huge).value();
  EXPECT_EQ(huge_mean.mae, 1.25e308) << "finite fold values whose sum overflows still have their mean";
  EXPECT_EQ(huge_mean.mase, 1.25e308);
  EXPECT_EQ(huge_mean.wape, std::numeric_limits<double>::infinity()) << "an infinite fold value stays infinite";
  const std::vector<ForecastPrediction> predictions = {{"a", day(1), 1, "naive", 2.5}};
  EXPECT_EQ(clone_forecast_predictions(predictions), predictions);
}

// Three series of 40 days with a weekly bump; `gap` (series b, day) leaves one row out.
ForecastFrame seasonal_panel(std::optional<int> gap = std::nullopt) {
  std::vector<ForecastRow> rows;
  for (int s = 0; s < 3; ++s) {
    for (int d = 0; d < 40; ++d) {
      // An empty optional never equals an int, so without a gap no row is skipped.
      if (s == 1 && gap == d) continue;
      // The last term adds 1 on every fifth day for series a and b. For c the factor is 5, so the
      // remainder is always 0 and the 1 is added every day.
      const double target = 5.0 + s + 0.3 * d + (d % 7 == 3 ? 4.0 : 0.0) + ((d * (s + 3)) % 5 == 0 ? 1.0 : 0.0);
      rows.push_back(new_forecast_row(std::string(1, static_cast<char>('a' + s)), day(d), {}, target));
    }
  }
  ForecastFrameMetadata metadata;
  // Irregular spacing is allowed only when a row is really left out, so the full panel still goes
  // through the strict check.
  metadata.allow_irregular = gap.has_value();
  return validate_forecast_frame(std::move(rows), ForecastFrequency::Daily, std::move(metadata)).value();
}

// Gives the free fit and predict functions the member form that the backtest calls on its models.
// Fitting changes the held model, while predicting leaves it as it is.
struct CrostonModel {
  FixedIntermittentForecaster model = croston_forecaster_new(0.3).value();
  Result<void, CoreError> fit(const ForecastFrame& frame) { return intermittent_levels_fit(model, frame); }
  Result<ForecastResult, CoreError> predict(std::uint64_t horizon) const {
    return intermittent_levels_predict(model, horizon);
  }
};

template <class Model>
std::pair<Result<BacktestResult, CoreError>, Result<BacktestResult, CoreError>> on_one_and_eight_workers(
    const Model& model, const ForecastFrame& frame) {
  // Windows of 3 days start at day 20 and move on by 2. In 40 days the last start is day 36,
  // covering days 36 to 38, which makes nine folds, fold_0000 to fold_0008.
  const auto splitter = ok(rolling_origin_splitter_new(3, 2, 20, std::nullopt, std::nullopt, ForecastWindow::Expanding));
  ThreadPool one(1);
  ThreadPool eight(8);
  auto run = [&] { return run_rolling_origin_backtest(splitter, model, frame, std::uint64_t{7}); };
  return {one.install(run), eight.install(run)};
}

// A failed ASSERT leaves only this function, so the calling test still goes on to its next model.
template <class Model>
void expect_same_on_any_worker_count(const Model& model) {
  const auto [single, many] = on_one_and_eight_workers(model, seasonal_panel());
  ASSERT_TRUE(single.has_value()) << single.error().display();
  ASSERT_TRUE(many.has_value()) << many.error().display();
  EXPECT_EQ(single->folds.size(), 9u);
  EXPECT_EQ(single->folds[8].predictions.size(), 9u) << "three series, horizon 3";
  EXPECT_TRUE(single->metrics->mase.has_value());
  // Compares the whole results, floating-point values included, without a tolerance. Summing in an
  // order that depends on thread timing would break it.
  EXPECT_EQ(*single, *many);
}

TEST(BacktestRuns, SameResultOnOneAndEightWorkers) {
  expect_same_on_any_worker_count(NaiveForecaster{});
  expect_same_on_any_worker_count(CrostonModel{});
  PiecewiseLinearSeasonalConfig config;
  config.interval_levels = {0.8};
  // The intervals come from 200 samples, so the draws must not depend on which worker runs a fold
  // or when.
  config.uncertainty_samples = 200;
  expect_same_on_any_worker_count(ok(checked_piecewise_config(config)));
}

TEST(BacktestRuns, EarliestFailingFoldIsReportedOnAnyWorkerCount) {
  // Day 24 closes the validation window of fold_0001 (days 22-24) and opens that of fold_0002
  // (24-26): both folds fail, and the earlier one is reported.
  const auto [single, many] = on_one_and_eight_workers(NaiveForecaster{}, seasonal_panel(24));
  // Both runs must have failed before their errors are read, hence ASSERT and not EXPECT.
  ASSERT_FALSE(single.has_value());
  ASSERT_FALSE(many.has_value());
  EXPECT_EQ(single.error().display(), many.error().display());
  // The comparison above would also pass if both runs reported the later fold, so the fold's name
  // is pinned as well.
  EXPECT_TRUE(single.error().message().starts_with("fold fold_0001 produced")) << single.error().message();
}

}  // namespace
}  // namespace velquarion
