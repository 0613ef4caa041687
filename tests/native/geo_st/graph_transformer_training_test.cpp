// One training step of the graph transformer and its optimiser: AdamW's first step, coupled decay,
// shard mode's skipped zeros and counters, the routers' balance term, the gradient transforms,
// the accelerator's whole step, and the refusal of a step whose loss is not finite.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "geo_st/graph_transformer/lsttn_shards.h"
#include "geo_st/graph_transformer/training_step.h"
#include "support.h"

namespace velquarion {
namespace {

using testing::display_of;
using Profile = GraphTransformerProfile;

const ComputeBackendSelection kCpu = *select_compute_backend_by_name("cpu");

// In compressed sparse row form, indptr 0, 2, 3, 3 gives node 0 its edges to 1 (0.6) and 2 (0.4),
// node 1 its edge to 0, and node 2 an empty row.
const CsrAdjacency kGraph{{0, 2, 3, 3}, {1, 2, 0}, {0.6, 0.4, 1.0}};
const std::vector<std::vector<double>> kRows = {{0.1, -0.4, 0.9}, {0.5, 0.2, -0.3}, {-0.7, 0.8, 0.4}};
const std::vector<std::vector<double>> kTargets = {{0.3, 0.1, -0.2}, {0.6, -0.5, 0.0}};

// Three nodes match the width of kRows and kTargets, and the third size, 2, matches the two target
// rows, so these change together. Tests compare one call's result with values copied from another,
// which relies on equal sizes giving equal initial parameters.
TrainableGraphTransformerState state_of(std::uint64_t nodes = 3, std::uint64_t hidden = 4) {
  return *init_trainable_state({nodes, hidden, 2, 24, 12, 3, 2, 2, 2});
}

// targets is a span and owns nothing, so callers pass a named vector that lives until the step has
// returned.
TrainingWindow window_of(Profile profile, std::span<const std::vector<double>> targets = kTargets) {
  return {profile, kRows, &kGraph, nullptr, targets, std::nullopt, 4};
}

TEST(GraphTransformerAdamW, FirstStepAndCoupledDecay) {
  auto state = state_of();
  const auto start = state.parameters;
  std::vector<double> gradient(start.size(), 0.0);
  gradient[0] = 1.0;
  ASSERT_TRUE(adamw_segment_step(state, gradient, kCpu, 0.01, 0.0));
  // With gradient 1 the moments become 0.1 and 0.001. Dividing by the first step's bias
  // corrections, 1 - 0.9 and 1 - 0.999, makes both 1, so the move is 0.01 * 1 / (sqrt(1) + 1e-8).
  EXPECT_NEAR(start[0] - state.parameters[0], 0.01 / (1 + 1e-8), 1e-15);
  EXPECT_DOUBLE_EQ(state.first_moment[0], 0.1);
  EXPECT_DOUBLE_EQ(state.second_moment[0], 0.001);
  EXPECT_EQ(state.parameters[1], start[1]);
  EXPECT_EQ(state.steps, 1u);

  // With decay a parameter without gradient still moves in full mode, and stays put in shard mode.
  auto full = state_of();
  ASSERT_TRUE(adamw_segment_step(full, gradient, kCpu, 0.01, 0.1));
  EXPECT_NE(full.parameters[1], start[1]);
  auto shard = state_of();
  shard.shard_mode = true;
  ASSERT_TRUE(adamw_segment_step(shard, gradient, kCpu, 0.01, 0.1));
  EXPECT_EQ(shard.parameters[1], start[1]);
  EXPECT_NE(shard.parameters[0], start[0]);
}

TEST(GraphTransformerAdamW, ShardCounters) {
  auto state = state_of();
  state.shard_mode = true;
  const auto layout = *parameter_layout(state.layout_sizes());
  const std::vector<double> gradient(state.parameters.size(), 0.5);
  // Starts at a value no counter would reach here, so the check below shows that a shard step
  // leaves steps at 7 and counts in shared_steps and local_steps instead.
  state.steps = 7;
  ASSERT_TRUE(adamw_segment_step(state, gradient, kCpu, 0.01, 0.0));
  EXPECT_EQ(std::tuple(state.shared_steps, state.local_steps, state.steps), std::tuple(1u, 1u, 7u));

  state.local_adaptation = true;
  // Copied after the first shard step has already moved the shared ranges; the comparison below
  // therefore covers just the three local adaptation calls, which take local_steps from 1 to 4.
  const auto before = state;
  for (std::uint64_t call = 1; call <= 3; ++call) {
    ASSERT_TRUE(adamw_segment_step(state, gradient, kCpu, 0.01, 0.0));
    EXPECT_EQ(state.local_steps, 1 + call);
  }
  EXPECT_EQ(state.shared_steps, 1u);
  // The gradient is 0.5 everywhere, so a shared parameter that stays exactly equal was held back
  // by local adaptation and not by a zero gradient.
  for (const auto& segment : lsttn_shared_segment_ranges(layout)) {
    for (auto i = segment.start; i < segment.end; ++i) ASSERT_EQ(state.parameters[i], before.parameters[i]);
  }
  const auto local = lsttn_local_parameter_ranges(layout).front();
  EXPECT_NE(state.parameters[local.first], before.parameters[local.first]);
}

TEST(GraphTransformerAdamW, GradientTransforms) {
  std::vector<double> six = {0.0, 6.0, 0.0}, three = {3.0, 0.0, 0.0};
  // The limit is a norm of 3: a vector of norm 6 is halved, while one exactly at the limit keeps
  // its values.
  clip_gradient_norm(six);
  clip_gradient_norm(three);
  EXPECT_EQ(six, (std::vector<double>{0.0, 3.0, 0.0}));
  EXPECT_EQ(three, (std::vector<double>{3.0, 0.0, 0.0}));

  const auto state = state_of();
  const auto layout = *parameter_layout(state.layout_sizes());
  std::vector<double> frozen(layout.total(), 1.0), shared(layout.total(), 1.0);
  zero_frozen_gradient_blocks(layout, frozen);
  zero_shared_segment_gradients(state, shared);
  for (std::uint64_t i = 0; i < layout.total(); ++i) {
    // Gradients survive in the half-open range from layout[8] up to layout[31]; the blocks on both
    // sides are zeroed.
    const bool is_frozen = i < layout[8] || i >= layout[31];
    ASSERT_EQ(frozen[i], is_frozen ? 0.0 : 1.0) << i;
  }
  const auto locals = lsttn_local_parameter_ranges(layout);
  // Entries began as 1.0, so this sum counts the survivors, which must be as many as the local
  // ranges hold. Both totals are whole numbers that a double holds exactly.
  double kept = 0.0;
  for (double g : shared) kept += g;
  double local_total = 0.0;
  for (const auto& [start, end] : locals) local_total += static_cast<double>(end - start);
  EXPECT_EQ(kept, local_total);
}

TEST(GraphTransformerTraining, BalanceTermOfUniformRouters) {
  auto state = state_of();
  const auto layout = *parameter_layout(state.layout_sizes());
  // Zeroing the blocks from layout[12] up to layout[14] makes the routers uniform. With no target
  // rows there is no forecast error either, so the balance term, 0.01, is the whole loss.
  std::fill(state.parameters.begin() + layout[12], state.parameters.begin() + layout[14], 0.0);
  const std::vector<std::vector<double>> no_targets;
  const auto loss = train_batch_step(state, window_of(Profile::HeterogeneousMoe, no_targets), 0.01, 0.0, kCpu);
  ASSERT_TRUE(loss) << display_of(loss);
  EXPECT_NEAR(*loss, 0.01, 1e-15);
}

TEST(GraphTransformerTraining, StepsLowerTheLoss) {
  for (Profile profile : {Profile::HeterogeneousMoe, Profile::EfficientHighOrder, Profile::GatedGraphTemporal,
                          Profile::SpatialShiftGraphonMoe}) {
    auto state = state_of();
    const double first = *train_batch_step(state, window_of(profile), 0.01, 1e-5, kCpu);
    double last = first;
    // One step before this loop and 15 in it, on the same window, give the 16 counted below.
    for (int step = 0; step < 15; ++step) last = *train_batch_step(state, window_of(profile), 0.01, 1e-5, kCpu);
    EXPECT_LT(last, first) << graph_transformer_profile_python_name(profile);
    EXPECT_EQ(state.steps, 16u);
  }
}

TEST(GraphTransformerTraining, NonFiniteLossLeavesTheStateAlone) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::vector<double>> bad_targets = {{0.3, nan, -0.2}, {0.6, -0.5, 0.0}};
  const auto metal = *select_compute_backend_by_name("metal");
  for (const auto* backend : {&kCpu, &metal}) {
    auto state = state_of();
    // A good step first fills the moments and counters, so a refused step that reset or partly
    // wrote them would show in the comparison with before.
    ASSERT_TRUE(train_batch_step(state, window_of(Profile::GatedGraphTemporal), 0.01, 0.0, *backend));
    const auto before = state;
    const auto refused =
        train_batch_step(state, window_of(Profile::GatedGraphTemporal, bad_targets), 0.01, 0.0, *backend);
    EXPECT_FALSE(refused);
    // The message is compared on the CPU; for the other backend the test asks just for a failure.
    if (backend->is_cpu()) {
      EXPECT_EQ(display_of(refused),
                "invalid graph temporal frame: graph transformer training produced a non-finite loss");
    }
    EXPECT_EQ(state, before);
    std::vector<double> gradient(state.parameters.size(), 0.0);
    gradient[3] = std::numeric_limits<double>::infinity();
    // The infinite gradient is tried in shard mode, then the flag goes back to its value in
    // before, so the comparison sees just what the refused call did.
    state.shard_mode = true;
    EXPECT_FALSE(adamw_segment_step(state, gradient, *backend, 0.01, 0.0));
    state.shard_mode = false;
    EXPECT_EQ(state, before);
  }
}

TEST(GraphTransformerTraining, AcceleratorTakesTheWholeStep) {
  const auto metal = *select_compute_backend_by_name("metal");
  auto cpu_state = state_of(), device_state = state_of();
  const double cpu_loss = *train_batch_step(cpu_state, window_of(Profile::GatedGraphTemporal), 0.01, 1e-4, kCpu);
  const auto device_loss = train_batch_step(device_state, window_of(Profile::GatedGraphTemporal), 0.01, 1e-4, metal);
  ASSERT_TRUE(device_loss) << display_of(device_loss);
  // Metal shaders have no double type, so results agree within a tolerance, part relative and part
  // absolute: a loss of 2.0 may differ by 2.1e-5.
  EXPECT_NEAR(*device_loss, cpu_loss, 1e-5 * std::abs(cpu_loss) + 1e-6);
  EXPECT_EQ(device_state.steps, 1u);
  for (std::size_t i = 0; i < cpu_state.parameters.size(); ++i) {
    ASSERT_NEAR(device_state.parameters[i], cpu_state.parameters[i], 1e-5) << i;
  }

  // AdamW alone goes to the accelerator from 16384 parameters.
  auto large = state_of(3, 12);
  // Guards the premise of the comparison: a smaller state would not reach the size at which AdamW
  // goes to the accelerator.
  ASSERT_GE(large.parameters.size(), kGraphAcceleratedMinimum);
  auto reference = large;
  std::vector<double> gradient(large.parameters.size());
  for (std::size_t i = 0; i < gradient.size(); ++i) gradient[i] = std::sin(0.1 * static_cast<double>(i));
  ASSERT_TRUE(adamw_segment_step(large, gradient, metal, 0.01, 1e-3));
  ASSERT_TRUE(adamw_segment_step(reference, gradient, kCpu, 0.01, 1e-3));
  EXPECT_EQ(large.steps, 1u);
  // Checks every 97th parameter, at least 169 of them given the minimum of 16384.
  for (std::size_t i = 0; i < gradient.size(); i += 97) ASSERT_NEAR(large.parameters[i], reference.parameters[i], 1e-6);
}

}  // namespace
}  // namespace velquarion
