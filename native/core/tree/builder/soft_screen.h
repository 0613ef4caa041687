// The soft-routing screen of one feature on the exact splitter: its candidates judged on a refined
// grid of thresholds, each band's rows summed with their memberships (soft_screen.cpp). Used by the
// exact screened search (screened_exact.cpp).
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "core/tree/builder/screened_bounds.h"
#include "core/tree/builder/smooth_bands.h"

namespace velquarion::screened {

// The soft-routing screen of a feature from its finite rows in value order and their cuts.
std::optional<FeatureScreen> screen_soft_feature(const NodeSearch& node, const NodeScale& scale, std::size_t feature,
                                                 std::span<const SortedEntry> entries, std::span<const std::size_t> cuts,
                                                 const Side& missing, GridMemo* memo, double other_best);

}  // namespace velquarion::screened
