// The division of a season's phases into at most `experts` contiguous stretches in which the
// nodes keep alike rankings (Kendall's tau-a between the phases' node-mean rankings), found by a
// dynamic program that keeps the earliest cuts among equal totals.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "geo_st/graph_frame.h"

namespace velquarion {

// One label per phase, non-decreasing, every label 0 .. G - 1 used (G = max(1, min(P, experts))).
// InvalidFrame when fewer than `periodicity` rows are given.
GeoStResult<std::vector<std::uint64_t>> spatial_shift_graph_division(std::span<const std::vector<double>> rows,
                                                                     std::uint64_t periodicity,
                                                                     std::uint64_t experts);

}  // namespace velquarion
