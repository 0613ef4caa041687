// Cell-id parsing, parents and sparse-set assembly (see cell_ids.h).
#include "python/spatial/cell_ids.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "common/interrupt.h"
#include "common/memory.h"
#include "common/pool.h"
#include "common/stoppable_sort.h"
#include "common/stoppable_text.h"
#include "common/text.h"

namespace velquarion::python {
namespace {

// An id as the caller's int (three 30-bit digits past 2^60, a 48-byte block) with its list slot.
constexpr std::size_t kPythonIdBytes = 48 + 8;

int digit_value(char c, int radix) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value < radix ? value : -1;
}

// An unsigned 64-bit integer in the radix, one leading '+' allowed; none on any fault. Leading
// zeros can run to millions: the digits look by time.
std::expected<std::optional<CellId>, Interrupted> parse_unsigned(std::string_view digits, int radix, PacedLook& look) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  CellId value = 0;
  for (char c : digits) {
    VQ_TRY_VOID(look());
    const int digit = digit_value(c, radix);
    if (digit < 0) return std::nullopt;
    if (__builtin_mul_overflow(value, static_cast<CellId>(radix), &value) ||
        __builtin_add_overflow(value, static_cast<CellId>(digit), &value))
      return std::nullopt;
  }
  return value;
}

bool has_hex_prefix(std::string_view text) {
  return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

std::expected<bool, Interrupted> all_decimal(std::string_view text, PacedLook& look) {
  for (char c : text) {
    VQ_TRY_VOID(look());
    if (c < '0' || c > '9') return false;
  }
  return true;
}

struct IdTexts {
  std::string_view empty, negative, malformed;
};

Result<CellId, CoreError> parse_cell_id(std::string_view text, bool bare_hex, const IdTexts& texts) {
  const std::string_view trimmed = VQ_TRY(stoppable_trim_unicode_whitespace(text));
  if (trimmed.empty()) return std::unexpected(core_invalid("{}", texts.empty));
  if (trimmed.front() == '-') return std::unexpected(core_invalid("{}", texts.negative));
  PacedLook look;
  std::optional<CellId> value;
  if (has_hex_prefix(trimmed)) value = VQ_TRY(parse_unsigned(trimmed.substr(2), 16, look));
  else if (!bare_hex || VQ_TRY(all_decimal(trimmed, look))) value = VQ_TRY(parse_unsigned(trimmed, 10, look));
  else value = VQ_TRY(parse_unsigned(trimmed, 16, look));
  if (!value) return std::unexpected(core_invalid("{}", texts.malformed));
  return *value;
}

CellId scaffold_parent(CellId cell, std::uint8_t resolution, std::uint8_t parent) {
  const unsigned shift = (3u * static_cast<unsigned>(resolution - parent)) % 64u;
  return (CellId{1} << 63) | (static_cast<CellId>(parent) << 56) | (cell >> shift);
}

// A row of millions of ids sorts in steps that look for a stop; equal ids are equal, so the stable
// order is std::sort's.
InterruptStatus sort_distinct(SparseRow& row) {
  if (row.size() > kSortRunLength) {
    VQ_TRY_VOID(stoppable_stable_sort(row));
  } else {
    std::ranges::sort(row);
  }
  row.erase(std::unique(row.begin(), row.end()), row.end());
  return {};
}

}  // namespace

Result<CellId, CoreError> parse_h3_cell_ids(std::string_view text) {
  return parse_cell_id(text, true,
                       {"H3 IDs must not be empty", "H3 IDs must be non-negative",
                        "H3 IDs must be decimal or hexadecimal integer strings"});
}

Result<CellId, CoreError> parse_s2_cell_ids(std::string_view text) {
  return parse_cell_id(text, false,
                       {"S2 IDs must not be empty", "S2 IDs must be non-negative",
                        "S2 IDs must be decimal or 0x-prefixed integer strings"});
}

Result<std::uint8_t, CoreError> check_value_in_range(std::uint64_t value, std::string_view field, std::uint64_t maximum) {
  if (value > maximum) return std::unexpected(core_invalid("{} must be between 0 and {}", field, maximum));
  return static_cast<std::uint8_t>(value);
}

Result<void, CoreError> check_parent_levels(std::uint8_t level, std::span<const std::uint8_t> parents, ParentStyle style) {
  for (std::uint8_t parent : parents) {
    if (parent >= level) {
      if (style == ParentStyle::S2) return std::unexpected(core_invalid("parent_levels must be less than level"));
      return std::unexpected(core_invalid("parent_resolutions must be less than resolution"));
    }
  }
  return {};
}

