// Cell-set columns: sorted, de-duplicated id sets per row and the refusals of malformed columns.
#include <gtest/gtest.h>

#include "core/geo/cell_sets.h"

namespace velquarion {
namespace {

TEST(ParentCellColumns, RowsAreSortedUniqueSets) {
  // Shift binds tighter than |, so the last id is 2^63 + 1; compared as signed it would be
  // negative and sort first.
  const std::vector<std::uint64_t> children = {7, 9, std::uint64_t{1} << 63 | 1};
  // One inner vector per parent column, indexed by child: row 1 gathers child 9 with parents 3 and
  // 3, giving {3, 9}.
  const std::vector<std::vector<std::uint64_t>> parents = {{7, 3, 5}, {7, 3, 2}};
  const auto rows = build_parent_cell_columns(children, parents);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ((*rows)[0], (CellIdSet{7})) << "parents equal to the child";
  EXPECT_EQ((*rows)[1], (CellIdSet{3, 9})) << "a parent repeated across resolutions appears once";
  EXPECT_EQ((*rows)[2], (CellIdSet{2, 5, std::uint64_t{1} << 63 | 1})) << "ids above 2^63 sort last";
  // With no parent columns each row still holds its own child.
  EXPECT_EQ(*build_parent_cell_columns(children, {}), (std::vector<CellIdSet>{{7}, {9}, {children[2]}}));
}

TEST(ParentCellColumns, ShortColumnIsRefused) {
  const std::vector<std::uint64_t> children = {1, 2, 3};
  // The first column is full length, so checking only that one would miss the short second.
  const std::vector<std::vector<std::uint64_t>> parents = {{1, 2, 3}, {1, 2}};
  const auto rows = build_parent_cell_columns(children, parents);
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().message(), "parent cell column has 2 rows, expected 3");
}

TEST(RouteCellRows, SetsAndEmptyRows) {
  // Here each inner vector is a whole row, so lengths may differ.
  const auto rows = build_route_cell_rows(std::vector<std::vector<std::uint64_t>>{{5, 3, 5, 1}, {2}});
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ((*rows)[0], (CellIdSet{1, 3, 5}));
  // Rows 0 and 2 are both empty; the error names the first.
  const auto empty = build_route_cell_rows(std::vector<std::vector<std::uint64_t>>{{}, {1}, {}});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "route cell row 0 must contain at least one cell");
}

}  // namespace
}  // namespace velquarion
