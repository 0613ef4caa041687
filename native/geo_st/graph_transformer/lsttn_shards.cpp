/*
 * Moves LSTTN training state between shards by cutting the flat parameter and moment vectors along
 * one parameter layout. A fixed table of block indices gives the shared segments, and the gaps
 * between them are the local ranges, so together they cover the layout once. One pair of functions
 * copies the shared segments out into a publishable state and back in after checks; the other
 * squeezes a state to its local ranges and expands it again. A compact state has to be expanded
 * before shared segments are loaded, because loading expects vectors as long as the full layout.
 */
#include "geo_st/graph_transformer/lsttn_shards.h"

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/memory.h"
#include "json/writer.h"

namespace velquarion {
namespace {

// Half-open range of layout block indices: `to` names the first block after the segment, so {0, 3}
// holds blocks 0, 1 and 2.
struct SegmentBoundaries {
  std::string_view name;
  std::size_t from;
  std::size_t to;
};

// The entries ascend and do not overlap, which lsttn_local_parameter_ranges relies on when it
// walks the gaps. Blocks 3, 4, 11 and 28 are among those left out; the forward pass indexes them
// by degree, hop distance or node, so their length follows the node count.
constexpr std::array<SegmentBoundaries, kLsttnSharedSegmentCount> kSegments = {{
    {"input_time", 0, 3},
    {"attention", 5, 11},
    {"routing_temporal", 12, 20},
    {"periodic_fusion", 26, 28},
    {"decoder", 29, 45},
}};

GeoStError incompatible_architecture(std::string_view fields) {
  return geo_st_invalid_frame(
      fmt::format("shared LSTTN state is incompatible with the shard architecture (`{}` disagree)", fields));
}

GeoStError incompatible_compact_state(std::string_view fields) {
  return geo_st_invalid_frame(fmt::format("compact shard-local LSTTN state is incompatible (`{}` disagree)", fields));
}

// The sizes a layout is derived from, as the local state names them.
constexpr std::string_view kLayoutFields = "nodes, hidden, horizons, experts, graph_order, periodicity, context_window";

// Concatenates the ranges in order, so [3, 5) and [9, 10) give the values at 3, 4 and 9. There is
// no bounds check here; the caller has to have compared the vector with the layout first.
std::vector<double> gather(const std::vector<double>& values, const std::vector<ParameterRange>& ranges) {
  std::vector<double> out;
  for (const auto& [start, end] : ranges) out.insert(out.end(), values.begin() + start, values.begin() + end);
  return out;
}

bool covers_layout(const TrainableGraphTransformerState& state, std::uint64_t total) {
  return state.parameters.size() == total && state.first_moment.size() == total && state.second_moment.size() == total;
}

}  // namespace

GeoStResult<LsttnPhase> parse_lsttn_phase(std::string_view text) {
  if (text == "both") return LsttnPhase::Both;
  if (text == "pretrain") return LsttnPhase::Pretrain;
  if (text == "supervised") return LsttnPhase::Supervised;
  if (text == "local_adaptation") return LsttnPhase::LocalAdaptation;
  std::string message = "unknown LSTTN shard training phase ";
  append_json_string(message, text);
  return std::unexpected(geo_st_invalid_frame(std::move(message)));
}

std::array<LsttnSegmentRange, kLsttnSharedSegmentCount> lsttn_shared_segment_ranges(const ParameterLayout& layout) {
  std::array<LsttnSegmentRange, kLsttnSharedSegmentCount> ranges;
  for (std::size_t i = 0; i < kSegments.size(); ++i) {
    ranges[i] = {kSegments[i].name, layout[kSegments[i].from], layout[kSegments[i].to]};
  }
  return ranges;
}

// Segments [0, 10) and [14, 20) in a layout of 25 values would leave [10, 14) and [20, 25);
// segments that touch leave nothing between them.
std::vector<ParameterRange> lsttn_local_parameter_ranges(const ParameterLayout& layout) {
  std::vector<ParameterRange> ranges;
  std::uint64_t previous_end = 0;
  for (const auto& segment : lsttn_shared_segment_ranges(layout)) {
    if (segment.start > previous_end) ranges.emplace_back(previous_end, segment.start);
    previous_end = segment.end;
  }
  if (layout.total() > previous_end) ranges.emplace_back(previous_end, layout.total());
  return ranges;
}

GeoStResult<LsttnSharedState> build_lsttn_shared_state(const TrainableGraphTransformerState& state,
                                                       double target_mean, double target_scale) {
  const auto layout = VQ_TRY(checked_parameter_layout(state.layout_sizes()));
  // The slices below are taken by offset without further checks, so a compact state, whose vectors
  // are shorter than the layout, has to be stopped here.
  VQ_ASSERT(covers_layout(state, layout.total()), "a shared state from a state of {} values for a layout of {}",
            state.parameters.size(), layout.total());
  LsttnSharedState shared;
  shared.architecture_fingerprint = state.architecture_fingerprint;
  shared.backbone_fingerprint = state.backbone_fingerprint;
  shared.hidden = state.hidden;
  shared.attention_heads = state.attention_heads;
  shared.periodicity = state.periodicity;
  shared.recent_window = state.recent_window;
  shared.context_window = state.context_window;
  shared.horizons = state.horizons;
  shared.experts = state.experts;
  shared.graph_order = state.graph_order;
  shared.steps = state.shared_steps;
  shared.target_mean = target_mean;
  shared.target_scale = target_scale;
  auto slice = [](const std::vector<double>& values, const LsttnSegmentRange& range) {
    return std::vector<double>(values.begin() + range.start, values.begin() + range.end);
  };
  for (const auto& range : lsttn_shared_segment_ranges(layout)) {
    shared.segments.push_back({std::string(range.name), slice(state.parameters, range),
                               slice(state.first_moment, range), slice(state.second_moment, range)});
  }
  return shared;
}

GeoStResult<void> load_lsttn_shared_state(TrainableGraphTransformerState& state, const LsttnSharedState& shared) {
  if (shared.version != 2) return std::unexpected(incompatible_architecture("version"));
  // The first field of the shared state that another shard architecture would hold, in the record's order.
  const std::pair<std::string_view, bool> agreements[] = {
      {"architecture_fingerprint", shared.architecture_fingerprint == state.architecture_fingerprint},
      {"backbone_fingerprint", shared.backbone_fingerprint == state.backbone_fingerprint},
      {"hidden", shared.hidden == state.hidden},
      {"attention_heads", shared.attention_heads == state.attention_heads},
      {"periodicity", shared.periodicity == state.periodicity},
      {"recent_window", shared.recent_window == state.recent_window},
      {"context_window", shared.context_window == state.context_window},
      {"horizons", shared.horizons == state.horizons},
      {"experts", shared.experts == state.experts},
      {"graph_order", shared.graph_order == state.graph_order},
  };
  for (const auto& [field, agrees] : agreements) {
    if (!agrees) return std::unexpected(incompatible_architecture(field));
  }
  if (shared.segments.size() != kLsttnSharedSegmentCount) {
    return std::unexpected(geo_st_invalid_frame("shared LSTTN state has an invalid segment count"));
  }
  // A state whose sizes overflow, or whose vectors do not span its layout, has no segments to fill.
  const auto layout = parameter_layout(state.layout_sizes());
  if (!layout) return std::unexpected(incompatible_architecture(kLayoutFields));
  if (!covers_layout(state, layout->total())) {
    return std::unexpected(incompatible_architecture("parameters, first_moment, second_moment"));
  }
  const auto ranges = lsttn_shared_segment_ranges(*layout);
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const auto& range = ranges[i];
    const auto& segment = shared.segments[i];
    // The subtraction is unsigned; an inverted range counts as empty instead of wrapping to a huge
    // length.
    const std::uint64_t length = range.end > range.start ? range.end - range.start : 0;
    // Segments are matched by position as well as by name, so a reordered list is refused. The
    // lengths of both moments are checked too, since the copies below write that many values into
    // the state.
    if (segment.name != range.name || segment.parameters.size() != length || segment.first_moment.size() != length ||
        segment.second_moment.size() != length) {
      return std::unexpected(geo_st_invalid_frame(fmt::format("shared LSTTN segment {} is incompatible", range.name)));
    }
    std::copy(segment.parameters.begin(), segment.parameters.end(), state.parameters.begin() + range.start);
    std::copy(segment.first_moment.begin(), segment.first_moment.end(), state.first_moment.begin() + range.start);
    std::copy(segment.second_moment.begin(), segment.second_moment.end(), state.second_moment.begin() + range.start);
  }
  state.shared_steps = shared.steps;
  // The overall counter does not move back: steps 40, a loaded 55 and local 30 give 55, while a
  // loaded 35 leaves 40. shared_steps itself takes the loaded value even when that is lower.
  state.steps = std::max({state.steps, state.shared_steps, state.local_steps});
  return {};
}

