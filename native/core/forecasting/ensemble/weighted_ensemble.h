// The weighted ensemble "weighted_ensemble": already fitted forecasters combined with fixed
// weights, normalised once. A prediction forecasts every positive-weight member on the pool,
// checks that all of them forecast the same index, and returns the weighted mean, the weighted
// interval bounds and, when some member explains its forecasts, each key's member contributions.
// Used by the Python class `WeightedEnsembleForecaster`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator/backend.h"
#include "common/errors.h"
#include "core/forecasting/forecaster.h"
#include "json/value.h"

namespace velquarion {

// A copy of a member's forecaster as its own concrete type, which only the code that made the
// member knows: a fit trains copies and installs them once every member has fitted.
using ForecasterCopy = std::unique_ptr<Forecaster> (*)(const Forecaster&);

struct WeightedEnsembleMember {
  std::string name;
  std::unique_ptr<Forecaster> forecaster;  // fitted
  double weight = 0.0;                     // normalised after construction
  ForecasterCopy copy = nullptr;
};

// Names non-empty after trimming and distinct; weights finite, not negative, summing to 1.
struct WeightedEnsemble {
  std::vector<WeightedEnsembleMember> members;  // in the order given
  BackendSelection backend;                     // chosen for the dense layer
};

// From this many prediction rows × positive-weight members, a non-CPU backend sums the means in
// 32-bit floats through the dense layer.
inline constexpr std::uint64_t kEnsembleAcceleratedMinimum = 16384;

Result<WeightedEnsemble, CoreError> new_weighted_ensemble(std::vector<WeightedEnsembleMember> members,
                                                          std::string_view backend);

// Members of weight 0 are never asked to forecast. Of several failing members the first in member
// order is reported.
Result<ForecastResult, CoreError> weighted_ensemble_predict(const WeightedEnsemble& ensemble, std::uint64_t horizon);

// {"backend", "model", "weights": every member's normalised weight by name}.
JsonValue weighted_ensemble_metadata(const WeightedEnsemble& ensemble);

}  // namespace velquarion
