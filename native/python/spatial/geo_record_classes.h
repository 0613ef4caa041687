// The Python classes of the spatial records: `CoordinateMatrix`, `GeoSpatialWeights` (CSR weights
// with graph queries and JSON), `SpatialWeights` (the spatial regressions' weights, built from
// triplets) and `SplitManifest` (made by the split functions and `from_json` only). Their
// instances never change after construction.
#pragma once

#include <string_view>

#include "geo_core/records.h"
#include "geo_core/spatial_weights.h"
#include "geo_core/split_manifest.h"
#include "python/class_object.h"

namespace velquarion::python {

struct CoordinateMatrixClass : ClassTag<CoordinateMatrixClass, CoordinateMatrix> {
  static constexpr std::string_view name = "CoordinateMatrix";
  static const ClassDefinition& definition();
};

struct GeoSpatialWeightsClass : ClassTag<GeoSpatialWeightsClass, SpatialWeights> {
  static constexpr std::string_view name = "GeoSpatialWeights";
  static const ClassDefinition& definition();
};

struct SpatialWeightsClass : ClassTag<SpatialWeightsClass, SpatialWeights> {
  static constexpr std::string_view name = "SpatialWeights";
  static const ClassDefinition& definition();
};

struct SplitManifestClass : ClassTag<SplitManifestClass, SplitManifest> {
  static constexpr std::string_view name = "SplitManifest";
  static const ClassDefinition& definition();
};

}  // namespace velquarion::python
