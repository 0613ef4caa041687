// Input checks, CPU reference results and the kernel dispatch table of the dense layer, affine
// scores, pair scores and pairwise distances.
#include <cmath>
#include <initializer_list>
#include <limits>
#include <utility>

#include "accelerator/dense_operations.h"
#include "accelerator/operations.h"
#include "common/interrupt.h"
#include "support.h"

namespace velquarion {
namespace {

using Rows = std::vector<std::vector<float>>;
using Rows64 = std::vector<std::vector<double>>;
using Pairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

const BackendSelection kCpu = testing::selection_of("cpu");

// The first check that fails decides the message, so some rows contain two faults to fix the order
// of the checks. Moving a check in the dense layer can change which message a caller sees.
TEST(DenseLayer, EachRowTripsOneCheckInOrder) {
  struct Case {
    const char* why;
    Rows features;
    std::vector<float> weights, biases;
    const char* message;
  };
  // The row with the NaN shows the order: width 2 and 3 biases call for 6 weights, 7 are given,
  // and the length is reported although the features are not finite either. Sizes are thus settled
  // before the values are scanned.
  const Case cases[] = {
      {"no rows", {}, {1}, {1}, "dense layer features cannot be empty"},
      {"no biases", {{1}}, {1}, {}, "dense layer features and biases must be non-empty"},
      {"empty first row", {{}}, {}, {1}, "dense layer features and biases must be non-empty"},
      {"weights one too many, despite a NaN", {{kNan, 2}}, {1, 0, 1, 0, 1, 1, 0}, {0, 0, 0},
       "dense layer weights length must equal input width times output width"},
      {"ragged row", {{1, 2}, {1}}, {1, 0, 1, 0, 1, 1}, {0, 0, 0}, "dense layer inputs must be finite and rectangular"},
      {"infinite weight", {{1, 2}}, {1, 0, kInf, 0, 1, 1}, {0, 0, 0}, "dense layer inputs must be finite and rectangular"},
      {"NaN bias", {{1, 2}}, {1, 0, 1, 0, 1, 1}, {0, kNan, 0}, "dense layer inputs must be finite and rectangular"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::error_of(dense_layer(kCpu, c.features, c.weights, c.biases)), c.message) << c.why;
  }
}

TEST(DenseLayer, ReferenceResult) {
  // Input 0 feeds outputs 0 and 2, input 1 feeds outputs 1 and 2.
  const auto out = dense_layer(kCpu, Rows{{1, 2}}, std::vector<float>{1, 0, 1, 0, 1, 1}, std::vector<float>{0, 0, 0.5f});
  ASSERT_TRUE(out.has_value());
  // Weights are stored input by input, three per input here: {1, 0, 1} for input 0 and {0, 1, 1}
  // for input 1. Output 2 is 0.5 + 1 × 1 + 2 × 1 = 3.5.
  EXPECT_EQ(*out, (Rows{{1, 2, 3.5f}}));
}

TEST(DenseLayer, BlockedKernelKeepsTheSequentialSumOrder) {
  // Sizes straddle the row blocks and column tiles; the result must be bit-identical to the
  // plainly written reference.
  std::mt19937 rng(7);
  // The list runs from a single element to shapes with several hundred outputs, with odd sizes
  // that leave partial blocks at the edges.
  for (auto [rows, in, out] : {std::array<std::size_t, 3>{1, 1, 1}, {5, 3, 257}, {70, 33, 300}, {9, 64, 7}}) {
    const Rows features = testing::random_rows(rng, rows, in);
    const auto weights = testing::random_floats(rng, in * out);
    const auto biases = testing::random_floats(rng, out);
    const auto result = dense_layer(kCpu, features, weights, biases);
    ASSERT_TRUE(result.has_value());
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t j = 0; j < out; ++j) {
        // The sum starts at the bias and adds the products in rising input order. Starting at zero
        // and adding the bias last could round differently, so this order is part of the kernel's
        // contract.
        float sum = biases[j];
        for (std::size_t k = 0; k < in; ++k) sum += features[r][k] * weights[k * out + j];
        // Exact equality holds only while both sides round after the same operations; fusing the
        // multiplication and addition on one side alone could change the last bit.
        ASSERT_EQ((*result)[r][j], sum) << rows << "x" << in << "x" << out << " at " << r << "," << j;
      }
    }
  }
}

