// The graph transformer's forward pass over one window: the input encoding, the profile's
// attention, propagation and expert blocks, and the forecast heads, all recorded on a new tape
// whose first nodes are the parameter leaves. The caller appends its loss to the tape or reads the
// predictions from it. The number of nodes a recording pushes is worked out first, so the tape is
// reserved once and an oversized recording is refused before anything is allocated.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "geo_st/graph_frame.h"
#include "geo_st/graph_transformer/long_short_fusion.h"
#include "geo_st/graph_transformer/parameter_layout.h"
#include "geo_st/graph_transformer/scalar_tape.h"
#include "geo_st/graph_transformer/transformer_settings.h"

namespace velquarion {

using HopDistances = std::vector<std::vector<std::uint64_t>>;

// No recording may push more nodes than this (32 bytes each, plus one adjoint in the sweep).
inline constexpr std::uint64_t kMaxTapeNodes = std::uint64_t{1} << 28;

struct NetworkInput {
  bool held_out_mode = false;
  std::uint64_t held_out_expert = 0;
  GraphTransformerProfile profile = GraphTransformerProfile::HeterogeneousMoe;
  // Oldest row first, one normalised value per node in each.
  std::span<const std::vector<double>> window;
  const CsrAdjacency* adjacency = nullptr;
  // The adjacency's hop counts, worked out once per fit or prediction; every profile but
  // long_short_fusion reads them.
  const HopDistances* hop_distances = nullptr;
  // The absolute time index of the window's first row.
  std::uint64_t origin = 0;
  bool record_only = false;
  bool training = false;
  // long_short_fusion: the window's frozen patch representations (without them the patches are
  // pooled from the input encoding) and its time-of-day rows.
  const FrozenPatches* frozen_patches = nullptr;
  std::optional<std::span<const std::vector<double>>> time_features;
};

struct NetworkOutput {
  // [node][step]: the forecast of node n at horizon step k + 1, in normalised units.
  std::vector<TapeIds> predictions;
  // heterogeneous_moe: the temporal then the spatial router's probabilities of each node.
  std::vector<TapeIds> router_probabilities;
  ScalarGraphTape tape;
  std::vector<TapeIds> node_features;
};

struct RecorderLists;

// A recording's output and the id lists behind it, kept from window to window: recording
// into a workspace that already held a recording of the same sizes allocates nothing.
struct ForwardWorkspace {
  ForwardWorkspace();
  ~ForwardWorkspace();
  ForwardWorkspace(ForwardWorkspace&&) noexcept;
  ForwardWorkspace& operator=(ForwardWorkspace&&) noexcept;

  NetworkOutput output;
  std::unique_ptr<RecorderLists> lists;
};

// The nodes the forward pass pushes for `input`, or nothing when the count passes 2^64.
std::optional<std::uint64_t> forward_tape_nodes(const TrainableGraphTransformerState& state, const NetworkInput& input);

// A node of the recording and its adjoint in the sweep.
inline constexpr std::uint64_t kRecordedNodeBytes = sizeof(ScalarNode) + sizeof(double);

// The nodes of the recording of `input` with `extra_nodes` more (the caller's loss), or
// InvalidFrame when they pass kMaxTapeNodes, naming the settings that size the profile's recording.
// The state is read for its sizes only, so a fit checks a recording before it makes the state.
GeoStResult<std::uint64_t> checked_recording_nodes(const TrainableGraphTransformerState& state,
                                                   const NetworkInput& input, std::uint64_t extra_nodes = 0);

// The recording of one window, its tape reserved for `extra_nodes` more (the caller's loss) and
// recorded into the memory of `recycled`, the tape of a previous window. InvalidFrame when the
// recording would pass kMaxTapeNodes or could not be held.
GeoStResult<NetworkOutput> graph_transformer_forward(const TrainableGraphTransformerState& state,
                                                     const NetworkInput& input, std::uint64_t extra_nodes = 0,
                                                     ScalarGraphTape recycled = ScalarGraphTape());
// The same recording into `workspace.output`, its tape recycled.
GeoStResult<void> graph_transformer_forward_into(const TrainableGraphTransformerState& state,
                                                 const NetworkInput& input, std::uint64_t extra_nodes,
                                                 ForwardWorkspace& workspace);

}  // namespace velquarion
