// Three utilities of directed graphs, the bodies of the graph module functions: per-node
// directional features (strengths, flow ratios, temporal drift and the similarity of each node's
// embedding to the means of its successors and predecessors), the check of a directed metapath
// against an edge-type schema, and the materialisation of source-target pair nodes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors.h"

namespace velquarion {

inline constexpr std::size_t kDirectionalFeatureCount = 23;
inline constexpr std::uint64_t kDirectionalAcceleratedWork = 16384;

// The 23 base names in table order.
std::span<const std::string_view> directional_feature_base_names();
std::vector<std::string> directional_feature_names(std::string_view prefix);

struct DirectionalFeatures {
  std::vector<std::vector<float>> rows;  // one per node, the selected features in selection order
  std::vector<std::string> names;        // the selected names, in selection order
};

Result<DirectionalFeatures, NeuralError> graph_directional_features(
    std::uint64_t node_count, std::span<const std::pair<std::uint64_t, std::uint64_t>> edges,
    std::span<const std::vector<float>> embeddings, std::optional<std::span<const float>> edge_weights,
    std::optional<std::span<const float>> edge_timestamps, std::string_view feature_prefix,
    std::optional<std::span<const std::string>> requested_features, std::optional<std::string_view> backend);

using TextTriple = std::array<std::string, 3>;

Result<void, NeuralError> directed_metapath_validate(std::span<const std::string> steps,
                                                     std::span<const TextTriple> edge_types);

struct PairNodes {
  std::vector<TextTriple> edges;
  std::vector<std::string> pair_node_ids;  // first-seen order
};

Result<PairNodes, NeuralError> pair_nodes_materialize(std::span<const TextTriple> edges,
                                                      std::string_view source_to_pair_relation,
                                                      std::string_view pair_to_target_relation,
                                                      std::string_view pair_node_prefix, bool include_original_edges);

}  // namespace velquarion
