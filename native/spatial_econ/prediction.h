// Prediction of a fitted or loaded spatial regression for new rows and their weights: the linear
// mean, plus the Durbin lag of the features, solved through (I - rho W) for the lag-type models,
// directly or by fixed-point iteration on an accelerator; a result that is not finite is refused.
// The Python regressors' `predict` calls it.
#pragma once

#include <vector>

#include "spatial_econ/regression_model.h"

namespace velquarion {

inline constexpr int kSpatialLagIterations = 512;

SpatialEconResult<std::vector<double>> predict_spatial_regression(const SpatialRegressionModel& model, DenseRows x,
                                                                  const SpatialWeights& weights);
SpatialEconResult<std::vector<double>> solve_spatial_lag_prediction(std::vector<double> mean,
                                                                    const SpatialWeights& weights,
                                                                    const BackendSelection& selection, double rho);

}  // namespace velquarion
