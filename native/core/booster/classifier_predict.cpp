// Classifier margins, probabilities and labels on the CPU or through the dense layer and the CSR
// row softmax of a compute backend.
#include "core/booster/classifier_predict.h"

#include <bit>
#include <cmath>
#include <limits>

#include "accelerator/dense_operations.h"
#include "common/pool.h"
#include "core/objectives/objective.h"
#include "core/tree/accelerated_prediction.h"
#include "core/tree/evaluation.h"
#include "core/tree/prediction_checks.h"

namespace velquarion {
namespace {

std::int64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  return bits ^ ((bits >> 63) & std::numeric_limits<std::int64_t>::max());
}

constexpr std::uint64_t kAcceleratedMargins = 16384;

// rows × (T + 1) × D × D at or above the threshold; an overflowing product counts as large.
bool large_margin_work(std::size_t rows, std::size_t iterations, std::size_t d) {
  // With 9 iterations and 3 outputs, 100 rows give 100 × 10 × 9 = 9000 and stay on the CPU, while
  // 200 rows give 18000 and reach the threshold.
  std::uint64_t work = rows;
  for (std::uint64_t factor : {static_cast<std::uint64_t>(iterations) + 1, static_cast<std::uint64_t>(d),
                               static_cast<std::uint64_t>(d)}) {
    // On overflow `work` holds the wrapped product, which could be small, so the answer is given
    // here and not by the comparison below.
    if (__builtin_mul_overflow(work, factor, &work)) return true;
  }
  return work >= kAcceleratedMargins;
}

// Sums each row's tree outputs into D margins with a single matrix product. The weights are only 0
// and 1, so the learning rate has to be in the feature values already.
Result<ProbabilityRows, CoreError> margins_on_dense_layer(const ClassifierModel& model, const Dataset& rows,
                                                          const BackendSelection& selection, std::size_t d) {
  const std::size_t width = (model.trees.size() + 1) * d;
  const auto features = VQ_TRY(classifier_feature_rows(classifier_ensemble(model), rows));
  std::vector<float> weights(width * d, 0.0f);
  // Stacks T + 1 identity matrices of size D: input r feeds output r % D alone. With D = 3, input
  // 7 belongs to output 1, so weights[22] is set.
  for (std::size_t r = 0; r < width; ++r) weights[r * d + r % d] = 1.0f;
  const std::vector<float> biases(d, 0.0f);
  const auto sums = dense_layer(selection, features, weights, biases);
  if (!sums) return std::unexpected(core_invalid("{}", sums.error().display()));
  ProbabilityRows out(sums->size());
  // Widens the layer's values to double; they keep the precision of 32-bit floats, so they can
  // differ in the last digits from `classifier_row_margins`.
  for (std::size_t i = 0; i < sums->size(); ++i) out[i].assign((*sums)[i].begin(), (*sums)[i].end());
  return out;
}

}  // namespace

ClassifierEnsemble classifier_ensemble(const ClassifierModel& model) {
  ClassifierEnsemble view;
  view.trees = model.trees;
  view.init_margins = model.init_margins;
  view.learning_rate = model.learning_rate;
  view.feature_count = model.feature_count;
  // Points into the model, so the view must not outlive it or a replacement of its
  // training_config; null when no selection was recorded.
  view.backend = model.training_config && model.training_config->backend ? &*model.training_config->backend : nullptr;
  return view;
}

std::size_t classifier_output_dimension(const ClassifierModel& model) {
  return model.objective == ClassifierObjective::BinaryLogLoss ? 1 : model.class_values.size();
}

Result<void, CoreError> check_classifier_model_shape(const ClassifierModel& model) {
  // Tested separately because the binary output count is 1 whatever the class table holds, so the
  // checks below would not notice a wrong table.
  if (model.objective == ClassifierObjective::BinaryLogLoss && model.class_values.size() != 2) {
    return std::unexpected(core_invalid("classifier model shape mismatch: binary_logloss needs 2 class_values, found {}",
                                        model.class_values.size()));
  }
  const std::size_t d = classifier_output_dimension(model);
  if (model.init_margins.size() != d) {
    return std::unexpected(core_invalid("classifier model shape mismatch: {} init_margins for {} outputs of objective {}",
                                        model.init_margins.size(), d, classifier_objective_name(model.objective)));
  }
  for (std::size_t t = 0; t < model.trees.size(); ++t) {
    if (model.trees[t].size() != d) {
      return std::unexpected(core_invalid("classifier model shape mismatch: iteration {} holds {} trees for {} outputs",
                                          t + 1, model.trees[t].size(), d));
    }
  }
  return {};
}

std::vector<double> classifier_row_margins(const ClassifierModel& model, const Dataset& rows, std::size_t row) {
  std::vector<double> margins = model.init_margins;
  for (const auto& list : model.trees) {
    VQ_ASSERT(list.size() <= margins.size(), "classifier iteration of {} trees for {} margins", list.size(),
              margins.size());
    // Tree i adds to margin i only. From an initial margin of 0.5 at rate 0.1, outputs 2 and -1 in
    // two iterations give 0.5 + 0.2 - 0.1 = 0.6.
    for (std::size_t i = 0; i < list.size(); ++i) {
      margins[i] = margins[i] + model.learning_rate * evaluate_node(list[i].root, rows, row);
    }
  }
  return margins;
}

