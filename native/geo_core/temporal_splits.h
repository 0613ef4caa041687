// The temporal splits: rolling origins over a panel's entities, and the spatial blocks crossed
// with one cut in time. Each ends in `build_split_manifest`; no random numbers are drawn.
#pragma once

#include <cstdint>
#include <string>

#include "geo_core/records.h"
#include "geo_core/split_manifest.h"

namespace velquarion {

GeoResult<SplitManifest> rolling_origin_panel_split(const PanelIndex& panel, std::uint64_t min_train_size,
                                                    std::uint64_t horizon, std::uint64_t step, SplitMetadata metadata,
                                                    std::string split_id);

GeoResult<SplitManifest> spatial_temporal_blocked_split(const CoordinateMatrix& coords, const TimeIndex& time,
                                                        std::uint64_t n_spatial_folds, std::uint64_t min_train_time,
                                                        std::uint64_t horizon, SplitMetadata metadata,
                                                        std::string split_id);

}  // namespace velquarion
