// The spatial cross-validation splits: contiguous blocks of the rows in coordinate order, the same
// blocks with a buffer around each fold's test rows removed from its training rows, and whole
// groups dealt to the folds. Each ends in `build_split_manifest`; no random numbers are drawn.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator/backend.h"
#include "geo_core/records.h"
#include "geo_core/split_manifest.h"

namespace velquarion {

// The backend for pairwise distances; a refusal becomes InvalidInput with its text.
GeoResult<BackendSelection> select_pairwise_distance_backend(std::string_view backend);

// The rows sorted stably by x, then y, both in IEEE total order (-0.0 before +0.0).
GeoResult<std::vector<std::uint64_t>> coordinate_order(const CoordinateMatrix& coords);

GeoResult<SplitManifest> spatial_block_cv(const CoordinateMatrix& coords, std::uint64_t n_folds, SplitMetadata metadata,
                                          std::string split_id);

// Block folds whose training rows lose every row within `buffer_distance` (Euclidean, inclusive)
// of one of the fold's test rows. Distances are computed per row against the test rows, never as
// a whole matrix.
GeoResult<SplitManifest> buffered_spatial_cv(const CoordinateMatrix& coords, std::uint64_t n_folds,
                                             SplitMetadata metadata, std::string split_id, std::string_view backend,
                                             double buffer_distance);

GeoResult<SplitManifest> group_spatial_cv(const std::vector<std::string>& groups, std::uint64_t n_folds,
                                          SplitMetadata metadata, std::string split_id);

}  // namespace velquarion
