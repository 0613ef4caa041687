// Sample-weight validation shared by the fits and the categorical encoder.
#include "core/numeric/sample_weights.h"

#include <cmath>

namespace velquarion {

// Turns optional per-row weights into a plain vector, so callers read one weight per row whether
// or not any were given.
Result<std::vector<double>, CoreError> validate_sample_weights(std::optional<std::span<const double>> weights,
                                                               std::size_t rows) {
  if (!weights) return std::vector<double>(rows, 1.0);
  if (weights->size() != rows) return std::unexpected(core_invalid("sample_weight length must match y"));
  for (double w : *weights) {
    // The finiteness test is what stops NaN, since NaN < 0.0 is false.
    if (!std::isfinite(w) || w < 0.0) {
      return std::unexpected(core_invalid("sample weights must be finite and non-negative"));
    }
  }
  return std::vector<double>(weights->begin(), weights->end());
}

}  // namespace velquarion
