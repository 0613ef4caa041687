// The coordinate and value array readers (see coordinate_arrays.h).
#include "python/spatial/coordinate_arrays.h"

#include <fmt/format.h>

namespace velquarion::python {

// The message is formatted on every call, even when the array is good. The column count is checked
// before the layout, so an array wrong in both gives the shape error.
std::expected<std::vector<std::array<double, 2>>, PyErr> coordinate_pairs_from_array(const ArrayView<double, 2>& array,
                                                                                     std::string_view argument) {
  return fixed_rows_from_array<2>(array, fmt::format("{} must be a two-column array with shape (n, 2)", argument));
}

std::expected<std::vector<double>, PyErr> values_from_array(const ArrayView<double, 1>& array) {
  // Either memory order will do, since the copy below reads by logical index; an empty array gives
  // an empty vector.
  if (!array.is_c_contiguous() && !array.is_f_contiguous()) return std::unexpected(numpy_detail::not_contiguous_error());
  std::vector<double> values(array.rows());
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = array.at(i);
  return values;
}

}  // namespace velquarion::python
