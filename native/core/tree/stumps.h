// Ensembles of stumps (an Axis root over two constant leaves): the second fast path of matrix
// prediction, evaluated stump after stump over all rows.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "common/errors.h"
#include "core/tree/ensemble.h"

namespace velquarion {

struct Stump {
  std::uint64_t feature = 0;
  double threshold = 0.0;
  double left_value = 0.0;
  double right_value = 0.0;
  bool missing_goes_left = false;
  friend bool operator==(const Stump&, const Stump&) = default;
};

// One stump per tree when every tree is a stump (an empty list for no trees), else none.
std::optional<std::vector<Stump>> compile_stumps(const RegressorEnsemble& model);

// Predictions for a row-major matrix whose width covers every stump's feature (a fault otherwise).
// Fails only when the call is stopped.
Result<std::vector<double>, CoreError> predict_stumps(const RegressorEnsemble& model, std::span<const Stump> stumps,
                                                      std::size_t rows, std::size_t cols, std::span<const double> values);

}  // namespace velquarion
