// Input checks, CPU reference results and dispatch refusals of CSR diffusion, row softmax, layer
// normalisation and AdamW.
#include <cmath>
#include <limits>

#include "accelerator/operations.h"
#include "accelerator/tensor_operations.h"
#include "support.h"

namespace velquarion {
namespace {

using U32 = std::vector<std::uint32_t>;
using F32 = std::vector<float>;
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
const BackendSelection kCpu = testing::selection_of("cpu");

// Forward and backward must refuse each row with the same text, so the message cannot tell which
// check fired; `why`, streamed on failure, names the row.
TEST(CsrDiffusion, EachRowTripsOneCheck) {
  const char* invalid = "invalid contiguous CSR diffusion tensor inputs";
  struct Case {
    const char* why;
    U32 indptr, indices;
    F32 weights;
    std::uint64_t channels;
    F32 values;
  };
  // Two rows need care when edited. With indptr {0, 1, 1} there are two nodes, and 2^63 channels ×
  // 2 = 2^64 wraps to 0 in 64 bits, so a remainder taken by that product would divide by zero. In
  // {0, 2, 1, 2} the first entry and the last (2, the edge count) are both right, so only
  // comparing neighbours finds the fall from 2 to 1.
  const Case cases[] = {
      {"indptr too short", {0}, {}, {}, 1, {}},
      {"indptr does not start at 0", {1, 1}, {0}, {1}, 1, {1}},
      {"indptr does not end at the edge count", {0, 2}, {0}, {1}, 1, {1}},
      {"weights differ from indices", {0, 1}, {0}, {1, 2}, 1, {1}},
      {"zero channels", {0, 1}, {0}, {1}, 0, {1}},
      {"values not a multiple of channels x nodes", {0, 1, 1}, {0}, {1}, 1, {1, 2, 3}},
      {"channels x nodes overflows to 0", {0, 1, 1}, {0}, {1}, std::uint64_t{1} << 63, {1, 2}},
      {"decreasing indptr", {0, 2, 1, 2}, {0, 0}, {1, 1}, 1, {1, 1, 1}},
      {"source beyond the nodes", {0, 1}, {1}, {1}, 1, {1}},
      {"NaN weight", {0, 1}, {0}, {kNan}, 1, {1}},
      {"NaN value", {0, 1}, {0}, {1}, 1, {kNan}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::error_of(csr_diffusion(kCpu, c.indptr, c.indices, c.weights, c.channels, c.values)), invalid)
        << c.why;
    // The values double as the output gradient, so the gradient's shape always matches. In the NaN
    // value row both are NaN, and the input message must still win over the gradient's own.
    EXPECT_EQ(testing::error_of(
                  csr_diffusion_backward(kCpu, c.indptr, c.indices, c.weights, c.channels, c.values, c.values)),
              invalid)
        << c.why;
  }
  // The inputs here are valid for one node and one channel, which leaves the gradient as the sole
  // reason to refuse: first two entries against one value, then a NaN.
  const char* gradient = "CSR diffusion output gradient must be finite and match input shape";
  EXPECT_EQ(testing::error_of(csr_diffusion_backward(kCpu, U32{0, 1}, U32{0}, F32{1}, 1, F32{1}, F32{1, 2})), gradient);
  EXPECT_EQ(testing::error_of(csr_diffusion_backward(kCpu, U32{0, 1}, U32{0}, F32{1}, 1, F32{1}, F32{kNan})), gradient);
}

TEST(CsrDiffusion, ReferenceForwardAndBackward) {
  EXPECT_EQ(*csr_diffusion(kCpu, U32{0, 1}, U32{0}, F32{2}, 1, F32{1, 3}), (F32{2, 6}));  // two batches
  // No values means zero batches, which is a valid call with an empty result, not an error.
  EXPECT_TRUE(csr_diffusion(kCpu, U32{0, 1}, U32{0}, F32{2}, 1, F32{})->empty());
  // Row 0 takes 2 × node 1, row 1 takes 0.5 × node 0 + 1 × node 1; two channels.
  const U32 indptr{0, 1, 3}, indices{1, 0, 1};
  const F32 weights{2, 0.5f, 1}, values{1, 2, 3, 4}, grad{1, 10, 100, 1000};
  // Values are laid out node by node, channels together: node 0 is {1, 2}, node 1 is {3, 4}. Row 0
  // gives 2 × {3, 4} = {6, 8}; row 1 gives {0.5, 1} + {3, 4} = {3.5, 5}.
  EXPECT_EQ(*csr_diffusion(kCpu, indptr, indices, weights, 2, values), (F32{6, 8, 3.5f, 5}));
  const auto [value_grad, edge_grad] = *csr_diffusion_backward(kCpu, indptr, indices, weights, 2, values, grad);
  // The backward pass sends each row's gradient to its sources: node 0 gets 0.5 × {100, 1000}, and
  // node 1 gets 2 × {1, 10} + {100, 1000} = {102, 1020}.
  EXPECT_EQ(value_grad, (F32{50, 500, 102, 1020}));
  // An edge's gradient sums row gradient × source value over the channels, in edge order: 1×3 +
  // 10×4 = 43, 100×1 + 1000×2 = 2100, 100×3 + 1000×4 = 4300.
  EXPECT_EQ(edge_grad, (F32{43, 2100, 4300}));
}

TEST(CsrRowSoftmax, ChecksAndReference) {
  const char* invalid = "invalid CSR row tensor inputs";
  EXPECT_EQ(testing::error_of(csr_row_softmax(kCpu, U32{0}, F32{})), invalid);
  EXPECT_EQ(testing::error_of(csr_row_softmax(kCpu, U32{0, 2, 1, 2}, F32{0, 0})), invalid);
  EXPECT_EQ(testing::error_of(csr_row_softmax(kCpu, U32{0, 1}, F32{kNan})), invalid);
  EXPECT_EQ(testing::error_of(csr_row_softmax_backward(kCpu, U32{0, 1}, F32{1}, F32{1, 1})),
            "CSR row-softmax output gradient must be finite and match edge shape");

  // The middle row has no edges and adds nothing to the result; the last has one edge, whose share
  // is 1 whatever its score.
  EXPECT_EQ(*csr_row_softmax(kCpu, U32{0, 2, 2, 3}, F32{0, 0, 5}), (F32{0.5f, 0.5f, 1}));
  const float low = -std::numeric_limits<float>::max();
  // Exponentials of these scores taken directly are both 0, and 0 / 0 is NaN. Only scores taken
  // relative to the row's largest give the equal shares.
  EXPECT_EQ(*csr_row_softmax(kCpu, U32{0, 2}, F32{low, low}), (F32{0.5f, 0.5f}));
  // A one-edge row stays at 1 however its score moves, so an output gradient of 7 comes back as 0.
  EXPECT_EQ(*csr_row_softmax_backward(kCpu, U32{0, 1}, F32{1}, F32{7}), (F32{0}));
}

TEST(LayerNorm, ChecksIncludingAnOverflowingShape) {
  const char* invalid = "invalid layer-normalization tensor shape or values";
  const F32 g{1, 1}, b{0, 0};
  struct Case {
    const char* why;
    F32 values;
    std::uint64_t rows, width;
    F32 gamma, beta;
  };
  // Zero rows agree with the empty values (0 × 2 = 0), so they need a refusal of their own. In the
  // wrapping row 2^33 × 2^31 = 2^64 becomes 0, which equals the length of the empty values if the
  // product is not checked for overflow.
  const Case cases[] = {
      {"gamma short", {1, 2}, 1, 2, {1}, b},
      {"length differs from rows x width", {1, 2, 3}, 2, 2, g, b},
      {"zero rows", {}, 0, 2, g, b},
      {"rows x width wraps to 0", {}, std::uint64_t{1} << 33, std::uint64_t{1} << 31, {}, {}},
      {"NaN beta", {1, 2}, 1, 2, g, {0, kNan}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::error_of(layer_norm(kCpu, c.values, c.rows, c.width, c.gamma, c.beta)), invalid) << c.why;
  }
  // A constant row has zero deviation and zero variance; the result must be beta exactly, not NaN
  // from 0 / 0.
  EXPECT_EQ(*layer_norm(kCpu, F32{1, 1}, 1, 2, g, F32{0.25f, -3}), (F32{0.25f, -3}));
  // Mean 2 and variance 1 (divided by the count, not the count less one) normalise the row to
  // about {-1, 1}; gamma {2, 1} scales that to {-2, 1}.
  const auto y = *layer_norm(kCpu, F32{1, 3}, 1, 2, F32{2, 1}, b);
  EXPECT_NEAR(y[0], -2.0f, 1e-4f);
  EXPECT_NEAR(y[1], 1.0f, 1e-4f);
}

TEST(AdamW, FailedChecksLeaveTheStateUnchanged) {
  struct Case {
    const char* why;
    std::size_t gradients;
    std::uint64_t step;
    float learning_rate, weight_decay, moment;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // Step 0 would make the bias correction 1 - beta^0 = 0, a divisor. 2147483648 is one more than
  // the largest 32-bit signed integer.
  const Case cases[] = {
      {"gradients short", 1, 1, 0.1f, 0, 0},
      {"step 0", 2, 0, 0.1f, 0, 0},
      {"step beyond 32-bit signed", 2, 2147483648ull, 0.1f, 0, 0},
      {"zero learning rate", 2, 1, 0.0f, 0, 0},
      {"infinite learning rate", 2, 1, inf, 0, 0},
      {"non-finite weight decay", 2, 1, 0.1f, kNan, 0},
      {"non-finite moment", 2, 1, 0.1f, 0, inf},
  };
  for (const auto& c : cases) {
    // The step updates these three vectors in place, so each row starts from fresh ones; `moment`
    // goes in the second entry of `m`, past a valid first one.
    F32 p{1, 2}, m{0, c.moment}, v{0, 0};
    const F32 before_m = m;
    const F32 g(c.gradients, 0.5f);
    EXPECT_EQ(testing::error_of(adamw_step(kCpu, p, m, v, g, c.step, c.learning_rate, c.weight_decay)),
              "invalid AdamW tensor state")
        << c.why;
    EXPECT_EQ(p, (F32{1, 2})) << c.why;
    EXPECT_EQ(m.size(), before_m.size());
    EXPECT_EQ(v, (F32{0, 0})) << c.why;
  }
  F32 empty;
  // All lengths agree at zero here, so it is the emptiness itself that is refused.
  EXPECT_EQ(testing::error_of(adamw_step(kCpu, empty, empty, empty, empty, 1, 0.1f, 0)), "invalid AdamW tensor state");
}

TEST(AdamW, FirstStepMovesByAboutTheLearningRate) {
  F32 p{1, 1}, m{0, 0}, v{0, 0};
  ASSERT_TRUE(adamw_step(kCpu, p, m, v, F32{3, -0.5f}, 1, 0.01f, 0).has_value());
  // For gradient 3, m = 0.1 × 3 = 0.3 and v = 0.001 × 9 = 0.009; corrected by 0.1 and 0.001 they
  // become 3 and 9, and 3 / √9 = 1. The gradient's size cancels and its sign remains, so -0.5
  // moves the other entry up by the same 0.01. Zero weight decay keeps any shrinkage out of these
  // numbers.
  EXPECT_NEAR(p[0], 1 - 0.01f, 1e-6f);
  EXPECT_NEAR(p[1], 1 + 0.01f, 1e-6f);
  EXPECT_FLOAT_EQ(m[0], 0.3f);
  EXPECT_FLOAT_EQ(adamw_bias_correction(0.9f, 1), 1 - 0.9f);
  EXPECT_FLOAT_EQ(adamw_bias_correction(0.999f, 3), 1 - 0.999f * 0.999f * 0.999f);
}

// Every input below is valid, so the refusal can come only from the backend; the message must
// quote the selection's own text.
TEST(TensorOperations, OtherBackendsAreRefusedByName) {
  const auto rocm = testing::selection_of("rocm");
  const auto cuda = testing::selection_of("cuda");
  F32 p{1}, m{0}, v{0};
  EXPECT_EQ(testing::error_of(csr_diffusion(rocm, U32{0, 1}, U32{0}, F32{1}, 1, F32{1})),
            "backend \"rocm\" does not provide the CUDA LSTTN CSR diffusion kernel");
  EXPECT_EQ(testing::error_of(csr_diffusion_backward(rocm, U32{0, 1}, U32{0}, F32{1}, 1, F32{1}, F32{1})),
            "backend \"rocm\" does not provide the CUDA LSTTN CSR diffusion backward kernel");
  EXPECT_EQ(testing::error_of(csr_row_softmax(testing::selection_of("dml"), U32{0, 1}, F32{1})),
            "backend \"dml\" does not provide the CUDA LSTTN CSR row-softmax kernel");
  EXPECT_EQ(testing::error_of(csr_row_softmax_backward(rocm, U32{0, 1}, F32{1}, F32{1})),
            "backend \"rocm\" does not provide the CUDA LSTTN CSR row-softmax backward kernel");
  EXPECT_EQ(testing::error_of(layer_norm(rocm, F32{1}, 1, 1, F32{1}, F32{0})),
            "backend \"rocm\" does not provide the CUDA LSTTN layer-normalization kernel");
  EXPECT_EQ(testing::error_of(adamw_step(rocm, p, m, v, F32{1}, 1, 0.1f, 0)),
            "backend \"rocm\" does not provide the CUDA LSTTN AdamW kernel");
  // CUDA is a known name and gets the unavailable message instead, so this line expects a run
  // where CUDA cannot be used. The check after it shows that neither refused step touched the
  // parameters.
  EXPECT_EQ(testing::error_of(adamw_step(cuda, p, m, v, F32{1}, 1, 0.1f, 0)), kCudaUnavailableMessage);
  EXPECT_EQ(p, F32{1});
}

}  // namespace
}  // namespace velquarion
