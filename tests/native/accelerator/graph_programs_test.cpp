// Input checks, CPU reference results and dispatch refusals of scalar-graph evaluation and
// training and tanh-MLP training.
#include <cmath>
#include <limits>

#include "accelerator/graph_programs.h"
#include "accelerator/operations.h"
#include "common/interrupt.h"
#include "support.h"

namespace velquarion {
namespace {

using U8 = std::vector<std::uint8_t>;
using U32 = std::vector<std::uint32_t>;
using F32 = std::vector<float>;
// NaN compares unequal to itself, so checks that a NaN value was left alone need std::isnan.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
const BackendSelection kCpu = testing::selection_of("cpu");

// Parallel arrays with one entry per node; left and right hold indices of earlier nodes. Opcodes
// used in these tests: 0 leaf, 1 parameter leaf, 2 sum, 3 product, 4 division, 5 tanh, 6 exp, 7
// square root, 10 maximum, 11 hands on its left operand.
struct Graph {
  F32 values;
  U8 opcodes;
  U32 left, right;
};

TEST(ScalarGraph, EachRowTripsOneCheckInOrder) {
  struct Case {
    const char* why;
    Graph graph;
    const char* message;
  };
  // An operand index must be smaller than its node's own index, so node 1 may read only node 0.
  // The opcode row also has operands beyond the two nodes, which proves that the opcode is judged
  // first. The NaN row uses opcode 1: in plain evaluation a parameter leaf takes its value from
  // the values array and must be finite like any other leaf.
  const Case cases[] = {
      {"empty", {{}, {}, {}, {}}, "scalar graph arrays must be non-empty and have identical lengths"},
      {"lengths differ", {{1, 2}, {0, 0}, {0, 0}, {0}}, "scalar graph arrays must be non-empty and have identical lengths"},
      {"opcode 12, before a late operand", {{1, 2}, {0, 12}, {0, 5}, {0, 5}}, "scalar graph contains an unknown opcode"},
      {"unary operand is itself", {{1, 2}, {0, 5}, {0, 1}, {0, 0}}, "scalar graph unary dependency must precede its output"},
      {"binary left late gets the unary message", {{1, 2}, {0, 2}, {0, 1}, {0, 0}},
       "scalar graph unary dependency must precede its output"},
      {"binary right is itself", {{1, 2}, {0, 3}, {0, 0}, {0, 1}}, "scalar graph binary dependency must precede its output"},
      {"NaN leaf", {{1, kNan}, {0, 1}, {0, 0}, {0, 0}}, "scalar graph leaves must be finite"},
  };
  for (const auto& c : cases) {
    const auto& g = c.graph;
    EXPECT_EQ(testing::error_of(evaluate_scalar_graph(kCpu, g.values, g.opcodes, g.left, g.right)), c.message) << c.why;
  }
}

// The result holds the value of every node, leaves included, and the zeros passed in for computed
// nodes are replaced. Small integers are exact in float, so the first check can compare exactly.
TEST(ScalarGraph, ReferenceEvaluation) {
  // 2, 3, their sum, the sum times node 0.
  EXPECT_EQ(*evaluate_scalar_graph(kCpu, F32{2, 3, 0, 0}, U8{0, 0, 2, 3}, U32{0, 0, 0, 2}, U32{0, 0, 1, 0}),
            (F32{2, 3, 5, 10}));
  // Division by 0 and sqrt of a negative clamp to 1e-12; a unary node's right may be anything.
  const auto clamped =
      *evaluate_scalar_graph(kCpu, F32{6, 0, -4, 0, 0, 0}, U8{0, 0, 0, 4, 7, 11}, U32{0, 0, 0, 0, 2, 4},
                             U32{0, 0, 0, 1, 999, 12345});
  // The divisor 0 is raised to 1e-12, so 6 / 0 becomes about 6e12 instead of infinity.
  EXPECT_FLOAT_EQ(clamped[3], 6 / 1e-12f);
  // Node 2 is -4; it is clamped to 1e-12 before the root is taken, which gives about 1e-6 instead
  // of NaN.
  EXPECT_FLOAT_EQ(clamped[4], std::sqrt(1e-12f));
  // Node 5 has 12345 as its right operand in a graph of six nodes. It is accepted because a unary
  // node's right entry is neither checked nor read.
  EXPECT_EQ(clamped[5], clamped[4]);
  // Overflow propagates on the CPU.
  EXPECT_TRUE(std::isinf((*evaluate_scalar_graph(kCpu, F32{100, 0}, U8{0, 6}, U32{0, 0}, U32{0, 0}))[1]));
}

TEST(ScalarGraph, TrainingChecksLeaveTheStateUnchanged) {
  // Node 0 a parameter leaf, node 1 tanh of it: the loss.
  const Graph g{{0.5f, 0}, {1, 5}, {0, 0}, {0, 0}};
  // The graph stays the same for all rows; a row varies only the training arguments. parameters
  // and moments are vector lengths, m and v share the latter, and value fills the parameter
  // vector.
  struct Case {
    const char* why;
    U32 parameter_ids;
    std::uint64_t loss;
    std::size_t parameters, moments;
    std::uint64_t step;
    float learning_rate, weight_decay, value;
    const char* message;
  };
  const char* state = "scalar-graph training state or optimizer configuration is invalid";
  const char* params = "scalar-graph training parameters must be finite and correctly indexed";
  // The first moment and the parameters must have equal lengths, and parameter_ids needs one entry
  // per node. With two nodes the last valid loss index is 1, so 2 is refused. Steps count from 1:
  // at step 0 Adam's bias correction 1 - β⁰ would be 0. In the id row, node 0 asks for parameter 1
  // while only parameter 0 exists.
  const Case cases[] = {
      {"no parameters", {0, 0}, 1, 0, 0, 1, 0.1f, 0, 1, state},
      {"moments short", {0, 0}, 1, 1, 0, 1, 0.1f, 0, 1, state},
      {"loss beyond the nodes", {0, 0}, 2, 1, 1, 1, 0.1f, 0, 1, state},
      {"parameter ids short", {0}, 1, 1, 1, 1, 0.1f, 0, 1, state},
      {"step 0", {0, 0}, 1, 1, 1, 0, 0.1f, 0, 1, state},
      {"NaN weight decay", {0, 0}, 1, 1, 1, 1, 0.1f, kNan, 1, state},
      {"negative learning rate", {0, 0}, 1, 1, 1, 1, -0.1f, 0, 1, state},
      {"parameter leaf id out of range", {1, 0}, 1, 1, 1, 1, 0.1f, 0, 1, params},
      {"NaN parameter", {0, 0}, 1, 1, 1, 1, 0.1f, 0, kNan, params},
  };
  for (const auto& c : cases) {
    F32 p(c.parameters, c.value), m(c.moments, 0.0f), v(c.moments, 0.0f);
    // Copied before the call, since the step updates p in place when it succeeds.
    const F32 before = p;
    const auto result = scalar_graph_train_step(kCpu, g.values, g.opcodes, g.left, g.right, c.parameter_ids, c.loss, p,
                                                m, v, c.step, c.learning_rate, c.weight_decay);
    EXPECT_EQ(testing::error_of(result), c.message) << c.why;
    EXPECT_EQ(p.size(), before.size());
    // The isnan branch serves the NaN parameter row, where even an untouched value is unequal to
    // its copy.
    for (std::size_t i = 0; i < p.size(); ++i) EXPECT_TRUE(p[i] == before[i] || std::isnan(before[i])) << c.why;
    for (float x : m) EXPECT_EQ(x, 0.0f) << c.why;
  }
}

TEST(ScalarGraph, ReferenceTrainingStep) {
  // loss = max(p0, p1) with p0 = p1: the whole adjoint goes to the left operand.
  F32 p{2, 2, 7}, m{0, 0, 0}, v{0, 0, 0};
  // parameter_ids maps node 0 to p[0] and node 1 to p[1]; the entry of node 2 is not used, because
  // that node is the maximum and no parameter leaf. No node refers to p[2].
  const auto loss = scalar_graph_train_step(kCpu, F32{0, 0, 0}, U8{1, 1, 10}, U32{0, 0, 0}, U32{0, 0, 1}, U32{0, 1, 0},
                                            2, p, m, v, 1, 0.1f, 0.0f);
  ASSERT_TRUE(loss.has_value());
  EXPECT_EQ(*loss, 2.0f);
  // The first moment starts at 0 and takes a tenth of the gradient: 0.9 × 0 + 0.1 × 1 = 0.1.
  EXPECT_FLOAT_EQ(m[0], 0.1f);  // gradient 1
  EXPECT_EQ(m[1], 0.0f);
  EXPECT_EQ(m[2], 0.0f);
  // On step 1 the bias-corrected ratio of gradient to its root mean square is 1, so p[0] moves by
  // the whole learning rate: 2 - 0.1 = 1.9. The tolerance covers rounding and Adam's small
  // epsilon.
  EXPECT_NEAR(p[0], 1.9f, 1e-6f);
  EXPECT_EQ(p[1], 2.0f);
  EXPECT_EQ(p[2], 7.0f);  // an unused parameter moves only by weight decay, here 0

  // Decoupled decay: a parameter without gradient shrinks by lr × wd × p.
  F32 q{1, 4}, qm{0, 0}, qv{0, 0};
  // The only node is parameter 0, which is also the loss, so q[1] has no gradient. Decay alone
  // takes it from 4 to 4 - 0.5 × 0.1 × 4 = 3.8.
  ASSERT_TRUE(scalar_graph_train_step(kCpu, F32{0}, U8{1}, U32{0}, U32{0}, U32{0}, 0, q, qm, qv, 1, 0.5f, 0.1f));
  EXPECT_FLOAT_EQ(q[1], 4 - 0.5f * 0.1f * 4);
  // The moment stays 0 because the decay acts on the parameter directly and is not added to the
  // gradient.
  EXPECT_EQ(qm[1], 0.0f);
}

// A stopped call evaluates no node, and its training step moves no parameter.
TEST(ScalarGraph, AStoppedCallFailsWithTheInterruptedKindAndKeepsTheParameters) {
  F32 p{2}, m{0}, v{0};
  // The callback asks to stop at every poll. The scope lives until the end of the test, so both
  // calls below run under it.
  InterruptScope scope([] { return true; });
  // Confirms that the stop is seen before any work starts; otherwise the failures below would
  // prove little.
  ASSERT_TRUE(scope.poll_now());
  const auto values = evaluate_scalar_graph(kCpu, F32{2, 0}, U8{0, 2}, U32{0, 0}, U32{0, 0});
  ASSERT_FALSE(values.has_value());
  // Both graphs are valid, and interrupted() tells a stop apart from an ordinary input error.
  EXPECT_TRUE(values.error().interrupted());
  const auto loss = scalar_graph_train_step(kCpu, F32{0, 0}, U8{1, 2}, U32{0, 0}, U32{0, 0}, U32{0, 0}, 1, p, m, v, 1,
                                            0.1f, 0.0f);
  ASSERT_FALSE(loss.has_value());
  EXPECT_TRUE(loss.error().interrupted());
  EXPECT_EQ(p, F32{2});
  EXPECT_EQ(m, F32{0});
}

TEST(TanhMlp, EachRowTripsOneCheckAndLeavesParametersUnchanged) {
  using Rows = std::vector<std::vector<float>>;
  // parameters is the length of the parameter vector, which must be (w + 2) × h + 1 for input
  // width w and hidden width h.
  struct Case {
    const char* why;
    Rows inputs;
    F32 targets;
    std::uint64_t hidden, epochs;
    float learning_rate;
    std::size_t parameters;
    const char* message;
  };
  const char* aligned = "tanh-MLP training inputs and targets must be non-empty and aligned";
  const char* positive = "tanh-MLP input width, hidden width, epochs, and learning rate must be positive";
  const char* rectangular = "tanh-MLP training inputs and targets must be finite and rectangular";
  const char* shape = "tanh-MLP parameter vector has an invalid shape or non-finite value";
  // Rows give a parameter count that fits their widths unless the count is what they test: zero
  // hidden units need 1 value and an empty first row with one hidden unit needs 3, so only the
  // positivity check can trip there.
  const Case cases[] = {
      {"no rows", {}, {}, 1, 1, 0.1f, 4, aligned},
      {"targets short", {{1}, {2}}, {1}, 1, 1, 0.1f, 4, aligned},
      {"zero epochs", {{1}}, {1}, 1, 0, 0.1f, 4, positive},
      {"zero hidden", {{1}}, {1}, 0, 1, 0.1f, 1, positive},
      {"empty first row", {{}}, {1}, 1, 1, 0.1f, 3, positive},
      {"NaN learning rate", {{1}}, {1}, 1, 1, kNan, 4, positive},
      {"ragged", {{1}, {1, 2}}, {1, 1}, 1, 1, 0.1f, 4, rectangular},
      {"NaN target", {{1}}, {kNan}, 1, 1, 0.1f, 4, rectangular},
      {"one parameter short", {{1}}, {1}, 1, 1, 0.1f, 3, shape},
      // 4h + 1 wraps to 5 for h = 2⁶² + 1: refused rather than trained out of bounds.
      {"parameter count wraps", {{1, 1}}, {1}, (std::uint64_t{1} << 62) + 1, 1, 0.1f, 5, shape},
  };
  for (const auto& c : cases) {
    // Filled with a nonzero finite value, so that the exact comparison below notices an update as
    // well as a reset.
    F32 p(c.parameters, 0.25f);
    EXPECT_EQ(testing::error_of(train_tanh_mlp(kCpu, c.inputs, c.targets, c.hidden, c.epochs, c.learning_rate, p)),
              c.message)
        << c.why;
    EXPECT_EQ(p, F32(c.parameters, 0.25f)) << c.why;
  }
}

TEST(TanhMlp, ZeroParametersMoveOnlyTheOutputBias) {
  // 2 × 3 input weights, then 2 × 2 values for the hidden biases and output weights, then the
  // output bias in the last place: 11 in all.
  F32 p(2 * 3 + 2 * 2 + 1, 0.0f);  // w 3, h 2
  ASSERT_TRUE(train_tanh_mlp(kCpu, std::vector<std::vector<float>>{{1, 2, 3}}, F32{1.5f}, 2, 1, 0.1f, p));
  // With zero parameters the hidden values are tanh(0) = 0, so the output weights get no gradient.
  // The output weights are 0 too, so no gradient passes back to the input weights and hidden
  // biases.
  for (std::size_t i = 0; i + 1 < p.size(); ++i) EXPECT_EQ(p[i], 0.0f) << i;
  // The output is 0 and the target 1.5, so the squared error has the bias gradient 2 × (0 - 1.5) =
  // -3. One epoch at rate 0.1 moves the bias to 0.3.
  EXPECT_FLOAT_EQ(p.back(), 2 * 0.1f * 1.5f);
}

TEST(GraphPrograms, OtherBackendsAreRefusedByName) {
  const F32 values{1};
  const U8 ops{0};
  const U32 zero{0};
  F32 p{1}, m{0}, v{0};
  const std::vector<std::vector<float>> rows{{1}};
  for (const char* name : {"cuda", "rocm", "directml"}) {
    // Resolving "cuda" or "rocm" fails in this build, so the selection is made directly by name;
    // that way the call reaches the operation's own refusal. The graph and state are valid, which
    // leaves the backend as the only reason to refuse.
    const auto s = testing::selection_of(name);
    const std::string quoted = std::string("\"") + name + "\"";
    EXPECT_EQ(testing::error_of(evaluate_scalar_graph(s, values, ops, zero, zero)),
              "backend " + quoted + " does not provide a complete scalar-graph inference kernel");
    EXPECT_EQ(testing::error_of(scalar_graph_train_step(s, values, U8{1}, zero, zero, zero, 0, p, m, v, 1, 0.1f, 0)),
              "backend " + quoted + " does not provide complete scalar-graph training");
  }
  // Four values are the right shape for one input and one hidden unit, so the shape check cannot
  // be what refuses.
  F32 mlp(4, 0.0f);
  EXPECT_EQ(testing::error_of(train_tanh_mlp(testing::selection_of("cuda"), rows, F32{1}, 1, 1, 0.1f, mlp)),
            kCudaUnavailableMessage);
  EXPECT_EQ(testing::error_of(train_tanh_mlp(testing::selection_of("rocm"), rows, F32{1}, 1, 1, 0.1f, mlp)),
            "ROCm tanh-MLP training is not available in this build");
  // The alias is quoted as given: the operation does not turn "dml" into "directml" before it
  // writes the message.
  EXPECT_EQ(testing::error_of(train_tanh_mlp(testing::selection_of("dml"), rows, F32{1}, 1, 1, 0.1f, mlp)),
            "backend \"dml\" does not provide an accelerated tanh-MLP training kernel");
}

}  // namespace
}  // namespace velquarion
