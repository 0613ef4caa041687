// The quantile regressor set's fit (members in parallel on the CPU backend, in order otherwise),
// its member naming and its two prediction paths.
#include "core/booster/quantile_set.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "accelerator/dense_operations.h"
#include "accelerator/operations.h"
#include "common/interrupt.h"
#include "common/pool.h"
#include "core/booster/fit.h"
#include "core/tree/builder/build.h"
#include "core/tree/accelerated_prediction.h"
#include "core/tree/ensemble_prediction.h"

namespace velquarion {
namespace {

// Fits one regressor per quantile level over a single split-search context, and turns the members'
// predictions into one row of quantile values per data row. The fit checks its input, selects a
// backend and builds the context before any member starts. Prediction runs each member on the CPU,
// or, for enough work on another backend, sums the tree contributions of the whole set in one
// dense layer. Both paths put each row's values through the same non-decreasing adjustment. Models
// and levels are kept in the same order, which prediction relies on to pair them.
constexpr std::uint64_t kAcceleratedQuantileWork = 16384;

}  // namespace

// The three decimals are fixed, so level 0.5 gives quantile_0.500.
std::string quantile_member_name(double level) { return fmt::format("quantile_{:.3f}", level); }

Result<Model, CoreError> fit_quantile_member(double level, const QuantileFitContext& context) {
  VQ_TRY_VOID(check_interrupt());
  // Works on a copy, because members that run side by side share the context and each needs its
  // own loss level.
  TrainingConfig config = context.config;
  config.loss = QuantileLossConfig{level};
  const TrainingPlan plan = VQ_TRY(resolve_training_backend(std::move(config), context.backend));
  Model model = VQ_TRY(booster_fit_regressor(plan, context.dataset, context.targets, context.sample_weights,
                                             context.split_context, context.workspaces));
  model.target_name = quantile_member_name(level);
  return model;
}

Result<std::vector<Model>, CoreError> collect_quantile_members(std::span<const double> levels,
                                                               const QuantileFitContext& context) {
  std::vector<Model> members;
  // The first member that fails ends the loop, and the models fitted before it are dropped.
  for (double level : levels) members.push_back(VQ_TRY(fit_quantile_member(level, context)));
  return members;
}

Result<QuantileRegressorSet, CoreError> fit_quantile_regressor_set(const Dataset& dataset,
                                                                   std::span<const double> targets,
                                                                   std::optional<std::span<const double>> sample_weights,
                                                                   const TrainingConfig& config,
                                                                   std::span<const double> levels,
                                                                   std::optional<std::string_view> backend) {
  VQ_TRY_VOID(validate_quantile_levels(levels));
  if (dataset.rows() != targets.size()) return std::unexpected(core_invalid("X row count must match y length"));
  for (double t : targets) {
    if (!std::isfinite(t)) return std::unexpected(core_invalid("targets must be finite"));
  }
  auto selection = select_backend_for_operation(backend, AcceleratorOperation::Dense);
  if (!selection) return std::unexpected(core_invalid("{}", selection.error().display()));
  // Every level resolves the same splitters, so the members share one binned and presorted dataset.
  TrainingConfig member = config;
  // Reads the first level, so the list must not be empty here. Any level would serve, since the
  // level does not change the splitters.
  member.loss = QuantileLossConfig{levels.front()};
  std::vector<SplitterKind> splitters = resolve_auto_splitters(member, dataset.rows());
  const CodeForms forms = code_forms(regressor_tree_settings(member, splitters), true);
  const SplitSearchContext split_context = VQ_TRY(build_split_search_context(dataset, splitters, forms));
  // The levels fit side by side: their searches borrow one set of workspaces, as many as run at once.
  BuildScratch workspaces;
  // The context holds pointers to the two locals above, so every member fit has to end before this
  // function returns.
  const QuantileFitContext context{config, dataset, targets, sample_weights, selection->selected, &split_context,
                                   &workspaces};
  QuantileRegressorSet set;
  if (selection->selected == "cpu") {
    // Results are placed by index, so model m belongs to level m whichever fit ends first.
    set.models = VQ_TRY(try_parallel_map(levels.size(), [&](std::size_t m) { return fit_quantile_member(levels[m], context); }));
  } else {
    set.models = VQ_TRY(collect_quantile_members(levels, context));
  }
  set.quantiles.assign(levels.begin(), levels.end());
  // Moved last, because the context and the branch above still read the selection.
  set.backend = std::move(*selection);
  return set;
}

Result<std::vector<std::vector<double>>, CoreError> collect_quantile_member_predictions(std::span<const Model> members,
                                                                                        const Dataset& rows) {
  std::vector<std::vector<double>> predictions;
  predictions.reserve(members.size());
  for (const Model& member : members) {
    VQ_TRY_VOID(check_interrupt());
    // Asks for the CPU by name, whatever backend the member's own training recorded.
    predictions.push_back(VQ_TRY(regressor_predict_on_backend(regressor_ensemble(member), rows, "cpu")));
  }
  return predictions;
}

// Turns per-member columns into per-row values for the half-open range from first_row to end_row.
// Members that predict 1, 3 and 2 for a row give the values 1, 3, 2 in level order, which are
// adjusted before the row is built.
Result<std::vector<QuantilePredictionRow>, CoreError> collect_quantile_prediction_rows(
    std::span<const std::vector<double>> member_predictions, std::span<const double> levels, std::size_t first_row,
    std::size_t end_row) {
  std::vector<QuantilePredictionRow> rows;
  std::vector<double> values;
  for (std::size_t i = first_row; i < end_row; ++i) {
    values.clear();
    for (const auto& prediction : member_predictions) values.push_back(prediction[i]);
    auto adjusted = VQ_TRY(non_decreasing_quantile_values(values));
    rows.push_back(VQ_TRY(quantile_prediction_row(std::vector<double>(levels.begin(), levels.end()), std::move(adjusted))));
  }
  return rows;
}

Result<std::vector<QuantilePredictionRow>, CoreError> collect_backend_quantile_prediction_rows(
    std::vector<std::vector<float>> backend_rows, std::span<const double> levels) {
  std::vector<QuantilePredictionRow> rows;
  for (auto& backend_row : backend_rows) {
    const std::vector<double> values(backend_row.begin(), backend_row.end());
    // Swapping with an empty vector releases the row's storage at once, where clear() could keep
    // it, so the input shrinks as the output grows.
    std::vector<float>().swap(backend_row);
    auto adjusted = VQ_TRY(non_decreasing_quantile_values(values));
    rows.push_back(VQ_TRY(quantile_prediction_row(std::vector<double>(levels.begin(), levels.end()), std::move(adjusted))));
  }
  return rows;
}

Result<std::vector<QuantilePredictionRow>, CoreError> predict_quantile_set_cpu(const QuantileRegressorSet& set,
                                                                               const Dataset& rows) {
  if (set.models.empty()) return std::unexpected(core_invalid("quantile regressor set must contain at least one model"));
  const auto predictions = VQ_TRY(collect_quantile_member_predictions(set.models, rows));
  return collect_quantile_prediction_rows(predictions, set.quantiles, 0, rows.rows());
}

Result<std::vector<QuantilePredictionRow>, CoreError> predict_quantile_set_on_backend(const QuantileRegressorSet& set,
                                                                                      const Dataset& rows,
                                                                                      const BackendSelection& selection) {
  if (set.models.empty()) return std::unexpected(core_invalid("quantile regressor set must contain at least one model"));
  std::uint64_t inputs = 0;
  // Each member supplies one input per tree plus one for its initial prediction, so members with
  // 100 and 50 trees give 152 inputs.
  for (const Model& member : set.models) inputs += member.trees.size() + 1;
  const std::uint64_t members = set.models.size();
  bool identity = true;
  for (const Model& member : set.models) identity = identity && member.prediction_transform == PredictionTransform::Identity;
  std::uint64_t work = 0;
  // Work is rows × inputs × members, and a product that overflows counts as large. With 152 inputs
  // and 2 members, 53 rows make 16112 and stay on the CPU, while 54 make 16416 and pass the
  // threshold.
  const bool large = __builtin_mul_overflow(static_cast<std::uint64_t>(rows.rows()), inputs, &work) ||
                     __builtin_mul_overflow(work, members, &work) || work >= kAcceleratedQuantileWork;
  // The dense layer yields plain sums, so a member with any other prediction transform sends the
  // whole set to the CPU path.
  if (selection.selected == "cpu" || !identity || !large) return predict_quantile_set_cpu(set, rows);

  std::vector<RowMatrix> breakdowns;
  breakdowns.reserve(set.models.size());
  for (const Model& member : set.models) breakdowns.push_back(VQ_TRY(regressor_predict_additive(regressor_ensemble(member), rows)));
  // The terms must follow member order, then tree order within a member, because the weights below
  // are laid out that way.
  const auto features = parallel_map(rows.rows(), [&](std::size_t row) { return quantile_feature_row(breakdowns, row); });
  std::vector<float> weights(inputs * members, 0.0f);
  std::size_t input = 0;
  for (std::size_t m = 0; m < members; ++m) {
    // The input index runs on across members, so each input feeds only its own member's output.
    // Members with 2 and 1 trees have 5 inputs, and the ones land at positions 0, 2, 4, 7 and 9.
    for (std::size_t k = 0; k <= set.models[m].trees.size(); ++k, ++input) weights[input * members + m] = 1.0f;
  }
  // A tree value or a sum past the 32-bit range that the CPU's 64-bit sum holds: predicted there.
  const auto finite = [](const auto& rows) {
    return std::ranges::all_of(rows, [](const auto& row) { return std::ranges::all_of(row, [](float x) { return std::isfinite(x); }); });
  };
  if (!finite(features)) return predict_quantile_set_cpu(set, rows);
  // Biases stay zero because the initial predictions already enter as inputs.
  const std::vector<float> biases(members, 0.0f);
  auto sums = dense_layer(selection, features, weights, biases);
  if (!sums) return std::unexpected(core_invalid("{}", sums.error().display()));
  // Checked again after the layer, since finite 32-bit terms can still add up to an infinite sum.
  if (!finite(*sums)) return predict_quantile_set_cpu(set, rows);
  return collect_backend_quantile_prediction_rows(std::move(*sums), set.quantiles);
}

Result<std::vector<QuantilePredictionRow>, CoreError> predict_quantile_regressor_set(const QuantileRegressorSet& set,
                                                                                     const Dataset& rows) {
  // A set without a recorded backend selection predicts on the CPU.
  if (!set.backend) return predict_quantile_set_cpu(set, rows);
  return predict_quantile_set_on_backend(set, rows, *set.backend);
}

}  // namespace velquarion
