// Readers of the NumPy coordinate arrays of the geostatistics functions and the nearest-neighbour
// Gaussian-process regressor: contiguous float64 arrays in either memory order, copied in logical
// row order before any work starts.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "python/numpy.h"

namespace velquarion::python {

// An (n, 2) array as n (x, y) points; ValueError "{argument} must be a two-column array with shape
// (n, 2)" for another shape, naming the argument the array came in, TypeError "The given array is
// not contiguous" for another layout.
std::expected<std::vector<std::array<double, 2>>, PyErr> coordinate_pairs_from_array(const ArrayView<double, 2>& array,
                                                                                     std::string_view argument = "coords");

// An (n, columns) array as n rows of `columns` values; the shape message is given by the caller.
template <std::size_t Columns>
std::expected<std::vector<std::array<double, Columns>>, PyErr> fixed_rows_from_array(const ArrayView<double, 2>& array,
                                                                                     std::string shape_message) {
  if (array.columns() != Columns) return std::unexpected(PyErr::lazy(ExceptionKind::ValueError, std::move(shape_message)));
  if (!array.is_c_contiguous() && !array.is_f_contiguous()) return std::unexpected(numpy_detail::not_contiguous_error());
  std::vector<std::array<double, Columns>> rows(array.rows());
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t j = 0; j < Columns; ++j) rows[i][j] = array.at(i, j);
  return rows;
}

// A contiguous one-dimensional array, copied.
std::expected<std::vector<double>, PyErr> values_from_array(const ArrayView<double, 1>& array);

}  // namespace velquarion::python
