// The rules of a market panel frame, checked in one fixed order (see frame.h).
#include "market/frame.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>

#include <fmt/format.h>

namespace velquarion {

namespace {

// Every rule below fails through this one helper, so all refusals carry the same invalid-frame
// error kind and differ only in their message.
GeoStResult<void> refuse(std::string message) { return std::unexpected(geo_st_invalid_frame(std::move(message))); }

bool all_finite(const std::vector<double>& values) {
  return std::ranges::all_of(values, [](double v) { return std::isfinite(v); });
}

// NaN passes as a missing observation, while zero, negative numbers and both infinities fail. The
// finiteness test is needed for positive infinity, which would pass `v > 0.0`.
bool primary_cell_valid(double v) { return std::isnan(v) || (std::isfinite(v) && v > 0.0); }
bool secondary_cell_valid(double v) { return std::isfinite(v) && v >= 0.0; }

// Expects `lanes` and `rows` to be nonzero, which the caller has checked first. The shape test
// must come before the width is read, since `front().front()` needs a first row with a first lane.
GeoStResult<void> check_mix(const MarketMix& mix, std::size_t lanes, std::size_t rows) {
  if (mix.size() != rows || std::ranges::any_of(mix, [&](const auto& row) { return row.size() != lanes; })) {
    return refuse("mix must have shape [time, lane, feature]");
  }
  const std::size_t width = mix.front().front().size();
  for (const auto& row : mix) {
    for (const auto& cell : row) {
      // Each cell must match the width of the first one. Refusing width 0 is what lets the head
      // training and the shift calibration read `front()` of a mix cell.
      if (width == 0 || cell.size() != width || !all_finite(cell)) {
        return refuse("mix features must be non-empty, finite, and rectangular");
      }
    }
  }
  return {};
}

}  // namespace

// The order of the checks matters: the first broken rule decides the message, and later rules
// index by sizes that earlier ones have proven.
GeoStResult<void> validate_market_frame(const MarketPanelFrame& frame) {
  const std::size_t lanes = frame.lane_ids.size();
  const std::size_t rows = frame.timestamps.size();
  // A horizon of 3 needs at least 4 rows. Passing this test also means there are two rows or more,
  // so the `front()` calls further down have an element to read.
  if (lanes == 0 || frame.horizon == 0 || rows <= frame.horizon) {
    return refuse("market frame requires lanes and more rows than a positive horizon");
  }
  const auto& names = frame.target_names;
  if (names.size() != 2 || names[0].empty() || names[1].empty() || names[0] == names[1]) {
    return refuse("market frame requires two distinct nonempty target names");
  }
  if (frame.primary.size() != rows || frame.secondary.size() != rows || frame.calendar.size() != rows ||
      frame.origin_ids.size() != lanes || frame.destination_ids.size() != lanes ||
      frame.hierarchy_groups.size() != lanes || frame.coordinates.size() != lanes) {
    return refuse("market frame dimensions do not agree");
  }
  // Strict order also rules out duplicates, so a time stamp identifies one row when an expert
  // label is looked up.
  for (std::size_t t = 1; t < rows; ++t) {
    if (frame.timestamps[t] <= frame.timestamps[t - 1]) return refuse("market timestamps must be strictly increasing");
  }
  // A calendar without features passes, provided that each row is equally empty.
  const std::size_t width = frame.calendar.front().size();
  for (const auto& row : frame.calendar) {
    if (row.size() != width || !all_finite(row)) return refuse("calendar features must be finite and rectangular");
  }
  for (std::size_t t = 0; t < rows; ++t) {
    const auto& p = frame.primary[t];
    const auto& s = frame.secondary[t];
    if (p.size() != lanes || s.size() != lanes || !std::ranges::all_of(p, primary_cell_valid) ||
        !std::ranges::all_of(s, secondary_cell_valid)) {
      return refuse("primary observations must be positive or NaN and secondary target nonnegative with shape [time, lane]");
    }
  }
  // Indexing `row[l]` relies on the shape check above. Only the presence of a group name is tested
  // here, not whether that group holds observations, so `pooled_lane_level` can still refuse the
  // lane later.
  for (std::size_t l = 0; l < lanes; ++l) {
    const bool observed = std::ranges::any_of(frame.primary, [&](const auto& row) { return !std::isnan(row[l]); });
    if (!observed && frame.hierarchy_groups[l].empty()) {
      return refuse(fmt::format("lane '{}' has no observed primary values and no hierarchy group for partial pooling",
                                frame.lane_ids[l]));
    }
  }
  for (const auto& c : frame.coordinates) {
    if (!std::ranges::all_of(c, [](double v) { return std::isfinite(v); })) return refuse("lane coordinates must be finite");
  }
  if (frame.mix) VQ_TRY_VOID(check_mix(*frame.mix, lanes, rows));
  // The views borrow the strings of `frame.lane_ids`, which stay in place for the whole call.
  const std::set<std::string_view> known(frame.lane_ids.begin(), frame.lane_ids.end());
  for (const auto& prior : frame.expert_priors) {
    if (!known.contains(prior.source_lane_id) || !known.contains(prior.target_lane_id) ||
        !std::isfinite(prior.weight) || prior.weight < 0.0 || prior.version.empty()) {
      return refuse("expert priors must reference known lanes with a nonnegative finite weight and version");
    }
  }
  for (const auto& label : frame.expert_labels) {
    if (!known.contains(label.lane_id) || std::ranges::find(frame.timestamps, label.timestamp) == frame.timestamps.end() ||
        label.version.empty()) {
      return refuse("expert labels must reference a known lane, observed timestamp, and version");
    }
  }
  return {};
}

// Takes the frame by value and hands the same object back on success, so a caller that moves its
// panel in does not pay for a copy.
GeoStResult<MarketPanelFrame> market_panel_frame_new(MarketPanelFrame fields) {
  VQ_TRY_VOID(validate_market_frame(fields));
  return fields;
}

}  // namespace velquarion
