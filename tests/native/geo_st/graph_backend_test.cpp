// Backend resolution of the graph models, the workload thresholds of the dense layer and of a
// prediction step, the ridge solver, standardisation and the fixed-seed uniform draws.
#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "geo_st/graph_backend.h"
#include "support.h"

namespace velquarion {
namespace {

using testing::display_of;

// Passed to the resolver wherever a test needs a real list of operations. With this list metal is
// accepted, so failures for other names come from the name itself.
constexpr std::array kWaveNetOperations{AcceleratorOperation::Affine, AcceleratorOperation::CsrDiffusion};

// Dereferences the result without checking it, so only names that must resolve belong here.
// Failing names are tested through display_of instead.
ComputeBackendSelection selection_named(std::string_view name) {
  return *select_compute_backend_by_name(name);
}

// Without a request the graph models resolve to cpu, whereas the general selection without a name
// is auto, as the next test shows. Names match in any letter case and are stored in lower case.
// The expected results assume a build whose backends are cpu and metal.
TEST(GraphBackend, ResolutionOfRequests) {
  struct Case {
    std::optional<std::string_view> requested;
    std::string requested_name;
    std::string selected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "cpu", "cpu"}, {"cpu", "cpu", "cpu"}, {"CPU", "cpu", "cpu"},
      {"Cpu", "cpu", "cpu"},        {"AUTO", "auto", "metal"}, {"metal", "metal", "metal"},
  };
  for (const auto& c : cases) {
    const auto selection = resolve_graph_backend(c.requested, kWaveNetOperations);
    ASSERT_TRUE(selection) << display_of(selection);
    EXPECT_EQ(selection->requested, c.requested_name) << c.requested_name;
    EXPECT_EQ(selection->selected, c.selected) << c.requested_name;
    EXPECT_EQ(selection->available.front(), "cpu");
  }
  // The CPU request never consults the operations, even an empty list.
  EXPECT_TRUE(resolve_graph_backend("cPu", {}));
  // A known backend that this build lacks and an unknown name give different texts. Only the start
  // of the first is compared, so whatever follows the list of backends is left open.
  const auto missing = resolve_graph_backend("cuda", kWaveNetOperations);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), GeoStError::Kind::InvalidBackend);
  EXPECT_TRUE(missing.error().display().starts_with(
      "invalid compute backend: requested compute backend \"cuda\" is not available in this build; available backends: "
      "cpu, metal"))
      << missing.error().display();
  EXPECT_EQ(display_of(resolve_graph_backend("gpu", kWaveNetOperations)),
            "invalid compute backend: unknown compute backend \"gpu\"; expected auto, cpu, cuda, directml, rocm (or hip), "
            "metal, or webgpu");
}

// A missing name means auto, but an empty string is an unknown name and fails. Callers must not
// turn one into the other.
TEST(GraphBackend, DefaultSelectionIsAuto) {
  const ComputeBackendSelection fallback = default_compute_backend();
  EXPECT_EQ(fallback.requested, "auto");
  EXPECT_EQ(fallback.selected, "metal");
  EXPECT_EQ(fallback.available.at(1), "metal");
  EXPECT_EQ(*select_compute_backend_by_name(std::nullopt), fallback);
  EXPECT_FALSE(fallback.is_cpu());
  EXPECT_EQ(display_of(select_compute_backend_by_name("")),
            "invalid compute backend: unknown compute backend \"\"; expected auto, cpu, cuda, directml, rocm (or hip), "
            "metal, or webgpu");
}

TEST(GraphBackend, PredictionStepsBelowTheThresholdRunOnTheCpu) {
  const ComputeBackendSelection metal = selection_named("metal");
  const ComputeBackendSelection cpu = selection_named("cpu");
  // Twice this value is 2^65 - 2, which does not fit in 64 bits. The step must still count as
  // large and stay on metal.
  constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    ComputeBackendSelection selection;
    std::uint64_t rows, width;
    std::string selected;
  };
  // The threshold is on rows times width: 128 x 128 = 16384 keeps metal, while 127 x 129 = 16383
  // falls back to cpu. A selection of cpu is never raised to an accelerator, even at 1000 x 1000.
  const std::vector<Case> cases = {
      {metal, 128, 128, "metal"}, {metal, 127, 129, "cpu"}, {cpu, 1000, 1000, "cpu"},
      {metal, kHuge, 2, "metal"}, {metal, 0, 7, "cpu"},
  };
  for (const auto& c : cases) {
    const auto chosen = predict_workload_backend(c.selection, c.rows, c.width);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->selected, c.selected) << c.rows << " x " << c.width;
  }
}

// True when a trip through float leaves the value unchanged: 0.5 passes and 0.1 does not. NaN
// gives false because it never equals itself.
bool single_precision(double v) { return static_cast<double>(static_cast<float>(v)) == v; }

