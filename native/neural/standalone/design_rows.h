// The one design of the standalone graph regressors: the target and length checks of a fit, the
// design rows (dense values, then the node's embedding, or in pair mode s, t, |s − t|, s × t in
// 32-bit floats, widened), the booster fit on them and the prediction checks and rows. The
// embedding-table regressor shares the booster stage.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/booster/model.h"
#include "neural/standalone/booster_settings.h"

namespace velquarion {

using DenseRows = std::span<const std::vector<double>>;
using EmbeddingRows = std::span<const std::vector<float>>;

// The width of the first row; 0 without rows or for an empty list.
std::uint64_t standalone_dense_width(std::optional<DenseRows> dense);

// "target must not be empty", then "target values must be finite".
Result<void, NeuralError> check_standalone_target_values(std::span<const double> y);
// Empty or non-finite targets, then `row_nodes` and `row_targets` against the target length.
Result<void, NeuralError> check_standalone_targets(std::span<const double> y, std::span<const std::uint64_t> row_nodes,
                                                   std::optional<std::span<const std::uint64_t>> row_targets);

// Design rows of `width` features for `rows` rows are built, copied into the booster's matrix and
// scored into floats the caller holds: rows whose design could never be held are refused first.
Result<void, NeuralError> check_design_rows_fit(std::size_t rows, std::size_t width);

// The length checks, then one row per row node, built in parallel; the first failing row in row
// order is reported.
Result<std::vector<std::vector<double>>, NeuralError> standalone_design_rows(
    EmbeddingRows embeddings, std::span<const std::uint64_t> row_nodes,
    std::optional<std::span<const std::uint64_t>> row_targets, std::optional<DenseRows> dense);

// The dataset from the rows, the booster's plan for the settings' backend, the fit on `y`.
Result<Model, NeuralError> standalone_fit_booster(const StandaloneBoosterConfig& config,
                                                  std::vector<std::vector<double>> rows, std::span<const double> y);
Result<std::vector<double>, NeuralError> standalone_predict_booster(const Model& model,
                                                                    std::vector<std::vector<double>> rows);

// What a graph regressor's fit produces and installs on success.
struct StandaloneBoosterFit {
  Model model;
  StandaloneRegressionMode mode = StandaloneRegressionMode::Node;
  std::uint64_t dense_width = 0;
};

Result<StandaloneBoosterFit, NeuralError> standalone_fit_from_embeddings(
    const StandaloneBoosterConfig& config, EmbeddingRows embeddings, std::span<const std::uint64_t> row_nodes,
    std::span<const double> y, std::optional<std::span<const std::uint64_t>> row_targets, std::optional<DenseRows> dense);

// Every dense row of the first row's width, then that width against the fit's.
Result<void, NeuralError> check_predict_dense_width(std::optional<DenseRows> dense, std::uint64_t dense_width);

// Prediction steps 1 to 3: fitted, mode, dense width.
Result<void, NeuralError> check_standalone_predict(const std::optional<Model>& model, StandaloneRegressionMode mode,
                                                   std::uint64_t dense_width, bool has_row_targets,
                                                   std::optional<DenseRows> dense);
Result<std::vector<double>, NeuralError> standalone_predict_from_embeddings(
    const Model& model, EmbeddingRows embeddings, std::span<const std::uint64_t> row_nodes,
    std::optional<std::span<const std::uint64_t>> row_targets, std::optional<DenseRows> dense);

}  // namespace velquarion
