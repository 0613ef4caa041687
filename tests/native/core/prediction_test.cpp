// Ensemble prediction: every path (constant, stumps, flat ensemble on both sides of its
// threshold, column-wise, dataset rows) gives the bits of per-row evaluation, and the input
// checks fail in their order.
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "core/tree/ensemble_prediction.h"
#include "core/tree/evaluation.h"
#include "core/tree/flat_ensemble.h"
#include "core/tree/stumps.h"
#include "test_support.h"
#include "tree_builders.h"

namespace velquarion {
namespace {

using testing::axis;
using testing::branch;
using testing::error_of;
using testing::fuzzy;
using testing::leaf;
using testing::ok;

// A full axis tree of the given depth with thresholds and leaves drawn from `rng`.
Node random_axis_tree(std::mt19937_64& rng, std::size_t features, int depth) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  // Depth counts the splits left on the path: depth 0 is a single leaf, and depth 4 gives 15
  // splits over 16 leaves.
  if (depth == 0) return leaf(unit(rng));
  const std::uint64_t f = rng() % features;
  const double t = unit(rng);
  // Both subtrees draw from the same generator, so they are built in separate statements. As
  // arguments of one call their order would be unspecified, and the same seed could give different
  // trees.
  Node left = random_axis_tree(rng, features, depth - 1);
  Node right = random_axis_tree(rng, features, depth - 1);
  return branch(axis(f, t, rng() % 2 == 0), std::move(left), std::move(right));
}

std::vector<double> random_values(std::mt19937_64& rng, std::size_t count) {
  // The range is a little wider than the [-1, 1) of the thresholds in random_axis_tree, so a value
  // can also fall below or above all of them.
  std::uniform_real_distribution<double> unit(-1.2, 1.2);
  std::vector<double> values(count);
  for (double& v : values) v = unit(rng);
  return values;
}

// Keeps the tree list beside the ensemble built from it, so tests can still reach the trees and
// their count.
struct Fixture {
  std::vector<Tree> trees;
  RegressorEnsemble model;
};

Fixture make_model(std::vector<Tree> trees, std::size_t features, double init = 0.25, double rate = 0.1,
                   PredictionTransform transform = PredictionTransform::Identity) {
  // The parameter is moved from here, so the ensemble on the next line has to be built from
  // f.trees. Reading `trees` there would give a model without its trees.
  Fixture f{std::move(trees), {}};
  f.model = RegressorEnsemble{f.trees, init, rate, features, transform, nullptr};
  return f;
}

// init + sum of rate * tree value, trees in order, from the per-row evaluation.
double reference(const RegressorEnsemble& m, std::span<const double> row) {
  double s = m.init_prediction;
  // The rate is applied to each tree's value before it is added. Scaling one final sum would round
  // differently, and callers compare this result for exact equality.
  for (const Tree& t : m.trees) s = s + predict_tree_row(t.root, row) * m.learning_rate;
  return apply_prediction_transform(m.prediction_transform, s);
}

const SparseArrays kNoSparse{};

TEST(EnsemblePrediction, ConstantModels) {
  // Without trees the rate has no effect, and each row gets the transformed initial value,
  // expm1(1.0), whatever its features hold.
  const auto none = make_model({}, 2, 1.0, 0.5, PredictionTransform::Expm1);
  const auto out = ok(regressor_predict_arrays(none.model, 2, 2, std::vector<double>{1, 2, 3, 4}, kNoSparse));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_DOUBLE_EQ(out[1], std::expm1(1.0));
  EXPECT_EQ(out[0], out[1]);
  // Two single-leaf trees add up to 1.0 + 0.5 * 2.0 - 0.5 * 1.0 = 1.5. All the terms are exact in
  // binary, so equality can be asked for.
  const auto leaves = make_model({Tree{leaf(2.0)}, Tree{leaf(-1.0)}}, 1, 1.0, 0.5);
  EXPECT_EQ(constant_model_prediction(leaves.model), 1.5);
  EXPECT_EQ(ok(regressor_predict_arrays(leaves.model, 3, 1, std::vector<double>{0, 1, 2}, kNoSparse)),
            (std::vector<double>(3, 1.5)));
}

TEST(EnsemblePrediction, EveryPathAgreesWithRowEvaluation) {
  // The seed fixes the engine's sequence, but the standard leaves the distribution's algorithm to
  // the library. Expected values are therefore calculated from the trees at run time and not
  // stored as numbers.
  std::mt19937_64 rng(7);
  const std::size_t cols = 4;
  std::vector<Tree> stumps, deep, mixed;
  for (int t = 0; t < 40; ++t) {
    // One split per tree is what the stump form accepts; the depth 4 trees below are refused by
    // it.
    stumps.push_back(Tree{random_axis_tree(rng, cols, 1)});
    deep.push_back(Tree{random_axis_tree(rng, cols, 4)});
    mixed.push_back(Tree{random_axis_tree(rng, cols, 3)});
  }
  // One fuzzy and one diagonal split leave no flat form: the column-wise path.
  mixed[3].root = branch(fuzzy(axis(1, 0.1), 0.5), std::move(mixed[3].root), leaf(0.3));
  // The old root is moved into the new branch first, and only then does the assignment replace it,
  // so nothing of the subtree is lost.
  mixed[9].root = branch(Diagonal2DSplit{0, 2, 1.0, 0.5, 0.2, true}, leaf(-0.2), std::move(mixed[9].root));
  const auto stump_model = make_model(stumps, cols);
  const auto deep_model = make_model(deep, cols, 0.25, 0.1, PredictionTransform::Expm1);
  const auto mixed_model = make_model(mixed, cols);
  // These checks pin each model to the form it is meant to exercise. Without them a model could
  // drop to another path, and the comparisons below would still pass.
  ASSERT_TRUE(compile_stumps(stump_model.model).has_value());
  ASSERT_FALSE(compile_stumps(deep_model.model).has_value());
  ASSERT_TRUE(compile_flat_axis_ensemble(deep_model.model).has_value());
  ASSERT_FALSE(compile_flat_axis_ensemble(mixed_model.model).has_value());

  const std::size_t rows = 10000;  // the flat ensemble's chunked form; 9999 rows below take the row form
  const std::vector<double> values = random_values(rng, rows * cols);
  for (const Fixture* f : {&stump_model, &deep_model, &mixed_model}) {
    const auto out = ok(regressor_predict_arrays(f->model, rows, cols, values, kNoSparse));
    // The values are cut together with the row count, to 9999 * 4 = 39996, because a shape that
    // does not match its values is refused.
    const auto below = ok(regressor_predict_arrays(f->model, rows - 1, cols,
                                                    std::span(values).first((rows - 1) * cols), kNoSparse));
    for (std::size_t r = 0; r < rows; ++r) {
      const auto row = std::span(values).subspan(r * cols, cols);
      ASSERT_EQ(out[r], reference(f->model, row)) << r;
      // The shorter run has no result for the last row, so index 9999 must not be read from it.
      if (r + 1 < rows) {
        ASSERT_EQ(below[r], out[r]) << r;
      }
    }
    // The dataset entries add in the same order: the same bits for every row.
    const Dataset d = ok(matrix_from_values(rows, cols, values));
    const auto from_dataset = ok(regressor_predict_cpu(f->model, d));
    for (std::size_t r = 0; r < rows; ++r) ASSERT_EQ(from_dataset[r], out[r]) << r;
    const RowMatrix additive = ok(regressor_predict_additive(f->model, d));
    // One column holds the initial value and one belongs to each tree, so 40 trees give 41
    // columns.
    ASSERT_EQ(additive.cols, f->trees.size() + 1);
    for (std::size_t r = 0; r < rows; r += 97) {
      double sum = 0;
      for (double v : additive.row(r)) sum += v;
      // The contributions are untransformed, so the transform is applied once to their sum;
      // applying expm1 to each part would give another number. This sum has a tolerance, while the
      // single-row entry below must match exactly.
      EXPECT_NEAR(apply_prediction_transform(f->model.prediction_transform, sum), out[r], 1e-12);
      EXPECT_EQ(ok(regressor_predict_row(f->model, d, r)), from_dataset[r]);
    }
  }
}

// Leaves at every depth, thresholds on a grid that the row values hit exactly, and a tree deeper
// than the complete-tree layout covers: the chunked walk still gives every row its own leaves.
TEST(EnsemblePrediction, UnevenTreesAndTiedValuesKeepTheirLeaves) {
  std::mt19937_64 rng(11);
  const std::size_t cols = 5;
  // Gives multiples of 0.25 from -1 to 1: a draw of 6 becomes (6 - 4) * 0.25 = 0.5. These are
  // exact in binary, so a value and a threshold can be truly equal. The cast to int comes before
  // the subtraction, since an unsigned draw below 4 would wrap.
  const auto grid = [&] { return static_cast<double>(static_cast<int>(rng() % 9) - 4) * 0.25; };
  // A lambda cannot name itself inside its own initializer, so it receives itself as `self`. The
  // return type is written out because the recursive calls need it before it could be deduced.
  const auto uneven = [&](auto&& self, int depth) -> Node {
    if (depth == 0 || rng() % 4 == 0) return leaf(grid() + 0.01 * static_cast<double>(rng() % 100));
    const std::uint64_t f = rng() % cols;
    const double t = grid();
    Node left = self(self, depth - 1);
    Node right = self(self, depth - 1);
    return branch(axis(f, t), std::move(left), std::move(right));
  };
  std::vector<Tree> trees;
  // The depth limit runs from 1 to 8 and starts again every eight trees; tree 39 gets 1 + 7 = 8.
  for (int t = 0; t < 40; ++t) trees.push_back(Tree{uneven(uneven, 1 + t % 8)});
  // A tree without any split has to pass through the same walk as the others.
  trees.push_back(Tree{leaf(0.5)});
  Node chain = leaf(-0.75);
  // Each pass makes the chain so far the left child of a new root, so the leaf -0.75 ends up under
  // twelve splits. A row reaches it only by going left at all of them.
  for (int d = 0; d < 12; ++d) chain = branch(axis(d % cols, grid()), std::move(chain), leaf(0.1 * d));
  trees.push_back(Tree{std::move(chain)});
  const auto f = make_model(trees, cols);
  ASSERT_TRUE(compile_flat_axis_ensemble(f.model).has_value());

  const std::size_t rows = 10007;  // the chunked form, with rows left over past every group of rows
  std::vector<double> values(rows * cols);
  // About half the values sit on the threshold grid. A value of 0.5 at a threshold of 0.5 goes
  // left, while 0.6 goes right, so a walk that used a strict comparison would pick other leaves.
  for (double& v : values) v = rng() % 2 == 0 ? grid() : grid() + 0.1;
  const auto out = ok(regressor_predict_arrays(f.model, rows, cols, values, kNoSparse));
  for (std::size_t r = 0; r < rows; ++r) {
    ASSERT_EQ(out[r], reference(f.model, std::span(values).subspan(r * cols, cols))) << r;
  }
}

// Each form of the complete-tree walk this processor runs (VELQUARION_CPU narrows which) against
// the chosen one and the per-row evaluation: full trees of depth 6 and uneven ones, row values on
// the thresholds' grid, and rows left past every vector group.
TEST(EnsemblePrediction, EveryLevelWalkFormGivesTheChosenFormsBits) {
  std::mt19937_64 rng(23);
  const std::size_t cols = 7;
  const auto grid = [&] { return static_cast<double>(static_cast<int>(rng() % 9) - 4) * 0.25; };
  const auto tree = [&](auto&& self, int depth, bool full) -> Node {
    // A full tree skips the early-stop draw by short-circuit and branches down to depth 0. An
    // uneven one ends early at about one node in three.
    if (depth == 0 || (!full && rng() % 3 == 0)) return leaf(grid() + 0.01 * static_cast<double>(rng() % 100));
    const std::uint64_t f = rng() % cols;
    const double t = grid();
    Node left = self(self, depth - 1, full);
    Node right = self(self, depth - 1, full);
    return branch(axis(f, t), std::move(left), std::move(right));
  };
  std::vector<Tree> trees;
  // Shape and depth vary independently: trees 0 to 3 are full of depth 4, uneven of limit 6, full
  // of depth 6, and uneven of limit 4.
  for (int t = 0; t < 36; ++t) trees.push_back(Tree{tree(tree, t % 3 == 0 ? 4 : 6, t % 2 == 0)});
  const auto f = make_model(trees, cols, 0.25, 0.1, PredictionTransform::Expm1);
  const auto flat = compile_flat_axis_ensemble(f.model);
  ASSERT_TRUE(flat.has_value());
  // The total is 10119 rows, an odd count, so no grouping by a power of two above one comes out
  // even.
  const std::size_t rows = 10000 + 64 + 32 + 16 + 7;
  std::vector<double> values(rows * cols);
  for (double& v : values) v = rng() % 2 == 0 ? grid() : grid() + 0.1;

  const auto chosen = ok(predict_flat_ensemble(*flat, rows, cols, values));
  // Sampled rows tie the chosen form to the per-row evaluation; the last loop then holds the other
  // forms to the chosen one on all rows.
  for (std::size_t r = 0; r < rows; r += 13) {
    ASSERT_EQ(chosen[r], reference(f.model, std::span(values).subspan(r * cols, cols))) << r;
  }
  EXPECT_TRUE(level_walk_runnable(chosen_level_walk()));
  // The plain form must be runnable everywhere, so the loop below makes at least one comparison
  // even when both vector forms are skipped.
  EXPECT_TRUE(level_walk_runnable(LevelWalk::Plain));
  for (const LevelWalk walk : {LevelWalk::Avx512, LevelWalk::Avx2, LevelWalk::Plain}) {
    // A form the processor cannot run must be skipped before it is called, as its instructions
    // could end the test process.
    if (!level_walk_runnable(walk)) continue;
    const auto out = ok(predict_flat_ensemble(*flat, rows, cols, values, walk));
    for (std::size_t r = 0; r < rows; ++r) ASSERT_EQ(out[r], chosen[r]) << static_cast<int>(walk) << " row " << r;
  }
}

TEST(EnsemblePrediction, ListValuedSplitsReadTheSparseArrays) {
  // With an initial value of 0 and a rate of 1, the prediction is the leaf value itself, which
  // shows directly which way a row went.
  const auto f = make_model({Tree{branch(SparseListContainsAnySplit{0, {4}, false}, leaf(1), leaf(-1))}}, 1, 0, 1);
  // Row r owns the ids from offsets[r] up to, but not including, offsets[r + 1]. Row 0 has [0, 1),
  // which is {4}; row 1 has [1, 1), which is empty and so goes right.
  const std::vector<std::uint64_t> offsets{0, 1, 1}, ids{4};
  const std::vector<std::span<const std::uint64_t>> o{offsets}, i{ids};
  const SparseArrays sparse{o, i};
  EXPECT_TRUE(requires_sparse_sets(f.model));
  EXPECT_EQ(ok(regressor_predict_arrays(f.model, 2, 1, std::vector<double>{0, 0}, sparse)),
            (std::vector<double>{1, -1}));
  const RowMatrix additive = ok(regressor_predict_additive_arrays(f.model, 2, 1, std::vector<double>{0, 0}, sparse));
  // The values are stored row by row as initial value, then tree: 0 and 1 for the first row, 0 and
  // -1 for the second.
  EXPECT_EQ(additive.values, (std::vector<double>{0, 1, 0, -1}));
  Dataset d = ok(matrix_from_rows({{0}, {0}}));
  // A dataset without set columns is refused, not routed by default. Once the same lists are
  // attached below, it gives the results of the array form.
  EXPECT_EQ(error_of(regressor_predict_cpu(f.model, d)),
            "prediction requires sparse_sets for a model with list-valued sparse splits");
  d = ok(attach_sparse_set_columns(std::move(d), {SparseSetColumn{{{4}, {}}}}));
  EXPECT_EQ(ok(regressor_predict_cpu(f.model, d)), (std::vector<double>{1, -1}));
}

TEST(PredictionChecks, MatrixAndSparseArraysInOrder) {
  const auto plain = make_model({Tree{branch(axis(1, 0), leaf(1), leaf(2))}}, 2);
  const auto listy = make_model({Tree{branch(SparseListContainsAnySplit{0, {1}, false}, leaf(1), leaf(2))}}, 2);
  const std::vector<double> six(6, 1.0);
  std::vector<double> with_nan = six;
  // Index 4 is row 2, column 0 of the 3x2 matrix. The plain model splits only on feature 1, so the
  // finiteness check has to cover values that no split reads.
  with_nan[4] = std::nan("");
  const std::vector<std::uint64_t> ids{1, 2, 3};
  // For 3 rows and 3 ids, each bad array breaks one rule: the first steps back from 2 to 1, the
  // second has 3 entries instead of 4, and the third starts at 1 and leaves the first id without a
  // row.
  const std::vector<std::uint64_t> decreasing{0, 2, 1, 3}, too_short{0, 1, 2}, off_start{1, 1, 2, 3}, good{0, 1, 2, 3};
  // One refused call with its exact message. Where an input breaks two rules, the message shows
  // which check runs first.
  struct Case {
    const RegressorEnsemble* model;
    std::size_t rows, cols;
    const std::vector<double>* values;
    std::vector<std::span<const std::uint64_t>> offsets, ids;
    const char* message;
  };
  const std::vector<Case> cases = {
      {&plain.model, 3, 2, &with_nan, {}, {}, "dataset values must be finite"},
      {&plain.model, 3, 3, &six, {}, {}, "matrix shape 3x3 does not match 6 values"},
      {&plain.model, 6, 1, &six, {}, {}, "X has 1 features, but model expects 2"},
      {&plain.model, 3, 2, &with_nan, {good, good}, {ids}, "dataset values must be finite"},  // before sparse checks
      {&plain.model, 3, 2, &six, {good, good}, {ids},
       "sparse_offsets and sparse_ids must contain the same number of columns"},
      {&listy.model, 3, 2, &six, {}, {}, "prediction requires sparse_sets for a model with list-valued sparse splits"},
      {&plain.model, 3, 2, &six, {decreasing}, {ids}, "sparse_offsets column 0 must be non-decreasing"},
      {&plain.model, 3, 2, &six, {too_short}, {ids}, "sparse_offsets column 0 must have rows + 1 entries"},
      {&plain.model, 3, 2, &six, {off_start}, {ids}, "sparse_offsets column 0 must span sparse_ids exactly"},
      {&plain.model, 3, 2, &six, {good, too_short}, {ids, ids}, "sparse_offsets column 1 must have rows + 1 entries"},
  };
  for (const auto& c : cases) {
    const SparseArrays sparse{c.offsets, c.ids};
    EXPECT_EQ(error_of(regressor_predict_arrays(*c.model, c.rows, c.cols, *c.values, sparse)), c.message);
  }
  // The same model, shape and values are accepted without sparse arrays, so the sparse refusals
  // above come from the arrays alone.
  EXPECT_TRUE(regressor_predict_arrays(plain.model, 3, 2, six, kNoSparse).has_value());
  const Dataset narrow = ok(matrix_from_values(3, 1, {1, 2, 3}));
  EXPECT_EQ(error_of(regressor_predict_cpu(plain.model, narrow)), "X has 1 features, but model expects 2");
}

TEST(PredictionChecks, CorruptTreesAreRefusedBeforeReadingRows) {
  // Feature 2 of a 2-feature model would read the next row's first value.
  const auto bad = make_model({Tree{branch(axis(2, 0), leaf(1), leaf(2))}}, 2);
  const std::vector<double> values{1, 2, 3, 4};
  const char* message = "tree 0 splits on feature 2 but the model has feature_count 2";
  // The refusal must be the same from each entry point, since they can be called independently of
  // one another.
  EXPECT_EQ(error_of(regressor_predict_arrays(bad.model, 2, 2, values, kNoSparse)), message);
  const Dataset d = ok(matrix_from_values(2, 2, values));
  EXPECT_EQ(error_of(regressor_predict_cpu(bad.model, d)), message);
  EXPECT_EQ(error_of(regressor_predict_additive(bad.model, d)), message);
  const RankerEnsemble ranker{bad.trees, 0, 1, 2, nullptr};
  EXPECT_EQ(error_of(ranker_predict_cpu(ranker, d)), message);
}

TEST(RankerPrediction, ScoresInDatasetOrder) {
  const std::vector<Tree> trees{Tree{branch(axis(0, 0.5), leaf(1), leaf(3))}, Tree{leaf(10)}};
  const RankerEnsemble ranker{trees, 2.0, 0.5, 1, nullptr};
  const Dataset d = ok(matrix_from_rows({{0}, {1}}));
  // Row 0 holds 0, goes left and scores 2.0 + 0.5 * 1 + 0.5 * 10 = 7.5. Row 1 goes right and
  // scores 2.0 + 1.5 + 5.0 = 8.5.
  EXPECT_EQ(ok(ranker_predict_cpu(ranker, d)), (std::vector<double>{(2.0 + 0.5) + 5.0, (2.0 + 1.5) + 5.0}));
  const Dataset wide = ok(matrix_from_rows({{0, 1}}));
  // A dataset that is too wide is refused as well, even though the tree's only feature could be
  // read from it.
  EXPECT_EQ(error_of(ranker_predict_cpu(ranker, wide)), "X has 2 features, but model expects 1");
}

}  // namespace
}  // namespace velquarion
