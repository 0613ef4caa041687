// Validation of the per-row training weights that every fit and the categorical encoder accept.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "common/errors.h"

namespace velquarion {

// Absent weights become 1.0 per row; given weights must have one finite, non-negative entry per
// row (-0.0 passes) and are returned as a copy.
Result<std::vector<double>, CoreError> validate_sample_weights(std::optional<std::span<const double>> weights,
                                                               std::size_t rows);

}  // namespace velquarion
