// The gradient-boosted regressor's fit: the backend plan, the setting checks in their fixed order,
// the resolution of `Auto` splitters, and the boosting loop that grows one tree per iteration on
// the loss's pseudo-residuals. Called by the Python regressor class, the machine-learning
// forecasters and the quantile regressor set. Also the row loops shared with the classifier and
// ranker fits.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "common/errors.h"
#include "core/booster/model.h"
#include "core/booster/training_config.h"
#include "core/data/dataset.h"
#include "core/tree/builder/tree_settings.h"

namespace velquarion {

class BuildScratch;
struct SplitSearchContext;

// Histogram split search replaces `Auto` from this many training rows on.
inline constexpr std::size_t kAutoHistogramRows = 2048;
inline constexpr std::uint64_t kAutoHistogramBins = 512;

// Selects a backend for dense (and csr_diffusion with graph leaf smoothing); the selection error's
// text becomes the message.
// A tree count whose smallest trees (one leaf each, with their training metric) could never be
// held in memory is refused before a fit starts; tree storage otherwise grows as trees are made.
Result<void, CoreError> check_tree_count_fits(std::uint64_t trees);

Result<TrainingPlan, CoreError> resolve_training_backend(TrainingConfig config,
                                                         std::optional<std::string_view> backend);

// `shared`, when given, is the split-search context of `dataset` for the fit's resolved splitters
// (resolve_auto_splitters), built once for fits that differ only in their loss's level, so that they
// hold one binned and presorted copy between them instead of one each; `workspaces`, when given,
// lends the searches' workspaces of such fits side by side (BuildScratch(BuildScratch*)).
Result<Model, CoreError> booster_fit_regressor(const TrainingPlan& plan, const Dataset& dataset,
                                               std::span<const double> targets,
                                               std::optional<std::span<const double>> sample_weights,
                                               const SplitSearchContext* shared = nullptr,
                                               BuildScratch* workspaces = nullptr);

// The setting checks of the regressor fit, in their fixed order; gives the given weights, checked
// (empty when none are given).
Result<std::vector<double>, CoreError> check_regressor_settings(const TrainingConfig& config, const Dataset& dataset,
                                                 std::span<const double> targets,
                                                 std::optional<std::span<const double>> sample_weights);

// The splitter list with every `Auto` entry replaced (an empty list becomes the one choice).
std::vector<SplitterKind> resolve_auto_splitters(const TrainingConfig& config, std::size_t rows);

// The tree learner's settings for every tree of a fit.
TreeSettings regressor_tree_settings(const TrainingConfig& config, std::vector<SplitterKind> splitters);

// Σ w·(z − p)² and Σ w in one pass over fixed row chunks.
struct WeightedSquares {
  double squares = 0.0;
  double weights = 0.0;
};
WeightedSquares training_rmse_sums(std::span<const double> targets, std::span<const double> predictions,
                                   std::span<const double> weights);

// p_i += learning_rate × (the tree's value for row i), rows in parallel.
void update_predictions_from_tree(const Node& root, const Dataset& dataset, double learning_rate,
                                  std::span<double> predictions);

// The working response of a Newton step: h = max(hessian, 1e-12) (a NaN hessian also gives
// 1e-12), response = −gradient / h, weight = h, for the pairs at `offset`, `offset + stride`, ...
struct GradientPair;
void newton_working_response(std::span<const GradientPair> pairs, std::size_t offset, std::size_t stride,
                             std::span<double> response, std::span<double> weights);

}  // namespace velquarion
