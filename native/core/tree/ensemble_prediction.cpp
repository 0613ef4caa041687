// CPU prediction entries of the regressor and the ranker.
#include "core/tree/ensemble_prediction.h"

#include "common/pool.h"
#include "core/tree/evaluation.h"
#include "core/tree/flat_ensemble.h"
#include "core/tree/prediction_checks.h"
#include "core/tree/stumps.h"

namespace velquarion {
namespace {

Result<void, CoreError> check_sparse_sets_given(bool model_requires, const Dataset& dataset) {
  // Only the presence of set-valued data is tested, and only when the model needs it; a model
  // without such splits accepts a dataset either way.
  if (model_requires && dataset.sparse_sets().empty()) {
    return std::unexpected(core_invalid("prediction requires sparse_sets for a model with list-valued sparse splits"));
  }
  return {};
}

// The summation order of every matrix path: the initial value first, then each scaled tree value
// in tree order, so a row gives the same bits whichever input form carries it.
double dataset_raw_sum(std::span<const Tree> trees, double initial, double rate, const Dataset& dataset,
                       std::size_t row) {
  double sum = initial;
  // Floating-point addition is not associative, so summing the trees in another order or in
  // partial sums could change the last bits of the result.
  for (const Tree& tree : trees) sum = sum + rate * evaluate_node(tree.root, dataset, row);
  return sum;
}

// Works in place on finished raw sums. Each index reads and writes only its own element, so the
// parallel loop needs no locking.
void transform_all(PredictionTransform transform, std::vector<double>& out) {
  if (transform == PredictionTransform::Identity) return;
  parallel_for(out.size(), [&](std::size_t r) { out[r] = apply_prediction_transform(transform, out[r]); });
}

}  // namespace

// Adds up the root leaves once for the whole model, since no row can change them. With init 1.0,
// rate 0.1 and leaves 2.0 and -1.0 the raw sum is 1.0 + 0.2 - 0.1 = 1.1, up to rounding, before
// the transform. A model without trees gives the transformed initial value.
std::optional<double> constant_model_prediction(const RegressorEnsemble& model) {
  double sum = model.init_prediction;
  for (const Tree& tree : model.trees) {
    const auto* leaf = tree.root.get_if<Leaf>();
    // A root that is a branch or a linear leaf ends the attempt, because its output can depend on
    // the row.
    if (leaf == nullptr) return std::nullopt;
    sum = sum + leaf->value * model.learning_rate;
  }
  return apply_prediction_transform(model.prediction_transform, sum);
}

Result<double, CoreError> regressor_predict_row(const RegressorEnsemble& model, const Dataset& dataset,
                                                std::size_t row) {
  // This scans the trees on every call, a cost that regressor_predict_cpu pays once for all its
  // rows.
  VQ_TRY_VOID(check_sparse_sets_given(requires_sparse_sets(model), dataset));
  return apply_prediction_transform(
      model.prediction_transform,
      dataset_raw_sum(model.trees, model.init_prediction, model.learning_rate, dataset, row));
}

Result<std::vector<double>, CoreError> regressor_predict_cpu(const RegressorEnsemble& model, const Dataset& dataset) {
  VQ_TRY_VOID(check_regressor_dataset_width(model, dataset));
  // The set-valued requirement is the same for every row: checked once, not per row.
  VQ_TRY_VOID(check_sparse_sets_given(requires_sparse_sets(model), dataset));
  // The checks above come first because the per-row lambda returns a plain double and has no way
  // to report a refusal. A stopped run returns its error instead of a partly filled vector.
  return VQ_TRY(parallel_map_until_stopped(dataset.rows(), [&](std::size_t r) {
    return apply_prediction_transform(
        model.prediction_transform,
        dataset_raw_sum(model.trees, model.init_prediction, model.learning_rate, dataset, r));
  }));
}

Result<RowMatrix, CoreError> regressor_predict_additive(const RegressorEnsemble& model, const Dataset& dataset) {
  VQ_TRY_VOID(check_regressor_dataset_width(model, dataset));
  VQ_TRY_VOID(check_sparse_sets_given(requires_sparse_sets(model), dataset));
  // Column 0 is the initial value and tree t goes to column t + 1, so a model of three trees gives
  // four columns.
  RowMatrix out(dataset.rows(), model.trees.size() + 1);
  VQ_TRY_VOID(parallel_for_until_stopped(dataset.rows(), [&](std::size_t r) {
    auto row = out.row(r);
    row[0] = model.init_prediction;
    for (std::size_t t = 0; t < model.trees.size(); ++t) {
      row[t + 1] = model.learning_rate * evaluate_node(model.trees[t].root, dataset, r);
    }
  }));
  // Runs on the filled matrix, since even finite leaf values can overflow when scaled by the
  // learning rate.
  VQ_TRY_VOID(check_finite_predictions(out.values, out.cols));
  return out;
}

Result<RowMatrix, CoreError> regressor_predict_additive_arrays(const RegressorEnsemble& model, std::size_t rows,
                                                               std::size_t cols, std::span<const double> values,
                                                               const SparseArrays& sparse) {
  // Must come before the loop, which cuts rows out of `values` by `cols` and walks the trees
  // without checks of its own.
  VQ_TRY_VOID(check_prediction_arrays(model, rows, cols, values, sparse));
  RowMatrix out(rows, model.trees.size() + 1);
  VQ_TRY_VOID(parallel_for_until_stopped(rows, [&](std::size_t r) {
    const MatrixRow matrix = matrix_row(values, cols, r, sparse);
    auto row = out.row(r);
    row[0] = model.init_prediction;
    for (std::size_t t = 0; t < model.trees.size(); ++t) {
      // Same term as in the dataset form, but routed and evaluated from the matrix row and its
      // set-valued arrays.
      row[t + 1] = model.learning_rate * predict_tree_matrix_row(model.trees[t].root, matrix);
    }
  }));
  VQ_TRY_VOID(check_finite_predictions(out.values, out.cols));
  return out;
}

Result<std::vector<double>, CoreError> regressor_predict_arrays(const RegressorEnsemble& model, std::size_t rows,
                                                                std::size_t cols, std::span<const double> values,
                                                                const SparseArrays& sparse) {
  VQ_TRY_VOID(check_prediction_arrays(model, rows, cols, values, sparse));
  // Placed after the input check, so a malformed matrix is refused even though a constant model
  // would read none of its values.
  if (const auto constant = constant_model_prediction(model)) return std::vector<double>(rows, *constant);
  // Neither fast path below is handed `sparse`, so a model with set-valued splits has to go to the
  // column-wise walk.
  if (!requires_sparse_sets(model)) {
    // Each compile step returns nothing when the model does not have its form, and control falls
    // to the next. The flat form takes only axis splits and constant leaves, so one linear leaf or
    // fuzzy split sends the whole model to the column-wise walk.
    if (const auto stumps = compile_stumps(model)) return predict_stumps(model, *stumps, rows, cols, values);
    if (const auto flat = compile_flat_axis_ensemble(model)) return predict_flat_ensemble(*flat, rows, cols, values);
  }
  return predict_trees_columnwise(model, rows, cols, values, sparse);
}

Result<std::vector<double>, CoreError> predict_trees_columnwise(const RegressorEnsemble& model, std::size_t rows,
                                                                std::size_t cols, std::span<const double> values,
                                                                const SparseArrays& sparse) {
  // Every row starts at the initial value and gains one tree per outer pass, so it adds its terms
  // in the same order as a row-by-row sum.
  std::vector<double> out(rows, model.init_prediction);
  for (const Tree& tree : model.trees) {
    // Polled once per tree, so a stop request takes effect between trees, and the partial sums in
    // `out` are dropped with the early return.
    VQ_TRY_VOID(check_interrupt());
    parallel_for(rows, [&](std::size_t r) {
      // Each row touches only its own sum within a pass; the passes themselves must stay
      // sequential, as the next tree adds to what this one left.
      out[r] = predict_tree_matrix_row(tree.root, matrix_row(values, cols, r, sparse)) * model.learning_rate + out[r];
    });
  }
  // Has to wait for the last tree: a non-linear transform applied to partial sums would give a
  // different result.
  transform_all(model.prediction_transform, out);
  return out;
}

Result<std::vector<double>, CoreError> ranker_predict_cpu(const RankerEnsemble& model, const Dataset& dataset) {
  VQ_TRY_VOID(validate_prediction_input(model, dataset));
  // The scores are the raw sums, with no transform step; a model without trees scores every row as
  // `init_score`.
  return VQ_TRY(parallel_map_until_stopped(dataset.rows(), [&](std::size_t r) {
    return dataset_raw_sum(model.trees, model.init_score, model.learning_rate, dataset, r);
  }));
}

}  // namespace velquarion
