// The binary log-loss objective: log-odds start, logistic gradients, the clamped log loss.
#include "core/objectives/binary_logloss.h"

#include <algorithm>
#include <cmath>

#include "core/numeric/parallel_rows.h"

namespace velquarion {

// Supplies the boosting numbers for 0/1 targets from one raw log-odds score per row.
// initial_scores gives the constant start, gradients turns the current scores into one gradient
// pair per row, and transform_raw and evaluate_metric turn scores into probabilities and mean
// loss. The methods that read targets check their inputs before any arithmetic, so the loops index
// targets, scores and weights without further tests.
Result<std::vector<double>, CoreError> BinaryLogLoss::initial_scores(std::span<const double> targets,
                                                                     OptionalWeights weights) const {
  VQ_TRY_VOID(validate_binary_targets(targets));
  VQ_TRY_VOID(check_objective_weights(weights, targets.size()));
  double weighted = 0.0;
  double total = 0.0;
  if (weights) {
    weighted = sum_rows(targets.size(), [&](std::size_t i) { return (*weights)[i] * targets[i]; });
    total = sum_rows(targets.size(), [&](std::size_t i) { return (*weights)[i]; });
  } else {
    weighted = sum_rows(targets.size(), [&](std::size_t i) { return targets[i]; });
    total = static_cast<double>(targets.size());
  }
  // No rows, or weights that are all zero, would give 0/0; p becomes 0 instead.
  double p = total > 0.0 ? weighted / total : 0.0;
  // Keeps the log-odds finite when one class is absent: p = 0 starts at about -27.6. Targets 1, 1,
  // 1, 0 without weights give p = 0.75 and a start of log 3, about 1.10.
  p = std::clamp(p, 1e-12, 1.0 - 1e-12);
  return std::vector<double>{std::log(p / (1.0 - p))};
}

Result<std::vector<GradientPair>, CoreError> BinaryLogLoss::gradients(std::span<const double> targets,
                                                                      std::span<const double> raw,
                                                                      OptionalWeights weights, OptionalGroups) const {
  VQ_TRY_VOID(validate_binary_targets(targets));
  VQ_TRY_VOID(validate_raw_predictions(targets.size(), raw, 1));
  VQ_TRY_VOID(check_objective_weights(weights, targets.size()));
  std::vector<GradientPair> out(targets.size());
  for_row_chunks(targets.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const double w = weights ? (*weights)[i] : 1.0;
      const double p = logistic(raw[i]);
      // First and second derivative of the row's loss by its raw score. Raw 0, target 1 and weight
      // 2 give p = 0.5, so the pair is (-1, 0.5).
      out[i] = GradientPair{w * (p - targets[i]), w * p * (1.0 - p)};
    }
  });
  return out;
}

Result<std::vector<double>, CoreError> BinaryLogLoss::transform_raw(std::span<const double> raw) const {
  return apply_link(ObjectiveLink::Sigmoid, raw, 1);
}

Result<ObjectiveMetric, CoreError> BinaryLogLoss::evaluate_metric(std::span<const double> targets,
                                                                  std::span<const double> raw, OptionalGroups) const {
  VQ_TRY_VOID(validate_binary_targets(targets));
  VQ_TRY_VOID(validate_raw_predictions(targets.size(), raw, 1));
  // The mean below would divide by zero rows.
  if (targets.empty()) return ObjectiveMetric{"logloss", 0.0};
  const double sum = sum_rows(targets.size(), [&](std::size_t i) {
    // Bounds both logarithms, so one confidently wrong row adds at most about 34.5 to the sum.
    const double p = std::clamp(logistic(raw[i]), 1e-15, 1.0 - 1e-15);
    const double y = targets[i];
    return y * std::log(p) + (1.0 - y) * std::log(1.0 - p);
  });
  return ObjectiveMetric{"logloss", -(1.0 / static_cast<double>(targets.size())) * sum};
}

}  // namespace velquarion
