// The graph transformer's flat parameter vector: the 45 blocks `parameter_layout` cuts it into,
// and the trainable state that holds it with its AdamW moments, step counters, identity
// fingerprints and the sizes it was built for. The network, the optimiser, the shard segments and
// the records address parameters only through the layout's boundaries.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "geo_st/graph_backend.h"

namespace velquarion {

inline constexpr std::size_t kParameterBlockCount = 45;

// Boundary i is where block i starts; boundary 45 is the parameter count.
struct ParameterLayout {
  std::array<std::uint64_t, kParameterBlockCount + 1> boundaries{};

  std::uint64_t operator[](std::size_t i) const { return boundaries[i]; }
  std::uint64_t total() const { return boundaries[kParameterBlockCount]; }
  std::uint64_t block_size(std::size_t i) const { return boundaries[i + 1] - boundaries[i]; }

  friend bool operator==(const ParameterLayout&, const ParameterLayout&) = default;
};

// The seven sizes a layout follows from.
struct LayoutSizes {
  std::uint64_t nodes = 0;
  std::uint64_t hidden = 0;
  std::uint64_t horizons = 0;
  std::uint64_t experts = 0;
  std::uint64_t graph_order = 0;
  std::uint64_t periodicity = 0;
  std::uint64_t context_window = 0;
};

// The patch width max(1, periodicity / 24).
std::uint64_t patch_width(std::uint64_t periodicity);

// Whether a frame's frequency text is "weekly", in any case.
bool is_weekly_frequency(std::string_view frequency);
// The seasonal lag a fit gives the state: 1 for weekly data, else 0.
std::uint64_t periodic_short_lag_of(std::string_view frequency);

// Nothing when a block size or boundary would pass 2^60 (no vector could hold the count).
std::optional<ParameterLayout> parameter_layout(const LayoutSizes& sizes);

// The layout, or InvalidFrame naming the sizes whose layout overflows.
GeoStResult<ParameterLayout> checked_parameter_layout(const LayoutSizes& sizes);

using ParameterRange = std::pair<std::uint64_t, std::uint64_t>;

struct TrainableGraphTransformerState {
  std::vector<double> parameters;
  std::vector<double> first_moment;
  std::vector<double> second_moment;
  std::uint64_t steps = 0;
  std::uint64_t shared_steps = 0;
  std::uint64_t local_steps = 0;
  std::uint64_t architecture_fingerprint = 0;
  std::uint64_t backbone_fingerprint = 0;
  std::uint64_t shard_data_fingerprint = 0;
  std::uint64_t warm_start_policy_fingerprint = 0;
  std::uint64_t nodes = 0;
  std::uint64_t hidden = 0;
  std::uint64_t attention_heads = 0;
  std::uint64_t periodicity = 0;
  std::uint64_t recent_window = 0;
  std::uint64_t context_window = 0;
  std::uint64_t horizons = 0;
  std::uint64_t experts = 0;
  std::uint64_t graph_order = 0;
  // 1 for weekly data; 0 makes the network use the periodicity instead.
  std::uint64_t periodic_short_lag = 0;
  double target_scale = 1.0;
  double normalized_zero = 0.0;
  // Present exactly in the compact shard-local form.
  std::optional<std::vector<ParameterRange>> local_parameter_ranges;
  // In memory only, set from the shard phase of a fit.
  bool shard_mode = false;
  bool local_adaptation = false;

  LayoutSizes layout_sizes() const {
    return {nodes, hidden, horizons, experts, graph_order, periodicity, context_window};
  }

  friend bool operator==(const TrainableGraphTransformerState&, const TrainableGraphTransformerState&) = default;
};

struct StateSizes {
  std::uint64_t nodes = 0;
  std::uint64_t hidden = 0;
  std::uint64_t attention_heads = 0;
  std::uint64_t periodicity = 0;
  std::uint64_t recent_window = 0;
  std::uint64_t context_window = 0;
  std::uint64_t horizons = 0;
  std::uint64_t experts = 0;
  std::uint64_t graph_order = 0;
};

// Parameters from the fixed xorshift stream, normalisation gains 1, moments and counters 0.
// InvalidFrame when the layout overflows or its three vectors could not be held.
GeoStResult<TrainableGraphTransformerState> init_trainable_state(const StateSizes& sizes);

}  // namespace velquarion
