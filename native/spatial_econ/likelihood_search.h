// The bounded maximum-likelihood search of the spatial parameter (rho of the lag and Durbin models,
// lambda of the error model): the concentrated Gaussian likelihood at one value, the dense filter
// matrix I - pW with its exact log-determinant, and the 201-point grid then 80 golden-section steps.
// The estimators call the search; the diagnostics and prediction reuse the filter matrix.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "spatial_econ/regression_inputs.h"

namespace velquarion {

struct SpatialLikelihoodCandidate {
  std::vector<double> coefficients;
  double parameter = 0.0;
  double log_likelihood = 0.0;
};

using SpatialObjective = std::function<SpatialEconResult<SpatialLikelihoodCandidate>(double)>;

inline constexpr int kSpatialGridIntervals = 200;
inline constexpr int kGoldenSectionSteps = 80;

// p_i = (i · (a + a)) / 200 - a with a = 0.999 · bound.
double spatial_grid_point(int index, double bound);

// The objective must be callable from several threads at once: the grid runs on the pool. Each of
// its evaluations holds a dense `matrix_nodes` × `matrix_nodes` matrix while it runs (0: none), so
// the grid runs at once only as many as memory holds, and none when one does not fit.
SpatialEconResult<SpatialLikelihoodCandidate> maximize_spatial_likelihood(const SpatialObjective& objective,
                                                                          double bound, std::uint64_t matrix_nodes = 0);

// How many evaluations holding an n × n matrix of doubles may run at once: `wanted`, halved until
// their matrices fit in memory, at least 1; an error naming n when not even one fits.
SpatialEconResult<std::size_t> dense_matrices_at_once(std::uint64_t n, std::size_t wanted);

// Row-major n × n I - pW; repeated columns accumulate.
SpatialEconResult<std::vector<double>> spatial_filter_matrix(const SpatialWeights& weights, double p);
// ln |det M| of a row-major n × n matrix, which it consumes.
SpatialEconResult<double> log_abs_determinant(std::vector<double> matrix, std::size_t n);
SpatialEconResult<double> gaussian_log_likelihood(const std::vector<double>& residuals, double log_determinant);

SpatialEconResult<SpatialLikelihoodCandidate> concentrated_spatial_log_likelihood(const DenseRows& x,
                                                                                  const std::vector<double>& y,
                                                                                  const SpatialWeights& weights,
                                                                                  double p);

struct LagObjectiveContext {
  const std::vector<double>& y;
  const std::vector<double>& wy;
  const DenseRows& design;
  const SpatialWeights& weights;
};
struct ErrorObjectiveContext {
  const std::vector<double>& y;
  const std::vector<double>& wy;
  const DenseRows& design;
  const DenseRows& lagged_design;
  const SpatialWeights& weights;
};

SpatialEconResult<SpatialLikelihoodCandidate> concentrated_lag_log_likelihood(const LagObjectiveContext& context,
                                                                              double p);
SpatialEconResult<SpatialLikelihoodCandidate> concentrated_error_log_likelihood(const ErrorObjectiveContext& context,
                                                                                double p);

}  // namespace velquarion
