// The graph transformer's forward pass: the tape's gradient against finite differences through
// every recorded profile, the node count the tape is reserved from, recording without values, the
// graphon noise and held-out mode, and the refusal of an oversized recording.
#include <gtest/gtest.h>

#include <cmath>

#include "geo_st/graph_transformer/network_forward.h"
#include "support.h"

namespace velquarion {
namespace {

using testing::display_of;
using Profile = GraphTransformerProfile;

// These are the profiles the gradient and tape tests loop over. LongShortFusion is not among them,
// so it gets no coverage from those loops, and a new profile is covered only once it is added
// here.
constexpr Profile kRecorded[] = {Profile::HeterogeneousMoe, Profile::EfficientHighOrder, Profile::GatedGraphTemporal,
                                 Profile::SpatialShiftGraphonMoe};

// Node 2 has no out-edges; node 0 feeds two others.
const CsrAdjacency kGraph{{0, 2, 3, 3}, {1, 2, 0}, {0.6, 0.4, 1.0}};

// The sizes run nodes 3, hidden 4, heads, periodicity 24, recent window 12, context window 3,
// horizons 2, experts 2, graph order 2. The head count has to divide the hidden size of 4, so
// callers pass 1, 2 or 4.
TrainableGraphTransformerState small_state(std::uint64_t heads = 2) {
  auto state = *init_trainable_state({3, 4, heads, 24, 12, 3, 2, 2, 2});
  // Larger weights than the initial ±0.04 so every nonlinearity bends.
  for (std::size_t i = 0; i < state.parameters.size(); ++i) {
    // A weight drawn at 0.04 becomes 0.48, plus an offset of at most 0.05 that depends on the
    // index. The result is the same on each call, so two states built here are equal.
    state.parameters[i] = state.parameters[i] * 12.0 + 0.05 * std::sin(static_cast<double>(i));
  }
  state.steps = 5;
  return state;
}

// Three rows for the context window of 3, each with one value per node of kGraph.
const std::vector<std::vector<double>> kWindow = {{0.1, -0.4, 0.9}, {0.5, 0.2, -0.3}, {-0.7, 0.8, 0.4}};

NetworkInput input_for(Profile profile, bool record_only = false) {
  NetworkInput input;
  input.profile = profile;
  input.window = kWindow;
  // The input holds only a pointer, so the graph must outlive it; kGraph has static storage.
  input.adjacency = &kGraph;
  input.origin = 17;
  input.record_only = record_only;
  return input;
}

// Σ w_nk · prediction_nk with fixed weights, appended to the forward tape.
double weighted_output(const TrainableGraphTransformerState& state, const NetworkInput& input,
                       std::vector<double>* gradient = nullptr) {
  // Each call records a fresh tape from the current parameters, which lets the finite-difference
  // loop change one parameter and simply call again.
  auto out = *graph_transformer_forward(state, input);
  TapeId acc = tape_constant(out.tape, 0.0);
  for (std::size_t n = 0; n < out.predictions.size(); ++n) {
    for (std::size_t k = 0; k < out.predictions[n].size(); ++k) {
      // With three nodes and two horizons the weights are 1.0, 0.3, 1.3, 0.6, 1.6 and 0.9. They
      // all differ and none is zero, so predictions that trade places change the sum.
      const TapeId w = tape_constant(out.tape, 1.0 + 0.3 * static_cast<double>(n) - 0.7 * static_cast<double>(k));
      acc = tape_add(out.tape, acc, tape_mul(out.tape, w, out.predictions[n][k]));
    }
  }
  // The backward pass starts from the weighted sum and is told the parameter count, so that
  // gradient[i] lines up with state.parameters[i].
  if (gradient) *gradient = tape_backward(out.tape, acc, state.parameters.size());
  return out.tape.value(acc);
}

TEST(GraphTransformerForward, GradientMatchesFiniteDifferences) {
  for (Profile profile : kRecorded) {
    for (bool held_out : {false, true}) {
      if (held_out && profile != Profile::SpatialShiftGraphonMoe) continue;
      auto state = small_state();
      auto input = input_for(profile);
      input.held_out_mode = held_out;
      input.held_out_expert = 1;
      std::vector<double> gradient;
      // The gradient is taken once, before any parameter moves; the loop below must put each value
      // back for the comparison to stay at the same point.
      weighted_output(state, input, &gradient);
      std::size_t nonzero = 0;
      // Held out, the stop-gradient copies make the tape's gradient differ from the derivative.
      for (std::size_t i = 0; !held_out && i < state.parameters.size(); i += 3) {
        const double theta = state.parameters[i], step = 1e-6;
        state.parameters[i] = theta + step;
        const double up = weighted_output(state, input);
        state.parameters[i] = theta - step;
        const double down = weighted_output(state, input);
        state.parameters[i] = theta;
        const double numeric = (up - down) / (2 * step);
        // The tolerance has an absolute floor for derivatives near zero and a relative part for
        // large ones: a derivative of 10 allows 1e-6 + 1e-4.
        EXPECT_NEAR(gradient[i], numeric, 1e-6 + 1e-5 * std::abs(numeric))
            << graph_transformer_profile_python_name(profile) << " parameter " << i;
        nonzero += gradient[i] != 0.0;
      }
      // Without this count, a tape and a network that both ignored the parameters would agree at
      // zero and pass.
      if (!held_out) { EXPECT_GT(nonzero, 20u) << graph_transformer_profile_python_name(profile); }
      if (held_out) {
        // The expert inputs see the graphon only through stop-gradient copies.
        const auto layout = *parameter_layout(state.layout_sizes());
        // layout[i] is the first index of block i, so the range spans blocks 28 and 29. The
        // comparison is exact because a cut path contributes nothing at all, not merely a small
        // amount.
        for (std::uint64_t i = layout[28]; i < layout[30]; ++i) EXPECT_EQ(gradient[i], 0.0) << i;
      }
    }
  }
}

TEST(GraphTransformerForward, TapeIsReservedExactlyAndRecordsWithoutValues) {
  for (std::uint64_t heads : {1u, 2u, 4u}) {
    const auto state = small_state(heads);
    for (Profile profile : kRecorded) {
      for (bool held_out : {false, true}) {
        auto input = input_for(profile);
        input.held_out_mode = held_out;
        // The 7 asks for spare nodes on top of the network's own. The capacity check below then
        // holds only if the predicted count was exact and the tape never had to grow.
        const auto eager = *graph_transformer_forward(state, input, 7);
        EXPECT_EQ(eager.tape.size(), *forward_tape_nodes(state, input))
            << graph_transformer_profile_python_name(profile) << " heads " << heads;
        EXPECT_EQ(eager.tape.capacity(), eager.tape.size() + 7);
        EXPECT_EQ(eager.router_probabilities.size(), profile == Profile::HeterogeneousMoe ? 6u : 0u);

        input.record_only = true;
        const auto recorded = *graph_transformer_forward(state, input);
        // This must stop the test on a mismatch, since the loop reads both tapes at the same
        // index.
        ASSERT_EQ(recorded.tape.size(), eager.tape.size());
        for (std::size_t i = 0; i < recorded.tape.size(); ++i) {
          const auto& a = recorded.tape.nodes()[i];
          const auto& b = eager.tape.nodes()[i];
          ASSERT_TRUE(a.opcode == b.opcode && a.left == b.left && a.right == b.right) << i;
          // Opcodes 0 and 1 are the leaves. They keep their values even when only recording, while
          // each computed node holds 0.0 and must still match in opcode and operands.
          const bool leaf = a.opcode <= 1;
          ASSERT_EQ(a.value, leaf ? b.value : 0.0) << i;
        }
      }
    }
  }
}

TEST(GraphTransformerForward, GraphonNoiseFollowsTheStepCount) {
  auto state = small_state();
  const auto input = input_for(Profile::SpatialShiftGraphonMoe);
  const double first = weighted_output(state, input);
  // Exact equality shows that the noise comes from the state and input alone; a generator shared
  // between calls would give a second value.
  EXPECT_EQ(weighted_output(state, input), first);
  state.steps += 1;
  EXPECT_NE(weighted_output(state, input), first);
}

TEST(GraphTransformerForward, OversizedRecordingIsRefused) {
  const auto state = *init_trainable_state({300, 16, 4, 24, 12, 12, 12, 4, 2});
  CsrAdjacency ring;
  ring.indptr.push_back(0);
  for (std::uint64_t i = 0; i < 300; ++i) {
    ring.indices.push_back((i + 1) % 300);
    ring.data.push_back(1.0);
    // indptr ends with 301 entries, one more than the nodes, because each node adds a single edge
    // to its successor and node 299 wraps round to node 0.
    ring.indptr.push_back(ring.indices.size());
  }
  const std::vector<std::vector<double>> window(12, std::vector<double>(300, 0.0));
  NetworkInput input;
  input.profile = Profile::HeterogeneousMoe;
  input.window = window;
  input.adjacency = &ring;
  const auto nodes = *forward_tape_nodes(state, input);
  EXPECT_GT(nodes, kMaxTapeNodes);
  // The message charges 40 bytes a node, so the limit of 268435456 nodes itself stands for
  // 10737418240 bytes.
  EXPECT_EQ(display_of(graph_transformer_forward(state, input)),
            fmt::format("invalid graph temporal frame: a graph transformer recording of {} nodes exceeds the limit "
                        "of 268435456 tape nodes (300 nodes, hidden_size 16, 12 window rows, 4 experts): it needs "
                        "{} bytes; lower hidden_size, experts or lookback",
                        nodes, nodes * 40));
}

}  // namespace
}  // namespace velquarion
