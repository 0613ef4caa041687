// The weighted overlay's row order: descending score, ascending id bytes, for any JSON row.
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "python/overlay_order.h"

namespace velquarion::python {
namespace {

// Builds small JSON rows and checks the order that compare_by_boost_score_then_id gives them,
// either pair by pair or through a stable sort that reports input positions. Rows with a numeric
// score come first, highest score first, and the id decides between equals. Odd rows must still
// find a place: those without a usable score go last, and a missing id counts as empty.
JsonValue row(JsonValue score, JsonValue id) {
  JsonValue value = JsonValue::object();
  value.set("boost_score", std::move(score));
  value.set("id", std::move(id));
  return value;
}

// Leaves the key out altogether, which is a different input from a null score but must sort the
// same way.
JsonValue row_without_score(JsonValue id) {
  JsonValue value = JsonValue::object();
  value.set("id", std::move(id));
  return value;
}

// The input positions of the rows after a stable sort.
std::vector<std::size_t> sorted_positions(const std::vector<JsonValue>& rows) {
  std::vector<std::size_t> positions(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) positions[i] = i;
  // Sorting positions instead of rows shows which of two equal rows came first; the stable sort
  // keeps their input order.
  std::stable_sort(positions.begin(), positions.end(),
                   [&](std::size_t a, std::size_t b) { return compare_by_boost_score_then_id(rows[a], rows[b]); });
  return positions;
}

using Positions = std::vector<std::size_t>;

TEST(OverlayOrder, DescendingScoreThenAscendingId) {
  EXPECT_EQ(sorted_positions({row(2.0, "b"), row(3.0, "c"), row(2.0, "a")}), (Positions{1, 2, 0}));
}

TEST(OverlayOrder, RowsWithoutNumericScoreComeLastByIdEvenAfterNegativeScores) {
  // Only -5.0 is a numeric score; null, a missing key, the string "9" and true are not. Row 3
  // therefore leads, and the others follow by id: a, b, c, z.
  std::vector<JsonValue> rows = {row(nullptr, "z"), row_without_score("b"), row("9", "a"), row(-5.0, "x"),
                                 row(true, "c")};
  EXPECT_EQ(sorted_positions(rows), (Positions{3, 2, 1, 4, 0}));
}

TEST(OverlayOrder, IntegerScoresCompareAsFloats) {
  EXPECT_TRUE(compare_by_boost_score_then_id(row(3, "b"), row(2.5, "a")));
  // 2 and 2.0 tie, as do 0 and -0.0: the ids decide.
  EXPECT_TRUE(compare_by_boost_score_then_id(row(2.0, "a"), row(2, "b")));
  EXPECT_FALSE(compare_by_boost_score_then_id(row(2, "b"), row(2.0, "a")));
  EXPECT_TRUE(compare_by_boost_score_then_id(row(-0.0, "a"), row(0, "b")));
  EXPECT_TRUE(compare_by_boost_score_then_id(row(JsonValue::negative(-1), "x"), row(nullptr, "a")));
}

TEST(OverlayOrder, IdsCompareByteByByte) {
  EXPECT_TRUE(compare_by_boost_score_then_id(row(1.0, "Z"), row(1.0, "a")));
  // Ids are compared as text: "1" is less than "9", so "10" comes before "9".
  EXPECT_TRUE(compare_by_boost_score_then_id(row(1.0, "10"), row(1.0, "9")));
  EXPECT_TRUE(compare_by_boost_score_then_id(row(1.0, "ab"), row(1.0, "abc")));
  EXPECT_TRUE(compare_by_boost_score_then_id(row(1.0, "z"), row(1.0, "\xc3\xa9")));  // bytes are unsigned
  // A row is never before its equal, as std::stable_sort requires of its comparison.
  EXPECT_FALSE(compare_by_boost_score_then_id(row(1.0, "a"), row(1.0, "a")));
}

TEST(OverlayOrder, MissingOrNonStringIdIsTheEmptyId) {
  // The ids 7 and null both count as empty, so they precede "a" and, being equal, stay in input
  // order.
  std::vector<JsonValue> rows = {row(1.0, "a"), row(1.0, 7), row(1.0, nullptr)};
  EXPECT_EQ(sorted_positions(rows), (Positions{1, 2, 0}));
}

TEST(OverlayOrder, NonObjectRowsAndFullTiesKeepTheirPlace) {
  // The number and the array have neither score nor id, so they tie with each other behind the
  // scored rows.
  std::vector<JsonValue> rows = {JsonValue(5.0), row(1.0, "a"), row(1.0, "a"), JsonValue::array()};
  EXPECT_EQ(sorted_positions(rows), (Positions{1, 2, 0, 3}));
}

TEST(OverlayOrder, NaNScoresTieWithEverythingAndLetIdsDecide) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(compare_by_boost_score_then_id(row(nan, "a"), row(5.0, "b")));
  EXPECT_FALSE(compare_by_boost_score_then_id(row(5.0, "b"), row(nan, "a")));
}

}  // namespace
}  // namespace velquarion::python
