// Sharded training of the graph transformer: the phases of a shard round, the five shared
// parameter segments (the blocks whose size does not depend on the node count) and the local
// ranges between them, the shared state a shard publishes and loads, and the compact shard-local
// form of a trainable state with its expansion.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "geo_st/graph_transformer/parameter_layout.h"

namespace velquarion {

enum class LsttnPhase : std::uint8_t { Both, Pretrain, Supervised, LocalAdaptation };

// "both", "pretrain", "supervised" or "local_adaptation", byte for byte.
GeoStResult<LsttnPhase> parse_lsttn_phase(std::string_view text);

struct LsttnSegmentRange {
  std::string_view name;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

inline constexpr std::size_t kLsttnSharedSegmentCount = 5;

// input_time, attention, routing_temporal, periodic_fusion and decoder, in that order.
std::array<LsttnSegmentRange, kLsttnSharedSegmentCount> lsttn_shared_segment_ranges(const ParameterLayout& layout);
// The non-empty gaps between the segments, ascending: the node-dependent blocks.
std::vector<ParameterRange> lsttn_local_parameter_ranges(const ParameterLayout& layout);

struct LsttnSharedSegment {
  std::string name;
  std::vector<double> parameters;
  std::vector<double> first_moment;
  std::vector<double> second_moment;

  friend bool operator==(const LsttnSharedSegment&, const LsttnSharedSegment&) = default;
};

struct LsttnSharedState {
  std::uint32_t version = 2;
  std::uint64_t architecture_fingerprint = 0;
  std::uint64_t backbone_fingerprint = 0;
  std::uint64_t hidden = 0;
  std::uint64_t attention_heads = 0;
  std::uint64_t periodicity = 0;
  std::uint64_t recent_window = 0;
  std::uint64_t context_window = 0;
  std::uint64_t horizons = 0;
  std::uint64_t experts = 0;
  std::uint64_t graph_order = 0;
  std::uint64_t steps = 0;
  double target_mean = 0.0;
  double target_scale = 1.0;
  std::vector<LsttnSharedSegment> segments;

  friend bool operator==(const LsttnSharedState&, const LsttnSharedState&) = default;
};

// What a fit sets freely in a shared state file (key paths: `[]` an element): the segments'
// parameters and optimiser moments, the normalisation (a positive scale) and the shared step
// count, which training alone reads. Every other field agrees with the local state it is joined to
// or is refused by name; the reference and the field-edit tests read this list.
inline constexpr auto kLsttnSharedStateFreeParameters = std::to_array<std::string_view>({
    "segments[].parameters", "segments[].first_moment", "segments[].second_moment", "target_mean", "target_scale",
    "steps",
});

// The state's shared segments with its fingerprints and sizes; steps are its shared_steps.
GeoStResult<LsttnSharedState> build_lsttn_shared_state(const TrainableGraphTransformerState& state,
                                                       double target_mean, double target_scale);

// Copies the segments in after the header and each segment passed its checks; a failure can
// leave earlier segments copied (callers discard the state).
GeoStResult<void> load_lsttn_shared_state(TrainableGraphTransformerState& state, const LsttnSharedState& shared);

// The state in its compact form: only the local ranges' values, the ranges recorded.
GeoStResult<void> save_lsttn_local_state(TrainableGraphTransformerState& state);

// A compact state expanded in place (zeros in the shared segments); a full state is left alone.
GeoStResult<void> load_paper_artifact(TrainableGraphTransformerState& state);

}  // namespace velquarion
