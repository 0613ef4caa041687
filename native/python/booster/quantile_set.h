// The Python class `QuantileRegressorSet`: one boosted regressor per quantile level, fitted on
// float64 arrays inside the object's pool and predicting non-crossing quantiles on the
// process-wide pool; written to and rebuilt from compact JSON text with `dumps` and `loads`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/booster/quantile_set.h"
#include "core/booster/training_config.h"
#include "python/class_object.h"

namespace velquarion::python {

// Unlike the other boosters the set builds its configuration once, at construction; the levels
// and the backend are first looked at by a fit.
struct QuantileSetState {
  std::optional<std::uint64_t> n_threads;
  TrainingConfig config;  // the loss is a placeholder quantile 0.5, replaced per member
  std::vector<double> quantiles;
  std::string backend = "cpu";
  std::optional<QuantileRegressorSet> set;
};

struct QuantileRegressorSetClass : ClassTag<QuantileRegressorSetClass, QuantileSetState> {
  static constexpr std::string_view name = "QuantileRegressorSet";
  static const ClassDefinition& definition();
};

}  // namespace velquarion::python
