// A validated panel numbered once per call: each row's unit and period as integers, each unit's
// rows in panel order, the weights' ends as unit numbers and each unit's first coordinates as a
// point on the unit sphere. The estimator, its placebos, the design summary and the spillover
// diagnostics scan these integers instead of looking texts up row by row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "geo_causal/panel.h"

namespace velquarion {

// A unit's position as three 32-bit floats, computed in 64-bit arithmetic from degrees.
using SpherePoint = std::array<float, 3>;
SpherePoint unit_sphere_point(double latitude_degrees, double longitude_degrees);

// One flag per unit number.
using UnitMask = std::vector<unsigned char>;

struct IndexedPanel {
  explicit IndexedPanel(const GeoCausalPanel& panel);

  // The unit number of an id, or nothing for an id that no row has.
  std::optional<std::size_t> unit_number(std::string_view id) const;
  // The number of the first period at or after `time`: periods below it are the pre periods.
  std::size_t first_period_at_or_after(std::string_view time) const;
  // The flags of the listed ids; ids of no row are left out.
  UnitMask mask_of(std::span<const std::string> ids) const;

  const GeoCausalPanel& panel;
  std::vector<std::string> units;  // panel_unit_ids
  std::vector<std::string> times;  // panel_times
  std::vector<std::size_t> row_unit;
  std::vector<std::size_t> row_time;
  std::vector<double> row_outcome;  // contiguous, so the scans do not stride over whole rows
  std::vector<std::vector<std::size_t>> unit_rows;
  std::vector<std::size_t> weight_from;
  std::vector<std::size_t> weight_to;
  UnitMask flagged;  // a row of the unit has its treated flag set
  std::vector<std::optional<SpherePoint>> unit_point;
};

}  // namespace velquarion
