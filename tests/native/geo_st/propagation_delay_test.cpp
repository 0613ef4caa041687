// The propagation-delay graph forecaster: settings checks, the delays and the graph signal, the
// delay windows of a fit, the rounded fed-back forecast, the score, the delay summary, and the
// record round trip with the checks a read or written record must pass.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "geo_st/propagation_delay.h"
#include "json/json.h"
#include "support.h"

namespace velquarion {
namespace {

using testing::display_of;
using testing::on_threads;
using testing::ring_frame;

// The display text of a graph frame error starts with this; the not-fitted and serialization
// errors checked below do not carry it.
const std::string kPrefix = "invalid graph temporal frame: ";
const ComputeBackendSelection kCpu = *select_compute_backend_by_name("cpu");

// The braces fill the struct by position, so the order of its fields matters here. An empty prior
// stands for a delay of 1 on every edge.
DelayAwareGraphConfig config(std::vector<std::uint64_t> prior = {}, std::uint64_t horizon = 1, double ridge = 1e-6) {
  return {horizon, std::move(prior), ridge, kCpu};
}

// Settings and fit are checked with EXPECT because gtest's ASSERT macros return void and cannot be
// used in a function that returns a value.
DelayAwareGraphTransformer fitted(const GraphTemporalFrame& frame, DelayAwareGraphConfig settings = config()) {
  auto model = propagation_delay_new(std::move(settings));
  EXPECT_TRUE(model) << display_of(model);
  const auto fit = propagation_delay_fit(*model, frame);
  EXPECT_TRUE(fit) << display_of(fit);
  return *model;
}

TEST(PropagationDelay, SettingsChecks) {
  // The second case breaks both horizon and ridge and expects the horizon message, which pins the
  // order of the checks. A ridge of -0.0 passes because it compares equal to zero.
  const std::vector<std::pair<DelayAwareGraphConfig, std::string>> cases = {
      {config({}, 1, -0.0), "<no error>"},
      {config({}, 0, -1.0), kPrefix + "horizon must be positive"},
      {config({}, 1, -1.0), kPrefix + "ridge must be finite and non-negative"},
      {config({}, 1, std::numeric_limits<double>::infinity()), kPrefix + "ridge must be finite and non-negative"},
      {config({2, 0}), kPrefix + "edge_delay_prior values must be positive"},
  };
  for (const auto& [settings, error] : cases) EXPECT_EQ(display_of(propagation_delay_new(settings)), error);
  // With no prior the delays are filled in from the edge count alone; a prior that is given must
  // have one entry per edge, and a short one is not padded.
  EXPECT_EQ(*resolve_edge_delays(std::vector<std::uint64_t>{}, 3), (std::vector<std::uint64_t>{1, 1, 1}));
  EXPECT_EQ(display_of(resolve_edge_delays(std::vector<std::uint64_t>{2}, 3)), kPrefix + "edge_delay_prior must match edge count");
}

TEST(PropagationDelay, GraphSignal) {
  // Rows are time steps; node 2 has in-edges from 0 (weight 2, delay 1) and 1 (weight -1, delay 3).
  const GeoStRows rows = {{1.0, 10.0, 0.0}, {2.0, 20.0, 0.0}, {3.0, 30.0, 0.0}, {4.0, 40.0, 0.0}};
  // Each pair is source then target, and position e in the edges, the weights and the delays
  // describes the same edge.
  const std::vector<DelayEdge> edges = {{0, 2}, {1, 2}, {2, 1}};
  const std::vector<double> weights = {2.0, -1.0, 0.0};
  const std::vector<std::uint64_t> delays = {1, 3, 1};
  // At time t an edge reads row t + 1 - delay, so delay 1 is the current row. With t = 3, edge 0
  // to 2 reads row 3 (4.0) and edge 1 to 2 reads row 1 (20.0). The sum 8 - 20 is divided by the
  // absolute weights 2 + 1, giving -4.
  const auto signal = delayed_graph_signal(rows, edges, weights, delays, 3, kCpu);
  ASSERT_TRUE(signal) << display_of(signal);
  // Node 0 has no in-edges; node 1's in-weights are all 0, so its signal is the bare numerator.
  EXPECT_EQ(*signal, (std::vector<double>{0.0, 0.0, (4.0 * 2.0 + 20.0 * -1.0) / 3.0}));
  // At t = 1 the delay of 3 would need row 1 + 1 - 3 = -1, so the call must fail rather than read
  // before the first row.
  EXPECT_EQ(display_of(delayed_graph_signal(rows, edges, weights, delays, 1, kCpu)),
            kPrefix + "edge delays must read rows of the history");
}

TEST(PropagationDelay, SignalOnTheAcceleratorFollowsTheCpu) {
  const GraphTemporalFrame frame = ring_frame(8200, 4, 1);  // 16400 edges
  // The nested loop flattens the CSR rows into pairs in storage order, so edge e lines up with
  // adjacency.data[e], which is passed as the weights.
  std::vector<DelayEdge> edges;
  for (std::size_t r = 0; r < 8200; ++r)
    for (std::size_t j = frame.adjacency.indptr[r]; j < frame.adjacency.indptr[r + 1]; ++j)
      edges.emplace_back(r, frame.adjacency.indices[j]);
  std::vector<std::uint64_t> delays(edges.size(), 1);
  // Every third edge gets delay 2, so at t = 3 the signal mixes rows 3 and 2 and a backend that
  // ignored the delays would not match.
  for (std::size_t e = 0; e < delays.size(); e += 3) delays[e] = 2;
  const GeoStRows history = frame.target.nested();
  const auto cpu = *delayed_graph_signal(history, edges, frame.adjacency.data, delays, 3, kCpu);
  const auto metal = delayed_graph_signal(history, edges, frame.adjacency.data, delays, 3,
                                          *select_compute_backend_by_name("metal"));
  ASSERT_TRUE(metal) << display_of(metal);
  // A tolerance is used because the backends need not agree to the last bit. The stride of 97
  // samples 85 nodes across the whole range instead of checking all 8200.
  for (std::size_t i = 0; i < 8200; i += 97) EXPECT_NEAR((*metal)[i], cpu[i], 1e-4) << i;
}

// Two nodes feeding each other, five steps.
GraphTemporalFrame pair_frame() {
  // ring_frame supplies the values and node names; only the adjacency is replaced, by CSR rows
  // that hold one edge each, 0 to 1 and 1 to 0.
  GraphTemporalFrame frame = ring_frame(2, 5, 1);
  frame.adjacency = {{0, 1, 2}, {1, 0}, {1.0, 1.0}};
  return frame;
}

TEST(PropagationDelay, DelayWindowsOfAFit) {
  const GraphTemporalFrame frame = pair_frame();
  // Each call starts from a new model and also checks that a refused fit leaves it unfitted, so no
  // half-written state can be used for a forecast.
  const auto fit_error = [&](std::vector<std::uint64_t> prior) {
    DelayAwareGraphTransformer model = *propagation_delay_new(config(std::move(prior)));
    const auto fit = propagation_delay_fit(model, frame);
    EXPECT_FALSE(model.is_fitted());
    return display_of(fit);
  };
  // The frame has 5 rows, and 4 + horizon 1 = 5 does not exceed that, so the longest delay that
  // can be fitted here is 3.
  EXPECT_EQ(fit_error({4, 1}), kPrefix + "target length must exceed maximum edge delay plus horizon");
  EXPECT_EQ(fit_error({1}), kPrefix + "edge_delay_prior must match edge count");
  // Huge delays must not slip through by integer wrap: the 64-bit maximum plus horizon 1 would
  // wrap to 0 and look shorter than 5 rows, and 2^63 is the first value that a signed 64-bit
  // integer cannot hold.
  EXPECT_EQ(fit_error({std::uint64_t{1} << 63, 1}), kPrefix + "target length must exceed maximum edge delay plus horizon");
  EXPECT_EQ(fit_error({std::numeric_limits<std::uint64_t>::max(), 1}),
            kPrefix + "target length must exceed maximum edge delay plus horizon");
  // A largest delay of 3 uses t = 2 and t = 3 (targets at rows 3 and 4): the coefficients solve
  // exactly those four equations.
  const DelayAwareGraphTransformer three = fitted(frame, config({3, 1}));
  ASSERT_EQ(three.coefficients.size(), 3u);
  // These hold the normal equations, a as a 3 by 3 matrix in row-major order and b as the
  // right-hand side, for the columns intercept, own value and graph signal.
  std::vector<double> a(9, 0.0), b(3, 0.0);
  // The first usable t is 2, since delay 3 then reads row 2 + 1 - 3 = 0; the last is 3, since its
  // target is row 4. The result is compared exactly, so adding the terms in another order could
  // change the last bits and fail the test.
  for (std::size_t t : {2u, 3u}) {
    const auto m = *delayed_graph_signal(three.history, three.edges, three.edge_weights,
                                         std::vector<std::uint64_t>{3, 1}, t, kCpu);
    for (std::size_t i = 0; i < 2; ++i) {
      const double x[3] = {1.0, three.history[t][i], m[i]};
      for (std::size_t k = 0; k < 3; ++k) {
        b[k] += x[k] * three.history[t + 1][i];
        for (std::size_t j = 0; j < 3; ++j) a[k * 3 + j] += x[k] * x[j];
      }
    }
  }
  // The default ridge of 1e-6 goes on diagonal entries 4 and 8 only. Entry 0 belongs to the
  // intercept, which is not penalised.
  a[4] += 1e-6;
  a[8] += 1e-6;
  EXPECT_EQ(three.coefficients, gauss_jordan_solve(a, b));
  EXPECT_EQ(three.edges, (std::vector<DelayEdge>{{0, 1}, {1, 0}}));
  EXPECT_EQ(three.edge_weights, (std::vector<double>{1.0, 1.0}));
  // All five rows are kept, including the last, which served only as a target in the fit but is
  // the row a forecast starts from.
  EXPECT_EQ(three.history.size(), 5u);

  GraphTemporalFrame no_edges = frame;
  no_edges.adjacency = {{0, 0, 0}, {}, {}};
  DelayAwareGraphTransformer other = *propagation_delay_new(config());
  EXPECT_EQ(display_of(propagation_delay_fit(other, no_edges)),
            kPrefix + "delay-aware graph transformer requires at least one directed edge");
  // Settings read from a record are checked again by the fit.
  other.config.edge_delay_prior = {0, 1};
  EXPECT_EQ(display_of(propagation_delay_fit(other, frame)), kPrefix + "edge_delay_prior values must be positive");
}

TEST(PropagationDelay, Rounding) {
  // Scaled by 1e12 this is 300000000000.00004, which rounds to 3e11 and divides back to the double
  // nearest 0.3.
  EXPECT_EQ(round_to_twelve_decimals(0.30000000000000004), 0.3);
  // 2.5e-12 scales to 2.5, a tie. Ties go away from zero, to 3 and -3; rounding half to even would
  // give 2 and -2.
  EXPECT_EQ(round_to_twelve_decimals(2.5e-12), 3e-12);
  EXPECT_EQ(round_to_twelve_decimals(-2.5e-12), -3e-12);
  // Scaling 1e300 by 1e12 would overflow to infinity, so a value this large has to come back
  // unchanged.
  EXPECT_EQ(round_to_twelve_decimals(1e300), 1e300);
  EXPECT_EQ(round_to_twelve_decimals(INFINITY), INFINITY);
  EXPECT_TRUE(std::isnan(round_to_twelve_decimals(NAN)));
}

TEST(PropagationDelay, PredictScoreAndSensitivity) {
  const GraphTemporalFrame frame = ring_frame(5, 40, 1);
  const DelayAwareGraphTransformer model = fitted(frame);
  // The model was fitted for horizon 1, so steps two and three come from feeding earlier steps
  // back in.
  const auto predicted = propagation_delay_predict(model, 3);
  ASSERT_TRUE(predicted) << display_of(predicted);
  ASSERT_EQ(predicted->size(), 3u);
  // Step one by hand: c0 + c1 z + c2 m in standardised units, restored and rounded.
  const auto m = *delayed_graph_signal(model.history, model.edges, model.edge_weights,
                                       std::vector<std::uint64_t>(10, 1), 39, kCpu);
  const auto& c = model.coefficients;
  for (std::size_t i = 0; i < 5; ++i) {
    const double z = c[0] + c[1] * model.history[39][i] + c[2] * m[i];
    EXPECT_EQ((*predicted)[0][i], std::round((z * model.target_scale + model.target_mean) * 1e12) / 1e12);
  }
  // The score makes its own forecast for the rows it is given, so scoring the model against its
  // own three steps gives exactly 0.
  EXPECT_EQ(*propagation_delay_score(model, *predicted), 0.0);
  EXPECT_EQ(display_of(propagation_delay_score(model, {{1.0}})), kPrefix + "prediction and actual row widths must match");
  // The summary pairs the graph signal coefficient with a count of edges per delay: the ring of 5
  // nodes has 10 edges, all at delay 1.
  EXPECT_EQ(edge_delay_sensitivity(model), (EdgeDelaySensitivity{c[2], {{1, 10}}}));
  EXPECT_EQ(write_json(edge_delay_sensitivity(fitted(pair_frame(), config({3, 1})))).substr(0, 27),
            R"({"graph_signal_coefficient")");

  const DelayAwareGraphTransformer unfitted = *propagation_delay_new(config());
  // The arguments are checked before the fitted state, so a horizon of 0 or an empty actual gives
  // its own message even on an unfitted model. Summarising an unfitted model is no error and
  // yields a zero coefficient and no counts.
  EXPECT_EQ(display_of(propagation_delay_predict(unfitted, 0)), kPrefix + "prediction horizon must be positive");
  EXPECT_EQ(display_of(propagation_delay_predict(unfitted, 1)), "model must be fit before prediction");
  EXPECT_EQ(display_of(propagation_delay_score(unfitted, {})), kPrefix + "actual must contain at least one row");
  EXPECT_EQ(write_json(edge_delay_sensitivity(unfitted)), R"({"graph_signal_coefficient":0.0,"delay_counts":[]})");

  // Comparing the written records covers all fitted fields at once: the thread count must not
  // change a single digit.
  const auto one = on_threads(1, [&] { return fitted(frame); });
  const auto eight = on_threads(8, [&] { return fitted(frame); });
  EXPECT_EQ(*propagation_delay_to_json(one), *propagation_delay_to_json(eight));
}

TEST(PropagationDelay, ReadPriorsAreCheckedWhenRead) {
  const DelayAwareGraphTransformer model = fitted(pair_frame(), config({3, 1}));
  // The history has 5 rows, so at its last row, t = 4, a delay of 5 still reads row 4 + 1 - 5 = 0,
  // while 6 would read row -1. This limit is wider than the one for a fit, which also needs target
  // rows.
  const std::vector<std::pair<std::vector<std::uint64_t>, std::string>> cases = {
      {{3}, kPrefix + "edge_delay_prior must match edge count"},
      {{0, 1}, kPrefix + "edge_delay_prior values must be positive"},
      {{6, 1}, kPrefix + "edge_delay_prior values must not exceed the history length"},
      {{5, 1}, "<no error>"},
  };
  for (const auto& [prior, error] : cases) {
    DelayAwareGraphTransformer changed = model;
    changed.config.edge_delay_prior = prior;
    // Writing accepts these priors; the refusal comes from the reader, and the forecast below must
    // give the same answer for the model in memory.
    const auto read = propagation_delay_from_json(*propagation_delay_to_json(changed));
    EXPECT_EQ(read ? "<no error>" : read.error().display(), error);
    const auto forecast = propagation_delay_predict(changed, 2);
    EXPECT_EQ(forecast ? "<no error>" : forecast.error().display(), error);
  }
  DelayAwareGraphTransformer mismatched = model;
  mismatched.config.edge_delay_prior = {3};
  // The summary returns no error for a prior that does not match the edges: it leaves the counts
  // empty and still reports the fitted coefficient.
  EXPECT_EQ(edge_delay_sensitivity(mismatched).delay_counts.size(), 0u);
  EXPECT_EQ(edge_delay_sensitivity(mismatched).graph_signal_coefficient, model.coefficients[2]);
}

TEST(PropagationDelay, RecordRoundTripAndRefusals) {
  const DelayAwareGraphTransformer model = fitted(ring_frame(3, 20, 1));
  const std::string text = *propagation_delay_to_json(model);
  const auto read = propagation_delay_from_json(text);
  ASSERT_TRUE(read) << display_of(read);
  EXPECT_EQ(*propagation_delay_to_json(*read), text);
  EXPECT_EQ(*propagation_delay_predict(*read, 4), *propagation_delay_predict(model, 4));
  EXPECT_EQ(*propagation_delay_from_json(*propagation_delay_to_json(model, JsonStyle::Pretty)), *read);
  const DelayAwareGraphTransformer unfitted = *propagation_delay_new(config());
  // The availability flag depends on the machine running the test, so it is written from kCpu
  // instead of being spelled out.
  EXPECT_EQ(*propagation_delay_to_json(unfitted),
            R"({"config":{"horizon":1,"edge_delay_prior":[],"ridge":1e-6,"backend":{"requested":"cpu","selected":"cpu","available":)" +
                write_json(kCpu.available) +
                R"(}},"node_ids":[],"frequency":"","edges":[],"edge_weights":[],"coefficients":[],"history":[],"target_mean":0.0,"target_scale":1.0})");

  struct Case {
    const char* why;
    std::function<void(DelayAwareGraphTransformer&)> change;
    std::string error;
  };
  // Each case breaks one field of a valid model, so the expected message can come from that check
  // alone. Node 3 is the first index outside a ring of 3.
  const std::vector<Case> cases = {
      {"no nodes", [](auto& m) { m.node_ids.clear(); }, kPrefix + "fitted record must name at least one node"},
      {"two coefficients", [](auto& m) { m.coefficients.pop_back(); }, kPrefix + "fitted record `coefficients` must hold three values"},
      {"fewer weights", [](auto& m) { m.edge_weights.pop_back(); }, kPrefix + "fitted record `edge_weights` must hold a weight for every edge"},
      {"edge outside", [](auto& m) { m.edges[2].second = 3; }, kPrefix + "fitted record `edges` must name nodes of the history (`node_ids`)"},
      {"narrow history", [](auto& m) { m.history[5].pop_back(); },
       kPrefix + "fitted record `history` must hold rows of one value per `node_ids` entry"},
  };
  for (const auto& c : cases) {
    DelayAwareGraphTransformer changed = model;
    c.change(changed);
    EXPECT_EQ(display_of(propagation_delay_from_json(*propagation_delay_to_json(changed))), c.error) << c.why;
    EXPECT_EQ(display_of(propagation_delay_predict(changed, 1)), c.error) << c.why;
  }
  // Settings the constructor refuses are refused in a loaded record too: no fit writes them.
  DelayAwareGraphTransformer lax = model;
  lax.config.ridge = -1.0;
  EXPECT_EQ(display_of(propagation_delay_from_json(*propagation_delay_to_json(lax))),
            kPrefix + "ridge must be finite and non-negative");
  // The ridge is still -1.0 here, so this also shows that a loaded record is checked for horizon
  // first, as in the constructor.
  lax.config.horizon = 0;
  EXPECT_EQ(display_of(propagation_delay_from_json(*propagation_delay_to_json(lax))), kPrefix + "horizon must be positive");
  // Here the writer itself must fail, since JSON has no form for infinity; the cases above could
  // all be written and were refused on reading.
  DelayAwareGraphTransformer infinite = model;
  infinite.coefficients[1] = INFINITY;
  EXPECT_EQ(display_of(propagation_delay_to_json(infinite)),
            "serialization error: DelayAwareGraphTransformer field `coefficients` holds a non-finite number, which "
            "its JSON form cannot carry");
}

}  // namespace
}  // namespace velquarion
