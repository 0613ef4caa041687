// Initial predictions, Huber pieces and log targets of the regression losses.
#include "core/loss/regression_loss.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/numeric/parallel_rows.h"
#include "core/numeric/quantile.h"

namespace velquarion {
namespace {

bool all_finite(std::span<const double> values) {
  return rows_all_of(values.size(), [&](std::size_t i) { return std::isfinite(values[i]); });
}

// The count is compared before any weight is read, and absent weights pass as soon as the targets
// do.
Result<void, CoreError> check_targets_and_weights(std::span<const double> targets, OptionalLossWeights weights) {
  if (!all_finite(targets)) return std::unexpected(core_invalid("objective targets must be finite"));
  if (!weights) return {};
  if (weights->size() != targets.size()) {
    return std::unexpected(
        core_invalid("objective weight length {} does not match {} targets", weights->size(), targets.size()));
  }
  const auto& w = *weights;
  if (!rows_all_of(w.size(), [&](std::size_t i) { return std::isfinite(w[i]) && w[i] >= 0.0; })) {
    return std::unexpected(core_invalid("objective weights must be finite and non-negative"));
  }
  return {};
}

// Σ t·w over the pairs (the shorter list) divided by Σ w, 0 when that sum is exactly 0; the plain
// mean without weights, 0 for no targets. Finite whenever the mean is, and the plain formula's bits
// wherever its sums are finite: finite targets whose sum passes the float range (two of 1e308) are
// summed again divided by a power of two at least their count, an exact scaling undone on the mean;
// weights whose total passes it enter scaled so too, the same ratios; and products whose weighted
// sum passes it are summed as their shares of the total weight.
double weighted_mean(std::span<const double> targets, OptionalLossWeights weights) {
  if (!weights) {
    if (targets.empty()) return 0.0;
    const double count = static_cast<double>(targets.size());
    const double sum = sum_rows(targets.size(), [&](std::size_t i) { return targets[i]; });
    if (std::isfinite(sum)) return sum / count;
    // Two targets of 1e308 overflow when summed. With scale 2 they enter as 5e307 each, sum to
    // 1e308, are divided by the count to 5e307 and scaled back to 1e308. The division by the count
    // has to precede the multiplication, or the product could overflow again.
    const double scale = static_cast<double>(std::bit_ceil(targets.size()));
    return sum_rows(targets.size(), [&](std::size_t i) { return targets[i] / scale; }) / count * scale;
  }
  const auto& w = *weights;
  double total = sum_rows(w.size(), [&](std::size_t i) { return w[i]; });
  double scale = 1.0;
  if (!std::isfinite(total)) {
    // Only the ratios between weights matter, so the scale needs no undoing: numerator and total
    // below both use the divided weights. In the usual case the scale is 1 and the division
    // changes no bits.
    scale = static_cast<double>(std::bit_ceil(w.size()));
    total = sum_rows(w.size(), [&](std::size_t i) { return w[i] / scale; });
  }
  // All-zero or empty weights would otherwise lead to 0 / 0.
  if (total == 0.0) return 0.0;
  const std::size_t pairs = std::min(targets.size(), w.size());
  const double sum = sum_rows(pairs, [&](std::size_t i) { return targets[i] * (w[i] / scale); });
  if (std::isfinite(sum)) return sum / total;
  // Dividing each weight by the total first keeps the terms in range: targets {1e308, 1e308} with
  // unit weights become 5e307 + 5e307.
  return sum_rows(pairs, [&](std::size_t i) { return targets[i] * (w[i] / scale / total); });
}

double quantile_with_unit_default(std::span<const double> values, OptionalLossWeights weights, double level) {
  if (weights) return weighted_quantile(values, *weights, level);
  // A vector of ones lets the unweighted case go through the same weighted_quantile routine, at
  // the cost of one allocation per call.
  const std::vector<double> unit(values.size(), 1.0);
  return weighted_quantile(values, unit, level);
}

}  // namespace

Result<std::vector<double>, CoreError> squared_loss_initial_value(std::span<const double> targets,
                                                                  OptionalLossWeights weights) {
  VQ_TRY_VOID(check_targets_and_weights(targets, weights));
  return std::vector<double>{weighted_mean(targets, weights)};
}

// The level is passed on as given; its range check sits in initial_prediction, so a direct caller
// has to supply a valid alpha.
Result<std::vector<double>, CoreError> quantile_loss_initial_value(double alpha, std::span<const double> targets,
                                                                   OptionalLossWeights weights) {
  VQ_TRY_VOID(check_targets_and_weights(targets, weights));
  return std::vector<double>{quantile_with_unit_default(targets, weights, alpha)};
}

double weighted_median(std::span<const double> values, OptionalLossWeights weights) {
  return quantile_with_unit_default(values, weights, 0.5);
}

Result<double, CoreError> initial_prediction(const LossConfig& loss, std::span<const double> targets,
                                             OptionalLossWeights weights) {
  // Runs for every loss before anything else, so a non-finite target is reported ahead of a bad
  // alpha or bad weights.
  if (!all_finite(targets)) return std::unexpected(core_invalid("objective targets must be finite"));
  if (std::holds_alternative<L2Loss>(loss) || std::holds_alternative<LogL2LossConfig>(loss)) {
    return VQ_TRY(squared_loss_initial_value(targets, weights))[0];
  }
  if (std::holds_alternative<L1Loss>(loss)) return weighted_median(targets, weights);
  if (std::holds_alternative<HuberLossConfig>(loss)) return weighted_mean(targets, weights);
  // The four other alternatives have returned by now, so std::get cannot throw. An alternative
  // added to LossConfig needs its own branch above.
  const double alpha = std::get<QuantileLossConfig>(loss).alpha;
  if (!std::isfinite(alpha) || !(alpha > 0.0) || !(alpha < 1.0)) {
    return std::unexpected(core_invalid("quantile alpha must be finite and in (0, 1)"));
  }
  return VQ_TRY(quantile_loss_initial_value(alpha, targets, weights))[0];
}

// With delta 1 and target 3, a prediction of 3.4 gives 0.4 and a prediction of 5 gives 1. A NaN
// difference fails both comparisons and is returned as it is.
double huber_gradient(double delta, double target, double prediction) {
  const double d = prediction - target;
  if (d < -delta) return -delta;
  if (d > delta) return delta;
  return d;
}

// Magnitudes are measured from zero, not from the median residual. For residuals {1, -1, 2, -10}
// and delta 1 the median magnitude is 1.5, the scale 2.2239, and the last weight 2.2239 / 10,
// about 0.222; the others stay at 1.
std::vector<double> huber_robust_weights(std::span<const double> residuals, double delta) {
  std::vector<double> magnitudes;
  magnitudes.reserve(residuals.size());
  double squares = 0.0;
  for (double r : residuals) {
    // Non-finite residuals are left out of the scale, since a single one would spoil the sort or
    // the sum of squares.
    if (!std::isfinite(r)) continue;
    magnitudes.push_back(std::abs(r));
    squares += r * r;
  }
  double scale = 1.0;
  double median = 0.0;
  const std::size_t count = magnitudes.size();
  if (count > 0) {
    std::sort(magnitudes.begin(), magnitudes.end());
    median = count % 2 == 1 ? magnitudes[count / 2] : (magnitudes[count / 2 - 1] + magnitudes[count / 2]) / 2.0;
  }
  // A zero median means that at least half the magnitudes are zero, so the root mean square steps
  // in: {0, 0, 0, 4} gives 2. With no finite residual, or only zeros, the scale stays 1. The floor
  // keeps a tiny scale from collapsing to zero.
  if (median > 0.0) {
    scale = std::max(1.4826 * median, 1e-12);
  } else if (count > 0 && squares > 0.0) {
    scale = std::max(std::sqrt(squares / static_cast<double>(count)), 1e-12);
  }
  const double threshold = delta * scale;
  std::vector<double> weights(residuals.size());
  for (std::size_t i = 0; i < residuals.size(); ++i) {
    const double r = residuals[i];
    if (!std::isfinite(r) || std::abs(r) <= threshold) {
      weights[i] = 1.0;
    } else {
      weights[i] = std::min(1.0, std::max(0.0, threshold / std::abs(r)));
    }
  }
  return weights;
}

std::vector<double> log_l2_targets(std::span<const double> targets, double offset) {
  std::vector<double> out(targets.size());
  // Each chunk writes only its own index range of the presized output, so the chunks need no
  // locking.
  for_row_chunks(targets.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) out[i] = std::log(targets[i] + offset);
  });
  return out;
}

}  // namespace velquarion
