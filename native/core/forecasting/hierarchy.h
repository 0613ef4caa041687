// The forecast hierarchy: a validated tree of series built from a flat node list, its bottom nodes
// and the sparse summing row of every node, and the plain aggregation of bottom values up the tree.
// Used by the hierarchy reconciliation and the Python reconciliation function.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.h"

namespace velquarion {

struct HierarchyNode {
  std::string id;                     // stored and compared byte for byte, never trimmed
  std::optional<std::string> parent;  // absent for a root

  friend bool operator==(const HierarchyNode&, const HierarchyNode&) = default;
};

// One row of the summing matrix: the bottom nodes below `node` as (bottom position, weight 1.0),
// ascending by position.
struct SummingRow {
  std::size_t node = 0;
  std::vector<std::pair<std::size_t, double>> entries;

  friend bool operator==(const SummingRow&, const SummingRow&) = default;
};

inline constexpr std::size_t kNoIndex = static_cast<std::size_t>(-1);

// All indices are positions in `nodes`.
struct ForecastHierarchy {
  std::vector<HierarchyNode> nodes;
  std::vector<std::vector<std::size_t>> children;  // per node, ascending
  std::vector<std::size_t> bottom;                 // nodes without children, ascending
  std::vector<SummingRow> rows;                    // one per node, in node order
  std::map<std::string, std::size_t> index_by_id;
  std::vector<std::size_t> bottom_position;        // per node: its column, or kNoIndex
  std::vector<std::size_t> parent_index;           // per node: its parent, or kNoIndex for a root
  std::vector<std::size_t> levels;                 // per node: parent links up to its root

  std::size_t node_count() const { return nodes.size(); }
  std::size_t root_count() const;
};

// Checks the node list (ids, parents, a root, no cycle) and derives the summing structure. Every
// walk is iterative, so a chain's depth is limited by memory, not by the stack.
Result<ForecastHierarchy, CoreError> build_hierarchy(std::vector<HierarchyNode> nodes);

// One value per node, in node order: the sum of its row's weighted bottom values in entry order.
Result<std::vector<double>, CoreError> aggregate_bottom_values(const ForecastHierarchy& hierarchy,
                                                               std::span<const double> bottom_values);

}  // namespace velquarion
