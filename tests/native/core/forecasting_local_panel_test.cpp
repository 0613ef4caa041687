// Every classical forecaster behind the Forecaster interface on one 200-series panel: forecasts
// and metadata byte-identical on pools of 1, 2 and 8 threads, and of several failing series the
// smallest id reported.
#include <bit>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/forecasting/intermittent/forecasters.h"
#include "core/forecasting/local/arima.h"
#include "core/forecasting/local/ets.h"
#include "core/forecasting/local/kalman_forecasters.h"
#include "core/forecasting/local/naive.h"
#include "core/forecasting/local/theta.h"
#include "forecasting_local_support.h"

namespace velquarion {
namespace {

using testing::error_of;
using testing::ok;
using testing::panel_frame;

using Factory = std::function<std::unique_ptr<Forecaster>()>;

template <class T>
Factory make(Result<T, CoreError> (*build)()) {
  return [build] { return std::make_unique<T>(ok(build())); };
}
// For models without settings, which are built by their default constructor and need no result to
// unwrap.
template <class T>
Factory make_default() {
  return [] { return std::make_unique<T>(); };
}

// The list holds factories and not models, so each pool run starts with a fresh, unfitted
// forecaster and no state passes from one run to the next.
std::vector<Factory> every_forecaster() {
  return {
      make_default<NaiveForecaster>(),
      [] { return std::make_unique<SeasonalNaiveForecaster>(ok(new_seasonal_naive_settings(7))); },
      [] { return std::make_unique<WindowAverageForecaster>(ok(window_average_forecaster_new(5))); },
      [] { return std::make_unique<SeasonalWindowAverageForecaster>(ok(seasonal_window_average_forecaster_new(7, 2))); },
      [] { return std::make_unique<ThetaForecaster>(ok(theta_forecaster_new(2.0, 0.2, ok(theta_multiplicative_seasonality(7))))); },
      [] { return std::make_unique<ETSForecaster>(ok(ets_forecaster_new(0.5, 0.1, 0.1, 7))); },
      [] { return std::make_unique<ArimaForecaster>(ok(arima_forecaster_new(2, 1, 1))); },
      [] { return std::make_unique<KalmanForecaster>(ok(kalman_forecaster_new(0.05, 0.005, 1.0))); },
      [] { return std::make_unique<LocalLevelKalmanForecaster>(ok(local_level_kalman_forecaster_new(0.05, 1.0))); },
      [] { return std::make_unique<AutoLocalLevelKalmanForecaster>(ok(auto_local_level_kalman_default_config())); },
      [] { return std::make_unique<IntermittentDemandForecaster>(ok(intermittent_demand_forecaster_new({}))); },
  };
}

TEST(ClassicalForecasters, ByteIdenticalOnAnyPool) {
  const ForecastFrame frame = testing::synthetic_panel(200, 60);
  for (const Factory& factory : every_forecaster()) {
    // A throwaway instance supplies the name, which labels failures and is later compared with the
    // name in the predictions.
    const std::string model(factory()->name());
    testing::expect_same_on_any_pool([&] {
      std::unique_ptr<Forecaster> forecaster = factory();
      // The check is an EXPECT because the lambda returns a string, which rules out the ASSERT
      // macros.
      EXPECT_TRUE(forecaster->fit(frame)) << model;
      const ForecastResult result = ok(forecaster->predict(28));
      std::string bytes = write_json(forecaster->metadata());
      for (const ForecastPrediction& p : result.predictions) {
        // The mean is written as its 64 raw bits, so a difference in the last bit, or between 0.0
        // and -0.0, fails the comparison where rounded text might hide it.
        bytes += fmt::format("|{}:{}:{}:{}", p.series_id, p.horizon, p.model, std::bit_cast<std::uint64_t>(p.mean));
      }
      // 200 series by 28 steps make 5600 predictions, so a series dropped on every pool alike is
      // still noticed.
      EXPECT_EQ(result.predictions.size(), 200u * 28u) << model;
      EXPECT_EQ(result.predictions.front().model, model);
      return bytes;
    });
  }
}

TEST(ClassicalForecasters, SmallestFailingSeriesIsReported) {
  // Series z, c and d are too short and m is not. The input starts with z, so reporting c proves
  // that the choice goes by id and not by input order.
  const ForecastFrame frame = panel_frame({{"z", {1}}, {"m", {1, 2, 3}}, {"c", {1}}, {"d", {2}}});
  // One thread gives a fixed order of work, while with eight the failures may arrive in a
  // different order; the message must be the same.
  for (std::size_t threads : {1, 8}) {
    // Calling fit inside install makes it run on the chosen pool, and the error text is handed
    // back to be compared outside.
    const std::string message = ok(ThreadPoolCache::global().get(threads))->install([&] {
      ETSForecaster model = ok(ets_forecaster_new(0.5, 0.1, std::nullopt, std::nullopt));
      return error_of(model.fit(frame));
    });
    EXPECT_EQ(message, "series c requires at least two rows for ETS forecasting");
  }
}

}  // namespace
}  // namespace velquarion
