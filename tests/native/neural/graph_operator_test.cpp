// The graph neural operator: every check in its order, the output terms on small graphs, the text,
// the CSR diffusion on the software device against the CPU form around the work threshold, and
// the synthetic benchmark.
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "deep_support.h"
#include "json/json.h"
#include "neural/operator/graph_operator.h"

namespace velquarion::testing {
namespace {

// Feeds small hand-made graphs through configuration and diffusion and compares each output with
// the same formula written out in the test. `run` joins the two fallible steps, so one table can
// check which of several broken inputs is reported first. The numeric tests mostly use exact
// equality, which ties them to the operator's order of floating-point operations; only the device
// comparison allows a tolerance. The device test watches a buffer counter to tell where the work
// ran, since the metadata does not say.
const double kNan = std::numeric_limits<double>::quiet_NaN();

// Valid as it stands, so a case fails only through what it changes. The field has one row per time
// step and one column per node (2 × 3), the coordinates one row per node, and both edges point
// into node 1. Without `exogenous` rows that term is absent.
struct Inputs {
  FieldMatrix field{{1.0, 2.0, 3.0}, {2.0, 2.5, 5.0}};
  FieldMatrix coordinates{{0.0, 0.0}, {0.25, 0.5}, {0.5, 1.0}};
  std::vector<OperatorEdge> edges{{0, 1, 1.0}, {2, 1, -0.5}};
  FieldMatrix exogenous;
  double smoothing = 0.5;
  double scale = 0.1;
  std::optional<std::string_view> backend;
};

// A bad smoothing, scale or backend returns from the first step, so it is reported ahead of
// anything wrong with the field, coordinates or edges.
NeuralResult<GraphOperatorOutput> run(const Inputs& in) {
  auto config = VQ_TRY(graph_operator_config(in.backend, in.smoothing, in.scale));
  return graph_operator_diffuse(config, in.field, in.coordinates, in.edges, in.exogenous);
}

TEST(GraphOperator, ChecksInOrder) {
  // Builds a fresh `Inputs` for each case, so an edit cannot leak into the next one.
  const auto with = [](auto change) {
    Inputs in;
    change(in);
    return in;
  };
  // Several entries break two things at once, and the expected message names the check that runs
  // first. Smoothing 1.5 with a NaN scale reports the smoothing; an edge {0, 3, NaN} on three
  // nodes reports the endpoint before the weight.
  const std::vector<std::pair<Inputs, std::string>> cases{
      {with([](Inputs& i) { i.smoothing = 1.5; i.scale = kNan; }), "smoothing must be finite and between 0 and 1"},
      {with([](Inputs& i) { i.smoothing = kNan; }), "smoothing must be finite and between 0 and 1"},
      {with([](Inputs& i) { i.scale = kNan; i.backend = "nope"; }), "coordinate_scale must be finite"},
      {with([](Inputs& i) { i.backend = "nope"; i.field = {}; }),
       "unknown compute backend \"nope\"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"},
      {with([](Inputs& i) { i.field = {}; i.coordinates = {}; }), "field_values must contain at least one row"},
      {with([](Inputs& i) { i.field = {{}}; }), "field_values must contain at least one column"},
      {with([](Inputs& i) { i.field = {{1.0, 2.0, 3.0}, {1.0, kNan}}; }), "field_values must have a fixed width"},
      {with([](Inputs& i) { i.field[1][2] = kNan; i.coordinates.pop_back(); }),
       "field_values must contain only finite values"},
      {with([](Inputs& i) { i.coordinates.pop_back(); i.edges = {{9, 0, kNan}}; }),
       "coordinates row count must match field node width"},
      {with([](Inputs& i) { i.coordinates[1] = {0.25}; }), "coordinates must be finite with at least two columns"},
      {with([](Inputs& i) { i.coordinates[2] = {0.5, 1.0, kNan}; }),
       "coordinates must be finite with at least two columns"},
      {with([](Inputs& i) { i.edges = {{0, 1, kNan}, {0, 3, 1.0}}; }), "edge weights must be finite"},
      {with([](Inputs& i) { i.edges = {{0, 3, kNan}}; }), "edge source and target must reference field nodes"},
      {with([](Inputs& i) { i.exogenous = {{1.0, 1.0, 1.0}, {kNan, 1.0, 1.0}}; }),
       "exogenous_fields must contain only finite values"},
      {with([](Inputs& i) { i.exogenous = {{1.0, 1.0}}; }), "exogenous_fields node width must match field_values"},
  };
  for (const auto& [in, message] : cases) EXPECT_EQ(error_of(run(in)), "invalid argument: " + message);
  // Called directly, the row diffusion checks endpoints itself: with one node the only valid id is
  // 0, so target 1 is refused.
  EXPECT_EQ(error_of(diffuse_field_row(std::vector<double>{1.0}, std::vector<OperatorEdge>{{0, 1, 1.0}}, 1)),
            "invalid argument: edge source and target must reference field nodes");
}

TEST(GraphOperator, CombinesTrendDiffusionCoordinatesAndExogenousTerms) {
  Inputs in;
  in.coordinates[2] = {0.5, 1.0, 7.0};  // a third coordinate is ignored
  in.exogenous = {{2.0, 2.0, 2.0}};     // fewer rows than the field: only row 0 gains the term
  in.scale = -0.1;                      // any finite sign
  const GraphOperatorOutput out = *run(in);
  // Node 1 gains 1.0 × x0 and −0.5 × x2 and both absolute weights in its degree.
  const std::vector<double> d1 = *diffuse_field_row(in.field[1], in.edges, 3);
  // With row 1 = {2.0, 2.5, 5.0} this is (2.5 + 2.0 − 2.5) / 2.5 = 0.8. The leading 1.0 in the
  // divisor is the node's own share, so a node without incoming edges never divides by zero.
  EXPECT_EQ(d1[1], (2.5 + 1.0 * 2.0 + -0.5 * 5.0) / (1.0 + 1.0 + 0.5));
  // Node 0 is only ever a source here; edges are not mirrored, so it keeps its value.
  EXPECT_EQ(d1[0], 2.0);
  for (std::size_t t = 0; t < 2; ++t) {
    const std::vector<double> d = *diffuse_field_row(in.field[t], in.edges, 3);
    // The first row stands in for its own predecessor, which makes its trend step zero.
    const std::vector<double>& previous = in.field[t == 0 ? 0 : t - 1];
    for (std::size_t v = 0; v < 3; ++v) {
      const double x = in.field[t][v];
      const double c0 = in.coordinates[v][0], c1 = in.coordinates[v][1];
      // For node 1 at (0.25, 0.5) the sine is 1 and the cosine −1, giving (1 − 0.25) × −0.1 =
      // −0.075.
      const double g = (std::sin(2.0 * std::numbers::pi * c0) + 0.25 * std::cos(2.0 * std::numbers::pi * c1)) * -0.1;
      const double e = t == 0 ? 0.05 * 2.0 : 0.0;
      // The grouping matters because floating-point addition is not associative and the comparison
      // is exact. For t = 1, v = 0: trend 2 + (2 − 1) = 3, diffusion 2, blend 2.5, coordinate term
      // −0.025, so the result is 2.475 and the residual 0.475.
      const double future = e + (((x + (x - previous[v])) * 0.5 + d[v] * 0.5) + g);
      EXPECT_EQ(out.future_field[t][v], future);
      EXPECT_EQ(out.residual_field[t][v], future - x);
      // The added 1e-9 keeps the uncertainty above zero even where prediction and diffusion
      // coincide.
      EXPECT_EQ(out.uncertainty_field[t][v], std::abs(future - d[v]) + 1e-9);
    }
  }

  // Smoothing 0 keeps the diffusion out; smoothing 1 the trend. One row is its own previous row.
  Inputs single;
  single.field = {{1.0, 2.0, 3.0}};
  // A zero scale removes the coordinate term, leaving the blend alone to be compared.
  single.scale = 0.0;
  single.smoothing = 0.0;
  EXPECT_EQ(run(single)->future_field[0], single.field[0]);
  single.smoothing = 1.0;
  EXPECT_EQ(run(single)->future_field[0], *diffuse_field_row(single.field[0], single.edges, 3));
}

TEST(GraphOperator, WritesCompactTextWithItsMetadata) {
  Inputs in;
  in.field = {{1.0, 2.0, 3.0}};
  in.edges = {};
  in.scale = 0.0;
  // No edges, no scale and a single row make the prediction equal the input, so the residuals are
  // zero and the uncertainty is its bare 1e-9 floor. The backend is left empty, and the metadata
  // records that as `cpu`.
  const std::string text = *graph_neural_operator_predict(in.field, in.coordinates, in.edges, 0.5, 0.0, {}, {});
  EXPECT_EQ(text,
            R"({"future_field":[[1.0,2.0,3.0]],"residual_field":[[0.0,0.0,0.0]],)"
            R"("uncertainty_field":[[1e-9,1e-9,1e-9]],"metadata":{"architecture":"spatiotemporal_operator",)"
            R"("backend_requested":"cpu","backend_selected":"cpu","capability_tier":"advanced_experimental",)"
            R"("model_class":"GraphNeuralOperator","outputs":"future_field,residual_field,uncertainty_field"}})");
}

TEST(GraphOperator, SoftwareDeviceDiffusesFromTheThresholdWithinSinglePrecision) {
  // A ring of 64 nodes with 256 edges: 63 rows stay on the CPU (16128), 64 rows reach 16384.
  constexpr std::size_t kNodes = 64;
  std::vector<OperatorEdge> edges;
  // Edges i and i + 64 join the same two nodes, so each pair occurs four times with weights that
  // vary: i = 0 gives 0.25 and i = 64 gives 0.29. Repeated edges must therefore add up on both
  // paths.
  for (std::uint64_t i = 0; i < 256; ++i) edges.push_back({i % kNodes, (i * 7 + 1) % kNodes, 0.25 + 0.01 * (i % 5)});
  FieldMatrix coordinates(kNodes);
  for (std::size_t v = 0; v < kNodes; ++v) coordinates[v] = {0.01 * v, 0.02 * v};
  for (const auto& [rows, on_device] : {std::pair{std::size_t{63}, false}, std::pair{std::size_t{64}, true}}) {
    FieldMatrix field(rows, std::vector<double>(kNodes));
    for (std::size_t t = 0; t < rows; ++t) {
      for (std::size_t v = 0; v < kNodes; ++v) field[t][v] = std::sin(0.3 * t + 0.7 * v);
    }
    const auto host = *graph_operator_diffuse(*graph_operator_config("cpu", 0.4, 0.1), field, coordinates, edges, {});
    // Read after the CPU run and just before the other one, so growth can come only from the
    // second call.
    const std::uint64_t before = device_buffers();
    const auto device =
        *graph_operator_diffuse(*graph_operator_config("metal", 0.4, 0.1), field, coordinates, edges, {});
    EXPECT_EQ(device_buffers() > before, on_device) << rows;
    // Holds for 63 rows too: the metadata names the configured backend, even when the work stayed
    // on the CPU.
    EXPECT_EQ(device.metadata.at("backend_selected"), "metal");
    for (std::size_t t = 0; t < rows; ++t) {
      for (std::size_t v = 0; v < kNodes; ++v) EXPECT_NEAR(device.future_field[t][v], host.future_field[t][v], 1e-5);
    }
    // Below the threshold both calls take the same CPU path, so the results must match bit for bit
    // rather than within a tolerance.
    if (!on_device) { EXPECT_EQ(device.future_field, host.future_field); }
  }
}

TEST(GraphOperator, SyntheticBenchmarkIsFixedAndBeatsThePointwiseBaseline) {
  const std::string text = *neural_operator_synthetic_benchmark();
  EXPECT_EQ(*neural_operator_synthetic_benchmark(), text);
  const JsonValue report = *read_json<JsonValue>(text);
  EXPECT_GT(report.find("improvement")->as_f64(), 0.0);
  // Exact equality after a trip through text also requires each number to be written with enough
  // digits to read back as the same double.
  EXPECT_EQ(report.find("improvement")->as_f64(),
            report.find("pointwise_mlp_rmse")->as_f64() - report.find("operator_rmse")->as_f64());
  EXPECT_NE(text.find(R"("metadata":{"baseline":"pointwise_mlp_proxy","benchmark":"smooth_field_transfer",)"
                      R"("capability_tier":"advanced_experimental"}})"),
            std::string::npos);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind(R"({"operator_rmse":)", 0), 0u);
}

}  // namespace
}  // namespace velquarion::testing
