// The input checks of the spatial regressions (see regression_inputs.h).
#include "spatial_econ/regression_inputs.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <new>

#include "common/memory.h"

namespace velquarion {

// Refuses unusable weights, matrices and parameters before any arithmetic runs on them, returning
// each refusal as an error value that says what was wrong. The checks build on one another: the
// validated weights give the row count a matrix must have, and their largest row sum gives the
// bound that the spatial parameter is held to. Validate the weights before asking for the bound,
// because the bound's loop reads through the stored offsets without checking them. The dense
// allocation follows the same style and turns a failed allocation into an error value.
std::string_view spatial_model_kind_name(SpatialModelKind kind) {
  switch (kind) {
    case SpatialModelKind::Ols:
      return "Ols";
    case SpatialModelKind::SpatialLag:
      return "SpatialLag";
    case SpatialModelKind::SpatialError:
      return "SpatialError";
    case SpatialModelKind::SpatialDurbin:
      return "SpatialDurbin";
    case SpatialModelKind::SpatialTwoStageLeastSquares:
      return "SpatialTwoStageLeastSquares";
  }
  return "Ols";
}

SpatialEconResult<void> validate_spatial_weights(const SpatialWeights& w) {
  const std::size_t nnz = w.indices.size();
  // Excluding the largest 64-bit value keeps n_nodes + 1 from wrapping to 0, which an empty indptr
  // would match. The size test also has to stand before front() and back(), which need a non-empty
  // list.
  bool shape_ok = w.n_nodes != 0 && w.n_nodes < std::numeric_limits<std::uint64_t>::max() &&
                  w.indptr.size() == w.n_nodes + 1 && w.indptr.front() == 0 && w.indptr.back() == nnz &&
                  w.data.size() == nnz;
  // With a first offset of 0 and a last of nnz, non-decreasing offsets keep every t below inside
  // the lists. For 3 weights, offsets 0, 2, 1, 3 are refused at i = 2.
  for (std::size_t i = 1; shape_ok && i < w.indptr.size(); ++i) shape_ok = w.indptr[i] >= w.indptr[i - 1];
  if (!shape_ok) return std::unexpected(spatial_econ_invalid("spatial weights must be a valid square CSR matrix"));
  for (std::uint64_t row = 0; row < w.n_nodes; ++row) {
    for (std::uint64_t t = w.indptr[row]; t < w.indptr[row + 1]; ++t) {
      const double value = w.data[t];
      if (w.indices[t] >= w.n_nodes || !std::isfinite(value) || value < 0.0) {
        return std::unexpected(
            spatial_econ_invalid("spatial weights must have valid columns and non-negative finite values"));
      }
      // An explicitly stored zero on the diagonal is accepted.
      if (w.indices[t] == row && value != 0.0) {
        return std::unexpected(spatial_econ_invalid("spatial econometric weights must have a zero diagonal"));
      }
    }
  }
  return {};
}

SpatialEconResult<void> check_regression_matrix(std::string_view name, const DenseRows& rows,
                                                std::size_t expected_rows) {
  if (rows.size() != expected_rows) return std::unexpected(spatial_econ_invalid("{} row count must match spatial weights", name));
  // Still needed after the count check, since zero rows match an expected count of zero.
  if (rows.empty()) return std::unexpected(spatial_econ_invalid("{} must contain at least one row", name));
  const std::size_t width = rows.front().size();
  if (width == 0) return std::unexpected(spatial_econ_invalid("{} must contain at least one feature", name));
  for (const auto& row : rows) {
    if (row.size() != width) return std::unexpected(spatial_econ_invalid("{} must be rectangular", name));
    for (double v : row)
      if (!std::isfinite(v)) return std::unexpected(spatial_econ_invalid("{} must contain only finite values", name));
  }
  return {};
}

SpatialEconResult<double> spatial_parameter_bound(const SpatialWeights& w) {
  double largest = 0.0;
  // Written as row + 1 < size so that an empty indptr gives no passes instead of wrapping below
  // zero.
  for (std::uint64_t row = 0; row + 1 < w.indptr.size(); ++row) {
    double sum = 0.0;
    for (std::uint64_t t = w.indptr[row]; t < w.indptr[row + 1]; ++t) sum += w.data[t];
    // A NaN sum poisons the bound, which the check below then refuses.
    if (!(sum <= largest)) largest = sum;
  }
  // Weights that are all zero, or whose row sums overflow to infinity, stop here, before the
  // division.
  if (!(std::isfinite(largest) && largest > 0.0)) {
    return std::unexpected(spatial_econ_invalid("a spatial dependence model requires at least one positive spatial weight"));
  }
  // Row sums of 2 and 4 give a bound of 0.25; row-normalized weights give about 1.
  return 1.0 / largest;
}

std::string plain_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // The longest fixed shortest-round-trip form of a double, a tiny negative number, stays under
  // 330 characters, so the conversion cannot run out of room.
  char buffer[400];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, written.ptr);
}

SpatialEconResult<void> check_spatial_parameter(std::string_view name, double value, double bound) {
  // The bound itself is excluded: with every row sum 1 and rho = 1, I - rho W maps a constant
  // vector to zero and has no inverse.
  if (!std::isfinite(value) || !(std::fabs(value) < bound)) {
    const std::string b = plain_decimal(bound);
    return std::unexpected(spatial_econ_invalid("{}={} is outside the admissible interval (-{}, {})", name,
                                                plain_decimal(value), b, b));
  }
  return {};
}

SpatialEconResult<void> check_observation_count(std::string_view name, std::size_t parameters, std::size_t rows) {
  // Strictly more rows than parameters: 5 parameters need at least 6 rows.
  if (rows > parameters) return {};
  return std::unexpected(spatial_econ_invalid(
      "{} requires more observations than mean parameters ({} rows for {} parameters)", name, rows, parameters));
}

SpatialEconResult<std::vector<double>> allocate_dense_square(std::uint64_t n) {
  constexpr std::uint64_t kMaxCells = std::numeric_limits<std::size_t>::max() / sizeof(double);
  // Dividing avoids forming n * n, which could wrap. With a 64-bit size_t the limit is 2^61 - 1
  // cells, so n = 2^31, needing 2^62, is refused.
  if (n != 0 && n > kMaxCells / n) {
    return std::unexpected(spatial_econ_invalid("spatial weights with {} nodes are too large for a dense matrix", n));
  }
  // Measured against the machine first: a matrix past its memory may still be granted by the system
  // and then fail page by page as it is zeroed.
  if (!values_fit_in_memory(static_cast<unsigned __int128>(n) * n, sizeof(double))) {
    return std::unexpected(
        spatial_econ_invalid("not enough memory for a dense matrix over {} spatial weights nodes", n));
  }
  // The memory check reserves nothing, so the allocation can still fail and is caught here.
  try {
    return std::vector<double>(static_cast<std::size_t>(n * n), 0.0);
  } catch (const std::bad_alloc&) {
    return std::unexpected(
        spatial_econ_invalid("not enough memory for a dense matrix over {} spatial weights nodes", n));
  }
}

}  // namespace velquarion