TEST(AffineScores, EachRowTripsOneCheckInOrder) {
  struct Case {
    const char* why;
    Rows64 features;
    std::vector<double> means, weights, intercepts;
    const char* message;
  };
  const double nan = std::nan("");
  // As with the dense layer, sizes come before values: empty means are reported although the only
  // row holds a NaN. The parameters are then checked ahead of the feature rows.
  const Case cases[] = {
      {"no rows", {}, {1}, {1}, {}, "affine score features cannot be empty"},
      {"empty means before a bad row", {{nan}}, {}, {}, {0}, "affine score means and weights must have the same nonzero width"},
      {"unequal widths", {{1}}, {1}, {1, 2}, {0}, "affine score means and weights must have the same nonzero width"},
      {"intercepts short", {{1}, {2}}, {1}, {1}, {0}, "affine score intercepts length must match row count"},
      {"NaN intercept", {{1}}, {1}, {1}, {nan}, "affine score parameters must be finite"},
      {"ragged row", {{1, 2}}, {1}, {1}, {0}, "affine score feature rows must be finite and match parameter width"},
      {"NaN feature", {{nan}}, {1}, {1}, {0}, "affine score feature rows must be finite and match parameter width"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::error_of(affine_scores(kCpu, c.features, c.means, c.weights, c.intercepts)), c.message) << c.why;
  }
  // Each feature is centred on its mean before it is weighted: (2 - 1) × 2 + (3 - 1) × 3 + 0.5 =
  // 8.5.
  const auto scores = affine_scores(kCpu, Rows64{{2, 3}}, std::vector<double>{1, 1}, std::vector<double>{2, 3},
                                    std::vector<double>{0.5});
  EXPECT_EQ(*scores, std::vector<double>{8.5});
}

TEST(AffineScores, AStoppedCallFailsWithTheInterruptedKind) {
  InterruptScope scope([] { return true; });
  // Confirms that the stop request is in force before the call. The inputs are the valid ones from
  // the test above, so the interruption is what makes the call fail.
  ASSERT_TRUE(scope.poll_now());
  const auto scores = affine_scores(kCpu, Rows64{{2, 3}}, std::vector<double>{1, 1}, std::vector<double>{2, 3},
                                    std::vector<double>{0.5});
  ASSERT_FALSE(scores.has_value());
  // The kind is tested and not the message, which lets callers tell a stopped call from refused
  // input.
  EXPECT_TRUE(scores.error().interrupted());
}

TEST(PairScores, EachRowTripsOneCheckInOrder) {
  struct Case {
    const char* why;
    Rows embeddings;
    Pairs pairs;
    const char* message;
  };
  // The last row marks the boundary of the id check: two embeddings allow the ids 0 and 1, so 2 is
  // the first one refused.
  const Case cases[] = {
      {"no embeddings", {}, {{0, 0}}, "pair scoring embeddings cannot be empty"},
      {"zero width", {{}}, {{0, 0}}, "pair scoring embeddings must have nonzero width"},
      {"ragged", {{1}, {1, 2}}, {{0, 1}}, "pair scoring embeddings must be finite and rectangular"},
      {"infinite", {{1}, {kInf}}, {{0, 1}}, "pair scoring embeddings must be finite and rectangular"},
      {"target outside the table", {{1}, {2}}, {{0, 2}}, "pair scoring node ids must be within the embedding table"},
  };
  for (const auto& c : cases) EXPECT_EQ(testing::error_of(pair_sigmoid_scores(kCpu, c.embeddings, c.pairs)), c.message) << c.why;

  // No pairs: nothing else is checked, on every backend.
  for (const auto& name : testing::all_backends()) {
    // This table is both non-finite and ragged and would be refused if a single pair were given. A
    // successful call without pairs therefore says nothing about the embeddings.
    const auto none = pair_sigmoid_scores(testing::selection_of(name), Rows{{kNan}, {1, 2}}, Pairs{});
    ASSERT_TRUE(none.has_value()) << name;
    EXPECT_TRUE(none->empty());
  }
  // Rows 0 and 1 are orthogonal, so their score is the sigmoid of 0. Rows 0 and 2 have the dot
  // product 1 × 2 + 0 × 1 = 2, whose sigmoid is about 0.8808.
  const auto scores = pair_sigmoid_scores(kCpu, Rows{{1, 0}, {0, 1}, {2, 1}}, Pairs{{0, 1}, {0, 2}});
  ASSERT_TRUE(scores.has_value());
  EXPECT_EQ((*scores)[0], 0.5);  // a zero dot product
  EXPECT_DOUBLE_EQ((*scores)[1], 1.0 / (std::exp(-2.0) + 1.0));
}

