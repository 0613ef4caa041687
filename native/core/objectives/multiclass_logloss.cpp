// The multiclass log-loss objective: log-prior start, softmax gradients, the clamped log loss.
#include "core/objectives/multiclass_logloss.h"

#include <algorithm>
#include <cmath>

#include "core/numeric/parallel_rows.h"

namespace velquarion {

// Computes start scores, gradient pairs, probabilities and mean loss for integer class targets,
// with class_count_ fixing the row width throughout. Scores and gradient pairs share one row-major
// layout, in which class c of row i sits at i * class_count_ + c. Targets are validated before use
// because they serve directly as array indices. Gradients and metric each compute the softmax
// inline, while transform_raw goes through the shared link.
Result<std::vector<double>, CoreError> MulticlassLogLoss::initial_scores(std::span<const double> targets,
                                                                         OptionalWeights weights) const {
  VQ_TRY_VOID(validate_class_targets(targets, class_count_));
  VQ_TRY_VOID(check_objective_weights(weights, targets.size()));
  std::vector<double> class_weight(class_count_, 0.0);
  double total = 0.0;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const double w = weights ? (*weights)[i] : 1.0;
    // The cast is exact: validation has left whole numbers in [0, class_count_).
    class_weight[static_cast<std::size_t>(targets[i])] += w;
    total += w;
  }
  std::vector<double> out(class_count_, 0.0);
  // Without any weight there are no priors to take; equal zero scores give every class the same
  // probability.
  if (targets.empty() || !(total > 0.0)) return out;
  // Class weights 2, 1, 1 give log 0.5, log 0.25, log 0.25. The floor keeps an absent class
  // finite: with a total of 4 it starts near -29.
  for (std::size_t c = 0; c < class_count_; ++c) out[c] = std::log(std::max(class_weight[c], 1e-12) / total);
  return out;
}

Result<std::vector<GradientPair>, CoreError> MulticlassLogLoss::gradients(std::span<const double> targets,
                                                                          std::span<const double> raw,
                                                                          OptionalWeights weights,
                                                                          OptionalGroups) const {
  VQ_TRY_VOID(validate_class_targets(targets, class_count_));
  VQ_TRY_VOID(validate_raw_predictions(targets.size(), raw, class_count_));
  VQ_TRY_VOID(check_objective_weights(weights, targets.size()));
  const std::size_t k = class_count_;
  std::vector<GradientPair> out(raw.size());
  for_row_chunks(targets.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const double* row = raw.data() + i * k;
      GradientPair* pairs = out.data() + i * k;
      // Subtracting the row's largest score leaves exponents at or below 0, so nothing overflows
      // and the sum is at least 1. Scores 1000 and 1001 become exp(-1) and 1.
      const double largest = *std::max_element(row, row + k);
      double sum = 0.0;
      // The exponentials are parked in the gradient slots until the sum is known.
      for (std::size_t c = 0; c < k; ++c) {
        pairs[c].gradient = std::exp(row[c] - largest);
        sum += pairs[c].gradient;
      }
      const double scale = 1.0 / sum;
      const double w = weights ? (*weights)[i] : 1.0;
      const auto target = static_cast<std::size_t>(targets[i]);
      for (std::size_t c = 0; c < k; ++c) {
        // Read the parked exponential before the next statement overwrites its slot.
        const double p = pairs[c].gradient * scale;
        // The hessian keeps just the diagonal term of each class. Two classes with equal scores,
        // target 0 and weight 1 give (-0.5, 0.25) and (0.5, 0.25).
        pairs[c] = GradientPair{w * (p - (c == target ? 1.0 : 0.0)), w * p * (1.0 - p)};
      }
    }
  });
  return out;
}

Result<std::vector<double>, CoreError> MulticlassLogLoss::transform_raw(std::span<const double> raw) const {
  return apply_link(ObjectiveLink::Softmax, raw, class_count_);
}

Result<ObjectiveMetric, CoreError> MulticlassLogLoss::evaluate_metric(std::span<const double> targets,
                                                                      std::span<const double> raw,
                                                                      OptionalGroups) const {
  VQ_TRY_VOID(validate_class_targets(targets, class_count_));
  VQ_TRY_VOID(validate_raw_predictions(targets.size(), raw, class_count_));
  const std::size_t k = class_count_;
  const double sum = sum_rows(targets.size(), [&](std::size_t i) {
    const double* row = raw.data() + i * k;
    const double largest = *std::max_element(row, row + k);
    double total = 0.0;
    for (std::size_t c = 0; c < k; ++c) total += std::exp(row[c] - largest);
    const double p = std::exp(row[static_cast<std::size_t>(targets[i])] - largest) / total;
    // A probability that underflows to 0 costs about 34.5 instead of infinity. The upper bound can
    // be 1.0 because log(1 - p) is never taken here.
    return std::log(std::clamp(p, 1e-15, 1.0));
  });
  // Zero rows divide by 1, so the empty metric is zero and not NaN.
  return ObjectiveMetric{"logloss", -sum / static_cast<double>(std::max<std::size_t>(targets.size(), 1))};
}

}  // namespace velquarion
