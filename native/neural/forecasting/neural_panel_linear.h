// The closed-form parts of the neural panel model: the target scaler, weighted ridge regression
// (normal equations on the CPU in double precision or through the backend's dense layer in single
// precision), its Gauss-Jordan solve, and the flat lagged-covariate input of covar_net.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "accelerator/backend.h"
#include "neural/forecasting/neural_panel_config.h"

namespace velquarion {

struct StandardScaler {
  double mean = 0.0;
  double scale = 1.0;  // never below 1e-12

  double standardise(double y) const { return (y - mean) / scale; }
  double restore(double z) const { return z * scale + mean; }

  friend bool operator==(const StandardScaler&, const StandardScaler&) = default;
};

// Population mean and standard deviation; "scaler requires at least one value", "scaler values
// must be finite".
NeuralResult<StandardScaler> fit_standard_scaler(std::span<const double> values);

// Rows given as `row_count` rows of width p, row-major. Weights below zero or NaN count as 0.
// No rows: no coefficients; a singular system: p zeros.
NeuralResult<std::vector<double>> fit_weighted_ridge(std::span<const double> rows, std::size_t row_count,
                                                     std::span<const double> targets, std::span<const double> weights,
                                                     double lambda, const BackendSelection& backend);

// Gauss-Jordan elimination with partial pivoting (ties to the later row, pivots below 1e-12
// singular, rows whose factor is below 1e-12 left alone); consumes the n × n row-major matrix.
std::optional<std::vector<double>> solve_linear_system(std::vector<double> matrix, std::vector<double> rhs);

// The last L values of each lagged regressor's list (ascending name), concatenated.
std::vector<double> lagged_covariate_vector(const NeuralPanelConfig& config,
                                            const std::map<std::string, std::vector<double>>& values);

}  // namespace velquarion
