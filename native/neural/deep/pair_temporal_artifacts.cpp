// The pair and temporal entity artifact texts, derived from the record tables.
#include "neural/deep/pair_temporal_artifacts.h"

namespace velquarion::deep {

std::expected<DeepDirectionalPairArtifact, JsonError> parse_deep_directional_pair_artifact(std::string_view text) {
  return read_json<DeepDirectionalPairArtifact>(text);
}
std::expected<DeepTemporalEntityArtifact, JsonError> parse_deep_temporal_entity_artifact(std::string_view text) {
  return read_json<DeepTemporalEntityArtifact>(text);
}

std::string write_deep_directional_pair_artifact(const DeepDirectionalPairArtifact& artifact) {
  return write_json(artifact);
}
std::string write_deep_temporal_entity_artifact(const DeepTemporalEntityArtifact& artifact) {
  return write_json(artifact);
}

}  // namespace velquarion::deep
