// The spatial regression fit: backend resolution and input checks in their fixed order, then one of
// five estimators (least squares, spatial lag and Durbin by maximum likelihood, spatial error by
// maximum likelihood, spatial two-stage least squares), ending in the diagnostics. The Python
// regressor classes call `fit_spatial_regression`.
#pragma once

#include <optional>
#include <string>

#include "spatial_econ/regression_model.h"

namespace velquarion {

SpatialEconResult<SpatialRegressionModel> fit_spatial_regression(SpatialModelKind kind, DenseRows x,
                                                                 std::vector<double> y, const SpatialWeights& weights,
                                                                 const std::optional<std::string>& backend);

SpatialEconResult<SpatialRegressionModel> fit_spatial_lag_or_durbin(DenseRows x, std::vector<double> y,
                                                                    const SpatialWeights& weights, bool durbin,
                                                                    const BackendSelection& selection);

}  // namespace velquarion