// Distances pass through the dense layer, and its error can surface here: a right value of 2e19 is
// finite, but its square, 4e38, exceeds the 32-bit limit of about 3.4e38. The same overflow on the
// left is not refused; it yields a distance that is then worked out separately.
TEST(PairwiseDistances, ShapesChecksAndClamp) {
  const char* shape = "pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths";
  // An empty side empties the result and leaves the other side unread.
  EXPECT_EQ(*pairwise_squared_distances(kCpu, Rows{{1}, {2}}, Rows{}), (Rows{{}, {}}));
  // The result has one row per left row: two left rows against nothing give two empty rows, while
  // no left rows give no rows at all.
  EXPECT_TRUE(pairwise_squared_distances(kCpu, Rows{}, Rows{{1}})->empty());
  EXPECT_EQ(*pairwise_squared_distances(kCpu, Rows{{1}, {kNan}}, Rows{}), (Rows{{}, {}}));
  EXPECT_TRUE(pairwise_squared_distances(kCpu, Rows{}, Rows{{1}, {}})->empty());
  // Equal widths are not enough; two matrices of width zero are refused as well.
  EXPECT_EQ(testing::error_of(pairwise_squared_distances(kCpu, Rows{{}}, Rows{{}})), shape);
  EXPECT_EQ(testing::error_of(pairwise_squared_distances(kCpu, Rows{{1, 2}}, Rows{{1}})), shape);
  EXPECT_EQ(testing::error_of(pairwise_squared_distances(kCpu, Rows{{1}}, Rows{{kInf}})), shape);
  // Finite values whose squared norm overflows on the right: the dense layer's own check decides.
  EXPECT_EQ(testing::error_of(pairwise_squared_distances(kCpu, Rows{{1, 0}}, Rows{{2e19f, 0}})),
            "dense layer inputs must be finite and rectangular");
  // A left squared norm or a cross term past the 32-bit range says nothing of the distance: near
  // points keep theirs, taken in 64 bits and rounded; far-apart ones stay inf or NaN, never 0.
  const auto square = [](std::initializer_list<std::pair<float, float>> pairs) {
    // Differences are taken and summed in 64 bits and rounded to 32 bits once, at the end. The
    // pairs hold floats, so the constants are rounded just as they are in the matrices.
    double sum = 0.0;
    for (auto [a, b] : pairs) sum += (static_cast<double>(a) - b) * (static_cast<double>(a) - b);
    return static_cast<float>(sum);
  };
  struct Case {
    Rows left, right;
    float expected;
  };
  // In the row for the cross term alone, both norms fit (3.24e38 and 2.89e38), but twice the
  // product is 6.12e38 and does not; the true distance is only about 1e36. With the sign of the
  // right value flipped, the distance itself is about 1.2e39, so infinity is the correct 32-bit
  // answer.
  const Case cases[] = {
      {{{1.5e19f, 1.5e19f}}, {{1.3e19f, 1.3e19f}}, square({{1.5e19f, 1.3e19f}, {1.5e19f, 1.3e19f}})},  // both norms
      {{{2e19f}}, {{1e19f}}, square({{2e19f, 1e19f}})},                   // the left norm and the cross term
      {{{1.8447e19f}}, {{9.2e18f}}, square({{1.8447e19f, 9.2e18f}})},     // the left norm alone
      {{{1.8e19f}}, {{1.7e19f}}, square({{1.8e19f, 1.7e19f}})},           // the cross term alone
      {{{1.8e19f}}, {{-1.7e19f}}, kInf},
      {{{2e19f}}, {{0.0f}}, kInf},
  };
  for (const Case& c : cases) {
    const auto d = pairwise_squared_distances(kCpu, c.left, c.right);
    ASSERT_TRUE(d.has_value()) << c.left[0][0] << " " << c.right[0][0];
    // Equality also serves the infinite rows, since infinity equals itself.
    EXPECT_EQ((*d)[0][0], c.expected) << c.left[0][0] << " " << c.right[0][0];
  }
  // Kept out of the table because NaN compares unequal even to itself and needs its own test.
  const auto far = pairwise_squared_distances(kCpu, Rows{{3e38f}}, Rows{{1.0f}});
  ASSERT_TRUE(far.has_value());
  EXPECT_TRUE(std::isnan((*far)[0][0]));  // inf − inf, the distance itself past the range

  const Rows points{{1, 2, 3}, {-4, 0, 2}, {3, 3, 3}};
  // The diagonal comes out exactly: row 0 has the squared norm 1 + 4 + 9 = 14, and 14 + 14 - 2 ×
  // 14 is 0 with no rounding.
  const auto d = pairwise_squared_distances(kCpu, points, points);
  ASSERT_TRUE(d.has_value());
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*d)[i][i], 0.0f);  // small integers against themselves: exactly 0
    // Needed beside the equality above, which would also accept -0.0.
    EXPECT_FALSE(std::signbit((*d)[i][i]));
  }
  // Row 0 against row 1 gives 5² + 2² + 1² = 30, and row 2 against row 0 gives 2² + 1² + 0² = 5.
  EXPECT_EQ((*d)[0][1], 30.0f);
  EXPECT_EQ((*d)[2][0], 5.0f);
}

