// Building the forecast hierarchy and aggregating bottom values. Every walk over the tree is a loop
// over an explicit order (breadth first from the roots, or up the parent links), never recursion.
#include "core/forecasting/hierarchy.h"

#include <algorithm>
#include <cmath>

#include "common/text.h"

namespace velquarion {

std::size_t ForecastHierarchy::root_count() const {
  return static_cast<std::size_t>(std::count(parent_index.begin(), parent_index.end(), kNoIndex));
}

namespace {

// Links every node to its parent; the first missing or self-naming parent in node order fails.
Result<void, CoreError> link_parents(ForecastHierarchy& h) {
  const std::size_t n = h.nodes.size();
  h.parent_index.assign(n, kNoIndex);
  h.children.assign(n, {});
  for (std::size_t i = 0; i < n; ++i) {
    const auto& node = h.nodes[i];
    if (!node.parent) continue;
    const auto found = h.index_by_id.find(*node.parent);
    if (found == h.index_by_id.end()) {
      return std::unexpected(core_invalid("hierarchy parent '{}' for node '{}' is missing", *node.parent, node.id));
    }
    if (found->second == i) return std::unexpected(core_invalid("hierarchy node '{}' cannot be its own parent", node.id));
    h.parent_index[i] = found->second;
    h.children[found->second].push_back(i);
  }
  return {};
}

// Breadth-first order from the roots, with each node's level. With one parent per node, a node
// the walk never reaches lies on or below a loop of parent links: exactly the nodes a depth-first
// cycle search would reject.
Result<std::vector<std::size_t>, CoreError> order_from_roots(ForecastHierarchy& h) {
  const std::size_t n = h.nodes.size();
  std::vector<std::size_t> order;
  order.reserve(n);
  h.levels.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (h.parent_index[i] == kNoIndex) order.push_back(i);
  }
  if (order.empty()) return std::unexpected(core_invalid("hierarchy must contain at least one root"));
  for (std::size_t next = 0; next < order.size(); ++next) {
    const std::size_t node = order[next];
    for (std::size_t child : h.children[node]) {
      h.levels[child] = h.levels[node] + 1;
      order.push_back(child);
    }
  }
  if (order.size() != n) return std::unexpected(core_invalid("hierarchy must be acyclic"));
  return order;
}

// Each bottom node, in position order, adds its column to itself and every ancestor, so every row
// comes out sorted by position without a merge.
void build_summing_rows(ForecastHierarchy& h, std::span<const std::size_t> order) {
  const std::size_t n = h.nodes.size();
  std::vector<std::size_t> bottoms_below(n, 0);
  for (std::size_t node : h.bottom) bottoms_below[node] = 1;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if (h.parent_index[*it] != kNoIndex) bottoms_below[h.parent_index[*it]] += bottoms_below[*it];
  }
  h.rows.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    h.rows[i].node = i;
    h.rows[i].entries.reserve(bottoms_below[i]);
  }
  for (std::size_t position = 0; position < h.bottom.size(); ++position) {
    for (std::size_t node = h.bottom[position]; node != kNoIndex; node = h.parent_index[node]) {
      h.rows[node].entries.emplace_back(position, 1.0);
    }
  }
}

}  // namespace

Result<ForecastHierarchy, CoreError> build_hierarchy(std::vector<HierarchyNode> nodes) {
  if (nodes.empty()) return std::unexpected(core_invalid("hierarchy must contain at least one node"));
  ForecastHierarchy h;
  h.nodes = std::move(nodes);
  const std::size_t n = h.nodes.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& id = h.nodes[i].id;
    if (trim_unicode_whitespace(id).empty()) return std::unexpected(core_invalid("hierarchy node ids must be non-empty"));
    if (!h.index_by_id.emplace(id, i).second) return std::unexpected(core_invalid("duplicate hierarchy node id '{}'", id));
  }
  VQ_TRY_VOID(link_parents(h));
  const auto order = VQ_TRY(order_from_roots(h));
  h.bottom_position.assign(n, kNoIndex);
  for (std::size_t i = 0; i < n; ++i) {
    if (!h.children[i].empty()) continue;
    h.bottom_position[i] = h.bottom.size();
    h.bottom.push_back(i);
  }
  build_summing_rows(h, order);
  return h;
}

Result<std::vector<double>, CoreError> aggregate_bottom_values(const ForecastHierarchy& hierarchy,
                                                               std::span<const double> bottom_values) {
  if (bottom_values.size() != hierarchy.bottom.size()) {
    return std::unexpected(core_invalid("expected {} bottom values, got {}", hierarchy.bottom.size(), bottom_values.size()));
  }
  for (double v : bottom_values) {
    if (!std::isfinite(v)) return std::unexpected(core_invalid("bottom values must be finite"));
  }
  std::vector<double> values(hierarchy.rows.size());
  for (std::size_t node = 0; node < hierarchy.rows.size(); ++node) {
    double sum = 0.0;
    for (const auto& [position, weight] : hierarchy.rows[node].entries) sum += weight * bottom_values[position];
    values[node] = sum;
  }
  return values;
}

}  // namespace velquarion
