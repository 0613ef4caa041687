// The window forecasters' data and network: window cutting and tails, chunk means, standardised
// and pooled samples, the closed-form start, both prediction paths and the work threshold between
// them, and the two trainers (the CPU one checked against one hand-computed step).
#include <cmath>
#include <string>
#include <vector>

#include "accelerator/operations.h"
#include "deep_support.h"
#include "neural/window/window_network.h"
#include "neural_panel_frames.h"

namespace velquarion::testing {
namespace {

// The result is dereferenced unchecked, so the named backend has to support dense layers where
// these tests run.
BackendSelection selection_for(const char* name) {
  return *select_backend_for_operation(name, AcceleratorOperation::Dense);
}

// Series a..: series s holds counts[s] daily rows, target 10 s + row.
ForecastFrame counted_frame(const std::vector<std::size_t>& counts) {
  // Targets encode their own position, so a wrong row or series shows in the value: 13 can only be
  // row 3 of series b when series have at most ten rows before it in a. Names run on from the
  // letter a.
  std::vector<ForecastRow> rows;
  for (std::size_t s = 0; s < counts.size(); ++s) {
    for (std::size_t r = 0; r < counts[s]; ++r) {
      rows.push_back(new_forecast_row(std::string(1, static_cast<char>('a' + s)),
                                      neural_day(static_cast<std::int64_t>(r)), {},
                                      10.0 * static_cast<double>(s) + static_cast<double>(r)));
    }
  }
  return validate_forecast_frame(std::move(rows), ForecastFrequency::Daily, {}).value();
}

TEST(WindowDataset, CutsEverySeriesIntoViewsAndKeepsItsTail) {
  EXPECT_EQ(error_of(forecast_training_windows(counted_frame({9}), 0)), "invalid argument: input_size must be positive");
  // The first series too short ends the build, whatever follows it.
  EXPECT_EQ(error_of(forecast_training_windows(counted_frame({9, 8, 3}), 8)),
            "invalid argument: series 'b' needs more than 8 rows");

  // Series a gives 9 − 8 = 1 window and b gives 11 − 8 = 3, four in total.
  const WindowDataset dataset = *forecast_training_windows(counted_frame({9, 11}), 8);
  ASSERT_EQ(dataset.window_count(), 4u);
  // Windows are addressed by series and then by position within that series, so the count restarts
  // at 0 for each.
  const TrainingWindow only_a = dataset.window(0, 0);
  EXPECT_EQ(only_a.series_id, "a");
  EXPECT_EQ(std::vector<double>(only_a.inputs.begin(), only_a.inputs.end()),
            (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7}));
  // The target is the row straight after the window, row 8 for inputs 0 to 7.
  EXPECT_EQ(only_a.target, 8.0);
  // b's windows, oldest first.
  for (std::size_t j = 0; j < 3; ++j) {
    // Each window starts one row later than the one before: for j = 2 the inputs begin at 12 and
    // the target is 20, the last row of b.
    EXPECT_EQ(dataset.window(1, j).inputs.front(), 10.0 + static_cast<double>(j));
    EXPECT_EQ(dataset.window(1, j).target, 18.0 + static_cast<double>(j));
  }
  // A tail ends with the newest value, which training used only as a target. It is the window that
  // a first forecast starts from, so it sits one row later than the last training window.
  const auto tails = dataset.tails();
  ASSERT_EQ(tails.size(), 2u);
  EXPECT_EQ(tails.at("a"), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(tails.at("b"), (std::vector<double>{13, 14, 15, 16, 17, 18, 19, 20}));
}

TEST(WindowDataset, ChunkMeansAverageTheShortLastChunkOverItsOwnLength) {
  const std::vector<double> five{1, 2, 3, 4, 5};
  // The last chunk holds 5 alone and is divided by 1, not by the chunk size; dividing by 2 would
  // give 2.5.
  EXPECT_EQ(chunk_means(five, 2), (std::vector<double>{1.5, 3.5, 5.0}));
  EXPECT_EQ(chunk_means(five, 5), (std::vector<double>{3.0}));
  EXPECT_EQ(chunk_means(five, 1), five);
  // Chunks of 3 and 2 give (1 + 2 + 3) / 3 = 2 and (4 + 5) / 2 = 4.5.
  EXPECT_EQ(chunk_means(five, 3), (std::vector<double>{2.0, 4.5}));
  EXPECT_TRUE(chunk_means({}, 2).empty());
}

// Every window is read relative to its own level: two straight lines ten apart give the same
// sample at every window, pooled or not.
TEST(WindowDataset, SamplesAreStandardisedWindowsLessTheirLevel) {
  // Seven rows and a window of 5 leave two windows per series, hence four samples.
  const WindowDataset dataset = *forecast_training_windows(counted_frame({7, 7}), 5);
  // The first number is subtracted and the second divides. The shift of 3 cancels once the level
  // is taken off, as does the offset of 10 between the series, while the divisor stays:
  // neighbouring rows end up 0.5 apart.
  const StandardScaler scaler{3.0, 2.0};
  const WindowSamples whole = *window_samples(dataset, scaler, 1);
  ASSERT_EQ(whole.size(), 4u);
  EXPECT_EQ(whole.width, 5u);
  // For the window 0 to 4 the mean is 2 and the next value is 5, so the target is (5 − 2) / 2 =
  // 1.5.
  EXPECT_EQ(whole.targets, (std::vector<double>(4, 1.5)));
  const WindowSamples pooled = *window_samples(dataset, scaler, 2);
  ASSERT_EQ(pooled.width, 3u);
  // Pooling must leave the targets alone, because the level is taken from the full window and not
  // from the chunk means.
  EXPECT_EQ(pooled.targets, whole.targets);
  for (std::size_t k = 0; k < 4; ++k) {
    const auto w = whole.inputs(k);
    const auto p = pooled.inputs(k);
    EXPECT_EQ(std::vector<double>(w.begin(), w.end()), (std::vector<double>{-1.0, -0.5, 0.0, 0.5, 1.0}));
    // The chunks of −1, −0.5, 0, 0.5, 1 are averaged in pairs with the last value on its own,
    // giving −0.75, 0.25 and 1.
    EXPECT_EQ(std::vector<double>(p.begin(), p.end()), (std::vector<double>{-0.75, 0.25, 1.0}));
  }

  // The level comes back out so the forecast can add it to the network's output.
  std::vector<double> out(2);
  // The level is (4 + 6 + 11) / 3 = 7. The chunk means are 5 and 11, and less 7 they become −2 and
  // 4. Averaging the chunk means would give 8, since the short chunk would then count too much.
  EXPECT_EQ(window_network_inputs(std::vector<double>{4.0, 6.0, 11.0}, 2, out), 7.0);
  EXPECT_EQ(out, (std::vector<double>{-2.0, 4.0}));
}

TEST(WindowNetwork, StartsFromClosedFormParameters) {
  const ForecastWindowNetwork network = init_forecast_mlp(2, 3, selection_for("cpu"), 0.017);
  ASSERT_EQ(network.input_weights.size(), 6u);
  for (std::size_t k = 0; k < 6; ++k) {
    // Weights follow one running index across the hidden units and are divided by the input width,
    // here 2.
    EXPECT_EQ(network.input_weights[k], std::sin(static_cast<double>(k + 1) * 0.017) / 2.0);
  }
  EXPECT_EQ(network.hidden_biases, (std::vector<double>(3, 0.0)));
  // The output weights use the cosine of 3, 4 and 5 times 0.017, divided by the number of hidden
  // units. A formula in place of random draws is what makes two fresh networks of one shape
  // identical.
  EXPECT_EQ(network.output_weights, (std::vector<double>{std::cos(0.051) / 3.0, std::cos(0.068) / 3.0,
                                                         std::cos(0.085) / 3.0}));
  EXPECT_EQ(network.output_bias, 0.0);
  // A zero window makes every activation zero, so a fresh network outputs exactly 0.
  EXPECT_EQ(*forecast_mlp_forward_window(network, std::vector<double>{0.0, 0.0}), 0.0);

  // 2^10 × 2^10 is an ordinary size, while 2^40 × 2^30 = 2^70 does not fit in 64 bits. The count
  // therefore has to report failure rather than wrap to a small number.
  EXPECT_TRUE(window_network_parameter_count(1u << 10, 1u << 10).has_value());
  EXPECT_FALSE(window_network_parameter_count(std::uint64_t{1} << 40, std::uint64_t{1} << 30).has_value());
}

TEST(WindowNetwork, BothPredictionPathsReadOnlyTheFirstInputWidthValues) {
  for (const char* backend : {"cpu", "metal"}) {
    SCOPED_TRACE(backend);
    const ForecastWindowNetwork network = init_forecast_mlp(8, 8, selection_for(backend), 0.017);
    // 256 windows × 8 × 8 reaches the threshold, so "metal" runs its dense layers.
    constexpr std::size_t kCount = 256;
    // Rows of the longer batch are 10 values apart and keep 99 in their last two places, so
    // reading past the input width would show up at once in the output.
    std::vector<double> exact(kCount * 8), longer(kCount * 10, 99.0);
    for (std::size_t r = 0; r < kCount; ++r) {
      for (std::size_t k = 0; k < 8; ++k) exact[r * 8 + k] = longer[r * 10 + k] = std::sin(0.1 * static_cast<double>(r + k));
    }
    std::vector<double> a(kCount), b(kCount);
    ASSERT_TRUE(forecast_mlp_predict_windows(network, exact, kCount, 8, a).has_value());
    ASSERT_TRUE(forecast_mlp_predict_windows(network, longer, kCount, 10, b).has_value());
    EXPECT_EQ(a, b);
    // Window 3 starts at value 3 × 8 = 24. The tolerance is for the device path, which does not
    // match the single-window result bit for bit.
    EXPECT_NEAR(a[3], *forecast_mlp_forward_window(network, std::span<const double>(exact).subspan(24, 8)), 1e-5);
    // A row length of 7 is below the input width of 8 and is refused, although the buffer itself
    // holds enough values.
    EXPECT_EQ(error_of(forecast_mlp_predict_windows(network, exact, kCount, 7, a)),
              "invalid argument: NBEATS input is shorter than input_size");
  }
  EXPECT_EQ(error_of(forecast_mlp_forward_window(init_forecast_mlp(8, 1, selection_for("cpu"), 0.017),
                                                 std::vector<double>(7, 1.0))),
            "invalid argument: NBEATS input is shorter than input_size");
}

TEST(WindowNetwork, DeviceTakesBatchesOnlyFromTheWorkThreshold) {
  const ForecastWindowNetwork network = init_forecast_mlp(8, 1, selection_for("metal"), 0.017);
  // The work is windows × inputs × hidden units: 2000 × 8 × 1 = 16000 stays on the CPU, and 2048 ×
  // 8 × 1 = 16384 is the first size to reach the threshold.
  for (const auto& [count, on_device] : {std::pair{std::size_t{2000}, false}, std::pair{std::size_t{2048}, true}}) {
    const std::vector<double> windows(count * 8, 0.5);
    std::vector<double> out(count);
    // Growth of this count across the call is the evidence that the device ran; the results alone
    // are too close to tell.
    const std::uint64_t before = device_buffers();
    ASSERT_TRUE(forecast_mlp_predict_windows(network, windows, count, 8, out).has_value());
    EXPECT_EQ(device_buffers() > before, on_device) << count;
    const double cpu = *forecast_mlp_forward_window(network, std::span<const double>(windows).first(8));
    // Below the threshold a network set to "metal" uses the same CPU arithmetic as the
    // single-window call, so equality is exact.
    if (!on_device) { EXPECT_EQ(out.back(), cpu); }
    EXPECT_NEAR(out.back(), cpu, 1e-6);
  }
}

TEST(WindowNetwork, CpuStepTakesEveryGradientFromTheParametersBeforeTheSample) {
  ForecastWindowNetwork network = init_forecast_mlp(2, 2, selection_for("cpu"), 0.5);
  // Nonzero biases keep the bias terms in the check; with the starting zeros, a step that left
  // them out of the forward pass would still match.
  network.hidden_biases = {0.1, -0.2};
  network.output_bias = 0.3;
  const ForecastWindowNetwork start = network;
  WindowSamples samples{{0.5, -1.0}, {0}, {0.75}, 2};
  // One sample and one epoch make exactly one update, which the lines below repeat by hand.
  ASSERT_TRUE(forecast_mlp_train(network, samples, 1, 0.1).has_value());

  // One step by hand: the hidden step uses the output weights from before their own update.
  const double lr = 0.1, x[2] = {0.5, -1.0};
  double h[2], p = 0.0;
  for (int i = 0; i < 2; ++i) {
    double a = 0.0;
    for (int k = 0; k < 2; ++k) a += x[k] * start.input_weights[i * 2 + k];
    h[i] = std::tanh(start.hidden_biases[i] + a);
    p += h[i] * start.output_weights[i];
  }
  // This is the derivative of the squared error, twice the prediction less the target of 0.75.
  const double g = 2.0 * ((p + start.output_bias) - 0.75);
  for (int i = 0; i < 2; ++i) {
    // Comparisons are exact, so the grouping of factors matters here and in d: another order of
    // multiplication can round differently.
    EXPECT_EQ(network.output_weights[i], start.output_weights[i] - h[i] * (lr * g));
    // The factor 1 − h² is the derivative of tanh. Reading the weight from start, not from the
    // trained network, is what tells the two update orders apart.
    const double d = start.output_weights[i] * g * (1.0 - h[i] * h[i]) * lr;
    EXPECT_EQ(network.hidden_biases[i], start.hidden_biases[i] - d);
    for (int k = 0; k < 2; ++k) EXPECT_EQ(network.input_weights[i * 2 + k], start.input_weights[i * 2 + k] - x[k] * d);
  }
  EXPECT_EQ(network.output_bias, start.output_bias - lr * g);

  // Zero epochs and an empty sample set both succeed and leave the parameters as they were.
  ForecastWindowNetwork idle = start;
  ASSERT_TRUE(forecast_mlp_train(idle, samples, 0, 0.1).has_value());
  ASSERT_TRUE(forecast_mlp_train(idle, WindowSamples{{}, {}, {}, 2}, 5, 0.1).has_value());
  EXPECT_EQ(idle, start);
}

TEST(WindowNetwork, DeviceTrainerFollowsTheCpuInSinglePrecisionAndFailsCleanly) {
  const WindowDataset dataset = *forecast_training_windows(neural_panel_frame(3, 30), 4);
  const WindowSamples samples = *window_samples(dataset, StandardScaler{12.0, 2.0}, 1);
  ForecastWindowNetwork cpu = init_forecast_mlp(4, 6, selection_for("cpu"), 0.017);
  ForecastWindowNetwork device = init_forecast_mlp(4, 6, selection_for("metal"), 0.017);
  ASSERT_TRUE(forecast_mlp_train(cpu, samples, 5, 0.01).has_value());
  ASSERT_TRUE(forecast_mlp_train(device, samples, 5, 0.01).has_value());
  for (std::size_t k = 0; k < cpu.input_weights.size(); ++k) {
    EXPECT_NEAR(device.input_weights[k], cpu.input_weights[k], 1e-4);
  }
  EXPECT_NEAR(device.output_bias, cpu.output_bias, 1e-4);

  // The selection is written out by hand, so the backend is refused by the trainer itself and not
  // while it is being selected.
  ForecastWindowNetwork rocm = init_forecast_mlp(4, 6, {"rocm", "rocm", {"cpu", "rocm"}}, 0.017);
  const ForecastWindowNetwork before = rocm;
  EXPECT_EQ(error_of(forecast_mlp_train(rocm, samples, 5, 0.01)),
            "invalid argument: ROCm tanh-MLP training is not available in this build");
  // A refused run must not have touched the network, since training works on the caller's object
  // in place.
  EXPECT_EQ(rocm, before);
}

}  // namespace
}  // namespace velquarion::testing
