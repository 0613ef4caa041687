// The binary log-loss objective: one margin per row, targets 0 or 1, the sigmoid link. Used by the
// classifier's fit and prediction.
#pragma once

#include "core/objectives/objective.h"

namespace velquarion {

// Binds the two-class loss to the Objective interface. It holds no fields, so each result depends
// on the arguments alone; leaf values come from the base class, whose leaf_value is not overridden
// here.
class BinaryLogLoss final : public Objective {
 public:
  std::string_view objective_name() const override { return "binary_logloss"; }
  ObjectiveTask task_kind() const override { return ObjectiveTask::BinaryClassification; }
  // One output makes the raw scores as long as the targets; gradients and evaluate_metric check
  // raw against this same dimension of 1.
  std::size_t output_dimension() const override { return 1; }
  ObjectiveLink link() const override { return ObjectiveLink::Sigmoid; }
  Result<std::vector<double>, CoreError> initial_scores(std::span<const double> targets,
                                                        OptionalWeights weights) const override;
  // The groups argument is part of the interface and has no effect on this loss.
  Result<std::vector<GradientPair>, CoreError> gradients(std::span<const double> targets, std::span<const double> raw,
                                                         OptionalWeights weights, OptionalGroups groups) const override;
  Result<std::vector<double>, CoreError> transform_raw(std::span<const double> raw) const override;
  Result<ObjectiveMetric, CoreError> evaluate_metric(std::span<const double> targets, std::span<const double> raw,
                                                     OptionalGroups groups) const override;
};

}  // namespace velquarion
