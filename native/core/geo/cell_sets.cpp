// Cell-set columns, built row by row on the shared pool.
#include "core/geo/cell_sets.h"

#include <algorithm>

#include "common/pool.h"

namespace velquarion {
namespace {

// Sorting has to come first because std::unique only drops neighbouring repeats: {7, 3, 7} becomes
// {3, 7, 7} and then {3, 7}.
void sort_unique(CellIdSet& ids) {
  std::ranges::sort(ids);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace

CellIdSet parent_cell_column(std::span<const std::vector<std::uint64_t>> parent_columns, std::size_t row,
                             std::uint64_t child) {
  CellIdSet ids;
  // One slot for the child and one per parent column is the most a row can hold, so the pushes
  // never reallocate; repeats are dropped afterwards.
  ids.reserve(parent_columns.size() + 1);
  ids.push_back(child);
  for (const auto& column : parent_columns) {
    VQ_ASSERT(row < column.size(), "parent cell column has {} rows, row {} requested", column.size(), row);
    ids.push_back(column[row]);
  }
  sort_unique(ids);
  return ids;
}

std::expected<std::vector<CellIdSet>, CoreError> build_parent_cell_columns(
    std::span<const std::uint64_t> children, std::span<const std::vector<std::uint64_t>> parent_columns) {
  // Every length is checked before the parallel pass starts, so the row assertion in
  // parent_cell_column holds for every row and the mapped function has no error to return.
  for (const auto& column : parent_columns) {
    if (column.size() != children.size()) {
      return std::unexpected(
          core_invalid("parent cell column has {} rows, expected {}", column.size(), children.size()));
    }
  }
  return parallel_map(children.size(),
                      [&](std::size_t row) { return parent_cell_column(parent_columns, row, children[row]); });
}

// The row number serves only the error message; the set depends on the cells alone, which may
// arrive unsorted and with repeats.
std::expected<CellIdSet, CoreError> check_route_cell_rows(std::size_t row, std::span<const std::uint64_t> cells) {
  if (cells.empty()) return std::unexpected(core_invalid("route cell row {} must contain at least one cell", row));
  CellIdSet ids(cells.begin(), cells.end());
  sort_unique(ids);
  return ids;
}

std::expected<std::vector<CellIdSet>, CoreError> build_route_cell_rows(
    std::span<const std::vector<std::uint64_t>> route_cells) {
  return try_parallel_map(route_cells.size(), [&](std::size_t row) { return check_route_cell_rows(row, route_cells[row]); });
}

}  // namespace velquarion