Result<ProbabilityRows, CoreError> classifier_margins_on_backend(const ClassifierModel& model, const Dataset& rows,
                                                                 const BackendSelection& selection) {
  VQ_TRY_VOID(check_classifier_predict_input(classifier_ensemble(model), rows));
  // Must come before either path: the code after it relies on D margins a row, both when trees are
  // matched to margins and when rows are joined and cut again at multiples of D.
  VQ_TRY_VOID(check_classifier_model_shape(model));
  const std::size_t d = classifier_output_dimension(model);
  // Without trees the margins are just the initial ones, so the CPU path serves however many rows
  // there are.
  const bool dense = selection.selected != "cpu" && !model.trees.empty() && large_margin_work(rows.rows(), model.trees.size(), d);
  ProbabilityRows margins =
      dense ? VQ_TRY(margins_on_dense_layer(model, rows, selection, d))
            : VQ_TRY(parallel_map_until_stopped(rows.rows(),
                                                [&](std::size_t row) { return classifier_row_margins(model, rows, row); }));
  // Covers both paths, before any margin is turned into a probability.
  VQ_TRY_VOID(check_finite_predictions(std::span<const std::vector<double>>(margins)));
  return margins;
}

std::vector<double> classifier_row_probabilities(ObjectiveLink link, std::span<const double> margins) {
  switch (link) {
    case ObjectiveLink::Identity:
      return std::vector<double>(margins.begin(), margins.end());
    case ObjectiveLink::Sigmoid: {
      // Reads the first margin unconditionally, so the caller must pass at least one.
      const double p = logistic(margins[0]);
      return {1.0 - p, p};
    }
    case ObjectiveLink::Softmax:
      break;
  }
  double largest = -std::numeric_limits<double>::infinity();
  for (double m : margins) {
    if (!std::isnan(m) && m > largest) largest = m;
  }
  std::vector<double> out(margins.size());
  double sum = 0.0;
  for (std::size_t c = 0; c < margins.size(); ++c) {
    // Subtracting the largest margin keeps every exponent at or below 0, so exp cannot overflow
    // and the largest term is 1. Margins 1000 and 999 become 1 and 0.3679, then 0.7311 and 0.2689
    // after the division. A NaN margin is no candidate for the largest but still enters the sum.
    out[c] = std::exp(margins[c] - largest);
    sum += out[c];
  }
  for (double& value : out) value /= sum;
  return out;
}

Result<ProbabilityRows, CoreError> classifier_probabilities(const ClassifierModel& model, const Dataset& rows,
                                                            const BackendSelection& selection) {
  // Built before any margin is computed, so a class count the objective refuses ends the call
  // early.
  const auto objective = VQ_TRY(new_classifier_objective(model.objective, model.class_values.size()));
  const ProbabilityRows margins = VQ_TRY(classifier_margins_on_backend(model, rows, selection));
  const ObjectiveLink link = objective->link();
  const std::size_t d = classifier_output_dimension(model);
  if (link == ObjectiveLink::Softmax) {
    // The backend takes one flat array, so the rows are laid end to end: margin c of row i lands
    // at i × d + c.
    std::vector<double> joined;
    joined.reserve(margins.size() * d);
    for (const auto& row : margins) joined.insert(joined.end(), row.begin(), row.end());
    const auto accelerated = VQ_TRY(classifier_softmax_on_backend(selection, joined, margins.size(), d));
    // An empty result is no error: it means the CPU is to do the work, and control falls through
    // to the per-row softmax below.
    if (accelerated) {
      ProbabilityRows out(margins.size());
      for (std::size_t i = 0; i < out.size(); ++i) {
        out[i].assign(accelerated->begin() + i * d, accelerated->begin() + (i + 1) * d);
      }
      return out;
    }
  }
  return parallel_map(margins.size(), [&](std::size_t i) { return classifier_row_probabilities(link, margins[i]); });
}

Result<ProbabilityRows, CoreError> classifier_predict_proba_with_backend(const ClassifierModel& model,
                                                                         const Dataset& rows,
                                                                         std::string_view backend) {
  std::vector<AcceleratorOperation> operations = {AcceleratorOperation::Dense};
  // Asked for only when needed, since a binary model's probabilities come from the logistic
  // function on the CPU.
  if (model.objective == ClassifierObjective::MulticlassLogLoss) operations.push_back(AcceleratorOperation::CsrRowSoftmax);
  const auto selection = select_backend_for_operations(backend, operations);
  if (!selection) return std::unexpected(core_invalid("{}", selection.error().display()));
  return classifier_probabilities(model, rows, *selection);
}

std::vector<double> argmax_class_values(const ProbabilityRows& probabilities, std::span<const double> class_values) {
  std::vector<double> out(probabilities.size());
  for (std::size_t i = 0; i < probabilities.size(); ++i) {
    const auto& row = probabilities[i];
    std::size_t best = 0;
    for (std::size_t c = 1; c < row.size(); ++c) {
      // With >= a later position wins a tie, so a binary row of [0.5, 0.5] yields the second class
      // value.
      if (total_order_key(row[c]) >= total_order_key(row[best])) best = c;
    }
    VQ_ASSERT(best < class_values.size(), "class position {} past {} class values", best, class_values.size());
    out[i] = class_values[best];
  }
  return out;
}

Result<std::vector<double>, CoreError> classifier_predict(const ClassifierModel& model, const Dataset& rows) {
  const bool stored = model.training_config && model.training_config->backend;
  // Uses the selection recorded at training as it stands; a model without one goes through the
  // selection by name with "cpu".
  const ProbabilityRows probabilities = stored ? VQ_TRY(classifier_probabilities(model, rows, *model.training_config->backend))
                                               : VQ_TRY(classifier_predict_proba_with_backend(model, rows, "cpu"));
  return argmax_class_values(probabilities, model.class_values);
}

}  // namespace velquarion
