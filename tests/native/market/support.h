// Helpers of the market tests: the display text of a failed result, running work on a pool of a
// given size, and a small valid market frame whose lanes share origins and destinations.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <utility>

#include "common/pool.h"
#include "market/forecaster.h"

namespace velquarion::testing {

template <class R>
std::string display_of(const R& result) {
  if (result.has_value()) return "<no error>";
  return result.error().display();
}

template <class F>
auto on_threads(std::size_t threads, F&& work) {
  auto pool = ThreadPoolCache::global().get(threads);
  return (*pool)->install(std::forward<F>(work));
}

// Lane i runs from origin o(i mod origins) to destination d(i mod 3), with a weekly wave, a small
// trend of its own and one calendar feature; every seventh primary cell of odd lanes is missing.
inline MarketPanelFrame market_frame(std::size_t lanes, std::size_t rows, std::size_t origins = 2,
                                     std::uint64_t horizon = 2) {
  MarketPanelFrame f;
  f.target_names = {"loads", "trucks"};
  for (std::size_t i = 0; i < lanes; ++i) {
    f.lane_ids.push_back("L" + std::to_string(i));
    f.origin_ids.push_back("o" + std::to_string(i % origins));
    f.destination_ids.push_back("d" + std::to_string(i % 3));
    f.hierarchy_groups.push_back({"region" + std::to_string(i % 2)});
    const double x = static_cast<double>(i % origins);
    const double y = static_cast<double>(i % 3);
    f.coordinates.push_back({x, 0.5 * x, 3.0 + y, 1.0 + 0.25 * y});
  }
  for (std::size_t t = 0; t < rows; ++t) {
    const double tt = static_cast<double>(t);
    f.timestamps.push_back(static_cast<std::int64_t>(t) + 100);
    std::vector<double> p(lanes), s(lanes);
    for (std::size_t i = 0; i < lanes; ++i) {
      const double phase = 0.3 * static_cast<double>(i % 5);
      p[i] = 20.0 + 5.0 * std::sin(0.9 * tt + phase) + 0.05 * tt * static_cast<double>(i % 4) +
             0.7 * std::cos(1.7 * tt * static_cast<double>(1 + i % 3));
      s[i] = 3.0 + 1.5 * std::cos(0.9 * tt + phase) + 0.2 * static_cast<double>((t * (i + 1)) % 5);
      if (i % 2 == 1 && t % 7 == 3) p[i] = std::nan("");
    }
    f.primary.push_back(std::move(p));
    f.secondary.push_back(std::move(s));
    f.calendar.push_back({static_cast<double>(t % 7 == 5 || t % 7 == 6)});
  }
  f.horizon = horizon;
  f.frequency = "daily";
  return f;
}

// Two lanes: A last observed at 3.0 (log), B never observed; A follows B with weight 1 and
// periodic weight 0.5.
inline MarketStructureForecaster hand_forecaster() {
  MarketStructureForecaster f;
  f.config.local_strength = 0.5;
  f.config.graph_strength = 0.4;
  MarketStructureForecaster& s = f;
  s.lane_ids = {"A", "B"};
  s.timestamps = {10, 11};
  s.primary_means = {1.0, 2.0};
  s.secondary_means = {0.5, 0.5};
  s.weekly_primary = GeoStRows(7, {0.0, 0.0});
  s.weekly_secondary = GeoStRows(7, {0.0, 0.0});
  s.cross_target_couplings = {0.0, 0.0};
  s.primary_history = {{3.0, 0.0}, {0.0, 0.0}};
  s.primary_observed = {{true, false}, {false, false}};
  s.secondary_history = {{0.0, 0.0}, {0.5, 1.0}};
  s.primary_interval_radii = {0.1, 0.2};
  s.primary_scales = {1.0, 1.0};
  s.interval_calibration_multiplier = 2.0;
  s.relationships = {{{"A", "B", 1.0, std::vector<double>(7, 0.5), {RelationshipKind::SharedOrigin}}}, {}};
  return f;
}

}  // namespace velquarion::testing
