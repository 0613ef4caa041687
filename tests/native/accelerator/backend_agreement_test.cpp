// Every operation on "metal" and "webgpu" against the CPU reference on random shapes, within
// 32-bit tolerance, and the documented differences between the kernel sets.
#include <cmath>
#include <limits>

#include "accelerator/dense_operations.h"
#include "accelerator/graph_programs.h"
#include "accelerator/tensor_operations.h"
#include "common/pool.h"
#include "support.h"

namespace velquarion {
namespace {

using Rows = std::vector<std::vector<float>>;
using U8 = std::vector<std::uint8_t>;
using U32 = std::vector<std::uint32_t>;
using F32 = std::vector<float>;

// Stands for the expected side of the comparisons. It names no tolerance of its own: each test
// decides whether a backend must match it exactly or only closely.
const BackendSelection kCpu = testing::selection_of("cpu");
// The loops below turn these names into selections, and some of them demand exact equality (dense
// layer, distances) rather than closeness. A name added here has to meet both kinds of check.
const std::vector<std::string> kGpus{"metal", "webgpu"};

// The tolerance is absolute while the reference b is within [-1, 1] and relative beyond that: with
// 1e-4, b = 0.001 allows a gap of 1e-4 and b = 50 allows 0.005. The arguments are therefore not
// interchangeable; the reference goes second. A NaN on either side makes the comparison false.
bool close(double a, double b, double tolerance = 1e-4) {
  return std::abs(a - b) <= tolerance * std::max(1.0, std::abs(b));
}

// Stops at the first differing element. The fatal assertions return from this helper only, so the
// calling test carries on with its next check after a failure here.
template <class T>
void expect_close(const std::vector<T>& gpu, const std::vector<T>& cpu, const std::string& what,
                  double tolerance = 1e-4) {
  // Has to be fatal: the loop runs over the length of cpu and would read past the end of a shorter
  // gpu vector.
  ASSERT_EQ(gpu.size(), cpu.size()) << what;
  for (std::size_t i = 0; i < cpu.size(); ++i) {
    ASSERT_TRUE(close(gpu[i], cpu[i], tolerance)) << what << " at " << i << ": " << gpu[i] << " vs " << cpu[i];
  }
}

// Both ends are inclusive, hence the "size - 1" in callers that draw an index. That size must be
// at least 1, since 0 - 1 wraps round to the largest std::size_t.
std::size_t pick(std::mt19937& rng, std::size_t low, std::size_t high) {
  return std::uniform_int_distribution<std::size_t>(low, high)(rng);
}

// A random CSR graph: up to four incoming edges per node.
struct Csr {
  // The leading 0 lets row d span indptr[d] up to, but not including, indptr[d + 1], so the array
  // holds one entry more than there are nodes.
  U32 indptr{0}, indices;
  F32 weights;
};

// Sources are drawn with replacement, so self-loops, repeated edges and nodes without edges can
// all occur. Edge counts of 2, 0 and 3 give indptr {0, 2, 2, 5}. At least one node is needed for
// the index draw.
Csr random_graph(std::mt19937& rng, std::size_t nodes) {
  Csr g;
  for (std::size_t d = 0; d < nodes; ++d) {
    const std::size_t edges = pick(rng, 0, 4);
    for (std::size_t e = 0; e < edges; ++e) g.indices.push_back(static_cast<std::uint32_t>(pick(rng, 0, nodes - 1)));
    // Pushed for a node without edges too; skipping it would shift the range of each later node.
    g.indptr.push_back(static_cast<std::uint32_t>(g.indices.size()));
  }
  // Drawn last, when the number of edges is known, so that weights and indices stay parallel.
  g.weights = testing::random_floats(rng, g.indices.size());
  return g;
}

// The comparison is plain equality of floats, so a kernel that reorders its additions fails here
// even when its result is just as accurate. Shapes change with each trial, and both operations
// share one set of features.
TEST(BackendAgreement, DenseLayerAndDistancesMatchTheReferenceBitForBit) {
  // The kernels add the same 32-bit products in the same order as the CPU reference.
  std::mt19937 rng(11);
  for (int trial = 0; trial < 12; ++trial) {
    const std::size_t rows = pick(rng, 1, 300), in = pick(rng, 1, 24), out = pick(rng, 1, 40);
    const Rows features = testing::random_rows(rng, rows, in);
    const F32 weights = testing::random_floats(rng, in * out), biases = testing::random_floats(rng, out);
    // Shares the width of features, because squared distances are refused for unequal widths; the
    // row count is free.
    const Rows right = testing::random_rows(rng, pick(rng, 1, 30), in);
    const auto cpu = *dense_layer(kCpu, features, weights, biases);
    const auto cpu_distances = *pairwise_squared_distances(kCpu, features, right);
    for (const auto& name : kGpus) {
      const auto gpu = dense_layer(testing::selection_of(name), features, weights, biases);
      ASSERT_TRUE(gpu.has_value()) << gpu.error().message();
      EXPECT_EQ(*gpu, cpu) << name;
      EXPECT_EQ(*pairwise_squared_distances(testing::selection_of(name), features, right), cpu_distances) << name;
    }
  }
}

TEST(BackendAgreement, CallsFromPoolTasksMatchTheReferenceWhileAnotherDispatchWaits) {
  // Each task dispatches on the device, whose invocations run on the same pool: a thread waiting on
  // its own dispatch may run another task's call, nested on that thread.
  std::mt19937 rng(13);
  // One call yields 256 × 256 = 65,536 distances, which gives the concurrent calls real work to
  // overlap on.
  const Rows features = testing::random_rows(rng, 256, 2);
  const auto cpu = *pairwise_squared_distances(kCpu, features, features);
  for (const auto& name : kGpus) {
    const BackendSelection selection = testing::selection_of(name);
    // The 32 calls ignore their index and share the same read-only inputs, so the one CPU result
    // above is the expected value for each of them.
    const auto results = parallel_map(32, [&](std::size_t) { return pairwise_squared_distances(selection, features, features); });
    // The results are examined after parallel_map has returned, which keeps the assertions on the
    // test's own thread and out of the pool tasks.
    for (const auto& result : results) {
      ASSERT_TRUE(result.has_value()) << name << ": " << result.error().message();
      EXPECT_EQ(*result, cpu) << name;
    }
  }
}

// Inputs are drawn as 32-bit floats and then widened for the affine call. Narrowing them again in
// a 32-bit kernel loses nothing, so any difference that remains comes from the arithmetic and not
// from the inputs.
TEST(BackendAgreement, AffineAndPairScoresAgreeToSinglePrecision) {
  std::mt19937 rng(12);
  for (int trial = 0; trial < 8; ++trial) {
    const std::size_t rows = pick(rng, 1, 200), width = pick(rng, 1, 16);
    std::vector<std::vector<double>> features(rows);
    for (auto& row : features) {
      for (float v : testing::random_floats(rng, width)) row.push_back(v);
    }
    const F32 m32 = testing::random_floats(rng, width), w32 = testing::random_floats(rng, width);
    const F32 i32 = testing::random_floats(rng, rows);
    const std::vector<double> means(m32.begin(), m32.end()), weights(w32.begin(), w32.end());
    const std::vector<double> intercepts(i32.begin(), i32.end());
    const Rows embeddings = testing::random_rows(rng, pick(rng, 1, 50), width);
    // At least one pair, because an empty list returns early without reading the embeddings and
    // would compare nothing.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs(pick(rng, 1, 100));
    // Both ids stay below the number of embeddings, as the range check requires. They may be
    // equal, which scores a row against itself.
    for (auto& [s, t] : pairs) s = pick(rng, 0, embeddings.size() - 1), t = pick(rng, 0, embeddings.size() - 1);
    const auto cpu_affine = *affine_scores(kCpu, features, means, weights, intercepts);
    const auto cpu_pairs = *pair_sigmoid_scores(kCpu, embeddings, pairs);
    for (const auto& name : kGpus) {
      expect_close(*affine_scores(testing::selection_of(name), features, means, weights, intercepts), cpu_affine,
                   name + " affine", 1e-5);
      const auto scores = *pair_sigmoid_scores(testing::selection_of(name), embeddings, pairs);
      expect_close(scores, cpu_pairs, name + " pairs", 1e-5);
      // A double that survives the trip through float has no more precision than 32 bits.
      // Closeness alone would not show this, as a score computed in 64 bits would pass it too.
      for (double s : scores) ASSERT_EQ(s, static_cast<double>(static_cast<float>(s))) << "a widened 32-bit value";
    }
  }
}

TEST(BackendAgreement, AffineGpuKernelsSumIn32BitsWithTheInterceptFirst) {
  // 0.1 + 1e8 is exact enough in 64 bits, lost in 32.
  const std::vector<std::vector<double>> row{{0.1}};
  // A zero mean and a unit weight leave the product at the feature itself, so the sum with the
  // intercept decides the outcome. Floats near 1e8 are 8 apart, so adding 0.1 rounds back to 1e8,
  // while doubles there are about 1.5e-8 apart and keep it.
  const std::vector<double> zero{0}, one{1}, intercept{1e8};
  EXPECT_EQ(*affine_scores(kCpu, row, zero, one, intercept), std::vector<double>{0.1 + 1e8});
  for (const auto& name : kGpus) {
    EXPECT_EQ(*affine_scores(testing::selection_of(name), row, zero, one, intercept), std::vector<double>{1e8}) << name;
  }
}

// Compares the forward and backward passes of diffusion and row softmax. Neither the node count
// nor the batch count is passed to the calls, only indptr, the channel count and the flat values,
// so the lengths have to agree: batches × nodes × channels.
TEST(BackendAgreement, GraphTensorOperations) {
  std::mt19937 rng(13);
  for (int trial = 0; trial < 10; ++trial) {
    // Zero batches are drawn on purpose of coverage: the value arrays are then empty while the
    // graph is not, and the forward result must have the same length on each backend.
    const std::size_t nodes = pick(rng, 1, 40), channels = pick(rng, 1, 3), batches = pick(rng, 0, 3);
    const Csr g = random_graph(rng, nodes);
    const F32 values = testing::random_floats(rng, batches * nodes * channels);
    const F32 grad = testing::random_floats(rng, values.size());
    // Logits up to 40 apart make the weights within a row differ by as much as a factor of e^40,
    // about 2e17, so tiny and dominant shares meet in one sum.
    const F32 logits = testing::random_floats(rng, g.indices.size(), -20, 20);
    const auto cpu_forward = *csr_diffusion(kCpu, g.indptr, g.indices, g.weights, channels, values);
    const auto cpu_backward = *csr_diffusion_backward(kCpu, g.indptr, g.indices, g.weights, channels, values, grad);
    const auto cpu_softmax = *csr_row_softmax(kCpu, g.indptr, logits);
    const F32 softmax_grad = testing::random_floats(rng, logits.size());
    // The backward step takes the softmax output, not the logits. The GPU calls below are fed this
    // same CPU output, so a forward rounding difference cannot show up as a backward one.
    const auto cpu_softmax_back = *csr_row_softmax_backward(kCpu, g.indptr, cpu_softmax, softmax_grad);
    for (const auto& name : kGpus) {
      const auto s = testing::selection_of(name);
      const std::string what = name + " trial " + std::to_string(trial);
      expect_close(*csr_diffusion(s, g.indptr, g.indices, g.weights, channels, values), cpu_forward, what + " diffusion");
      const auto backward = csr_diffusion_backward(s, g.indptr, g.indices, g.weights, channels, values, grad);
      // Checked before the pair is read through the arrow, so that a failure prints the backend's
      // own message.
      ASSERT_TRUE(backward.has_value()) << backward.error().message();
      expect_close(backward->first, cpu_backward.first, what + " value gradient");
      expect_close(backward->second, cpu_backward.second, what + " edge gradient");
      expect_close(*csr_row_softmax(s, g.indptr, logits), cpu_softmax, what + " softmax", 1e-5);
      expect_close(*csr_row_softmax_backward(s, g.indptr, cpu_softmax, softmax_grad), cpu_softmax_back,
                   what + " softmax backward", 1e-5);
    }
  }
}

TEST(BackendAgreement, SoftmaxOfTheLowestLogitsIsUniformEverywhere) {
  // A running maximum started from a fixed constant above these logits would give 0 / 0.
  const float low = -std::numeric_limits<float>::max();
  // The CPU is included, since the expected values are worked out by hand. Row 0 holds two equal
  // logits: each minus the maximum is 0, e^0 is 1, and 1 / 2 gives 0.5. Row 1 has a single logit,
  // whose share is 1 whatever its size.
  for (const auto& name : testing::all_backends()) {
    EXPECT_EQ(*csr_row_softmax(testing::selection_of(name), U32{0, 2, 3}, F32{low, low, -3e38f}), (F32{0.5f, 0.5f, 1}))
        << name;
  }
}

// Pins the difference from both sides: WebGPU must equal the reference exactly, while Metal must
// be close and yet not equal. Changing either kernel's way of dividing can therefore fail this
// test even if accuracy improves.
TEST(BackendAgreement, LayerNormKernelSetsDifferAsDocumented) {
  // WGSL divides by the deviation as the reference does; Metal multiplies by its reciprocal.
  std::mt19937 rng(14);
  const std::uint64_t rows = 64, width = 37;
  const F32 values = testing::random_floats(rng, rows * width, -5, 5);
  const F32 gamma = testing::random_floats(rng, width), beta = testing::random_floats(rng, width);
  const auto cpu = *layer_norm(kCpu, values, rows, width, gamma, beta);
  EXPECT_EQ(*layer_norm(testing::selection_of("webgpu"), values, rows, width, gamma, beta), cpu);
  const auto metal = *layer_norm(testing::selection_of("metal"), values, rows, width, gamma, beta);
  expect_close(metal, cpu, "metal layer norm", 1e-5);
  // Compares whole vectors, so one element among the 64 × 37 = 2,368 that differs in its last bit
  // is enough.
  EXPECT_NE(metal, cpu) << "the reciprocal square root rounds differently somewhere";
}

TEST(BackendAgreement, AdamWStepsAgree) {
  std::mt19937 rng(15);
  // Adam's bias correction depends on the step count: it is strong at step 1, weaker at 7 and
  // practically gone at 1,000,003, so the three values exercise different sizes of the correction.
  for (std::uint64_t step : {1ull, 7ull, 1000003ull}) {
    const F32 p0 = testing::random_floats(rng, 300), m0 = testing::random_floats(rng, 300, 0, 0.1f);
    // Second moments are running means of squares whose root is taken, so their starting values
    // are drawn from zero upwards.
    const F32 v0 = testing::random_floats(rng, 300, 0, 0.01f), g = testing::random_floats(rng, 300);
    // The step updates parameters and both moments in place. Each backend gets its own copies of
    // the starting state; otherwise the second would continue from the first one's result.
    F32 p = p0, m = m0, v = v0;
    ASSERT_TRUE(adamw_step(kCpu, p, m, v, g, step, 0.01f, 0.05f));
    for (const auto& name : kGpus) {
      F32 gp = p0, gm = m0, gv = v0;
      ASSERT_TRUE(adamw_step(testing::selection_of(name), gp, gm, gv, g, step, 0.01f, 0.05f));
      const std::string what = name + " step " + std::to_string(step);
      expect_close(gp, p, what + " parameters", 1e-5);
      expect_close(gm, m, what + " first moments", 1e-5);
      expect_close(gv, v, what + " second moments", 1e-5);
    }
  }
}

// A random graph whose values stay moderate: parameter and constant leaves in [0.5, 1.5], then
// interior nodes of every opcode over earlier nodes.
struct RandomGraph {
  // The vectors are parallel and indexed by node; only the parameter count stands apart from the
  // node count.
  F32 values;
  U8 opcodes;
  U32 left, right, parameter_ids;
  std::size_t parameters;
};

// Operands are drawn from lower indices, so index order is already a valid evaluation order and no
// cycle can arise. The first five nodes are leaves, and callers ask for at least six nodes to get
// an operation at all.
RandomGraph random_scalar_graph(std::mt19937& rng, std::size_t n) {
  RandomGraph g;
  g.parameters = 3;
  const std::size_t leaves = 5;
  for (std::size_t i = 0; i < n; ++i) {
    const bool leaf = i < leaves;
    // Leaves alternate between constants (0) and parameters (1): nodes 0, 2 and 4 are constants,
    // nodes 1 and 3 parameters. Interior nodes draw from 2 to 11, both included.
    const std::uint8_t op = leaf ? static_cast<std::uint8_t>(i % 2) : static_cast<std::uint8_t>(pick(rng, 2, 11));
    g.opcodes.push_back(op);
    g.values.push_back(leaf ? testing::random_floats(rng, 1, 0.5f, 1.5f)[0] : 0.0f);
    // Leaves have no earlier node to draw from at i = 0, where i - 1 would wrap; the 0 stored for
    // them keeps the vectors equally long.
    g.left.push_back(leaf ? 0 : static_cast<std::uint32_t>(pick(rng, 0, i - 1)));
    g.right.push_back(leaf ? 0 : static_cast<std::uint32_t>(pick(rng, 0, i - 1)));
    // Drawn for interior nodes as well, to keep the array as long as the others. Both parameter
    // leaves may draw the same id and so share one trained value.
    g.parameter_ids.push_back(static_cast<std::uint32_t>(pick(rng, 0, g.parameters - 1)));
  }
  return g;
}

// The finiteness test is needed beside the bound, because NaN > 50 is false and a NaN would slip
// through. Exactly 50 is still accepted.
bool moderate(const F32& values) {
  for (float v : values) {
    if (!std::isfinite(v) || std::abs(v) > 50.0f) return false;
  }
  return true;
}

TEST(BackendAgreement, ScalarGraphEvaluationAndTraining) {
  std::mt19937 rng(16);
  int trials = 0, trained = 0;
  // Counts accepted graphs, not attempts: a graph with extreme values on the CPU is dropped before
  // the counter moves and another is drawn.
  while (trials < 12) {
    const RandomGraph g = random_scalar_graph(rng, pick(rng, 6, 40));
    const auto cpu = *evaluate_scalar_graph(kCpu, g.values, g.opcodes, g.left, g.right);
    // Large or non-finite values would drown the comparison in rounding, and Metal answers a
    // non-finite value with an error instead of a result.
    if (!moderate(cpu)) continue;
    ++trials;
    for (const auto& name : kGpus) {
      expect_close(*evaluate_scalar_graph(testing::selection_of(name), g.values, g.opcodes, g.left, g.right), cpu,
                   name + " evaluation");
    }
    // Without weight decay every backend takes the same step.
    const std::uint64_t loss = g.values.size() - 1;
    const F32 p0 = testing::random_floats(rng, g.parameters, 0.5f, 1.5f);
    F32 p = p0, m(g.parameters, 0.0f), v(g.parameters, 0.0f);
    const auto cpu_loss =
        *scalar_graph_train_step(kCpu, g.values, g.opcodes, g.left, g.right, g.parameter_ids, loss, p, m, v, 3, 0.01f, 0);
    // The graph has already counted as a trial for its evaluation; only the training comparison is
    // skipped when the CPU step leaves the moderate range.
    if (!moderate(p) || !moderate(m) || !std::isfinite(cpu_loss)) continue;
    ++trained;
    for (const auto& name : kGpus) {
      F32 gp = p0, gm(g.parameters, 0.0f), gv(g.parameters, 0.0f);
      const auto gpu_loss = scalar_graph_train_step(testing::selection_of(name), g.values, g.opcodes, g.left, g.right,
                                                    g.parameter_ids, loss, gp, gm, gv, 3, 0.01f, 0);
      ASSERT_TRUE(gpu_loss.has_value()) << gpu_loss.error().message();
      EXPECT_TRUE(close(*gpu_loss, cpu_loss)) << name;
      // Ten times looser than the evaluation check, because the backward pass multiplies and adds
      // further rounded values on top of the forward ones.
      expect_close(gm, m, name + " first moments", 1e-3);
      expect_close(gp, p, name + " parameters", 1e-3);
    }
  }
  // Keeps the test from passing with hardly any training compared: at least 7 of the 12 accepted
  // graphs must have reached that part.
  EXPECT_GT(trained, 6);
}

TEST(BackendAgreement, TrainingStepWeightDecayIsDecoupledOnlyOnTheCpu) {
  // loss = p0 × c: with weight decay the GPU kernels fold the decay into the gradient.
  const F32 values{0, 3, 0};
  // Node 0 is the parameter, node 1 the constant 3 and node 2 their product, so the gradient of
  // the loss with respect to the parameter is 3 whatever its value.
  const U8 ops{1, 0, 3};
  const U32 left{0, 0, 0}, right{0, 0, 1}, ids{0, 0, 0};
  // Each call starts afresh from p = 2 with zero moments and takes step 1 at rate 0.1 with decay
  // 0.5, so the backends' results can be set side by side.
  auto run = [&](const std::string& name) {
    F32 p{2}, m{0}, v{0};
    EXPECT_TRUE(scalar_graph_train_step(testing::selection_of(name), values, ops, left, right, ids, 2, p, m, v, 1, 0.1f,
                                        0.5f));
    return std::pair{p[0], m[0]};
  };
  // At the first step the corrected ratio of gradient to its magnitude is 1. The CPU adds the
  // decay 0.5 × 2 = 1 to it and moves by 2 × 0.1, from 2 to 1.8.
  const auto [cpu_p, cpu_m] = run("cpu");
  EXPECT_FLOAT_EQ(cpu_m, 0.3f);                      // the moments see the plain gradient 3
  EXPECT_NEAR(cpu_p, 2 - (0.5f * 2 + 1) * 0.1f, 1e-5f);  // the decay enters the step
  for (const auto& name : kGpus) {
    // Here the gradient becomes 3 + 1 = 4, so the first moment is 0.4 instead of 0.3. Normalising
    // by the magnitude cancels that at step 1: the ratio is still 1 and p only moves to 1.9.
    const auto [p, m] = run(name);
    EXPECT_FLOAT_EQ(m, 0.1f * (3 + 0.5f * 2)) << name;  // the decay enters the gradient
    EXPECT_NEAR(p, 2 - 0.1f, 1e-5f) << name;
  }
}

TEST(BackendAgreement, MetalRefusesNonFiniteScalarGraphValues) {
  const F32 values{100, 0};
  // Node 1 applies opcode 6 to node 0, and the result for 100 leaves the 32-bit range. CPU and
  // WebGPU hand back the infinity as an ordinary value; callers on Metal must expect an error for
  // the same graph.
  const U8 ops{0, 6};
  const U32 zero{0, 0};
  EXPECT_TRUE(std::isinf((*evaluate_scalar_graph(kCpu, values, ops, zero, zero))[1]));
  EXPECT_TRUE(std::isinf((*evaluate_scalar_graph(testing::selection_of("webgpu"), values, ops, zero, zero))[1]));
  EXPECT_EQ(testing::error_of(evaluate_scalar_graph(testing::selection_of("metal"), values, ops, zero, zero)),
            "Metal scalar-graph inference produced a non-finite value");
}

TEST(BackendAgreement, TanhMlpTraining) {
  std::mt19937 rng(17);
  for (int trial = 0; trial < 6; ++trial) {
    const std::size_t rows = pick(rng, 1, 20), width = pick(rng, 1, 6), hidden = pick(rng, 1, 8);
    const Rows inputs = testing::random_rows(rng, rows, width);
    const F32 targets = testing::random_floats(rng, rows);
    // One weight per hidden unit and input, a bias and an output weight per hidden unit, and one
    // output bias: width 3 with 4 hidden units needs 12 + 8 + 1 = 21 values.
    const F32 p0 = testing::random_floats(rng, hidden * width + 2 * hidden + 1, -0.5f, 0.5f);
    F32 p = p0;
    ASSERT_TRUE(train_tanh_mlp(kCpu, inputs, targets, hidden, 5, 0.05f, p));
    for (const auto& name : kGpus) {
      // Training overwrites the parameters, so each backend starts from a new copy of p0.
      F32 gp = p0;
      ASSERT_TRUE(train_tanh_mlp(testing::selection_of(name), inputs, targets, hidden, 5, 0.05f, gp));
      expect_close(gp, p, name + " tanh-MLP", 1e-4);
    }
  }
}

// Each backend is compared with itself, not with the CPU. Floating-point addition depends on
// order, so sums gathered in whatever order threads finish would differ between two runs, and
// exact equality exposes that.
TEST(BackendAgreement, GpuResultsAreDeterministicAcrossRuns) {
  // Large enough that the software device spreads invocations over the pool.
  std::mt19937 rng(18);
  const Rows features = testing::random_rows(rng, 500, 16);
  const F32 weights = testing::random_floats(rng, 16 * 40), biases = testing::random_floats(rng, 40);
  const Csr g = random_graph(rng, 3000);
  const F32 values = testing::random_floats(rng, 2 * 3000);
  for (const auto& name : kGpus) {
    const auto s = testing::selection_of(name);
    EXPECT_EQ(*dense_layer(s, features, weights, biases), *dense_layer(s, features, weights, biases)) << name;
    // The values serve as the incoming gradient too, which works because both have the same
    // length: 2 batches of 3,000 nodes with one channel. The equality below covers both gradients
    // of the pair.
    const auto a = *csr_diffusion_backward(s, g.indptr, g.indices, g.weights, 1, values, values);
    const auto b = *csr_diffusion_backward(s, g.indptr, g.indices, g.weights, 1, values, values);
    EXPECT_EQ(a, b) << name;
  }
}

}  // namespace
}  // namespace velquarion