GeoStResult<void> save_lsttn_local_state(TrainableGraphTransformerState& state) {
  const auto layout = VQ_TRY(checked_parameter_layout(state.layout_sizes()));
  VQ_ASSERT(covers_layout(state, layout.total()), "a compact form of a state of {} values for a layout of {}",
            state.parameters.size(), layout.total());
  // The ranges come from the layout sizes, not from the vectors, so they stay right while the
  // three vectors shrink one after another. The sizes in the state are left untouched, as
  // load_paper_artifact derives the same ranges from them again.
  auto ranges = lsttn_local_parameter_ranges(layout);
  state.parameters = gather(state.parameters, ranges);
  state.first_moment = gather(state.first_moment, ranges);
  state.second_moment = gather(state.second_moment, ranges);
  state.local_parameter_ranges = std::move(ranges);
  return {};
}

GeoStResult<void> load_paper_artifact(TrainableGraphTransformerState& state) {
  // The presence of the ranges is what marks a state as compact; a state without them is taken to
  // be full already.
  if (!state.local_parameter_ranges) return {};
  const std::vector<ParameterRange> ranges = std::move(*state.local_parameter_ranges);
  state.local_parameter_ranges.reset();
  const auto layout = parameter_layout(state.layout_sizes());
  // The total comes from the file's sizes: bounded before three vectors of it are allocated.
  if (!layout || !values_fit_in_memory(static_cast<unsigned __int128>(layout->total()) * 3, sizeof(double))) {
    return std::unexpected(incompatible_compact_state(kLayoutFields));
  }
  const std::uint64_t total = layout->total();
  // The ranges are derived from the layout when the state is saved: any others place the values
  // at positions the network reads as other weights.
  if (ranges != lsttn_local_parameter_ranges(*layout)) {
    return std::unexpected(incompatible_compact_state(fmt::format("local_parameter_ranges, {}", kLayoutFields)));
  }
  // Wider than the 64-bit lengths, so the sum cannot wrap. The three vectors must hold exactly
  // that many values, or copy_n in expand would read past the end of a short one.
  unsigned __int128 held = 0;
  for (const auto& [start, end] : ranges) held += end - start;
  if (held != state.parameters.size() || held != state.first_moment.size() || held != state.second_moment.size()) {
    return std::unexpected(incompatible_compact_state("parameters, first_moment, second_moment, local_parameter_ranges"));
  }
  // Inverse of gather: `at` walks the compact values while the ranges give their places. With
  // ranges [3, 5) and [9, 10) the three held values land at 3, 4 and 9, and the remaining places
  // stay 0.0 until load_lsttn_shared_state fills the shared ones.
  auto expand = [&](std::vector<double>& values) {
    std::vector<double> full(total, 0.0);
    std::size_t at = 0;
    for (const auto& [start, end] : ranges) {
      std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(at), end - start, full.begin() + start);
      at += end - start;
    }
    values = std::move(full);
  };
  expand(state.parameters);
  expand(state.first_moment);
  expand(state.second_moment);
  return {};
}

}  // namespace velquarion
