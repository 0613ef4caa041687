// The Python class `NearestNeighborGPRegressor`: Gaussian-process regression conditioned on the
// nearest training points, fitted on coordinates or on a precomputed distance matrix.
#pragma once

#include <string_view>

#include "geostats/nngp.h"
#include "python/class_object.h"

namespace velquarion::python {

struct NearestNeighborGPRegressorClass : ClassTag<NearestNeighborGPRegressorClass, NearestNeighborGpModel> {
  static constexpr std::string_view name = "NearestNeighborGPRegressor";
  static const ClassDefinition& definition();
};

}  // namespace velquarion::python
