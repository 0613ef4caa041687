// The diffusion scenarios: the worked example, the shock hash, the diffusion rules, the checks in
// order, the size bound, thread counts and the backend recorded for each step.
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "json/json.h"
#include "prob/diffusion.h"
#include "support.h"

namespace velquarion::testing {
namespace {

using namespace velquarion::prob;
using Rows = std::vector<std::vector<double>>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Both the generator's result and the parsed text are dereferenced unchecked, so refused inputs go
// through diffusion_scenario_generate directly.
JsonValue generate(const Rows& forecast, const std::vector<DiffusionEdge>& edges, std::uint64_t s, std::uint64_t d,
                   double scale, std::optional<std::string> backend = std::nullopt) {
  return *parse_json(*diffusion_scenario_generate(forecast, edges, s, d, scale, backend));
}

// Each index goes one array deeper, and the path must end at a number. For the scenarios the order
// is scenario, horizon, node, so {1, 0, 1} is node 1 of the second scenario.
double at(const JsonValue& v, std::initializer_list<std::size_t> path) {
  const JsonValue* node = &v;
  for (std::size_t i : path) node = &node->as_array()[i];
  return node->as_f64();
}

TEST(Diffusion, WorkedExampleWithoutEdges) {
  const Rows forecast{{10.0, 20.0}};
  const std::string text = *diffusion_scenario_generate(forecast, {}, 2, 1, 1.0, std::nullopt);
  const JsonValue v = *parse_json(text);
  const JsonValue& scenarios = *v.find("scenarios");
  EXPECT_NEAR(at(scenarios, {0, 0, 0}), 10.491, 1e-12);
  EXPECT_NEAR(at(scenarios, {0, 0, 1}), 20.96, 1e-12);
  EXPECT_NEAR(at(scenarios, {1, 0, 0}), 9.54, 1e-12);
  EXPECT_NEAR(at(scenarios, {1, 0, 1}), 20.009, 1e-12);
  // The mean runs over the scenarios: (10.491 + 9.54) / 2 = 10.0155.
  EXPECT_NEAR(at(*v.find("scenario_mean"), {0, 0}), 10.0155, 1e-12);
  EXPECT_NEAR(at(*v.find("scenario_mean"), {0, 1}), 20.4845, 1e-12);
  // With no edges there are no neighbouring pairs to correlate, and the report gives 0 rather than
  // NaN.
  EXPECT_EQ(v.find("spatial_correlation")->as_f64(), 0.0);
  const auto metadata_at = text.find(R"("metadata":)");
  // The comparison runs to the end of the text, so it also pins metadata as the last member and
  // its keys in sorted order.
  EXPECT_EQ(text.substr(metadata_at),
            R"("metadata":{"architecture":"geo_temporal_diffusion_scenario","auto_geo_enabled":"false",)"
            R"("backend_requested":"cpu","backend_selected":"cpu","capability_tier":"experimental",)"
            R"("diffusion_steps":"1","primary_benchmark_evidence":"false","scenario_count":"2",)"
            R"("scenario_mean_backend":"cpu","scenario_variance_backend":"cpu","shock_scale":"1",)"
            R"("spatial_correlation_backend":"cpu"}})");
  EXPECT_EQ(text.find(R"({"scenarios":)"), 0u);
  EXPECT_LT(text.find(R"("point_forecast_comparison":{"mean_absolute_delta":)"), metadata_at);
  const JsonValue tiny = generate(forecast, {}, 1, 1, 1e-7);
  // The scale is written out in full decimals, not as 1e-7.
  EXPECT_EQ(tiny.find("metadata")->find("shock_scale")->as_string(), "0.0000001");
  // One scenario is its own mean, so its variance is exactly 0.
  EXPECT_EQ(tiny.find("point_forecast_comparison")->find("mean_variance")->as_f64(), 0.0);
}

TEST(Diffusion, ShockHashAndDiffusionRules) {
  // A forecast of zero leaves nothing but the shocks in the scenarios, so they can be compared
  // directly.
  const Rows forecast{{0.0, 0.0, 0.0}};
  // The shock of node i with D steps is that of node i + 1 with D − 1 steps (no edges: shocks only).
  const JsonValue two = generate(forecast, {}, 3, 2, 1.0), one = generate(forecast, {}, 3, 1, 1.0);
  // Node 0 with two steps and node 1 with one step share the sum 2, and equal sums give equal
  // shocks for the same scenario.
  for (std::size_t s = 0; s < 3; ++s) EXPECT_EQ(at(*two.find("scenarios"), {s, 0, 0}), at(*one.find("scenarios"), {s, 0, 1}));
  // One edge 0 → 1 of weight 0.5: W_1 = 0.5 is divided by 1, so node 1 gains 0.25 × node 0.
  const JsonValue plain = generate(forecast, {}, 1, 1, 1.0);
  const JsonValue edged = generate(forecast, {{0, 1, 0.5}}, 1, 1, 1.0);
  const double x0 = at(*plain.find("scenarios"), {0, 0, 0}), x1 = at(*plain.find("scenarios"), {0, 0, 1});
  // The gain is half the edge weight times the source value. The divisor is 1 because the weights
  // into node 1 add up to less than that. Equality is exact, so the brackets follow the order of
  // operations that gives the same rounding.
  EXPECT_EQ(at(*edged.find("scenarios"), {0, 0, 1}), x1 + ((0.5 * 0.5) * x0) / 1.0);
  // A self loop and a repeated negative edge: W_2 = 4, each entry divided by it.
  const JsonValue loops = generate(forecast, {{2, 2, 2.0}, {0, 2, -1.0}, {0, 2, -1.0}}, 1, 1, 1.0);
  const double x2 = at(*plain.find("scenarios"), {0, 0, 2});
  // The divisor sums absolute weights, 2 + 1 + 1 = 4; with signs they would cancel to 0. Each term
  // reads values from before the step, so the self loop uses the original x2 and not the running
  // total, and the repeated edge counts twice.
  const double expected = ((x2 + ((2.0 * 0.5) * x2) / 4.0) + ((-1.0 * 0.5) * x0) / 4.0) + ((-1.0 * 0.5) * x0) / 4.0;
  EXPECT_EQ(at(*loops.find("scenarios"), {0, 0, 2}), expected);
}

TEST(Diffusion, ChecksInOrder) {
  // In nan_then_ragged the NaN sits in the row before the short one. Its message therefore shows
  // that rows are checked one after another, not first for width throughout and then for values.
  const Rows good{{1.0, 2.0}}, ragged{{1.0, 2.0}, {1.0}}, nan_then_ragged{{kNaN, 2.0}, {1.0}}, empty_row{{}};
  auto run = [](const Rows& f, std::vector<DiffusionEdge> e, std::uint64_t s, std::uint64_t d, double scale,
                std::optional<std::string> backend = std::nullopt) {
    return error_of(diffusion_scenario_generate(f, e, s, d, scale, backend));
  };
  // The first case is wrong in every argument, and the following ones put right one more setting
  // each, so the messages trace the order of the checks. The edge list is also read in turn: a NaN
  // weight on the first edge is reported ahead of the bad target on the second.
  const std::vector<std::pair<std::function<std::string()>, std::string>> cases = {
      {[&] { return run({}, {}, 0, 0, kNaN, "quantum"); },
       "unknown compute backend \"quantum\"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"},
      {[&] { return run({}, {}, 0, 0, kNaN); }, "scenario_count must be positive"},
      {[&] { return run({}, {}, 1, 0, kNaN); }, "diffusion_steps must be positive"},
      {[&] { return run({}, {}, 1, 1, 0.0); }, "shock_scale must be finite and positive"},
      {[&] { return run({}, {}, 1, 1, -0.0); }, "shock_scale must be finite and positive"},
      {[&] { return run({}, {}, 1, 1, kNaN); }, "shock_scale must be finite and positive"},
      {[&] { return run({}, {}, 1, 1, 1.0); }, "point_forecast must contain at least one horizon row"},
      {[&] { return run(empty_row, {}, 1, 1, 1.0); }, "point_forecast must contain at least one node column"},
      {[&] { return run(ragged, {}, 1, 1, 1.0); }, "point_forecast must have a fixed node width"},
      {[&] { return run(nan_then_ragged, {}, 1, 1, 1.0); }, "point_forecast must contain only finite values"},
      {[&] { return run(good, {{0, 2, 1.0}}, 1, 1, 1.0); }, "edge source and target must reference point_forecast columns"},
      {[&] { return run(good, {{0, 1, kNaN}, {0, 5, 1.0}}, 1, 1, 1.0); }, "edge weights must be finite"},
      {[&] { return run(good, {}, std::uint64_t{1} << 40, 1, 1.0); },
       "scenario_count times the horizons and nodes must be at most 268435456"},
      {[&] { return run(good, {}, std::numeric_limits<std::uint64_t>::max(), 1, 1.0); },
       "scenario_count times the horizons and nodes must be at most 268435456"},
  };
  for (const auto& [call, message] : cases) EXPECT_EQ(call(), message);
  // 5e-324 is the smallest positive double, so any scale above zero passes the check.
  EXPECT_TRUE(diffusion_scenario_generate(good, {}, 1, 1, 5e-324, std::nullopt).has_value());
}

struct Graph {
  Rows forecast;
  std::vector<DiffusionEdge> edges;
};

Graph ring(std::size_t horizons, std::size_t nodes) {
  Graph g;
  for (std::size_t h = 0; h < horizons; ++h) {
    std::vector<double> row(nodes);
    for (std::size_t n = 0; n < nodes; ++n) row[n] = std::sin(static_cast<double>(h + 3 * n)) * 5.0;
    g.forecast.push_back(row);
  }
  for (std::size_t n = 0; n < nodes; ++n) {
    // Each node feeds the next with weight 0.8 and is fed by the node two places on with −0.3,
    // wrapping round at the end. That makes two edges per node, or 80 for 40 nodes, with both
    // signs present.
    g.edges.push_back({n, (n + 1) % nodes, 0.8});
    g.edges.push_back({(n + 2) % nodes, n, -0.3});
  }
  return g;
}

TEST(Diffusion, SameTextOnOneAndEightThreads) {
  const Graph g = ring(6, 40);
  auto run = [&] { return *diffusion_scenario_generate(g.forecast, g.edges, 30, 2, 0.7, "cpu"); };
  // The full texts are compared, so each printed digit and the recorded metadata must not depend
  // on how the work was split.
  EXPECT_EQ(on_threads(1, run), on_threads(8, run));
}

TEST(Diffusion, SoftwareBackendStepsAreRecorded) {
  // E × S × H = 80 × 560 and S × H × N = 22400 leave the CPU; H × E = 640 keeps the correlation on it.
  const Graph g = ring(8, 40);
  // 70 scenarios over 8 horizons make the 560 used in the work sizes above, and 560 × 40 nodes
  // makes the 22400.
  const JsonValue cpu = generate(g.forecast, g.edges, 70, 2, 0.7, "cpu");
  const JsonValue metal = generate(g.forecast, g.edges, 70, 2, 0.7, "metal");
  const JsonValue& metadata = *metal.find("metadata");
  // This entry names the backend chosen for the call; the entries per step tell where each one
  // ran, and they can differ, as the correlation does here.
  EXPECT_EQ(metadata.find("backend_selected")->as_string(), "metal");
  EXPECT_EQ(metadata.find("scenario_mean_backend")->as_string(), "metal");
  EXPECT_EQ(metadata.find("scenario_variance_backend")->as_string(), "metal");
  EXPECT_EQ(metadata.find("spatial_correlation_backend")->as_string(), "cpu");
  for (std::size_t h = 0; h < 8; ++h) {
    for (std::size_t n = 0; n < 40; ++n) {
      // The device results are close to the CPU's but not identical, so means and variances are
      // compared within a tolerance.
      EXPECT_NEAR(at(*metal.find("scenario_mean"), {h, n}), at(*cpu.find("scenario_mean"), {h, n}), 1e-4);
      EXPECT_NEAR(at(*metal.find("scenario_variance"), {h, n}), at(*cpu.find("scenario_variance"), {h, n}), 1e-4);
    }
  }
  const Graph wide = ring(210, 40);  // H × E = 16800: the correlation leaves the CPU too
  // A single scenario is enough, because the correlation's work depends on horizons and edges, 210
  // × 80, and not on the scenario count.
  const JsonValue metal_wide = generate(wide.forecast, wide.edges, 1, 1, 0.7, "metal");
  const JsonValue cpu_wide = generate(wide.forecast, wide.edges, 1, 1, 0.7, "cpu");
  EXPECT_EQ(metal_wide.find("metadata")->find("spatial_correlation_backend")->as_string(), "metal");
  EXPECT_NEAR(metal_wide.find("spatial_correlation")->as_f64(), cpu_wide.find("spatial_correlation")->as_f64(), 1e-4);
}

}  // namespace
}  // namespace velquarion::testing
