// N-BEATS and N-HiTS: construction checks in order, fit and step-by-step forecasts, the failed
// fits that leave an earlier fit in place (a short series, a failing trainer, a diverging run),
// bit-identical CPU refits, the horizon checks and the settings metadata.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "accelerator/operations.h"
#include "deep_support.h"
#include "json/json.h"
#include "neural/window/window_forecasters.h"
#include "neural_panel_frames.h"

namespace velquarion::testing {
namespace {

// Each call builds a fresh selection, so a test can move it into a forecaster or change that
// forecaster's backend field without touching another test.
BackendSelection cpu() { return cpu_backend_selection(); }

// The constructor's result is dereferenced unchecked, so the helper suits valid settings; refused
// ones go through nbeats_new directly. With the default window of 8, a series of n rows gives n −
// 8 training windows, so frames used for a successful fit need at least 9 rows per series.
NBeatsForecaster nbeats(std::uint64_t input_size = 8, std::uint64_t hidden_size = 16, std::uint64_t epochs = 20,
                        double learning_rate = 0.01, BackendSelection backend = cpu()) {
  return *nbeats_new(input_size, hidden_size, epochs, learning_rate, std::move(backend));
}

// Two series of daily rows with their own levels, or one constant value when `flat`.
ForecastFrame two_series(std::size_t rows, std::size_t short_b = 0, bool flat = false) {
  std::vector<ForecastRow> out;
  for (const char* id : {"a", "b"}) {
    // short_b shortens series b alone, and 0 means both series get the full row count:
    // two_series(20, 8) gives 20 rows of a and 8 of b.
    const std::size_t n = std::string(id) == "b" && short_b > 0 ? short_b : rows;
    for (std::size_t r = 0; r < n; ++r) {
      const double t = static_cast<double>(r);
      // The level is picked by the first letter of the id, 5 for a and 9 for b, and both share the
      // same wave and trend. The two series therefore differ by a constant, which a forecast must
      // carry through from the window's own level.
      const double y = flat ? 4.0 : (id[0] == 'a' ? 5.0 : 9.0) + std::sin(0.8 * t) + 0.05 * t;
      out.push_back(new_forecast_row(id, neural_day(static_cast<std::int64_t>(r)), {}, y));
    }
  }
  return validate_forecast_frame(std::move(out), ForecastFrequency::Daily, {}).value();
}

TEST(WindowForecasters, ConstructionChecksInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::uint64_t input, hidden, epochs;
    double rate;
    std::uint64_t pooling;
    const char* message;
    // Set where N-BEATS would not give the same message. Its constructor takes no pooling, so a
    // pooling of 0 or 13 cannot fail there, and the halved input count in the last case comes from
    // pooling alone.
    bool nhits_only = false;
  };
  // Early rows break several settings at once, so the message shows which check runs first: with
  // everything zero, input_size is named. Pooling stays at 0 through the learning-rate rows, which
  // puts the rate check ahead of the pooling check. In the last row, pooling by 2 must round
  // 18446744073709551615 / 2 up to 9223372036854775808; adding 1 before dividing would wrap to 0
  // in 64 bits.
  const std::vector<Case> cases{
      {0, 0, 0, 0.0, 0, "input_size must be positive"},
      {8, 0, 0, 0.0, 0, "hidden_size must be positive"},
      {8, 4, 0, 0.0, 0, "epochs must be positive"},
      {8, 4, 1, 0.0, 0, "learning_rate must be finite and positive"},
      {8, 4, 1, -0.0, 0, "learning_rate must be finite and positive"},
      {8, 4, 1, -0.01, 0, "learning_rate must be finite and positive"},
      {8, 4, 1, inf, 0, "learning_rate must be finite and positive"},
      {8, 4, 1, nan, 0, "learning_rate must be finite and positive"},
      {12, 4, 1, 0.01, 0, "pooling_size must be between 1 and input_size", true},
      {12, 4, 1, 0.01, 13, "pooling_size must be between 1 and input_size", true},
      // Sizes reach here as 64-bit counts: a network that could never be held is refused.
      {std::uint64_t{1} << 40, std::uint64_t{1} << 30, 1, 0.01, 1,
       "hidden_size 1073741824 and input_size 1099511627776 give a network of 1073741824 hidden units over "
       "1099511627776 inputs, too large to hold"},
      {std::numeric_limits<std::uint64_t>::max(), 1, 1, 0.01, 2,
       "hidden_size 1 and input_size 18446744073709551615 give a network of 1 hidden units over 9223372036854775808 "
       "inputs, too large to hold", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(error_of(nhits_new(c.input, c.hidden, c.epochs, c.rate, c.pooling, cpu())),
              std::string("invalid argument: ") + c.message);
    if (c.nhits_only) continue;
    EXPECT_EQ(error_of(nbeats_new(c.input, c.hidden, c.epochs, c.rate, cpu())),
              std::string("invalid argument: ") + c.message);
  }
  // There is no lower limit on the rate beyond being above zero, so even a step this small is
  // accepted.
  EXPECT_TRUE(nbeats_new(8, 4, 1, 1e-300, cpu()).has_value());
  // Chunks of 5, 5 and 2; one chunk when the pooling is the whole window.
  EXPECT_EQ(nhits_new(12, 4, 1, 0.01, 5, cpu())->network.input_width, 3u);
  EXPECT_EQ(nhits_new(12, 4, 1, 0.01, 12, cpu())->network.input_width, 1u);
  // Without pooling, the network reads one input per value of the window.
  EXPECT_EQ(nbeats(12).network.input_width, 12u);
}

TEST(WindowForecasters, ForecastsEverySeriesStepByStep) {
  NBeatsForecaster model = nbeats();
  // Ten rows with a window of 8 leave two training windows per series.
  ASSERT_TRUE(nbeats_fit(model, two_series(10)).has_value());
  const ForecastResult result = *nbeats_predict(model, 3);
  ASSERT_EQ(result.predictions.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    const ForecastPrediction& p = result.predictions[i];
    // Predictions are grouped by series and then ordered by step. Index 4, for example, is series
    // b at horizon 2, dated day 11 because the last observed row is day 9.
    EXPECT_EQ(p.series_id, i < 3 ? "a" : "b");
    EXPECT_EQ(p.horizon, i % 3 + 1);
    EXPECT_EQ(p.timestamp, neural_day(static_cast<std::int64_t>(9 + i % 3 + 1)));
    EXPECT_EQ(p.model, "nbeats");
    EXPECT_TRUE(std::isfinite(p.mean));
  }
  // The tail holds raw targets, as many as the window is long; predict has to standardise them, as
  // the loop below does by hand.
  EXPECT_EQ(model.target_tails.at("b").size(), 8u);
  EXPECT_EQ(model.last_rows.at("b").timestamp, neural_day(9));

  // The first step is the network on the standardised tail less its level, the level added
  // back; the second feeds the first back.
  const StandardScaler& s = *model.scaler;
  // The input count is the window length divided by the pooling, rounded up: 8 values give 8
  // inputs at pooling 1 and (8 + 2) / 3 = 3 at pooling 3. window_network_inputs fills the buffer
  // and returns the level, which is added back before the scale is restored.
  const auto step = [&](const std::vector<double>& window, std::size_t pooling) {
    std::vector<double> inputs((window.size() + pooling - 1) / pooling);
    const double level = window_network_inputs(window, pooling, inputs);
    return s.restore(level + *forecast_mlp_forward_window(model.network, inputs));
  };
  std::vector<double> window;
  for (double y : model.target_tails.at("a")) window.push_back(s.standardise(y));
  const double first = step(window, 1);
  EXPECT_EQ(result.predictions[0].mean, first);
  // The window slides by one: the oldest value leaves and the forecast enters at the end. The
  // forecast is restored and then standardised again, and because the comparison is exact, predict
  // has to make that same round trip; skipping it could change the last bit.
  window.erase(window.begin());
  window.push_back(s.standardise(first));
  EXPECT_EQ(result.predictions[1].mean, step(window, 1));

  // A pooling of 3 cuts the window of 8 into chunks of 3, 3 and 2.
  NHiTSForecaster hits = *nhits_new(8, 16, 20, 0.01, 3, cpu());
  ASSERT_TRUE(nhits_fit(hits, two_series(10)).has_value());
  const ForecastResult pooled = *nhits_predict(hits, 2);
  ASSERT_EQ(pooled.predictions.size(), 4u);
  EXPECT_EQ(pooled.predictions[0].model, "nhits");
  std::vector<double> z;
  for (double y : hits.target_tails.at("a")) z.push_back(hits.scaler->standardise(y));
  std::vector<double> inputs(3);
  const double level = window_network_inputs(z, 3, inputs);
  EXPECT_EQ(pooled.predictions[0].mean,
            hits.scaler->restore(level + *forecast_mlp_forward_window(hits.network, inputs)));
}

TEST(WindowForecasters, CpuFitsAreBitIdenticalAndFlatSeriesForecastTheirValue) {
  NBeatsForecaster a = nbeats(), b = nbeats();
  const ForecastFrame frame = two_series(40);
  ASSERT_TRUE(nbeats_fit(a, frame).has_value());
  ASSERT_TRUE(nbeats_fit(b, frame).has_value());
  const ForecastResult first = *nbeats_predict(a, 5);
  EXPECT_EQ(*nbeats_predict(b, 5), first);
  ASSERT_TRUE(nbeats_fit(a, frame).has_value());  // a refit starts again from the closed-form start
  EXPECT_EQ(*nbeats_predict(a, 5), first);

  // In a constant series each window less its level is zero. A fresh network answers exactly 0 to
  // that, so the error is 0, no parameter moves, and the forecast is the level itself.
  NBeatsForecaster flat = nbeats();
  ASSERT_TRUE(nbeats_fit(flat, two_series(12, 0, true)).has_value());
  const ForecastResult flat_result = *nbeats_predict(flat, 4);
  for (const ForecastPrediction& p : flat_result.predictions) EXPECT_EQ(p.mean, 4.0);
}

TEST(WindowForecasters, FailedFitsLeaveTheEarlierFitInPlace) {
  NBeatsForecaster model = nbeats();
  ASSERT_TRUE(nbeats_fit(model, two_series(20)).has_value());
  // Taken before the first failure, this copy is what the model is compared with after each
  // refused fit.
  const NBeatsForecaster fitted = model;

  // Series a is long enough and b is not: 8 rows fill the window but leave no row to be the
  // target. The refusal must come before anything learned from the frame is stored.
  EXPECT_EQ(error_of(nbeats_fit(model, two_series(20, 8))),
            "invalid input: invalid argument: series 'b' needs more than 8 rows");
  EXPECT_EQ(model, fitted);

  std::vector<ForecastRow> rows = two_series(20).rows;
  rows[3].target = std::numeric_limits<double>::quiet_NaN();
  ForecastFrameMetadata missing;
  // Without this flag the frame would not be the thing under test: the missing value has to get
  // through frame validation so that the scaler inside fit is what refuses it.
  missing.allow_missing_targets = true;
  const ForecastFrame gappy = validate_forecast_frame(rows, ForecastFrequency::Daily, missing).value();
  EXPECT_EQ(error_of(nbeats_fit(model, gappy)), "invalid input: invalid argument: scaler values must be finite");
  EXPECT_EQ(model, fitted);

  // A failing trainer used to leave a freshly initialised network behind.
  model.backend = {"rocm", "rocm", {"cpu", "rocm"}};
  EXPECT_EQ(error_of(nbeats_fit(model, two_series(20))),
            "invalid input: invalid argument: ROCm tanh-MLP training is not available in this build");
  // The backend field was just changed by hand, so the whole model no longer equals the copy; the
  // network and the forecasts are compared instead.
  EXPECT_EQ(model.network, fitted.network);
  EXPECT_EQ(*nbeats_predict(model, 3), *nbeats_predict(fitted, 3));

  // A diverging run used to be stored and fail only in predict.
  NBeatsForecaster wild = nbeats(8, 16, 50, 1e6);
  EXPECT_EQ(error_of(nbeats_fit(wild, two_series(20))),
            "invalid input: window network training produced non-finite parameters");
  EXPECT_FALSE(wild.is_fitted());
  // The starting parameters come from a formula, so a second model with the same settings holds
  // exactly the network an untouched one should have.
  EXPECT_EQ(wild.network, nbeats(8, 16, 50, 1e6).network);
}

TEST(WindowForecasters, HorizonChecksComeFirstAndUnfittedModelsSayWhich) {
  const NBeatsForecaster beats = nbeats();
  const NHiTSForecaster hits = *nhits_new(12, 16, 80, 0.01, 2, cpu());
  // This model is also unfitted, so the message shows that the horizon is checked before the fit.
  EXPECT_EQ(error_of(nbeats_predict(beats, 0)), "invalid input: forecast horizon must be positive");
  EXPECT_EQ(error_of(nbeats_predict(beats, 1)), "invalid input: NBeatsForecaster must be fit before predict");
  EXPECT_EQ(error_of(nhits_predict(hits, 1)), "invalid input: NHiTSForecaster must be fit before predict");

  NBeatsForecaster fitted = nbeats();
  ASSERT_TRUE(nbeats_fit(fitted, two_series(10)).has_value());
  // Refused before room for the predictions is reserved.
  EXPECT_EQ(error_of(nbeats_predict(fitted, std::uint64_t{1} << 31)), "invalid input: forecast horizon is too large");
  EXPECT_EQ(error_of(nbeats_predict(fitted, std::numeric_limits<std::uint64_t>::max())),
            "invalid input: forecast horizon is too large");
  // 2147483647 is 2^31 − 1, one below the refused horizon, so it passes that check and is stopped
  // by the total of 2 × 2147483647 predictions.
  EXPECT_EQ(error_of(nbeats_predict(fitted, 2147483647)),
            "invalid input: a forecast of 2 series over 2147483647 steps is too large to hold");
}

TEST(WindowForecasters, DeviceFitFollowsTheCpuFit) {
  const BackendSelection metal = *select_backend_for_operation("metal", AcceleratorOperation::TanhMlpTraining);
  NBeatsForecaster host = nbeats(), device = nbeats(8, 16, 20, 0.01, metal);
  const ForecastFrame frame = two_series(40);
  ASSERT_TRUE(nbeats_fit(host, frame).has_value());
  ASSERT_TRUE(nbeats_fit(device, frame).has_value());
  const auto a = nbeats_predict(host, 4)->predictions;
  const auto b = nbeats_predict(device, 4)->predictions;
  ASSERT_EQ(a.size(), b.size());
  // The device works in single precision, and differences build up over 20 epochs and through
  // forecasts fed back as inputs, so the means agree closely but not bit for bit.
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i].mean, b[i].mean, 1e-3);
}

TEST(WindowForecasters, MetadataReportsTheSettingsInKeyOrder) {
  EXPECT_EQ(write_json(nbeats_metadata_json(nbeats(8, 16, 80, 0.01, {"cpu", "cpu", {"cpu", "metal"}}))),
            R"({"backend":{"available":["cpu","metal"],"requested":"cpu","selected":"cpu"},"epochs":80,)"
            R"("hidden_size":16,"input_size":8,"learning_rate":0.01,"model":"nbeats"})");
  NHiTSForecaster hits = *nhits_new(12, 16, 80, 0.01, 2, cpu());
  const std::string unfitted = write_json(nhits_metadata_json(hits));
  // The closing brace is part of the search text, which pins pooling_size as the last key.
  EXPECT_NE(unfitted.find(R"("model":"nhits","pooling_size":2})"), std::string::npos);
  ASSERT_TRUE(nhits_fit(hits, two_series(20)).has_value());
  // Fitting adds nothing to the metadata: it describes the settings, not what was learned.
  EXPECT_EQ(write_json(nhits_metadata_json(hits)), unfitted);
}

}  // namespace
}  // namespace velquarion::testing
