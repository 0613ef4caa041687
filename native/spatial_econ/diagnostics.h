// The last step of every spatial regression fit: residuals, the residual Moran's I, likelihood
// criteria and the direct, indirect and total effects from S = (I - rho W)^-1, assembled with the
// estimates into the finished `SpatialRegressionModel`.
#pragma once

#include <optional>
#include <vector>

#include "spatial_econ/regression_model.h"

namespace velquarion {

struct SpatialFitResults {
  SpatialModelKind kind = SpatialModelKind::Ols;
  std::vector<double> coefficients;
  std::vector<double> durbin_coefficients;
  std::optional<double> rho;
  std::optional<double> lambda;
  double intercept = 0.0;
  std::optional<double> log_likelihood;
  std::vector<double> fitted_values;
};

struct SpatialEffectTraces {
  double trace_s = 0.0;
  double sum_s = 0.0;
  double trace_sw = 0.0;
  double sum_sw = 0.0;
};

// The row-major n × n inverse (A consumed), Gauss-Jordan on [A | I].
SpatialEconResult<std::vector<double>> invert_dense_matrix(std::vector<double> a, std::size_t n);
// tr(S), sum(S), tr(SW), sum(SW) of a row-major N × N S.
SpatialEconResult<SpatialEffectTraces> spatial_effect_traces(const std::vector<double>& s, const SpatialWeights& weights,
                                                             const BackendSelection& backend);

SpatialEconResult<SpatialRegressionModel> spatial_regression_diagnostics(SpatialFitResults results,
                                                                         const std::vector<double>& response,
                                                                         const SpatialWeights& weights,
                                                                         const BackendSelection& backend);

}  // namespace velquarion
