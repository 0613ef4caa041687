// The market panel frame: lanes (origin-to-destination pairs) on a common sequence of integer time
// stamps, a primary target that may be missing and a secondary one that may not, the lanes'
// geography and hierarchy groups, calendar and optional mix features, and the expert inputs.
// Built once by `market_panel_frame_new`, then only read by the fit and its steps.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geo_st/graph_backend.h"
#include "json/value.h"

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

// N numbers as one JSON array of exactly N, named "an array of length N" in messages (the
// coordinates of a lane, the evidence of a shift kind).
template <std::size_t N>
struct MarketFixedNumbersCodec {
  using value_type = std::array<double, N>;
  static std::string_view expected() {
    static const std::string text = "an array of length " + std::to_string(N);
    return text;
  }
  static void write(JsonWriter& w, const value_type& values) {
    w.begin_array();
    for (double v : values) w.f64_value(v);
    w.end_array();
  }
  template <class R>
  static JsonStatus read(R& r, value_type& out) {
    return r.read_container(
        expected(),
        [&]() -> JsonStatus {
          bool first = true;
          for (std::size_t i = 0; i < N; ++i) {
            bool more = false;
            VQ_TRY_VOID(r.has_next_element(first, more));
            if (!more) return std::unexpected(json_invalid_length(i, expected()));
            VQ_TRY_VOID(r.read_f64(out[i]));
          }
          return {};
        },
        nullptr);
  }
  static JsonStatus from_value(const JsonValue& v, value_type& out) {
    if (!v.is_array()) return std::unexpected(json_invalid_type(v.unexpected(), expected()));
    const auto& items = v.as_array();
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= items.size()) return std::unexpected(json_invalid_length(i, expected()));
      VQ_TRY_VOID(JsonCodec<double>::from_value(items[i], out[i]));
    }
    if (items.size() > N) return std::unexpected(json_invalid_length(items.size(), "fewer elements in array"));
    return {};
  }
};

// The period of a time stamp: its remainder modulo 7, never negative.
inline std::size_t market_period(std::int64_t timestamp) {
  const std::int64_t r = timestamp % 7;
  return static_cast<std::size_t>(r < 0 ? r + 7 : r);
}

}  // namespace velquarion
