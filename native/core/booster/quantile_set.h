// The quantile regressor set: one boosted regressor per quantile level, each fitted with the
// pinball loss at its level, predicting non-crossing quantiles per row on the CPU or through the
// dense layer of a compute backend. Called by the Python `QuantileRegressorSet` class.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator/backend.h"
#include "common/errors.h"
#include "core/booster/model.h"
#include "core/booster/training_config.h"
#include "core/data/dataset.h"
#include "core/numeric/quantile_levels.h"

namespace velquarion {

class BuildScratch;
struct SplitSearchContext;

struct QuantileRegressorSet {
  std::vector<double> quantiles;
  std::vector<Model> models;  // member m fitted with Quantile {alpha = quantiles[m]}
  std::optional<BackendSelection> backend;

  friend bool operator==(const QuantileRegressorSet&, const QuantileRegressorSet&) = default;
};

// "quantile_{:.3f}" of the level: "quantile_0.100".
std::string quantile_member_name(double level);

// What every member fit shares: the settings (whose loss each member replaces), the training
// data and the name of the backend the set selected.
struct QuantileFitContext {
  const TrainingConfig& config;
  const Dataset& dataset;
  std::span<const double> targets;
  std::optional<std::span<const double>> sample_weights;
  std::string_view backend;
  // The members' one split-search context (they resolve the same splitters); none: each its own.
  const SplitSearchContext* split_context = nullptr;
  // The workspaces the members' searches borrow between them; none: each member its own.
  BuildScratch* workspaces = nullptr;
};

Result<QuantileRegressorSet, CoreError> fit_quantile_regressor_set(const Dataset& dataset,
                                                                   std::span<const double> targets,
                                                                   std::optional<std::span<const double>> sample_weights,
                                                                   const TrainingConfig& config,
                                                                   std::span<const double> levels,
                                                                   std::optional<std::string_view> backend);

Result<Model, CoreError> fit_quantile_member(double level, const QuantileFitContext& context);

Result<std::vector<QuantilePredictionRow>, CoreError> predict_quantile_regressor_set(const QuantileRegressorSet& set,
                                                                                     const Dataset& rows);
Result<std::vector<QuantilePredictionRow>, CoreError> predict_quantile_set_cpu(const QuantileRegressorSet& set,
                                                                               const Dataset& rows);
Result<std::vector<QuantilePredictionRow>, CoreError> predict_quantile_set_on_backend(const QuantileRegressorSet& set,
                                                                                      const Dataset& rows,
                                                                                      const BackendSelection& selection);

// The collection loops: each maps its items in order and returns the first failure, or all
// results in input order.
Result<std::vector<Model>, CoreError> collect_quantile_members(std::span<const double> levels,
                                                               const QuantileFitContext& context);
Result<std::vector<std::vector<double>>, CoreError> collect_quantile_member_predictions(std::span<const Model> members,
                                                                                        const Dataset& rows);
Result<std::vector<QuantilePredictionRow>, CoreError> collect_quantile_prediction_rows(
    std::span<const std::vector<double>> member_predictions, std::span<const double> levels, std::size_t first_row,
    std::size_t end_row);
Result<std::vector<QuantilePredictionRow>, CoreError> collect_backend_quantile_prediction_rows(
    std::vector<std::vector<float>> backend_rows, std::span<const double> levels);

}  // namespace velquarion
