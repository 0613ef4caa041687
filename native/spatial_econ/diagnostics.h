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

// k of the likelihood criteria: the coefficients, the Durbin coefficients, rho and lambda where
// present, the intercept and the innovation variance.
double spatial_parameter_count(const std::vector<double>& coefficients, const std::vector<double>& durbin_coefficients,
                               const std::optional<double>& rho, const std::optional<double>& lambda);
// 2k - 2 ll and k ln n - 2 ll, as a fit writes them and a load checks them.
double spatial_aic(double log_likelihood, double k);
double spatial_bic(double log_likelihood, double k, double n);
// The residual sum of squares over n, summed in row order.
double spatial_residual_variance(const std::vector<double>& residuals, double n);

SpatialEconResult<SpatialRegressionModel> spatial_regression_diagnostics(SpatialFitResults results,
                                                                         const std::vector<double>& response,
                                                                         const SpatialWeights& weights,
                                                                         const BackendSelection& backend);

}  // namespace velquarion
