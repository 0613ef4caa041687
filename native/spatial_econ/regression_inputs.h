// The front-door checks of the spatial regressions: the model kinds, the weights and matrix checks
// that every fit and prediction runs first, the bound and admissible interval of the spatial
// parameter, and the observation-count rule of the estimators.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "geo_core/spatial_weights.h"
#include "spatial_econ/spatial_weights_builder.h"

namespace velquarion {

enum class SpatialModelKind { Ols, SpatialLag, SpatialError, SpatialDurbin, SpatialTwoStageLeastSquares };

std::string_view spatial_model_kind_name(SpatialModelKind kind);

using DenseRows = std::vector<std::vector<double>>;

SpatialEconResult<void> validate_spatial_weights(const SpatialWeights& weights);
SpatialEconResult<void> check_regression_matrix(std::string_view name, const DenseRows& rows,
                                                std::size_t expected_rows);
// 1 / the largest row sum of the stored weights.
SpatialEconResult<double> spatial_parameter_bound(const SpatialWeights& weights);
// The open interval (-bound, bound); the message writes floats in plain decimals.
SpatialEconResult<void> check_spatial_parameter(std::string_view name, double value, double bound);
SpatialEconResult<void> check_observation_count(std::string_view name, std::size_t parameters, std::size_t rows);

// Shortest round-trip decimals without an exponent; "NaN", "inf", "-inf".
std::string plain_decimal(double value);

// A dense n × n matrix of 64-bit floats, refused with a clear message when its size overflows or
// the memory cannot be had.
SpatialEconResult<std::vector<double>> allocate_dense_square(std::uint64_t n);

}  // namespace velquarion
