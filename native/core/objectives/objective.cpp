// The checks, links and Newton leaf value shared by every objective.
#include "core/objectives/objective.h"

#include <algorithm>
#include <cmath>

#include "core/numeric/parallel_rows.h"

namespace velquarion {

// Holds the parts that do not depend on one particular loss: input checks, the leaf value, and the
// links from raw scores to predictions. Objectives run the checks first and return the first
// failure, which lets their loops skip bounds and finiteness tests. The checks run over rows
// through rows_all_of and the links through for_row_chunks, where each chunk writes its own rows
// of the output. No state is kept between calls.
double Objective::leaf_value(double gradient_sum, double hessian_sum, double lambda) const {
  // The namespace qualifier is needed: a bare leaf_value would find this member again and recurse
  // without end.
  return velquarion::leaf_value(gradient_sum, hessian_sum, lambda);
}

Result<std::vector<double>, CoreError> Objective::negative_gradients(std::span<const double> targets,
                                                                     std::span<const double> raw,
                                                                     OptionalWeights weights,
                                                                     OptionalGroups groups) const {
  // Dispatches to the concrete objective, so its checks and output layout carry over unchanged.
  const auto pairs = VQ_TRY(gradients(targets, raw, weights, groups));
  std::vector<double> out(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) out[i] = -pairs[i].gradient;
  return out;
}

double leaf_value(double gradient_sum, double hessian_sum, double lambda) {
  const double s = hessian_sum + lambda;
  if (s <= 0.0) return 0.0;
  // The minus sign steps against the gradient: a gradient sum of -3, hessian sum of 2 and lambda
  // of 1 give a leaf of 1.
  return (-gradient_sum) / s;
}

double logistic(double x) {
  if (x >= 0.0) return 1.0 / (1.0 + std::exp(-x));
  // For negative x this equals the form above with both sides multiplied by exp(x). A very
  // negative x underflows e to 0 and yields 0.
  const double e = std::exp(x);
  return e / (1.0 + e);
}

namespace {

bool all_finite(std::span<const double> values) {
  return rows_all_of(values.size(), [&](std::size_t i) { return std::isfinite(values[i]); });
}

}  // namespace

Result<void, CoreError> validate_binary_targets(std::span<const double> targets) {
  if (!all_finite(targets)) return std::unexpected(core_invalid("objective targets must be finite"));
  const bool binary = rows_all_of(targets.size(), [&](std::size_t i) {
    // Targets within 1e-12 of 0 or 1 pass, and they are not rounded: the objective computes with
    // the value as given.
    return std::abs(targets[i]) <= 1e-12 || std::abs(targets[i] - 1.0) <= 1e-12;
  });
  if (!binary) return std::unexpected(core_invalid("binary_logloss targets must be 0 or 1"));
  return {};
}

Result<void, CoreError> validate_class_targets(std::span<const double> targets, std::uint64_t class_count) {
  if (!all_finite(targets)) return std::unexpected(core_invalid("objective targets must be finite"));
  const double limit = static_cast<double>(class_count);
  const bool ids = rows_all_of(targets.size(), [&](std::size_t i) {
    const double t = targets[i];
    // With three classes 2.0 passes, while 1.5, 3.0 and -1.0 fail. -0.0 passes and later casts to
    // index 0.
    return t == std::trunc(t) && t >= 0.0 && t < limit;
  });
  if (!ids) {
    return std::unexpected(core_invalid("multiclass_logloss targets must be integer class ids in [0, {})", class_count));
  }
  return {};
}

Result<void, CoreError> validate_raw_predictions(std::size_t rows, std::span<const double> raw, std::size_t dimension) {
  std::size_t expected = 0;
  // The order matters: expected is compared after the multiplication is known not to have
  // overflowed. Zero rows with empty raw pass for any nonzero dimension.
  if (dimension == 0 || __builtin_mul_overflow(rows, dimension, &expected) || raw.size() != expected) {
    return std::unexpected(core_invalid("raw prediction length {} does not match {} targets with output dimension {}",
                                        raw.size(), rows, dimension));
  }
  if (!all_finite(raw)) return std::unexpected(core_invalid("objective raw predictions must be finite"));
  return {};
}

Result<void, CoreError> check_objective_weights(OptionalWeights weights, std::size_t rows) {
  if (!weights) return {};
  if (weights->size() != rows) {
    return std::unexpected(core_invalid("objective weight length {} does not match {} targets", weights->size(), rows));
  }
  const auto& w = *weights;
  if (!rows_all_of(w.size(), [&](std::size_t i) { return std::isfinite(w[i]) && w[i] >= 0.0; })) {
    return std::unexpected(core_invalid("objective weights must be finite and non-negative"));
  }
  return {};
}

Result<std::vector<double>, CoreError> apply_link(ObjectiveLink link, std::span<const double> raw,
                                                  std::size_t dimension) {
  std::vector<double> out(raw.begin(), raw.end());
  switch (link) {
    case ObjectiveLink::Identity:
      return out;
    case ObjectiveLink::Sigmoid:
      for_row_chunks(out.size(), [&](std::size_t begin, std::size_t end) {
        // Works value by value, so the dimension plays no part in this link.
        for (std::size_t i = begin; i < end; ++i) out[i] = logistic(out[i]);
      });
      return out;
    case ObjectiveLink::Softmax:
      // Softmax leaves the switch for the row code below, which alone needs a valid dimension.
      break;
  }
  // Empty raw passes with a dimension of 2 or more and returns an empty vector.
  if (dimension < 2 || raw.size() % dimension != 0) {
    return std::unexpected(core_invalid("softmax predictions must be a row-major matrix with at least two outputs"));
  }
  for_row_chunks(raw.size() / dimension, [&](std::size_t begin, std::size_t end) {
    for (std::size_t row = begin; row < end; ++row) {
      double* values = out.data() + row * dimension;
      // Taken before the row is overwritten in place; the shift keeps the exponentials at or below
      // 1 and their sum at least 1.
      const double largest = *std::max_element(values, values + dimension);
      double sum = 0.0;
      for (std::size_t c = 0; c < dimension; ++c) {
        values[c] = std::exp(values[c] - largest);
        sum += values[c];
      }
      const double scale = 1.0 / sum;
      // Scales the row to sum to 1 up to rounding: scores 0 and 0 become 1 and 1, then 0.5 and
      // 0.5.
      for (std::size_t c = 0; c < dimension; ++c) values[c] *= scale;
    }
  });
  return out;
}

}  // namespace velquarion
