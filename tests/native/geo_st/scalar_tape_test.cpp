// The graph transformer's scalar tape and its blocks: eager values and adjoints with the floors of
// Div and Sqrt, Max ties and not-a-number sides, stop-gradient copies, recording without values,
// the accelerator export, and the blocks' worked values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "geo_st/graph_frame.h"
#include "geo_st/graph_transformer/tape_blocks.h"

namespace velquarion {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(ScalarTape, FlooredOperatorsAndTheirAdjoints) {
  // The last three numbers are the result and its derivatives with respect to a and b.
  struct Case {
    const char* why;
    double a, b;
    ScalarOp op;
    double value, da, db;
  };
  // A divisor that is not above the floor is replaced by 1e-12, its sign included. So 2 / 0 gives
  // 2e12, with derivatives 1 / 1e-12 = 1e12 and -2 / (1e-12)^2. The ordinary 3 / 2 gives 1 / 2 and
  // -3 / 4.
  const Case cases[] = {
      {"divide by zero uses the floor", 2.0, 0.0, ScalarOp::Div, 2e12, 1e12, -2.0 / 1e-24},
      {"negative divisor uses the floor", 2.0, -3.0, ScalarOp::Div, 2e12, 1e12, -2.0 / 1e-24},
      {"NaN divisor uses the floor", 2.0, kNan, ScalarOp::Div, 2e12, 1e12, -2.0 / 1e-24},
      {"ordinary quotient", 3.0, 2.0, ScalarOp::Div, 1.5, 0.5, -0.75},
      {"equal operands send the adjoint left", 3.0, 3.0, ScalarOp::Max, 3.0, 1.0, 0.0},
      {"larger right operand", 1.0, 3.0, ScalarOp::Max, 3.0, 0.0, 1.0},
      {"NaN on the left yields the right", kNan, 3.0, ScalarOp::Max, 3.0, 0.0, 1.0},
  };
  for (const auto& c : cases) {
    // Ids are handed out in push order, so the two leaves are nodes 0 and 1, which the binary call
    // names directly.
    ScalarGraphTape tape;
    tape.leaf(ScalarOp::Parameter, 0, c.a);
    tape.leaf(ScalarOp::Parameter, 1, c.b);
    const TapeId y = tape.binary(c.op, 0, 1);
    EXPECT_DOUBLE_EQ(tape.value(y), c.value) << c.why;
    const auto g = tape_backward(tape, y, 2);
    EXPECT_DOUBLE_EQ(g[0], c.da) << c.why;
    EXPECT_DOUBLE_EQ(g[1], c.db) << c.why;
  }
  ScalarGraphTape tape;
  const TapeId three = tape_constant(tape, 3.0);
  // This is the other side of the NaN case above: with NaN on the right, the left operand is the
  // result.
  EXPECT_EQ(tape.value(tape_max(tape, three, tape_constant(tape, kNan))), 3.0);
  // Zero, negative and NaN inputs are all taken as 1e-12. The root is then 1e-6 and the derivative
  // 1 / (2 * 1e-6) = 500000, so the adjoint is still passed down and stays finite.
  for (double x : {0.0, -4.0, kNan}) {
    ScalarGraphTape t;
    t.leaf(ScalarOp::Parameter, 0, x);
    const TapeId root = tape_sqrt(t, 0);
    EXPECT_DOUBLE_EQ(t.value(root), 1e-6);
    EXPECT_DOUBLE_EQ(tape_backward(t, root, 1)[0], 1.0 / 2e-6);
  }
}

TEST(ScalarTape, GradientsSumOverUsesAndStopAtCopies) {
  ScalarGraphTape tape;
  const auto p = tape_parameters(tape, std::vector<double>{2.0, 5.0, 7.0}, 0);
  const TapeId copy = tape_stop_gradient(tape, std::vector<TapeId>{p[1]})[0];
  EXPECT_EQ(tape.value(copy), 5.0);
  // y = p0 · p0 + p0 · copy(p1): dy/dp0 = 2·p0 + p1, p1 only through its copy, p2 unused.
  const TapeId y = tape_add(tape, tape_mul(tape, p[0], p[0]), tape_mul(tape, p[0], copy));
  tape_exp(tape, y);  // pushed after the root: no part of its gradient
  // With p0 = 2 and p1 = 5 the sum is 2 * 2 + 5 = 9. It needs the adjoints of all three uses of p0
  // added up, not overwritten.
  const auto g = tape_backward(tape, y, 3);
  EXPECT_EQ(g, (std::vector<double>{9.0, 0.0, 0.0}));
  // Equality treats 0.0 and -0.0 as the same, so the sign of the unused parameter's gradient is
  // checked on its own.
  EXPECT_TRUE(std::signbit(g[2]) == false);
}

TEST(ScalarTape, RecordingKeepsLeavesOnlyAndExports) {
  // With true the tape only records the graph: leaves keep their values, and operator nodes hold 0
  // instead of a computed result.
  ScalarGraphTape tape(true);
  // The 3 is the index of the first parameter, so the leaves carry parameter ids 3 and 4 although
  // their tape ids are 0 and 1.
  tape_parameters(tape, std::vector<double>{0.5, 1.5}, 3);
  const TapeId c = tape_constant(tape, 2.0);
  const TapeId s = tape_add(tape, 0, c);
  const TapeId t = tape_tanh(tape, s);
  // The 1 is a tape id, the second parameter leaf, and not the number one; the 0 in the add above
  // is likewise the first leaf.
  const TapeId m = tape_max(tape, t, 1);
  EXPECT_EQ(tape.value(s), 0.0);
  EXPECT_EQ(tape.value(m), 0.0);
  const auto arrays = *tape_to_scalar_graph_arrays(tape);
  EXPECT_EQ(arrays.initial_values, (std::vector<float>{0.5f, 1.5f, 2.0f, 0.0f, 0.0f, 0.0f}));
  // The nodes are two parameters, a constant, add, tanh and max. Operand slots that an operator
  // does not use are exported as 0, and nodes that are not parameters get the id 0xffffffff, so a
  // 0 operand has meaning only together with its opcode.
  EXPECT_EQ(arrays.opcodes, (std::vector<std::uint8_t>{1, 1, 0, 2, 5, 10}));
  EXPECT_EQ(arrays.left, (std::vector<std::uint32_t>{0, 0, 0, 0, 3, 4}));
  EXPECT_EQ(arrays.right, (std::vector<std::uint32_t>{0, 0, 0, 2, 0, 1}));
  EXPECT_EQ(arrays.parameter_ids, (std::vector<std::uint32_t>{3, 4, 0xffffffffu, 0xffffffffu, 0xffffffffu,
                                                              0xffffffffu}));
}

TEST(TapeBlocks, WorkedValues) {
  ScalarGraphTape tape;
  // The exponentials are 1 and 3, so the shares are 1 / 4 and 3 / 4.
  const auto logits = tape_constants(tape, std::vector<double>{0.0, std::log(3.0)});
  const auto p = tape_softmax(tape, logits);
  EXPECT_NEAR(tape.value(p[0]), 0.25, 1e-15);
  EXPECT_NEAR(tape.value(p[1]), 0.75, 1e-15);
  EXPECT_EQ(tape.value(tape_softmax(tape, std::vector<TapeId>{logits[1]})[0]), 1.0);

  const auto unit = tape_l2_normalize(tape, tape_constants(tape, std::vector<double>{3.0, 4.0}));
  EXPECT_NEAR(tape.value(unit[0]), 0.6, 1e-13);
  EXPECT_NEAR(tape.value(unit[1]), 0.8, 1e-13);
  // A zero vector has length 0, and a plain division would give NaN; the block has to return 0.
  const auto zeros = tape_l2_normalize(tape, tape_constants(tape, std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(tape.value(zeros[0]), 0.0);

  ScalarGraphTape dense_tape;
  // The parameters are laid out as weights first and then the bias: 0.5 * 1 - 2 * 2 + 10 = 6.5.
  tape_parameters(dense_tape, std::vector<double>{0.5, -2.0, 10.0}, 0);
  const auto inputs = tape_constants(dense_tape, std::vector<double>{1.0, 2.0});
  EXPECT_EQ(dense_tape.value(tape_dense(dense_tape, 0, inputs, 2, 1)[0]), 10.0 + 0.5 - 4.0);

  // Dropout: rate 0 keeps every value unscaled; rate 0.1 drops about one in ten.
  ScalarGraphTape drop;
  const TapeId x = tape_constant(drop, 2.0);
  // When the flag is false the rate is ignored and the same id comes back, so nothing is pushed on
  // the tape.
  EXPECT_EQ(tape_dropout(drop, x, 7, 1, false, 0.5), x);
  std::size_t dropped = 0;
  for (std::uint64_t counter = 0; counter < 10000; ++counter) {
    EXPECT_EQ(drop.value(tape_dropout(drop, x, 99, counter, true, 0.0)), 2.0);
    // Kept values are divided by 0.9, which keeps the mean at 2.0: nine in ten become 2.222 and
    // the rest 0.
    const double kept = drop.value(tape_dropout(drop, x, 99, counter, true, 0.1));
    dropped += kept == 0.0;
    if (kept != 0.0) { EXPECT_DOUBLE_EQ(kept, 2.0 / 0.9); }
  }
  // About 1000 drops are expected with a standard deviation of 30, so the bounds lie five
  // deviations out on either side.
  EXPECT_GT(dropped, 850u);
  EXPECT_LT(dropped, 1150u);
}

TEST(TapeBlocks, LinearAttentionOfOneKey) {
  ScalarGraphTape tape;
  const auto key = tape_constants(tape, std::vector<double>{0.3, -1.2});
  const auto value = tape_constants(tape, std::vector<double>{2.0, 5.0});
  const auto other = tape_constants(tape, std::vector<double>{-1.0, 4.0});
  const auto query = tape_constants(tape, std::vector<double>{0.7, 0.1});
  const std::vector<std::span<const TapeId>> keys{key}, values{value};
  const auto summary = tape_linear_attention_summary(tape, keys, values);
  // The query's own value joins the average. Here it equals the only key's value, so any weighting
  // returns 2 and 5; passing another value below must pull the result away from 2.
  const auto same = tape_linear_attention_query(tape, query, summary, value);
  EXPECT_NEAR(tape.value(same[0]), 2.0, 1e-14);
  EXPECT_NEAR(tape.value(same[1]), 5.0, 1e-14);
  const auto mixed = tape_linear_attention_query(tape, query, summary, other);
  EXPECT_GT(std::abs(tape.value(mixed[0]) - 2.0), 0.1);
}

TEST(TapeBlocks, NodeCountsMatchWhatIsPushed) {
  for (std::uint64_t n : {1u, 3u, 6u}) {
    ScalarGraphTape tape;
    const auto xs = tape_constants(tape, std::vector<double>(n, 0.5));
    // Measures the growth of the tape during one block, so the count functions are tested against
    // what the blocks really push.
    auto pushed = [&](auto&& block) {
      const std::size_t before = tape.size();
      block();
      return tape.size() - before;
    };
    EXPECT_EQ(pushed([&] { tape_softmax(tape, xs); }), softmax_nodes(n));
    EXPECT_EQ(pushed([&] { tape_l2_normalize(tape, xs); }), l2_normalize_nodes(n));
    EXPECT_EQ(pushed([&] { tape_dot(tape, xs, xs); }), dot_nodes(n));
    const std::vector<std::span<const TapeId>> vectors(n, xs);
    // The count is taken for n - 1 terms, so n = 1 also covers the empty sum.
    EXPECT_EQ(pushed([&] { tape_weighted_sum(tape, xs, vectors, 1, n); }), weighted_sum_nodes(n - 1, n));
    EXPECT_EQ(pushed([&] { tape_linear_attention_summary(tape, vectors, vectors); }),
              linear_summary_nodes(n, n, n));
    // This summary is built outside the measured call, so its nodes do not count towards the
    // query.
    const auto summary = tape_linear_attention_summary(tape, vectors, vectors);
    EXPECT_EQ(pushed([&] { tape_linear_attention_query(tape, xs, summary, xs); }), linear_query_nodes(n));
  }
}

TEST(HopDistances, DirectedPath) {
  // The rows hold 0 to 1, then 1 to 2 and a self-loop on 1, then nothing. The loop must not change
  // the distance of 1, and node 2, with no outgoing edges, reaches only itself.
  const CsrAdjacency path{{0, 1, 3, 3}, {1, 2, 1}, {1.0, 1.0, 1.0}};
  const auto d = *csr_hop_distances(path, 3);
  EXPECT_EQ(d[0], (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(d[2], (std::vector<std::uint64_t>{kUnreachableHops, kUnreachableHops, 0}));
}

}  // namespace
}  // namespace velquarion
