// Prediction input checks.
#include "core/tree/prediction_checks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "common/pool.h"

namespace velquarion {
namespace {

// Shared by the ranker, classifier and array checks, so that the same lack gives the same message.
constexpr const char* kNeedsSparseSets = "prediction requires sparse_sets for a model with list-valued sparse splits";

// The width must match exactly; a wider input is refused just like a narrower one.
Result<void, CoreError> check_width(std::size_t cols, std::size_t feature_count) {
  if (cols != feature_count) {
    return std::unexpected(core_invalid("X has {} features, but model expects {}", cols, feature_count));
  }
  return {};
}

// Scans in parallel and gives up early once a bad value turns up. An empty span counts as finite.
bool all_finite(std::span<const double> values) {
  std::atomic<bool> finite{true};
  parallel_for_chunks(values.size(), 1 << 16, [&](std::size_t begin, std::size_t end) {
    // Lets chunks that start after a failure skip their scan. Relaxed order is enough because the
    // flag only goes from true to false and publishes no other data.
    if (!finite.load(std::memory_order_relaxed)) return;
    for (std::size_t i = begin; i < end; ++i) {
      if (!std::isfinite(values[i])) {
        finite.store(false, std::memory_order_relaxed);
        return;
      }
    }
  });
  return finite.load();
}

}  // namespace

Result<void, CoreError> validate_prediction_input(const RankerEnsemble& model, const Dataset& dataset) {
  VQ_TRY_VOID(check_width(dataset.cols(), model.feature_count));
  // Asks only whether there is any list column at all, not whether the column a split names
  // exists.
  if (dataset.sparse_sets().empty() && ranker_requires_sparse_sets(model)) {
    return std::unexpected(core_invalid("{}", kNeedsSparseSets));
  }
  return check_ensemble_features(model.trees, model.feature_count);
}

Result<void, CoreError> check_classifier_predict_input(const ClassifierEnsemble& model, const Dataset& dataset) {
  VQ_TRY_VOID(check_width(dataset.cols(), model.feature_count));
  if (dataset.sparse_sets().empty() && classifier_requires_sparse_sets(model)) {
    return std::unexpected(core_invalid("{}", kNeedsSparseSets));
  }
  return check_ensemble_features(model.trees, model.feature_count);
}

Result<void, CoreError> check_regressor_dataset_width(const RegressorEnsemble& model, const Dataset& dataset) {
  VQ_TRY_VOID(check_width(dataset.cols(), model.feature_count));
  return check_ensemble_features(model.trees, model.feature_count);
}

Result<void, CoreError> check_prediction_matrix(const RegressorEnsemble& model, std::size_t rows, std::size_t cols,
                                                std::span<const double> values) {
  // The division comes before the product because `rows * cols` could wrap: with a 64-bit size,
  // 2^63 rows of 2 columns multiply to 0 and would match an empty span. Zero columns skip the
  // division and then require that there are no values.
  if ((cols != 0 && rows > std::numeric_limits<std::size_t>::max() / cols) || rows * cols != values.size()) {
    return std::unexpected(core_invalid("matrix shape {}x{} does not match {} values", rows, cols, values.size()));
  }
  VQ_TRY_VOID(check_width(cols, model.feature_count));
  // NaN is refused along with the infinities, so a matrix that passes holds no missing cells.
  if (!all_finite(values)) return std::unexpected(core_invalid("dataset values must be finite"));
  return {};
}

Result<void, CoreError> check_prediction_arrays(const RegressorEnsemble& model, std::size_t rows, std::size_t cols,
                                                std::span<const double> values, const SparseArrays& sparse) {
  VQ_TRY_VOID(check_prediction_matrix(model, rows, cols, values));
  if (sparse.offsets.size() != sparse.ids.size()) {
    return std::unexpected(core_invalid("sparse_offsets and sparse_ids must contain the same number of columns"));
  }
  if (sparse.offsets.empty() && requires_sparse_sets(model)) {
    return std::unexpected(core_invalid("{}", kNeedsSparseSets));
  }
  for (std::size_t j = 0; j < sparse.offsets.size(); ++j) {
    const auto offsets = sparse.offsets[j];
    // Row r owns the ids from `offsets[r]` up to, not including, `offsets[r + 1]`, hence one entry
    // more than rows. For three rows, offsets 0, 2, 2, 5 give the rows two, no and three ids, and
    // the id array must hold 5.
    if (offsets.size() != rows + 1) {
      return std::unexpected(core_invalid("sparse_offsets column {} must have rows + 1 entries", j));
    }
    if (offsets.front() != 0 || offsets.back() != sparse.ids[j].size()) {
      return std::unexpected(core_invalid("sparse_offsets column {} must span sparse_ids exactly", j));
    }
    // Together with the fixed first and last entries, this keeps every offset within the id array,
    // which `matrix_list_goes_left` relies on when it cuts out a row's ids.
    for (std::size_t r = 1; r < offsets.size(); ++r) {
      if (offsets[r] < offsets[r - 1]) {
        return std::unexpected(core_invalid("sparse_offsets column {} must be non-decreasing", j));
      }
    }
  }
  return check_ensemble_features(model.trees, model.feature_count);
}

Result<void, CoreError> check_finite_predictions(std::span<const double> values, std::size_t per_row) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(values[i])) {
      // Turns the flat index into a row: with 3 values per row, index 7 is row 2. The `max` avoids
      // a division by zero when `per_row` is 0.
      return std::unexpected(core_invalid("the prediction of row {} is not finite", i / std::max<std::size_t>(per_row, 1)));
    }
  }
  return {};
}

// Rows may differ in length here, and an empty row passes.
Result<void, CoreError> check_finite_predictions(std::span<const std::vector<double>> rows) {
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (!std::ranges::all_of(rows[r], [](double v) { return std::isfinite(v); })) {
      return std::unexpected(core_invalid("the prediction of row {} is not finite", r));
    }
  }
  return {};
}

}  // namespace velquarion
