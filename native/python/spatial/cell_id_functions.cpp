// The hierarchical cell-id module functions: id texts, resolutions and levels, the scaffold parent
// and the sparse-set rows built from cells and their parents. The list functions convert their
// arguments first and run with the interpreter lock released.
#include <cstdint>
#include <string>
#include <vector>

#include "python/errors_to_pyerr.h"
#include "python/function.h"
#include "python/gil.h"
#include "python/spatial/cell_ids.h"

namespace velquarion::python {
namespace {

using Levels = std::vector<std::uint8_t>;
using CellIds = std::vector<CellId>;

// A negative value is out of range like one above the maximum: the message names the field.
Result<std::int64_t, CoreError> normalized_level(std::int64_t value, const std::string& field, std::uint64_t maximum) {
  const std::uint64_t widened = value < 0 ? maximum + 1 : static_cast<std::uint64_t>(value);
  VQ_TRY(check_value_in_range(widened, field, maximum));
  return value;
}

}  // namespace

// The text is the call's own argument, alive while the lock is released.
VQ_MODULE_FUNCTION(h3_normalize_id_text, "(value)", [](std::string_view value) {
  return without_gil([&] { return parse_h3_cell_ids(value); });
});

VQ_MODULE_FUNCTION(s2_normalize_id_text, "(value)", [](std::string_view value) {
  return without_gil([&] { return parse_s2_cell_ids(value); });
});

VQ_MODULE_FUNCTION(h3_normalize_resolution_value, "(value, field_name)",
                   [](std::int64_t value, std::string field_name) { return normalized_level(value, field_name, 15); });

VQ_MODULE_FUNCTION(s2_normalize_level_value, "(value, field_name)",
                   [](std::int64_t value, std::string field_name) { return normalized_level(value, field_name, 30); });

VQ_MODULE_FUNCTION(h3_validate_parent_resolutions_value, "(resolution, parent_resolutions)",
                   [](std::uint8_t resolution, Levels parent_resolutions) {
                     return without_gil([&] { return check_parent_levels(resolution, parent_resolutions, ParentStyle::H3); });
                   });

VQ_MODULE_FUNCTION(s2_validate_parent_levels_value, "(level, parent_levels)",
                   [](std::uint8_t level, Levels parent_levels) {
                     return without_gil([&] { return check_parent_levels(level, parent_levels, ParentStyle::S2); });
                   });

VQ_MODULE_FUNCTION(h3_scaffold_parent_id_value, "(cell, resolution, parent_resolution)",
                   [](CellId cell, std::uint8_t resolution, std::uint8_t parent_resolution) {
                     return h3_parent_cell(cell, resolution, parent_resolution);
                   });

VQ_MODULE_FUNCTION(h3_expand_sparse_set_value, "(values, resolution, parent_resolutions)",
                   [](CellIds values, std::uint8_t resolution, Levels parent_resolutions) {
                     return without_gil(
                         [&] { return expand_sparse_set(values, resolution, std::move(parent_resolutions)); });
                   });

VQ_MODULE_FUNCTION(geo_assemble_sparse_row_value, "(child, parents)",
                   [](CellId child, CellIds parents) {
                     return without_gil([&] { return assemble_sparse_row(child, parents); });
                   });

VQ_MODULE_FUNCTION(geo_assemble_sparse_column_value, "(children, parent_columns)",
                   [](CellIds children, std::vector<CellIds> parent_columns) {
                     return without_gil([&] { return check_parent_cell_rows(children, parent_columns); });
                   });

VQ_MODULE_FUNCTION(geo_assemble_route_sparse_rows_value, "(route_cells)", [](std::vector<CellIds> route_cells) {
  return without_gil([&] { return assemble_route_rows(std::move(route_cells)); });
});

}  // namespace velquarion::python
