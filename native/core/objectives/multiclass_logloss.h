// The multiclass log-loss objective: one margin per class and row (row-major), integer class ids,
// the row-softmax link. Used by the classifier's fit and prediction.
#pragma once

#include "core/objectives/objective.h"

namespace velquarion {

class MulticlassLogLoss final : public Objective {
 public:
  // class_count is at least 2; the classifier refuses fewer before building the objective.
  explicit MulticlassLogLoss(std::uint64_t class_count) : class_count_(class_count) {}

  std::uint64_t class_count() const { return class_count_; }

  std::string_view objective_name() const override { return "multiclass_logloss"; }
  ObjectiveTask task_kind() const override { return ObjectiveTask::MulticlassClassification; }
  std::size_t output_dimension() const override { return class_count_; }
  ObjectiveLink link() const override { return ObjectiveLink::Softmax; }
  Result<std::vector<double>, CoreError> initial_scores(std::span<const double> targets,
                                                        OptionalWeights weights) const override;
  Result<std::vector<GradientPair>, CoreError> gradients(std::span<const double> targets, std::span<const double> raw,
                                                         OptionalWeights weights, OptionalGroups groups) const override;
  Result<std::vector<double>, CoreError> transform_raw(std::span<const double> raw) const override;
  Result<ObjectiveMetric, CoreError> evaluate_metric(std::span<const double> targets, std::span<const double> raw,
                                                     OptionalGroups groups) const override;

 private:
  std::uint64_t class_count_;
};

}  // namespace velquarion
