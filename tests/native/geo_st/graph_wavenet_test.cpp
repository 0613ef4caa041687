// The GraphWaveNet forecaster: settings checks, the taps and features of a window, the fit's
// window count and determinism, readout reuse beyond the fitted horizon, scoring, and the record
// round trip with the checks a read or written record must pass.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "geo_st/graph_wavenet.h"
#include "json/json.h"
#include "support.h"

namespace velquarion {
namespace {

using testing::display_of;
using testing::on_threads;
using testing::ring_frame;

GraphWaveNetConfig config(std::uint64_t lookback, std::uint64_t depth, double ridge = 1e-4) {
  return {lookback, depth, 8, 120, 0.02, ridge, *select_compute_backend_by_name("cpu")};
}

// Uses EXPECT_TRUE because gtest's ASSERT macros return without a value and so cannot stand in a
// function that returns a model.
GraphWaveNetForecaster fitted(const GraphTemporalFrame& frame, GraphWaveNetConfig settings) {
  auto model = graph_wavenet_new(std::move(settings));
  EXPECT_TRUE(model) << display_of(model);
  const auto fit = graph_wavenet_fit(*model, frame);
  EXPECT_TRUE(fit) << display_of(fit);
  return *model;
}

TEST(GraphWaveNet, SettingsChecks) {
  struct Case {
    GraphWaveNetConfig settings;
    std::string error;
  };
  auto zero_epochs = config(8, 3);
  zero_epochs.epochs = 0;
  // NaN compares false with everything, so a test for a rate at or below zero would let it
  // through; zero and NaN are therefore separate cases.
  auto nan_rate = config(8, 3);
  nan_rate.learning_rate = std::numeric_limits<double>::quiet_NaN();
  auto zero_rate = config(8, 3);
  zero_rate.learning_rate = 0.0;
  auto nan_ridge = config(8, 3, std::numeric_limits<double>::quiet_NaN());
  // An empty error text means the settings are accepted. In the last case 4 * 2^62 is 2^64, which
  // wraps to 0 in 64 bits, so an unchecked 4 * depth + 3 would come out as a harmless-looking 3.
  const std::vector<Case> cases = {
      {config(8, 3), ""},
      {config(0, 3), "invalid graph temporal frame: lookback, dilation_depth, hidden_size, and epochs must be positive"},
      {config(8, 0), "invalid graph temporal frame: lookback, dilation_depth, hidden_size, and epochs must be positive"},
      {zero_epochs, "invalid graph temporal frame: lookback, dilation_depth, hidden_size, and epochs must be positive"},
      {nan_rate, "invalid graph temporal frame: learning_rate must be positive"},
      {zero_rate, "invalid graph temporal frame: learning_rate must be positive"},
      {nan_ridge, "invalid graph temporal frame: ridge must be finite and non-negative"},
      {config(8, std::uint64_t{1} << 62),
       "invalid graph temporal frame: dilation_depth 4611686018427387904 needs a readout system of "
       "(4 * dilation_depth + 3) squared values, which does not fit in memory"},
  };
  for (const auto& c : cases) {
    const auto model = graph_wavenet_new(c.settings);
    EXPECT_EQ(model ? "" : model.error().display(), c.error);
  }
  const auto model = graph_wavenet_new(config(8, 3));
  EXPECT_FALSE(model->is_fitted());
  // A scale of 1 leaves values unchanged when a normalised number is multiplied back.
  EXPECT_EQ(model->target_scale, 1.0);
  EXPECT_EQ(graph_wavenet_backend(*model), "cpu");
}

TEST(GraphWaveNet, FeaturesOfOneWindow) {
  // One node with a self-loop of weight 1, so diffusion leaves every tap as it is.
  const CsrAdjacency self{{0, 1}, {0}, {1.0}};
  GeoStRows window;
  // Squares make the row-to-row differences distinct: 49 - 36 = 13, 36 - 25 = 11 and 16 - 9 = 7. A
  // straight ramp would give 1 at each level and hide a tap read from the wrong row.
  for (int t = 0; t < 8; ++t) window.push_back({static_cast<double>(t * t)});
  const auto model = *graph_wavenet_new(config(8, 3));
  const auto f = graph_wavenet_features(model, window, self);
  ASSERT_TRUE(f) << display_of(f);
  // A node has three leading features and four per level, so depth 3 gives 3 + 4 * 3 = 15.
  ASSERT_EQ(f->size(), 15u);
  EXPECT_EQ(graph_wavenet_feature_count(3), 15u);
  // Taps w[7], w[7], w[6], w[4]; the level-k difference is against the row before its tap.
  const std::vector<double> taps{49.0, 36.0, 16.0};
  const std::vector<double> before{36.0, 25.0, 9.0};
  EXPECT_EQ((*f)[0], 49.0);
  EXPECT_EQ((*f)[1], 49.0);
  // The constant 1 acts as the readout's intercept column, which goes with the separate intercepts
  // staying at zero after a fit.
  EXPECT_EQ((*f)[2], 1.0);
  for (std::size_t k = 0; k < 3; ++k) {
    const double v = taps[k], y = before[k];
    EXPECT_EQ((*f)[4 + 4 * k], v) << k;
    EXPECT_EQ((*f)[5 + 4 * k], v) << k;
    EXPECT_EQ((*f)[6 + 4 * k], v - y) << k;
    // The gated value is tanh of the tap plus its diffused copy, times the sigmoid of the
    // difference. At level 2 that is tanh(32) * sigmoid(7), about 0.9991. Equality is exact, so
    // the expression must round as the library's does.
    EXPECT_EQ((*f)[3 + 4 * k], std::tanh(v + v) * (1.0 / (1.0 + std::exp(-(v - y))))) << k;
  }
  // With L = 1 every tap is w[0], every difference 0 and every gate one half.
  const auto single = graph_wavenet_features(*graph_wavenet_new(config(1, 2)), GeoStRows{{0.3}}, self);
  ASSERT_TRUE(single);
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_EQ((*single)[6 + 4 * k], 0.0);
    // Tap and diffused tap are both 0.3, so tanh takes 0.6, well away from saturation, and the
    // sigmoid of a zero difference is 0.5.
    EXPECT_EQ((*single)[3 + 4 * k], std::tanh(0.6) * 0.5);
  }
  EXPECT_EQ(display_of(graph_wavenet_features(model, GeoStRows(7, {1.0}), self)),
            "invalid graph temporal frame: feature window must hold lookback rows");
}

TEST(GraphWaveNet, WindowCountAndLengthCheck) {
  // T = L + H fails; T = L + H + 1 gives two windows, each step's readout fitted from both.
  auto short_model = *graph_wavenet_new(config(4, 2));
  EXPECT_EQ(display_of(graph_wavenet_fit(short_model, ring_frame(3, 6, 2))),
            "invalid graph temporal frame: target length must exceed lookback plus horizon");
  EXPECT_FALSE(short_model.is_fitted());
  // A lookback of 2^64 - 2 plus horizon 2 wraps to 0 in 64 bits. A plain sum would then pass the
  // 6-step frame, so the check has to hold without overflowing.
  auto huge = *graph_wavenet_new(config(std::numeric_limits<std::uint64_t>::max() - 1, 1));
  EXPECT_EQ(display_of(graph_wavenet_fit(huge, ring_frame(3, 6, 2))),
            "invalid graph temporal frame: target length must exceed lookback plus horizon");

  const GraphTemporalFrame frame = ring_frame(3, 7, 2);
  const GraphWaveNetForecaster model = fitted(frame, config(4, 2));
  // One readout per horizon step, each with 4 * 2 + 3 = 11 values. The history keeps the whole
  // 7-row series, since prediction continues from its end.
  ASSERT_EQ(model.weights.size(), 2u);
  EXPECT_EQ(model.weights[0].size(), 11u);
  EXPECT_EQ(model.intercepts, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(model.history.size(), 7u);
  EXPECT_EQ(model.adjacency, csr_row_normalized(frame.adjacency));
  // Step 1 of two windows (e = 0, 1): rebuild its normal equations by hand.
  const std::size_t width = 11;
  // Accumulates F'F in a, stored row by row, and F'y in b, where each window and node pair adds
  // one feature row.
  std::vector<double> a(width * width, 0.0), b(width, 0.0);
  for (std::size_t e = 0; e < 2; ++e) {
    const std::span<const std::vector<double>> rows(model.history);
    const auto f = *graph_wavenet_features(model, rows.subspan(e, 4), *model.adjacency);
    for (std::size_t i = 0; i < 3; ++i) {
      for (std::size_t j = 0; j < width; ++j) {
        // Window e covers rows e to e + 3, so its step 1 target is row e + 4; both sides are in
        // the normalised units of history.
        b[j] += f[i * width + j] * model.history[e + 4][i];
        for (std::size_t k = 0; k < width; ++k) a[j * width + k] += f[i * width + j] * f[i * width + k];
      }
    }
  }
  // Two windows of three nodes give 6 feature rows for 11 unknowns, so the matrix alone is
  // singular. The ridge of 1e-4 on the diagonal is what makes the system solvable.
  for (std::size_t j = 0; j < width; ++j) a[j * width + j] += 1e-4;
  // Exact equality depends on the order of summation, so keep the loops over windows first and
  // nodes second.
  EXPECT_EQ(model.weights[0], gauss_jordan_solve(a, b));
}

TEST(GraphWaveNet, StatisticsAndRefusedFrames) {
  GraphTemporalFrame frame = ring_frame(2, 12, 1);
  const GraphWaveNetForecaster model = fitted(frame, config(3, 2));
  double sum = 0.0;
  for (const auto& row : frame.target)
    for (double v : row) sum += v;
  // The frame has 12 steps of 2 nodes, so the mean is over 24 values, summed row by row.
  EXPECT_EQ(model.target_mean, sum / 24.0);
  EXPECT_EQ(model.history[5][1], (frame.target[5][1] - model.target_mean) / model.target_scale);

  // A not-a-number under a false mask passes the frame's checks but not the fit's statistics.
  frame.target[4][1] = std::numeric_limits<double>::quiet_NaN();
  frame.target_mask = GeoStMaskRows(12, 2, 1);
  (*frame.target_mask)[4][1] = false;
  // Shows that the frame itself is accepted, so the refusal that follows comes from the fit.
  ASSERT_TRUE(validate_graph_frame(frame));
  GraphWaveNetForecaster refit = model;
  EXPECT_EQ(display_of(graph_wavenet_fit(refit, frame)),
            "invalid graph temporal frame: masked target value at time step 4 of node \"n1\" is not finite; the fit "
            "reads every target value");
  // A failed fit must leave an already fitted model as it was, with no half-written statistics.
  EXPECT_EQ(refit, model);

  // Settings read without the constructor's checks are checked by the fit.
  GraphWaveNetForecaster unchecked;
  unchecked.config = config(0, 2);
  EXPECT_EQ(display_of(graph_wavenet_fit(unchecked, ring_frame(2, 12, 1))),
            "invalid graph temporal frame: lookback, dilation_depth, hidden_size, and epochs must be positive");
}

TEST(GraphWaveNet, PredictionReadsDirectWindowsAndReusesTheLastReadout) {
  const GraphTemporalFrame frame = ring_frame(4, 40, 2);
  const GraphWaveNetForecaster model = fitted(frame, config(6, 3));
  const auto five = graph_wavenet_predict(model, 5);
  ASSERT_TRUE(five) << display_of(five);
  ASSERT_EQ(five->size(), 5u);
  // Rebuild step by step: readout 0 for step 1, readout 1 for steps 2 to 5. Steps 1 and 2 read the
  // history's last rows; step s > 2 reads the window ending at row T + s - 3, two rows before its own
  // row T + s - 1, so step 3 reads predicted step 1, step 5 predicted steps 1 to 3.
  GeoStRows work = model.history;
  const std::size_t T = work.size();
  for (std::size_t s = 0; s < 5; ++s) {
    const std::span<const std::vector<double>> rows(work);
    // end is one past the window's last row and s counts from 0. For s = 2 the window covers rows
    // T - 5 to T, ending in predicted step 1. Its target is row T + 2, two rows after the window's
    // end, which is the distance readout 1 was fitted for.
    const std::size_t end = s < 2 ? T : T + s - 1;
    const auto f = *graph_wavenet_features(model, rows.subspan(end - 6, 6), *model.adjacency);
    const auto& readout = model.weights[std::min<std::size_t>(s, 1)];
    std::vector<double> z(4);
    for (std::size_t i = 0; i < 4; ++i) {
      // Adding to -0.0 leaves each first term unchanged, even a -0.0, whereas 0.0 would lose that
      // sign. The + 0.0 after the loop then turns a final -0.0 into 0.0.
      double sum = -0.0;
      for (std::size_t j = 0; j < 15; ++j) sum += f[i * 15 + j] * readout[j];
      z[i] = sum + 0.0;
      EXPECT_EQ((*five)[s][i], z[i] * model.target_scale + model.target_mean) << s << " " << i;
    }
    // The normalised row goes back in, not the rescaled forecast, because later windows are read
    // in the units of history.
    work.push_back(z);
  }
  const auto two = graph_wavenet_predict(model, 2);
  // The first steps do not depend on how many steps were asked for, so a shorter forecast is a
  // prefix of a longer one.
  EXPECT_EQ(*two, GeoStRows(five->begin(), five->begin() + 2));

  // With one readout every step reads the last rows of the history grown by its predictions.
  const GraphWaveNetForecaster one_step = fitted(ring_frame(4, 40, 1), config(6, 3));
  const auto four = *graph_wavenet_predict(one_step, 4);
  GeoStRows grown = one_step.history;
  for (std::size_t s = 0; s < 4; ++s) {
    const std::span<const std::vector<double>> rows(grown);
    const auto f = *graph_wavenet_features(one_step, rows.last(6), *one_step.adjacency);
    std::vector<double> z(4);
    for (std::size_t i = 0; i < 4; ++i) {
      double sum = -0.0;
      for (std::size_t j = 0; j < 15; ++j) sum += f[i * 15 + j] * one_step.weights[0][j];
      z[i] = sum + 0.0;
      EXPECT_EQ(four[s][i], z[i] * one_step.target_scale + one_step.target_mean) << s << " " << i;
    }
    grown.push_back(z);
  }

  EXPECT_EQ(display_of(graph_wavenet_predict(model, 0)), "invalid graph temporal frame: prediction horizon must be positive");
  const auto unfitted = *graph_wavenet_new(config(6, 3));
  // The horizon is checked before the fit, so an unfitted model asked for 0 steps reports the
  // horizon.
  EXPECT_EQ(display_of(graph_wavenet_predict(unfitted, 0)), "invalid graph temporal frame: prediction horizon must be positive");
  EXPECT_EQ(display_of(graph_wavenet_predict(unfitted, 3)), "model must be fit before prediction");
}

TEST(GraphWaveNet, Score) {
  const GraphWaveNetForecaster model = fitted(ring_frame(3, 30, 2), config(4, 2));
  const GeoStRows predictions = *graph_wavenet_predict(model, 3);
  EXPECT_EQ(*graph_wavenet_score(model, predictions), 0.0);
  GeoStRows shifted = predictions;
  for (auto& row : shifted)
    for (double& v : row) v += 2.0;
  // The score is in the target's own units: a uniform shift of 2 gives 2, not the 4 of a mean
  // squared error. Adding 2.0 rounds, hence the near-equal comparison.
  EXPECT_DOUBLE_EQ(*graph_wavenet_score(model, shifted), 2.0);
  EXPECT_EQ(display_of(graph_wavenet_score(model, {})), "invalid graph temporal frame: prediction horizon must be positive");
  EXPECT_EQ(display_of(graph_wavenet_score(model, {{1.0, 2.0}})),
            "invalid graph temporal frame: prediction and actual rows must have the same width");
}

TEST(GraphWaveNet, FitsDoNotDependOnThreadCount) {
  const GraphTemporalFrame frame = ring_frame(9, 80, 6);
  const auto one = on_threads(1, [&] { return fitted(frame, config(8, 3)); });
  const auto eight = on_threads(8, [&] { return fitted(frame, config(8, 3)); });
  // Comparing the records' text covers the fitted fields together, and a change in the last digits
  // of one weight would show.
  EXPECT_EQ(*graph_wavenet_to_json(one), *graph_wavenet_to_json(eight));
}

TEST(GraphWaveNet, AcceleratedDiffusionFollowsTheCpu) {
  const GraphTemporalFrame frame = ring_frame(4100, 12, 1);
  GraphWaveNetConfig on_metal = config(4, 3);
  on_metal.backend = *select_compute_backend_by_name("metal");
  const GraphWaveNetForecaster cpu = fitted(frame, config(4, 3));
  const GraphWaveNetForecaster metal = fitted(frame, on_metal);
  ASSERT_EQ(metal.weights.size(), 1u);
  for (std::size_t j = 0; j < 15; ++j) EXPECT_NEAR(metal.weights[0][j], cpu.weights[0][j], 1e-3) << j;
  // If the CPU had done the diffusion in both fits, the weights would be identical; a small
  // difference shows that the accelerated path ran for 4100 nodes.
  EXPECT_NE(metal.weights, cpu.weights);
  const auto predicted = graph_wavenet_predict(metal, 2);
  ASSERT_TRUE(predicted) << display_of(predicted);
  EXPECT_EQ((*predicted)[0].size(), 4100u);
}

TEST(GraphWaveNet, RecordRoundTrip) {
  const GraphWaveNetForecaster model = fitted(ring_frame(3, 20, 2), config(4, 2));
  const std::string text = *graph_wavenet_to_json(model);
  const auto read = graph_wavenet_from_json(text);
  ASSERT_TRUE(read) << display_of(read);
  EXPECT_EQ(*graph_wavenet_to_json(*read), text);
  // Four steps are more than the fitted two, so this also needs the stored history and the reuse
  // of the last readout to survive the round trip.
  EXPECT_EQ(*graph_wavenet_predict(*read, 4), *graph_wavenet_predict(model, 4));
  const auto pretty = graph_wavenet_from_json(*graph_wavenet_to_json(model, JsonStyle::Pretty));
  ASSERT_TRUE(pretty);
  EXPECT_EQ(*pretty, *read);

  const auto unfitted = *graph_wavenet_new(config(8, 3));
  // A model without a fit is a valid record: its graph is null, its lists are empty, and reading
  // it back gives an equal unfitted model.
  const std::string empty = *graph_wavenet_to_json(unfitted);
  EXPECT_TRUE(empty.ends_with(
      R"("node_ids":[],"frequency":"","horizon":0,"adjacency":null,"weights":[],"intercepts":[],"history":[],"target_mean":0.0,"target_scale":1.0})"))
      << empty;
  const auto empty_read = graph_wavenet_from_json(empty);
  ASSERT_TRUE(empty_read);
  EXPECT_EQ(*empty_read, unfitted);
  EXPECT_TRUE(display_of(graph_wavenet_from_json(empty + "x")).starts_with("serialization error: trailing characters"));
}

TEST(GraphWaveNet, RecordsThatCannotForecastAreRefused) {
  const GraphWaveNetForecaster model = fitted(ring_frame(3, 20, 2), config(4, 2));
  struct Case {
    const char* why;
    std::function<void(GraphWaveNetForecaster&)> change;
    std::string error;
  };
  const std::string prefix = "invalid graph temporal frame: ";
  // The fitted model has 3 nodes, lookback 4, horizon 2 and 20 history rows. Index 3 is thus one
  // too high, 6 rows are not more than 4 + 2, and horizon 3 disagrees with two readouts. With the
  // names cleared the adjacency would not fit either, but the missing names are reported first.
  const std::vector<Case> cases = {
      {"index beyond the nodes", [](auto& m) { m.adjacency->indices[0] = 3; },
       prefix + "fitted record `adjacency` over the `node_ids`: CSR edge index exceeds node count"},
      {"short indptr", [](auto& m) { m.adjacency->indptr.pop_back(); },
       prefix + "fitted record `adjacency` over the `node_ids`: CSR indptr length must equal node_count + 1"},
      {"lookback 0", [](auto& m) { m.config.lookback = 0; },
       prefix + "lookback, dilation_depth, hidden_size, and epochs must be positive"},
      {"history too short", [](auto& m) { m.history.resize(6); },
       prefix + "fitted record `history` must hold more than lookback plus horizon rows of one value per `node_ids` entry"},
      {"narrow history row", [](auto& m) { m.history[3].pop_back(); },
       prefix + "fitted record `history` must hold more than lookback plus horizon rows of one value per `node_ids` entry"},
      {"short readout", [](auto& m) { m.weights[1].pop_back(); },
       prefix + "fitted record `weights` must hold horizon rows of 4 * dilation_depth + 3 values"},
      {"readouts not one per step", [](auto& m) { m.horizon = 3; },
       prefix + "fitted record `weights` must hold horizon rows of 4 * dilation_depth + 3 values"},
      {"too few intercepts", [](auto& m) { m.intercepts.pop_back(); },
       prefix + "fitted record `intercepts` must hold one value per `weights` row"},
      {"no nodes", [](auto& m) { m.node_ids.clear(); }, prefix + "fitted record must name at least one node"},
  };
  for (const auto& c : cases) {
    GraphWaveNetForecaster changed = model;
    c.change(changed);
    // These records hold finite numbers, so the writer accepts them; reading and predicting are
    // the two places that refuse, with the same text.
    const std::string text = *graph_wavenet_to_json(changed);
    EXPECT_EQ(display_of(graph_wavenet_from_json(text)), c.error) << c.why;
    EXPECT_EQ(display_of(graph_wavenet_predict(changed, 2)), c.error) << c.why;
  }
  // Without a graph a record is part of a fit, not an unfitted one: refused when read.
  GraphWaveNetForecaster no_graph = model;
  no_graph.adjacency.reset();
  // Names and weights remain, so the record is neither a full fit nor an empty model, and the
  // missing graph is the first thing named.
  no_graph.history.clear();
  EXPECT_EQ(display_of(graph_wavenet_from_json(*graph_wavenet_to_json(no_graph))),
            prefix + "fitted record is incomplete: `adjacency` is missing or empty");
}

TEST(GraphWaveNet, NonFiniteStatesAreRefusedWhenWritten) {
  const GraphWaveNetForecaster model = fitted(ring_frame(3, 20, 2), config(4, 2));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::function<void(GraphWaveNetForecaster&)> change;
    const char* field;
  };
  // JSON has no form for NaN or infinity. One bad number deep inside a matrix, the graph or the
  // settings is reported under its field's name, with no index.
  const std::vector<Case> cases = {
      {[&](auto& m) { m.config.ridge = nan; }, "ridge"},
      {[&](auto& m) { m.weights[1][2] = -std::numeric_limits<double>::infinity(); }, "weights"},
      {[&](auto& m) { m.history[0][0] = nan; }, "history"},
      {[&](auto& m) { m.target_mean = nan; }, "target_mean"},
      {[&](auto& m) { m.adjacency->data[0] = nan; }, "adjacency"},
  };
  for (const auto& c : cases) {
    GraphWaveNetForecaster changed = model;
    c.change(changed);
    EXPECT_EQ(display_of(graph_wavenet_to_json(changed)),
              std::string("serialization error: GraphWaveNetForecaster field `") + c.field +
                  "` holds a non-finite number, which its JSON form cannot carry");
  }
}

}  // namespace
}  // namespace velquarion