Result<CellId, CoreError> h3_parent_cell(CellId cell, std::uint8_t resolution, std::uint8_t parent_resolution) {
  if (parent_resolution >= resolution)
    return std::unexpected(core_invalid("parent_resolutions must be less than resolution"));
  return scaffold_parent(cell, resolution, parent_resolution);
}

Result<SparseRow, CoreError> expand_sparse_set(std::span<const CellId> cells, std::uint8_t resolution,
                                               std::vector<std::uint8_t> parent_resolutions) {
  VQ_TRY(check_parent_levels(resolution, parent_resolutions, ParentStyle::H3));
  // A repeated parent adds only copies the distinct pass removes again; drop them before the work.
  std::ranges::sort(parent_resolutions);
  parent_resolutions.erase(std::unique(parent_resolutions.begin(), parent_resolutions.end()), parent_resolutions.end());
  const std::size_t per_cell = parent_resolutions.size() + 1;
  // Up to 256 ids per value: a set that could not be held, natively or as the caller's list of ints,
  // is refused before it is built.
  const auto too_large = [](std::uint64_t count) {
    return core_invalid("expanded sparse set of {} ids is too large to hold in memory", count);
  };
  const std::uint64_t built = static_cast<std::uint64_t>(cells.size()) * per_cell;
  if (!ByteEstimate().add(built, sizeof(CellId)).fits()) return std::unexpected(too_large(built));
  SparseRow ids(built);
  parallel_for_chunks(cells.size(), 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      CellId* out = ids.data() + i * per_cell;
      *out++ = cells[i];
      for (std::uint8_t parent : parent_resolutions) *out++ = scaffold_parent(cells[i], resolution, parent);
    }
  });
  VQ_TRY_VOID(sort_distinct(ids));
  if (!ByteEstimate().add(ids.size(), sizeof(CellId) + kPythonIdBytes).fits()) return std::unexpected(too_large(ids.size()));
  return ids;
}

Result<SparseRow, CoreError> assemble_sparse_row(CellId child, std::span<const CellId> parents) {
  SparseRow row;
  row.reserve(parents.size() + 1);
  row.push_back(child);
  row.insert(row.end(), parents.begin(), parents.end());
  VQ_TRY_VOID(sort_distinct(row));
  return row;
}

Result<std::vector<SparseRow>, CoreError> check_parent_cell_rows(std::span<const CellId> children,
                                                                 const std::vector<std::vector<CellId>>& parent_columns) {
  for (const auto& column : parent_columns) {
    if (column.size() != children.size())
      return std::unexpected(
          core_invalid("parent cell column has {} rows, expected {}", column.size(), children.size()));
  }
  std::vector<SparseRow> rows = VQ_TRY(parallel_map_until_stopped(children.size(), [&](std::size_t i) {
    SparseRow row;
    row.reserve(parent_columns.size() + 1);
    row.push_back(children[i]);
    for (const auto& column : parent_columns) row.push_back(column[i]);
    // A row is as long as the columns are many; a stopped one is thrown away below.
    (void)sort_distinct(row);
    return row;
  }));
  VQ_TRY_VOID(check_interrupt());
  return rows;
}

Result<std::vector<SparseRow>, CoreError> assemble_route_rows(std::vector<std::vector<CellId>> route_rows) {
  // Named by the lowest index, so the message does not depend on scheduling.
  for (std::size_t i = 0; i < route_rows.size(); ++i) {
    if (route_rows[i].empty()) return std::unexpected(core_invalid("route cell row {} must contain at least one cell", i));
  }
  // One row may hold millions of cells: a stopped sort leaves its row cut, and the rows are dropped.
  VQ_TRY_VOID(parallel_for_until_stopped(route_rows.size(), [&](std::size_t i) { (void)sort_distinct(route_rows[i]); }));
  VQ_TRY_VOID(check_interrupt());
  return route_rows;
}

Result<double, CoreError> check_finite_coordinate(double value, std::string_view field) {
  if (!std::isfinite(value)) return std::unexpected(core_invalid("{} must be a finite coordinate", field));
  return value;
}

Result<void, CoreError> check_coordinate_feature_rows(std::string_view feature, std::uint64_t actual,
                                                      std::uint64_t expected) {
  if (actual != expected)
    return std::unexpected(core_invalid("coordinate feature '{}' has {} rows, expected {}", feature, actual, expected));
  return {};
}

}  // namespace velquarion::python
