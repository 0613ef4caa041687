// A row-major matrix of results with a fixed width: the per-row additive breakdowns of
// prediction and the per-row feature contributions of the explanations, filled in parallel
// without an allocation per row.
#pragma once

#include <span>
#include <vector>

namespace velquarion {

struct RowMatrix {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<double> values;  // rows * cols entries

  RowMatrix() = default;
  RowMatrix(std::size_t rows, std::size_t cols) : rows(rows), cols(cols), values(rows * cols, 0.0) {}

  std::span<double> row(std::size_t r) { return std::span<double>(values).subspan(r * cols, cols); }
  std::span<const double> row(std::size_t r) const { return std::span<const double>(values).subspan(r * cols, cols); }
};

}  // namespace velquarion
