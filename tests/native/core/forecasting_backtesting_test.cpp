// Backtest fold preparation: shared validation horizons, training actuals, the re-validated
// training frame, and the averaging of fold metrics.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "core/forecasting/backtesting.h"
#include "forecasting_frames.h"
#include "test_support.h"

namespace velquarion {
namespace {

using testing::day;
using testing::daily_panel;
using testing::error_of;
using testing::ok;
using Indices = std::vector<std::uint64_t>;

std::vector<std::uint64_t> horizons(const std::vector<ForecastActual>& actuals) {
  std::vector<std::uint64_t> out;
  for (const auto& a : actuals) out.push_back(a.horizon);
  return out;
}

TEST(BacktestFolds, ValidationHorizonsAreSharedAcrossSeries) {
  // a covers days 0..4; b misses day 2, the first validation day.
  const ForecastFrame frame = daily_panel({{"a", {0, 1, 2, 3, 4}}, {"b", {0, 1, 3, 4}}}, [] {
    ForecastFrameMetadata m;
    m.allow_irregular = true;
    return m;
  }());
  const Indices validation = {2, 3, 4, 7, 8};
  const auto actuals = fold_validation_actuals(frame, validation);
  EXPECT_EQ(horizons(actuals), (std::vector<std::uint64_t>{1, 2, 3, 2, 3})) << "b's first row is at horizon 2";
  EXPECT_EQ(actuals[3].series_id, "b");
  EXPECT_EQ(actuals[3].timestamp, day(3));
  EXPECT_EQ(actuals[3].value, 3.0);
  const auto training = fold_training_actuals(frame, Indices{6, 0, 0});
  EXPECT_EQ(horizons(training), (std::vector<std::uint64_t>{1, 1, 1}));
  EXPECT_EQ(training[0].series_id, "b");
  EXPECT_EQ(training.size(), 3u) << "repeated indices are kept";
}

TEST(BacktestFolds, TrainingFrameIsValidatedAnew) {
  const ForecastFrame frame = daily_panel({{"a", {0, 1, 2, 3}}, {"b", {0, 1}}});
  const auto train = ok(forecast_frame_from_row_indices(frame, Indices{5, 1, 0, 4}));
  ASSERT_EQ(train.rows.size(), 4u);
  EXPECT_EQ(train.rows[0].series_id, "a") << "rows come back sorted";
  EXPECT_EQ(train.rows[3].timestamp, day(1));
  EXPECT_EQ(error_of(forecast_frame_from_row_indices(frame, Indices{0, 0})),
            "duplicate forecast timestamp 2024-01-01 00:00:00 for series a");
  EXPECT_TRUE(error_of(forecast_frame_from_row_indices(frame, Indices{0, 2})).starts_with("irregular forecast frequency"))
      << "the source frame's spacing rule applies to the sub-frame";
}

BacktestFoldResult fold_with(double mae, std::optional<double> mase) {
  BacktestFoldResult fold;
  fold.metrics.mae = mae;
  fold.metrics.wape = 2 * mae;
  fold.metrics.mase = mase;
  return fold;
}

TEST(BacktestFolds, MetricMeans) {
  EXPECT_EQ(aggregate_backtest_metrics({}), std::nullopt);
  const std::vector<BacktestFoldResult> folds = {fold_with(1, 1.0), fold_with(2, std::nullopt), fold_with(6, 3.0)};
  const auto mean = aggregate_backtest_metrics(folds).value();
  EXPECT_EQ(mean.mae, 3.0);
  EXPECT_EQ(mean.wape, 6.0);
  EXPECT_EQ(mean.mase, 2.0) << "folds without mase are left out, not counted as zero";
  const std::vector<BacktestFoldResult> without = {fold_with(1, std::nullopt), fold_with(2, std::nullopt)};
  EXPECT_EQ(aggregate_backtest_metrics(without).value().mase, std::nullopt);
  const std::vector<ForecastPrediction> predictions = {{"a", day(1), 1, "naive", 2.5}};
  EXPECT_EQ(clone_forecast_predictions(predictions), predictions);
}

}  // namespace
}  // namespace velquarion
