// The DCRNN forecaster: settings checks, the teacher-forcing ratio, the diffusion features, the
// fitted shapes and determinism, forecasts within the training range, the backtest and its report,
// and the record round trip with the checks a read or written record must pass.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>

#include "geo_st/dcrnn.h"
#include "json/json.h"
#include "support.h"

namespace velquarion {
namespace {

using testing::display_of;
using testing::on_threads;
using testing::ring_frame;

const std::string kPrefix = "invalid graph temporal frame: ";

// Small settings that fit quickly, with the three sizes open to change. The rest are filled by
// position: learning rate 0.03, teacher forcing from 1.0 to 0.2, ridge 1e-4 and the CPU backend,
// so their order must follow the fields of DcrnnConfig.
DcrnnConfig config(std::uint64_t steps = 2, std::uint64_t units = 8, std::uint64_t epochs = 160) {
  return {steps, units, epochs, 0.03, 1.0, 0.2, 1e-4, *select_compute_backend_by_name("cpu")};
}

// Creates a model, fits it in place and returns a copy. It uses EXPECT because gtest's ASSERT
// macros return without a value and so cannot stand in a function that returns a model.
DcrnnForecaster fitted(const GraphTemporalFrame& frame, DcrnnConfig settings = config()) {
  auto model = dcrnn_new(std::move(settings));
  EXPECT_TRUE(model) << display_of(model);
  const auto fit = dcrnn_fit(*model, frame);
  EXPECT_TRUE(fit) << display_of(fit);
  return *model;
}

TEST(Dcrnn, SettingsChecks) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Applies a change to a fresh copy of the default settings, so that no case carries over what
  // another one altered.
  const auto with = [](std::function<void(DcrnnConfig&)> change) {
    DcrnnConfig c = config();
    change(c);
    return c;
  };
  const std::string positive = kPrefix + "diffusion_steps, hidden_size, and epochs must be positive";
  const std::string rate = kPrefix + "learning_rate must be positive";
  // A NaN teacher_forcing_start is accepted, while a NaN ridge or learning rate is not. With
  // epochs and learning rate both 0, the sizes are reported first. For 2^63 diffusion steps the
  // doubled count wraps to 0, leaving 0 + 2 + 8 = 10, which would pass for a tiny system. The last
  // case is one epoch above the 2^32 limit.
  const std::vector<std::pair<DcrnnConfig, std::string>> cases = {
      {config(), ""},
      {with([&](auto& c) { c.teacher_forcing_start = nan; }), ""},
      {with([](auto& c) { c.ridge = -1.0; }), kPrefix + "ridge must be finite and non-negative"},
      {with([&](auto& c) { c.ridge = nan; }), kPrefix + "ridge must be finite and non-negative"},
      {with([](auto& c) { c.learning_rate = 1e-300; }), ""},
      {config(0), positive},
      {config(2, 0), positive},
      {config(2, 8, 0), positive},
      {with([](auto& c) { c.epochs = 0; c.learning_rate = 0.0; }), positive},
      {with([](auto& c) { c.learning_rate = 0.0; }), rate},
      {with([&](auto& c) { c.learning_rate = nan; }), rate},
      {with([](auto& c) { c.learning_rate = std::numeric_limits<double>::infinity(); }), rate},
      // 2K + 2 + U would wrap: refused by size, naming both settings.
      {config(std::uint64_t{1} << 63, 8),
       kPrefix + "diffusion_steps 9223372036854775808 and hidden_size 8 need a readout system of (2 * "
                 "diffusion_steps + 2 + hidden_size) squared values, which does not fit in memory"},
      {config(2, std::uint64_t{1} << 40),
       kPrefix + "diffusion_steps 2 and hidden_size 1099511627776 need a readout system of (2 * diffusion_steps + "
                 "2 + hidden_size) squared values, which does not fit in memory"},
      {config(2, 8, (std::uint64_t{1} << 32) + 1),
       kPrefix + "epochs 4294967297 exceeds the teacher-forcing schedule's ceiling of 4294967296"},
  };
  for (const auto& [settings, error] : cases) EXPECT_EQ(display_of(dcrnn_new(settings)), error.empty() ? "<no error>" : error);
}

TEST(Dcrnn, TeacherForcingRatio) {
  // The ratio lies midway between 1.0 and 0.2. The literal is the exact double that the
  // computation yields, not 0.6, so a change in how the schedule is added up can break this line.
  EXPECT_EQ(dcrnn_teacher_forcing_ratio(config()).value(), 0.5999999999999999);
  DcrnnConfig one = config(2, 8, 1);
  // With a single epoch the schedule gives its end value, 0.2, and not its start.
  EXPECT_EQ(dcrnn_teacher_forcing_ratio(one).value(), 0.2);
  one.teacher_forcing_end = -3.0;
  // The result is held within 0 and 1: an end of -3.0 gives 0.0, and below a constant 2.0 gives
  // 1.0.
  EXPECT_EQ(dcrnn_teacher_forcing_ratio(one).value(), 0.0);
  DcrnnConfig above = config(2, 8, 7);
  above.teacher_forcing_start = 2.0;
  above.teacher_forcing_end = 2.0;
  EXPECT_EQ(dcrnn_teacher_forcing_ratio(above).value(), 1.0);
  above.teacher_forcing_end = std::numeric_limits<double>::quiet_NaN();
  // NaN is not caught by that limit and comes through to the caller.
  EXPECT_TRUE(std::isnan(dcrnn_teacher_forcing_ratio(above).value()));
}

// 0 -> 1 (2), 1 -> 0 (1), 2 -> 1 (6): every row normalises to one weight of 1; the reverse graph's
// row 1 holds sources 0 and 2 at 0.5 each and row 2 is empty.
GraphTemporalFrame three_node_frame() {
  // Takes nodes, twelve time steps and a horizon of 2 from ring_frame, and replaces just the
  // graph.
  GraphTemporalFrame frame = ring_frame(3, 12, 2);
  frame.adjacency = {{0, 1, 2, 3}, {1, 0, 1}, {2.0, 1.0, 6.0}};
  return frame;
}

TEST(Dcrnn, DiffusionFeaturesBothWays) {
  const DcrnnForecaster model = fitted(three_node_frame());
  // Worked for node 1: A x reads node 0 and gives 1, and A² x reads node 0's A x, which is 2. R x
  // averages sources 0 and 2 as (1 + 4) / 2 = 2.5, and R² x averages their R x values as (2 + 0) /
  // 2 = 1. Node 2 has no sources, so its reverse columns are 0.
  const std::vector<double> x = {1.0, 2.0, 4.0};
  const auto features = dcrnn_diffusion_features(model, x);
  ASSERT_TRUE(features) << display_of(features);
  // x, A x, A² x, R x, R² x, 1 per node.
  EXPECT_EQ(*features, (GeoStRows{{1, 2, 1, 2, 2.5, 1}, {2, 1, 2, 2.5, 1, 1}, {4, 2, 1, 0, 0, 1}}));
  EXPECT_EQ(display_of(dcrnn_diffusion_features(model, std::vector<double>{1.0})),
            kPrefix + "diffusion input must hold one value per node");
}

TEST(Dcrnn, FittedShapesAndDeterminism) {
  const GraphTemporalFrame frame = ring_frame(7, 40, 3);
  const DcrnnForecaster one = on_threads(1, [&] { return fitted(frame); });
  const DcrnnForecaster eight = on_threads(8, [&] { return fitted(frame); });
  // Comparing the written records covers all the stored state at once. Results may not depend on
  // how work is divided, so sums must be formed in the same order for any thread count.
  EXPECT_EQ(*dcrnn_to_json(one), *dcrnn_to_json(eight));
  ASSERT_EQ(one.weights.size(), 3u);
  // 2 * 2 diffusion columns, the node's own value, the constant and 8 hidden units make 14.
  for (const auto& readout : one.weights) EXPECT_EQ(readout.size(), 14u);
  // The intercepts stay 0 because the constant column among the features already gives a readout
  // its offset.
  EXPECT_EQ(one.intercepts, std::vector<double>(3, 0.0));
  ASSERT_EQ(one.encoder_weights.size(), 8u);
  EXPECT_EQ(one.encoder_weights[0].size(), 6u);
  // The bound is one over the root of the input width, which is 2 * 2 + 2 = 6 columns.
  for (const auto& row : one.encoder_weights)
    for (double w : row) EXPECT_LT(std::abs(w), 1.0 / std::sqrt(6.0));
  ASSERT_EQ(one.recurrent_weights.size(), 8u);
  EXPECT_EQ(one.recurrent_weights[0].size(), 8u);
  EXPECT_EQ(one.history.size(), 40u);
  EXPECT_EQ(*one.reverse_adjacency, csr_transpose(*one.adjacency, 7));
  // Another frame draws the same encoder: the seeds are constants.
  const DcrnnForecaster other = fitted(ring_frame(4, 30, 1));
  // The two frames differ in nodes, steps and horizon, so none of these may enter the random
  // draws.
  EXPECT_EQ(other.encoder_weights, one.encoder_weights);
  EXPECT_EQ(other.recurrent_weights, one.recurrent_weights);
  // A ridge of 0 is still solved, with 1e-8 on the diagonal.
  DcrnnConfig no_ridge = config();
  no_ridge.ridge = 0.0;
  const DcrnnForecaster unpenalised = fitted(frame, no_ridge);
  // If feature columns depend on each other, the system without a penalty is singular, and a zero
  // pivot would show up here as infinite or NaN weights.
  for (double w : unpenalised.weights[0]) EXPECT_TRUE(std::isfinite(w));
}

// Two nodes feeding each other with K = 1 and U = 1: each readout solves the normal equations of
// the rollouts worked out here step by step, teacher forced with the schedule's ratio.
TEST(Dcrnn, ReadoutsFollowTheTeacherForcedRollouts) {
  // Two nodes, twelve steps and a horizon of 2, so there are two readouts to rebuild by hand.
  GraphTemporalFrame frame = ring_frame(2, 12, 2);
  frame.adjacency = {{0, 1, 2}, {1, 0}, {1.0, 1.0}};
  const DcrnnConfig settings = config(1, 1, 3);
  const DcrnnForecaster model = fitted(frame, settings);
  // The history is kept in scaled units. The rollouts and equations below work in them, and only
  // the final forecast is turned back with target_scale and target_mean.
  const GeoStRows& z = model.history;
  const double ratio = dcrnn_teacher_forcing_ratio(settings).value();
  EXPECT_DOUBLE_EQ(ratio, 0.6);
  using Pair = std::array<double, 2>;
  // x, A x, R x, 1 per node: both graphs swap the two values.
  const auto features = [](const Pair& x) {
    return std::array<std::array<double, 4>, 2>{{{x[0], x[1], x[1], 1.0}, {x[1], x[0], x[0], 1.0}}};
  };
  // One recurrent step: a node's new state is the tanh of its features times the encoder row, plus
  // 0.35 times the recurrent weight times its own old state. The state comes in by value, so the
  // caller's copy is unchanged, and nodes influence each other through the features alone.
  const auto step = [&](Pair state, const Pair& x) {
    const auto f = features(x);
    for (std::size_t i = 0; i < 2; ++i) {
      double p = 0.0;
      for (std::size_t k = 0; k < 4; ++k) p += f[i][k] * model.encoder_weights[0][k];
      state[i] = std::tanh(p + 0.35 * (0.0 + state[i] * model.recurrent_weights[0][0]));
    }
    return state;
  };
  // Each horizon step k has its own equations: a is the 5 by 5 matrix in row order and b the
  // right-hand side, both started afresh.
  for (std::size_t k = 0; k < 2; ++k) {
    std::vector<double> a(25, 0.0), b(5, 0.0);
    Pair encoder{0.0, 0.0};
    // The origins stop at 9, since the full horizon of 2 must follow. The bound does not depend on
    // k, so both readouts learn from the same ten origins times two nodes, 20 rows.
    for (std::size_t f = 0; f + 2 < 12; ++f) {
      encoder = step(encoder, {z[f][0], z[f][1]});
      Pair x{z[f][0], z[f][1]};
      // The rollout starts from a copy, because the next origin continues from the encoder state,
      // which the rollout must leave alone.
      Pair state = encoder;
      // Does nothing for k = 0. For k = 1 the input becomes 0.6 * z[f + 1] + 0.4 * z[f]: the
      // unforced share repeats the previous input, not a model forecast, so no readout is needed
      // before it has been solved.
      for (std::size_t s = 0; s < k; ++s) {
        for (std::size_t i = 0; i < 2; ++i) x[i] = ratio * z[f + s + 1][i] + (1.0 - ratio) * x[i];
        state = step(state, x);
      }
      const auto phi = features(x);
      for (std::size_t i = 0; i < 2; ++i) {
        // Four features and then the state; this column order is what gives weights[k][4] its
        // place as the state's weight.
        const double row[5] = {phi[i][0], phi[i][1], phi[i][2], phi[i][3], state[i]};
        for (std::size_t j = 0; j < 5; ++j) {
          // The target lies k + 1 steps after the origin, so readout 0 learns the next step.
          b[j] += row[j] * z[f + k + 1][i];
          for (std::size_t v = 0; v < 5; ++v) a[j * 5 + v] += row[j] * row[v];
        }
      }
    }
    // The ridge from config() goes on all five diagonal entries, the constant's included.
    for (std::size_t j = 0; j < 5; ++j) a[j * 5 + j] += 1e-4;
    const std::vector<double> expected = gauss_jordan_solve(a, b);
    for (std::size_t j = 0; j < 5; ++j) EXPECT_NEAR(model.weights[k][j], expected[j], 1e-9) << k << " " << j;
  }
  // The forecast warms the state up over the whole history and scores the last row, clamped.
  Pair state{0.0, 0.0};
  for (const auto& row : z) state = step(state, {row[0], row[1]});
  // The features come from the last of the twelve rows, the same row the state was updated with
  // last.
  const auto phi = features({z[11][0], z[11][1]});
  const auto forecast = *dcrnn_predict(model, 1);
  double lo = INFINITY, hi = -INFINITY;
  // The limits span the whole history and both nodes together, not one node at a time.
  for (const auto& row : z) lo = std::min({lo, row[0], row[1]}), hi = std::max({hi, row[0], row[1]});
  for (std::size_t i = 0; i < 2; ++i) {
    double y = 0.0;
    for (std::size_t j = 0; j < 4; ++j) y += phi[i][j] * model.weights[0][j];
    // The state's share is added before the clamp, and the clamp acts in scaled units, before the
    // conversion back.
    y = std::clamp(y + state[i] * model.weights[0][4], lo, hi);
    EXPECT_NEAR(forecast[0][i], y * model.target_scale + model.target_mean, 1e-9) << i;
  }
}

TEST(Dcrnn, ForecastsStayInTheTrainingRange) {
  const GraphTemporalFrame frame = ring_frame(5, 30, 2);
  const DcrnnForecaster model = fitted(frame);
  // Forty steps against a fitted horizon of 2, so most of the forecast runs on its own earlier
  // output.
  const auto predicted = dcrnn_predict(model, 40);
  ASSERT_TRUE(predicted) << display_of(predicted);
  ASSERT_EQ(predicted->size(), 40u);
  double lo = INFINITY, hi = -INFINITY;
  for (const auto& row : frame.target)
    for (double v : row) lo = std::min(lo, v), hi = std::max(hi, v);
  for (const auto& row : *predicted) {
    ASSERT_EQ(row.size(), 5u);
    for (double v : row) {
      // The clamp works in scaled units, so scaling back may miss the raw limits by a rounding
      // error; the 1e-9 allows for that.
      EXPECT_GE(v, lo - 1e-9);
      EXPECT_LE(v, hi + 1e-9);
    }
  }
  // Steps beyond the fitted horizon reuse the last readout.
  DcrnnForecaster repeated = model;
  // Writing out three copies of the second readout must forecast the same five steps as reusing
  // it. An intercept goes with each copy and the horizon is raised to 5, because a fitted record
  // needs these counts to agree.
  for (int extra = 0; extra < 3; ++extra) {
    repeated.weights.push_back(model.weights.back());
    repeated.intercepts.push_back(0.0);
  }
  repeated.horizon = repeated.weights.size();
  EXPECT_EQ(*dcrnn_predict(repeated, 5), (GeoStRows(predicted->begin(), predicted->begin() + 5)));

  GraphTemporalFrame constant = frame;
  std::ranges::fill(constant.target.values(), 5.0);
  const DcrnnForecaster flat = fitted(constant);
  EXPECT_EQ(flat.target_mean, 5.0);
  // A constant target has no spread, and a scale of 0 could not be divided by, so the scale comes
  // out as 1e-6.
  EXPECT_EQ(flat.target_scale, 1e-6);
  // The scaled history is all 0, so the clamp forces 0, and 0 * 1e-6 + 5.0 is exactly 5.0. That is
  // why no tolerance is needed.
  EXPECT_EQ(*dcrnn_predict(flat, 4), GeoStRows(4, std::vector<double>(5, 5.0)));
}

TEST(Dcrnn, PredictionAndFitFailures) {
  const DcrnnForecaster unfitted = *dcrnn_new(config());
  // The horizon is checked before the fitted state, as this model fails both.
  EXPECT_EQ(display_of(dcrnn_predict(unfitted, 0)), kPrefix + "prediction horizon must be positive");
  EXPECT_EQ(display_of(dcrnn_predict(unfitted, 1)), "model must be fit before prediction");

  // The mask marks the NaN as unobserved, but masking does not take a value out of the fit, so the
  // frame is refused with the step and the node named.
  GraphTemporalFrame masked = ring_frame(3, 12, 2);
  masked.target[4][1] = std::numeric_limits<double>::quiet_NaN();
  masked.target_mask = GeoStMaskRows(12, 3, 1);
  (*masked.target_mask)[4][1] = false;
  DcrnnForecaster model = *dcrnn_new(config());
  EXPECT_EQ(display_of(dcrnn_fit(model, masked)),
            kPrefix + "masked target value at time step 4 of node \"n1\" is not finite; the fit reads every target value");
  // Two steps with a horizon of 2: the length must exceed the horizon, not just equal it.
  GraphTemporalFrame short_frame = ring_frame(3, 2, 2);
  EXPECT_EQ(display_of(dcrnn_fit(model, short_frame)), kPrefix + "target length must exceed a positive horizon");
  // Two failed fits have left the model exactly as it was created, so a caller can go on using it.
  EXPECT_EQ(model, unfitted);
  // Settings read from a record are checked again by the fit.
  model.config.epochs = 0;
  EXPECT_EQ(display_of(dcrnn_fit(model, ring_frame(3, 12, 2))),
            kPrefix + "diffusion_steps, hidden_size, and epochs must be positive");
}

TEST(Dcrnn, BacktestWindows) {
  const GraphTemporalFrame frame = ring_frame(4, 20, 3);
  const DcrnnForecaster model = *dcrnn_new(config());
  // Twenty steps and a horizon of 3 allow a train_size of at most 17. The largest integer plus 3
  // would wrap to 2, so a plain sum would let it pass.
  const std::string window = kPrefix + "train_size must leave a full forecast horizon";
  EXPECT_EQ(display_of(dcrnn_backtest(model, frame, 0)), window);
  EXPECT_EQ(display_of(dcrnn_backtest(model, frame, 18)), window);
  EXPECT_EQ(display_of(dcrnn_backtest(model, frame, std::numeric_limits<std::uint64_t>::max())), window);
  // Three training steps leave room for the horizon but do not exceed it, so this error comes from
  // the fit and not from the window check.
  EXPECT_EQ(display_of(dcrnn_backtest(model, frame, 3)), kPrefix + "target length must exceed a positive horizon");
  const auto report = dcrnn_backtest(model, frame, 17);
  ASSERT_TRUE(report) << display_of(report);
  ASSERT_EQ(report->by_horizon.size(), 3u);
  EXPECT_EQ(report->by_horizon[2].horizon, 3u);
  ASSERT_EQ(report->by_node.size(), 4u);
  EXPECT_EQ(report->by_node[3].node_id, "n3");
  ASSERT_FALSE(report->graph_distance_residuals.empty());
  EXPECT_EQ(report->graph_distance_residuals[0].distance, 0u);
  // At distance 0 a node is paired with itself, which gives four nodes times three forecast steps.
  EXPECT_EQ(report->graph_distance_residuals[0].count, 4u * 3u);
  // The fresh model predicts what a model fitted on the first 17 steps predicts.
  GraphTemporalFrame head = frame;
  // Target and timestamps are cut to the same length, so that the frame stays consistent. Row 17
  // is then the first one held out.
  head.target = frame.target.head(17);
  head.timestamps.resize(17);
  const GeoStRows predicted = *dcrnn_predict(fitted(head), 3);
  double abs = 0.0;
  for (std::size_t i = 0; i < 4; ++i) abs += std::abs(predicted[0][i] - frame.target[17][i]);
  EXPECT_DOUBLE_EQ(report->by_horizon[0].mae, abs / 4.0);
}

TEST(Dcrnn, BacktestReportByDistance) {
  // The path 0 -> 1 -> 2: node 2 is reached from three sources, node 1 from two, node 0 from itself.
  const CsrAdjacency path{{0, 1, 2, 2}, {1, 2}, {1.0, 1.0}};
  // The second prediction row has no actuals to compare with. It yields no horizon row and adds no
  // residual, but the figures per node still count it.
  const GeoStRows predictions = {{1.0, 3.0, 7.0}, {0.0, 0.0, 0.0}};
  const GeoStRows actuals = {{0.0, 1.0, 3.0}};
  const auto report = graph_backtest_report(predictions, actuals, {"a", "b", "c"}, path);
  // The residuals are 1, 2 and 4. Each pair of source and reached node contributes the reached
  // node's residual: distance 1 has nodes 1 and 2, (2 + 4) / 2, and distance 2 has node 2 alone.
  EXPECT_EQ(report.graph_distance_residuals,
            (std::vector<DistanceResidualRow>{{0, 7.0 / 3.0, 3}, {1, 6.0 / 2.0, 2}, {2, 4.0, 1}}));
  ASSERT_EQ(report.by_horizon.size(), 1u);
  // The mean is (1 + 2 + 4) / 3, the squares are 1 + 4 + 16 = 21, and the wape divides the 7 by
  // the actuals' sum of 0 + 1 + 3.
  EXPECT_EQ(report.by_horizon[0], (HorizonErrorRow{1, 7.0 / 3.0, std::sqrt(21.0 / 3.0), 7.0 / 4.0}));
  // Per node the divisor is the number of prediction rows.
  EXPECT_EQ(report.by_node[2], (NodeErrorRow{"c", 2.0, std::sqrt(8.0), 4.0 / 3.0}));
  // No edges: distance 0 alone; all-zero actuals give a wape of 0.
  const auto lone = graph_backtest_report({{1.0, 1.0}}, {{0.0, 0.0}}, {"a", "b"}, CsrAdjacency{{0, 0, 0}, {}, {}});
  EXPECT_EQ(lone.graph_distance_residuals, (std::vector<DistanceResidualRow>{{0, 1.0, 2}}));
  // Dividing by the actuals' sum of 0 would give infinity, so this case is set to 0.
  EXPECT_EQ(lone.by_horizon[0].wape, 0.0);
  EXPECT_EQ(write_json(lone),
            R"({"by_horizon":[{"horizon":1,"mae":1.0,"rmse":1.0,"wape":0.0}],"by_node":[{"node_id":"a","mae":1.0,"rmse":1.0,"wape":0.0},{"node_id":"b","mae":1.0,"rmse":1.0,"wape":0.0}],"graph_distance_residuals":[{"distance":0,"mean_abs_residual":1.0,"count":2}]})");
  // Figures whose plain sums pass the float range are still given where they are finite.
  const CsrAdjacency no_edges{{0, 0, 0}, {}, {}};
  // Two residuals of 1.5e308 add up to more than a double can hold, about 1.8e308, though their
  // mean fits.
  const auto large = graph_backtest_report({{1.5e308, 1.5e308}}, {{0.0, 0.0}}, {"a", "b"}, no_edges);
  EXPECT_EQ(large.by_horizon[0], (HorizonErrorRow{1, 1.5e308, 1.5e308, 0.0}));
  EXPECT_EQ(large.graph_distance_residuals, (std::vector<DistanceResidualRow>{{0, 1.5e308, 2}}));
  const auto large_actuals = graph_backtest_report({{1.5e308, 1.5e308}}, {{1e308, 1e308}}, {"a", "b"}, no_edges);
  // Here the actuals' sum, 2e308, would overflow as well, while the ratio of the two sums is 0.5.
  EXPECT_DOUBLE_EQ(large_actuals.by_horizon[0].wape, (1.5e308 - 1e308) / 1e308);
  // The residuals are 2e160, whose squares of 4e320 are out of range, so they must be scaled
  // before squaring.
  const auto wide = graph_backtest_report({{1e160, -1e160}}, {{-1e160, 1e160}}, {"a", "b"}, no_edges);
  EXPECT_EQ(wide.by_horizon[0].rmse, 2e160);
}

TEST(Dcrnn, RecordRoundTrip) {
  const DcrnnForecaster model = fitted(ring_frame(3, 20, 2));
  const std::string text = *dcrnn_to_json(model);
  const auto read = dcrnn_from_json(text);
  ASSERT_TRUE(read) << display_of(read);
  // Writing what was read gives the same text, so numbers must be printed with enough digits to
  // come back unchanged.
  EXPECT_EQ(*dcrnn_to_json(*read), text);
  EXPECT_EQ(*dcrnn_predict(*read, 4), *dcrnn_predict(model, 4));
  const auto pretty = dcrnn_from_json(*dcrnn_to_json(model, JsonStyle::Pretty));
  ASSERT_TRUE(pretty);
  EXPECT_EQ(*pretty, *read);

  const DcrnnForecaster unfitted = *dcrnn_new(config());
  const std::string empty = *dcrnn_to_json(unfitted);
  EXPECT_TRUE(empty.ends_with(
      R"("node_ids":[],"frequency":"","horizon":0,"adjacency":null,"reverse_adjacency":null,"weights":[],"intercepts":[],"encoder_weights":[],"recurrent_weights":[],"history":[],"target_mean":0.0,"target_scale":1.0})"))
      << empty;
  const auto empty_read = dcrnn_from_json(empty);
  ASSERT_TRUE(empty_read);
  // An unfitted record is valid too: the null graphs and empty lists together mean that no fit has
  // happened.
  EXPECT_EQ(*empty_read, unfitted);
  EXPECT_EQ(display_of(dcrnn_predict(*empty_read, 1)), "model must be fit before prediction");
  // Without the adjacency key a fitted record is part of a fit: refused, not read as unfitted.
  DcrnnForecaster no_graph = model;
  no_graph.adjacency.reset();
  EXPECT_EQ(display_of(dcrnn_from_json(*dcrnn_to_json(no_graph))),
            kPrefix + "fitted record is incomplete: `adjacency` is missing or empty");
  // The outer bracket is accepted as a record given by position, with the settings first. The
  // error concerns a field inside them, and column 22 is the brace that closes that element.
  EXPECT_EQ(display_of(dcrnn_from_json(R"([{"diffusion_steps":2}])")),
            "serialization error: missing field `hidden_size` at line 1 column 22");
}

TEST(Dcrnn, RecordsThatCannotForecastAreRefused) {
  const DcrnnForecaster model = fitted(ring_frame(3, 20, 2));
  struct Case {
    const char* why;
    std::function<void(DcrnnForecaster&)> change;
    std::string error;
  };
  // The model has three nodes, two readouts, K = 2 and 8 hidden units. Each change breaks one
  // rule; with K raised to 3 the rows would need 2 * 3 + 2 + 8 = 16 values but hold 14, and this
  // is reported ahead of the encoder rows, which no longer fit either.
  const std::vector<Case> cases = {
      {"index beyond the nodes", [](auto& m) { m.adjacency->indices[0] = 3; },
       kPrefix + "fitted record `adjacency` over the `node_ids`: CSR edge index exceeds node count"},
      {"short reverse indptr", [](auto& m) { m.reverse_adjacency->indptr.pop_back(); },
       kPrefix + "fitted record `reverse_adjacency` over the `node_ids`: CSR indptr length must equal node_count + 1"},
      {"epochs 0", [](auto& m) { m.config.epochs = 0; },
       kPrefix + "diffusion_steps, hidden_size, and epochs must be positive"},
      {"short readout", [](auto& m) { m.weights[1].pop_back(); },
       kPrefix + "fitted record `weights` rows must hold 2 * diffusion_steps + 2 + hidden_size values"},
      {"readouts of another K", [](auto& m) { m.config.diffusion_steps = 3; },
       kPrefix + "fitted record `weights` rows must hold 2 * diffusion_steps + 2 + hidden_size values"},
      {"too few intercepts", [](auto& m) { m.intercepts.pop_back(); },
       kPrefix + "fitted record `intercepts` must hold one value for every `weights` row"},
      {"narrow encoder row", [](auto& m) { m.encoder_weights[2].pop_back(); },
       kPrefix + "fitted record `encoder_weights` must hold hidden_size rows of 2 * diffusion_steps + 2 values"},
      {"missing recurrent row", [](auto& m) { m.recurrent_weights.pop_back(); },
       kPrefix + "fitted record `recurrent_weights` must hold hidden_size rows of hidden_size values"},
      {"narrow history row", [](auto& m) { m.history[3].pop_back(); },
       kPrefix + "fitted record `history` rows must hold one value per `node_ids` entry"},
  };
  for (const auto& c : cases) {
    DcrnnForecaster changed = model;
    c.change(changed);
    // The writer lets these shapes through, so the reader has to refuse them. Predicting from the
    // changed model in memory gives the same message, which keeps bad indices and short rows out
    // of the forecast.
    EXPECT_EQ(display_of(dcrnn_from_json(*dcrnn_to_json(changed))), c.error) << c.why;
    EXPECT_EQ(display_of(dcrnn_predict(changed, 2)), c.error) << c.why;
  }
  // A fit makes one readout per horizon step: more or fewer are refused.
  DcrnnForecaster longer = model;
  // Two readouts remain while the horizon says 1.
  longer.horizon = 1;
  EXPECT_EQ(display_of(dcrnn_from_json(*dcrnn_to_json(longer))),
            kPrefix + "fitted record `weights` must hold one readout row per horizon step");
}

TEST(Dcrnn, NonFiniteStatesAreRefusedWhenWritten) {
  const DcrnnForecaster model = fitted(ring_frame(3, 20, 2));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // JSON has no form for NaN or infinity. The cases cover a setting, a graph weight, a matrix
  // entry and a plain number, and the message must name the field that holds the value.
  const std::vector<std::pair<std::function<void(DcrnnForecaster&)>, const char*>> cases = {
      {[&](auto& m) { m.config.teacher_forcing_end = nan; }, "teacher_forcing_end"},
      {[&](auto& m) { m.reverse_adjacency->data[0] = nan; }, "reverse_adjacency"},
      {[&](auto& m) { m.recurrent_weights[1][2] = -INFINITY; }, "recurrent_weights"},
      {[&](auto& m) { m.target_scale = INFINITY; }, "target_scale"},
  };
  for (const auto& [change, field] : cases) {
    DcrnnForecaster changed = model;
    change(changed);
    // The error must arise on writing; otherwise a record that cannot be read back could be
    // stored.
    EXPECT_EQ(display_of(dcrnn_to_json(changed)), std::string("serialization error: DcrnnForecaster field `") + field +
                                                      "` holds a non-finite number, which its JSON form cannot carry");
  }
}

TEST(Dcrnn, AcceleratedStepsFollowTheCpu) {
  const GraphTemporalFrame frame = ring_frame(8200, 6, 1);
  DcrnnConfig on_metal = config(2, 4);
  on_metal.backend = *select_compute_backend_by_name("metal");
  const DcrnnForecaster cpu = fitted(frame, config(2, 4));
  const DcrnnForecaster metal = fitted(frame, on_metal);
  // A readout has 2 * 2 + 2 + 4 = 10 weights. The tolerance is wide because the two backends need
  // not round alike, so exact equality is not expected across them.
  for (std::size_t j = 0; j < 10; ++j) EXPECT_NEAR(metal.weights[0][j], cpu.weights[0][j], 1e-2) << j;
  const auto predicted = dcrnn_predict(metal, 2);
  ASSERT_TRUE(predicted) << display_of(predicted);
  // The second step lies beyond the fitted horizon of 1, so this also takes the reused readout
  // through the accelerated path.
  EXPECT_EQ((*predicted)[1].size(), 8200u);
}

}  // namespace
}  // namespace velquarion
