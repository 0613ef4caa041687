// The accelerated sum over trees and the prediction dispatch.
#include "core/tree/accelerated_prediction.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "accelerator/dense_operations.h"
#include "common/pool.h"
#include "core/tree/ensemble_prediction.h"
#include "core/tree/evaluation.h"
#include "core/tree/prediction_checks.h"

namespace velquarion {
namespace {

// The largest work, in row-tree cells, that stays on the CPU.
constexpr std::size_t kLargestCpuWork = 16383;

// Cells are rows times trees plus one, the extra column being the initial value. With one tree,
// 8191 rows make 16382 cells and stay, while 8192 rows make 16384 and go to the backend. Zero rows
// give zero cells and stay too.
bool stays_on_cpu(const BackendSelection& selection, std::size_t trees, std::size_t rows) {
  if (selection.selected == "cpu" || trees == 0) return true;
  std::size_t cells = 0;
  if (__builtin_mul_overflow(rows, trees + 1, &cells)) return false;  // an overflowing product is large
  return cells <= kLargestCpuWork;
}

// The display text goes in as an argument, so braces inside it are not read as format fields.
CoreError from_accelerator(const AcceleratorError& error) { return core_invalid("{}", error.display()); }

// One dense layer with unit weights summing each feature row, widened back to 64 bits.
Result<std::vector<double>, CoreError> sum_on_backend(const BackendSelection& selection,
                                                      const std::vector<std::vector<float>>& rows, std::size_t width,
                                                      PredictionTransform transform) {
  // Each row must hold exactly width values, one for each weight. The single zero bias gives the
  // layer one output, so the result is the plain sum of the row.
  const std::vector<float> weights(width, 1.0f);
  const std::vector<float> biases{0.0f};
  auto outputs = dense_layer(selection, rows, weights, biases);
  if (!outputs) return std::unexpected(from_accelerator(outputs.error()));
  std::vector<double> out;
  out.reserve(outputs->size());
  for (const auto& row : *outputs) {
    VQ_ASSERT(!row.empty(), "dense layer output row without a value");
    // The transform runs on the widened sum in 64 bits, so only the summation itself is done in 32
    // bits.
    out.push_back(apply_prediction_transform(transform, static_cast<double>(row.front())));
  }
  return out;
}

// Whether every value survived the narrowing to 32 bits and every device sum stayed in range: the
// device cannot hold a tree value or a sum past 3.4e38 that the CPU's 64-bit sum holds, so such
// work is predicted on the CPU.
bool finite_in_32_bits(const std::vector<std::vector<float>>& rows) {
  // A NaN fails this test as an infinity does, so either one in a single cell sends the whole
  // dataset to the CPU path.
  return std::ranges::all_of(rows, [](const auto& row) { return std::ranges::all_of(row, [](float x) { return std::isfinite(x); }); });
}
// Finite cells do not make a finite sum: 2e38 + 2e38 passes the test above but overflows a float
// to infinity. Callers pass values already transformed, so a transform that overflows is caught
// here as well.
bool all_finite(const std::vector<double>& values) {
  return std::ranges::all_of(values, [](double x) { return std::isfinite(x); });
}

// Building each vector from the row's iterators narrows every 64-bit value, and a value's column
// stays the same.
std::vector<std::vector<float>> narrowed_rows(const RowMatrix& breakdown) {
  return parallel_map(breakdown.rows, [&](std::size_t r) {
    const auto row = breakdown.row(r);
    return std::vector<float>(row.begin(), row.end());
  });
}

}  // namespace

Result<std::vector<double>, CoreError> regressor_predict_dispatch(const RegressorEnsemble& model,
                                                                  const Dataset& dataset) {
  std::vector<double> out = model.backend == nullptr ? VQ_TRY(regressor_predict_cpu(model, dataset))
                                                     : VQ_TRY(regressor_predict_accelerated(model, dataset, *model.backend));
  // The accelerated path may fall back and return the CPU's values as they are, so finiteness is
  // checked here, once for both paths.
  VQ_TRY_VOID(check_finite_predictions(out));
  return out;
}

Result<std::vector<double>, CoreError> ranker_predict_dispatch(const RankerEnsemble& model, const Dataset& dataset) {
  std::vector<double> out = model.backend == nullptr ? VQ_TRY(ranker_predict_cpu(model, dataset))
                                                     : VQ_TRY(ranker_predict_on_backend(model, dataset, *model.backend));
  VQ_TRY_VOID(check_finite_predictions(out));
  return out;
}

Result<std::vector<double>, CoreError> regressor_predict_accelerated(const RegressorEnsemble& model,
                                                                     const Dataset& dataset,
                                                                     const BackendSelection& selection) {
  // Tested before the breakdown, so that small work does not evaluate its trees twice.
  if (stays_on_cpu(selection, model.trees.size(), dataset.rows())) return regressor_predict_cpu(model, dataset);
  // The breakdown runs the CPU path's checks: width, tree features, then set-valued input.
  const RowMatrix breakdown = VQ_TRY(regressor_predict_additive(model, dataset));
  const auto rows = narrowed_rows(breakdown);
  // Falling back evaluates the trees again from the start; nothing of the narrowed rows is reused.
  if (!finite_in_32_bits(rows)) return regressor_predict_cpu(model, dataset);
  auto out = VQ_TRY(sum_on_backend(selection, rows, breakdown.cols, model.prediction_transform));
  if (!all_finite(out)) return regressor_predict_cpu(model, dataset);
  return out;
}

Result<std::vector<double>, CoreError> ranker_predict_on_backend(const RankerEnsemble& model, const Dataset& dataset,
                                                                 const BackendSelection& selection) {
  if (stays_on_cpu(selection, model.trees.size(), dataset.rows())) return ranker_predict_cpu(model, dataset);
  // The trees are evaluated directly below rather than through a breakdown, so the input has to be
  // validated here first.
  VQ_TRY_VOID(validate_prediction_input(model, dataset));
  const std::size_t width = model.trees.size() + 1;
  const auto rows = VQ_TRY(parallel_map_until_stopped(dataset.rows(), [&](std::size_t r) {
    std::vector<float> row(width);
    row[0] = static_cast<float>(model.init_score);
    for (std::size_t t = 0; t < model.trees.size(); ++t) {
      // The scaling is done in 64 bits and rounded once to 32. Column 0 holds the initial score,
      // so tree t lands in column t + 1.
      row[t + 1] = static_cast<float>(model.learning_rate * evaluate_node(model.trees[t].root, dataset, r));
    }
    return row;
  }));
  if (!finite_in_32_bits(rows)) return ranker_predict_cpu(model, dataset);
  auto out = VQ_TRY(sum_on_backend(selection, rows, width, PredictionTransform::Identity));
  if (!all_finite(out)) return ranker_predict_cpu(model, dataset);
  return out;
}

Result<std::vector<double>, CoreError> regressor_predict_on_backend(const RegressorEnsemble& model,
                                                                    const Dataset& dataset,
                                                                    std::optional<std::string_view> backend) {
  // The selection comes first, so a backend that cannot be selected is an error even for work
  // small enough to end up on the CPU.
  auto selection = select_backend_for_operation(backend, AcceleratorOperation::Dense);
  if (!selection) return std::unexpected(from_accelerator(selection.error()));
  return regressor_predict_accelerated(model, dataset, *selection);
}

Result<BackendSelection, CoreError> resolve_predict_backend_selection(
    std::optional<std::string_view> backend, std::span<const AcceleratorOperation> operations) {
  // One selection has to cover the whole list, since a single backend is returned for all the
  // operations.
  auto selection = select_backend_for_operations(backend, operations);
  if (!selection) return std::unexpected(from_accelerator(selection.error()));
  return std::move(*selection);
}

Result<std::vector<std::vector<float>>, CoreError> classifier_feature_rows(const ClassifierEnsemble& model,
                                                                          const Dataset& dataset) {
  // Three init margins and two iterations of three trees give 3 + 3 + 3 = 9 columns.
  std::size_t width = model.init_margins.size();
  for (const auto& list : model.trees) width += list.size();
  return VQ_TRY(parallel_map_until_stopped(dataset.rows(), [&](std::size_t r) {
    std::vector<float> row;
    row.reserve(width);
    for (double margin : model.init_margins) row.push_back(static_cast<float>(margin));
    for (const auto& list : model.trees) {
      // The column order is the only record of which tree a value came from. With three margins
      // and three trees in each list, tree 1 of iteration 1, both counted from 0, is column 3 + 3
      // + 1 = 7.
      for (const Tree& tree : list) {
        row.push_back(static_cast<float>(model.learning_rate * evaluate_node(tree.root, dataset, r)));
      }
    }
    return row;
  }));
}

// The row index must be valid in every member, while their widths may differ: members of 3 and 5
// columns give 8 floats, the second starting at index 3. No members give an empty row.
std::vector<float> quantile_feature_row(std::span<const RowMatrix> member_breakdowns, std::size_t row) {
  std::vector<float> out;
  for (const RowMatrix& member : member_breakdowns) {
    for (double value : member.row(row)) out.push_back(static_cast<float>(value));
  }
  return out;
}

}  // namespace velquarion
