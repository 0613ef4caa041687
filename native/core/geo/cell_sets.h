// Cell-set columns: hierarchical cell ids (H3 or S2 style, already parsed) turned into the per-row
// id sets of a sparse-set feature column, sorted ascending and free of repeats. Used by the spatial
// module functions that hand such columns to the booster.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "common/errors.h"

namespace velquarion {

using CellIdSet = std::vector<std::uint64_t>;

// The child of row r with its parents at every resolution; every column must reach row r.
CellIdSet parent_cell_column(std::span<const std::vector<std::uint64_t>> parent_columns, std::size_t row,
                             std::uint64_t child);

// Every child with its parents, rows in input order; each parent column has one entry per child.
std::expected<std::vector<CellIdSet>, CoreError> build_parent_cell_columns(
    std::span<const std::uint64_t> children, std::span<const std::vector<std::uint64_t>> parent_columns);

std::expected<CellIdSet, CoreError> check_route_cell_rows(std::size_t row, std::span<const std::uint64_t> cells);

// The cells crossed by each route as a set; the lowest empty row fails the whole column.
std::expected<std::vector<CellIdSet>, CoreError> build_route_cell_rows(
    std::span<const std::vector<std::uint64_t>> route_cells);

}  // namespace velquarion
