// Hierarchical cell ids (H3-style and S2-style unsigned 64-bit ids) and the coordinate checks the
// geographic feature functions share. Pure functions without Python; the module functions of
// cell_id_functions.cpp and feature_functions.cpp call them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"

namespace velquarion::python {

using CellId = std::uint64_t;
using SparseRow = std::vector<CellId>;

// Which message a failed parent check gives.
enum class ParentStyle { H3, S2 };

Result<CellId, CoreError> parse_h3_cell_ids(std::string_view text);
Result<CellId, CoreError> parse_s2_cell_ids(std::string_view text);
Result<std::uint8_t, CoreError> check_value_in_range(std::uint64_t value, std::string_view field, std::uint64_t maximum);
Result<void, CoreError> check_parent_levels(std::uint8_t level, std::span<const std::uint8_t> parents, ParentStyle style);
// The scaffold parent id: 2^63 | (p << 56) | (c >> ((3·(r − p)) mod 64)), not the published H3 parent.
Result<CellId, CoreError> h3_parent_cell(CellId cell, std::uint8_t resolution, std::uint8_t parent_resolution);
Result<SparseRow, CoreError> expand_sparse_set(std::span<const CellId> cells, std::uint8_t resolution,
                                               std::vector<std::uint8_t> parent_resolutions);
Result<SparseRow, CoreError> assemble_sparse_row(CellId child, std::span<const CellId> parents);
Result<std::vector<SparseRow>, CoreError> check_parent_cell_rows(std::span<const CellId> children,
                                                                 const std::vector<std::vector<CellId>>& parent_columns);
Result<std::vector<SparseRow>, CoreError> assemble_route_rows(std::vector<std::vector<CellId>> route_rows);

Result<double, CoreError> check_finite_coordinate(double value, std::string_view field);
Result<void, CoreError> check_coordinate_feature_rows(std::string_view feature, std::uint64_t actual,
                                                      std::uint64_t expected);

}  // namespace velquarion::python
