// The numerical pieces of the regression losses: the constant initial prediction of a fit, the
// squared-loss and quantile-loss starting values, the weighted median, the Huber gradient and
// robust weights, and the log targets of LogL2. Used by the regressor fit, the quantile regressor
// set and the piecewise-linear seasonal forecaster (robust weights). The per-row pseudo-residuals
// are the tree learner's `loss_gradient_chunk` kernel; weighted quantiles and the L1 and Quantile
// node losses are `weighted_quantile`, `median_leaf_value` and `quantile_leaf_value`.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "common/errors.h"
#include "core/loss/loss_config.h"

namespace velquarion {

using OptionalLossWeights = std::optional<std::span<const double>>;

// Every target finite, then the loss's own value: the weighted mean (L2 and LogL2, whose targets
// are already ln(y + offset); Huber, without the weight checks), the weighted median (L1) or the
// weighted alpha-quantile (Quantile, after its alpha check).
Result<double, CoreError> initial_prediction(const LossConfig& loss, std::span<const double> targets,
                                             OptionalLossWeights weights);

// One element: the weighted mean (the plain mean without weights; 0 for no targets or a zero
// weight sum). Checks the targets, then the weight count, then the weight values.
Result<std::vector<double>, CoreError> squared_loss_initial_value(std::span<const double> targets,
                                                                  OptionalLossWeights weights);

// One element: the weighted alpha-quantile (unit weights when none), after the same checks.
Result<std::vector<double>, CoreError> quantile_loss_initial_value(double alpha, std::span<const double> targets,
                                                                   OptionalLossWeights weights);

// The weighted quantile at 0.5, unit weights when none are given.
double weighted_median(std::span<const double> values, OptionalLossWeights weights);

// p − y clamped to [−δ, δ] (NaN stays NaN); the Huber residual is its negation.
double huber_gradient(double delta, double target, double prediction);

// One weight per residual: 1 within δ × scale (scale from the median absolute deviation, or the
// root mean square when that is 0), shrinking as t / |r| beyond; non-finite residuals weigh 1.
std::vector<double> huber_robust_weights(std::span<const double> residuals, double delta);

// ln(target + offset) per target, in parallel; the caller has checked target + offset > 0.
std::vector<double> log_l2_targets(std::span<const double> targets, double offset);

}  // namespace velquarion