TEST(DenseFamily, BackendsWithoutAKernelAreRefusedByName) {
  // The inputs are valid for each of the four operations, so the message comes from the choice of
  // backend and not from an input check.
  const Rows rows{{1, 2}};
  const std::vector<float> w{1, 1}, b{0};
  const Rows64 rows64{{1}};
  // Serves as means, weights and intercepts at once, which fits a single row of width 1.
  const std::vector<double> one{1};
  struct Case {
    std::string backend;
    std::string dense, affine, pair;
  };
  // The wording depends on the backend: directml and rocm name the operation, while cuda gives one
  // shared message for all of them.
  const Case cases[] = {
      {"directml", "backend \"directml\" is selectable but does not have a verified dense layer kernel yet",
       "backend \"directml\" is selectable but does not have a verified affine scoring kernel yet",
       "backend \"directml\" is selectable but does not have a verified pair scoring kernel yet"},
      {"rocm", "ROCm dense layer scoring is not available in this build", "ROCm affine scoring is not available in this build",
       "ROCm pair scoring is not available in this build"},
      {"cuda", std::string(kCudaUnavailableMessage), std::string(kCudaUnavailableMessage),
       std::string(kCudaUnavailableMessage)},
  };
  for (const auto& c : cases) {
    const auto s = testing::selection_of(c.backend);
    EXPECT_EQ(testing::error_of(dense_layer(s, rows, w, b)), c.dense);
    // Distances have no message of their own; a refusal names the dense layer, on which they are
    // built.
    EXPECT_EQ(testing::error_of(pairwise_squared_distances(s, rows, rows)), c.dense);
    EXPECT_EQ(testing::error_of(affine_scores(s, rows64, one, one, one)), c.affine);
    EXPECT_EQ(testing::error_of(pair_sigmoid_scores(s, rows, Pairs{{0, 0}})), c.pair);
  }
}

}  // namespace
}  // namespace velquarion
