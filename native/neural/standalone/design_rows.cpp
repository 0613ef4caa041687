// The standalone design rows and booster stage (see design_rows.h).
#include "neural/standalone/design_rows.h"

#include <algorithm>
#include <cmath>

#include "common/memory.h"
#include "common/pool.h"
#include "core/booster/fit.h"
#include "core/data/dataset.h"
#include "core/tree/accelerated_prediction.h"
#include "core/tree/ensemble_prediction.h"
#include "neural/graphsage/propagation.h"

namespace velquarion {
namespace {

// Turns node embeddings and optional dense features into design rows, then fits or runs the
// booster on them. Fitting and prediction share one row builder, which keeps the column order the
// same on both sides. A fit also returns the regression mode and dense width, which
// check_standalone_predict later compares with the arguments of a prediction. Inputs are read
// through views and the built rows are moved into the booster stage, with failures returned as
// NeuralError at each step.
NeuralError length_mismatch(std::string_view a, std::size_t a_len, std::string_view b, std::size_t b_len) {
  return neural_invalid("{} length {} does not match {} length {}", a, a_len, b, b_len);
}

}  // namespace

// Takes the width from the first row alone; absent and empty dense input both give 0. Whether the
// other rows match is tested in check_predict_dense_width.
std::uint64_t standalone_dense_width(std::optional<DenseRows> dense) {
  return dense && !dense->empty() ? dense->front().size() : 0;
}

Result<void, NeuralError> check_standalone_target_values(std::span<const double> y) {
  // Tested separately because `all_of` is true for an empty range, which would let an empty target
  // through.
  if (y.empty()) return std::unexpected(neural_invalid("target must not be empty"));
  if (!std::all_of(y.begin(), y.end(), [](double v) { return std::isfinite(v); })) {
    return std::unexpected(neural_invalid("target values must be finite"));
  }
  return {};
}

Result<void, NeuralError> check_standalone_targets(std::span<const double> y, std::span<const std::uint64_t> row_nodes,
                                                   std::optional<std::span<const std::uint64_t>> row_targets) {
  // Values come before lengths, so an empty target is reported as empty and not as a length
  // mismatch.
  VQ_TRY_VOID(check_standalone_target_values(y));
  if (row_nodes.size() != y.size()) return std::unexpected(length_mismatch("row_nodes", row_nodes.size(), "target", y.size()));
  if (row_targets && row_targets->size() != y.size()) {
    return std::unexpected(length_mismatch("row_targets", row_targets->size(), "target", y.size()));
  }
  return {};
}

Result<void, NeuralError> check_design_rows_fit(std::size_t rows, std::size_t width) {
  ByteEstimate bytes;
  // Adds a fixed cost per row to two doubles per cell. For 1,000,000 rows of 35 features the cells
  // alone come to 560,000,000 bytes. The cast widens `rows` before the multiplication, so a huge
  // row count times a huge width cannot wrap to a small number that seems to fit.
  bytes.add(rows, sizeof(std::vector<double>) + kHeapBlockBytes + sizeof(double) + kPythonFloatBytes)
      .add(static_cast<unsigned __int128>(rows) * width, 2 * sizeof(double));
  if (bytes.fits()) return {};
  return std::unexpected(neural_invalid("{} design rows of {} features do not fit in memory", rows, width));
}

Result<std::vector<std::vector<double>>, NeuralError> standalone_design_rows(
    EmbeddingRows embeddings, std::span<const std::uint64_t> row_nodes,
    std::optional<std::span<const std::uint64_t>> row_targets, std::optional<DenseRows> dense) {
  // Both length checks must precede the parallel map, whose callback indexes `dense` and
  // `row_targets` by row number without a bounds test.
  if (dense && dense->size() != row_nodes.size()) {
    return std::unexpected(length_mismatch("dense", dense->size(), "row_nodes", row_nodes.size()));
  }
  if (row_targets && row_targets->size() != row_nodes.size()) {
    return std::unexpected(length_mismatch("row_targets", row_targets->size(), "row_nodes", row_nodes.size()));
  }
  const std::size_t nodes = embeddings.size();
  const std::size_t dim = nodes == 0 ? 0 : embeddings.front().size();
  // Refuses an oversized request before any row is allocated. The width is judged from the first
  // embedding and the first dense row, with the factor 4 for pair rows as in
  // standalone_design_width.
  VQ_TRY_VOID(check_design_rows_fit(row_nodes.size(), standalone_dense_width(dense) + (row_targets ? 4 * dim : dim)));
  // Each call reads the shared inputs and fills a vector of its own, so rows can be built in
  // parallel without locking.
  return try_parallel_map(row_nodes.size(), [&](std::size_t i) -> Result<std::vector<double>, NeuralError> {
    VQ_TRY_VOID(check_interrupt());
    const std::uint64_t s = row_nodes[i];
    // Ids are unsigned, so this one comparison covers the range: with 5 embeddings, 0 to 4 pass
    // and 5 is refused. It must stand before the lookup below.
    if (s >= nodes) return std::unexpected(neural_invalid("row node id exceeds fitted node count"));
    const std::vector<float>& es = embeddings[s];
    const std::span<const double> dense_row = dense ? std::span<const double>((*dense)[i]) : std::span<const double>();
    std::vector<double> row;
    // Node mode: dense values, then the node's embedding, with the floats widened to double on
    // insertion.
    if (!row_targets) {
      row.reserve(dense_row.size() + es.size());
      row.insert(row.end(), dense_row.begin(), dense_row.end());
      row.insert(row.end(), es.begin(), es.end());
      return row;
    }
    const std::uint64_t t = (*row_targets)[i];
    if (t >= nodes) return std::unexpected(neural_invalid("row target id exceeds fitted node count"));
    const std::vector<float>& et = embeddings[t];
    // Bounds the two elementwise loops by the shorter embedding so neither reads past an end. With
    // equal lengths the row gets the full four blocks.
    const std::size_t common = std::min(es.size(), et.size());
    row.reserve(dense_row.size() + es.size() + et.size() + 2 * common);
    row.insert(row.end(), dense_row.begin(), dense_row.end());
    row.insert(row.end(), es.begin(), es.end());
    row.insert(row.end(), et.begin(), et.end());
    // The pair layout is dense, source, target, absolute differences, products. With dense [7],
    // source [1, 2] and target [3, 0.5] the row is 7, 1, 2, 3, 0.5, 2, 1.5, 3, 1. Swapping source
    // and target changes just the two embedding blocks. Fitted trees refer to columns by position,
    // so reordering the blocks would break saved models.
    for (std::size_t k = 0; k < common; ++k) row.push_back(std::fabs(es[k] - et[k]));
    // Like the differences, the product is taken on floats and then widened; computing it in
    // double could change low bits and send a row down another branch of a fitted tree.
    for (std::size_t k = 0; k < common; ++k) row.push_back(es[k] * et[k]);
    return row;
  });
}

Result<Model, NeuralError> standalone_fit_booster(const StandaloneBoosterConfig& config,
                                                  std::vector<std::vector<double>> rows, std::span<const double> y) {
  auto dataset = matrix_from_rows(std::move(rows));
  if (!dataset) return std::unexpected(neural_error_from_core(dataset.error()));
  // The caller's backend name enters training here, since the translated configuration does not
  // carry it. Resolution comes before the fit, so a backend that cannot be resolved fails without
  // training.
  auto plan = resolve_training_backend(standalone_booster_training_config(config), config.backend);
  if (!plan) return std::unexpected(neural_error_from_core(plan.error()));
  auto model = booster_fit_regressor(*plan, *dataset, y, std::nullopt);
  if (!model) return std::unexpected(neural_error_from_core(model.error()));
  return *std::move(model);
}

Result<std::vector<double>, NeuralError> standalone_predict_booster(const Model& model,
                                                                    std::vector<std::vector<double>> rows) {
  auto dataset = matrix_from_rows(std::move(rows));
  if (!dataset) return std::unexpected(neural_error_from_core(dataset.error()));
  VQ_TRY_VOID(check_interrupt());
  // A null backend pointer is treated as CPU and must be tested before `selected` is read. Any
  // other selection goes through the accelerated entry with the model's stored backend.
  const RegressorEnsemble view = regressor_ensemble(model);
  // On the CPU the matrix entry takes the compiled fast paths; they add the same tree values in
  // the same order as the per-row walk, so the bits agree.
  auto predictions = view.backend == nullptr || view.backend->selected == "cpu"
                         ? regressor_predict_arrays(view, dataset->rows(), dataset->cols(), dataset->values(), {})
                         : regressor_predict_accelerated(view, *dataset, *view.backend);
  if (!predictions) return std::unexpected(neural_error_from_core(predictions.error()));
  // Finite trees can still overflow their sum (a loaded model's scale, say): refused, not returned.
  for (std::size_t r = 0; r < predictions->size(); ++r) {
    // One non-finite row fails the whole call, and the error names the lowest such row index.
    if (!std::isfinite((*predictions)[r])) return std::unexpected(neural_invalid("the prediction of row {} is not finite", r));
  }
  return *std::move(predictions);
}

// Whether `row_targets` is given decides both the row layout and the recorded mode, so the two
// cannot disagree. `y` is passed on as it is; its empty, finite and length checks are in
// check_standalone_targets.
Result<StandaloneBoosterFit, NeuralError> standalone_fit_from_embeddings(
    const StandaloneBoosterConfig& config, EmbeddingRows embeddings, std::span<const std::uint64_t> row_nodes,
    std::span<const double> y, std::optional<std::span<const std::uint64_t>> row_targets, std::optional<DenseRows> dense) {
  auto rows = VQ_TRY(standalone_design_rows(embeddings, row_nodes, row_targets, dense));
  Model model = VQ_TRY(standalone_fit_booster(config, std::move(rows), y));
  return StandaloneBoosterFit{std::move(model),
                              row_targets ? StandaloneRegressionMode::Pair : StandaloneRegressionMode::Node,
                              standalone_dense_width(dense)};
}

Result<void, NeuralError> check_predict_dense_width(std::optional<DenseRows> dense, std::uint64_t dense_width) {
  const std::uint64_t width = standalone_dense_width(dense);
  // Ragged rows are refused before the width is compared, since `width` describes the first row
  // alone. For a model fitted with 3 dense features, rows of 3, 3 and 2 values fail here, while
  // rows of 2 and 2 fail the next test. Leaving `dense` out gives width 0, which passes just for a
  // model fitted without dense features.
  if (dense && std::any_of(dense->begin(), dense->end(), [&](const auto& row) { return row.size() != width; })) {
    return std::unexpected(neural_invalid("dense rows must have a consistent width"));
  }
  if (width != dense_width) return std::unexpected(neural_invalid("dense feature width does not match fitted model"));
  return {};
}

// Needs no embeddings, so it can run before any are computed. The model is tested first because
// mode and dense width describe a fit; the mode is tested next because pair and node rows have
// different layouts.
Result<void, NeuralError> check_standalone_predict(const std::optional<Model>& model, StandaloneRegressionMode mode,
                                                   std::uint64_t dense_width, bool has_row_targets,
                                                   std::optional<DenseRows> dense) {
  if (!model) return std::unexpected(neural_invalid("model is not fitted"));
  if (mode == StandaloneRegressionMode::Pair && !has_row_targets) {
    return std::unexpected(neural_invalid("model was fitted for pair regression but row_targets were not provided"));
  }
  if (mode == StandaloneRegressionMode::Node && has_row_targets) {
    return std::unexpected(neural_invalid("model was fitted for node regression but pair targets were provided"));
  }
  return check_predict_dense_width(dense, dense_width);
}

// The layout follows from `row_targets` alone, and the fitted mode is not consulted here:
// check_standalone_predict is where the two are matched.
Result<std::vector<double>, NeuralError> standalone_predict_from_embeddings(
    const Model& model, EmbeddingRows embeddings, std::span<const std::uint64_t> row_nodes,
    std::optional<std::span<const std::uint64_t>> row_targets, std::optional<DenseRows> dense) {
  auto rows = VQ_TRY(standalone_design_rows(embeddings, row_nodes, row_targets, dense));
  return standalone_predict_booster(model, std::move(rows));
}

}  // namespace velquarion
