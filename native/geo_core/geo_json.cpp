// The from-JSON entry points of the geo core records (see geo_json.h).
#include "geo_core/geo_json.h"

namespace velquarion {

// Each entry point parses the text into a plain record, returns early if that fails, and hands the
// fields to that record's checking function. Malformed text gives the Json error kind, while a
// broken rule of a time, panel or coordinate record gives InvalidInput.
GeoResult<TimeIndex> time_index_from_json(std::string_view text) {
  return time_index_checked(VQ_TRY(geo_record_from_json<TimeIndex>(text)));
}

GeoResult<PanelIndex> panel_index_from_json(std::string_view text) {
  PanelIndex read = VQ_TRY(geo_record_from_json<PanelIndex>(text));
  // The nested time skips time_index_checked, yet an empty one is still refused: its length 0
  // cannot match non-empty entity ids.
  return panel_index_new(std::move(read.entity_ids), std::move(read.time));
}

GeoResult<SpatialWeights> spatial_weights_from_json(std::string_view text) {
  SpatialWeights w = VQ_TRY(geo_record_from_json<SpatialWeights>(text));
  return spatial_weights_validate(w.n_nodes, std::move(w.indptr), std::move(w.indices), std::move(w.data),
                                  std::move(w.node_ids), w.row_normalized);
}

GeoResult<CoordinateMatrix> coordinate_matrix_from_json(std::string_view text) {
  CoordinateMatrix c = VQ_TRY(geo_record_from_json<CoordinateMatrix>(text));
  return coordinate_matrix_new(std::move(c.x), std::move(c.y), std::move(c.crs), std::move(c.id_col));
}

GeoResult<SplitManifest> split_manifest_from_json(std::string_view text) {
  return validate_split_manifest(VQ_TRY(geo_record_from_json<SplitManifest>(text)));
}

}  // namespace velquarion
