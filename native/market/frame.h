// The market panel frame: lanes (origin-to-destination pairs) on a common sequence of integer time
// stamps, a primary target that may be missing and a secondary one that may not, the lanes'
// geography and hierarchy groups, calendar and optional mix features, and the expert inputs.
// Built once by `market_panel_frame_new`, then only read by the fit and its steps.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "geo_st/graph_backend.h"

namespace velquarion {

enum class ShiftKind { Market, LocalOrMix, NoShift };

struct ExpertRelationshipPrior {
  std::string version;
  std::string source_lane_id;
  std::string target_lane_id;
  bool allowed = true;
  double weight = 0.0;

  friend bool operator==(const ExpertRelationshipPrior&, const ExpertRelationshipPrior&) = default;
};

struct ExpertEventLabel {
  std::string lane_id;
  std::int64_t timestamp = 0;
  ShiftKind shift = ShiftKind::Market;
  std::string version;

  friend bool operator==(const ExpertEventLabel&, const ExpertEventLabel&) = default;
};

using LaneCoordinates = std::array<double, 4>;  // origin x, origin y, destination x, destination y
using MarketMix = std::vector<std::vector<std::vector<double>>>;  // [time][lane][feature]

struct MarketPanelFrame {
  std::vector<std::string> lane_ids;
  std::vector<std::int64_t> timestamps;
  std::vector<std::string> target_names;
  GeoStRows primary;    // [time][lane], NaN where missing
  GeoStRows secondary;  // [time][lane]
  std::vector<std::string> origin_ids;
  std::vector<std::string> destination_ids;
  std::vector<std::vector<std::string>> hierarchy_groups;
  std::vector<LaneCoordinates> coordinates;
  GeoStRows calendar;  // [time][feature]
  std::optional<MarketMix> mix;
  std::vector<ExpertRelationshipPrior> expert_priors;
  std::vector<ExpertEventLabel> expert_labels;
  std::uint64_t horizon = 0;
  std::string frequency;
};

GeoStResult<void> validate_market_frame(const MarketPanelFrame& frame);
// The frame's fields in order, validated; the inputs are dropped on failure.
GeoStResult<MarketPanelFrame> market_panel_frame_new(MarketPanelFrame fields);

// The period of a time stamp: its remainder modulo 7, never negative.
inline std::size_t market_period(std::int64_t timestamp) {
  const std::int64_t r = timestamp % 7;
  return static_cast<std::size_t>(r < 0 ? r + 7 : r);
}

}  // namespace velquarion
