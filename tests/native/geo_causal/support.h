// Panels for the geo-causal tests: rows and weights built from short literals.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geo_causal/panel.h"

namespace velquarion::testing {

// Strings come in by value and are moved into the row, so literals convert at the call. With the
// defaults left alone the row is untreated and has no coordinates, which is how the control rows
// are written.
inline GeoCausalRow row(std::string unit, std::string time, double outcome, bool treated = false,
                        std::optional<double> latitude = std::nullopt, std::optional<double> longitude = std::nullopt) {
  GeoCausalRow r;
  r.unit_id = std::move(unit);
  r.time = std::move(time);
  r.outcome = outcome;
  r.treated = treated;
  r.latitude = latitude;
  r.longitude = longitude;
  return r;
}

inline SpatialWeightEntry weight(std::string from, std::string to, double w) { return {std::move(from), std::move(to), w}; }

// The check is an EXPECT because an ASSERT cannot be used in a function that returns a value. A
// rejected panel marks the test failed and an empty panel is returned, so later failures in that
// test may only follow from this one.
inline GeoCausalPanel panel_of(std::vector<GeoCausalRow> rows, std::vector<SpatialWeightEntry> weights = {}) {
  auto panel = geo_causal_panel_validate(std::move(rows), std::move(weights));
  EXPECT_TRUE(panel.has_value()) << (panel ? "" : panel.error().message());
  return panel ? std::move(*panel) : GeoCausalPanel{};
}

// Success gives a fixed text instead of reading an absent error, so a call that should have failed
// shows up as a plain mismatch of messages.
template <class T>
std::string error_of(const GeoCausalResult<T>& result) {
  return result.has_value() ? std::string("<no error>") : result.error().message();
}

inline BackendSelection selection_of(const std::string& name) { return BackendSelection{name, name, {"cpu", "metal"}}; }

// One treated unit T and the controls given as (id, pre outcome, post outcome), two pre periods
// and one post period each.
inline GeoCausalPanel treated_and_controls(double treated_pre, double treated_post,
                                           const std::vector<std::tuple<std::string, double, double>>& controls,
                                           std::vector<SpatialWeightEntry> weights = {}) {
  // The treated flag is set on the t1 and t2 rows too: it marks the unit, while the split into pre
  // and post comes from the intervention time given later.
  std::vector<GeoCausalRow> rows{row("T", "t1", treated_pre, true), row("T", "t2", treated_pre, true),
                                 row("T", "t3", treated_post, true)};
  for (const auto& [id, pre, post] : controls) {
    rows.push_back(row(id, "t1", pre));
    rows.push_back(row(id, "t2", pre));
    rows.push_back(row(id, "t3", post));
  }
  return panel_of(std::move(rows), std::move(weights));
}

}  // namespace velquarion::testing
