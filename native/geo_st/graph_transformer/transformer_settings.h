// The graph transformer forecaster's settings: the five architecture profiles, the configuration
// record and its one validation, and the forecaster record as construction leaves it (the fit
// fills the rest).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geo_st/graph_frame.h"
#include "geo_st/graph_transformer/parameter_layout.h"

namespace velquarion {

enum class GraphTransformerProfile : std::uint8_t {
  HeterogeneousMoe,
  EfficientHighOrder,
  LongShortFusion,
  GatedGraphTemporal,
  SpatialShiftGraphonMoe,
};

// The five Python names ("heterogeneous_moe", ...), matched byte for byte; nothing for any other.
std::optional<GraphTransformerProfile> graph_transformer_profile_from_python_name(std::string_view name);
std::string_view graph_transformer_profile_python_name(GraphTransformerProfile profile);

struct PaperGraphTransformerConfig {
  GraphTransformerProfile profile = GraphTransformerProfile::HeterogeneousMoe;
  std::uint64_t lookback = 12;
  std::uint64_t hidden_size = 16;
  std::uint64_t attention_heads = 4;
  std::uint64_t graph_order = 2;
  std::uint64_t experts = 4;
  std::uint64_t periodicity = 24;
  std::uint64_t recent_window = 12;
  std::uint64_t epochs = 80;
  double learning_rate = 0.01;
  double weight_decay = 0.00001;
  std::uint64_t batch_size = 32;
  ComputeBackendSelection backend;

  friend bool operator==(const PaperGraphTransformerConfig&, const PaperGraphTransformerConfig&) = default;
};

struct PaperGraphTransformerForecaster {
  PaperGraphTransformerConfig config;
  std::vector<std::string> node_ids;
  std::string frequency;
  std::uint64_t horizon = 0;
  std::optional<CsrAdjacency> adjacency;
  std::optional<TrainableGraphTransformerState> trainable_state;
  GeoStRows history;
  std::vector<bool> owner_mask;
  std::optional<GeoStRows> history_time_features;
  std::optional<std::vector<std::string>> covariate_roles;
  std::uint64_t fit_activation_tape_bytes = 0;
  std::uint64_t fit_frozen_patch_cache_bytes = 0;
  double target_mean = 0.0;
  double target_scale = 1.0;

  friend bool operator==(const PaperGraphTransformerForecaster&, const PaperGraphTransformerForecaster&) = default;
};

// The layout sizes a configuration implies for `nodes` nodes and `horizon` steps.
LayoutSizes config_layout_sizes(const PaperGraphTransformerConfig& config, std::uint64_t nodes, std::uint64_t horizon);

// The unfitted forecaster, or InvalidFrame "invalid paper graph transformer configuration" for any
// broken rule; a configuration whose parameters overflow even for one node and one step is refused
// naming its sizes.
GeoStResult<PaperGraphTransformerForecaster> paper_transformer_new(PaperGraphTransformerConfig config);

}  // namespace velquarion
