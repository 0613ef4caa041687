// The learning objectives of the classifier and ranker boosting loops: the `Objective` interface
// (ten operations in a fixed order), the gradient pair, and the checks and links every objective
// shares. The regressor's losses are a separate mechanism (core/loss).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"

namespace velquarion {

struct GradientPair {
  double gradient = 0.0;
  double hessian = 0.0;

  friend bool operator==(const GradientPair&, const GradientPair&) = default;
};

enum class ObjectiveLink { Identity = 0, Sigmoid = 1, Softmax = 2 };
enum class ObjectiveTask { BinaryClassification = 1, MulticlassClassification = 2, Ranking = 3 };

using OptionalWeights = std::optional<std::span<const double>>;
using OptionalGroups = std::optional<std::span<const std::uint64_t>>;

struct ObjectiveMetric {
  std::string name;
  double value = 0.0;

  friend bool operator==(const ObjectiveMetric&, const ObjectiveMetric&) = default;
};

// Every operation reads the objective only; failures are invalid-input errors and change nothing.
class Objective {
 public:
  virtual ~Objective() = default;

  virtual std::string_view objective_name() const = 0;
  virtual ObjectiveTask task_kind() const = 0;
  virtual std::size_t output_dimension() const = 0;
  virtual ObjectiveLink link() const = 0;
  virtual Result<std::vector<double>, CoreError> initial_scores(std::span<const double> targets,
                                                                OptionalWeights weights) const = 0;
  // One pair per raw prediction, in the raw predictions' layout.
  virtual Result<std::vector<GradientPair>, CoreError> gradients(std::span<const double> targets,
                                                                 std::span<const double> raw, OptionalWeights weights,
                                                                 OptionalGroups groups) const = 0;
  virtual double leaf_value(double gradient_sum, double hessian_sum, double lambda) const;
  virtual Result<std::vector<double>, CoreError> transform_raw(std::span<const double> raw) const = 0;
  virtual Result<ObjectiveMetric, CoreError> evaluate_metric(std::span<const double> targets,
                                                             std::span<const double> raw,
                                                             OptionalGroups groups) const = 0;
  // Minus each gradient of `gradients`, hessians dropped; fails exactly as `gradients` does.
  Result<std::vector<double>, CoreError> negative_gradients(std::span<const double> targets,
                                                            std::span<const double> raw, OptionalWeights weights,
                                                            OptionalGroups groups) const;
};

// The Newton leaf value −G / (H + λ); +0 when H + λ is not above 0 (NaN passes through).
double leaf_value(double gradient_sum, double hessian_sum, double lambda);

// The logistic function, split on the sign of x so that the exponential cannot overflow.
double logistic(double x);

Result<void, CoreError> validate_binary_targets(std::span<const double> targets);
Result<void, CoreError> validate_class_targets(std::span<const double> targets, std::uint64_t class_count);
// The dimension must not be 0 and raw must hold rows × dimension values (an overflowing product
// never matches), then every raw value must be finite.
Result<void, CoreError> validate_raw_predictions(std::size_t rows, std::span<const double> raw, std::size_t dimension);
// Weights, when given: one per row, then each finite and not below zero (−0.0 passes).
Result<void, CoreError> check_objective_weights(OptionalWeights weights, std::size_t rows);

Result<std::vector<double>, CoreError> apply_link(ObjectiveLink link, std::span<const double> raw,
                                                  std::size_t dimension);

}  // namespace velquarion
