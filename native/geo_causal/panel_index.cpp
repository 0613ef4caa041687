// The numbering of a panel's units and periods.
#include "geo_causal/panel_index.h"

#include <algorithm>
#include <cmath>

namespace velquarion {
namespace {

// For a text in the list this is its number; for another it is the place where it would be
// inserted, up to sorted.size(). Callers that need an exact match must know that the text is
// present.
std::size_t number_in(const std::vector<std::string>& sorted, std::string_view text) {
  return static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), text) - sorted.begin());
}

}  // namespace

// Latitude 0 and longitude 0 give (1, 0, 0), and latitude 90 gives about (0, 0, 1).
SpherePoint unit_sphere_point(double latitude_degrees, double longitude_degrees) {
  constexpr double kRadiansPerDegree = 0.017453292519943295;
  const double phi = latitude_degrees * kRadiansPerDegree, lambda = longitude_degrees * kRadiansPerDegree;
  return {static_cast<float>(std::cos(phi) * std::cos(lambda)), static_cast<float>(std::cos(phi) * std::sin(lambda)),
          static_cast<float>(std::sin(phi))};
}

// The index keeps a reference to the source, which must outlive it and stay unchanged. Units and
// times are built before the body runs because number_in searches them.
IndexedPanel::IndexedPanel(const GeoCausalPanel& source)
    : panel(source), units(panel_unit_ids(source)), times(panel_times(source)) {
  const std::size_t n = source.rows.size();
  row_unit.resize(n);
  row_time.resize(n);
  row_outcome.resize(n);
  unit_rows.resize(units.size());
  flagged.assign(units.size(), 0);
  unit_point.resize(units.size());
  for (std::size_t i = 0; i < n; ++i) {
    const GeoCausalRow& row = source.rows[i];
    const std::size_t unit = number_in(units, row.unit_id);
    row_unit[i] = unit;
    row_time[i] = number_in(times, row.time);
    row_outcome[i] = row.outcome;
    unit_rows[unit].push_back(i);
    if (row.treated) flagged[unit] = 1;
    // The unit's first row with coordinates fixes its point; later ones are ignored.
    if (row.latitude && row.longitude && !unit_point[unit]) unit_point[unit] = unit_sphere_point(*row.latitude, *row.longitude);
  }
  weight_from.reserve(source.spatial_weights.size());
  weight_to.reserve(source.spatial_weights.size());
  for (const SpatialWeightEntry& entry : source.spatial_weights) {
    // Validation has made sure that both ends are units of the panel, so the insertion place is
    // their number.
    weight_from.push_back(number_in(units, entry.from_unit));
    weight_to.push_back(number_in(units, entry.to_unit));
  }
}

std::optional<std::size_t> IndexedPanel::unit_number(std::string_view id) const {
  const auto it = std::lower_bound(units.begin(), units.end(), id);
  // The end test comes first, as *it may not be read there.
  if (it == units.end() || *it != id) return std::nullopt;
  return static_cast<std::size_t>(it - units.begin());
}

// Gives 0 when no period comes earlier and times.size() when all of them do.
std::size_t IndexedPanel::first_period_at_or_after(std::string_view time) const { return number_in(times, time); }

UnitMask IndexedPanel::mask_of(std::span<const std::string> ids) const {
  UnitMask mask(units.size(), 0);
  for (const std::string& id : ids) {
    if (const auto unit = unit_number(id)) mask[*unit] = 1;
  }
  return mask;
}

}  // namespace velquarion
