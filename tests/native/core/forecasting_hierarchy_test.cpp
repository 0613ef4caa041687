// The forecast hierarchy: the summing rows of a worked tree, every build failure in its order, ids
// kept as given, and a chain too deep for any recursive walk.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/forecasting/hierarchy.h"
#include "test_support.h"

namespace velquarion {
namespace {

using testing::error_of;
using testing::ok;
using Entries = std::vector<std::pair<std::size_t, double>>;

// Leaving out the parent gives nullopt, which is how a root is written.
HierarchyNode node(std::string id, std::optional<std::string> parent = std::nullopt) {
  return {std::move(id), std::move(parent)};
}

// total → {A, B}, A → {a1, a2}.
std::vector<HierarchyNode> five_nodes() {
  // The tests read results by position, so the order here matters: total is 0, A is 1, B is 2, a1
  // is 3 and a2 is 4.
  return {node("total"), node("A", "total"), node("B", "total"), node("a1", "A"), node("a2", "A")};
}

TEST(ForecastHierarchy, WorkedTreeRowsAndAggregation) {
  const auto h = ok(build_hierarchy(five_nodes()));
  // Bottom nodes are those without children, listed by node index in input order: B, a1, a2.
  EXPECT_EQ(h.bottom, (std::vector<std::size_t>{2, 3, 4}));
  // The inverse of bottom: node 3 (a1) is second in that list, so its position is 1. A has
  // children and therefore gets kNoIndex.
  EXPECT_EQ(h.bottom_position[3], 1u);
  EXPECT_EQ(h.bottom_position[1], kNoIndex);
  // Entries pair a bottom position, not a node index, with a weight. Row 1 (A) thus reads
  // positions 1 and 2, which are a1 and a2.
  EXPECT_EQ(h.rows[0].entries, (Entries{{0, 1.0}, {1, 1.0}, {2, 1.0}}));
  EXPECT_EQ(h.rows[1].entries, (Entries{{1, 1.0}, {2, 1.0}}));
  EXPECT_EQ(h.rows[2].entries, (Entries{{0, 1.0}}));
  EXPECT_EQ(h.children[0], (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(h.levels, (std::vector<std::size_t>{0, 1, 1, 2, 2}));
  // Values come in bottom order, B = 5, a1 = 1, a2 = 2, and leave in node order: A = 1 + 2 = 3 and
  // total = 5 + 3 = 8.
  EXPECT_EQ(ok(aggregate_bottom_values(h, std::vector<double>{5, 1, 2})), (std::vector<double>{8, 3, 5, 1, 2}));
  EXPECT_EQ(error_of(aggregate_bottom_values(h, std::vector<double>{5, 1})), "expected 3 bottom values, got 2");
  EXPECT_EQ(error_of(aggregate_bottom_values(h, std::vector<double>{5, 1, NAN})), "bottom values must be finite");
}

TEST(ForecastHierarchy, ShapesThatBuild) {
  // A child listed before its parent, and two separate trees.
  const auto forest = ok(build_hierarchy({node("x1", "X"), node("X"), node("Y"), node("y1", "Y"), node("y2", "Y")}));
  EXPECT_EQ(forest.bottom, (std::vector<std::size_t>{0, 3, 4}));
  EXPECT_EQ(forest.root_count(), 2u);
  const auto single = ok(build_hierarchy({node("only")}));
  EXPECT_EQ(single.bottom, (std::vector<std::size_t>{0}));
  EXPECT_EQ(single.rows[0].entries, (Entries{{0, 1.0}}));
  // An id with a space is kept as given, so a parent written without it is missing.
  const auto spaced = ok(build_hierarchy({node(" a")}));
  EXPECT_EQ(spaced.nodes[0].id, " a");
  EXPECT_EQ(error_of(build_hierarchy({node(" a"), node("b", "a")})), "hierarchy parent 'a' for node 'b' is missing");
}

TEST(ForecastHierarchy, BuildFailuresInOrder) {
  // Several cases hold two faults, and the message shows which is found first. The repeated 'r'
  // wins over the later empty id, while the repeated 'a' wins over the missing parent "r ", so ids
  // are checked before parents. A two-node cycle alone has no root; beside a root it is reported
  // as a cycle.
  const struct {
    std::vector<HierarchyNode> nodes;
    const char* message;
  } cases[] = {
      {{}, "hierarchy must contain at least one node"},
      {{node("r"), node(" ", "r")}, "hierarchy node ids must be non-empty"},
      {{node("r"), node("\u3000\t")}, "hierarchy node ids must be non-empty"},
      {{node("r"), node("r"), node("")}, "duplicate hierarchy node id 'r'"},
      {{node("r"), node("a", "R")}, "hierarchy parent 'R' for node 'a' is missing"},
      {{node("r"), node("a", "r "), node("a", "q")}, "duplicate hierarchy node id 'a'"},
      {{node("r"), node("a", "a"), node("b", "zz")}, "hierarchy node 'a' cannot be its own parent"},
      {{node("a", "b"), node("b", "a")}, "hierarchy must contain at least one root"},
      {{node("r"), node("a", "b"), node("b", "a")}, "hierarchy must be acyclic"},
      {{node("r"), node("a", "b"), node("b", "a"), node("c", "a")}, "hierarchy must be acyclic"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(build_hierarchy(c.nodes)), c.message);
}

TEST(ForecastHierarchy, MillionNodeChainBuildsAndAggregates) {
  constexpr std::size_t n = 1'000'000;
  std::vector<HierarchyNode> chain;
  chain.reserve(n);
  chain.push_back(node("n0"));
  // Each node names the one before it as parent, so node i lies i levels below the root.
  for (std::size_t i = 1; i < n; ++i) chain.push_back(node(std::string("n").append(std::to_string(i)), std::string("n").append(std::to_string(i - 1))));
  const auto h = ok(build_hierarchy(std::move(chain)));
  EXPECT_EQ(h.bottom, (std::vector<std::size_t>{n - 1}));
  EXPECT_EQ(h.levels[n - 1], n - 1);
  const auto values = ok(aggregate_bottom_values(h, std::vector<double>{2.5}));
  EXPECT_EQ(values.size(), n);
  // The single bottom value passes through every row with weight 1, so the root holds exactly 2.5
  // and no tolerance is needed.
  EXPECT_EQ(values.front(), 2.5);
  EXPECT_EQ(values.back(), 2.5);
}

}  // namespace
}  // namespace velquarion
