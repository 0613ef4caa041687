// Accelerated prediction: the dense-layer sum is taken from 16384 row-tree cells on a non-CPU
// selection, agrees with the CPU to single precision, and falls back or fails as specified.
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "core/tree/accelerated_prediction.h"
#include "core/tree/ensemble_prediction.h"
#include "test_support.h"
#include "tree_builders.h"

namespace velquarion {
namespace {

using testing::axis;
using testing::branch;
using testing::error_of;
using testing::leaf;
using testing::ok;

struct StumpData {
  std::vector<Tree> trees;
  Dataset dataset;
};

// `trees` stumps on one feature over `rows` rows of random values.
StumpData make_setup(std::size_t trees, std::size_t rows) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  // The 1 by 1 matrix only gives the member a value to start from; the real rows replace it below.
  StumpData s{{}, ok(matrix_from_values(1, 1, {0.0}))};
  for (std::size_t t = 0; t < trees; ++t) s.trees.push_back(Tree{branch(axis(0, unit(rng)), leaf(unit(rng)), leaf(unit(rng)))});
  std::vector<double> values(rows);
  for (double& v : values) v = unit(rng);
  s.dataset = ok(matrix_from_values(rows, 1, values));
  return s;
}

// The dense layer's sum of one row's 32-bit breakdown, from a bias of 0, in order.
float single_precision_sum(const RowMatrix& breakdown, std::size_t r) {
  // Each step rounds to 32 bits, so both the column order and the float accumulator are part of
  // the expected result. Summing in double and narrowing at the end could give other bits.
  float sum = 0.0f;
  for (double v : breakdown.row(r)) sum = sum + static_cast<float>(v);
  return sum;
}

BackendSelection metal() { return ok(select_backend_for_operation("metal", AcceleratorOperation::Dense)); }

TEST(AcceleratedPrediction, DenseLayerFromTheThresholdOn) {
  for (auto transform : {PredictionTransform::Identity, PredictionTransform::Expm1}) {
    // A row has 16 cells, the base value plus one for each of the 15 trees, so 1024 rows reach the
    // threshold exactly.
    const StumpData s = make_setup(15, 1024);  // 1024 * 16 = 16384 cells
    // The ensemble keeps a pointer to the selection, so this object has to outlive the model.
    const BackendSelection selection = metal();
    const RegressorEnsemble model{s.trees, 0.1, 0.3, 1, transform, &selection};
    const auto accelerated = ok(regressor_predict_dispatch(model, s.dataset));
    const auto cpu = ok(regressor_predict_cpu(model, s.dataset));
    const RowMatrix breakdown = ok(regressor_predict_additive(model, s.dataset));
    std::size_t differing = 0;
    for (std::size_t r = 0; r < 1024; ++r) {
      // Only the sum is taken in 32 bits. It is widened first, and the transform then runs in
      // double, which is why Expm1 is checked along with Identity.
      const double widened = static_cast<double>(single_precision_sum(breakdown, r));
      EXPECT_DOUBLE_EQ(accelerated[r], apply_prediction_transform(transform, widened)) << r;
      EXPECT_NEAR(accelerated[r], cpu[r], 1e-5);
      differing += accelerated[r] != cpu[r];
    }
    EXPECT_GT(differing, 0u);  // the 32-bit path was taken
  }
}

TEST(AcceleratedPrediction, SmallWorkCpuSelectionsAndEmptyModelsStayOnTheCpu) {
  const BackendSelection selection = metal();
  const BackendSelection cpu_selection = ok(select_backend_for_operation("cpu", AcceleratorOperation::Dense));
  const StumpData below = make_setup(15, 1023);  // 16368 cells
  // 2048 * 16 = 32768 cells are well past the threshold, so only the CPU selection can keep this
  // case on the CPU.
  const StumpData large = make_setup(15, 2048);
  // Without trees a row still has its base cell, and 20000 cells exceed the threshold; the CPU
  // path must therefore follow from the empty model, not from its size.
  const StumpData none = make_setup(0, 20000);
  struct Case {
    const StumpData* setup;
    const BackendSelection* selection;
  };
  for (const Case& c : {Case{&below, &selection}, Case{&large, &cpu_selection}, Case{&none, &selection}}) {
    const RegressorEnsemble model{c.setup->trees, 0.1, 0.3, 1, PredictionTransform::Identity, c.selection};
    // The comparison is exact, unlike the 1e-5 tolerance used for accelerated results, so a sum
    // taken in 32 bits would be noticed.
    EXPECT_EQ(ok(regressor_predict_accelerated(model, c.setup->dataset, *c.selection)),
              ok(regressor_predict_cpu(model, c.setup->dataset)));
  }
}

TEST(AcceleratedPrediction, RankerScoresOnTheBackend) {
  const StumpData s = make_setup(15, 1024);
  const BackendSelection selection = metal();
  const RankerEnsemble ranker{s.trees, 0.5, 0.2, 1, &selection};
  const auto scores = ok(ranker_predict_dispatch(ranker, s.dataset));
  // A null selection gives the CPU reference for the same trees, base and rate.
  const RankerEnsemble plain{s.trees, 0.5, 0.2, 1, nullptr};
  const auto cpu = ok(ranker_predict_dispatch(plain, s.dataset));
  for (std::size_t r = 0; r < scores.size(); ++r) EXPECT_NEAR(scores[r], cpu[r], 1e-5);
}

TEST(AcceleratedPrediction, FailuresCarryTheirMessages) {
  const StumpData s = make_setup(15, 1024);
  const BackendSelection selection = metal();
  // The model expects three features and the data has one. The message must be the same with a
  // backend selected and, below, with none.
  const RegressorEnsemble three{s.trees, 0, 1, 3, PredictionTransform::Identity, &selection};
  EXPECT_EQ(error_of(regressor_predict_dispatch(three, s.dataset)), "X has 1 features, but model expects 3");
  const RegressorEnsemble plain{s.trees, 0, 1, 3, PredictionTransform::Identity, nullptr};
  EXPECT_EQ(error_of(regressor_predict_dispatch(plain, s.dataset)), "X has 1 features, but model expects 3");

  // Filled in by hand instead of through select_backend_for_operation, so that the failure arises
  // during prediction and not while selecting.
  const BackendSelection cuda{"cuda", "cuda", {"cpu", "metal"}};
  const RegressorEnsemble model{s.trees, 0, 1, 1, PredictionTransform::Identity, &cuda};
  EXPECT_EQ(error_of(regressor_predict_dispatch(model, s.dataset)), std::string(kCudaUnavailableMessage));
  const auto unknown = regressor_predict_on_backend(model, s.dataset, "tpu");
  ASSERT_FALSE(unknown.has_value());
  // The prediction error must carry the selector's own text unchanged, so the expected string is
  // taken from the selector and not written out here.
  EXPECT_EQ(unknown.error().message(),
            select_backend_for_operation("tpu", AcceleratorOperation::Dense).error().display());
}

TEST(AcceleratedPrediction, FeatureRowsOfClassifiersAndQuantileSets) {
  const std::vector<std::vector<Tree>> lists{{Tree{leaf(1.0)}, Tree{branch(axis(0, 0.0), leaf(2), leaf(4))}},
                                             {Tree{leaf(0.1)}, Tree{leaf(-1.0)}}};
  const std::vector<double> margins{0.5, -0.25};
  const ClassifierEnsemble classifier{lists, margins, 0.5, 1, nullptr};
  const Dataset d = ok(matrix_from_rows({{-1.0}, {1.0}}));
  const auto rows = ok(classifier_feature_rows(classifier, d));
  // The margins come first, then each list's tree outputs times the rate of 0.5. For x = 1.0 the
  // split at 0 goes right to leaf 4, so the first list gives 1 * 0.5 = 0.5 and 4 * 0.5 = 2.0, the
  // second 0.05 and -0.5.
  EXPECT_EQ(rows[1], (std::vector<float>{0.5f, -0.25f, 0.5f, 2.0f, 0.05f, -0.5f}));

  // The members differ in width, so the joined row has 2 + 3 = 5 entries. Values are stored row by
  // row: row 1 is {3, 4} in a and {8, 9, 10} in b.
  RowMatrix a(2, 2), b(2, 3);
  a.values = {1, 2, 3, 4};
  b.values = {5, 6, 7, 8, 9, 10};
  // The vector copies both matrices, so their values have to be set before this line.
  const std::vector<RowMatrix> members{a, b};
  EXPECT_EQ(quantile_feature_row(members, 1), (std::vector<float>{3, 4, 8, 9, 10}));
}

}  // namespace
}  // namespace velquarion