// Four rows of 64 inputs and 64 outputs make 4 x 64 x 64 = 16384 products, enough for the
// accelerator. With 63 outputs there are 16128, and the layer stays on the CPU.
TEST(GraphBackend, DenseLayersFromTheThresholdGoToTheAccelerator) {
  const ComputeBackendSelection metal = selection_named("metal");
  // Builds the same inputs for any output count, so two calls differ only in the selection. A null
  // selection gives the CPU reference.
  const auto layer = [&](std::size_t outputs, const ComputeBackendSelection* selection) {
    GeoStRows rows(4, std::vector<double>(64));
    for (std::size_t r = 0; r < 4; ++r)
      for (std::size_t k = 0; k < 64; ++k) rows[r][k] = 0.1 * static_cast<double>(r + 1) + 1e-3 * static_cast<double>(k);
    std::vector<double> weights(64 * outputs);
    // Most of these fractions, such as 1/3, have no exact binary form, so single and double
    // precision sums drift apart and the two paths can be told apart.
    for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = 1.0 / (3.0 + static_cast<double>(i % 11));
    const std::vector<double> biases(outputs, 0.1);
    return *graph_dense_layer_rows(rows, weights, biases, 64, outputs, selection);
  };
  const GeoStRows accelerated = layer(64, &metal);
  const GeoStRows reference = layer(64, nullptr);
  ASSERT_EQ(accelerated.size(), 4u);
  // Single values may agree by chance, so one difference anywhere is enough. Without this check a
  // layer that ran on the CPU could pass the tolerance.
  bool differs = false;
  for (std::size_t r = 0; r < 4; ++r) {
    for (std::size_t o = 0; o < 64; ++o) {
      EXPECT_TRUE(single_precision(accelerated[r][o]));
      EXPECT_NEAR(accelerated[r][o], reference[r][o], 1e-4);
      differs = differs || accelerated[r][o] != reference[r][o];
    }
  }
  EXPECT_TRUE(differs);
  // One output fewer stays on the CPU: the 64-bit sums themselves.
  EXPECT_EQ(layer(63, &metal), layer(63, nullptr));
  // The CPU path reads min(inputs, row length) inputs and starts from the bias.
  const auto short_row = graph_dense_layer_rows({{2.0}}, std::vector<double>{1.0, 10.0, 100.0, 1000.0},
                                                std::vector<double>{0.5, -0.5}, 2, 2, nullptr);
  // The row holds one of two inputs, so the weights 100 and 1000 of the second are not used: 0.5 +
  // 2 x 1 = 2.5 and -0.5 + 2 x 10 = 19.5. This also pins the layout, with all the outputs of one
  // input stored together.
  EXPECT_EQ(*short_row, (GeoStRows{{2.5, 19.5}}));
}

TEST(GraphBackend, GaussJordanSolve) {
  // The first pivot is zero, so the solver has to swap rows to reach 3 and 2.
  EXPECT_EQ(gauss_jordan_solve({0.0, 1.0, 1.0, 0.0}, {2.0, 3.0}), (std::vector<double>{3.0, 2.0}));
  // With no usable pivot the right-hand side comes back unchanged. A singular system therefore
  // gives numbers and no error.
  EXPECT_EQ(gauss_jordan_solve({0.0, 0.0, 0.0, 0.0}, {2.0, 3.0}), (std::vector<double>{2.0, 3.0}));
  // A pivot of exactly 1e-12 is not small; one just below it is skipped.
  EXPECT_EQ(gauss_jordan_solve({1e-12}, {1e-12}), std::vector<double>{1.0});
  EXPECT_EQ(gauss_jordan_solve({0.99e-12}, {5.0}), std::vector<double>{5.0});
  // The determinant is 4 x 3 - 1 x 1 = 11, which gives 1/11 and 7/11. The small tolerance allows
  // for rounding in the elimination.
  const std::vector<double> x = gauss_jordan_solve({4.0, 1.0, 1.0, 3.0}, {1.0, 2.0});
  EXPECT_NEAR(x[0], 1.0 / 11.0, 1e-15);
  EXPECT_NEAR(x[1], 7.0 / 11.0, 1e-15);
}

TEST(GraphBackend, StandardisationAndUniformDraws) {
  // Each value becomes (value - 3) / 2, so 1 gives -1 and 5 gives 1. Rows may differ in length,
  // and an empty row stays empty in its place.
  EXPECT_EQ(standardize_rows({{1.0, 3.0}, {}, {5.0}}, 3.0, 2.0).value(), (GeoStRows{{-1.0, 0.0}, {}, {1.0}}));
  std::uint64_t state = 0;
  const GeoStRows draws = random_uniform_matrix(1, 2, state, 1.0);
  // Exact equality is intended: these draws pin the generator for state 0, so any change to its
  // arithmetic shows here.
  EXPECT_EQ(draws[0][0], -0.8435826902434123);
  EXPECT_EQ(draws[0][1], -0.7966024794064139);
  // The state moves on: the next draw continues the stream, row after row.
  std::uint64_t again = 0;
  // The scale only multiplies the draw. Doubling is exact in binary, so the first row must be
  // exactly twice the earlier draws.
  const GeoStRows longer = random_uniform_matrix(2, 2, again, 2.0);
  EXPECT_EQ(longer[0][0], 2.0 * draws[0][0]);
  EXPECT_EQ(longer[0][1], 2.0 * draws[0][1]);
  // This call also advances state. After it both streams have made four draws, which the
  // comparison of states below relies on.
  EXPECT_EQ(random_uniform_matrix(1, 2, state, 2.0)[0], longer[1]);
  EXPECT_EQ(state, again);
}

}  // namespace
}  // namespace velquarion
