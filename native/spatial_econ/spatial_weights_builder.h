// The spatial regressions' weights from (row, column, value) triplets: square, finite, zero
// diagonal, zero values dropped, built by the geo core's edge constructor and row-standardised on
// request. The Python class `SpatialWeights` calls it.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "common/errors.h"
#include "geo_core/spatial_weights.h"

namespace velquarion {

template <class T>
using SpatialEconResult = std::expected<T, SpatialEconError>;

template <class... Args>
SpatialEconError spatial_econ_invalid(fmt::format_string<Args...> format, Args&&... args) {
  return SpatialEconError::make(SpatialEconError::Kind::InvalidArgument, format, std::forward<Args>(args)...);
}

SpatialEconResult<SpatialWeights> build_spatial_weights(std::uint64_t n_rows, std::uint64_t n_cols,
                                                        const std::vector<std::uint64_t>& rows,
                                                        const std::vector<std::uint64_t>& cols,
                                                        const std::vector<double>& values, bool row_standardize);

}  // namespace velquarion
