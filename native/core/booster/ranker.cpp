// The ranker's fit: setting, target and group checks, then one tree per iteration on Newton steps
// of the pairwise gradients (pair probabilities on a backend for large workloads), with NDCG, MAP
// and MRR recorded after every iteration.
#include "core/booster/ranker.h"

#include <cmath>

#include "accelerator/dense_operations.h"
#include "common/memory.h"
#include "core/booster/boosting_settings.h"
#include "core/booster/fit.h"
#include "core/booster/fitted_values.h"
#include "core/numeric/parallel_rows.h"
#include "core/numeric/sample_weights.h"
#include "core/objectives/ranking.h"
#include "core/tree/accelerated_prediction.h"
#include "core/tree/builder/build.h"
#include "core/tree/builder/scratch.h"
#include "core/tree/ensemble_prediction.h"
#include "core/tree/evaluation.h"
#include "core/tree/prediction_checks.h"

namespace velquarion {
namespace {

// The checks run in a fixed order and the first failure is returned. The fit calls this before any
// other step, so later code can index targets by dataset row knowing that both have the same
// length.
Result<void, CoreError> check_ranker_settings(const RankerTrainingConfig& c, const Dataset& dataset,
                                              std::size_t targets) {
  VQ_TRY_VOID(check_boosting_settings(c, dataset));
  VQ_TRY_VOID(check_graph_leaf_smoothing_use(c.graph_leaf_smoothing, c, dataset.rows()));
  if (dataset.rows() != targets) return std::unexpected(core_invalid("X row count must match y length"));
  return {};
}

}  // namespace

std::string_view ranker_objective_name(RankerObjective objective) {
  return objective == RankerObjective::PairwiseLogit ? "PairwiseLogit" : "LambdaRank";
}

// The view's backend points into the model's own training_config, so the model must outlive the
// view and keep that config unchanged while the view is used.
RankerEnsemble ranker_ensemble(const RankerModel& model) {
  RankerEnsemble view;
  view.trees = model.trees;
  view.init_score = model.init_score;
  view.learning_rate = model.learning_rate;
  view.feature_count = model.feature_count;
  // Null when the model has no training config or the config holds no selection; ranker_metrics
  // takes null as the signal to predict on the CPU.
  view.backend = model.training_config && model.training_config->backend ? &*model.training_config->backend : nullptr;
  return view;
}

// Diffusion is requested only when leaf smoothing is configured, so a fit without smoothing does
// not demand it of the backend.
std::vector<AcceleratorOperation> ranker_required_operations(bool graph_leaf_smoothing) {
  std::vector<AcceleratorOperation> operations = {AcceleratorOperation::Dense, AcceleratorOperation::PairScoring};
  if (graph_leaf_smoothing) operations.push_back(AcceleratorOperation::CsrDiffusion);
  return operations;
}

Result<RankerTrainingPlan, CoreError> resolve_ranker_backend(RankerTrainingConfig config,
                                                             std::optional<std::string_view> backend) {
  // Read from config before the return statement moves it into the plan.
  const auto operations = ranker_required_operations(config.graph_leaf_smoothing.has_value());
  auto selection = select_backend_for_operations(backend, operations);
  if (!selection) return std::unexpected(core_invalid("{}", selection.error().display()));
  return RankerTrainingPlan{std::move(config), std::move(*selection)};
}

// An empty optional is not an error: it tells the fit to take the objective's own gradients
// instead. Errors are kept for bad groups and backend failures.
Result<std::optional<std::vector<GradientPair>>, CoreError> accelerated_ranking_gradients(
    bool ndcg_weighting, std::span<const double> targets, std::span<const double> scores,
    std::span<const double> sample_weights, std::span<const std::uint64_t> group_sizes,
    const BackendSelection& selection) {
  if (selection.selected == "cpu" || group_sizes.empty()) return std::nullopt;
  const auto ranges = VQ_TRY(objective_group_ranges(group_sizes, targets.size()));
  // Pairs are counted before anything is allocated, so a workload under the threshold costs only
  // the count. The total also sizes the buffers below.
  std::uint64_t pairs = 0;
  for (const RowRange& range : ranges) pairs += ranking_pair_count(targets, range);
  if (pairs < kRankerAcceleratedPairs) return std::nullopt;
  std::vector<std::vector<float>> rows;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> indices;
  rows.reserve(2 * pairs);
  indices.reserve(pairs);
  for (const RowRange& range : ranges) {
    for (std::size_t i = range.start; i < range.end; ++i) {
      for (std::size_t j = range.start; j < range.end; ++j) {
        // A pair needs a strictly higher target at i than at j, so ties and i == j drop out.
        // Targets 2, 1, 1 in one group give two pairs, (0, 1) and (0, 2).
        if (!(targets[j] < targets[i])) continue;
        // The indices are taken before the two rows are pushed, so they name exactly those rows:
        // the first pair gets (0, 1), the second (2, 3).
        indices.emplace_back(rows.size(), rows.size() + 1);
        // The dot product of this row and the next is scores[j] - scores[i]: scores 0.5 for j and
        // 2.0 for i give 0.5 * 1 + 1 * -2.0 = -1.5. The scores are narrowed to float here, while
        // the CPU path receives them as doubles.
        rows.push_back({static_cast<float>(scores[j]), 1.0f});
        rows.push_back({1.0f, -static_cast<float>(scores[i])});
      }
    }
  }
  const auto probabilities = pair_sigmoid_scores(selection, rows, indices);
  if (!probabilities) return std::unexpected(core_invalid("{}", probabilities.error().display()));
  // The probabilities arrive as a flat list without pair indices, so they are matched by position.
  // The loop order above (group, then i, then j) must stay in step with the order this function
  // walks the pairs.
  auto gradients = VQ_TRY(ranking_pair_gradients(targets, scores, sample_weights, group_sizes, ndcg_weighting,
                                                 std::span<const double>(*probabilities)));
  return std::optional<std::vector<GradientPair>>(std::move(gradients));
}

Result<RankerModel, CoreError> booster_fit_ranker(const RankerTrainingPlan& plan, const Dataset& dataset,
                                                  std::span<const double> targets,
                                                  std::span<const std::uint64_t> group_sizes,
                                                  std::optional<std::span<const double>> sample_weights) {
  const RankerTrainingConfig& config = plan.config;
  VQ_TRY_VOID(check_ranker_settings(config, dataset, targets.size()));
  VQ_TRY_VOID(validate_ranking_targets(targets));
  const auto ranges = VQ_TRY(ranking_group_ranges(group_sizes, targets.size()));
  // Refused here rather than by the first iteration's metrics.
  VQ_TRY_VOID(check_ranking_group_gains(targets, ranges));
  // w owns the values that the weights span views, so it has to live until the last iteration.
  const std::vector<double> w = VQ_TRY(validate_sample_weights(sample_weights, targets.size()));
  const std::span<const double> weights(w);

  std::unique_ptr<RankingObjective> objective;
  if (config.objective == RankerObjective::PairwiseLogit) {
    objective = std::make_unique<PairwiseLogit>();
  } else {
    objective = std::make_unique<LambdaRank>();
  }
  const double init_score = VQ_TRY(objective->initial_scores(targets, weights))[0];
  VQ_TRY_VOID(check_fitted_initial_value(init_score, "init_score"));
  const std::size_t n = targets.size();
  const TreeSettings settings = boosting_tree_settings(config);
  // Built once and shared by every tree, since the dataset and splitters do not change between
  // iterations.
  const SplitSearchContext context = VQ_TRY(build_split_search_context(dataset, config.splitters, code_forms(settings, false)));
  // Made after the context, so that the binning's sort buffers and the scores are never held together.
  std::vector<double> scores(n, init_score);

  std::vector<double> response(n), hessians(n);
  // Every tree reuses the node buffers of the trees before it.
  BuildScratch scratch;
  std::vector<Tree> trees;
  std::vector<TrainingMetric> history;
  VQ_TRY_VOID(check_tree_count_fits(config.n_estimators));
  // The reservation is capped at 65536 trees, so a very large n_estimators does not claim its
  // memory up front; the vectors still grow past the cap. The history holds three metrics per
  // tree.
  trees.reserve(std::min<std::uint64_t>(config.n_estimators, 1 << 16));
  history.reserve(3 * std::min<std::uint64_t>(config.n_estimators, 1 << 16));
  // t counts from 1 and labels the metrics, while the tree check takes the zero-based index t - 1.
  for (std::uint64_t t = 1; t <= config.n_estimators; ++t) {
    // Gives a long fit a point to stop at in each iteration; an interrupt returns an error and the
    // trees grown so far are dropped.
    VQ_TRY_VOID(check_interrupt());
    auto accelerated = VQ_TRY(accelerated_ranking_gradients(objective->ndcg_weighting(), targets, scores, weights,
                                                            group_sizes, plan.backend));
    // The tree reads only the response and hessians: the pairs go before it grows.
    newton_working_response(
        accelerated ? std::move(*accelerated) : VQ_TRY(objective->gradients(targets, scores, weights, group_sizes)), 0,
        1, response, hessians);
    // The size is that of one gradient pair per row, the buffer the statement above has just used
    // up.
    return_free_heap_pages(targets.size() * sizeof(GradientPair));
    Tree tree = build_tree(settings, dataset, response, hessians, context, scratch);
    // Smoothing changes the leaves, so it comes before both the tree check and the score update;
    // otherwise the running scores would disagree with the stored tree.
    if (config.graph_leaf_smoothing) {
      VQ_TRY_VOID(smooth_tree_leaves(tree.root, dataset, *config.graph_leaf_smoothing, plan.backend));
    }
    VQ_TRY_VOID(check_fitted_tree(tree, t - 1));
    // Scores are kept running instead of being recomputed from all trees: with a learning rate of
    // 0.1, a leaf output of 2 adds 0.2 to its row. This must come before the tree is moved away
    // below.
    update_predictions_from_tree(tree.root, dataset, config.learning_rate, scores);
    trees.push_back(std::move(tree));
    VQ_TRY_VOID(check_fitted_predictions(scores, 1, t));
    // Measured on the training rows after the current tree is added, so entry t describes the
    // model with t trees.
    const RankingMetrics metrics = VQ_TRY(ranking_metrics(targets, scores, group_sizes));
    history.push_back(TrainingMetric{t, "train/ndcg", metrics.ndcg});
    history.push_back(TrainingMetric{t, "train/map", metrics.map});
    history.push_back(TrainingMetric{t, "train/mrr", metrics.mrr});
  }

  RankerModel model;
  model.metadata = default_model_metadata();
  model.objective = config.objective;
  model.init_score = init_score;
  model.learning_rate = config.learning_rate;
  model.feature_count = dataset.cols();
  model.feature_schema = training_feature_schema(dataset);
  // The selection is stored with the settings, even when it is the CPU, so ranker_ensemble later
  // hands the same backend to prediction.
  RankerTrainingConfigMetadata stored{config, plan.backend};
  model.training_config = std::move(stored);
  model.training_history = std::move(history);
  model.trees = std::move(trees);
  return model;
}

// A model fitted here stores a selection and so takes the backend branch, even for "cpu"; the
// first branch serves models that hold none.
Result<RankingMetrics, CoreError> ranker_metrics(const RankerModel& model, const Dataset& dataset,
                                                 std::span<const double> targets,
                                                 std::span<const std::uint64_t> group_sizes) {
  const RankerEnsemble view = ranker_ensemble(model);
  std::vector<double> scores;
  if (view.backend == nullptr) {
    VQ_TRY_VOID(validate_prediction_input(view, dataset));
    scores = VQ_TRY(ranker_predict_cpu(view, dataset));
  } else {
    scores = VQ_TRY(ranker_predict_on_backend(view, dataset, *view.backend));
  }
  return ranking_metrics(targets, scores, group_sizes);
}

}  // namespace velquarion
